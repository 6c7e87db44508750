// The driver tester's start-up pieces without windows: its command line, the
// binding of its one driver into the host's driver list, the data folder
// handed to the driver, and the setups read from the test-mode ini file or
// from the tester's settings. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine {
class TRovRegIniFile;
}

namespace tester {

// Positional arguments: driver file name or path, an ignored value ("0"),
// and the optional path of the setups ini file.
struct TTesterCommandLine {
    std::string driverFile;
    std::optional<std::filesystem::path> iniFile;
};
// nullopt without arguments (the program then ends at once).
std::optional<TTesterCommandLine> ParseTesterCommandLine(const std::vector<std::string>& args);

// The four setup values of one driver, grouped under its identification name.
struct TTesterSetupValues {
    std::string channelSetup;
    std::string channelSetupText;
    std::string meterSetup;
    std::string meterSetupText;
};

inline constexpr const char* kChannelSetupValue = "Channel setup";
inline constexpr const char* kChannelSetupTextValue = "Channel setup text";
inline constexpr const char* kMeterSetupValue = "Meter setup";
inline constexpr const char* kMeterSetupTextValue = "Meter setup text";

// A name without a folder is the file beside the tester (test mode starts
// the tester from the driver's folder), never one found on the library path.
std::filesystem::path ResolveDriverPath(const std::string& name);

// Loads the library to ask its id and name, unloads it and lists it in the
// driver list, not loaded; id 0 and no name when it does not identify
// itself. A library that does not load raises mrapi::EMrapiError "Driver %s
// is not completely installed. Contact driver supplier.".
std::int32_t IdentifyDriver(const std::string& libraryPath);

// $XDG_DATA_HOME (default ~/.local/share) with a trailing "/".
std::string GetLocalAppDataFolder();
// GetLocalAppDataFolder + "Vantor 1/", created when missing; a failure to
// create it is ignored.
std::string GetDriverDataFolder();

// A setup's display text counts only beside a setup that holds something.
TTesterSetupValues NormalizeSetups(TTesterSetupValues values);

// The section of the driver from the ini file. The file is read only when it
// is a regular file of this user (not a link) and is then deleted, also when
// reading failed; any other file is left alone and refusal says why.
TTesterSetupValues LoadSetupsFromIniFile(const std::filesystem::path& file, const std::string& section,
                                         std::string& refusal);
TTesterSetupValues LoadSetupsFromRegistry(const engine::TRovRegIniFile& registry, const std::string& section);

}  // namespace tester
