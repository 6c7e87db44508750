/*
 * Holds INI text as ordered lines, each with its raw form beside the trimmed key and value, so
 * that untouched lines are written back with their spacing and comments. Load reads and decodes a
 * whole file and hands it to Parse; lookups go through FindSection and Read, and the typed readers
 * fall back to the caller's default. Write changes key, value and raw text together in memory, and
 * nothing reaches the disk until Save puts the result of ToText in place of the target.
 */
#include "platform/Pl_IniFile.h"

#include "platform/Pl_File.h"
#include "platform/Pl_Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// The result is a view into s, so it is valid only as long as the text behind s; a text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters stay as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ErrnoText(int err) { return std::strerror(err); }

// Decodes the bytes of a file: a byte-order mark selects UTF-16 (either
// order) or UTF-8; without one the bytes are taken as UTF-8.
std::string DecodeFileText(const std::string& bytes) {
    // Starts at byte 2 to skip the mark and joins byte pairs: the bytes FF FE 41 00 give lo 0x41
    // and hi 0, hence the unit 0x0041. An odd last byte is dropped.
    auto wide = [&](bool little) {
        std::u16string w;
        w.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
            w.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return Utf16ToUtf8(w);
    };
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return wide(true);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
        return wide(false);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
}

// Closes its descriptor when it leaves scope, also when an exception is thrown; a negative value
// counts as no descriptor. Release hands the descriptor out, so that Save can close it itself and
// see the result.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

TIniFile TIniFile::Load(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Only a missing file counts as empty settings. Any other failure throws, so that
        // unreadable settings are not mistaken for absent ones.
        if (err == ENOENT) return {};
        throw EIniFileError("Cannot read settings file " + p.string() + ": " + ErrnoText(err));
    }
    TFd file(fd);
    std::string bytes;
    char buf[8192];
    for (;;) {
        // One read may return less than the buffer holds, so the loop runs until 0 marks the end;
        // a read interrupted by a signal is repeated.
        const ssize_t n = ::read(file.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EIniFileError("Cannot read settings file " + p.string() + ": " + ErrnoText(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return Parse(DecodeFileText(bytes));
}

TIniFile TIniFile::Parse(std::string_view text) {
    TIniFile ini;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        // Steps over the line break. After a last line without one, pos ends up beyond the text
        // and stops the loop; a final line break adds no empty line.
        pos = end + 1;
        // The carriage return is not kept in raw, so a file with CRLF line ends is written back
        // with LF alone.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        const std::string_view t = Trim(raw);
        // Lines belong to the latest section, or to the preamble before the first one. Adding a
        // section may move the vector's elements, so this reference must not be used after the
        // push_back below; the continue there ensures it.
        std::vector<TLine>& target = ini.sections_.empty() ? ini.preamble_ : ini.sections_.back().lines;
        if (!t.empty() && t.front() == '[') {
            // For "[Main] x" close is 5, so the name is the 4 characters "Main", while the header
            // keeps the whole line. Without a "]" the line is treated as an ordinary one.
            const auto close = t.find(']');
            if (close != std::string_view::npos) {
                ini.sections_.push_back({std::string(Trim(t.substr(1, close - 1))), std::string(raw), {}});
                continue;
            }
        }
        TLine line;
        line.raw = std::string(raw);
        const auto eq = t.find('=');
        // The first "=" divides the line: "a = b=c" gives key "a" and value "b=c". With nothing
        // before the "=" (eq is 0) the line stays a non-key line.
        if (!t.empty() && t.front() != ';' && eq != std::string_view::npos && eq > 0) {
            line.key = std::string(Trim(t.substr(0, eq)));
            line.value = std::string(Trim(t.substr(eq + 1)));
        }
        target.push_back(std::move(line));
    }
    return ini;
}

// Returns the first equal section, so reads do not see later sections of the same name. The
// pointer goes into sections_ and may become invalid once a section is added or erased.
const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
    const std::string_view name = Trim(section);
    for (const auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(std::string_view section) {
    return const_cast<TSection*>(std::as_const(*this).FindSection(section));
}

bool TIniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::HasKey(std::string_view section, std::string_view key) const {
    return Read(section, key).has_value();
}

// An entry "key=" gives an empty string and a missing one gives nullopt, so ReadString returns its
// default only when the key is absent.
std::optional<std::string> TIniFile::Read(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    if (!s) return std::nullopt;
    const std::string_view name = Trim(key);
    if (name.empty()) return std::nullopt;
    for (const auto& l : s->lines)
        if (!l.key.empty() && SameName(l.key, name)) return l.value;
    return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = Read(section, key);
    return v ? std::move(*v) : std::string(def);
}

// Takes off the sign, then the base prefix, and parses the rest as an unsigned magnitude: "-$10"
// becomes 16 in base 16 and then -16. Since the unsigned parse accepts no sign, "--5" gives
// nullopt.
std::optional<std::int64_t> TIniFile::ToInteger(std::string_view text) {
    std::string_view t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (!t.empty() && t.front() == '$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    // The digits must reach the end of the text, so "12abc" is refused, as is a magnitude beyond
    // 64 bits.
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // kMax + 1 is 2^63, the magnitude of the smallest int64. It has no positive int64
        // counterpart to negate, so that value is returned directly.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    // Hexadecimal texts cover the full 64-bit pattern, as "$FFFFFFFFFFFFFFFF" is -1.
    if (magnitude > kMax && base == 10) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t def) const {
    const auto v = Read(section, key);
    if (!v) return def;
    return ToInteger(*v).value_or(def);
}

// A comma is replaced only when the text has no point: "1,5" reads as 1.5, but in "1.234,5" the
// comma stays, the parse stops there and def is returned. Infinity and NaN also give def.
double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const auto v = Read(section, key);
    if (!v || v->empty()) return def;
    std::string t = *v;
    // A comma is accepted as the decimal separator, as settings written under
    // other locales carry it.
    if (t.find('.') == std::string::npos)
        for (char& c : t)
            if (c == ',') c = '.';
    const char* b = t.data();
    // from_chars accepts a leading minus but no plus, so the plus is skipped here.
    if (*b == '+') ++b;
    double out = 0;
    const auto [ptr, ec] = std::from_chars(b, t.data() + t.size(), out);
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(out)) return def;
    return out;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const auto v = Read(section, key);
    if (!v) return def;
    if (SameName(*v, "true")) return true;
    if (SameName(*v, "false")) return false;
    const auto n = ToInteger(*v);
    return n ? *n != 0 : def;
}

// Every check comes before the first change, so a refused write leaves the object as it was. Key
// and value are trimmed before their checks, so a line break at their ends is dropped, whereas one
// anywhere in the section name is refused.
void TIniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::string name(Trim(key));
    const std::string val(Trim(value));
    // Anything that would read back as another line, key or section is refused,
    // so no written text can add or change entries it does not name.
    auto refuse = [&](const std::string& why) {
        throw EIniFileError("Cannot write key \"" + name + "\" of section \"" + std::string(Trim(section)) +
                            "\": " + why);
    };
    auto hasLineBreak = [](std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; };
    // Must come before the key check below, which calls front() on the name and needs at least one
    // character.
    if (name.empty()) refuse("the key has no name");
    if (hasLineBreak(section) || Trim(section).find(']') != std::string_view::npos)
        refuse("the section name holds a line break or \"]\"");
    if (hasLineBreak(name) || name.find('=') != std::string::npos || name.front() == ';' || name.front() == '[')
        refuse("the key name holds a line break or \"=\", or begins with \";\" or \"[\"");
    if (hasLineBreak(val)) refuse("the value holds a line break");
    TSection* s = FindSection(section);
    if (!s) {
        const std::string sec(Trim(section));
        sections_.push_back({sec, "[" + sec + "]", {}});
        s = &sections_.back();
    }
    for (auto& l : s->lines)
        if (!l.key.empty() && SameName(l.key, name)) {
            // The key keeps the spelling it has in the file, but blanks around "=" are lost:
            // writing 81 over "Port = 80" gives "Port=81".
            l.value = val;
            l.raw = l.key + "=" + val;
            return;
        }
    // After the last key, so blank lines and comments that close the section stay behind it.
    std::size_t at = 0;
    // Finds the index just after the last key: for two keys, a blank line and a comment, at is 2.
    // In a section without keys it stays 0, directly below the header.
    for (std::size_t i = 0; i < s->lines.size(); ++i)
        if (!s->lines[i].key.empty()) at = i + 1;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), TLine{name, val, name + "=" + val});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
    Write(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    Write(section, key, value ? "1" : "0");
}

// Works on the first equal section only. An empty key name removes nothing, since lines without a
// key are never matched.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    TSection* s = FindSection(section);
    if (!s) return;
    const std::string_view name = Trim(key);
    std::erase_if(s->lines, [&](const TLine& l) { return !l.key.empty() && SameName(l.key, name); });
}

// All equal sections go at once; if only the first were erased, the next one of that name would
// become visible to Read.
void TIniFile::EraseSection(std::string_view section) {
    const std::string_view name = Trim(section);
    std::erase_if(sections_, [&](const TSection& s) { return SameName(s.name, name); });
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> out;
    for (const auto& s : sections_) {
        bool seen = false;
        for (const auto& o : out) seen = seen || SameName(o, s.name);
        if (!seen) out.push_back(s.name);
    }
    return out;
}

// Lists the keys of the first equal section, the one Read uses, with the spelling of the first of
// several equal keys.
std::vector<std::string> TIniFile::Keys(std::string_view section) const {
    std::vector<std::string> out;
    const TSection* s = FindSection(section);
    if (!s) return out;
    for (const auto& l : s->lines) {
        if (l.key.empty()) continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || SameName(o, l.key);
        if (!seen) out.push_back(l.key);
    }
    return out;
}

std::string TIniFile::ToText() const {
    std::string out;
    for (const auto& l : preamble_) out += l.raw + "\n";
    for (const auto& s : sections_) {
        out += s.header + "\n";
        for (const auto& l : s.lines) out += l.raw + "\n";
    }
    return out;
}

void TIniFile::Save(const std::filesystem::path& p) const {
    const std::string text = ToText();
    const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    // The temporary file is placed in the target's folder because rename cannot move a file across
    // file systems. mkostemp overwrites the X characters in tmpl with the name it chose.
    std::string tmpl = (dir / ("." + p.filename().string() + ".XXXXXX")).string();
    auto fail = [&](int err) {
        throw EIniFileError("Cannot write settings file " + p.string() + ": " + ErrnoText(err));
    };
    TFd file(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (file.Get() < 0) fail(errno);
    bool written = false;
    // Removes the temporary file on every exit by exception. It refers to the flag rather than
    // copying it, so setting written after the rename turns the removal off.
    struct TRemoveUnlessWritten {
        const std::string& path;
        const bool& done;
        ~TRemoveUnlessWritten() {
            if (!done) ::unlink(path.c_str());
        }
    } guard{tmpl, written};

    // Keep the mode of the file being replaced, so a private file stays
    // private; a new file follows the umask like any other.
    ::fchmod(file.Get(), ReplacementFileMode(p));

    std::size_t off = 0;
    // write may accept only part of the data, so off advances by what was taken.
    while (off < text.size()) {
        const ssize_t n = ::write(file.Get(), text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target name on
    // a file with missing content.
    if (::fsync(file.Get()) != 0) fail(errno);
    // Release comes first so that the TFd destructor does not close the same number again. The
    // result is checked because some file systems report a write error only at close.
    if (::close(file.Release()) != 0) fail(errno);
    if (::rename(tmpl.c_str(), p.c_str()) != 0) fail(errno);
    written = true;
    // Syncing the folder makes the rename itself durable. Its failure is ignored, as the new file
    // is already in place.
    TFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.Get() >= 0) ::fsync(d.Get());
}

}  // namespace platform
