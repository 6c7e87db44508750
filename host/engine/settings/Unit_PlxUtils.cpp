/*
 * Builds the program's version texts, folder paths and canonical URLs from compiled-in constants,
 * environment variables and the running executable's path. InitApplicationInfo drives most of it:
 * it reads the version, formats it, then calls the folder getters and stores each result in a
 * global. The getters leave the globals alone and raise EPlxInternalError when a folder can't be
 * determined, so a failed start leaves the later globals unset. CanonicalizeUrl stands apart and
 * works only on its argument.
 */
#include "host/engine/settings/Unit_PlxUtils.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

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

std::string WithDelimiter(std::string path) {
    // An empty path becomes "/", the file system root, so callers that must tell "unknown" from a
    // folder have to check before calling this.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the default below $HOME; empty when neither is known.
std::string XdgFolder(const char* variable, const char* homeDefault) {
    const char* v = std::getenv(variable);
    if (v && v[0] == '/') return WithDelimiter(v);
    const char* home = std::getenv("HOME");
    // With HOME=/home/u and ".local/share" this gives "/home/u/.local/share/".
    if (home && home[0] == '/') return WithDelimiter(std::string(home) + "/" + homeDefault);
    return {};
}

}  // namespace

void RaisePlxInternalError(const std::string& stepName) {
    throw EPlxInternalError("App Error : " + stepName);
}

void ReadVersionInfo(const fs::path&, TFileVersion& fileVersion, std::string& legalNotice, std::string& description) {
    // Each half takes 16 bits, so version 1.2 is stored as 0x00010002. The braces forbid
    // narrowing: a negative constant fails to compile instead of wrapping.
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
    // The error code overload turns a failed read into EPlxInternalError below instead of a
    // filesystem_error.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) RaisePlxInternalError("SHGetFolderPath | CSIDL_PROGRAM_FILES");
    // The first parent_path drops the file name, the second the folder holding it:
    // /opt/app/bin/tool gives "/opt/app/".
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

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string DecodeEscapes(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be hexadecimal, otherwise the percent sign is copied as it
        // stands, as in "50%" or "%zz". Decoding is a single pass: "%2541" becomes "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Resolves "." and ".." segments of a path that begins with "/".
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t start = 1;
    // A path ending in a slash or a dot segment names a folder and keeps its final slash:
    // "/a/b/.." becomes "/a/".
    const bool trailing = path.size() > 1 && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
    // start may equal the size, where substr still gives an empty segment. Empty segments are
    // dropped, so "/a//b" becomes "/a/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            // A ".." above the root has nothing to remove and is ignored: "/../a" becomes "/a".
            if (!kept.empty()) kept.pop_back();
        } else if (seg != "." && !seg.empty()) {
            kept.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : kept) out += "/" + s;
    if (out.empty() || trailing) out += "/";
    return out;
}

}  // namespace

std::string CanonicalizeUrl(const std::string& url) {
    if (url.empty()) throw EPlxInternalError("InternetCanonicalizeURL Error code 87");
    std::size_t pathStart = 0;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        // Searching starts behind "://" so that its slashes aren't taken for the path. A URL with
        // no later slash has no path to resolve and is only decoded.
        pathStart = url.find('/', scheme + 3);
        if (pathStart == std::string::npos) return DecodeEscapes(url);
    } else if (url[0] != '/') {
        return DecodeEscapes(url);
    }
    std::size_t pathEnd = url.find_first_of("?#", pathStart);
    if (pathEnd == std::string::npos) pathEnd = url.size();
    return DecodeEscapes(url.substr(0, pathStart) + RemoveDotSegments(url.substr(pathStart, pathEnd - pathStart)) +
                         url.substr(pathEnd));
}

void InitApplicationInfo(const fs::path& exeFileName) {
    const fs::path exe = fs::absolute(exeFileName);
    AppExePath = WithDelimiter(exe.parent_path().string());
    AppExeName = exe.filename().string();
    // Must come before the version texts and the data folders, which are built from AppFileVersion
    // and AppFileDescription.
    ReadVersionInfo(exe, AppFileVersion, AppLegalNotice, AppFileDescription);
    AppVersion = FormatAppVersion(AppFileVersion);
    AppVersionShort = FormatAppVersionShort(AppFileVersion);
    ProgramFilesPath = GetProgramFilesPath();
    CommonAppDataPath = WithDelimiter(GetCommonAppDataPath() + AppFileDescription);
    AppDataPath = WithDelimiter(GetAppDataPath() + AppFileDescription);
    std::error_code ec;
    // A folder that exists already is no error; ec is set only when the folder can't be made.
    fs::create_directories(AppDataPath, ec);
    if (ec) RaisePlxInternalError("GetAppDataPath");
    PersonalPath = GetPersonalPath();
}

}  // namespace engine
