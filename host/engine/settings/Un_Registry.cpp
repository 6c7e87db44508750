/*
 * Keeps typed settings in one shared in-memory INI copy per file. A section given by the caller is
 * joined to the root key path to form a flat INI section name, so subkeys are merely longer names
 * with the same prefix. Readers look values up under the store's mutex and fall back to the
 * caller's default. Writers turn their value into text, change the shared copy and save the whole
 * file before they release the mutex. INI file errors leave here as ERegistryError.
 */
#include "host/engine/settings/Un_Registry.h"

#include "platform/Pl_Process.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Unit_PlxUtils.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

namespace engine {

namespace fs = std::filesystem;

std::string RegistryRootKey;
std::unique_ptr<TRovRegCurrentUser> AppRegistry;

namespace {

// Tells which texts would not survive as a plain INI value. A text already enclosed in quotes
// counts too, because Unquote would strip them. Backslashes alone do not: C:\new is stored bare,
// and Unquote leaves it alone for lack of enclosing quotes.
bool NeedsQuoting(std::string_view v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return true;
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // pass for control characters.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string Quote(std::string_view v) {
    std::string out = "\"";
    for (unsigned char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Two hex digits are written for each remaining control character, so byte 1
                // becomes \x01 and Unquote can take a fixed width.
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Reverses Quote. Text without enclosing quotes comes back unchanged, which covers everything
// WriteString stored bare.
std::string Unquote(const std::string& v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        char c = v[i];
        // A backslash directly before the closing quote has nothing to escape and is kept as it
        // is.
        if (c != '\\' || i + 2 >= v.size()) {
            out += c;
            continue;
        }
        const char e = v[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x':
                if (i + 2 < v.size()) {
                    out += static_cast<char>(std::strtol(v.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                }
                break;
            default: out += e;
        }
    }
    return out;
}

// The forbidden characters depend on the role: "]" would end a section header early, while "="
// would split a value name. Each is allowed in the other role.
void CheckName(std::string_view name, bool section) {
    for (char c : name)
        if (c == '\n' || c == '\r' || (!section && c == '=') || (section && c == ']'))
            throw ERegistryError("Invalid registry " + std::string(section ? "key" : "value") + " name \"" +
                                 std::string(name) + "\"");
    // Such a line would be read back as a section header or a comment, or would have no name at
    // all.
    if (!section && (name.empty() || name.front() == '[' || name.front() == ';'))
        throw ERegistryError("Invalid registry value name \"" + std::string(name) + "\"");
}

// Requires a backslash right after the prefix, so for the key A\B the path A\B\C is below it but
// A\BC is not.
bool IsBelow(std::string_view path, std::string_view key) {
    return path.size() > key.size() && path[key.size()] == '\\' && platform::SameName(path.substr(0, key.size()), key);
}

}  // namespace

fs::path DefaultRegistryFile() {
    return platform::ConfigHomeFolder() / "vantor" /
           ((AppExeName.empty() ? std::string("vtrremote") : AppExeName) + ".ini");
}

// Returns the live store of a file or loads it. The map holds weak pointers, so a store dies with
// its last settings object and the next one reads the file afresh. The lock is held during
// loading, so two threads cannot create separate copies of one file.
std::shared_ptr<TRovRegIniFile::TStore> TRovRegIniFile::StoreOf(const fs::path& file) {
    static std::mutex lock;
    static std::map<fs::path, std::weak_ptr<TStore>> stores;
    std::lock_guard g(lock);
    // Different spellings such as x/../a.ini and a.ini must give one key, or each would get its
    // own copy.
    const fs::path key = fs::absolute(file).lexically_normal();
    if (auto existing = stores[key].lock()) return existing;
    auto store = std::make_shared<TStore>();
    try {
        store->ini = platform::TIniFile::Load(key);
    } catch (const platform::EIniFileError& e) {
        throw ERegistryError(std::string("Cannot read the settings: ") + e.what());
    }
    stores[key] = store;
    return store;
}

// store_ is built from file_, so file_ has to stay declared before it in the class.
TRovRegIniFile::TRovRegIniFile(fs::path iniFile, std::string rootKeyPath)
    : file_(std::move(iniFile)), rootKeyPath_(std::move(rootKeyPath)), store_(StoreOf(file_)) {}

// Builds the INI section name: the root \Software\P\1.0 with the section Options gives
// Software\P\1.0\Options. Backslashes at both ends are trimmed, so an empty section gives the root
// key itself.
std::string TRovRegIniFile::Path(std::string_view section) const {
    std::string p = rootKeyPath_;
    if (!section.empty()) p += "\\" + std::string(section);
    while (!p.empty() && p.front() == '\\') p.erase(0, 1);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    CheckName(p, true);
    return p;
}

std::vector<std::string> TRovRegIniFile::ValueNames(std::string_view section) const {
    std::lock_guard g(store_->lock);
    return store_->ini.Keys(Path(section));
}

std::string TRovRegIniFile::ReadString(std::string_view section, std::string_view name, std::string_view def) const {
    std::lock_guard g(store_->lock);
    auto v = store_->ini.Read(Path(section), name);
    return v ? Unquote(*v) : std::string(def);
}

std::int32_t TRovRegIniFile::ReadInteger(std::string_view section, std::string_view name, std::int32_t def) const {
    std::lock_guard g(store_->lock);
    const std::int64_t v = store_->ini.ReadInteger(Path(section), name, def);
    // A number outside 32 bits gives the default instead of a truncated value; 3000000000 is such
    // a case.
    return v < INT32_MIN || v > INT32_MAX ? def : static_cast<std::int32_t>(v);
}

bool TRovRegIniFile::ReadBool(std::string_view section, std::string_view name, bool def) const {
    std::lock_guard g(store_->lock);
    return store_->ini.ReadBool(Path(section), name, def);
}

mrapi::TDateTime TRovRegIniFile::ReadDateTime(std::string_view section, std::string_view name,
                                              mrapi::TDateTime def) const {
    std::lock_guard g(store_->lock);
    auto v = store_->ini.Read(Path(section), name);
    if (!v) return def;
    try {
        return DbTextToTime(*v);
    } catch (const EDbTimeError&) {
        return def;
    }
}

double TRovRegIniFile::ReadFloat(std::string_view section, std::string_view name, double def) const {
    std::lock_guard g(store_->lock);
    return store_->ini.ReadFloat(Path(section), name, def);
}

// The common end of the typed writers. The lock covers both the change and the save, so no other
// object of the file can slip in between.
void TRovRegIniFile::WriteRaw(std::string_view section, std::string_view name, std::string_view value) {
    CheckName(name, false);
    std::lock_guard g(store_->lock);
    store_->ini.Write(Path(section), name, value);
    Save();
}

void TRovRegIniFile::WriteString(std::string_view section, std::string_view name, std::string_view value) {
    WriteRaw(section, name, NeedsQuoting(value) ? Quote(value) : std::string(value));
}

void TRovRegIniFile::WriteInteger(std::string_view section, std::string_view name, std::int32_t value) {
    WriteRaw(section, name, std::to_string(value));
}

void TRovRegIniFile::WriteBool(std::string_view section, std::string_view name, bool value) {
    WriteRaw(section, name, value ? "1" : "0");
}

void TRovRegIniFile::WriteDateTime(std::string_view section, std::string_view name, mrapi::TDateTime value) {
    WriteRaw(section, name, TimeToDbText(value));
}

void TRovRegIniFile::WriteFloat(std::string_view section, std::string_view name, double value) {
    char buf[40];
    // 17 significant digits are enough to read the identical double back.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    WriteRaw(section, name, buf);
}

bool TRovRegIniFile::ValueExists(std::string_view section, std::string_view name) const {
    std::lock_guard g(store_->lock);
    return store_->ini.HasKey(Path(section), name);
}

void TRovRegIniFile::DeleteKey(std::string_view section, std::string_view name) {
    std::lock_guard g(store_->lock);
    store_->ini.DeleteKey(Path(section), name);
    Save();
}

// Subkeys are separate INI sections, so each one has to be found by its prefix and erased. An
// empty section erases everything stored at and below the root key.
void TRovRegIniFile::EraseSection(std::string_view section) {
    std::lock_guard g(store_->lock);
    const std::string key = Path(section);
    for (const auto& s : store_->ini.Sections())
        if (platform::SameName(s, key) || IsBelow(s, key)) store_->ini.EraseSection(s);
    Save();
}

bool TRovRegIniFile::KeyExists(std::string_view section) const {
    std::lock_guard g(store_->lock);
    const std::string key = Path(section);
    // A key without values of its own still exists through its subkeys: a stored Options\General
    // makes Options exist.
    for (const auto& s : store_->ini.Sections())
        if (platform::SameName(s, key) || IsBelow(s, key)) return true;
    return false;
}

// Callers already hold the store's mutex, which is not recursive, so this must not lock it.
void TRovRegIniFile::Save() {
    try {
        std::error_code ec;
        // The error code is dropped here; whether the settings can be written is decided by the
        // save that follows.
        fs::create_directories(file_.parent_path(), ec);
        store_->ini.Save(file_);
    } catch (const platform::EIniFileError& e) {
        throw ERegistryError(std::string("Cannot write the settings: ") + e.what());
    }
}

namespace {

// Runs while the base class arguments are evaluated, so AppFileDescription and AppVersionShort
// must be set before a TRovRegCurrentUser is created. It also sets the global root key.
std::string MakeRootKey() {
    RegistryRootKey = "\\Software\\" + AppFileDescription + "\\" + AppVersionShort;
    return RegistryRootKey;
}

}  // namespace

TRovRegCurrentUser::TRovRegCurrentUser() : TRovRegIniFile(DefaultRegistryFile(), MakeRootKey()) {}

TRovRegCurrentUser::TRovRegCurrentUser(fs::path iniFile) : TRovRegIniFile(std::move(iniFile), MakeRootKey()) {}

}  // namespace engine
