// The module holds the export layer and pulls the driver in through its
// contract; it also carries the driver's own extended function and, when
// built with Qt, fills the window hooks with the driver's dialogs.
#include <filesystem>
#include <string>

#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiExports.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Process.h"

#ifdef VTR_WITH_QT
namespace sml {
void RegisterSimulationWindows();
}
namespace {
const bool kWindowsRegistered = (sml::RegisterSimulationWindows(), true);
}
#endif

namespace {

constexpr const char* kCalculators[] = {"gnome-calculator", "kcalc", "galculator", "xcalc"};

// The calculator: the [Programs] Calculator setting of the driver settings
// file, else the first of the usual desktop calculators found on PATH.
bool RunCalculator(TMrapiLogCallback log) {
    std::string setting;
    try {
        setting =
            platform::TIniFile::Load(mrapi::DriverSettingsFile()).ReadString("Programs", "Calculator", "");
    } catch (const std::exception& e) {
        mrapi::LogTo(log, e.what());
    }
    if (!setting.empty()) {
        const auto program = platform::FindExecutable(setting);
        return mrapi::ShellOpenFile(program.empty() ? std::filesystem::path(setting) : program, {}, log);
    }
    for (const char* name : kCalculators) {
        const auto program = platform::FindExecutable(name);
        if (!program.empty()) return mrapi::ShellOpenFile(program, {}, log);
    }
    mrapi::LogTo(log,
                 "No calculator found: install one of gnome-calculator, kcalc, galculator or xcalc, or set "
                 "Calculator in section [Programs] of " +
                     mrapi::DriverSettingsFile().string() + ".");
    return false;
}

}  // namespace

MRAPI_EXPORT std::uint8_t EXTENDED_CALCULATOR(const char16_t*, const char16_t*, TMrapiLogCallback log) {
    return mrapi::GuardExport<std::uint8_t>(0, [&]() -> std::uint8_t { return RunCalculator(log) ? 1 : 0; });
}
