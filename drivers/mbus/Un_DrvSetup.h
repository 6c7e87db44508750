// The M-Bus driver's channel and meter setups: the decoded records, their
// setup texts, validity rules and one-line summaries. Only the texts cross
// the driver boundary; the host keeps them and hands them back unchanged.
//
// A channel text holds pairs (ParamID, value), a meter text triples (group,
// ParamID, value); the decoders start from the defaults and skip parameters
// they do not know, the encoders update a text in place and keep them.
// Decoders throw mrapi::EConvertError for a ParamID, group or number that
// does not convert, std::range_error for a byte outside 0..255 or an empty
// character, mrapi::EListError for a known parameter without its value; the
// framework's setup errors (EMRAPIChannelSetupParamError ...) are raised by
// the exports, never here. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/mbus/Un_SetupFields.h"
#include "framework/Mrapi.h"

namespace mbus {

constexpr std::int32_t kDriverNumber = kDriverNumberMBus;
constexpr const char* kDriverName = "Channel Driver MBus";
constexpr const char* kDriverDescription = "This driver is designed for reading meters using MBus protocol.";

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
    double TimeoutScale = 3.0;  // multiplies every communication timeout
    std::int32_t ComNumber = 1;
    std::string Host;  // at most 15 bytes
    std::int32_t Port = 1001;
    std::int32_t LocalPort = 0;  // 0 in a text: the decoder takes Port
    std::uint8_t TransportProtocol = tpTcp;
    std::string ConverterPassword;  // at most 8 bytes
    bool UseConverter = false;
    bool EmulateParityBit = false;  // carried through, not applied
    std::int32_t BaudRate = 2400;
    std::string DialNumber;    // at most 15 bytes
    char32_t DialMode = U'T';  // 'P' pulse, 'T' tone
    std::int32_t DialCount = 1;
    std::string InitCommand;             // at most 31 bytes
    std::string HangupCommand;           // at most 31 bytes
    std::string EscapeSequence = "+++";  // at most 31 bytes
    std::int32_t ModemBaudRate = 2400;
    char32_t ModemParity = U'E';
    std::uint8_t ModemDataBits = 8;
    std::string ModemStopBits = "1";   // at most 8 bytes
    std::uint8_t PredefinedModem = 0;  // index in the modem dialog's list; 0 user defined
    bool UseWildcardScan = true;       // meter scan by secondary addresses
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
    std::int32_t MeterType = 0;          // number in amrmtp.rof
    std::int32_t Address = 254;          // primary M-Bus address
    std::int64_t SecondaryAddress = -1;  // ident (bits 0-31), manufacturer, version, medium
    bool UseSecondaryAddress = false;
    std::int32_t BaudRate = 2400;     // line speed of this meter; 0 keeps the channel's
    std::string ConcentratorAddress;  // the meter's address at the data concentrator
    std::string Manufacturer;         // manufacturer code for the concentrator query
    std::int32_t Medium = 0;          // medium code for the concentrator query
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
constexpr std::int32_t kMtrSecondaryAddress = 0x40001;
constexpr std::int32_t kMtrUseSecondaryAddress = 0x40002;
constexpr std::int32_t kMtrBaudRate = 0x40003;
constexpr std::int32_t kMtrManufacturer = 0x40004;
constexpr std::int32_t kMtrMedium = 0x40005;
constexpr std::int32_t kMtrConcentratorAddress = 0x40006;

// The channel record's field table, in ParamID order (the order in which
// missing pairs are appended), and what the decoder completes: a local port
// of 0 takes the port.
TSetupFields ChannelFields(TDrvChannelSetup& setup);
void CompleteChannelSetup(TDrvChannelSetup& setup);
// The channel codec of a record that is this one with defaults of its own
// (the FLAG record), or this one.
template <class Record>
constexpr TSetupRecordCodec<Record, TDrvChannelSetup> kChannelCodec{&ChannelFields, mrapi::TSetupTextShape::Pairs,
                                                                    nullptr, &CompleteChannelSetup};

// Decoders: the defaults, then every known parameter of the text, a later
// pair winning. Both answer true; failures throw (see above).
bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup);
bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup);
// The same on a setup buffer, read up to its zero but never past 5,121 units.
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup);
bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup);

// Encoders: the record written into an existing text, the parameters of
// other drivers and versions kept where they stand; missing ones appended in
// ParamID order.
std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup);
std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup);
// The same in place on a setup buffer of 5,121 units; a text that would not
// fit raises mrapi::EMrapiError and leaves the buffer as it was.
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup);
void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup);

bool IsChannelSetupValid(const TDrvChannelSetup& setup);
// What the channel check takes from the driver: the modem parity letters it
// accepts and whether a concentrator channel needs its HTTP address.
struct TChannelSetupRules {
    std::u32string_view modemParities;
    bool needsHttpAddress;
};
bool IsChannelSetupValid(const TDrvChannelSetup& setup, const TChannelSetupRules& rules);
bool IsMeterSetupValid(const TDrvMeterSetup& setup);

// Whether a channel of setup other reads over the medium of own: the same COM
// port, the same host and port (and local port for UDP), any concentrator.
bool UsesSameMedium(const TDrvChannelSetup& own, const TDrvChannelSetup& other);
// Whether other names the channel of own: the same version, type, timeout
// scale, settings of the type's medium and scan settings; the converter's
// parity emulation only when asked.
bool IsSameChannelSetup(const TDrvChannelSetup& own, const TDrvChannelSetup& other, bool withParityEmulation);

// "COM1", "Host 10.0.0.5,  port 1001", "Dial Number 555, COM2, 2400 bps",
// "tBVN http://..."; empty for an unknown channel type.
std::string ChannelSetupSummary(const TDrvChannelSetup& setup);
// "Water, 005 (05H)"; meterTypeName is empty for a type not defined.
std::string MeterSetupSummary(const TDrvMeterSetup& setup, std::string_view meterTypeName);

}  // namespace mbus
