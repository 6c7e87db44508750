/*
 * Tests the text import's parser without any window: splitting lines, detecting the layout,
 * decoding files, building the preview and passing rows to callbacks. Small helpers write raw
 * bytes to a temporary folder, build option sets and turn UTF-32 results into UTF-8 for
 * comparison. Most tests run a table of cases and print the case on failure.
 */
#include "host/wizards/import/Un_ImpTxtParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

// Removes the folder in its destructor, so it also goes when a failed ASSERT leaves the test
// early.
struct TempDir {
    fs::path dir;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "imptxtXXXXXX").string();
        dir = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(dir); }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
};

// The parser returns UTF-32; as UTF-8 the values can be compared with plain literals and printed
// by the test framework.
std::vector<std::string> Utf8(const std::vector<std::u32string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(ToUtf8(s));
    return out;
}

// The delimiter table is indexed by byte. The cast keeps a char above 127 from becoming a negative
// index. A qualifier of nullopt turns quoting off.
TDelimitedOptions Delims(std::string chars, std::optional<char32_t> qualifier = U'"', bool consecutive = false) {
    TDelimitedOptions o;
    for (const char c : chars) o.delimiters[static_cast<unsigned char>(c)] = true;
    o.qualifier = qualifier;
    o.consecutiveAsOne = consecutive;
    return o;
}

// Writes the byte order mark first and then each 16-bit unit in the chosen byte order.
std::string Utf16(const std::u32string& text, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    auto unit = [&](unsigned u) {
        const char a = static_cast<char>(u & 0xFF), b = static_cast<char>(u >> 8);
        out += le ? std::string{a, b} : std::string{b, a};
    };
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            // Characters from 0x10000 on need two units. For 1F600 the rest is F600: its upper ten
            // bits give D83D and its lower ten DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

}  // namespace

TEST(ImpTxtParser, DelimitedSplitting) {
    struct Case {
        const char* line;
        TDelimitedOptions options;
        std::vector<std::string> values;
    };
    // The table also fixes the edge cases: a delimiter at the end adds no value, but one at the
    // start gives an empty first value, and an empty pair of quotes at the end does count. Blanks,
    // tabs and control characters around a value are trimmed.
    const Case cases[] = {
        {"a;\"b;c\";d", Delims(";"), {"a", "b;c", "d"}},
        {"a;;b", Delims(";", U'"', true), {"a", "b"}},
        {"a;;b", Delims(";"), {"a", "", "b"}},
        {"a,b", Delims(","), {"a", "b"}},
        {"a,b,", Delims(","), {"a", "b"}},
        {"a,b;c", Delims(",;"), {"a", "b", "c"}},
        {"'x,y',z", Delims(",", U'\''), {"x,y", "z"}},
        {"\"x,y\",z", Delims(",", std::nullopt), {"\"x", "y\"", "z"}},
        {"a|b", Delims("|"), {"a", "b"}},  // an Other character is one more delimiter
        {"  a \t,\x01 b  ", Delims(","), {"a", "b"}},
        {";a", Delims(";"), {"", "a"}},
        {"a;\"\"", Delims(";"), {"a", ""}},
        {"", Delims(";"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(SplitDelimited(FromUtf8(c.line), c.options)), c.values) << c.line;
    // An Other character beyond 255 delimits nothing; it stays in the value.
    EXPECT_EQ(Utf8(SplitDelimited(U"a\u20ACb;c", Delims(";"))), (std::vector<std::string>{"a\u20ACb", "c"}));
}

TEST(ImpTxtParser, FixedWidthColumns) {
    // The breaks 3 and 8 and the length 11 give the ranges 0-2, 3-7 and 8-10. The blanks in front
    // of "def" and "gh" are trimmed away.
    EXPECT_EQ(Utf8(SplitFixed(U"abc  def gh", {3, 8}, 11)), (std::vector<std::string>{"abc", "def", "gh"}));
    // Characters past the longest line belong to no column; short lines give empty columns.
    EXPECT_EQ(Utf8(SplitFixed(U"ab", {3, 8}, 11)), (std::vector<std::string>{"ab", "", ""}));
    // The length 4 ends the last column, so "ef" is dropped.
    EXPECT_EQ(Utf8(SplitFixed(U"abcdef", {2}, 4)), (std::vector<std::string>{"ab", "cd"}));
}

// Gives small samples of lines to DetectLayout and checks the type it proposes and where it sets
// breaks. The second argument is the length of the longest line.
TEST(ImpTxtParser, LayoutDetection) {
    // Three tabs on every line: delimited, even with columns of spaces.
    std::vector<std::u32string> tabs(4, U"a b\tc\td\te");
    EXPECT_EQ(DetectLayout(tabs, 9).type, TDataType::Delimited);
    // Text after blanks: breaks go before each column's text.
    std::vector<std::u32string> fixed = {U"ab  cd  ef", U"gh  ij  kl", U"mn  op  qr", U"st  uv  wx"};
    auto l = DetectLayout(fixed, 10);
    EXPECT_EQ(l.type, TDataType::FixedWidth);
    // Both later columns have two blanks before them, and their text starts at 4 and 8.
    EXPECT_EQ(l.breaks, (std::set<int>{4, 8}));
    // Leading blanks in most lines: breaks go where the blanks start.
    std::vector<std::u32string> leading = {U"  ab  cd", U"  gh  ij", U"  mn  op"};
    l = DetectLayout(leading, 8);
    // The blanks after the first text start at 4, while its own text begins at 2. No break is set
    // for the blanks at the start of the line.
    EXPECT_EQ(l.breaks, (std::set<int>{4}));
    // With N sampled lines a position is blank when more than N-3 lines hold a
    // space there: six lines, three with the space -> not blank; four -> blank.
    std::vector<std::u32string> six = {U"ab cd", U"ab cd", U"ab cd", U"abxcd", U"abxcd", U"abxcd"};
    EXPECT_EQ(DetectLayout(six, 5).type, TDataType::Delimited);
    // Now four lines have the space at index 2, more than 6 - 3, so a break goes before the text
    // at 3.
    six[3] = U"ab cd";
    l = DetectLayout(six, 5);
    EXPECT_EQ(l.type, TDataType::FixedWidth);
    EXPECT_EQ(l.breaks, (std::set<int>{3}));
    // Nine lines are analysed over all nine: seven spaces are more than 9-3;
    // with a tenth line sampled they no longer are.
    std::vector<std::u32string> nine(7, U"ab cd");
    nine.insert(nine.end(), 2, U"abxcd");
    EXPECT_EQ(DetectLayout(nine, 5).breaks, (std::set<int>{3}));
    // Seven spaces against 10 - 3 is no longer more, so the break is lost.
    nine.push_back(U"abxcd");
    EXPECT_EQ(DetectLayout(nine, 5).type, TDataType::Delimited);
    // A single line without tabs after ten with three tabs each does not change the verdict.
    std::vector<std::u32string> eleven(10, U"a\tb\tc\td");
    eleven.push_back(U"x");
    EXPECT_EQ(DetectLayout(eleven, 7).type, TDataType::Delimited);
    // With no lines to judge by, delimited is the answer.
    EXPECT_EQ(DetectLayout({}, 1).type, TDataType::Delimited);
}

// Writes one text in several encodings and with different line ends, and expects the same lines
// and values from all of them.
TEST(ImpTxtParser, EncodingsAndLineEndsGiveTheSameValues) {
    TempDir t;
    const std::u32string text = U"K\u00F6ln;M\u00FCller;\u00E9t\u00E9\nZ\u00FCrich;a;b\n";
    std::string latin1;
    // The code points used here are below 256 and equal their Latin-1 bytes, so the cast alone
    // does the encoding.
    for (const char32_t c : text) latin1.push_back(static_cast<char>(c));
    struct Case {
        const char* name;
        std::string bytes;
        TTextEncoding encoding;
    };
    const std::string utf8 = ToUtf8(text);
    // Both variants are made from the UTF-8 bytes by replacing the line feeds, so nothing but the
    // line ends differs.
    std::string crlf, cr;
    for (const char c : utf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const char c : utf8) cr += c == '\n' ? '\r' : c;
    const Case cases[] = {
        {"utf8", utf8, TTextEncoding::Utf8},
        {"utf8bom", "\xEF\xBB\xBF" + utf8, TTextEncoding::Utf8Bom},
        {"utf16le", Utf16(text, true), TTextEncoding::Utf16LE},
        {"utf16be", Utf16(text, false), TTextEncoding::Utf16BE},
        {"latin1", latin1, TTextEncoding::Latin1},
        {"crlf", crlf, TTextEncoding::Utf8},
        {"cr", cr, TTextEncoding::Utf8},
        {"noend", utf8.substr(0, utf8.size() - 1), TTextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        TImpTxtFile f(t.Write(c.name, c.bytes));
        EXPECT_EQ(f.Encoding(), c.encoding) << c.name;
        ASSERT_EQ(f.LineCount(), 2) << c.name;
        // The length counts characters and not bytes: 4 + 1 + 6 + 1 + 3 is 15, though the umlauts
        // and accents take two bytes each in UTF-8.
        EXPECT_EQ(f.MaxLineLength(), 15) << c.name;
        EXPECT_EQ(Utf8(SplitDelimited(f.Line(0), Delims(";"))),
                  (std::vector<std::string>{"K\u00F6ln", "M\u00FCller", "\u00E9t\u00E9"}))
            << c.name;
        EXPECT_EQ(ToUtf8(f.Line(1)), "Z\u00FCrich;a;b") << c.name;
    }
    // Empty lines count; a CR LF split across reads is one line end; an empty file has no lines.
    TImpTxtFile mixed(t.Write("mixed", "a\r\n\r\nb\rc\n"));
    // The lines are "a", an empty one, "b" and "c". CR LF, a lone CR and a lone LF may be mixed in
    // one file.
    EXPECT_EQ(mixed.LineCount(), 4);
    EXPECT_EQ(ToUtf8(mixed.Line(1)), "");
    EXPECT_EQ(ToUtf8(mixed.Line(3)), "c");
    TImpTxtFile empty(t.Write("empty", ""));
    EXPECT_EQ(empty.LineCount(), 0);
    // The longest line is reported as 1 and not 0 even when there are no lines.
    EXPECT_EQ(empty.MaxLineLength(), 1);
    // A surrogate pair is one character.
    TImpTxtFile pair(t.Write("pair", Utf16(U"\U0001F600x", true)));
    EXPECT_EQ(pair.Line(0), U"\U0001F600x");
}

TEST(ImpTxtParser, BrokenFilesAreRefusedNamingTheirLine) {
    TempDir t;
    struct Case {
        const char* name;
        std::string bytes;
        const char* what;
    };
    // Explicit lengths keep the NUL bytes, at which a plain C string would end. The literal is
    // split before "a" because a hex escape would otherwise take that letter as a digit. A byte
    // order mark fixes the encoding where the case needs it, and line numbers start at 1.
    const Case cases[] = {
        {"badutf8", std::string("\xEF\xBB\xBF") + "ok\nok\nb\xC3(d\n", "invalid in UTF-8 in line 3."},
        {"odd16", std::string("\xFF\xFE") + std::string("a\0\n\0b", 5), "odd number of bytes in UTF-16 in line 2."},
        {"lone16", std::string("\xFE\xFF") + std::string("\0a\0\n\xDC\x00", 6), "unpaired surrogate in line 2."},
        {"high16", std::string("\xFF\xFE") + std::string("\x00\xD8" "a\0", 4), "unpaired surrogate in line 1."},
        {"nul8", std::string("a\nb\nc\0d\n", 8), "NUL byte in line 3."},
        {"nullatin", std::string("\xE9\n\0", 3), "NUL byte in line 2."},
    };
    for (const auto& c : cases) {
        // Caught by hand instead of with EXPECT_THROW, because the text must name the right line
        // as well.
        try {
            TImpTxtFile f(t.Write(c.name, c.bytes));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const EImpTxtError& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << c.name << ": " << e.what();
        }
    }
    EXPECT_THROW(TImpTxtFile(t.dir / "missing.txt"), EImpTxtError);
}

// Reads 3000 lines out of order, so a line must be found without having read the one before it.
TEST(ImpTxtParser, LinesAreReadThroughTheIndexInAnyOrder) {
    TempDir t;
    std::string text;
    // Every third line ends with CR LF, so the line starts cannot be worked out from one fixed
    // length of line end.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    TImpTxtFile f(t.Write("many", text));
    ASSERT_EQ(f.LineCount(), 3000);
    // The order jumps backward and forward and includes direct neighbours, 257, 256 and 255, in
    // descending order.
    for (const int i : {2999, 0, 1500, 1501, 257, 256, 255, 1024, 3})
        EXPECT_EQ(ToUtf8(f.Line(i)), "line " + std::to_string(i));
    // An index past the last line gives an empty line, not an error.
    EXPECT_EQ(f.Line(3000), U"");
    // Longest line capped at 512.
    TImpTxtFile wide(t.Write("wide", std::string(700, 'x') + "\n"));
    EXPECT_EQ(wide.MaxLineLength(), 512);
}

TEST(ImpTxtParser, DelimitedPreviewAlignsColumns) {
    // The widest values have 4, 3 and 1 characters, so lines are padded to 8. Columns follow each
    // other without a gap, and columnEnds holds the inner ends 4 and 7 but not the end of the
    // line.
    const auto p = BuildDelimitedPreview({U"a;bbb;c", U"dddd;e", U"f"}, Delims(";"));
    EXPECT_EQ(Utf8(p.lines), (std::vector<std::string>{"a   bbbc", "dddde   ", "f       "}));
    EXPECT_EQ(p.columnEnds, (std::set<int>{4, 7}));
    EXPECT_EQ(p.longestLine, 8);
}

TEST(ImpTxtParser, ImportLinesMapsColumnsAndConvertsDatesByTheirOrder) {
    TempDir t;
    TImpTxtFile f(t.Write("d", "head\n1;05/04/2024;x\n2;13/13/2024;y\n3;;z\n"));
    TImportSettings s;
    // Rows count from 1, so 2 leaves out the heading.
    s.startRow = 2;
    s.delimited = Delims(";");
    s.columnFormats = {cfText, cfDateDMY, cfSkip};
    // Holds a column index for each field. The first and the last field both read column 0.
    s.fieldColumns = {0, 1, 2, 0};
    const std::vector<TImportField> fields = {{"A", "A"}, {"D", "D", true}, {"S", "S"}, {"B", "B"}};
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::vector<std::pair<int, std::string>> errors;
    TImportCallbacks cb;
    cb.onRow = [&](int, const auto& v) { rows.push_back(v); };
    // Returning true lets the import go on after a date that cannot be converted; the field is
    // then left without a value.
    cb.onError = [&](int line, const std::string& value) {
        errors.emplace_back(line, value);
        return true;
    };
    ASSERT_TRUE(ImportLines(f, s, fields, cb));
    ASSERT_EQ(rows.size(), 3u);
    // Day comes first in this column, so 05/04 is the fifth of April.
    EXPECT_EQ(rows[0][1], "2024-04-05");
    EXPECT_FALSE(rows[0][2]);  // skipped column
    EXPECT_EQ(rows[0][3], "1");  // one column feeds two fields
    EXPECT_FALSE(rows[1][1]);
    EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{3, "13/13/2024"}}));
    // An empty date is passed on as an empty text and raises no error, unlike a bad date, which
    // leaves no value.
    EXPECT_EQ(rows[2][1], "");
    // No at the question ends the import; a cancel does too.
    cb.onError = [](int, const std::string&) { return false; };
    rows.clear();
    EXPECT_FALSE(ImportLines(f, s, fields, cb));
    EXPECT_EQ(rows.size(), 1u);
    cb.cancelled = [] { return true; };
    EXPECT_FALSE(ImportLines(f, s, fields, cb));
    EXPECT_EQ(ConvertDate("2024-02-29", cfDateYMD), "2024-02-29");
    // 2023 is not a leap year, so the 29th of February does not convert.
    EXPECT_EQ(ConvertDate("2/29/2023", cfDateMDY), std::nullopt);
    EXPECT_EQ(DateOrderOf("dd.MM.yyyy", '.'), "DMY");
    EXPECT_EQ(DateOrderOf("M/d/yy", '/'), "MDY");
    // The format lacks the separator and a year, and the result is an empty order.
    EXPECT_EQ(DateOrderOf("dd MMM", '.'), "");
}

// Checks that ImportLines passes over a line whose quote never closes, reports it through
// onIgnored and goes on with the next.
TEST(ImpTxtParser, ALineWithAQuoteLeftOpenIsIgnoredAndNamed) {
    TempDir t;
    TImpTxtFile f(t.Write("q", "Site;No;Street\nA-1003;ZP-3;\"Weg 1\"\n\"A-1004;ZP-4;Weg\nA-1005;\"\";x\n"));
    TImportSettings s;
    s.startRow = 2;
    s.delimited = Delims(";");
    s.columnFormats = {cfText, cfText, cfText};
    s.fieldColumns = {0, 1, 2};
    const std::vector<TImportField> fields = {{"A", "A"}, {"B", "B"}, {"C", "C"}};
    std::vector<int> rows;
    std::vector<std::pair<int, std::string>> ignored;
    TImportCallbacks cb;
    cb.onRow = [&](int line, const auto&) { rows.push_back(line); };
    cb.onIgnored = [&](int line, const std::string& reason) { ignored.emplace_back(line, reason); };
    ASSERT_TRUE(ImportLines(f, s, fields, cb));
    EXPECT_EQ(rows, (std::vector<int>{2, 4}));
    EXPECT_EQ(ignored, (std::vector<std::pair<int, std::string>>{{3, "a quote is not closed"}}));
    // Without a qualifier, or at fixed widths, a quote is just a character.
    s.delimited.qualifier.reset();
    EXPECT_FALSE(QualifierLeftOpen(U"\"A;B", s));
    // The qualifier is put back so that the next check depends on the fixed-width type alone.
    s.delimited.qualifier = U'"';
    s.type = TDataType::FixedWidth;
    EXPECT_FALSE(QualifierLeftOpen(U"\"A;B", s));
}

TEST(ImpTxtParser, CutUtf8KeepsWholeCharacters) {
    // The limit counts characters: two of them keep the whole two-byte umlaut, three bytes in all.
    // A text shorter than the limit comes back unchanged.
    EXPECT_EQ(CutUtf8("K\u00F6ln", 2), "K\u00F6");
    EXPECT_EQ(CutUtf8("abc", 8), "abc");
    EXPECT_EQ(CutUtf8("\u20AC\u20AC", 1), "\u20AC");
}
