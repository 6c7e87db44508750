/*
 * Exports a small fixture grid, and a few sources written inside the tests, into a fresh temporary
 * folder, then reads the files back. Plain formats are compared byte for byte; HTML, XML and the
 * zipped formats are parsed again, which also shows that they are well formed. Further tests cover
 * failing exports, invalid UTF-8, typed workbook cells and the format functions on their own. The
 * expected dates and decimals are those of the "C" locale, where "%x" is month/day/year with two
 * digits each.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "host/engine/gridexport/Un_GridExport.h"
#include "host/engine/gridexport/Un_GridExportValue.h"
#include "host/engine/tests/GridExportFixture.h"
#include "host/engine/tests/WorkbookCells.h"

namespace fs = std::filesystem;
using namespace engine;
using gridexport_test::TFixtureGrid;

namespace {

// Each test gets its own folder and its own grid, so settings such as failAfter and files left by
// one test cannot reach another.
struct GridExport : ::testing::Test {
    fs::path dir;
    TFixtureGrid grid;
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "gridexpXXXXXX").string();
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs the
        // writable buffer of t rather than a constant string.
        dir = mkdtemp(t.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const fs::path& file) {
        // Binary mode keeps line ends and bytes as written, which the exact comparisons depend on.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the folder, to see that no temporary file stayed behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted before they are compared
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string Unzip(const fs::path& file, const char* member) { return workbook_test::Member(file, member); }

}  // namespace

TEST_F(GridExport, TextIsWrittenByteForByteForEveryDelimiterAndRowChoice) {
    // A group row is its bare caption, without delimiters for the missing cells and without
    // widening the first fixed column. A field holding the delimiter or a quote is quoted and its
    // quotes doubled; the tab case is quoted for its inner quotes alone. The empty last cell of
    // B-10 keeps its delimiter ("B-10,1000,"), while fixed width ends the line after 1000 with no
    // padding.
    const struct {
        const char* name;
        std::string delimiter;
        bool selectedOnly, expand;
        std::string expected;
    } cases[] = {
        {"fixed width", "", false, true,
         "Site Value Location\nChannel: North\nA-1   12.5 Main, \"east\"; wing\nA-2     -3 <b>&amp</b>\n"
         "Channel: South\nB-10  1000\n"},
        {"comma", ",", false, true,
         "Site,Value,Location\nChannel: North\nA-1,12.5,\"Main, \"\"east\"\"; wing\"\nA-2,-3,<b>&amp</b>\n"
         "Channel: South\nB-10,1000,\n"},
        {"semicolon", ";", false, true,
         "Site;Value;Location\nChannel: North\nA-1;12.5;\"Main, \"\"east\"\"; wing\"\nA-2;-3;<b>&amp</b>\n"
         "Channel: South\nB-10;1000;\n"},
        {"tab", "\t", false, true,
         "Site\tValue\tLocation\nChannel: North\nA-1\t12.5\t\"Main, \"\"east\"\"; "
         "wing\"\nA-2\t-3\t<b>&amp</b>\n"
         "Channel: South\nB-10\t1000\t\n"},
        {"selected rows", ",", true, true,
         "Site,Value,Location\nChannel: North\nA-1,12.5,\"Main, \"\"east\"\"; wing\"\nChannel: "
         "South\nB-10,1000,\n"},
        {"collapsed group not expanded", ",", false, false,
         "Site,Value,Location\nChannel: North\nChannel: South\nB-10,1000,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TExportOptions options;
        options.delimiter = c.delimiter;
        options.selectedOnly = c.selectedOnly;
        options.expandGroups = c.expand;
        // The same name serves all cases, so from the second one on the export has to replace an
        // existing file.
        const fs::path file = dir / "grid.txt";
        // The grid lives through the whole loop, so its count of walks starts again for each case.
        grid.walks = 0;
        ExportGridToFile(grid, TExportFormat::Text, file, options);
        EXPECT_EQ(Read(file), c.expected);
        EXPECT_EQ(grid.walks, 1);  // fixed width too: its rows are kept, not read again
    }
    // Six exports into one name must leave that one file, with none of the temporary files beside
    // it.
    EXPECT_EQ(Entries(), std::vector<std::string>{"grid.txt"});
}

TEST_F(GridExport, HtmlAndXmlParseBackToTheGroupsAndCells) {
    const fs::path html = dir / "grid.html", xml = dir / "grid.xml";
    ExportGridToFile(grid, TExportFormat::Html, html, {});
    ExportGridToFile(grid, TExportFormat::Xml, xml, {});

    pugi::xml_document h;
    // Loading with an XML parser asks more than a browser would: every tag closed and every
    // special character escaped. The cell "<b>&amp</b>" is the probe, as it comes back unchanged
    // only if it was escaped as text.
    ASSERT_TRUE(h.load_file(html.c_str(), pugi::parse_default | pugi::parse_doctype)) << Read(html);
    std::vector<std::string> headers, rows;
    for (auto th : h.select_nodes("//thead/tr/th")) headers.push_back(th.node().text().get());
    for (auto tr : h.select_nodes("//tbody/tr")) {
        // A row becomes its class, a colon and its cells, each after a bar: "group:|Channel:
        // North" for a group, ":|A-1|12.5|..." for a data row without a class. The empty location
        // of B-10 comes back as C2 A0, the UTF-8 form of a no-break space.
        std::string line = tr.node().attribute("class").value() + std::string(":");
        for (auto td : tr.node().children("td")) line += std::string("|") + td.text().get();
        rows.push_back(line);
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Site", "Value", "Location"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"group:|Channel: North", ":|A-1|12.5|Main, \"east\"; wing",
                                              ":|A-2|-3|<b>&amp</b>", "group:|Channel: South",
                                              ":|B-10|1000|\xC2\xA0"}))
        << Read(html);

    pugi::xml_document x;
    ASSERT_TRUE(x.load_file(xml.c_str())) << Read(xml);
    std::vector<std::string> columns, items;
    for (auto c : x.select_nodes("/Grid/Columns/Column"))
        columns.push_back(c.node().attribute("caption").value());
    for (auto r : x.child("Grid").child("Rows").children()) {
        // Element name, level and caption are joined without separators, so a group at level 0
        // reads "Group0Channel: North". A Row has no caption attribute, for which pugixml gives an
        // empty text, leaving "Row1" before the cells.
        std::string line =
            std::string(r.name()) + r.attribute("level").value() + r.attribute("caption").value();
        for (auto cell : r.children("Cell"))
            line += std::string("|") + cell.attribute("column").value() + "=" + cell.text().get();
        items.push_back(line);
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"Site", "Value", "Location"}));
    EXPECT_EQ(items, (std::vector<std::string>{
                         "Group0Channel: North", "Row1|Site=A-1|Value=12.5|Location=Main, \"east\"; wing",
                         "Row1|Site=A-2|Value=-3|Location=<b>&amp</b>", "Group0Channel: South",
                         "Row1|Site=B-10|Value=1000|Location="}));
}

TEST_F(GridExport, WorkbookIsARealXlsxWithNumbersInNumericColumns) {
    EXPECT_STREQ(ExportFileExtensions[2], "xlsx");
    const fs::path file = dir / "grid.xlsx";
    ExportGridToFile(grid, GridExportFormat(2), file, {});
    const std::string sheet = Unzip(file, "xl/worksheets/sheet1.xml");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(sheet.c_str())) << sheet;
    std::vector<std::string> cells;
    // local-name() finds the cells whether or not the writer puts a namespace prefix before the
    // element names.
    for (auto c : doc.select_nodes("//*[local-name()='c']")) {
        const pugi::xml_node n = c.node();
        const std::string type = n.attribute("t").value();
        const std::string value =
            type == "inlineStr" ? n.child("is").child("t").text().get() : n.child("v").text().get();
        // The mark after the cell reference tells the kind: an apostrophe for an inline string,
        // "#" for the rest. So "B3#12.5" is a number and "B1'Value" the text of the header above
        // it. There is no C6 in the expected list, because the empty location of B-10 writes no
        // cell.
        cells.push_back(std::string(n.attribute("r").value()) + (type == "inlineStr" ? "'" : "#") + value);
    }
    EXPECT_EQ(cells,
              (std::vector<std::string>{"A1'Site", "B1'Value", "C1'Location", "A2'Channel: North", "A3'A-1",
                                        "B3#12.5", "C3'Main, \"east\"; wing", "A4'A-2", "B4#-3",
                                        "C4'<b>&amp</b>", "A5'Channel: South", "A6'B-10", "B6#1000"}))
        << sheet;
    // Members sit one outline level below their group row.
    const auto row3 = doc.select_node("//*[local-name()='row'][@r='3']").node();
    EXPECT_STREQ(row3.attribute("outlineLevel").value(), "1");
}

// Covers the formats without a type code of their own, and the options for margins, headers and
// row colours. The options object is reused from block to block, so selectedOnly, once set, holds
// for the DIF, SYLK, CSV and clipboard checks that follow it.
TEST_F(GridExport, TesterFormatsWriteTheirOwnContainers) {
    TExportOptions options;
    options.marginTwips = 1000;
    const fs::path docx = dir / "grid.docx";
    ExportGridToFile(grid, TExportFormat::Docx, docx, options);
    EXPECT_NE(Unzip(docx, "[Content_Types].xml").find("wordprocessingml.document.main+xml"),
              std::string::npos);
    pugi::xml_document word;
    ASSERT_TRUE(word.load_string(Unzip(docx, "word/document.xml").c_str()));
    std::vector<std::string> texts;
    // Takes the first cell of each table row, which gives the site of a data row and the caption
    // of a group row, its only cell.
    for (auto t : word.select_nodes("//w:tr/w:tc[1]//w:t")) texts.push_back(t.node().text().get());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Site", "Channel: North", "A-1", "A-2", "Channel: South", "B-10"}));
    EXPECT_STREQ(word.select_node("//w:pgMar").node().attribute("w:left").value(), "1000");

    // Without headers, with alternating rows and links, as the tester exports its panes.
    TExportOptions pane;
    pane.columnHeaders = false;
    pane.alternateRows = true;
    pane.autoLinks = true;
    const fs::path html = dir / "pane.html";
    ExportGridToFile(grid, TExportFormat::Html, html, pane);
    pugi::xml_document h;
    ASSERT_TRUE(h.load_file(html.c_str(), pugi::parse_default | pugi::parse_doctype)) << Read(html);
    EXPECT_TRUE(h.select_nodes("//thead").empty());
    // Five body rows are the two group captions and the three data rows; with the headers switched
    // off nothing else is left in the table.
    EXPECT_EQ(h.select_nodes("//tbody/tr").size(), 5u);
    EXPECT_EQ(h.select_nodes("//tbody/tr[@class='odd']").size(), 1u);

    const fs::path rtf = dir / "grid.rtf", dif = dir / "grid.dif", slk = dir / "grid.slk",
                   csv = dir / "grid.csv";
    ExportGridToFile(grid, TExportFormat::Rtf, rtf, options);
    const std::string r = Read(rtf);
    // rfind with start 0 can match only at the very beginning, so this tests that the file starts
    // with the rich-text signature.
    EXPECT_EQ(r.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(r.find("\\margl1000"), std::string::npos);
    EXPECT_NE(r.find("Main, \"east\"; wing\\cell"), std::string::npos);

    options.selectedOnly = true;
    ExportGridToFile(grid, TExportFormat::Dif, dif, options);
    // TUPLES is 5: the header, two group rows and the two selected rows A-1 and B-10. VECTORS is
    // the 3 columns, although a group row holds one cell. Texts are written as "1,0" with the
    // quoted text below, numbers as "0,12.5" with V below, and an empty text still takes its place
    // so that later cells would not move left.
    EXPECT_EQ(Read(dif),
              "TABLE\n0,1\n\"\"\nVECTORS\n0,3\n\"\"\nTUPLES\n0,5\n\"\"\nDATA\n0,0\n\"\"\n"
              "-1,0\nBOT\n1,0\n\"Site\"\n1,0\n\"Value\"\n1,0\n\"Location\"\n"
              "-1,0\nBOT\n1,0\n\"Channel: North\"\n"
              "-1,0\nBOT\n1,0\n\"A-1\"\n0,12.5\nV\n1,0\n\"Main, \"\"east\"\"; wing\"\n"
              "-1,0\nBOT\n1,0\n\"Channel: South\"\n"
              "-1,0\nBOT\n1,0\n\"B-10\"\n0,1000\nV\n1,0\n\"\"\n-1,0\nEOD\n");
    ExportGridToFile(grid, TExportFormat::Sylk, slk, options);
    // A semicolon separates the fields of a SYLK record, so the one inside the text of A-1 is
    // doubled, as are its quotes. Numbers stand unquoted after K. The empty cell at Y5, X3 has no
    // record at all, which shifts nothing because each record names its own row and column.
    EXPECT_EQ(Read(slk),
              "ID;PWXL;N;E\nC;Y1;X1;K\"Site\"\nC;Y1;X2;K\"Value\"\nC;Y1;X3;K\"Location\"\nC;Y2;X1;K\"Channel:"
              " North\"\n"
              "C;Y3;X1;K\"A-1\"\nC;Y3;X2;K12.5\nC;Y3;X3;K\"Main, \"\"east\"\";; wing\"\nC;Y4;X1;K\"Channel: "
              "South\"\n"
              "C;Y5;X1;K\"B-10\"\nC;Y5;X2;K1000\nE\n");
    // The delimiter option is still empty here, so the comma of CSV and the tab of the clipboard
    // text come from the formats themselves.
    ExportGridToFile(grid, TExportFormat::Csv, csv, options);
    EXPECT_EQ(Read(csv),
              "Site,Value,Location\nChannel: North\nA-1,12.5,\"Main, \"\"east\"\"; wing\"\nChannel: South\n"
              "B-10,1000,\n");
    EXPECT_EQ(
        ExportGridToText(grid, options),
        "Site\tValue\tLocation\nChannel: North\nA-1\t12.5\t\"Main, \"\"east\"\"; wing\"\nChannel: South\n"
        "B-10\t1000\t\n");
}

// Checks both sides of the temporary file: a walk that breaks off must not touch the target, and a
// target that cannot be written must be reported by name.
TEST_F(GridExport, AFailedExportLeavesNoHalfFileAndKeepsTheOldOne) {
    const fs::path old = dir / "kept.html";
    std::ofstream(old) << "old contents";
    // Lets the walk fail part of the way through; -1 below switches that off again for the exports
    // that should get as far as the file.
    grid.failAfter = 2;
    for (auto format : {TExportFormat::Html, TExportFormat::Xml, TExportFormat::Xlsx, TExportFormat::Text,
                        TExportFormat::Docx}) {
        // One target serves every format, as the format argument and not the extension decides
        // what is written. The check accepts any runtime_error, the base of EGridExportError, and
        // so does not fix which type a failing source ends in.
        EXPECT_THROW(ExportGridToFile(grid, format, old, {}), std::runtime_error);
        EXPECT_EQ(Read(old), "old contents");
        EXPECT_EQ(Entries(), std::vector<std::string>{"kept.html"});
    }
    grid.failAfter = -1;

    // The first target needs a folder where the file kept.html already stands. The second is the
    // existing folder itself, which a file cannot replace.
    const struct {
        const char* name;
        fs::path file;
    } unwritable[] = {{"a folder that cannot be made", dir / "kept.html" / "sub" / "grid.txt"},
                      {"a folder as target", dir}};
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.name);
        try {
            ExportGridToFile(grid, TExportFormat::Text, c.file, {});
            ADD_FAILURE() << "no error";
        } catch (const EGridExportError& e) {
            // Only the start of the message is compared, up to the colon after the path, because
            // the reason behind it is worded by the system.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot write the file " + c.file.string() + ": ", 0), 0u)
                << e.what();
        }
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"kept.html"});

    // A missing folder is made for the file.
    const fs::path deep = dir / "new" / "deeper" / "grid.txt";
    ExportGridToFile(grid, TExportFormat::Text, deep, {});
    EXPECT_FALSE(Read(deep).empty());
}

TEST_F(GridExport, InvalidUtf8StillGivesWellFormedXmlAndWorkbooks) {
    // A lone continuation byte, a cut sequence, an overlong form and a
    // control character in a cell, the caption and the title.
    struct TBadBytes : IGridExportSource {
        std::vector<TGridExportColumn> Columns() const override { return {{"Na\xFFme", 0, false}}; }
        void ForEachRow(bool, bool, const std::function<bool(const TGridExportRow&)>& row) const override {
            // The literal is split after \x80 because a hexadecimal escape takes every hex digit
            // that follows: "\x80B" would be read as one escape and swallow the B.
            row({0, false, {"A\x80" "B\xE2\x82 \xC0\xAF\x01 \xC3\xA9"}});
        }
    } bad;
    TExportOptions options;
    options.title = "T\xFE";
    const fs::path xml = dir / "bad.xml", xlsx = dir / "bad.xlsx";
    ExportGridToFile(bad, TExportFormat::Xml, xml, options);
    ExportGridToFile(bad, TExportFormat::Xlsx, xlsx, options);

    pugi::xml_document x;
    ASSERT_TRUE(x.load_file(xml.c_str())) << Read(xml);
    // Each invalid sequence became U+FFFD; the valid e-acute stayed.
    EXPECT_EQ(std::string(x.select_node("//Cell").node().text().get()),
              "A\xEF\xBF\xBD" "B\xEF\xBF\xBD \xEF\xBF\xBD \xC3\xA9");
    // The two parts take bad bytes from different places: the sheet from the caption and the cell,
    // the core properties from the title.
    for (const char* member : {"xl/worksheets/sheet1.xml", "docProps/core.xml"}) {
        SCOPED_TRACE(member);
        pugi::xml_document part;
        const std::string data = Unzip(xlsx, member);
        EXPECT_TRUE(part.load_string(data.c_str())) << data;
    }
    EXPECT_NE(Unzip(xlsx, "xl/worksheets/sheet1.xml").find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(GridExport, WorkbookWritesTypedValuesAsNumbersAndDateTimesWithTheShownFormat) {
    // A row whose source gives the values behind its texts; the header and
    // an untyped text stay texts.
    struct TTyped : IGridExportSource {
        std::vector<TGridExportColumn> Columns() const override {
            // No column is marked numeric, so a number in the sheet can come only from the typed
            // values of a row.
            return {{"Site", 0, false}, {"Value", 0, false}, {"Count", 0, false}, {"Read", 0, false}};
        }
        void ForEachRow(bool, bool, const std::function<bool(const TGridExportRow&)>& row) const override {
            // 2024-03-05 06:07:08 and 2024-03-05 midnight.
            const double time = 45356 + (6 * 3600 + 7 * 60 + 8) / 86400.0;
            // The empty braces are a value of kind Text, so "1005" stays a text although it looks
            // like a number. The decimals of "12.50" ask for "0.00", while the stored value is
            // plain 12.5.
            row({0, false, {"1005", "12.50", "7", "03/05/24 06:07:08"},
                 {{}, NumberCellValue(12.5, "12.50"), NumberCellValue(7, "7"), DateTimeCellValue(time, "%x %X")}});
            row({0, false, {"1006", "", "", "03/05/24"}, {{}, {}, {}, DateTimeCellValue(45356, "%x")}});
        }
    } typed;
    const fs::path file = dir / "typed.xlsx";
    ExportGridToFile(typed, TExportFormat::Xlsx, file, {});
    const auto cells = workbook_test::ReadCells(file);
    const struct {
        const char* ref;
        bool number;
        const char* value;
        const char* format;
    } expected[] = {
        {"A1", false, "Site", "General"},     {"A2", false, "1005", "General"},
        {"B2", true, "12.5", "0.00"},         {"C2", true, "7", "0"},
        {"D2", true, "45356.254953703706", "mm/dd/yy hh:mm:ss"},
        {"A3", false, "1006", "General"},     {"D3", true, "45356", "mm/dd/yy"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.ref);
        // Stops the test when the cell is missing, before at() below would throw.
        ASSERT_TRUE(cells.count(e.ref));
        const auto& c = cells.at(e.ref);
        EXPECT_EQ(c.number, e.number);
        if (e.number)
            EXPECT_NEAR(std::stod(c.value), std::stod(e.value), 1e-9);
        else
            EXPECT_EQ(c.value, e.value);
        EXPECT_EQ(c.format, e.format);
    }
    EXPECT_FALSE(cells.count("B3"));  // an empty text is no cell
}

TEST(GridExportValue, FormatsFollowTheShownTextAndTheLocale) {
    // The three decimals come from the shown text, as the value 1234.5 alone would suggest one.
    // There is no "#,##0" here because the text carries no thousands separator.
    EXPECT_EQ(NumberCellValue(1234.5, "1234.500").format, "0.000");
    EXPECT_EQ(NumberCellValue(3, "3").format, "0");
    EXPECT_EQ(NumberCellValue(std::nan(""), "NAN").kind, TGridExportValue::TKind::Text);
    EXPECT_EQ(WorkbookDateFormat("%d/%m"), "dd/mm");
    EXPECT_EQ(WorkbookDateFormat("%m/%Y"), "mm/yyyy");
    EXPECT_EQ(WorkbookDateFormat("%H:%M"), "hh:mm");
    EXPECT_EQ(WorkbookDateFormat("%Y-%m-%d at %T"), "yyyy-mm-dd \\a\\t hh:mm:ss");
    // 3,000,000 days lie beyond 2958465, the last day of the year 9999, so the cell falls back to
    // a text.
    EXPECT_EQ(DateTimeCellValue(3e6, "%x").kind, TGridExportValue::TKind::Text);
}
