#include "drivers/flag/Un_FlagWindows.h"

#include <cstdint>
#include <string>

#include "drivers/flag/Di_ChnSetup.h"
#include "drivers/flag/Di_MtrSetup.h"
#include "framework/Di_MrapiAbout.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"

namespace flag {

namespace {

// The meter types are those of the initialised driver; before MRAPI_INIT
// this throws out of the export.
bool SetupMeterOfDriver(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                        std::int32_t& meterType, std::string& summary) {
    return ExecuteMeterSetup(hostWindow, mrapi::TDriverRuntime::Get().MeterTypes(), setupText, description,
                             meterType, summary);
}

}  // namespace

void RegisterFlagWindows() {
    mrapi::RegisterMrapiWindows();
    mrapi::DriverWindows().setupChannel = &ExecuteChannelSetup;
    mrapi::DriverWindows().setupMeter = &SetupMeterOfDriver;
}

namespace {
const bool kWindowsRegistered = (RegisterFlagWindows(), true);
}  // namespace

}  // namespace flag
