/*
 * Converts setup texts to records and back by handing lists of fields to the shared M-Bus codecs,
 * then checks and summarises the decoded records. The channel codec is taken over as it is; the
 * meter codec is built here from one list for reading and a shorter one for writing. The public
 * decoders and encoders only forward to these two codecs.
 */
#include "drivers/flag/Un_SetupUtils.h"

#include "drivers/mbus/Un_SetupFields.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_SetupParams.h"

namespace flag {
namespace {

using mrapi::TSetupTextShape;
using Kind = mbus::TSetupFieldKind;

// The five identifiers the encoder writes; the decoder also reads ProfileDays.
mbus::TSetupFields MeterFields(TDrvMeterSetup& s) {
    // Each row binds a group and ParamID to the address of a member of s, so the list must not
    // outlive the record.
    const std::int32_t c = kMtrGroupCommon, d = kMtrGroupDriver;
    return {{c, kMtrVersion, Kind::Int, 0, &s.Version, "Version Info"},
            {c, kMtrMeterType, Kind::Int, 0, &s.MeterType, "Meter Type No"},
            {c, kMtrAddress, Kind::Text, kMaxMeterAddress, &s.Address, "Address"},
            {d, kMtrManufacturer, Kind::String, 0, &s.Manufacturer, "Manufacturer"},
            {d, kMtrMedium, Kind::Int, 0, &s.Medium, "Medium"}};
}

// Builds on the written list, so a field added there is read as well. ProfileDays stays out of the
// encoder's list, and the host's own value survives an encode.
mbus::TSetupFields MeterFieldsRead(TDrvMeterSetup& s) {
    mbus::TSetupFields fields = MeterFields(s);
    fields.push_back({kMtrGroupCommon, kMtrProfileDays, Kind::Int, 0, &s.ProfileDays, "Profile days"});
    return fields;
}

// The reading list stands first, the writing list last.
const mbus::TSetupRecordCodec<TDrvMeterSetup> kMeterCodec{&MeterFieldsRead, TSetupTextShape::Triples, &MeterFields};
const mbus::TSetupRecordCodec<TDrvChannelSetup, mbus::TDrvChannelSetup>& kChannel =
    mbus::kChannelCodec<TDrvChannelSetup>;

std::string CharText(char32_t c) { return mrapi::SetupCharToStr(c); }

}  // namespace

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
    return mbus::IsChannelSetupValid(setup, mbus::TChannelSetupRules{U"EMNOS", true});
}

// An empty address is no error here, as a single meter on the line needs none.
bool IsMeterSetupValid(const TDrvMeterSetup& s) { return s.Version == 1; }

std::string ChannelSetupSummary(const TDrvChannelSetup& s) {
    switch (s.ChannelType) {
        case ctSerial:
            // After the sign-on the FLAG line is always 7 data bits, even parity, one stop bit.
            return "COM" + std::to_string(s.ComNumber) + ", " + std::to_string(s.BaudRate) + ",7,E,1";
        case ctTcpIp:
            return "Host " + s.Host + ",  port " + std::to_string(s.Port);
        // Shows the modem's own speed and framing; BaudRate belongs to the meter's line.
        case ctModem:
            return s.DialNumber + ", COM" + std::to_string(s.ComNumber) + ", " + std::to_string(s.ModemBaudRate) +
                   "," + std::to_string(static_cast<unsigned>(s.ModemDataBits)) + "," + CharText(s.ModemParity) +
                   "," + s.ModemStopBits;
        case ctConcentrator:
            return "tBVN " + s.HttpAddress;
        default:
            return {};
    }
}

std::string MeterSetupSummary(const TDrvMeterSetup& s, std::string_view meterTypeName) {
    // The separator stays even without a type name, giving ", 12345" for address 12345.
    return std::string(meterTypeName) + ", " + s.Address;
}

}  // namespace flag
