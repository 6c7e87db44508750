// The window hooks of a driver module with setup dialogs: the framework's
// about box and error box, and the driver's channel and meter setup.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Di_MrapiAbout.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"

namespace medium {

// The meter setup with the meter types of the initialised driver; before
// MRAPI_INIT this throws out of the export.
template <auto ExecuteMeterSetup>
bool SetupMeterOfDriver(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                        std::int32_t& meterType, std::string& summary) {
    return ExecuteMeterSetup(hostWindow, mrapi::TDriverRuntime::Get().MeterTypes(), setupText, description,
                             meterType, summary);
}

template <auto ExecuteChannelSetup, auto ExecuteMeterSetup>
void RegisterSetupWindows() {
    mrapi::RegisterMrapiWindows();
    mrapi::DriverWindows().setupChannel = ExecuteChannelSetup;
    mrapi::DriverWindows().setupMeter = &SetupMeterOfDriver<ExecuteMeterSetup>;
}

}  // namespace medium
