/*
 * Holds one log as named sections of coloured lines and converts them to and from an INI-like
 * text. The constructor loads an existing file through ParseText, callers then change the lines
 * directly through FindSection and EnsureSection, and UpdateFile writes the whole text from ToText
 * back. Nothing here locks, so the owner must serialise access, as TLogFileItem does with its
 * lock_.
 */
#include "host/engine/logs/Un_LogMemFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/engine/logs/Un_LogFileManager.h"
#include "platform/Pl_File.h"

namespace engine {
namespace {

// The casts are needed because std::tolower is undefined for negative values, which bytes above
// 127 are where char is signed.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A stored text never spans lines.
std::string OneLine(std::string_view text) {
    std::string s(text);
    // Each break character becomes one space, so CR LF gives two. A break left in would split the
    // entry when the file is read back.
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

// "text=$0000FF00": the colour follows the last "=$", so a text that itself
// holds "=$" still reads back whole.
TLogLine ParseLine(std::string_view line) {
    // For example, "a=$12=$0000FF00" gives the text "a=$12" and the colour 65280.
    const auto at = line.rfind("=$");
    if (at != std::string_view::npos) {
        const std::string_view hex = line.substr(at + 2);
        // One to eight hex digits fit into 32 bits, so std::stoul has nothing to reject. Anything
        // else leaves the whole line as text with colour 0.
        const bool valid = !hex.empty() && hex.size() <= 8 &&
                           std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (valid)
            return {std::string(Trim(line.substr(0, at))),
                    static_cast<std::uint32_t>(std::stoul(std::string(hex), nullptr, 16))};
    }
    return {std::string(line), 0};
}

}  // namespace

TLogMemFile::TLogMemFile(std::filesystem::path fileName, int lineCap)
    : fileName_(std::move(fileName)), lineCap_(lineCap) {
    std::ifstream in(fileName_, std::ios::binary);
    // A file that cannot be opened, such as one not yet written, simply gives an empty log.
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    sections_ = ParseText(buffer.str());
}

TLogSectionLines* TLogMemFile::FindSection(std::string_view name) {
    for (auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const TLogSectionLines* TLogMemFile::FindSection(std::string_view name) const {
    for (const auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

TLogSectionLines& TLogMemFile::EnsureSection(std::string_view name) {
    if (auto* s = FindSection(name)) return *s;
    sections_.push_back({std::string(name), {}});
    return sections_.back();
}

// Removes every section of that name, while FindSection returns just the first; ParseText does not
// merge repeated headings.
void TLogMemFile::DeleteSection(std::string_view name) {
    std::erase_if(sections_, [&](const TLogSectionLines& s) { return SameName(s.name, name); });
}

std::string TLogMemFile::ToText() const {
    std::string out;
    char colour[16];
    for (const auto& s : sections_) {
        out += "[" + s.name + "]\r\n";
        // With cap 1000 and 1005 lines gathered during a pause, skip is 5: the file gets the
        // newest 1000 while memory keeps them all.
        const std::size_t skip = s.lines.size() > static_cast<std::size_t>(std::max(lineCap_, 0))
                                     ? s.lines.size() - static_cast<std::size_t>(std::max(lineCap_, 0))
                                     : 0;
        for (std::size_t i = skip; i < s.lines.size(); ++i) {
            std::snprintf(colour, sizeof colour, "=$%08X", s.lines[i].colour);
            out += OneLine(s.lines[i].text);
            out += colour;
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

std::vector<TLogSectionLines> TLogMemFile::ParseText(std::string_view text) {
    std::vector<TLogSectionLines> sections;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view line = Trim(raw);
        // An empty logged text is still written as "=$" and its colour, so it is not lost as a
        // blank line here.
        if (line.empty() || line.front() == ';') continue;
        // Entries written by ToText end in a colour, so a logged "[x]" is stored as
        // "[x]=$00000000" and not taken for a heading.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            sections.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        if (sections.empty()) continue;  // lines before the first section
        sections.back().lines.push_back(ParseLine(line));
    }
    return sections;
}

void TLogMemFile::UpdateFile() const {
    try {
        platform::WriteFileAtomic(fileName_, ToText());
    } catch (const platform::EFileError& e) {
        // Callers get the logs' own exception type for file errors. The lines in memory are
        // untouched, so the write can be repeated.
        throw ELogFilesException(e.what());
    }
}

}  // namespace engine
