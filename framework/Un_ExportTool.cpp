// EXTENDED_TARVELO, for the drivers that offer the installed configuration tool.
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiExports.h"

using namespace mrapi;

MRAPI_EXPORT std::uint8_t EXTENDED_TARVELO(const char16_t*, const char16_t*, TMrapiLogCallback log) {
    return GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t {
        return RunConfigurationTool(TDriverRuntime::Get().HostWindow(), log) ? 1 : 0;
    });
}
