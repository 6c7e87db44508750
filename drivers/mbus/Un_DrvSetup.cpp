/*
 * Translates setup texts to records and back, and judges and compares the decoded records. One
 * table for each record ties the ParamIDs to its members, and a codec uses that table in both
 * directions, so the StrTo and ToStr functions merely forward. The functions below them work on
 * records alone; those for channels switch on ChannelType, so settings of a medium not in use
 * mostly do not count.
 */
#include "drivers/mbus/Un_DrvSetup.h"

#include <cstdio>

#include "drivers/mbus/Un_SetupFields.h"
#include "drivers/mbus/un_mbus.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_SetupParams.h"

namespace mbus {
namespace {

using mrapi::TSetupTextShape;
using Kind = TSetupFieldKind;

// The table holds pointers into s, so it must not outlive that record. The columns are group,
// ParamID, kind, length limit, member and name; 0 stands where no limit is given.
TSetupFields MeterFields(TDrvMeterSetup& s) {
    const std::int32_t c = kMtrGroupCommon, d = kMtrGroupDriver;
    return {{c, kMtrVersion, Kind::Int, 0, &s.Version, "Version Info"},
            {c, kMtrMeterType, Kind::Int, 0, &s.MeterType, "Meter Type No"},
            {c, kMtrAddress, Kind::Address, 0, &s.Address, "Address"},
            {d, kMtrSecondaryAddress, Kind::Int64, 0, &s.SecondaryAddress, "Secondary address"},
            {d, kMtrUseSecondaryAddress, Kind::Bool, 0, &s.UseSecondaryAddress, "Use secondary address"},
            {d, kMtrBaudRate, Kind::Int, 0, &s.BaudRate, "Baud rate"},
            {d, kMtrManufacturer, Kind::String, 0, &s.Manufacturer, "Manufacturer"},
            {d, kMtrMedium, Kind::Int, 0, &s.Medium, "Medium"},
            {d, kMtrConcentratorAddress, Kind::String, 0, &s.ConcentratorAddress, "tBVN Address"}};
}

// Unlike the channel codec, this one completes nothing after decoding.
const TSetupRecordCodec<TDrvMeterSetup> kMeterCodec{&MeterFields, TSetupTextShape::Triples};
const TSetupRecordCodec<TDrvChannelSetup>& kChannel = kChannelCodec<TDrvChannelSetup>;

// Exact match, so a lower-case letter is not in a set of capitals.
bool IsOneOf(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

// In ParamID order, which is also the order in which missing pairs are appended.
TSetupFields ChannelFields(TDrvChannelSetup& s) {
    // The group is 0 throughout, since a channel text holds pairs without a group. The offsets run
    // without a gap from 0x00 to 0x1D, which gives kChnLast; a new parameter has to move that
    // constant along.
    const std::int32_t b = kChnFirst;
    return {{0, kChnVersion, Kind::Int, 0, &s.Version, "Version Info"},
            {0, b + 0x00, Kind::Byte, 0, &s.ChannelType, "Channel type"},
            {0, b + 0x01, Kind::Float, 0, &s.TimeoutScale, "Timeout scale"},
            {0, b + 0x02, Kind::Int, 0, &s.ComNumber, "COM number"},
            {0, b + 0x03, Kind::Text, 15, &s.Host, "Host"},
            {0, b + 0x04, Kind::Int, 0, &s.Port, "Port"},
            {0, b + 0x05, Kind::Text, 8, &s.ConverterPassword, "KT780 password"},
            {0, b + 0x06, Kind::Bool, 0, &s.UseConverter, "Use KT780"},
            {0, b + 0x07, Kind::Int, 0, &s.BaudRate, "Baudrate"},
            {0, b + 0x08, Kind::Text, 15, &s.DialNumber, "Number"},
            {0, b + 0x09, Kind::Char, 0, &s.DialMode, "Dial mode"},
            {0, b + 0x0A, Kind::Int, 0, &s.DialCount, "Dial count"},
            {0, b + 0x0B, Kind::Quoted, 31, &s.InitCommand, "Init command"},
            {0, b + 0x0C, Kind::Quoted, 31, &s.HangupCommand, "Hangup command"},
            {0, b + 0x0D, Kind::Text, 31, &s.EscapeSequence, "Escape sequence"},
            {0, b + 0x0E, Kind::Int, 0, &s.ModemBaudRate, "Modem baudrate"},
            {0, b + 0x0F, Kind::Char, 0, &s.ModemParity, "Modem parity"},
            {0, b + 0x10, Kind::Byte, 0, &s.ModemDataBits, "Modem databits"},
            {0, b + 0x11, Kind::Text, 8, &s.ModemStopBits, "Modem stopbits"},
            {0, b + 0x12, Kind::Byte, 0, &s.PredefinedModem, "Predefined modem"},
            {0, b + 0x13, Kind::Bool, 0, &s.UseWildcardScan, "Use wildcard procedure"},
            {0, b + 0x14, Kind::Byte, 0, &s.ScanFrom, "Scan form"},
            {0, b + 0x15, Kind::Byte, 0, &s.ScanTo, "Scan to"},
            {0, b + 0x16, Kind::Int, 0, &s.RetryCount, "Retry count"},
            {0, b + 0x17, Kind::Quoted, 127, &s.ScanBaudRates, "Scan baudrates"},
            {0, b + 0x18, Kind::Bool, 0, &s.UseBroadcast, "Use broadcast"},
            {0, b + 0x19, Kind::Bool, 0, &s.UseSndNke, "Use SND_NKE"},
            {0, b + 0x1A, Kind::LowByte, 0, &s.TransportProtocol, "Transport protocol"},
            {0, b + 0x1B, Kind::Int, 0, &s.LocalPort, "Local Port"},
            {0, b + 0x1C, Kind::Bool, 0, &s.EmulateParityBit, "Emulate parity bit"},
            {0, b + 0x1D, Kind::String, 0, &s.HttpAddress, "HTTP address"}};
}

void CompleteChannelSetup(TDrvChannelSetup& setup) {
    // With Port 1001, a LocalPort of 0 becomes 1001, while any other LocalPort stays as it is.
    if (setup.LocalPort == 0) setup.LocalPort = setup.Port;
}

bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup) { return kChannel.Decode(text, setup); }
bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup) { return kMeterCodec.Decode(text, setup); }
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup) { return kChannel.Decode(text, setup); }
bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup) { return kMeterCodec.Decode(text, setup); }

std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup) {
    return kChannel.Encode(text, setup);
}
std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup) {
    return kMeterCodec.Encode(text, setup);
}
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup) { kChannel.Encode(buffer, setup); }
void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup) { kMeterCodec.Encode(buffer, setup); }

bool IsChannelSetupValid(const TDrvChannelSetup& setup) {
    // The M-Bus rules: these five parity letters, and a concentrator channel passes without an
    // HTTP address.
    return IsChannelSetupValid(setup, TChannelSetupRules{U"NOEMS", false});
}

bool IsChannelSetupValid(const TDrvChannelSetup& s, const TChannelSetupRules& rules) {
    // Written as a negated comparison so that a NaN scale is refused too; "TimeoutScale < 1.0"
    // would let it through. Types above ctConcentrator end here and do not reach the switch.
    if (s.Version != 1 || s.ChannelType > ctConcentrator || !(s.TimeoutScale >= 1.0)) return false;
    switch (s.ChannelType) {
        case ctSerial:
            if (s.ComNumber <= 0) return false;
            break;
        case ctTcpIp:
            if (s.Host.empty()) return false;
            break;
        case ctModem:
            // BaudRate and ModemBaudRate are separate settings, and a modem channel needs both.
            if (s.ComNumber <= 0 || s.BaudRate <= 0 || s.DialCount <= 0 || s.ModemBaudRate <= 0) return false;
            if (s.DialNumber.empty() || !IsOneOf(s.DialMode, U"PT") ||
                !IsOneOf(s.ModemParity, rules.modemParities))
                return false;
            if (s.ModemDataBits < 1 || s.ModemDataBits > 8) return false;
            // Compared as text, so "1.5" passes and "1.50" does not.
            if (s.ModemStopBits != "1" && s.ModemStopBits != "1.5" && s.ModemStopBits != "2") return false;
            break;
        case ctConcentrator:
            if (rules.needsHttpAddress && s.HttpAddress.empty()) return false;
            break;
        default:
            break;
    }
    // Checked for every channel type, and even when the wildcard scan is on: a RetryCount of 0 is
    // refused in any case. ScanFrom equal to ScanTo is a valid scan of one address, while 10 to 5
    // is refused.
    return s.ScanFrom <= 250 && s.ScanTo <= 250 && s.ScanTo >= s.ScanFrom && s.RetryCount > 0 && s.Port >= 0;
}

bool IsMeterSetupValid(const TDrvMeterSetup& s) {
    // An address above 250 passes only if it is the broadcast address. The secondary address is
    // not looked at, even when UseSecondaryAddress is set.
    return s.Version == 1 &&
           ((s.Address >= 0 && s.Address <= 250) || s.Address == std::int32_t{kAddressBroadcast});
}

// The type of own alone selects the comparison. Serial and modem share a branch because both
// occupy a COM port: a serial channel on COM2 and a modem channel on COM2 use the same medium.
bool UsesSameMedium(const TDrvChannelSetup& own, const TDrvChannelSetup& other) {
    switch (own.ChannelType) {
        case ctSerial:
        case ctModem:
            return other.ComNumber == own.ComNumber;
        case ctTcpIp:
            // Hosts are compared as text, so a name and the numeric address it stands for count as
            // different. The local port matters only if own uses UDP: local ports 1001 and 1002
            // then make two media, but one for TCP.
            return other.Host == own.Host && other.Port == own.Port &&
                   (own.TransportProtocol != tpUdp || other.LocalPort == own.LocalPort);
        case ctConcentrator:
            return true;
        default:
            return false;
    }
}

bool IsSameChannelSetup(const TDrvChannelSetup& s, const TDrvChannelSetup& o, bool withParityEmulation) {
    // The scales are compared exactly, without a tolerance.
    if (o.Version != s.Version || o.ChannelType != s.ChannelType || o.TimeoutScale != s.TimeoutScale)
        return false;
    switch (s.ChannelType) {
        case ctSerial:
            if (o.ComNumber != s.ComNumber) return false;
            break;
        case ctTcpIp:
            // A TCP request never takes a UDP channel, nor the other way round.
            if (o.Host != s.Host || o.Port != s.Port || o.TransportProtocol != s.TransportProtocol)
                return false;
            // Testing s alone is enough, as the protocols are known to be equal by now. For TCP a
            // different local port still means the same channel.
            if (s.TransportProtocol == tpUdp && o.LocalPort != s.LocalPort) return false;
            if (o.ConverterPassword != s.ConverterPassword || o.UseConverter != s.UseConverter) return false;
            if (withParityEmulation && o.EmulateParityBit != s.EmulateParityBit) return false;
            break;
        case ctModem:
            // PredefinedModem is left out: it is only an index in the dialog's list, and two
            // setups with equal modem settings name the same channel whichever entry was picked.
            if (o.ComNumber != s.ComNumber || o.BaudRate != s.BaudRate || o.DialNumber != s.DialNumber ||
                o.DialMode != s.DialMode || o.DialCount != s.DialCount || o.InitCommand != s.InitCommand ||
                o.HangupCommand != s.HangupCommand || o.EscapeSequence != s.EscapeSequence ||
                o.ModemBaudRate != s.ModemBaudRate || o.ModemParity != s.ModemParity ||
                o.ModemDataBits != s.ModemDataBits || o.ModemStopBits != s.ModemStopBits)
                return false;
            break;
        case ctConcentrator:
            if (o.HttpAddress != s.HttpAddress) return false;
            break;
        // Types outside the enum are told apart only by the fields common to all types.
        default:
            break;
    }
    if (o.UseWildcardScan != s.UseWildcardScan) return false;
    // Both sides have the same UseWildcardScan here, so s speaks for both. With the wildcard scan
    // on, the range, the retries and the broadcast are ignored: 0 to 250 and 1 to 10 then match.
    if (!s.UseWildcardScan && (o.ScanFrom != s.ScanFrom || o.ScanTo != s.ScanTo ||
                               o.RetryCount != s.RetryCount || o.UseBroadcast != s.UseBroadcast))
        return false;
    // The speed list is compared as text, so "2400,300" and "300,2400" are different setups.
    return o.ScanBaudRates == s.ScanBaudRates && o.UseSndNke == s.UseSndNke;
}

std::string ChannelSetupSummary(const TDrvChannelSetup& s) {
    switch (s.ChannelType) {
        case ctSerial:
            return "COM" + std::to_string(s.ComNumber);
        case ctTcpIp:
            return "Host " + s.Host + ",  port " + std::to_string(s.Port);
        case ctModem:
            return "Dial Number " + s.DialNumber + ", COM" + std::to_string(s.ComNumber) + ", " +
                   std::to_string(s.BaudRate) + " bps";
        case ctConcentrator:
            return "tBVN " + s.HttpAddress;
        default:
            return {};
    }
}

std::string MeterSetupSummary(const TDrvMeterSetup& s, std::string_view meterTypeName) {
    char address[40];
    // The precisions set the least number of digits: 5 gives "005 (05H)" and 254 gives "254
    // (FEH)". The cast is there because %X takes an unsigned value; even a negative address,
    // printed with eight hex digits, fits the 40 bytes.
    std::snprintf(address, sizeof address, "%.3d (%.2XH)", s.Address, static_cast<unsigned>(s.Address));
    // An empty type name leaves the separator at the front, as in ", 005 (05H)".
    return std::string(meterTypeName) + ", " + address;
}

}  // namespace mbus
