// The application's identity and folders, filled once at start.
//
// InitApplicationInfo fills the globals from the executable's path and the
// version compiled into the program, and the folders from the XDG base
// directories: the common and the user's application data under
// $XDG_DATA_HOME (default ~/.local/share), the documents folder $HOME, the
// programs folder the installation prefix above the executable's folder.
// Every folder text ends with "/". The globals are written before any other
// thread exists and are read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace engine {

class EPlxInternalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TFileVersion {
    std::uint32_t ms = 0;  // major << 16 | minor
    std::uint32_t ls = 0;  // release << 16 | build
};

extern std::string AppExePath;
extern std::string AppExeName;
extern TFileVersion AppFileVersion;
extern std::string AppVersion;       // "1.0.0.07"
extern std::string AppVersionShort;  // "1.0"
extern std::string AppLegalNotice;
extern std::string AppFileDescription;
extern std::string ProgramFilesPath;
extern std::string CommonAppDataPath;
extern std::string AppDataPath;
extern std::string PersonalPath;

// The product description of the version information.
inline constexpr const char* kAppFileDescription = "Vantor";

// Throws EPlxInternalError "App Error : " + stepName.
[[noreturn]] void RaisePlxInternalError(const std::string& stepName);

// The version information of the program (compiled in; the same for every file name).
void ReadVersionInfo(const std::filesystem::path& fileName, TFileVersion& fileVersion, std::string& legalNotice,
                     std::string& description);

// "%d.%d.%d.%.2d" and "%d.%d" of a file version.
std::string FormatAppVersion(const TFileVersion& v);
std::string FormatAppVersionShort(const TFileVersion& v);

std::string GetProgramFilesPath();
std::string GetCommonAppDataPath();
std::string GetAppDataPath();
std::string GetPersonalPath();

// A URL with its %XX escapes decoded and the "." and ".." segments of its
// path resolved; nothing is encoded. Throws EPlxInternalError for an empty URL.
std::string CanonicalizeUrl(const std::string& url);

// Fills every global above in order; creates AppDataPath when missing.
void InitApplicationInfo(const std::filesystem::path& exeFileName);

}  // namespace engine
