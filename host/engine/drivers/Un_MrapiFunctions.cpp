/*
 * Gives the host one typed function for each driver export. Functions that take a driver ID hold a
 * TAcquiredDriver for the length of the call; those that take a module handle leave loading and
 * releasing to their caller. Most go through Call or CallVoid, which look the export up by name,
 * return a neutral value if it is missing, and afterwards turn an error kept by the driver into a
 * host exception. A caller therefore has to expect both a neutral answer and an exception.
 */
#include "host/engine/drivers/Un_MrapiFunctions.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Library.h"

namespace engine {
namespace {

// Guards userMessageHandler, which may be replaced while another thread is copying it.
std::mutex handlerLock;
std::function<void(const std::string&)> userMessageHandler;

using TMrapiStartReceive = std::int32_t (*)(const char16_t*, TMrapiReceiveDataCallback, TMrapiLogCallback);
using TMrapiStopReceive = void (*)(std::int32_t);
using TMrapiCompareSiteIdentifier = std::uint8_t (*)(const std::uint8_t*, const char16_t*);

template <class F>
F Resolve(TModuleHandle module, const char* name) {
    // Only the name is looked up. Nothing verifies the signature, so F must match exactly what the
    // driver exports under that name.
    return reinterpret_cast<F>(platform::LibrarySymbol(module, name));
}

// Raises, on the host's side, an error the driver kept for this thread.
void RaiseDriverError(TModuleHandle module) {
    // Has to run on the thread that made the driver call and directly after it, because the driver
    // keeps its error per thread and another call might replace it.
    auto lastError = Resolve<TMrapiGetLastError>(module, "MRAPI_GET_LAST_ERROR");
    if (lastError == nullptr) return;
    std::int32_t cls = ecNone;
    std::vector<char16_t> message(kMrapiSetupBufferUnits, 0);
    // Both conditions are needed: the driver must say it has an error, and the class must be a
    // real one. Otherwise the function returns and the call counts as successful.
    if (lastError(&cls, message.data()) && cls != ecNone)
        mrapi::RaiseErrorOfClass(cls, mrapi::ReadSetupText(message.data()));
}

// Resolves, checks and calls one export; the neutral value when it is missing.
template <class F, class R, class... Args>
R Call(TModuleHandle module, const char* name, R neutral, Args... args) {
    // R is deduced from the neutral value, not from F, so that value has to be given in the
    // export's own return type. This is why callers write std::uint8_t{0} and compare with 0
    // afterwards.
    auto f = Resolve<F>(module, name);
    if (!CheckMrapiExport(reinterpret_cast<const void*>(f))) return neutral;
    R result = f(args...);
    // If this raises, the result is lost; a caller never gets a value from a call the driver
    // reported as failed.
    RaiseDriverError(module);
    return result;
}

// Separate from Call because a void result can't be stored and returned.
template <class F, class... Args>
void CallVoid(TModuleHandle module, const char* name, Args... args) {
    auto f = Resolve<F>(module, name);
    if (!CheckMrapiExport(reinterpret_cast<const void*>(f))) return;
    f(args...);
    RaiseDriverError(module);
}

}  // namespace

TAcquiredDriver::TAcquiredDriver(std::int32_t driverId, std::int32_t reserved)
    : module_(AcquireDriver(ApplicationWindowHandle(), driverId, reserved)) {
    // AcquireDriver returns null when the library can't be loaded or initialised, and in that case
    // has taken no use count. That matters because the destructor doesn't run after a throw in the
    // constructor. An unknown ID has already raised EDriversManagmentError before this point.
    if (module_ == nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "Driver with id $%.4X is not completely installed. Contact driver supplier.",
                      static_cast<unsigned>(driverId));
        throw mrapi::EMrapiError(text);
    }
}

// Also runs when a driver call raises, so the use count stays balanced. The library remains
// loaded, which makes a short acquisition for every call cheap after the first one.
TAcquiredDriver::~TAcquiredDriver() { ReleaseDriver(module_); }

void SetUserMessageHandler(std::function<void(const std::string&)> handler) {
    // An empty handler is allowed and turns the message off.
    std::lock_guard lock(handlerLock);
    userMessageHandler = std::move(handler);
}

bool CheckMrapiExport(const void* exportFunction) {
    if (exportFunction != nullptr) return true;
    // On other threads a missing export passes silently, and the caller sees just the neutral
    // value.
    if (platform::IsMainThread()) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(handlerLock);
            // The handler is copied and then called without the lock. If it ran under the lock, a
            // handler that itself called SetUserMessageHandler would block forever.
            handler = userMessageHandler;
        }
        if (handler) handler(kDriverDoesNotSupport);
    }
    return false;
}

std::string DriverOccurrenceText(std::uint8_t code) {
    // The codes have gaps: 205, for example, has no text of its own and gets the general one at
    // the end.
    switch (code) {
        case 0: return "None";
        case 2: return "Invalid meter type";
        case 4: return "Plausibility check warning";
        case 5: return "Threshold warning";
        case 8: return "Meter was changed";
        case 10: return "Setup is invalid. Setup this meter, please.";
        case 11: return "Meter does not exist";
        case 202: return "Timeout exceeded";
        case 203: return "Opening channel";
        case 204: return "Closing channel";
        case 206: return "Collecting of current meter reading isn't supported";
        case 207: return "Collecting of latest buffered reading isn't supported";
        case 208: return "Collecting of all buffered readings isn't supported";
        case 209: return "Standard run mode isn't supported";
        case 210: return "Complete run mode isn't supported";
        default: return "Driver occurrence";
    }
}

// ---------------------------------------------------------------------------
// By driver ID

void MrapiDescribeDriver(std::int32_t driverId, std::int32_t reserved, std::string& name, std::string& description) {
    // Cleared before anything can fail, so after a missing export or an exception the caller finds
    // empty strings and not the text of an earlier driver.
    name.clear();
    description.clear();
    TAcquiredDriver driver(driverId, reserved);
    auto f = Resolve<TMrapiDescribeDriver>(driver.Module(), "MRAPI_DESCRIBE_DRIVER");
    if (!CheckMrapiExport(reinterpret_cast<const void*>(f))) return;
    std::vector<char16_t> n(kMrapiSetupBufferUnits, 0), d(kMrapiSetupBufferUnits, 0);
    f(n.data(), d.data());
    // Checked before the buffers are read, so text left by a failed call never reaches the caller.
    RaiseDriverError(driver.Module());
    name = mrapi::ReadSetupText(n.data());
    description = mrapi::ReadSetupText(d.data());
}

void MrapiAboutDriver(std::int32_t driverId, std::int32_t reserved) {
    TAcquiredDriver driver(driverId, reserved);
    CallVoid<TMrapiAboutDriver>(driver.Module(), "MRAPI_ABOUT_DRIVER");
}

bool MrapiSetupChannel(std::int32_t driverId, std::int32_t reserved, char16_t* setup, char16_t* setupDescription,
                       TMrapiShortString<127>* summary) {
    // The driver receives the caller's own buffers and is told no length, so they must be large
    // enough for whatever setup text it writes.
    TAcquiredDriver driver(driverId, reserved);
    // False has two meanings here and in the other bool functions: the driver answered 0, or it
    // lacks the export.
    return Call<TMrapiSetupChannel>(driver.Module(), "MRAPI_SETUP_CHANNEL", std::uint8_t{0}, setup,
                                    setupDescription, summary) != 0;
}

bool MrapiSetupMeter(std::int32_t driverId, std::int32_t reserved, char16_t* setup, char16_t* setupDescription,
                     std::int32_t* meterType, TMrapiShortString<127>* summary) {
    TAcquiredDriver driver(driverId, reserved);
    return Call<TMrapiSetupMeter>(driver.Module(), "MRAPI_SETUP_METER", std::uint8_t{0}, setup, setupDescription,
                                  meterType, summary) != 0;
}

bool MrapiCallExtendedFunction(std::int32_t driverId, std::int32_t reserved, const std::string& exportName,
                               const char16_t* channelSetup, const char16_t* meterSetup, TMrapiLogCallback log) {
    TAcquiredDriver driver(driverId, reserved);
    // The caller chooses the export by name, and whatever is found is called as a
    // TMrapiExtendedFunction. The name must therefore belong to a function with that signature.
    return Call<TMrapiExtendedFunction>(driver.Module(), exportName.c_str(), std::uint8_t{0}, channelSetup,
                                        meterSetup, log) != 0;
}

bool MrapiGetDriverInfo(std::int32_t driverId, std::int32_t reserved, std::uint8_t query) {
    TAcquiredDriver driver(driverId, reserved);
    return Call<TMrapiGetDriverInfo>(driver.Module(), "MRAPI_GET_DRIVER_INFO", std::uint8_t{0}, query) != 0;
}

bool MrapiGetChannelInfo(std::int32_t driverId, std::int32_t reserved, const char16_t* channelSetup,
                         std::uint8_t query) {
    TAcquiredDriver driver(driverId, reserved);
    // The driver object lives until the inner call has returned, so the use count is held all the
    // while.
    return MrapiGetChannelInfoOfModule(driver.Module(), channelSetup, query);
}

bool MrapiGetMeterInfo(std::int32_t driverId, std::int32_t reserved, const char16_t* meterSetup, std::uint8_t query) {
    TAcquiredDriver driver(driverId, reserved);
    return Call<TMrapiGetMeterInfo>(driver.Module(), "MRAPI_GET_METER_INFO", std::uint8_t{0}, meterSetup, query) !=
           0;
}

std::int32_t MrapiDriverVersion(std::int32_t driverId, std::int32_t reserved) {
    TAcquiredDriver driver(driverId, reserved);
    // 0 is also the answer of a driver that doesn't export its version.
    return Call<TMrapiDriverVersion>(driver.Module(), "MRAPI_DRIVER_VERSION", std::int32_t{0});
}

bool MrapiGetCounterList(std::int32_t driverId, std::int32_t reserved, const char16_t* meterSetup,
                         TMrapiCounterInfo* counters, std::int32_t* count) {
    TAcquiredDriver driver(driverId, reserved);
    // When the export is missing, neither the counters nor the count is written, so the caller
    // should set them beforehand.
    return Call<TMrapiGetCounterList>(driver.Module(), "MRAPI_GET_COUNTER_LIST", std::uint8_t{0}, meterSetup,
                                      counters, count) != 0;
}

bool MrapiGetExtendedFunctions(std::int32_t driverId, std::int32_t reserved, std::uint8_t group, char16_t* list) {
    TAcquiredDriver driver(driverId, reserved);
    return MrapiGetExtendedFunctionsOfModule(driver.Module(), group, list);
}

// ---------------------------------------------------------------------------
// By module handle

std::int32_t MrapiChannelReadoutRequest(TModuleHandle module, const char16_t* channelSetup, std::uint8_t runMode,
                                        std::uint32_t readoutModes, TMrapiLogCallback log) {
    // Takes no use count, like all functions that work on a module handle; the handle must stay
    // loaded for the whole request. kMrapiNoRequest comes back when the export is missing, so the
    // result has to be compared with it before it is used as a request ID.
    return Call<TMrapiChannelReadoutRequest>(module, "MRAPI_CHANNEL_READOUT_REQUEST", kMrapiNoRequest, channelSetup,
                                             runMode, readoutModes, log);
}

void MrapiChannelReadoutRequestCompleted(TModuleHandle module, std::int32_t channelRequestId) {
    // Goes through CallVoid, so on the main thread a missing export is reported to the user,
    // unlike in MrapiChannelReadoutRequestDone.
    CallVoid<TMrapiChannelReadoutRequestCompleted>(module, "MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED",
                                                   channelRequestId);
}

void MrapiChannelReadoutRequestDone(TModuleHandle module, std::int32_t channelRequestId) {
    // A module that was unloaded has forgotten its requests; a driver of the
    // earlier interface has no such export and nothing to detach.
    if (module == nullptr || DriverList().IndexOfHandle(module) < 0) return;
    // Looked up by hand because CallVoid would show the user a message for a missing export, which
    // is normal here.
    auto f = Resolve<TMrapiChannelReadoutRequestDone>(module, "MRAPI_CHANNEL_READOUT_REQUEST_DONE");
    if (f == nullptr) return;
    f(channelRequestId);
    RaiseDriverError(module);
}

bool MrapiGetChannelEvent(TModuleHandle module, std::int32_t channelRequestId, TMrapiEvent* event) {
    // With a missing export the event stays as the caller passed it, so its content counts only
    // when the result is true.
    return Call<TMrapiGetChannelEvent>(module, "MRAPI_GET_CHANNEL_EVENT", std::uint8_t{0}, channelRequestId,
                                       event) != 0;
}

bool MrapiMeterReadoutRequest(TModuleHandle module, std::int32_t channelRequestId, const char16_t* meterSetup,
                              const char16_t* countersSetup, std::int32_t eventHandle, std::int32_t* meterRequestId,
                              std::int32_t* maxDuration) {
    // The answer comes in two parts: the result says whether the request was accepted, and the ID
    // for the later state, readout and abort calls arrives through meterRequestId.
    return Call<TMrapiMeterReadoutRequest>(module, "MRAPI_METER_READOUT_REQUEST", std::uint8_t{0}, channelRequestId,
                                           meterSetup, countersSetup, eventHandle, meterRequestId,
                                           maxDuration) != 0;
}

void MrapiGetMeterState(TModuleHandle module, std::int32_t meterRequestId, std::uint8_t* state,
                        TMrapiShortString<63>* stateText) {
    // There is no result to show that the export was missing: state and stateText then keep their
    // earlier content, so they need a defined value before the call.
    CallVoid<TMrapiGetMeterState>(module, "MRAPI_GET_METER_STATE", meterRequestId, state, stateText);
}

std::uint8_t MrapiGetMeterReadout(TModuleHandle module, std::int32_t meterRequestId, TMrapiMeterReadout* readout) {
    // A missing export looks the same as a request the driver doesn't know. The explicit
    // std::uint8_t fixes the type that Call deduces for its result.
    return Call<TMrapiGetMeterReadout>(module, "MRAPI_GET_METER_READOUT", std::uint8_t{rrNoSuchRequest},
                                       meterRequestId, readout);
}

bool MrapiGetMeterEvent(TModuleHandle module, std::int32_t meterRequestId, TMrapiEvent* event) {
    return Call<TMrapiGetMeterEvent>(module, "MRAPI_GET_METER_EVENT", std::uint8_t{0}, meterRequestId, event) != 0;
}

void MrapiAbortMeterReadout(TModuleHandle module, std::int32_t meterRequestId) {
    CallVoid<TMrapiAbortMeterReadout>(module, "MRAPI_ABORT_METER_READOUT", meterRequestId);
}

std::int32_t MrapiRunScanOfMeters(TModuleHandle module, const char16_t* channelSetup,
                                  TMrapiMeterFoundCallback meterFound, TMrapiScanStateCallback scanState,
                                  TMrapiMeterReadoutCallback meterReadout, TMrapiLogCallback log) {
    // The driver gets a copy of the setup, so the caller's buffer may change meanwhile.
    std::vector<char16_t> copy(kMrapiSetupBufferUnits, 0);
    mrapi::WriteWide(copy.data(), mrapi::ReadWide(channelSetup));
    return Call<TMrapiRunScanOfMeters>(module, "MRAPI_RUN_SCAN_OF_METERS", kMrapiNoRequest,
                                       static_cast<const char16_t*>(copy.data()), meterFound, scanState,
                                       meterReadout, log);
}

void MrapiStopScanOfMeters(TModuleHandle module, std::int32_t scanId) {
    // Expects the ID that MrapiRunScanOfMeters returned; kMrapiNoRequest means there is no scan to
    // stop.
    CallVoid<TMrapiStopScanOfMeters>(module, "MRAPI_STOP_SCAN_OF_METERS", scanId);
}

bool MrapiRunScanOfChannels(TModuleHandle module, TMrapiChannelFoundCallback channelFound,
                            TMrapiScanStateCallback scanState, TMrapiLogCallback log) {
    // Unlike a scan of meters this returns no ID, only whether it started, so stopping it names
    // just the module.
    return Call<TMrapiRunScanOfChannels>(module, "MRAPI_RUN_SCAN_OF_CHANNELS", std::uint8_t{0}, channelFound,
                                         scanState, log) != 0;
}

void MrapiStopScanOfChannels(TModuleHandle module) {
    CallVoid<TMrapiStopScanOfChannels>(module, "MRAPI_STOP_SCAN_OF_CHANNELS");
}

bool MrapiGetExtendedFunctionsOfModule(TModuleHandle module, std::uint8_t group, char16_t* list) {
    // The driver gets the list buffer without its length, so the caller must provide enough room.
    // The variant by driver ID ends up here too.
    return Call<TMrapiGetExtendedFunctions>(module, "MRAPI_GET_EXTENDED_FUNCTIONS", std::uint8_t{0}, group, list) !=
           0;
}

bool MrapiGetChannelInfoOfModule(TModuleHandle module, const char16_t* channelSetup, std::uint8_t query) {
    return Call<TMrapiGetChannelInfo>(module, "MRAPI_GET_CHANNEL_INFO", std::uint8_t{0}, channelSetup, query) != 0;
}

std::int32_t MrapiStartReceive(TModuleHandle module, const char16_t* channelSetup,
                               TMrapiReceiveDataCallback receiveData, TMrapiLogCallback log) {
    // The result is the ID to pass to MrapiStopReceive, or kMrapiNoRequest if the driver can't
    // receive.
    return Call<TMrapiStartReceive>(module, "MRAPI_START_RECEIVE", kMrapiNoRequest, channelSetup, receiveData, log);
}

void MrapiStopReceive(TModuleHandle module, std::int32_t receiveId) {
    CallVoid<TMrapiStopReceive>(module, "MRAPI_STOP_RECEIVE", receiveId);
}

bool MrapiCompareSiteIdentifier(TModuleHandle module, const std::uint8_t* siteIdentifier, const char16_t* meterSetup) {
    // False covers both a different meter and a driver that can't compare. The identifier is
    // passed without a length, so both sides must agree on its size.
    return Call<TMrapiCompareSiteIdentifier>(module, "MRAPI_COMPARE_SITE_IDENTIFIER", std::uint8_t{0},
                                             siteIdentifier, meterSetup) != 0;
}

}  // namespace engine
