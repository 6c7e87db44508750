// The driver's extended functions and its about box, without windows: the
// framework's list of extended functions, test mode (the tester's ini file
// and the start of the tester), the installed configuration tool, the start
// of outside programs, and the text of the about box.
//
// Outside programs are found through the per-user driver settings file
// $XDG_CONFIG_HOME/vantor/drivers.ini (~/.config when unset):
//   [Uninstall\<product code>] InstallLocation=<folder>   an installed tool
//   [Programs] Calculator=<program name or path>
// Windows (message and about boxes, setup dialogs) are shown through the
// hooks of TDriverWindows, which the Qt side of a driver module fills in;
// without them nothing is shown and the callers answer false.
//
// Nothing here throws out of the functions that take a log callback: their
// failures go to the callback and the Boolean answer. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/Mrapi.h"

namespace mrapi {

class TDriverContract;

// Window hooks of a driver module; null members are absent. They run on the
// caller's thread and check it themselves.
struct TDriverWindows {
    bool (*setupChannel)(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) = nullptr;
    bool (*setupMeter)(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                       std::int32_t& meterType, std::string& summary) = nullptr;
    // Shows the about box with the given memo lines.
    void (*about)(std::intptr_t hostWindow, const std::vector<std::string>& lines) = nullptr;
    // An error message box with an OK button.
    void (*error)(std::intptr_t hostWindow, const std::string& text) = nullptr;
};
TDriverWindows& DriverWindows();

// Sends one line to the log callback when it is assigned.
void LogTo(TMrapiLogCallback log, const std::string& text);

constexpr const char* kTestModeCaption = "Run driver in test mode";
constexpr const char* kTestModeExport = "EXTENDED_TESTMODE";
constexpr const char* kToolCaption = "Run tool Tarvelo 3";
constexpr const char* kToolExport = "EXTENDED_TARVELO";
constexpr const char* kToolProductCode = "{4D7E2A91-B36C-4E58-A0F2-9C15E8B3D76A}";
constexpr const char* kToolName = "Tarvelo 3";
constexpr const char* kToolFile = "tarvelo3";
constexpr const char* kTesterFile = "vtr_tstr";
constexpr const char* kTestModeFile = "mrapitst.ini";

// The framework's list: test mode, then the configuration tool when it is
// installed, for groups 0 and 3; empty for every other group.
std::vector<std::pair<std::string, std::string>> FrameworkExtendedFunctions(std::uint8_t group,
                                                                            TMrapiLogCallback log = {});

// The per-user driver settings file.
std::filesystem::path DriverSettingsFile();
// The install folder of a product, empty when it is not installed; a settings
// file that cannot be read sends "Error reading file location info from
// registry." to the log.
std::filesystem::path GetInstallLocation(const std::string& productCode, TMrapiLogCallback log);

// Starts a program without waiting for it, in its own folder. A failure sends
// the text of its cause to the log and answers false.
bool ShellOpenFile(const std::filesystem::path& file, const std::vector<std::string>& args,
                   TMrapiLogCallback log);

// The test-mode file: mrapitst.ini in the user's private temporary folder.
std::filesystem::path TestModeFilePath();
// Writes the section of the driver into the test-mode file: both setups as
// given, each with its summary when it decodes. Failures go to the log; the
// answer is the file's path.
std::filesystem::path WriteTesterSetupValues(const TDriverContract& contract, const std::string& channelSetup,
                                             const std::string& meterSetup, TMrapiLogCallback log);
// The tester's arguments: the driver's file name, "0" and the file's path.
std::vector<std::string> TesterCommandLine(const std::filesystem::path& driverFile,
                                           const std::filesystem::path& testModeFile);
// Writes the file and starts vtr_tstr from the driver's folder.
bool RunTestMode(const TDriverContract& contract, const std::filesystem::path& driverFile,
                 const std::string& channelSetup, const std::string& meterSetup, TMrapiLogCallback log);

// Starts the configuration tool from its install folder; when it is not
// installed, shows "Software Tarvelo 3 is not installed." (or logs it without
// windows) and answers false.
bool RunConfigurationTool(std::intptr_t hostWindow, TMrapiLogCallback log);

// The memo lines of the about box: description, blank, copyright, version,
// blank, "Supported meter types:" and the names of the driver's meter types.
std::vector<std::string> MrapiAboutLines(const std::string& description,
                                         const std::vector<std::string>& meterTypes);
// Shows the about box of a driver through DriverWindows().about; meterTypes:
// the names of its meter types in the order of its Meters list.
void ShowDriverAbout(const TDriverContract& contract, std::intptr_t hostWindow,
                     const std::vector<std::string>& meterTypes);

}  // namespace mrapi
