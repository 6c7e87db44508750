// The host's wrappers of every driver export. Each resolves its export by
// name at every call, so a driver may lack any of them: a missing export gives
// the wrapper's neutral result and, on the main thread only, the message
// "Driver doesn't support this function.". An error that the driver hands
// over through MRAPI_GET_LAST_ERROR is raised again here with its class
// (mrapi::EMrapiError, EMRAPIChannelSetupParamError, ...) and message.
//
// By-ID wrappers acquire the driver for the call and release it in every case;
// by-module wrappers take a driver the caller has acquired. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Mrapi.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace engine {

// The receive-data callback of a receive session (no driver offers receiving).
struct TMrapiReceiveDataCallback {
    void (*code)(void* object, std::int32_t meterRequestId, const std::uint8_t* siteIdentifier);
    void* object;
};

// A driver acquired for a stretch of calls and released in every case; a
// driver that cannot be acquired raises the engine's "not completely
// installed" error.
class TAcquiredDriver {
public:
    explicit TAcquiredDriver(std::int32_t driverId, std::int32_t reserved = 0);
    ~TAcquiredDriver();
    TAcquiredDriver(const TAcquiredDriver&) = delete;
    TAcquiredDriver& operator=(const TAcquiredDriver&) = delete;
    TModuleHandle Module() const { return module_; }

private:
    TModuleHandle module_;
};

constexpr const char* kDriverDoesNotSupport = "Driver doesn't support this function.";

// Shows a message to the user; the windows install one. Called on the main thread only.
void SetUserMessageHandler(std::function<void(const std::string&)> handler);

// True when the export was found; otherwise tells the user (main thread only).
bool CheckMrapiExport(const void* exportFunction);

// The host's name of a driver occurrence code.
std::string DriverOccurrenceText(std::uint8_t code);

// By driver ID.
void MrapiDescribeDriver(std::int32_t driverId, std::int32_t reserved, std::string& name, std::string& description);
void MrapiAboutDriver(std::int32_t driverId, std::int32_t reserved);
bool MrapiSetupChannel(std::int32_t driverId, std::int32_t reserved, char16_t* setup, char16_t* setupDescription,
                       TMrapiShortString<127>* summary);
bool MrapiSetupMeter(std::int32_t driverId, std::int32_t reserved, char16_t* setup, char16_t* setupDescription,
                     std::int32_t* meterType, TMrapiShortString<127>* summary);
bool MrapiCallExtendedFunction(std::int32_t driverId, std::int32_t reserved, const std::string& exportName,
                               const char16_t* channelSetup, const char16_t* meterSetup, TMrapiLogCallback log);
bool MrapiGetDriverInfo(std::int32_t driverId, std::int32_t reserved, std::uint8_t query);
bool MrapiGetChannelInfo(std::int32_t driverId, std::int32_t reserved, const char16_t* channelSetup,
                         std::uint8_t query);
bool MrapiGetMeterInfo(std::int32_t driverId, std::int32_t reserved, const char16_t* meterSetup, std::uint8_t query);
// The driver tester's own: 0, false and false when the export is missing.
// counters: 256 items owned by the caller; list: kMrapiExtendedListUnits units.
std::int32_t MrapiDriverVersion(std::int32_t driverId, std::int32_t reserved);
bool MrapiGetCounterList(std::int32_t driverId, std::int32_t reserved, const char16_t* meterSetup,
                         TMrapiCounterInfo* counters, std::int32_t* count);
bool MrapiGetExtendedFunctions(std::int32_t driverId, std::int32_t reserved, std::uint8_t group, char16_t* list);

// By module handle.
std::int32_t MrapiChannelReadoutRequest(TModuleHandle module, const char16_t* channelSetup, std::uint8_t runMode,
                                        std::uint32_t readoutModes, TMrapiLogCallback log);
void MrapiChannelReadoutRequestCompleted(TModuleHandle module, std::int32_t channelRequestId);
// Nothing (and no message) when the module is no longer loaded or lacks the
// export.
void MrapiChannelReadoutRequestDone(TModuleHandle module, std::int32_t channelRequestId);
bool MrapiGetChannelEvent(TModuleHandle module, std::int32_t channelRequestId, TMrapiEvent* event);
bool MrapiMeterReadoutRequest(TModuleHandle module, std::int32_t channelRequestId, const char16_t* meterSetup,
                              const char16_t* countersSetup, std::int32_t eventHandle, std::int32_t* meterRequestId,
                              std::int32_t* maxDuration);
void MrapiGetMeterState(TModuleHandle module, std::int32_t meterRequestId, std::uint8_t* state,
                        TMrapiShortString<63>* stateText);
std::uint8_t MrapiGetMeterReadout(TModuleHandle module, std::int32_t meterRequestId, TMrapiMeterReadout* readout);
bool MrapiGetMeterEvent(TModuleHandle module, std::int32_t meterRequestId, TMrapiEvent* event);
void MrapiAbortMeterReadout(TModuleHandle module, std::int32_t meterRequestId);
std::int32_t MrapiRunScanOfMeters(TModuleHandle module, const char16_t* channelSetup,
                                  TMrapiMeterFoundCallback meterFound, TMrapiScanStateCallback scanState,
                                  TMrapiMeterReadoutCallback meterReadout, TMrapiLogCallback log);
void MrapiStopScanOfMeters(TModuleHandle module, std::int32_t scanId);
bool MrapiRunScanOfChannels(TModuleHandle module, TMrapiChannelFoundCallback channelFound,
                            TMrapiScanStateCallback scanState, TMrapiLogCallback log);
void MrapiStopScanOfChannels(TModuleHandle module);
bool MrapiGetExtendedFunctionsOfModule(TModuleHandle module, std::uint8_t group, char16_t* list);
bool MrapiGetChannelInfoOfModule(TModuleHandle module, const char16_t* channelSetup, std::uint8_t query);
std::int32_t MrapiStartReceive(TModuleHandle module, const char16_t* channelSetup,
                               TMrapiReceiveDataCallback receiveData, TMrapiLogCallback log);
void MrapiStopReceive(TModuleHandle module, std::int32_t receiveId);
bool MrapiCompareSiteIdentifier(TModuleHandle module, const std::uint8_t* siteIdentifier, const char16_t* meterSetup);

}  // namespace engine
