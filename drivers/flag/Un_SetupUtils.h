// The FLAG driver's channel and meter setups: the decoded records, their
// setup texts, validity rules and one-line summaries. The records share the
// M-Bus driver's type names and ParamIDs but have fields and defaults of
// their own; the texts are the only thing that crosses the driver boundary.
//
// A channel text holds pairs (ParamID, value), a meter text triples (group,
// ParamID, value). Decoders start from the defaults and skip what they do
// not know; encoders update a text in place and keep everything else,
// including the (0, 5) profile-days triple that the host appends. Decoders
// throw mrapi::EConvertError for a ParamID, group or number that does not
// convert, std::range_error for a byte outside 0..255 or an empty
// character, mrapi::EListError for a known parameter without its value.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Mrapi.h"

namespace flag {

constexpr std::int32_t kDriverNumber = kDriverNumberFlag;

enum TDrvChannelType : std::uint8_t {
    ctSerial = 0,        // serial cable
    ctTcpIp = 1,         // network, optionally through the serial/TCP converter
    ctModem = 2,         // serial line through an AT modem
    ctConcentrator = 3,  // data concentrator over HTTP
};

enum TDrvTransportProtocol : std::uint8_t { tpTcp = 0, tpUdp = 1 };

struct TDrvChannelSetup {
    std::int32_t Version = 1;
    std::uint8_t ChannelType = ctSerial;
    double TimeoutScale = 3.0;  // every communication time, and the reaction delay
    std::int32_t ComNumber = 4;
    std::int32_t BaudRate = 4800;  // asked for after the sign-on, which runs at 300 Bd
    std::string Host;              // at most 15 bytes
    std::int32_t Port = 1001;
    std::int32_t LocalPort = 0;  // 0 in a text: the decoder takes Port
    std::uint8_t TransportProtocol = tpTcp;
    std::string ConverterPassword;  // at most 8 bytes
    bool UseConverter = false;
    bool EmulateParityBit = false;  // 7E1 carried over an 8N1 network link
    std::string DialNumber;         // at most 15 bytes
    char32_t DialMode = U'T';       // 'P' pulse, 'T' tone
    std::int32_t DialCount = 1;
    std::string InitCommand = "ATX0,ATE0";  // at most 31 bytes
    std::string HangupCommand = "ATH0";     // at most 31 bytes
    std::string EscapeSequence = "+++";     // at most 31 bytes
    std::int32_t ModemBaudRate = 115200;
    char32_t ModemParity = U'N';
    std::uint8_t ModemDataBits = 8;
    std::string ModemStopBits = "1";   // at most 8 bytes
    std::uint8_t PredefinedModem = 1;  // index in the modem dialog's list; 0 user defined
    // Kept for the channel code shared with the M-Bus driver; FLAG has no meter scan.
    bool UseWildcardScan = true;
    std::uint8_t ScanFrom = 0;
    std::uint8_t ScanTo = 250;
    std::int32_t RetryCount = 1;
    std::string ScanBaudRates = "2400,300";  // at most 127 bytes
    bool UseBroadcast = true;
    bool UseSndNke = true;
    std::string HttpAddress;  // base address of the data concentrator
    bool operator==(const TDrvChannelSetup&) const = default;
};

struct TDrvMeterSetup {
    std::int32_t Version = 1;
    std::int32_t MeterType = 810;  // number in amrmtp.rof
    std::string Address;           // sent in the sign-on; empty reaches the single meter on the line
    std::string Manufacturer;      // MFCT of the concentrator query
    std::int32_t Medium = 0;       // of the concentrator query: 7 heat, 8 electricity, 11 water
    std::int32_t ProfileDays = 0;  // days of load profile; 0 or less means 33; written by the host only
    bool operator==(const TDrvMeterSetup&) const = default;
};

// Channel ParamIDs; 0 is the version.
constexpr std::int32_t kChnVersion = 0;
constexpr std::int32_t kChnFirst = 0x40000;  // ChannelType
constexpr std::int32_t kChnLast = 0x4001D;   // HttpAddress

// Meter groups and ParamIDs.
constexpr std::int32_t kMtrGroupCommon = 0;
constexpr std::int32_t kMtrGroupDriver = 1;
constexpr std::int32_t kMtrVersion = 1;
constexpr std::int32_t kMtrMeterType = 2;
constexpr std::int32_t kMtrAddress = 3;
constexpr std::int32_t kMtrProfileDays = 5;
constexpr std::int32_t kMtrManufacturer = 0x40004;
constexpr std::int32_t kMtrMedium = 0x40005;

constexpr std::size_t kMaxMeterAddress = 31;

bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup);
bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup);
// The same on a setup buffer, read up to its zero but never past 5,121 units.
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup);
bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup);

std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup);
// Writes version, meter type, address, manufacturer and medium; never ProfileDays.
std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup);
// In place on a setup buffer of 5,121 units; a text that would not fit
// raises mrapi::EMrapiError and leaves the buffer as it was.
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup);
void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup);

bool IsChannelSetupValid(const TDrvChannelSetup& setup);
bool IsMeterSetupValid(const TDrvMeterSetup& setup);

// "COM4, 4800,7,E,1", "Host 10.0.0.5,  port 1001", "555, COM2, 115200,8,N,1",
// "tBVN http://..."; empty for an unknown channel type.
std::string ChannelSetupSummary(const TDrvChannelSetup& setup);
// "<meter type name>, <address>"; the name is empty for a type not defined.
std::string MeterSetupSummary(const TDrvMeterSetup& setup, std::string_view meterTypeName);

}  // namespace flag
