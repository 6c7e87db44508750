/*
 * Checks the occurrence archive page twice over: alone on a bare panel with a fixed clock, and
 * inside the started program. Day tables are written straight into evn/archive.db, the archive
 * manager picks them up, and the page builds its month rows and size text from what the manager
 * knows. The single-page tests collect outgoing messages in a vector, while the last test lets a
 * click travel through the view to the tree and on to the occurrence list. Tables are written
 * before the manager's RefreshAll or the program start, so that the scan finds them.
 */
#include "host/ui/browsing/Fr_Archive.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/browsing/Fr_Evn.h"
#include "host/ui/browsing/Fr_MyDatabase.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QLabel>
#include <QTreeWidgetItem>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

using namespace engine;
using namespace ui;

namespace {

mrapi::TDateTime At(int y, int mo, int d, int h = 0) { return mrapi::EncodeDateTime({y, mo, d, h}); }

// Makes one table per entry, named by its yyyymmdd day, and closes the connection on return. The
// statement has no IF NOT EXISTS, so asking twice for the same day in one folder throws.
void MakeDayTables(const std::filesystem::path& folder, const std::vector<std::string>& days) {
    std::filesystem::create_directories(folder / "evn");
    SQLite::Database a(folder / "evn" / "archive.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    for (const std::string& d : days)
        a.exec("CREATE TABLE AMREVN" + d +
               " (ID_EVN INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, ID_OBJ_TYPE SMALLINT NOT NULL, ID_OBJ INTEGER, "
               "KIND WORD, CODE INTEGER, DT_START TIMESTAMP NOT NULL, LAST_ATTEMPT TIMESTAMP NOT NULL, DT_END "
               "TIMESTAMP, DESCRIPTION CHARACTER(250), LASTING SMALLINT, SYSREAD BOOLEAN NOT NULL DEFAULT 0)");
}

// The manager fills its month list through the tree folders registered with it.
class TFolderNode : public IArchiveTreeNode {
public:
    std::vector<std::string> children;
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int ChildCount() const override { return static_cast<int>(children.size()); }
    std::string ChildCaption(int i) const override { return children[static_cast<std::size_t>(i)]; }
    int SelectedChild() const override { return -1; }
    void DeleteChildren() override { children.clear(); }
    // Puts the caption in front, so months inserted from oldest to newest end up newest first.
    void InsertFirstChild(const std::string& c, int) override { children.insert(children.begin(), c); }
    void SelectChild(int) override {}
};

class TFrPosting : public TFrEvnArchive {
public:
    using TFrEvnArchive::TFrEvnArchive;
    std::vector<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> posts;
    // Recording in place of posting lets a test compare the exact message without a view to
    // receive it.
    void PostToView(std::uint32_t m, std::intptr_t w, std::intptr_t l) override { posts.emplace_back(m, w, l); }
};

struct ArchivePage : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    // A widget needs a living application object, so panel is declared after app and destroyed
    // before it.
    QWidget panel;
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Emptied after tzset, here and in TearDown, so that entries made under one zone do not
        // serve the next.
        mrapi::TimeZoneYearList().Clear();
        panel.resize(500, 500);
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
        mrapi::TimeZoneYearList().Clear();
    }
    TFolderNode folder;
    // The clock is replaced before RefreshAll because the month rows are counted from it: 15 March
    // 2024 puts February 2024 in row 0. The page is given the address of admin, which therefore
    // has to outlive every use of the page.
    TFrPosting* Page(TEvnArchiveAdmin& admin) {
        admin.RegisterNode(&folder);
        admin.RefreshAll();
        auto* f = new TFrPosting(&panel, okOccurrences, &admin);
        f->UtcNow = [] { return At(2024, 3, 15, 10); };
        f->RefreshAll();
        return f;
    }
    static QLabel* Label(QWidget* f, const QString& name) { return f->findChild<QLabel*>(name); }
};

TEST_F(ArchivePage, AnEmptyArchiveHidesThePanelAndReportsNothing) {
    TEvnArchiveAdmin admin(dir.path);
    TFrPosting* f = Page(admin);
    // The panel itself is never shown, so isVisible would be false in any case; isVisibleTo asks
    // whether the child was hidden on its own account.
    EXPECT_FALSE(f->PnlCountInDays->isVisibleTo(&panel));
    EXPECT_EQ(f->LblDescr->text(),
              "Occurrences archive is sets on 365 days. Current size of archive is 0 months (0 days).");
}

TEST_F(ArchivePage, TheWindowListsThirteenMonthsNewestFirstAndOnlyArchivedOnesAreLinks) {
    MakeDayTables(dir.path, {"20240201", "20240205", "20231110"});
    TEvnArchiveAdmin admin(dir.path);
    TFrPosting* f = Page(admin);
    EXPECT_TRUE(f->PnlCountInDays->isVisibleTo(&panel));
    EXPECT_EQ(f->MonthRowCount(), 13);
    EXPECT_EQ(f->PnlCountInDays->height(), 32 + 13 * 16);
    // The size is a span of time and not a count of tables: there are three tables, and 104 days
    // from 10 November 2023 (20 + 31 + 31 + 22) reach 22 February 2024, touching four calendar
    // months.
    EXPECT_EQ(f->LblDescr->text(),
              "Occurrences archive is sets on 365 days. Current size of archive is 4 months (104 days).");
    const struct {
        int row, year, month;
        const char* days;
        bool link;
    } rows[] = {{0, 2024, 2, "2", true}, {1, 2024, 1, "0", false}, {3, 2023, 11, "1", true}, {12, 2023, 2, "0", false}};
    // Row r lies r months before February 2024, so 3 is November 2023 and 12 is February 2023. A
    // month without a table keeps its row and shows 0.
    for (const auto& r : rows) {
        QLabel* month = Label(f, QStringLiteral("LblMonth%1").arg(r.row));
        QLabel* days = Label(f, QStringLiteral("LblDays%1").arg(r.row));
        ASSERT_TRUE(month && days) << r.row;
        EXPECT_EQ(month->text().toStdString(), MonthCaption(r.year, r.month)) << r.row;
        EXPECT_EQ(days->text(), r.days) << r.row;
        EXPECT_EQ(qobject_cast<TLinkLabel*>(month) != nullptr, r.link) << r.row;
        EXPECT_EQ(month->y(), 24 + 16 * r.row);
    }
    EXPECT_EQ(Label(f, "LblMonth13"), nullptr);

    QTest::mouseClick(Label(f, "LblDays3"), Qt::LeftButton);
    QTest::mouseClick(Label(f, "LblMonth1"), Qt::LeftButton);  // plain text
    ASSERT_EQ(f->posts.size(), 1u);
    // The last value is not the row number 3: counted among the archived months from the newest,
    // November 2023 has index 1, after February 2024.
    EXPECT_EQ(f->posts[0], std::make_tuple(WM_AMR_SELECTARCHIVEDAY, std::intptr_t{-10}, std::intptr_t{1}));
}

TEST_F(ArchivePage, TableNoticesOfItsKindRebuildAndOptionsOnlyRedescribe) {
    TEvnArchiveAdmin admin(dir.path);
    TFrPosting* f = Page(admin);
    ASSERT_FALSE(f->PnlCountInDays->isVisibleTo(&panel));
    MakeDayTables(dir.path, {"20240110"});
    // Brings the manager up to date without a word to the page, so what the page shows next
    // depends on the messages alone.
    admin.RefreshAll();
    PostAMRMessage(f, WM_AMR_OPTIONSCHANGED, 0, 0);
    PostAMRMessage(f, WM_AMR_DATACHANGED, okReadings, 0);
    QCoreApplication::processEvents();
    // Both notices have been handled here. The options notice renewed the text, but readings are
    // not this page's kind, so the month rows are still the old ones.
    EXPECT_FALSE(f->PnlCountInDays->isVisibleTo(&panel));
    EXPECT_NE(f->LblDescr->text().indexOf("2 months (43 days)"), -1) << f->LblDescr->text().toStdString();
    PostAMRMessage(f, WM_AMR_DATACHANGED, okOccurrences, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->PnlCountInDays->isVisibleTo(&panel));
    EXPECT_EQ(Label(f, "LblDays1")->text(), "1");
}

// The started program: the pages in a view, a month link selecting its node.
class ArchiveInView : public ::testing::Test, public uitest::TProgramFixture {};

TEST_F(ArchiveInView, AMonthLinkSelectsTheMonthNodeAndShowsItsOccurrences) {
    RegisterBrowsingFrames();
    // The started program runs on the real clock, so the table is dated 45 days back from today to
    // stay inside the month window.
    const double today = std::floor(mrapi::UtcNowDateTime());
    auto name = [](double day) {
        const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(day);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
        return std::string(buf);
    };
    std::filesystem::create_directories(DefaultFolder());
    MakeDayTables(DefaultFolder(), {name(today - 45)});
    {
        // Without OPEN_CREATE a wrong path fails instead of leaving an empty file. The braces
        // close this connection before the program starts.
        SQLite::Database a(DefaultFolder() / "evn" / "archive.db", SQLite::OPEN_READWRITE);
        // The 'x' values merely satisfy NOT NULL; DT_END alone gets a real time, on the day of the
        // table.
        a.exec("INSERT INTO AMREVN" + name(today - 45) +
               " (ID_OBJ_TYPE, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END) VALUES (0, 2, 0, 'x', 'x', '" +
               [&] {
                   const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(today - 45);
                   char buf[32];
                   std::snprintf(buf, sizeof buf, "%04d-%02d-%02d 10:00:00.000", p.year, p.month, p.day);
                   return std::string(buf);
               }() + "')");
    }
    ASSERT_TRUE(Make().StartApplication());
    ASSERT_TRUE(uitest::ProcessUntil([] { return CurrentView != nullptr; }, 10000));
    TFoView& v = *CurrentView;
    v.resize(1000, 700);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return dynamic_cast<TFrMyDatabase*>(v.ClientFrame) != nullptr; }, 5000));
    if (const char* pictures = std::getenv("VTR_UI_PICTURES")) {
        // The condition is never met, which makes this a plain 300 ms wait in which the view can
        // paint.
        uitest::ProcessUntil([] { return false; }, 300);
        v.grab().save(QString::fromUtf8(pictures) + "/home_page.png");
    }

    PostAMRMessage(&v, WM_AMR_SELECTFOLDER, okOccurrencesArchive, 0);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return dynamic_cast<TFrEvnArchive*>(v.ClientFrame) != nullptr; }, 5000));
    auto* page = static_cast<TFrEvnArchive*>(v.ClientFrame);
    EXPECT_EQ(page->ObjectKind, okOccurrences);
    TLinkLabel* link = nullptr;
    // One table means one archived month, so there is a single days link to find; link stays null
    // if the page made none.
    for (TLinkLabel* l : page->PnlCountInDays->findChildren<TLinkLabel*>())
        if (l->objectName().startsWith("LblDays")) link = l;
    ASSERT_TRUE(link);
    if (const char* pictures = std::getenv("VTR_UI_PICTURES"))
        v.grab().save(QString::fromUtf8(pictures) + "/archive_page.png");
    // The click leads to another client frame, so page and link are not used after it.
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(uitest::ProcessUntil([&] { return dynamic_cast<TFrEvn*>(v.ClientFrame) != nullptr; }, 5000));
    QTreeWidgetItem* node = v.TreeFrame->TVMain->currentItem();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->parent(), v.TreeFrame->EvnArchiveNode());
    auto* list = static_cast<TFrEvn*>(v.ClientFrame);
    EXPECT_FALSE(list->ShowsCurrentTable());
    EXPECT_EQ(list->DmEvn->DSEvn.rowCount(), 1);
    if (const char* pictures = std::getenv("VTR_UI_PICTURES")) {
        uitest::ProcessUntil([] { return false; }, 300);
        v.grab().save(QString::fromUtf8(pictures) + "/occurrence_list.png");
    }
}

}  // namespace
