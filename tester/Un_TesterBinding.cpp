/*
 * Turns the command line into a listed driver and its stored setups. IdentifyDriver loads the
 * library just long enough to ask its id and name and appends it to the shared driver list; that
 * name then selects the section either setup loader reads. Both loaders finish with
 * NormalizeSetups, so a display text without a setup does not get through.
 */
#include "tester/Un_TesterBinding.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Registry.h"
#include "platform/Pl_File.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Library.h"

namespace tester {

namespace fs = std::filesystem;

std::optional<TTesterCommandLine> ParseTesterCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    TTesterCommandLine line;
    // The driver is args[0], so the caller passes the arguments without the program's own name.
    line.driverFile = args[0];
    if (args.size() >= 3) line.iniFile = fs::path(args[2]);
    return line;
}

fs::path ResolveDriverPath(const std::string& name) {
    // Only a slash makes it a path: "a.so" is taken from the executable's folder, "./a.so" from
    // the current one.
    if (name.find('/') == std::string::npos) return platform::ExecutableFolder() / name;
    return fs::absolute(fs::path(name)).lexically_normal();
}

std::int32_t IdentifyDriver(const std::string& libraryPath) {
    const fs::path file = ResolveDriverPath(libraryPath);
    platform::TLibrary library;
    try {
        library = platform::TLibrary(file);
    } catch (const std::exception&) {
        char text[1024];
        std::snprintf(text, sizeof text, "Driver %s is not completely installed. Contact driver supplier.",
                      libraryPath.c_str());
        throw mrapi::EMrapiError(text);
    }
    engine::TDriverItem item;
    // A library without this export is still listed, so the caller learns of it from the id and
    // not from an exception.
    if (auto identify = reinterpret_cast<TMrapiIdentifyDriver>(library.Symbol("MRAPI_IDENTIFY_DRIVER"))) {
        // Zeroed, so the text is terminated even if the driver writes nothing.
        std::vector<char16_t> name(kMrapiSetupBufferUnits, 0);
        identify(&item.id, name.data());
        item.name = mrapi::ReadSetupText(name.data());
    }
    item.fileName = file;
    engine::DriverList().Add(std::move(item));
    // The item was moved from, so its id is read back from the last entry. This relies on Add
    // appending and on no other thread adding in between.
    return engine::DriverList().GetItem(engine::DriverList().GetCount() - 1).id;
}

std::string GetLocalAppDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // A relative XDG_DATA_HOME counts as unset, and so does a relative HOME, which leads to
    // "/tmp/.local/share/".
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] == '/' ? home : "/tmp") / ".local" / "share";
    }
    std::string text = base.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

std::string GetDriverDataFolder() {
    const std::string folder = GetLocalAppDataFolder() + "Vantor 1/";
    std::error_code ec;
    // The error_code overload does not throw, so the returned path is no proof that the folder
    // exists.
    fs::create_directories(folder, ec);
    return folder;
}

namespace {

// Blanks, tabs and line ends alone hold nothing, but a lone comma counts as content.
bool HoldsItems(const std::string& commaText) {
    return commaText.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

TTesterSetupValues NormalizeSetups(TTesterSetupValues values) {
    if (!HoldsItems(values.channelSetup)) {
        values.channelSetup.clear();
        values.channelSetupText.clear();
    }
    if (!HoldsItems(values.meterSetup)) {
        values.meterSetup.clear();
        values.meterSetupText.clear();
    }
    return values;
}

TTesterSetupValues LoadSetupsFromIniFile(const fs::path& file, const std::string& section,
                                         std::string& refusal) {
    TTesterSetupValues values;
    refusal.clear();
    std::string why;
    std::optional<std::string> text;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and goes on to be
    // judged by ReadOwnRegularFile. A missing file gives empty values and no refusal.
    if (!fs::exists(fs::symlink_status(file, ec))) return values;  // already taken by another tester
    try {
        text = platform::ReadOwnRegularFile(file, why);
        if (!text) {
            refusal = "The setups file " + file.string() + " is ignored: " + why;
            return values;
        }
        const platform::TIniFile ini = platform::TIniFile::Parse(*text);
        values.channelSetup = ini.ReadString(section, kChannelSetupValue, "");
        values.channelSetupText = ini.ReadString(section, kChannelSetupTextValue, "");
        values.meterSetup = ini.ReadString(section, kMeterSetupValue, "");
        values.meterSetupText = ini.ReadString(section, kMeterSetupTextValue, "");
    } catch (const std::exception& e) {
        refusal = e.what();
        // Drops what was read before the exception, so a channel setup is not applied without its
        // meter setup.
        values = {};
    }
    fs::remove(file, ec);
    return NormalizeSetups(values);
}

TTesterSetupValues LoadSetupsFromRegistry(const engine::TRovRegIniFile& registry,
                                          const std::string& section) {
    TTesterSetupValues values;
    values.channelSetup = registry.ReadString(section, kChannelSetupValue, "");
    values.channelSetupText = registry.ReadString(section, kChannelSetupTextValue, "");
    values.meterSetup = registry.ReadString(section, kMeterSetupValue, "");
    values.meterSetupText = registry.ReadString(section, kMeterSetupTextValue, "");
    return NormalizeSetups(values);
}

}  // namespace tester
