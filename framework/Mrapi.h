// The driver interface: everything that crosses the boundary between a meter
// driver library and the programs that load it, as bytes. Every record keeps
// fixed offsets, widths and padding; the static_asserts below pin them down.
// Drivers and both host programs include this header; it has no code. The
// exports themselves are declared extern "C" where a driver defines them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Texts

// A wide text buffer the host hands over: 5,121 UTF-16 units, zero included.
constexpr std::size_t kMrapiSetupBufferUnits = 5121;
using TMrapiSetupBuffer = char16_t[kMrapiSetupBufferUnits];

// The extended-function list buffer is larger.
constexpr std::size_t kMrapiExtendedListUnits = 10001;

// A short string[N]: one length byte, then up to N bytes of UTF-8 text.
//   +0  length (0..N; a larger value is read as N)
//   +1  N bytes, those past the length undefined
template <std::size_t N>
struct TMrapiShortString {
    std::uint8_t length;
    char chars[N];
};
static_assert(sizeof(TMrapiShortString<20>) == 21);
static_assert(alignof(TMrapiShortString<20>) == 1);

// ---------------------------------------------------------------------------
// Records

// One counter of a meter type: an item of MRAPI_GET_COUNTER_LIST and the head
// of every counter slot.
//   +0 type code  +4 position  +8 setup entry  +12 Name[63]  +76 Code[5]
//   +82 Description[127]  +210 pad  +212 Medium  +216 value type  +217 pad
//   +220 Device  +224 Tariff  +228 Storage  +232 not read  +233 pad  = 236
struct TMrapiCounterInfo {
    std::int32_t counterType;
    std::int32_t position;
    std::int32_t setupEntry;
    TMrapiShortString<63> name;
    TMrapiShortString<5> code;
    TMrapiShortString<127> description;
    std::uint8_t pad210[2];
    std::int32_t medium;
    std::uint8_t valueType;
    std::uint8_t pad217[3];
    std::int32_t device;
    std::int32_t tariff;
    std::int32_t storage;
    std::uint8_t notRead;
    std::uint8_t pad233[3];
};

// One counter slot of a readout: the counter info, its unit and its value.
//   +0 info (236)  +236 unit[11]  +248 value (double, or text[23] over 24 bytes)  = 272
union TMrapiCounterValue {
    double number;
    TMrapiShortString<23> text;
};

struct TMrapiCounter {
    TMrapiCounterInfo info;
    TMrapiShortString<11> unit;
    TMrapiCounterValue value;
};

constexpr std::size_t kMrapiMaxCounters = 256;

// One readout of one meter request.
//   +0 meter occurrences pending  +1 channel occurrence state  +2 meter id[20]
//   +23 fabrication number[20]  +44 pad  +48 reading time (UTC)
//   +56 256 counter slots  +69688 count  +69692 pad  = 69696
struct TMrapiMeterReadout {
    std::uint8_t meterEventsPending;
    std::uint8_t channelEventState;
    TMrapiShortString<20> meterId;
    TMrapiShortString<20> fabricationNumber;
    std::uint8_t pad44[4];
    double readingTime;
    TMrapiCounter counters[kMrapiMaxCounters];
    std::int32_t count;
    std::uint8_t pad69692[4];
};

// One occurrence of a meter or a channel.
//   +0 origin  +1 type  +2 code  +3 message[250]  +254 pad  +256 time (UTC)  = 264
struct TMrapiEvent {
    std::uint8_t origin;
    std::uint8_t type;
    std::uint8_t code;
    TMrapiShortString<250> message;
    std::uint8_t pad254[2];
    double time;
};

static_assert(sizeof(TMrapiCounterInfo) == 236);
static_assert(offsetof(TMrapiCounterInfo, counterType) == 0);
static_assert(offsetof(TMrapiCounterInfo, position) == 4);
static_assert(offsetof(TMrapiCounterInfo, setupEntry) == 8);
static_assert(offsetof(TMrapiCounterInfo, name) == 12);
static_assert(offsetof(TMrapiCounterInfo, code) == 76);
static_assert(offsetof(TMrapiCounterInfo, description) == 82);
static_assert(offsetof(TMrapiCounterInfo, medium) == 212);
static_assert(offsetof(TMrapiCounterInfo, valueType) == 216);
static_assert(offsetof(TMrapiCounterInfo, device) == 220);
static_assert(offsetof(TMrapiCounterInfo, tariff) == 224);
static_assert(offsetof(TMrapiCounterInfo, storage) == 228);
static_assert(offsetof(TMrapiCounterInfo, notRead) == 232);

static_assert(sizeof(TMrapiCounterValue) == 24);
static_assert(sizeof(TMrapiCounter) == 272);
static_assert(offsetof(TMrapiCounter, info) == 0);
static_assert(offsetof(TMrapiCounter, unit) == 236);
static_assert(offsetof(TMrapiCounter, value) == 248);

static_assert(sizeof(TMrapiMeterReadout) == 69696);
static_assert(offsetof(TMrapiMeterReadout, meterEventsPending) == 0);
static_assert(offsetof(TMrapiMeterReadout, channelEventState) == 1);
static_assert(offsetof(TMrapiMeterReadout, meterId) == 2);
static_assert(offsetof(TMrapiMeterReadout, fabricationNumber) == 23);
static_assert(offsetof(TMrapiMeterReadout, readingTime) == 48);
static_assert(offsetof(TMrapiMeterReadout, counters) == 56);
static_assert(offsetof(TMrapiMeterReadout, count) == 69688);

static_assert(sizeof(TMrapiEvent) == 264);
static_assert(offsetof(TMrapiEvent, origin) == 0);
static_assert(offsetof(TMrapiEvent, type) == 1);
static_assert(offsetof(TMrapiEvent, code) == 2);
static_assert(offsetof(TMrapiEvent, message) == 3);
static_assert(offsetof(TMrapiEvent, time) == 256);

// ---------------------------------------------------------------------------
// Codes. Each travels as one byte; state and value-type bytes keep their code
// in the low 7 bits (readers mask the top bit).

constexpr std::uint8_t kMrapiCodeMask = 0x7F;

enum TMeterReadoutState : std::uint8_t {
    msWaiting = 0,
    msOpeningChannel = 1,
    msBeingRead = 2,
    msProcessingResults = 3,
    msReadoutFinished = 4,
    msReadoutError = 5,
    msReadoutAborted = 6,
    msChannelBlocked = 7,
    msChannelError = 8,
    msSetupInvalid = 9,
};

enum TMrapiReadoutResult : std::uint8_t {
    rrCopied = 0,
    rrCopiedFailed = 1,
    rrNoneLeft = 2,
    rrNoSuchRequest = 3,
};

enum TMrapiChannelEventState : std::uint8_t {
    cesUndelivered = 0,
    cesDeliveredHeld = 1,
    cesNone = 2,
};

enum TChannelRunMode : std::uint8_t {
    rmSinglePass = 0,
    rmCompleteRun = 1,
};

enum TReadoutMode : std::uint8_t {
    romNone = 0,
    romCurrentValues = 1,
    romLatestBuffered = 2,
    romAllBuffered = 3,
};

enum TChannelState : std::uint8_t {
    csCollecting = 0,
    csCompleted = 1,
    csReading = 2,
    csFinished = 3,
    csReadingReopened = 4,
};

enum TMrapiDriverQuery : std::uint8_t {
    dqChannelSearch = 0,
    dqActiveMode = 1,
    dqPassiveMode = 2,
};

enum TMrapiChannelQuery : std::uint8_t {
    cqSetupValid = 0,
    cqMeterScanning = 1,
    cqCurrentReading = 2,
    cqLatestBuffered = 3,
    cqAllBuffered = 4,
    cqStandardRunMode = 5,
    cqCompleteRunMode = 6,
    cqActiveMode = 7,
    cqPassiveMode = 8,
};

enum TMrapiMeterQuery : std::uint8_t {
    mqSetupValid = 0,
};

enum TMrapiScanState : std::uint8_t {
    ssProgress = 0,
    ssEnded = 1,
    ssEndedWithError = 2,
    ssProgressReplace = 3,
};

enum TOccurrenceOrigin : std::uint8_t {
    ooSystem = 0,
    ooMeter = 1,
    ooChannel = 2,
    ooTask = 3,
    ooReceiver = 4,
};

enum TOccurrenceType : std::uint8_t {
    otError = 0,
    otWarning = 1,
    otInfo = 2,
};

enum TValueType : std::uint8_t {
    vtFloat = 0,
    vtInteger = 1,
    vtText = 2,
    vtBoolean = 3,
    vtDateTime = 4,
    vtTime = 5,
    vtDate = 6,
    vtDayMonth = 7,
    vtMonthYear = 8,
    vtHourMinute = 9,
};

// The three readout modes of a channel request travel as one 32-bit value:
// mode i in byte i, the fourth byte empty.
constexpr std::uint32_t MrapiPackReadoutModes(std::uint8_t m0, std::uint8_t m1, std::uint8_t m2) {
    return static_cast<std::uint32_t>(m0) | (static_cast<std::uint32_t>(m1) << 8) |
           (static_cast<std::uint32_t>(m2) << 16);
}
constexpr std::uint8_t MrapiReadoutModeAt(std::uint32_t modes, int index) {
    return static_cast<std::uint8_t>((modes >> (8 * index)) & 0xFF);
}

// No request.
constexpr std::int32_t kMrapiNoRequest = -1;
// Ids run from 1 to this value, then start at 1 again.
constexpr std::int32_t kMrapiLastRequestId = 2147483646;

// Interface version answered by MRAPI_DRIVER_VERSION.
constexpr std::int32_t kMrapiInterfaceVersion = 1;

// ---------------------------------------------------------------------------
// Driver identities

constexpr std::int32_t kDriverNumberSimulation = 2;
constexpr std::int32_t kDriverNumberMBus = 4;
constexpr std::int32_t kDriverNumberFlag = 6;

// ---------------------------------------------------------------------------
// Callbacks: a code pointer and an object; the driver calls code(object, ...).
// A callback whose code is null is absent. Texts are valid during the call only.

struct TMrapiLogCallback {
    void (*code)(void* object, const char16_t* text);
    void* object;
};

struct TMrapiScanStateCallback {
    void (*code)(void* object, std::uint8_t state, const char16_t* text);
    void* object;
};

// Short strings passed to a callback point at their length byte.
struct TMrapiMeterFoundCallback {
    void (*code)(void* object, const char16_t* meterSetup, const char16_t* meterSetupDescription,
                 std::int32_t meterType, const std::uint8_t* meterId, const std::uint8_t* customerId,
                 const std::uint8_t* summary, const char16_t* siteFields);
    void* object;
};

struct TMrapiMeterReadoutCallback {
    void (*code)(void* object, std::int32_t meterRequestId, const TMrapiMeterReadout* readout);
    void* object;
};

struct TMrapiChannelFoundCallback {
    void (*code)(void* object, const char16_t* channelSetup, const char16_t* channelSetupDescription,
                 const std::uint8_t* title);
    void* object;
};

// ---------------------------------------------------------------------------
// Errors that leave an export. The export keeps the class and the message for
// the calling thread; MRAPI_GET_LAST_ERROR hands them over and clears them.

enum TMrapiErrorClass : std::int32_t {
    ecNone = 0,
    ecGeneral = 1,                  // a plain failure
    ecMrapiError = 2,               // EMrapiError: definition files and results
    ecChannelSetupParamError = 3,   // EMRAPIChannelSetupParamError
    ecMeterSetupParamError = 4,     // EMRAPIMeterSetupParamError
    ecCountersSetupParamError = 5,  // EMRAPICountersSetupParamError
    ecConvertError = 6,             // a text that does not convert to a number
    ecListError = 7,                // a list index out of range
};

// ---------------------------------------------------------------------------
// The export table, as function pointer types for the hosts that resolve
// every export by name.

using TMrapiInit = void (*)(std::intptr_t appHandle, const char16_t* driverFileName, const char16_t* dataRoot,
                            std::int32_t reserved);
using TMrapiDone = void (*)();
using TMrapiDriverVersion = std::int32_t (*)();
using TMrapiIdentifyDriver = void (*)(std::int32_t* driverId, char16_t* name);
using TMrapiDescribeDriver = void (*)(char16_t* name, char16_t* description);
using TMrapiAboutDriver = void (*)();
using TMrapiGetDriverInfo = std::uint8_t (*)(std::uint8_t query);
using TMrapiGetChannelInfo = std::uint8_t (*)(const char16_t* channelSetup, std::uint8_t query);
using TMrapiGetMeterInfo = std::uint8_t (*)(const char16_t* meterSetup, std::uint8_t query);
using TMrapiSetupChannel = std::uint8_t (*)(char16_t* channelSetup, char16_t* channelSetupDescription,
                                            TMrapiShortString<127>* summary);
using TMrapiSetupMeter = std::uint8_t (*)(char16_t* meterSetup, char16_t* meterSetupDescription,
                                          std::int32_t* meterType, TMrapiShortString<127>* summary);
using TMrapiGetCounterList = std::uint8_t (*)(const char16_t* meterSetup, TMrapiCounterInfo* counters,
                                              std::int32_t* count);
using TMrapiChannelReadoutRequest = std::int32_t (*)(const char16_t* channelSetup, std::uint8_t runMode,
                                                     std::uint32_t readoutModes, TMrapiLogCallback log);
using TMrapiChannelReadoutRequestCompleted = void (*)(std::int32_t channelRequestId);
using TMrapiChannelReadoutRequestDone = void (*)(std::int32_t channelRequestId);
using TMrapiGetChannelEvent = std::uint8_t (*)(std::int32_t channelRequestId, TMrapiEvent* event);
using TMrapiMeterReadoutRequest = std::uint8_t (*)(std::int32_t channelRequestId, const char16_t* meterSetup,
                                                   const char16_t* countersSetup, std::int32_t eventHandle,
                                                   std::int32_t* meterRequestId, std::int32_t* maxDuration);
using TMrapiGetMeterState = void (*)(std::int32_t meterRequestId, std::uint8_t* state,
                                     TMrapiShortString<63>* stateText);
using TMrapiGetMeterReadout = std::uint8_t (*)(std::int32_t meterRequestId, TMrapiMeterReadout* readout);
using TMrapiGetMeterEvent = std::uint8_t (*)(std::int32_t meterRequestId, TMrapiEvent* event);
using TMrapiAbortMeterReadout = void (*)(std::int32_t meterRequestId);
using TMrapiRunScanOfMeters = std::int32_t (*)(const char16_t* channelSetup, TMrapiMeterFoundCallback meterFound,
                                               TMrapiScanStateCallback scanState,
                                               TMrapiMeterReadoutCallback meterReadout, TMrapiLogCallback log);
using TMrapiStopScanOfMeters = void (*)(std::int32_t scanId);
using TMrapiRunScanOfChannels = std::uint8_t (*)(TMrapiChannelFoundCallback channelFound,
                                                 TMrapiScanStateCallback scanState, TMrapiLogCallback log);
using TMrapiStopScanOfChannels = void (*)();
using TMrapiGetExtendedFunctions = std::uint8_t (*)(std::uint8_t group, char16_t* list);
using TMrapiExtendedFunction = std::uint8_t (*)(const char16_t* channelSetup, const char16_t* meterSetup,
                                                TMrapiLogCallback log);
using TMrapiGetLastError = std::uint8_t (*)(std::int32_t* errorClass, char16_t* message);

