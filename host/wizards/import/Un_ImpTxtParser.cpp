/*
 * Reads a text file in one of several encodings and turns its lines into field values for an
 * import. TImpTxtFile picks the encoding, scans the whole file once to count and index its lines,
 * and then returns lines by number as code points. DetectLayout() and BuildDelimitedPreview() work
 * on lines passed to them, to suggest column breaks and to lay fields out in aligned columns.
 * ImportLines() fetches, splits and converts the rows and gives them to callbacks as UTF-8. Line()
 * counts from 0, while rows in messages and callbacks count from 1.
 */
#include "host/wizards/import/Un_ImpTxtParser.h"

#include <algorithm>
#include <cstring>

namespace wizards {

namespace {

// Distance in lines between stored offsets. A larger step saves memory but makes Line() read more:
// with 256, up to 255 lines are read over before the wanted one.
constexpr int kIndexStep = 256;
constexpr std::size_t kBufferSize = 1 << 16;

struct TFileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TFilePtr OpenFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are, so offsets count real file bytes and CR LF reaches
    // the line splitter unchanged.
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) throw EImpTxtError("Cannot open file " + path.string() + ": " + std::strerror(errno));
    return f;
}

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Code points of a file in one encoding, with the byte offset of each and a
// line splitter that knows CR, LF and CR LF.
class TImpTxtFile::TReader {
public:
    // Starts at byte 0. A byte order mark is not skipped here, so the owner must Seek() past it.
    TReader(const std::filesystem::path& path, TTextEncoding encoding) : file_(OpenFile(path)), enc_(encoding) {}

    void Seek(std::uint64_t offset) {
        if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0)
            throw EImpTxtError("Cannot read the file");
        // Drops the buffered bytes and the code point read ahead, which belong to the old
        // position.
        pos_ = len_ = 0;
        base_ = offset;
        pending_ = false;
    }
    // A code point read ahead has already been taken from the buffer, so its own start is
    // reported. Otherwise the index would point one character into a line that follows a lone CR.
    std::uint64_t Offset() const { return pending_ ? pendingOffset_ : base_ + pos_; }

    // Reads one line into out; false at the end of the file. An error names
    // lineNo (1-based).
    bool ReadLine(std::u32string& out, int lineNo) {
        out.clear();
        char32_t cp;
        bool any = false;
        while (Next(cp, lineNo)) {
            any = true;
            if (cp == U'\n') return true;
            // A CR ends the line, but the next code point must be read to see whether an LF
            // belongs to it. An LF is swallowed; anything else is kept as pending for the next
            // line. So "a", CR, "b" gives the lines "a" and "b", and CR LF counts as one line end.
            if (cp == U'\r') {
                char32_t next;
                const std::uint64_t at = Offset();
                if (Next(next, lineNo) && next != U'\n') {
                    pending_ = true;
                    pendingCp_ = next;
                    pendingOffset_ = at;
                }
                return true;
            }
            out.push_back(cp);
        }
        // A last line without a line end still counts, while a file that ends with a line end
        // gives no extra empty line.
        return any;
    }

private:
    int Byte() {
        if (pos_ == len_) {
            // The used-up block is added to base_ before the refill, which keeps base_ + pos_
            // equal to the offset of the next byte.
            base_ += len_;
            pos_ = 0;
            len_ = std::fread(buf_, 1, kBufferSize, file_.get());
            if (len_ == 0) {
                if (std::ferror(file_.get())) throw EImpTxtError("Cannot read the file");
                return -1;
            }
        }
        return buf_[pos_++];
    }

    [[noreturn]] static void Broken(int lineNo, const char* what) {
        throw EImpTxtError("The file cannot be imported: " + std::string(what) + " in line " +
                           std::to_string(lineNo) + ".");
    }

    // Decodes one code point in the file's encoding, the pending one first. Returns false at the
    // end of the file and throws when the bytes are malformed.
    bool Next(char32_t& cp, int lineNo) {
        if (pending_) {
            pending_ = false;
            cp = pendingCp_;
            return true;
        }
        const int b = Byte();
        if (b < 0) return false;
        switch (enc_) {
        case TTextEncoding::Latin1:
            if (b == 0) Broken(lineNo, "a NUL byte");
            cp = static_cast<char32_t>(b);
            return true;
        case TTextEncoding::Utf8:
        case TTextEncoding::Utf8Bom: {
            if (b == 0) Broken(lineNo, "a NUL byte");
            if (b < 0x80) {
                cp = static_cast<char32_t>(b);
                return true;
            }
            int more;
            char32_t min;
            // The lead byte gives the number of bytes that follow and the smallest value that
            // length may encode.
            if ((b & 0xE0) == 0xC0) {
                more = 1, cp = b & 0x1F, min = 0x80;
            } else if ((b & 0xF0) == 0xE0) {
                more = 2, cp = b & 0x0F, min = 0x800;
            } else if ((b & 0xF8) == 0xF0) {
                more = 3, cp = b & 0x07, min = 0x10000;
            } else {
                Broken(lineNo, "bytes invalid in UTF-8");
            }
            for (int i = 0; i < more; ++i) {
                const int c = Byte();
                if (c < 0 || !IsUtf8Continuation(static_cast<unsigned char>(c)))
                    Broken(lineNo, "bytes invalid in UTF-8");
                cp = (cp << 6) | (c & 0x3F);
            }
            // Refuses overlong forms, surrogates and values past the Unicode range. For example,
            // C0 AF decodes to 2F, which is below the two-byte minimum of 80 hex.
            if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Broken(lineNo, "bytes invalid in UTF-8");
            return true;
        }
        case TTextEncoding::Utf16LE:
        case TTextEncoding::Utf16BE: {
            auto unit = [&](int first) -> int {
                const int second = Byte();
                if (second < 0) Broken(lineNo, "an odd number of bytes in UTF-16");
                return enc_ == TTextEncoding::Utf16LE ? (first | (second << 8)) : ((first << 8) | second);
            };
            const int u = unit(b);
            // A low half may not come first, and a high half needs a low half right after it.
            if (u >= 0xDC00 && u <= 0xDFFF) Broken(lineNo, "an unpaired surrogate");
            if (u >= 0xD800 && u <= 0xDBFF) {
                const int b2 = Byte();
                if (b2 < 0) Broken(lineNo, "an unpaired surrogate");
                const int low = unit(b2);
                if (low < 0xDC00 || low > 0xDFFF) Broken(lineNo, "an unpaired surrogate");
                // Each half carries ten bits: D83D and DE00 give 10000 + F400 + 200 = 1F600 hex.
                cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                return true;
            }
            cp = static_cast<char32_t>(u);
            return true;
        }
        }
        return false;
    }

    TFilePtr file_;
    TTextEncoding enc_;
    unsigned char buf_[kBufferSize];
    std::size_t pos_ = 0, len_ = 0;
    std::uint64_t base_ = 0;  // file offset of buf_[0]
    bool pending_ = false;
    char32_t pendingCp_ = 0;
    std::uint64_t pendingOffset_ = 0;
};

namespace {

// True when the file from offset on is valid UTF-8 without NUL bytes... apart
// from NULs, which the decoding pass reports itself.
bool IsValidUtf8(const std::filesystem::path& path, std::uint64_t offset) {
    TFilePtr f = OpenFile(path);
    std::fseek(f.get(), static_cast<long>(offset), SEEK_SET);
    std::vector<unsigned char> buf(kBufferSize);
    // The decoding state lives outside the read loop, so a character split between two blocks is
    // still checked as a whole.
    int need = 0;
    std::uint32_t cp = 0, min = 0;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char b = buf[i];
            if (need > 0) {
                if (!IsUtf8Continuation(b)) return false;
                cp = (cp << 6) | (b & 0x3F);
                if (--need == 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
            } else if (b >= 0x80) {
                if ((b & 0xE0) == 0xC0)
                    need = 1, cp = b & 0x1F, min = 0x80;
                else if ((b & 0xF0) == 0xE0)
                    need = 2, cp = b & 0x0F, min = 0x800;
                else if ((b & 0xF8) == 0xF0)
                    need = 3, cp = b & 0x07, min = 0x10000;
                else
                    return false;
            }
        }
    }
    // A file that ends in the middle of a character is not valid.
    return need == 0;
}

}  // namespace

// Reads the file to its end, so undecodable bytes raise EImpTxtError here, before a line has been
// imported. Afterwards the line count, the longest line and the index are fixed for the life of
// the object.
TImpTxtFile::TImpTxtFile(const std::filesystem::path& path) : path_(path) {
    std::uint64_t start = 0;
    {
        TFilePtr f = OpenFile(path);
        unsigned char bom[3] = {0, 0, 0};
        const std::size_t n = std::fread(bom, 1, 3, f.get());
        if (n >= 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) {
            encoding_ = TTextEncoding::Utf8Bom, start = 3;
        } else if (n >= 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
            encoding_ = TTextEncoding::Utf16LE, start = 2;
        } else if (n >= 2 && bom[0] == 0xFE && bom[1] == 0xFF) {
            encoding_ = TTextEncoding::Utf16BE, start = 2;
        } else {
            // Without a byte order mark the content decides. Plain ASCII counts as UTF-8, and a
            // single invalid sequence makes the whole file Latin-1, where each byte is one
            // character.
            encoding_ = IsValidUtf8(path, 0) ? TTextEncoding::Utf8 : TTextEncoding::Latin1;
        }
    }
    reader_ = std::make_unique<TReader>(path, encoding_);
    reader_->Seek(start);
    std::u32string line;
    int longest = 0;
    for (;;) {
        const std::uint64_t at = reader_->Offset();
        if (!reader_->ReadLine(line, lineCount_ + 1)) break;
        if (lineCount_ % kIndexStep == 0) index_.push_back(at);
        longest = std::max(longest, static_cast<int>(std::min<std::size_t>(line.size(), kMaxImpLineLength)));
        ++lineCount_;
    }
    // Even an empty file gets a length of 1, so users of the value have at least one position.
    maxLineLength_ = std::clamp(longest, 1, kMaxImpLineLength);
    // The scan left the reader at the end of the file; -1 makes the first Line() call seek.
    readerLine_ = -1;
}

TImpTxtFile::~TImpTxtFile() = default;

std::u32string TImpTxtFile::Line(int index) {
    if (index < 0 || index >= lineCount_) return {};
    if (readerLine_ < 0 || index < readerLine_ || index - readerLine_ >= kIndexStep) {
        const int slot = index / kIndexStep;
        reader_->Seek(index_[static_cast<std::size_t>(slot)]);
        readerLine_ = slot * kIndexStep;
    }
    std::u32string line;
    while (readerLine_ <= index) {
        reader_->ReadLine(line, readerLine_ + 1);
        ++readerLine_;
    }
    return line;
}

// Strips tabs and other control characters as well as spaces, since it removes everything up to
// U+0020 at both ends.
std::u32string TrimValue(std::u32string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= U' ') ++b;
    while (e > b && text[e - 1] <= U' ') --e;
    return std::u32string(text.substr(b, e - b));
}

// The qualifier switches quoting on and off and is not copied into the value, so a delimiter
// between two qualifiers is ordinary text. With a comma and double quotes, the line a,"b,c" gives
// a and b,c. A doubled qualifier switches twice and leaves no character behind.
std::vector<std::u32string> SplitDelimited(std::u32string_view line, const TDelimitedOptions& options) {
    std::vector<std::u32string> fields;
    std::u32string value;
    bool quoted = false;
    bool afterDelimiter = false;
    std::size_t sinceDelimiter = 0;  // characters of the line after the last delimiter
    for (const char32_t ch : line) {
        if (options.qualifier && ch == *options.qualifier) {
            quoted = !quoted;
            afterDelimiter = false;
            ++sinceDelimiter;
            continue;
        }
        // The delimiter table is looked up for codes below 256 only; higher characters are
        // ordinary text.
        if (!quoted && ch < 256 && options.delimiters[ch]) {
            // Treats a,,b as two fields instead of three. A delimiter at the start of the line
            // still produces an empty first field, because none came before it.
            if (options.consecutiveAsOne && afterDelimiter) continue;
            fields.push_back(TrimValue(value));
            value.clear();
            afterDelimiter = true;
            sinceDelimiter = 0;
            continue;
        }
        value.push_back(ch);
        afterDelimiter = false;
        ++sinceDelimiter;
    }
    // A delimiter at the end adds no empty field, so "a,b," gives two. An empty pair of qualifiers
    // after it does add one, since qualifiers are counted too.
    if (sinceDelimiter > 0) fields.push_back(TrimValue(value));
    return fields;
}

// A break is the 1-based position of the last character of a column. Breaks 3 and 8 cut "AB CDEF
// 12" into "AB", "CDEF" and "12". There is one column more than there are breaks, even for a short
// line, whose missing columns are empty.
std::vector<std::u32string> SplitFixed(std::u32string_view line, const std::set<int>& breaks, int maxLineLength) {
    std::vector<std::u32string> columns;
    const std::size_t limit = std::min<std::size_t>(line.size(), static_cast<std::size_t>(maxLineLength));
    auto cut = [&](int from, int to) {  // 1-based, inclusive
        if (static_cast<std::size_t>(from) > limit || to < from) return std::u32string();
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(to), limit);
        return TrimValue(line.substr(static_cast<std::size_t>(from - 1), end - static_cast<std::size_t>(from - 1)));
    };
    int from = 1;
    for (const int b : breaks) {
        columns.push_back(cut(from, b));
        from = b + 1;
    }
    columns.push_back(cut(from, maxLineLength));
    return columns;
}

// Guesses fixed-width columns from up to ten lines by counting, for each position, how many lines
// have a space there. When no break is found, the result is the default layout.
TLayout DetectLayout(const std::vector<std::u32string>& sample, int maxLineLength) {
    TLayout layout;
    const std::size_t n = std::min<std::size_t>(sample.size(), 10);
    if (n == 0) return layout;
    std::array<int, kMaxImpLineLength + 1> spaces{};
    bool allTabs = true;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& line = sample[i];
        int tabs = 0;
        for (std::size_t p = 0; p < line.size() && p < kMaxImpLineLength; ++p) {
            if (line[p] == U' ') ++spaces[p + 1];
            if (line[p] == U'\t') ++tabs;
        }
        if (tabs < 3) allTabs = false;
    }
    // At least three tabs in each sampled line point to tab-separated data, so no breaks are
    // looked for.
    if (allTabs) return layout;
    // A position is blank when more than n - 3 lines have a space there: 8 of 10 lines, or a
    // single one when there are three lines or fewer.
    const int threshold = std::max(static_cast<int>(n) - 3, 0);
    auto blank = [&](int p) { return spaces[static_cast<std::size_t>(p)] > threshold; };
    // If few lines start with a space, columns are taken to start with their text, and a break
    // goes at the end of a blank run. Otherwise the blanks are taken as padding before the text,
    // and the break goes in front of the run. For blanks at positions 4 and 5 that means a break
    // at 5 or at 3.
    const bool textAfterBlanks = spaces[1] <= (static_cast<int>(n) - 1) / 2;
    bool inBlanks = false;
    for (int p = 1; p <= std::min(maxLineLength, kMaxImpLineLength); ++p) {
        if (textAfterBlanks) {
            if (blank(p)) {
                inBlanks = true;
            } else if (inBlanks) {
                if (p - 1 > 0) layout.breaks.insert(p - 1);
                inBlanks = false;
            }
        } else {
            if (blank(p)) {
                if (!inBlanks && p - 1 > 0) layout.breaks.insert(p - 1);
                inBlanks = true;
            } else {
                inBlanks = false;
            }
        }
    }
    if (!layout.breaks.empty()) layout.type = TDataType::FixedWidth;
    return layout;
}

// Adds one column per pass and pads the lines to a common width. The fields a, bbb and cc, d
// become "a bbb" and "ccd  ", with one column end at 2. Lines with fewer fields are filled with
// spaces.
TDelimitedPreview BuildDelimitedPreview(const std::vector<std::u32string>& lines, const TDelimitedOptions& options) {
    TDelimitedPreview preview;
    std::vector<std::vector<std::u32string>> fields;
    std::size_t passes = 0;
    for (const auto& line : lines) {
        fields.push_back(SplitDelimited(line, options));
        passes = std::max(passes, fields.back().size());
    }
    preview.lines.assign(lines.size(), {});
    std::size_t total = 0;
    int lastFlag = -1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        std::size_t widest = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (pass < fields[i].size()) {
                preview.lines[i] += fields[i][pass];
                widest = std::max(widest, fields[i][pass].size());
            }
        }
        total += widest;
        for (auto& built : preview.lines) built.resize(std::max(built.size(), total), U' ');
        lastFlag = -1;
        if (total < kMaxImpLineLength) {
            preview.columnEnds.insert(static_cast<int>(total));
            lastFlag = static_cast<int>(total);
        }
    }
    // The end of the last column separates nothing, so it is removed. When that column reached the
    // length limit its end was not recorded, and lastFlag is -1.
    if (lastFlag >= 0) preview.columnEnds.erase(lastFlag);
    for (const auto& built : preview.lines)
        preview.longestLine = std::max(preview.longestLine, static_cast<int>(std::min<std::size_t>(built.size(), kMaxImpLineLength)));
    return preview;
}

// Picks one to four bytes by the size of the code point; U+00E9, for example, becomes C3 A9.
std::string ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Expects valid UTF-8, such as ToUtf8() makes from valid code points: the lead byte alone decides
// how many bytes are joined.
std::u32string FromUtf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
        char32_t cp = more == 0 ? b : more == 1 ? (b & 0x1F) : more == 2 ? (b & 0x0F) : (b & 0x07);
        ++i;
        for (; more > 0 && i < text.size(); --more, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        out.push_back(cp);
    }
    return out;
}

// Counts code points, not bytes, and takes the continuation bytes along, so a character is not cut
// in half.
std::string CutUtf8(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
        ++i;
        while (i < text.size() && IsUtf8Continuation(static_cast<unsigned char>(text[i]))) ++i;
    }
    return std::string(text.substr(0, i));
}

const char* ColumnFormatText(int format) {
    switch (format) {
    case cfGeneral: return "General";
    case cfText: return "Text";
    case cfSkip: return "Skip";
    case cfDateMDY: return "MDY";
    case cfDateDMY: return "DMY";
    case cfDateYMD: return "YMD";
    }
    return "";
}

// Takes three groups of one to four digits with a single non-digit byte between them, and returns
// the date as YYYY-MM-DD. In DMY order "1.2.24" becomes 2024-02-01. Text after the third group,
// such as a time, makes the conversion fail.
std::optional<std::string> ConvertDate(std::string_view text, int format) {
    int parts[3] = {0, 0, 0};
    int count = 0, digits = 0;
    // The loop runs one step past the text so that its end closes the last group like a separator
    // does.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] >= '0' && text[i] <= '9') {
            if (count >= 3 || ++digits > 4) return std::nullopt;
            parts[count] = parts[count] * 10 + (text[i] - '0');
            continue;
        }
        // Catches empty text and a separator at the start, at the end or right after another.
        if (digits == 0) return std::nullopt;
        ++count;
        digits = 0;
        if (end) break;
        if (count >= 3) return std::nullopt;
    }
    if (count != 3) return std::nullopt;
    int y, m, d;
    switch (format) {
    case cfDateMDY: m = parts[0], d = parts[1], y = parts[2]; break;
    case cfDateDMY: d = parts[0], m = parts[1], y = parts[2]; break;
    case cfDateYMD: y = parts[0], m = parts[1], d = parts[2]; break;
    default: return std::nullopt;
    }
    // Two-digit years are put between 1950 and 2049: 49 becomes 2049 and 50 becomes 1950.
    if (y < 100) y += y < 50 ? 2000 : 1900;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table allows 29 days in February, so other years are sorted out here.
    if (m == 2 && d == 29 && !leap) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf);
}

// Takes the first letter of each part, so "dd.MM.yyyy" with '.' gives "DMY". An order that
// ConvertDate() has no format for gives an empty string.
std::string DateOrderOf(std::string_view shortDateFormat, char separator) {
    std::string order;
    std::size_t start = 0;
    while (start <= shortDateFormat.size()) {
        std::size_t end = shortDateFormat.find(separator, start);
        if (end == std::string_view::npos) end = shortDateFormat.size();
        if (end > start) order.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(shortDateFormat[start]))));
        start = end + 1;
    }
    if (order == "MDY" || order == "DMY" || order == "YMD") return order;
    return {};
}

std::vector<std::u32string> SplitLine(std::u32string_view line, const TImportSettings& settings, int maxLineLength) {
    if (settings.type == TDataType::FixedWidth) return SplitFixed(line, settings.breaks, maxLineLength);
    return SplitDelimited(line, settings.delimited);
}

// An odd number of qualifiers would leave SplitDelimited() in quoted mode, with the following
// delimiters taken as text. ImportLines() skips such a row and reports it.
bool QualifierLeftOpen(std::u32string_view line, const TImportSettings& settings) {
    const auto& q = settings.delimited.qualifier;
    if (settings.type != TDataType::Delimited || !q) return false;
    return std::count(line.begin(), line.end(), *q) % 2 != 0;
}

// Returns true when the last row is reached and false when cancelled or stopped by a date error;
// rows already passed to onRow are not taken back. A field without a column, with a skipped one or
// with one missing from the row has no value, which differs from an empty string.
bool ImportLines(TImpTxtFile& file, const TImportSettings& settings, const std::vector<TImportField>& fields,
                 const TImportCallbacks& callbacks) {
    std::vector<std::optional<std::string>> values(fields.size());
    const int columnCount = std::min(static_cast<int>(settings.columnFormats.size()), kMaxImportColumns);
    for (int row = std::max(settings.startRow, 1); row <= file.LineCount(); ++row) {
        if (callbacks.cancelled && callbacks.cancelled()) return false;
        const std::u32string line = file.Line(row - 1);
        if (QualifierLeftOpen(line, settings)) {
            if (callbacks.onIgnored) callbacks.onIgnored(row, kQualifierOpenReason);
            continue;
        }
        const auto columns = SplitLine(line, settings, file.MaxLineLength());
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The vector is reused for the next row, so the old value must go before a continue
            // can leave the field unset.
            values[f].reset();
            const int col = f < settings.fieldColumns.size() ? settings.fieldColumns[f] : -1;
            if (col < 0 || col >= columnCount || col >= static_cast<int>(columns.size())) continue;
            const int format = settings.columnFormats[static_cast<std::size_t>(col)];
            if (format == cfSkip) continue;
            std::string value = ToUtf8(columns[static_cast<std::size_t>(col)]);
            // The range test relies on the three date formats having consecutive values. A date
            // field in a column of another format is passed on as text.
            if (fields[f].isDate && format >= cfDateMDY && format <= cfDateYMD && !value.empty()) {
                auto date = ConvertDate(value, format);
                if (!date) {
                    // The callback decides about an unreadable date: true goes on with the field
                    // left unset, while false or no callback ends the import.
                    if (!callbacks.onError || !callbacks.onError(row, value)) return false;
                    continue;
                }
                value = *date;
            }
            values[f] = std::move(value);
        }
        if (callbacks.onRow) callbacks.onRow(row, values);
    }
    return true;
}

}  // namespace wizards
