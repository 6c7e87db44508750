// EXTENDED_TESTMODE, the extended function every driver module carries.
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_MrapiStrings.h"

using namespace mrapi;

// All the work, including the conversion of both setup texts, happens inside the lambda given to
// GuardExport, so an exception from any of these calls passes through the guard first. The host
// gets 1 or 0.
MRAPI_EXPORT std::uint8_t EXTENDED_TESTMODE(const char16_t* channelSetup, const char16_t* meterSetup,
                                            TMrapiLogCallback log) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        auto& rt = TDriverRuntime::Get();
        return RunTestMode(DriverContract(), rt.DriverPath(), ReadSetupText(channelSetup),
                           ReadSetupText(meterSetup), log)
                   ? 1
                   : 0;
    });
}
