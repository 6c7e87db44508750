// INI files with the classic profile semantics the system relies on.
//
// Section and key names compare case-insensitively (ASCII), the first of
// several equal keys wins, names and values are trimmed of blanks, and values
// carry no escapes: everything after the first "=" is the value. Lines
// beginning with ";" and lines without "=" are kept as they are but never
// read as keys. A byte-order mark selects the encoding on load (UTF-8 or
// UTF-16); text is always held and written as UTF-8.
//
// A TIniFile is a plain value: not synchronised, callers that share one
// guard it themselves. Load throws EIniFileError when an existing file cannot
// be read, Save when it cannot be written; a missing file loads as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    TIniFile() = default;
    static TIniFile Load(const std::filesystem::path& p);
    static TIniFile Parse(std::string_view text);

    bool HasSection(std::string_view section) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // Decimal or "$"/"0x" hexadecimal, with an optional sign; anything else gives def.
    std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;
    // An integer is true unless 0; "True"/"False" in any case; anything else gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Replaces the first equal key in place, or appends the key to the first
    // equal section, or appends a new section. Names and values that could
    // not be read back as written (line breaks, "]" in a section name, "=" in
    // a key, a key beginning with ";" or "[") raise EIniFileError.
    void Write(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void DeleteKey(std::string_view section, std::string_view key);  // every equal key of the section
    void EraseSection(std::string_view section);                     // every equal section

    std::vector<std::string> Sections() const;  // in file order, each name once
    std::vector<std::string> Keys(std::string_view section) const;  // in file order, each name once

    std::string ToText() const;
    // Writes a temporary file in the same folder, syncs it and renames it over
    // the target, so a crash leaves either the old or the new file.
    void Save(const std::filesystem::path& p) const;

    // The integer conversion used by ReadInteger, for lists and identifiers
    // held outside an ini file.
    static std::optional<std::int64_t> ToInteger(std::string_view text);

private:
    struct TLine {
        std::string key;  // empty: a comment, blank or other non-key line kept verbatim
        std::string value;
        std::string raw;
    };
    struct TSection {
        std::string name;
        std::string header;  // the original "[name]" line
        std::vector<TLine> lines;
    };

    const TSection* FindSection(std::string_view section) const;
    TSection* FindSection(std::string_view section);

    std::vector<TLine> preamble_;  // lines before the first section
    std::vector<TSection> sections_;
};

// Case-insensitive (ASCII) comparison of names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace platform
