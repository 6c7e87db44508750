// The simulation driver's channel and meter setups: the decoded records, their
// setup texts (comma texts of numbered parameters), validity checks and
// one-line summaries. Only the texts cross the driver boundary.
//
// Decoders and encoders throw mrapi::EConvertError for a number or Boolean
// that does not convert and mrapi::EListError for a recognised parameter
// without its value; an incomplete text is not an error, the decoder answers
// false. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Mrapi.h"

namespace sml {

constexpr std::int32_t kDriverNumber = kDriverNumberSimulation;
constexpr const char* kDriverName = "Channel Driver Simulation";
constexpr const char* kDriverDescription = "This driver is designed to simulate the reading of real meters.";

// One configurable occurrence: of a channel (events) or of a meter.
struct TDrvOccurrence {
    bool active = false;
    std::uint8_t kind = otError;  // TOccurrenceType
    std::uint8_t code = 0;
    std::string message;          // at most 250 bytes
    std::int32_t incidence = 0;   // percent of runs or passes
    bool operator==(const TDrvOccurrence&) const = default;
};

struct TDrvChannelSetup {
    std::int32_t version = 1;
    std::int32_t simulatedDelay = 500;  // ms
    bool latestBufferedSupported = false;
    bool allBufferedSupported = false;
    bool completeRunSupported = false;
    TDrvOccurrence events[3] = {{false, otError, 200, {}, 0},
                                {false, otWarning, 205, {}, 0},
                                {false, otInfo, 211, {}, 0}};
    bool operator==(const TDrvChannelSetup&) const = default;
};

struct TDrvMeterSetup {
    std::int32_t version = 1;
    std::int32_t meterType = 0;          // number in amrmtp.rof
    std::int32_t address = 0;            // primary address, shown in summaries
    std::string meterId;                 // at most 8 bytes
    std::string fabricationNumber = "Unknown";  // at most 15 bytes
    TDrvOccurrence occurrences[3] = {{false, otError, 1, {}, 0},
                                     {false, otWarning, 3, {}, 0},
                                     {false, otInfo, 13, {}, 0}};
    bool operator==(const TDrvMeterSetup&) const = default;
};

// Parameter identifiers of the channel setup text (pairs ParamID, value).
constexpr std::int32_t kChnVersion = 0;
constexpr std::int32_t kChnSimulatedDelay = 0x20000;
constexpr std::int32_t kChnLatestBuffered = 0x20001;
constexpr std::int32_t kChnAllBuffered = 0x20002;
constexpr std::int32_t kChnCompleteRun = 0x20003;
constexpr std::int32_t kChnEventFirst = 0x20004;  // five per event: active, kind, code, message, incidence

// Meter setup text (triples group, ParamID, value).
constexpr std::int32_t kMtrGroupCommon = 0;
constexpr std::int32_t kMtrGroupDriver = 1;
constexpr std::int32_t kMtrVersion = 1;       // group 0
constexpr std::int32_t kMtrMeterType = 2;     // group 0
constexpr std::int32_t kMtrAddress = 3;       // group 0
constexpr std::int32_t kMtrMeterId = 0x20001;  // group 1
constexpr std::int32_t kMtrFabricationNumber = 0x20002;
constexpr std::int32_t kMtrOccurrenceFirst = 0x20003;  // five per occurrence

// Decoders: every field starts at its default (the meter type at 0); the
// answer says whether all twenty parameters were present.
bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup);
bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup);
bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup);
bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup);

// Encoders merge the record into an existing text: known parameters get the
// record's values where they stand, parameters of no concern stay as they
// are, missing ones are appended in table order.
std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup);
std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup);
// The same in place on a setup buffer of 5,121 units; a result that would not
// fit raises mrapi::EMrapiError and leaves the buffer untouched.
void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup);
void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup);

bool IsChannelSetupValid(const TDrvChannelSetup& setup);
bool IsMeterSetupValid(const TDrvMeterSetup& setup);

std::string ChannelSetupSummary(const TDrvChannelSetup& setup);
// meterTypeName: the name of the setup's meter type, empty when unknown.
std::string MeterSetupSummary(const TDrvMeterSetup& setup, std::string_view meterTypeName);

// "occurrence(s)" or "no occurrence(s)".
std::string OccurrencesText(const TDrvOccurrence (&list)[3]);

}  // namespace sml
