/*
 * Starts the tester that lies beside a driver and a separately installed configuration tool, and
 * builds the texts and ini entries for them and for the about box. A test run first stores both
 * setups in the test-mode file, then passes that file's path to the tester; the tool's folder is
 * looked up in the per-user settings at each use. Both starts meet in ShellOpenFile, which turns
 * an errno into a log line and a Boolean. Boxes go through the hooks of DriverWindows, which are
 * null until set, so a hook is tested before it is called.
 */
#include "framework/Un_ExtendedFunctions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/Un_DriverContract.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Process.h"
#include "platform/Pl_Utf.h"

#ifndef VTR_LEGAL_COPYRIGHT
#define VTR_LEGAL_COPYRIGHT "(c) The Vantor developers"
#endif

namespace mrapi {

namespace {

// The format must hold exactly one int conversion; text beyond 127 characters is cut.
std::string Printf(const char* format, int value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The shell's error texts, by the errno of a failed start.
std::string StartErrorText(int error) {
    switch (error) {
        case ENOMEM:
            return "There was not enough memory to complete the operation.";
        case ENOENT:
            return "File not found.";
        case ENOTDIR:
            return "Path not found.";
        case EACCES:
        case EPERM:
            return "Access denied.";
        case ENOEXEC:
            return "Bad file format (non-Win32® .exe or error in .exe image).";
        case ELIBBAD:
            return "The specified dynamic-link library was not found.";
        default:
            // A cause without a text of its own keeps its number: error 5 reads "Error executing
            // file (error no. 5)."
            return Printf("Error executing file (error no. %d).", error);
    }
}

}  // namespace

TDriverWindows& DriverWindows() {
    static TDriverWindows windows;
    return windows;
}

void LogTo(TMrapiLogCallback log, const std::string& text) {
    if (log.code == nullptr) return;
    // The UTF-16 copy lives only until this function returns, so a callback that needs the text
    // later must copy it.
    const std::u16string wide = platform::Utf8ToUtf16(text);
    log.code(log.object, wide.c_str());
}

std::vector<std::pair<std::string, std::string>> FrameworkExtendedFunctions(std::uint8_t group,
                                                                            TMrapiLogCallback log) {
    if (group != 0 && group != 3) return {};
    std::vector<std::pair<std::string, std::string>> list{{kTestModeCaption, kTestModeExport}};
    // A settings file that cannot be read hides the tool just as a missing entry does; only the
    // line logged by GetInstallLocation tells them apart.
    if (!GetInstallLocation(kToolProductCode, log).empty()) list.emplace_back(kToolCaption, kToolExport);
    return list;
}

std::filesystem::path DriverSettingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A variable that is set but empty counts as unset.
    if (config != nullptr && *config != '\0') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "") / ".config";
    }
    return base / "vantor" / "drivers.ini";
}

std::filesystem::path GetInstallLocation(const std::string& productCode, TMrapiLogCallback log) {
    try {
        const auto ini = platform::TIniFile::Load(DriverSettingsFile());
        // A missing section or key gives the empty default, which callers take as "not installed".
        return ini.ReadString("Uninstall\\" + productCode, "InstallLocation", "");
    } catch (const std::exception&) {
        LogTo(log, "Error reading file location info from registry.");
        return {};
    }
}

bool ShellOpenFile(const std::filesystem::path& file, const std::vector<std::string>& args,
                   TMrapiLogCallback log) {
    std::error_code ec;
    const auto folder = file.parent_path();
    int error = 0;
    // Tested before the start because POSIX reports ENOENT for a missing folder and a missing file
    // alike, and the two have different texts. A bare file name has no folder to test. The ec
    // overload keeps is_directory from throwing; a folder that cannot be examined counts as
    // missing.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        error = ENOTDIR;
    else
        error = platform::StartDetached(file, args);
    if (error == 0) return true;
    LogTo(log, StartErrorText(error));
    return false;
}

std::filesystem::path TestModeFilePath() { return platform::PrivateTemporaryFolder() / kTestModeFile; }

std::filesystem::path WriteTesterSetupValues(const TDriverContract& contract, const std::string& channelSetup,
                                             const std::string& meterSetup, TMrapiLogCallback log) {
    std::filesystem::path path;
    try {
        path = TestModeFilePath();
        // Loading the existing file first keeps the sections of other drivers through the save.
        auto ini = platform::TIniFile::Load(path);
        const std::string section = contract.IdentificationName();
        // A summary is written only for a setup that decodes; one left from an
        // earlier run would describe another setup, so it goes.
        const auto write = [&](const char* key, const char* summaryKey, const std::string& text,
                               bool channel) {
            // Stored before decoding, so a setup that the driver rejects is still in the file as
            // given.
            ini.Write(section, key, text);
            std::optional<TDrvSetup> setup;
            // A setup that fails to decode is logged here and leaves the optional empty, so the
            // other setup is still written. An exception from a summary call is not caught here:
            // it goes to the outer handler and skips the save.
            try {
                setup = channel ? contract.StrToChannelSetup(text) : contract.StrToMeterSetup(text);
            } catch (const std::exception& e) {
                LogTo(log, e.what());
            }
            if (setup)
                ini.Write(
                    section, summaryKey,
                    channel ? contract.ChannelSetupSummary(*setup) : contract.MeterSetupSummary(*setup));
            else
                ini.DeleteKey(section, summaryKey);
        };
        write("Channel setup", "Channel setup text", channelSetup, true);
        write("Meter setup", "Meter setup text", meterSetup, false);
        // Saved once, after both setups, so an exception further up leaves the file on disk as it
        // was.
        ini.Save(path);
    } catch (const std::exception& e) {
        LogTo(log, e.what());
    }
    // Empty only when the path itself could not be formed; a failed load or save still returns it.
    return path;
}

std::vector<std::string> TesterCommandLine(const std::filesystem::path& driverFile,
                                           const std::filesystem::path& testModeFile) {
    // Driver /opt/d/a.so with file /tmp/p/mrapitst.ini gives "a.so", "0", "/tmp/p/mrapitst.ini".
    // The driver loses its folder because the tester is started from that same folder.
    return {driverFile.filename().string(), "0", testModeFile.string()};
}

bool RunTestMode(const TDriverContract& contract, const std::filesystem::path& driverFile,
                 const std::string& channelSetup, const std::string& meterSetup, TMrapiLogCallback log) {
    const auto file = WriteTesterSetupValues(contract, channelSetup, meterSetup, log);
    // The answer tells only whether the tester started; a failed write shows up in the log alone.
    return ShellOpenFile(driverFile.parent_path() / kTesterFile, TesterCommandLine(driverFile, file), log);
}

bool RunConfigurationTool(std::intptr_t hostWindow, TMrapiLogCallback log) {
    // Looked up afresh, since the tool may have been installed or removed after the list of
    // extended functions was built.
    const auto folder = GetInstallLocation(kToolProductCode, log);
    if (!folder.empty()) return ShellOpenFile(folder / kToolFile, {}, log);
    const std::string text = std::string("Software ") + kToolName + " is not installed.";
    if (DriverWindows().error != nullptr)
        DriverWindows().error(hostWindow, text);
    else
        LogTo(log, text);
    return false;
}

std::vector<std::string> MrapiAboutLines(const std::string& description,
                                         const std::vector<std::string>& meterTypes) {
    char version[64];
    std::snprintf(version, sizeof version, "Driver version %d.%d.%d.%d", VTR_VERSION_MAJOR, VTR_VERSION_MINOR,
                  VTR_VERSION_PATCH, 0);
    std::vector<std::string> lines{description, " ", std::string("Copyright ") + VTR_LEGAL_COPYRIGHT,
                                   version,     " ", "Supported meter types:"};
    lines.insert(lines.end(), meterTypes.begin(), meterTypes.end());
    return lines;
}

void ShowDriverAbout(const TDriverContract& contract, std::intptr_t hostWindow,
                     const std::vector<std::string>& meterTypes) {
    // This function receives no log callback, so a missing hook is reported on stderr under the
    // driver's name.
    if (DriverWindows().about == nullptr) {
        std::fprintf(stderr, "%s: the about box is not available: the driver was built without windows\n",
                     contract.IdentificationName().c_str());
        return;
    }
    DriverWindows().about(hostWindow, MrapiAboutLines(contract.Description(), meterTypes));
}

}  // namespace mrapi
