/*
 * Fills the process-wide strings that describe the running program: where its executable lies, its
 * version texts, its description and the folders for its data. InitApplicationInfo writes these
 * globals in a fixed order, since the version texts and the data folders are built from values
 * that ReadVersionInfo sets first. The folder getters work from the environment and /proc/self/exe
 * and throw EPlxInternalError when they find no usable answer. No lock guards the globals here.
 */
#include "host/engine/Unit_PlxUtils.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

std::string AppExePath;
std::string AppExeName;
TFileVersion AppFileVersion;
std::string AppVersion;
std::string AppVersionShort;
std::string AppLegalNotice;
std::string AppFileDescription;
std::string ProgramFilesPath;
std::string CommonAppDataPath;
std::string AppDataPath;
std::string PersonalPath;

namespace {

// An empty path becomes "/", "/a" becomes "/a/" and "/a/" stays as it is, so a name can be
// appended directly.
std::string WithDelimiter(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the default below $HOME; empty when neither is known.
std::string XdgFolder(const char* variable, const char* homeDefault) {
    // A relative value counts as unset and falls through to $HOME.
    const char* v = std::getenv(variable);
    if (v && v[0] == '/') return WithDelimiter(v);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return WithDelimiter(std::string(home) + "/" + homeDefault);
    return {};
}

}  // namespace

void RaisePlxInternalError(const std::string& stepName) {
    throw EPlxInternalError("App Error : " + stepName);
}

void ReadVersionInfo(const fs::path&, TFileVersion& fileVersion, std::string& legalNotice, std::string& description) {
    // Each word holds two 16-bit numbers, the first in the high half: 1 and 2 give 0x00010002.
    fileVersion.ms = (std::uint32_t{VTR_VERSION_MAJOR} << 16) | std::uint32_t{VTR_VERSION_MINOR};
    fileVersion.ls = (std::uint32_t{VTR_VERSION_PATCH} << 16) | std::uint32_t{0};
    legalNotice.clear();
    description = kAppFileDescription;
}

std::string FormatAppVersion(const TFileVersion& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%.2u", v.ms >> 16, v.ms & 0xFFFF, v.ls >> 16, v.ls & 0xFFFF);
    return buf;
}

std::string FormatAppVersionShort(const TFileVersion& v) {
    return std::to_string(v.ms >> 16) + "." + std::to_string(v.ms & 0xFFFF);
}

std::string GetProgramFilesPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) RaisePlxInternalError("SHGetFolderPath | CSIDL_PROGRAM_FILES");
    // Going up twice drops the file and its folder: "/opt/x/bin/app" gives "/opt/x/".
    return WithDelimiter(exe.parent_path().parent_path().string());
}

std::string GetCommonAppDataPath() {
    std::string f = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (f.empty()) RaisePlxInternalError("SHGetFolderPath | CSIDL_COMMON_APPDATA");
    return f;
}

std::string GetAppDataPath() {
    std::string f = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (f.empty()) RaisePlxInternalError("GetAppDataPath");
    return f;
}

std::string GetPersonalPath() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') RaisePlxInternalError("GetPersonalPath");
    return WithDelimiter(home);
}

void InitApplicationInfo(const fs::path& exeFileName) {
    const fs::path exe = fs::absolute(exeFileName);
    AppExePath = WithDelimiter(exe.parent_path().string());
    AppExeName = exe.filename().string();
    ReadVersionInfo(exe, AppFileVersion, AppLegalNotice, AppFileDescription);
    AppVersion = FormatAppVersion(AppFileVersion);
    AppVersionShort = FormatAppVersionShort(AppFileVersion);
    ProgramFilesPath = GetProgramFilesPath();
    // Both data folders start from the same XDG lookup, so this path equals AppDataPath, and
    // creating that one below serves both.
    CommonAppDataPath = WithDelimiter(GetCommonAppDataPath() + AppFileDescription);
    AppDataPath = WithDelimiter(GetAppDataPath() + AppFileDescription);
    std::error_code ec;
    // An existing folder is no error here, so ec is set only when the folder cannot be provided.
    fs::create_directories(AppDataPath, ec);
    if (ec) RaisePlxInternalError("GetAppDataPath");
    PersonalPath = GetPersonalPath();
}

}  // namespace engine
