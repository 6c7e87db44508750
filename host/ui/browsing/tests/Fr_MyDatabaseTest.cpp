/*
 * Tests the home page: its seven-day counts of readings and occurrences, the meter status figures,
 * the reading report and the links. Rows are inserted directly into a temporary database, then
 * Page creates the frame with a fixed clock and fills it, so rows added later appear only after a
 * refresh. Day borders depend on the local zone, which is why each test sets a TZone before it
 * creates the page. Messages meant for the view are recorded for comparison instead of being
 * posted.
 */
#include "host/ui/browsing/Fr_MyDatabase.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace engine;
using namespace ui;

namespace {

mrapi::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return mrapi::EncodeDateTime({y, mo, d, h, mi, s});
}

class TFrRecording : public TFrMyDatabase {
public:
    using TFrMyDatabase::TFrMyDatabase;
    struct Post {
        std::uint32_t msg;
        std::intptr_t w, l;
    };
    std::vector<Post> posts;
    void PostToView(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override { posts.push_back({msg, w, l}); }
};

// Switches the process to a zone for the lifetime of the object and puts the former one back. The
// old value is copied because setenv may invalidate the pointer from getenv, and had_ tells an
// unset variable from an empty one.
struct TZone {
    explicit TZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
        // Follows tzset, so that the list is filled anew under the new zone.
        mrapi::TimeZoneYearList().Clear();
    }
    ~TZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        mrapi::TimeZoneYearList().Clear();
    }
    bool had_;
    std::string old_;
};

struct HomePage : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    std::unique_ptr<TDmMain> dm;
    QWidget panel;

    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        dm = std::make_unique<TDmMain>(dir.path);
    }
    // Pending events run while the database still exists, and only then is it closed.
    void TearDown() override {
        uitest::Drain();
        dm.reset();
    }
    void Exec(const std::string& sql) { dm->DbMain().Exec(sql); }
    // An empty lastReading is stored as NULL, which marks a meter that was never read.
    void Meter(int id, bool active, bool visible, std::optional<mrapi::TDateTime> lastReading) {
        Exec("INSERT INTO AMRMST (ID_MST, SITE, ACTIVE, RMTVISIBLE, SYSCHANGED, RE_DT) VALUES (" + std::to_string(id) +
             ", 's" + std::to_string(id) + "', " + (active ? "1" : "0") + ", " + (visible ? "1" : "0") + ", 'x', " +
             (lastReading ? "'" + TimeToDbText(*lastReading) + "'" : "NULL") + ")");
    }
    void Reading(int meter, mrapi::TDateTime t, bool read) {
        Exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSREAD, SYSCHANGED) VALUES (" + std::to_string(meter) + ", '" +
             TimeToDbText(t) + "', " + (read ? "1" : "0") + ", 'x')");
    }
    // An open occurrence has NULL in DT_END; a finished one ends at its start time.
    void Occurrence(int origin, int obj, int kind, mrapi::TDateTime start, bool open, bool read = true) {
        Exec("INSERT INTO AMREVN (ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END, SYSREAD) VALUES (" +
             std::to_string(origin) + ", " + std::to_string(obj) + ", " + std::to_string(kind) + ", 1, '" +
             TimeToDbText(start) + "', '" + TimeToDbText(start) + "', " + (open ? "NULL" : "'" + TimeToDbText(start) + "'") +
             ", " + (read ? "1" : "0") + ")");
    }
    TFrRecording* Page(mrapi::TDateTime now) {
        auto* f = new TFrRecording(&panel, okDatabase, dm.get());
        // Must come before InitFrame, which fills the page and needs the fixed time for its day
        // borders.
        f->UtcNow = [now] { return now; };
        f->InitFrame();
        return f;
    }
};

TEST_F(HomePage, ReadingAtUtcMidnightCountsOnTwoDaysAndUnreadDaysAreBold) {
    TZone zone("UTC");
    const mrapi::TDateTime now = At(2024, 1, 10, 15);  // a Wednesday
    Meter(1, true, true, now);
    Reading(1, At(2024, 1, 10), false);        // midnight today: today and yesterday
    Reading(1, At(2024, 1, 9, 12), true);      // yesterday, read
    Reading(1, At(2024, 1, 4, 12), true);      // six days ago: the last day shown
    Reading(1, At(2024, 1, 2, 12), false);     // outside the week
    Occurrence(3, 0, 2, At(2024, 1, 8, 6), false, true);
    TFrRecording* f = Page(now);

    EXPECT_EQ(f->LblRdtDay[0]->text(), "Today");
    EXPECT_EQ(f->LblRdtDay[1]->text(), "Tuesday");
    EXPECT_EQ(f->LblRdtDay[2]->text(), "Monday");
    EXPECT_EQ(f->LblRdtDay[3]->text(), "Sunday");
    EXPECT_EQ(f->LblRdtDay[6]->text(), "Thursday");
    // Index i is the day i days back, and a day includes the midnight at both of its ends. The
    // unread reading of 10 January 00:00 is thus the 1 of today and joins the read one of 9
    // January 12:00 to make 2 for Tuesday.
    EXPECT_EQ(f->LblRdtDayCount[0]->text(), "1 (1 unread)");
    EXPECT_EQ(f->LblRdtDayCount[1]->text(), "2 (1 unread)");
    EXPECT_TRUE(f->LblRdtDay[0]->font().bold());
    EXPECT_TRUE(f->LblRdtDayCount[1]->font().bold());
    EXPECT_EQ(f->LblRdtDayCount[6]->text(), "1");
    EXPECT_FALSE(f->LblRdtDayCount[6]->font().bold());
    EXPECT_FALSE(f->LblRdtDay[6]->font().bold());
    // 8 January is two days back. The occurrence is read, so the figure has neither an unread part
    // nor bold type.
    EXPECT_EQ(f->LblEvnDayCount[2]->text(), "1");
    EXPECT_FALSE(f->LblEvnDayCount[2]->font().bold());
    EXPECT_EQ(f->LblEvnDayCount[0]->text(), "0");
    EXPECT_FALSE(f->LblDate->text().isEmpty());
    EXPECT_EQ(f->LblDatabaseName->text().toStdString(), dir.path.string());
}

TEST_F(HomePage, StatusCountsOpenRowsAndNeverReadPointsLackAReadingForEveryChoice) {
    TZone zone("UTC");
    const mrapi::TDateTime now = At(2024, 1, 8, 9);  // a Monday
    Meter(1, true, true, std::nullopt);              // never read
    Meter(2, true, true, At(2024, 1, 8, 1));
    Meter(3, false, true, At(2024, 1, 8, 1));        // inactive
    Meter(4, true, false, std::nullopt);             // hidden
    Occurrence(1, 2, 0, At(2024, 1, 7), true);
    Occurrence(1, 2, 0, At(2024, 1, 7, 1), true);
    Occurrence(1, 3, 1, At(2024, 1, 7, 1), true);
    Occurrence(1, 1, 0, At(2024, 1, 6), false);      // finished: not counted
    TFrRecording* f = Page(now);

    EXPECT_EQ(f->LblMtrCount->text(), "4");
    // Active takes both flags: 1 and 2 pass, while inactive 3 and hidden 4 make up the other two.
    EXPECT_EQ(f->LblMtrActive->text(), "2");
    EXPECT_EQ(f->LblMtrInactive->text(), "2");
    // Rows are counted here, not meters: both open errors belong to meter 2. The warning of
    // inactive meter 3 counts as well.
    EXPECT_EQ(f->LblMtrErrors->text(), "2");
    EXPECT_EQ(f->LblMtrWarnings->text(), "1");
    EXPECT_EQ(f->LblMtrOk->text(), "1");  // point 1 only: 2 and 3 have open rows, 4 is hidden
    for (int choice = 0; choice < 5; ++choice) {
        f->CBDate->setCurrentIndex(choice);
        // Meter 1 is without and meter 2 with a reading; 3 and 4 appear in neither figure. The
        // reading of 8 January 01:00 lies after each start day on offer, the latest being that
        // same midnight.
        EXPECT_EQ(f->LblMtrWithoutRdt->text(), "1") << choice;
        EXPECT_EQ(f->LblMtrWithRdt->text(), "1") << choice;
    }
    f->CBDate->setCurrentIndex(3);  // "This week" on a Monday starts today
    // A time at midnight is a whole number of days, so the cast loses nothing.
    EXPECT_EQ(f->DateTag(), static_cast<int>(At(2024, 1, 8)));
    f->CBDate->setCurrentIndex(4);
    EXPECT_EQ(f->DateTag(), static_cast<int>(At(2024, 1, 1)));
    f->CBDate->setCurrentIndex(2);
    EXPECT_EQ(f->DateTag(), static_cast<int>(At(2024, 1, 6)));
}

// The meter list behind the two links keeps the points whose last reading,
// in local time, lies on or after the start day.
TEST_F(HomePage, ReadingReportCountsMatchTheLocalTimeListInZonesEastAndWest) {
    for (const char* tz : {"Asia/Tokyo", "America/New_York"}) {
        TZone zone(tz);
        // Both zones share one database and number their meters from 1, so the rows of the first
        // round have to go.
        Exec("DELETE FROM AMRMST");
        const mrapi::TDateTime now = At(2024, 1, 10, 12);
        std::vector<mrapi::TDateTime> lasts;
        // Gives 27 readings, two hours apart. Local midnight of 10 January is 21 hours before now
        // in Tokyo and 7 in New York; both are odd, so no reading falls on the border, and 17 and
        // 10 readings count from that day.
        for (int h = -40; h <= 12; h += 2) lasts.push_back(now + h / 24.0);
        for (std::size_t i = 0; i < lasts.size(); ++i) Meter(static_cast<int>(i + 1), true, true, lasts[i]);
        TFrRecording* f = Page(now);
        for (int choice = 0; choice < 3; ++choice) {
            f->CBDate->setCurrentIndex(choice);
            const double start = f->DateTag();
            int with = 0;
            for (mrapi::TDateTime t : lasts)
                if (UTCToLocalTime(t) >= start) ++with;
            EXPECT_EQ(f->LblMtrWithRdt->text().toInt(), with) << tz << " " << choice;
            EXPECT_EQ(f->LblMtrWithoutRdt->text().toInt(), static_cast<int>(lasts.size()) - with) << tz << " " << choice;
        }
        // Deleted while its zone is still set and before the next round makes another page on the
        // same panel.
        delete f;
    }
}

TEST_F(HomePage, LinksPostTheirFolderAndTheStartDayAndHoverLikeLinks) {
    TZone zone("UTC");
    TFrRecording* f = Page(At(2024, 1, 10, 12));
    // The second choice starts one day back, on 9 January, and that day is what the two report
    // links must carry.
    f->CBDate->setCurrentIndex(1);
    auto click = [](QLabel* l) { QTest::mouseClick(l, Qt::LeftButton); };
    click(f->LblMtrCount);
    click(f->LblMtrActive);
    click(f->LblMtrInactive);
    click(f->LblRdtDayCount[3]);
    click(f->LblEvnDay[5]);
    click(f->LblMtrWithoutRdt);
    click(f->LblMtrWithRdt);
    click(f->LblMtrErrors);  // status figures are not links
    ASSERT_EQ(f->posts.size(), 7u);
    // Listed in the order of the clicks above. The seven posts also show that the eighth click, on
    // the error figure, sent nothing.
    const std::intptr_t kinds[] = {-14, -20, -21, -6, -10, -26, -25};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(f->posts[i].msg, WM_AMR_SELECTFOLDER);
        EXPECT_EQ(f->posts[i].w, kinds[i]);
    }
    EXPECT_EQ(f->posts[5].l, static_cast<std::intptr_t>(At(2024, 1, 9)));
    EXPECT_EQ(f->posts[6].l, static_cast<std::intptr_t>(At(2024, 1, 9)));

    auto* link = static_cast<TLinkLabel*>(f->LblMtrCount);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // sendEvent delivers at once, so the look can be checked on the next line without moving a
    // real pointer.
    QApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), link->palette().color(QPalette::Highlight));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HomePage, ABurstOfChangeNoticesRefreshesOnceAfterTheLast) {
    TZone zone("UTC");
    const mrapi::TDateTime now = At(2024, 1, 10, 12);
    TFrRecording* f = Page(now);
    EXPECT_EQ(f->LblRdtDayCount[0]->text(), "0");
    Meter(1, true, true, now);
    for (int i = 0; i < 30; ++i) {
        // One minute is 1/1440 of a day, so the readings run from 12:00 back to 11:31 and all fall
        // on today.
        Reading(1, now - i / 1440.0, false);
        PostAMRMessage(f, WM_AMR_DATACHANGED, okReadings, -1);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->TiRefresh->isActive());
    // The 30 notices have been delivered, yet the figure is the old one: they only started the
    // timer, and the refresh waits for it.
    EXPECT_EQ(f->LblRdtDayCount[0]->text(), "0");
    // Waits for at most 100 times 20 ms, about two seconds, and stops as soon as the timer has
    // fired.
    for (int i = 0; i < 100 && f->TiRefresh->isActive(); ++i) QTest::qWait(20);
    EXPECT_EQ(f->LblRdtDayCount[0]->text(), "30 (30 unread)");
    EXPECT_EQ(f->LblMtrCount->text(), "1");
}

}  // namespace
