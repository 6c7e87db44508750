// One log file held in memory: named sections of coloured lines, written out
// whole. File form, per section in creation order:
//   [Basic]
//   Readout done=$00000000
//   <empty line>
// Only the newest LineCap lines of each section are written. Not thread-safe:
// its owner (TLogFileItem) serialises access.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct TLogLine {
    std::string text;
    std::uint32_t colour = 0;
    bool operator==(const TLogLine&) const = default;
};

struct TLogSectionLines {
    std::string name;
    std::deque<TLogLine> lines;
};

class TLogMemFile {
public:
    // Loads the file when it exists; an unreadable file starts empty.
    TLogMemFile(std::filesystem::path fileName, int lineCap);

    const std::filesystem::path& FileName() const { return fileName_; }
    int LineCap() const { return lineCap_; }

    // Sections are found by name regardless of case; nullptr when missing.
    TLogSectionLines* FindSection(std::string_view name);
    const TLogSectionLines* FindSection(std::string_view name) const;
    TLogSectionLines& EnsureSection(std::string_view name);
    void DeleteSection(std::string_view name);
    const std::vector<TLogSectionLines>& Sections() const { return sections_; }

    // Rewrites the whole file through a temporary file and a rename, so a
    // crash while writing leaves the previous file in place.
    void UpdateFile() const;

    std::string ToText() const;
    static std::vector<TLogSectionLines> ParseText(std::string_view text);

private:
    std::filesystem::path fileName_;
    int lineCap_;
    std::vector<TLogSectionLines> sections_;
};

}  // namespace engine
