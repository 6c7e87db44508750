/*
 * Checks the occurrence report against a small database whose rows lie in the current AMREVN table
 * and in three day tables of evn/archive.db. The fixture gives each test a fresh directory, a
 * fixed clock and the UTC zone; clock, registry and zone are process-wide, so TearDown must undo
 * them. Row and InsertInto build the data, NeverAcknowledged spells out the lines expected from
 * it, and ExpectInOrder compares them with the report's paragraphs, its saved RTF and its printed
 * PDF. The last two tests drive the shown form: reuse, acknowledging and closing.
 */
#include "host/ui/browsing/Fo_Report.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/tests/UiTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

using namespace engine;
using namespace ui;

namespace {

mrapi::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0) { return mrapi::EncodeDateTime({y, mo, d, h, mi}); }

std::string Local(mrapi::TDateTime utc) {
    const double l = UTCToLocalTime(utc);
    return FormatShortDate(l) + " " + FormatLongTime(l);
}

// (origin, object, kind, code, last attempt, end or 0 for open, description)
std::string Row(int origin, int obj, int kind, int code, mrapi::TDateTime last, mrapi::TDateTime end,
                const char* descr = "") {
    // last fills both DT_START and LAST_ATTEMPT. An end of 0 becomes NULL, which makes the
    // occurrence ongoing. descr goes into the literal as it stands, so it must not contain a
    // single quote.
    return "(" + std::to_string(origin) + ", " + std::to_string(obj) + ", " + std::to_string(kind) + ", " +
           std::to_string(code) + ", '" + TimeToDbText(last) + "', '" + TimeToDbText(last) + "', " +
           (end == 0 ? std::string("NULL") : "'" + TimeToDbText(end) + "'") + ", '" + descr + "')";
}
// The column order must match the order of values in Row. The text ends at VALUES so that one or
// more rows joined by commas can follow.
constexpr const char* kInsert = "INSERT INTO %s (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END, "
                                "DESCRIPTION) VALUES ";
std::string InsertInto(const char* table) {
    char buf[256];
    std::snprintf(buf, sizeof buf, kInsert, table);
    return buf;
}

// The paragraphs of a file written by WriteRtfParagraphs.
std::vector<std::string> ReadRtf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string line;
    // Group 2 is the text without the bold marks: \pard\plain\f0\fs28\b Title\b0\par gives Title.
    // The lazy match leaves a closing \b0 to group 3. Lines of another shape are skipped.
    const std::regex para(R"(^\\pard\\plain\\f0\\fs\d+(\\b)? (.*?)(\\b0)?\\par$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, para)) out.push_back(m[2]);
    }
    return out;
}

// Every expected line, in order, among the lines.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // The position only moves forward, and past each hit, so a repeated line such as "Ongoing
    // errors:" needs its own later occurrence. Other lines may lie between. The ASSERT leaves only
    // this function, so the calling test goes on.
    std::size_t at = 0;
    for (const std::string& e : expected) {
        while (at < lines.size() && lines[at] != e) ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << e;
        ++at;
    }
}

struct Report : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    std::unique_ptr<TDmMain> dm;
    const mrapi::TDateTime now = At(2024, 1, 10, 12);

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Cleared after each change of TZ, here and in TearDown, so that no years worked out for
        // another zone are carried over.
        mrapi::TimeZoneYearList().Clear();
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        std::filesystem::create_directories(dir.path / "evn");
        {
            SQLite::Database a(dir.path / "evn" / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            for (const char* t : {"AMREVN20231201", "AMREVN20240105", "AMREVN20240109"})
                a.exec(std::string("CREATE TABLE ") + t + " " + uitest::kEvnColumns);
            // These two rows lie on either side of 10:00, the acknowledgement time of the second
            // test, which must keep the 15:00 row and drop the 08:00 one.
            a.exec(InsertInto("AMREVN20231201") + Row(2, 7, 1, 3, At(2023, 12, 1, 8), At(2023, 12, 1, 8), "early") +
                   "," + Row(2, 7, 1, 3, At(2023, 12, 1, 15), At(2023, 12, 1, 15), "late"));
            a.exec(InsertInto("AMREVN20240105") + Row(2, 7, 0, 2, At(2024, 1, 5, 6), At(2024, 1, 5, 6)) + "," +
                   Row(0, 0, 2, 2, At(2024, 1, 5, 5), At(2024, 1, 5, 5)));
            a.exec(InsertInto("AMREVN20240109") + Row(1, 5, 0, 4, At(2024, 1, 9, 9), At(2024, 1, 9, 9)));
        }
        dm = std::make_unique<TDmMain>(dir.path);
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        TDbConnection& db = dm->DbMain();
        db.Exec("INSERT INTO AMRCHN (ID_CHN, NAME, TYPE, ACTIVE, SYSCHANGED) VALUES (7, 'chn7', 0, 1, 'x')");
        db.Exec("INSERT INTO AMRMST (ID_MST, SITE, SYSCHANGED) VALUES (5, 'site5', 'x')");
        // The stop at 07:00 is inserted after the start at 08:00, so insertion order alone would
        // not give the expected time order. Meter 99 has no AMRMST record and is expected as
        // "Unknown".
        db.Exec(InsertInto("AMREVN") + Row(0, 0, 2, 0, At(2024, 1, 10, 8), At(2024, 1, 10, 8), "") + "," +
                Row(0, 0, 2, 1, At(2024, 1, 10, 7), At(2024, 1, 10, 7), "by user") + "," +
                Row(2, 7, 0, 1, At(2024, 1, 10, 9), 0, "port busy") + "," +
                Row(1, 5, 1, 5, At(2024, 1, 10, 10), At(2024, 1, 10, 10)) + "," +
                Row(1, 99, 0, 1, At(2024, 1, 10, 11), 0) + "," +
                Row(3, 1, 2, 0, At(2024, 1, 10, 9), At(2024, 1, 10, 9)));  // task rows are not reported
        // UtcNow is static and the lambda captures this fixture, so TearDown has to replace it
        // before the fixture is gone.
        TFoReport::UtcNow = [this] { return now; };
    }
    void TearDown() override {
        uitest::Drain();
        TFoReport::UtcNow = [] { return UTCNow(); };
        AppRegistry.reset();
        dm.reset();
        ::unsetenv("TZ");
        ::tzset();
        mrapi::TimeZoneYearList().Clear();
    }
    static std::string Drv(int code) { return DriverOccurrenceText(static_cast<std::uint8_t>(code)); }

    // System lines from the archive and the current table come first in one time order, with the
    // dashes after a stop. Then come channels, then meters, each with ongoing errors, finished
    // errors and finished warnings. The channel count 4 is one current row plus three archived;
    // the meter count 3 is two plus one.
    std::vector<std::string> NeverAcknowledged() const {
        return {(AppFileDescription.empty() ? std::string(kAppFileDescription) : AppFileDescription) + ", " + Local(now),
                "Last report was published: Never",
                "",
                Local(At(2024, 1, 5, 5)) + ": Changing database",
                Local(At(2024, 1, 10, 7)) + ": Application stop - by user",
                Local(At(2024, 1, 10, 7)) + ": " + std::string(75, '-'),
                Local(At(2024, 1, 10, 8)) + ": Application start",
                "Channel occurrences (4):",
                "Ongoing errors:",
                Local(At(2024, 1, 10, 9)) + ": chn7 - " + Drv(1) + " (port busy)",
                "Finished errors:",
                Local(At(2024, 1, 5, 6)) + ": chn7 - " + Drv(2),
                "Finished warnings:",
                Local(At(2023, 12, 1, 8)) + ": chn7 - " + Drv(3) + " (early)",
                Local(At(2023, 12, 1, 15)) + ": chn7 - " + Drv(3) + " (late)",
                "Meter occurrences (3):",
                "Ongoing errors:",
                Local(At(2024, 1, 10, 11)) + ": Unknown - " + Drv(1),
                "Finished errors:",
                Local(At(2024, 1, 9, 9)) + ": site5 - " + Drv(4),
                "Finished warnings:",
                Local(At(2024, 1, 10, 10)) + ": site5 - " + Drv(5)};
    }
};

std::vector<std::string> Texts(const TFoReport& r) {
    std::vector<std::string> out;
    for (const auto& p : r.Paragraphs()) out.push_back(p.text);
    return out;
}

TEST_F(Report, NeverAcknowledgedReadsEveryDayTableAndSavesTheLinesInOrder) {
    TFoReport r(&dm->DbMain());
    r.BuildReport();
    EXPECT_EQ(r.ArchiveTables().size(), 3u);
    const std::vector<std::string> expected = NeverAcknowledged();
    ExpectInOrder(Texts(r), expected);
    EXPECT_EQ(Texts(r)[0], expected[0]);
    EXPECT_EQ(r.Paragraphs()[0].pointSize, 14);
    for (const auto& p : r.Paragraphs())
        if (p.text.find("Task") != std::string::npos) ADD_FAILURE() << p.text;
    EXPECT_EQ(r.REReport->toPlainText().split('\n').first().toStdString(), expected[0]);
    EXPECT_EQ(r.REReport->textCursor().position(), 0);

    const std::filesystem::path file = dir.path / "report.rtf";
    r.SaveToFile(file.string());
    ExpectInOrder(ReadRtf(file), expected);
}

TEST_F(Report, OnceAcknowledgedKeepsTheDayTableOfTheAcknowledgementAndItsLaterRows) {
    // The acknowledgement falls within the day of AMREVN20231201, so that table must still be
    // read. Of the four channel occurrences only the one at 08:00 drops out, leaving 3.
    const mrapi::TDateTime ack = At(2023, 12, 1, 10);
    AppRegistry->WriteFloat("", kReportAcknowledgeDate, ack);
    TFoReport r(&dm->DbMain());
    r.BuildReport();
    EXPECT_EQ(r.AcknowledgedTime, ack);
    ASSERT_EQ(r.ArchiveTables().size(), 3u);
    const std::vector<std::string> lines = Texts(r);
    ExpectInOrder(lines, {"Last report was published: " + Local(ack), "Channel occurrences (3):",
                          Local(At(2023, 12, 1, 15)) + ": chn7 - " + Drv(3) + " (late)"});
    // ExpectInOrder passes over extra lines, so the absence of the earlier row needs a check of
    // its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Local(At(2023, 12, 1, 8)) + ": chn7 - " + Drv(3) + " (early)"), 0);

    // An acknowledgement inside the current table's period reads no day table.
    AppRegistry->WriteFloat("", kReportAcknowledgeDate, At(2024, 1, 10, 7, 30));
    // 07:30 lies after the stop at 07:00, the oldest current row. What remains is one channel row
    // (09:00) and two meter rows (10:00 and 11:00). The same form is built again, so BuildReport
    // must read the stored time anew and replace its earlier lines.
    r.BuildReport();
    EXPECT_TRUE(r.ArchiveTables().empty());
    ExpectInOrder(Texts(r), {Local(At(2024, 1, 10, 8)) + ": Application start", "Channel occurrences (1):",
                             "Meter occurrences (2):"});
}

TEST_F(Report, PrintedToAPdfFileHoldsTheLines) {
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) missing";
    TFoReport r(&dm->DbMain());
    r.BuildReport();
    const std::filesystem::path pdf = dir.path / "report.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    r.PrintTo(printer);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const std::filesystem::path txt = dir.path / "report.txt";
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf.string() + "' '" + txt.string() + "'").c_str()), 0);
    std::ifstream in(txt);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // A form feed between pages ends up at the head of a line, and -layout indents with
        // spaces; both are cut so that whole lines compare. For a blank line b is npos and e is
        // not used.
        const auto b = l.find_first_not_of(" \f");
        const auto e = l.find_last_not_of(' ');
        lines.push_back(b == std::string::npos ? std::string() : l.substr(b, e - b + 1));
    }
    std::vector<std::string> expected = NeverAcknowledged();
    std::erase(expected, std::string());
    ExpectInOrder(lines, expected);
    if (const char* pictures = std::getenv("VTR_UI_PICTURES"))
        std::filesystem::copy_file(pdf, std::filesystem::path(pictures) / "report.pdf",
                                   std::filesystem::copy_options::overwrite_existing);
}

TEST_F(Report, AnOpenReportIsBroughtForwardAndAcknowledgingStoresTheTimeAndCloses) {
    TFoReport* first = ShowOccurrenceReport();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Report");
    EXPECT_GE(first->minimumWidth(), 410);
    const std::size_t lines = first->Paragraphs().size();
    // The added row would lengthen a rebuilt report, so an equal paragraph count shows that the
    // open form kept its content.
    dm->DbMain().Exec(InsertInto("AMREVN") + Row(0, 0, 2, 0, At(2024, 1, 10, 11), At(2024, 1, 10, 11)));
    EXPECT_EQ(ShowOccurrenceReport(), first);
    EXPECT_EQ(first->Paragraphs().size(), lines);  // unchanged
    if (const char* pictures = std::getenv("VTR_UI_PICTURES")) {
        first->resize(640, 520);
        first->grab().save(QString::fromUtf8(pictures) + "/report.png");
    }
    // QPointer turns null once the form is destroyed, which may come some time after the click,
    // hence the wait of up to two seconds.
    QPointer<TFoReport> watch(first);
    first->BtnAcknowledge->click();
    uitest::ProcessUntil([&] { return watch.isNull(); }, 2000);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(OpenReport(), nullptr);
    EXPECT_EQ(AppRegistry->ReadFloat("", kReportAcknowledgeDate, 0), now);
}

TEST_F(Report, ClosingTheLastWindowClosesTheProgram) {
    TFoMain mainForm;
    int closed = 0;
    // Puts a counter in place of closing the program. It captures a local by reference, so it must
    // be cleared before the test returns.
    TFoAMRDetail::CloseProgram = [&] { ++closed; };
    QWidget view;
    mainForm.RegisterForm(&view, TAMRFormClass::View);
    TFoReport* r = ShowOccurrenceReport();
    r->close();
    uitest::ProcessUntil([] { return OpenReport() == nullptr; }, 2000);
    // One more pass over the events gives a late call a chance to show before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(closed, 0);  // a view is still open
    mainForm.UnregisterForm(&view);
    r = ShowOccurrenceReport();
    r->BtnClose->click();
    uitest::ProcessUntil([&] { return closed > 0; }, 2000);
    EXPECT_EQ(closed, 1);
    TFoAMRDetail::CloseProgram = nullptr;
}

}  // namespace
