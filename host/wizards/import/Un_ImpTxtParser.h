// The text import's file reading and line splitting, without windows.
//
// TImpTxtFile checks a whole file once when it is opened (encoding, line
// count, longest line) and keeps only a sparse index of line offsets, so
// that previews read any line by seeking near it and the import streams the
// file in order; memory does not grow with the file. A file that cannot be
// decoded is refused on opening with EImpTxtError naming its line.
//
// Lines are UTF-32 so that fixed-width positions count characters; values
// handed on are UTF-8. Not thread-safe: one reader per object.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wizards {

class EImpTxtError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kMaxImpLineLength = 512;

enum class TTextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Latin1 };

class TImpTxtFile {
public:
    // Throws EImpTxtError for a file that cannot be read or is broken.
    explicit TImpTxtFile(const std::filesystem::path& path);
    ~TImpTxtFile();
    TImpTxtFile(const TImpTxtFile&) = delete;
    TImpTxtFile& operator=(const TImpTxtFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    TTextEncoding Encoding() const { return encoding_; }
    int LineCount() const { return lineCount_; }
    // The longest line in characters, at least 1 and at most 512.
    int MaxLineLength() const { return maxLineLength_; }

    // Line index (0-based); empty past the end. Reading the next line after
    // the last one asked for continues without seeking.
    std::u32string Line(int index);

private:
    class TReader;
    std::filesystem::path path_;
    TTextEncoding encoding_ = TTextEncoding::Latin1;
    int lineCount_ = 0;
    int maxLineLength_ = 1;
    std::vector<std::uint64_t> index_;  // byte offset of every kIndexStep-th line
    std::unique_ptr<TReader> reader_;
    int readerLine_ = -1;  // the line the reader gives next
};

// A delimiter set of character codes 0..255; codes of 256 and more delimit
// nothing.
struct TDelimitedOptions {
    std::array<bool, 256> delimiters{};
    std::optional<char32_t> qualifier = U'"';
    bool consecutiveAsOne = false;
};

enum class TDataType { Delimited = 0, FixedWidth = 1 };

// Blanks and control characters trimmed at both ends.
std::u32string TrimValue(std::u32string_view text);
std::vector<std::u32string> SplitDelimited(std::u32string_view line, const TDelimitedOptions& options);
// breaks: positions 1..512 after which a column ends; the last column ends
// at maxLineLength.
std::vector<std::u32string> SplitFixed(std::u32string_view line, const std::set<int>& breaks, int maxLineLength);

struct TLayout {
    TDataType type = TDataType::Delimited;
    std::set<int> breaks;
};
// The layout guessed from the first ten lines.
TLayout DetectLayout(const std::vector<std::u32string>& sample, int maxLineLength);

// The aligned view of delimited lines: each column padded to its widest value
// and the end of every column but the last flagged.
struct TDelimitedPreview {
    std::vector<std::u32string> lines;
    std::set<int> columnEnds;
    int longestLine = 0;
};
TDelimitedPreview BuildDelimitedPreview(const std::vector<std::u32string>& lines, const TDelimitedOptions& options);

std::string ToUtf8(std::u32string_view text);
std::u32string FromUtf8(std::string_view text);
// The first count characters of a UTF-8 text (never cuts inside one).
std::string CutUtf8(std::string_view text, std::size_t count);

// Column format codes.
enum TColumnFormat : int { cfGeneral = 0, cfText = 1, cfSkip = 3, cfDateMDY = 10, cfDateDMY = 11, cfDateYMD = 12 };
const char* ColumnFormatText(int format);
// "YYYY-MM-DD" of a date written in the given order (10..12) with any single
// non-digit separator; nullopt when it is not a valid date.
std::optional<std::string> ConvertDate(std::string_view text, int format);
// The order of a short date format such as "dd.MM.yyyy" ("DMY"); empty when
// it has not three parts of day, month and year.
std::string DateOrderOf(std::string_view shortDateFormat, char separator);

// What the import needs of the wizard's choices.
struct TImportSettings {
    TDataType type = TDataType::Delimited;
    int startRow = 1;  // 1-based
    TDelimitedOptions delimited;
    std::set<int> breaks;
    std::vector<int> columnFormats;  // one per column of the column preview
    std::vector<int> fieldColumns;   // per target field: its column, or -1
};

// A target field of the import; isDate fields convert by the column's date order.
struct TImportField {
    std::string name;
    std::string label;
    bool isDate = false;
};

inline constexpr int kMaxImportColumns = 101;

// Splits one line by the settings.
std::vector<std::u32string> SplitLine(std::u32string_view line, const TImportSettings& settings, int maxLineLength);

// True when a delimited line leaves its text qualifier open: where its
// fields end cannot be told, so the line is not imported.
bool QualifierLeftOpen(std::u32string_view line, const TImportSettings& settings);
inline constexpr const char* kQualifierOpenReason = "a quote is not closed";

// The values of one line for each field (nullopt for a field without a
// column), with its line number (1-based, as the start row). A conversion
// that fails asks onError(line, value): true goes on with the next field,
// false ends the import. A line that cannot be split goes to onIgnored
// instead of onRow.
struct TImportCallbacks {
    std::function<bool()> cancelled;  // asked once per line
    std::function<bool(int lineNo, const std::string& value)> onError;
    std::function<void(int lineNo, const std::vector<std::optional<std::string>>& values)> onRow;
    std::function<void(int lineNo, const std::string& reason)> onIgnored;
};
// True when every line was imported; false after a cancel or a refused error.
bool ImportLines(TImpTxtFile& file, const TImportSettings& settings, const std::vector<TImportField>& fields,
                 const TImportCallbacks& callbacks);

}  // namespace wizards
