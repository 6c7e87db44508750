// The per-user settings store of the main program.
//
// The settings form a tree of keys as in a registry: every window, frame,
// grid, dialog and option keeps its values under its own key path below
// RegistryRootKey ("\Software\<product>\<major.minor>"). The tree is kept in
// one INI file, $XDG_CONFIG_HOME/vantor/<executable>.ini (XDG_CONFIG_HOME
// defaults to ~/.config), one section per key path; every write saves the
// file atomically, so a crash keeps either the old or the new settings.
//
// Texts that an INI line cannot hold as they are (line breaks, other control
// characters, blanks at either end, or enclosing quotes) are stored quoted
// with backslash escapes and read back unchanged. Key and value names that
// would break the file's structure are rejected with ERegistryError, as are
// files that cannot be written.
//
// AppRegistry is used from the main thread; windows may open further
// settings objects on their own key paths. All objects of one file share its
// contents and a lock, so any thread may use them.
#pragma once

#include "framework/Un_MrapiDateTime.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pl_IniFile.h"

namespace engine {

class ERegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "\Software\<AppFileDescription>\<AppVersionShort>", set by TRovRegCurrentUser.
extern std::string RegistryRootKey;

// The default settings file of the running program.
std::filesystem::path DefaultRegistryFile();

class TRovRegIniFile {
public:
    TRovRegIniFile(std::filesystem::path iniFile, std::string rootKeyPath);
    virtual ~TRovRegIniFile() = default;

    const std::string& RootKeyPath() const { return rootKeyPath_; }
    const std::filesystem::path& FileName() const { return file_; }

    // Section is a key path relative to the root ("Options\General"); an
    // empty Section addresses the root key itself.
    std::string ReadString(std::string_view section, std::string_view name, std::string_view def) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view name, std::int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view name, bool def) const;
    mrapi::TDateTime ReadDateTime(std::string_view section, std::string_view name, mrapi::TDateTime def) const;
    double ReadFloat(std::string_view section, std::string_view name, double def) const;

    void WriteString(std::string_view section, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view name, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view name, bool value);
    void WriteDateTime(std::string_view section, std::string_view name, mrapi::TDateTime value);
    void WriteFloat(std::string_view section, std::string_view name, double value);

    bool ValueExists(std::string_view section, std::string_view name) const;
    void DeleteKey(std::string_view section, std::string_view name);
    // Deletes the key of the section path with its values and every subkey.
    void EraseSection(std::string_view section);
    // Whether the key of the section path exists (with values or subkeys).
    bool KeyExists(std::string_view section) const;
    // The value names of the key of the section path, in stored order.
    std::vector<std::string> ValueNames(std::string_view section) const;

private:
    std::string Path(std::string_view section) const;
    void WriteRaw(std::string_view section, std::string_view name, std::string_view value);
    void Save();

    // Every settings object of one file shares one copy of it, so that no
    // object saves over what another one wrote.
    struct TStore {
        std::mutex lock;
        platform::TIniFile ini;
    };
    static std::shared_ptr<TStore> StoreOf(const std::filesystem::path& file);

    std::filesystem::path file_;
    std::string rootKeyPath_;
    std::shared_ptr<TStore> store_;
};

// The current user's settings of this program, rooted at RegistryRootKey.
class TRovRegCurrentUser : public TRovRegIniFile {
public:
    TRovRegCurrentUser();
    explicit TRovRegCurrentUser(std::filesystem::path iniFile);
};

// Created by the main form after InitApplicationInfo; freed at program end.
extern std::unique_ptr<TRovRegCurrentUser> AppRegistry;

}  // namespace engine
