// The task meter wizard over a database made by the engine, with a fixture
// driver (loaded with dlopen) whose channels support what their setup says.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "framework/Un_MrapiErrors.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/ui/channels/Fr_GrpMst.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/tests/UiTestSupport.h"
#include "host/wizards/tasks/Di_TskMtrWzr.h"

using namespace engine;
using namespace wizards;

namespace {

// 0x7B is 123, the DRIVER_ID that SetUp gives the fixture's channels. DriverUses finds the driver
// in the list by this id, so the constant and the SQL have to stay equal.
constexpr std::int32_t kFixtureDriver = 0x7B;
// Setup texts of the fixture channels, stored by SetUp as parameter 1. Their digits lie between 2
// and 6, the numbers the capability check asks a driver about. kCurrentOnly and kBufferedOnly
// share no digit and together make up kEverything, so pairing either with kEverything leaves just
// what the narrower one offers.
const char* const kCurrentOnly = "q2q5";
const char* const kEverything = "q2q3q4q5q6";
const char* const kBufferedOnly = "q3q4q6";

// Each test gets its own folder, database and settings file. The ids expected in the tests rest on
// the rows SetUp inserts, so a changed row there shifts results in several tests. A test either
// drives a wizard object directly without showing it, or calls a function that shows it modally
// and acts on the window through WhenShown. Members are destroyed in reverse order, so dm and
// guard go before the folder and the application object.
struct Wizard : ::testing::Test {
    uitest::TApp app;
    uitest::TempDir dir;
    // Owns the polls of WhenShown: none outlives its test.
    QObject guard;
    std::unique_ptr<TDmMain> dm;
    std::vector<QString> boxes;

    void SetUp() override {
        ASSERT_TRUE(CreateDatabaseStructure(dir.path));
        // The settings file sits in the test's own folder, so what one test stores does not reach
        // the next, while two wizards within one test share it.
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        dm = std::make_unique<TDmMain>(dir.path);
        // TakeJournal looks for the fixture driver's journal in this same folder.
        SetDriverDataFolder(dir.path);
        // The driver list is shared by the whole process, so entries of an earlier test are
        // dropped before the fixture is discovered again.
        DriverList().Clear();
        ASSERT_TRUE(DiscoverDrivers(TSKMTR_FIXTURE_DIR));
        // Listed but not loadable: nothing here creates vtr_broken.so. Id 85 is 0x55, which is why
        // the error for channel 8 reads "$0055".
        TDriverItem broken;
        broken.id = 85;
        broken.name = "Broken";
        broken.fileName = dir.path / "vtr_broken.so";
        DriverList().Add(broken);
        uitest::CollectBoxTexts(boxes);
        // Channels 1 and 3 read only current values in a single pass, 2
        // everything, 4 only buffered values in a complete run; 5 receives;
        // 6 has a driver that is not installed, 7 a setup the driver refuses,
        // 8 a driver whose library does not load.
        Exec(
            "INSERT INTO AMRCHN (ID_CHN, NAME, DESCRIPTION, DRIVER, DRIVER_ID, CHN_INFO, TYPE, ACTIVE, "
            "ST_ERROR, "
            "SYSCHANGED) VALUES "
            "(1, 'Current only', 'c1', 'Fixture', 123, 'x', 0, 1, 0, 'x'), "
            "(2, 'Everything', 'c2', 'Fixture', 123, 'x', 0, 1, 1, 'x'), "
            "(3, 'Current only too', 'c3', 'Fixture', 123, 'x', 0, 1, 0, 'x'), "
            "(4, 'Buffered only', 'c4', 'Fixture', 123, 'x', 0, 1, 0, 'x'), "
            "(5, 'Receiving', 'c5', 'Fixture', 123, 'x', 1, 1, 0, 'x'), "
            "(6, 'Unknown driver', 'c6', 'Gone', 999, 'x', 0, 1, 0, 'x'), "
            "(7, 'Refused', 'c7', 'Fixture', 123, 'x', 0, 1, 0, 'x'), "
            "(8, 'Not loading', 'c8', 'Broken', 85, 'x', 0, 1, 0, 'x')");
        // Channels 6 and 8 get no setup row because their drivers already fail before a setup
        // could matter. The text "fail" makes the fixture driver refuse channel 7.
        const std::pair<int, const char*> setups[] = {{1, kCurrentOnly},  {2, kEverything}, {3, kCurrentOnly},
                                                      {4, kBufferedOnly}, {5, kEverything}, {7, "fail"}};
        for (const auto& [chn, value] : setups)
            Exec("INSERT INTO AMRCHNCNF (ID_CHN, PARAMNO, PARAMNAME, PARAMVALUE, SYSCHANGED) VALUES (" +
                 std::to_string(chn) + ", 1, 'Caps', '" + value + "', 'x')");
        // Shown: 1, 2, 3, 4. Not shown: 5 (receiving channel), 6 (no site),
        // 7 (hidden), 8 (no current meter).
        Exec(
            "INSERT INTO AMRMST (ID_MST, SITE, ID_CHN, ACTIVE, ST_ERROR, RMTVISIBLE, SYSCHANGED) VALUES "
            "(1, 'P1', 1, 1, 0, 1, 'x'), (2, 'P2', 1, 1, 1, 1, 'x'), (3, 'P3', 2, 1, 0, 1, 'x'), "
            "(4, 'P4', 3, 1, 0, 1, 'x'), (5, 'P5', 5, 1, 0, 1, 'x'), (6, NULL, 2, 1, 0, 1, 'x'), "
            "(7, 'P7', 2, 1, 0, 0, 'x'), (8, 'P8', 2, 1, 0, 1, 'x')");
        // The link row of meter m has the id m too, so ID_MSTMTP equals ID_MST throughout and
        // AMRMTR can be filled with the same number.
        for (int m = 1; m <= 8; ++m) {
            Exec("INSERT INTO AMRMSTMTP (ID_MSTMTP, ID_MST, ID_MTP, SYSCHANGED) VALUES (" +
                 std::to_string(m) + ", " + std::to_string(m) + ", 1, 'x')");
            // A NULL end date marks a meter still in place; only meter 8 gets a date and so drops
            // out of the list. The parentheses keep the conditional a single operand of the string
            // concatenation.
            Exec("INSERT INTO AMRMTR (ID_MSTMTP, RE_MTR, DT_END, SYSCHANGED) VALUES (" + std::to_string(m) +
                 ", 'M', " + (m == 8 ? "45000" : "NULL") + ", 'x')");
        }
        // Grouping 1: channels 2 then 3; grouping 2: the receiving channel, then 1.
        Exec("INSERT INTO AMRGRP (ID_GRP, NAME, SYSCHANGED) VALUES (1, 'North', 'x'), (2, 'South', 'x')");
        // By way of their meters: grouping 1 holds meter 3 (channel 2) and meter 4 (channel 3),
        // grouping 2 holds meter 5 (channel 5) and meter 1 (channel 1).
        Exec(
            "INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (1, 3, 'x'), (1, 4, 'x'), (2, 5, "
            "'x'), "
            "(2, 1, 'x')");
        // The task starts with KIND 1 and MODE 0. Tests that save it expect KIND 0 afterwards, so
        // the 1 here is what makes that change visible.
        Exec(
            "INSERT INTO AMRTSK (ID_TSK, NAME, KIND, READOUT_TYPE, VAL_TYPE1, VAL_TYPE2, VAL_TYPE3, STATUS, "
            "ENABLED, "
            "NEXT_RUN, MODE) VALUES (1, 'Task', 1, 0, 1, 0, 0, 0, 1, 0, 0)");
    }
    // gtest runs this even when an ASSERT stopped SetUp half way, so dm may still be null; reset
    // accepts that. Queued events are handled first, while the database, the drivers and the box
    // recorder still exist.
    void TearDown() override {
        uitest::Drain();
        UnloadAllDrivers();
        ui::ResetDialogBoxes();
        dm.reset();
        AppRegistry.reset();
    }
    void Exec(const std::string& sql) { dm->DbMain().Exec(sql); }
    // Renders a query as text: a comma after each value and a semicolon after each row. One row
    // with 2 and 0 gives "2,0,;", no rows give an empty string, and a NULL looks the same as an
    // empty text.
    std::string Dump(const std::string& sql) {
        SQLite::Statement q(dm->DbMain().Db(), sql);
        std::string out;
        while (q.executeStep()) {
            for (int c = 0; c < q.getColumnCount(); ++c) out += q.getColumn(c).getString() + ",";
            out += ";";
        }
        return out;
    }
    // A snapshot of what a task consists of in the database, for comparing before and after.
    // AMRTSKOBJ is ordered by rowid, so rewriting the same objects in another order would also
    // show as a difference.
    std::string TaskRows() {
        return Dump("SELECT * FROM AMRTSK") + "|" + Dump("SELECT * FROM AMRTSKCNF ORDER BY PARAMNO") + "|" +
               Dump("SELECT * FROM AMRTSKOBJ ORDER BY rowid");
    }
    // Reads the journal and deletes it, so the next call returns only lines written since. If the
    // driver wrote nothing there is no file, and the result is an empty list.
    std::vector<std::string> TakeJournal() {
        std::vector<std::string> lines;
        std::ifstream in(dir.path / "tskmtr-journal.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::filesystem::remove(dir.path / "tskmtr-journal.txt");
        return lines;
    }
    // The driver's use count in the list; 0 means that each use taken during a check has been
    // given back.
    int DriverUses() { return DriverList().GetItem(DriverList().IndexOfID(kFixtureDriver)).useCount; }
    // A picture of the window when VTR_UI_PICTURES names a folder.
    static void Picture(QWidget& w, const char* name) {
        if (const char* folder = std::getenv("VTR_UI_PICTURES"))
            w.grab().save(QString("%1/%2.png").arg(folder, name));
    }
    // Row keys from top to bottom, so comparing them checks the order as well as the content.
    static std::vector<std::int64_t> Keys(const ui::TDbGridView& view) {
        std::vector<std::int64_t> out;
        for (int r = 0; r < view.GridModel()->rowCount(); ++r)
            out.push_back(view.GridModel()->Key(r).toLongLong());
        return out;
    }
    // Replaces the current selection. Each select call adds one whole row to the earlier ones, and
    // the order of the keys has no influence on the order in which the wizard reports them. A
    // failed ASSERT leaves only this function, not the calling test.
    static void Select(ui::TDbGridView& view, const std::vector<std::int64_t>& keys) {
        view.clearSelection();
        for (std::int64_t k : keys) {
            const int row = view.GridModel()->FindKey(QVariant(static_cast<qlonglong>(k)));
            ASSERT_GE(row, 0) << k;
            view.selectionModel()->select(view.GridModel()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Runs act on the wizard once it shows modally (polled for at most 5 s);
    // closes it with Cancel when act left it open.
    void WhenShown(std::function<void(TDiTskMtrWzr&)> act, bool* shown = nullptr) {
        // Shared, because the stored function is copied for each timer; a counter held by value
        // would start again in each copy.
        auto tries = std::make_shared<int>(0);
        // On the heap, because the function has to schedule itself again after WhenShown has
        // returned.
        auto poll = std::make_shared<std::function<void()>>();
        // Qt drops a pending single shot when its context object is destroyed, which is how guard
        // ends a poll that is still waiting at the end of a test.
        QObject* context = &guard;
        *poll = [act, tries, poll, shown, context] {
            auto* w = qobject_cast<TDiTskMtrWzr*>(QApplication::activeModalWidget());
            if (!w) {
                // 500 tries 10 ms apart make the 5 s. Giving up raises no failure by itself: shown
                // stays false and act has not run, so the caller has to notice.
                if (++*tries < 500) QTimer::singleShot(10, context, *poll);
                return;
            }
            if (shown) *shown = true;
            act(*w);
            // The modal call in the test returns only when the window closes. An act that clicked
            // Finish has already hidden it, and then no Cancel follows.
            if (w->isVisible()) w->BtnCancel->click();
        };
        // Nothing runs yet. The first poll comes with the next event loop, normally the one of the
        // modal window, so WhenShown has to be called before the function that opens it.
        QTimer::singleShot(0, context, *poll);
    }
    // "01..." for the six value-type buttons, then the two run-mode buttons.
    static std::string Enabled(const TDiTskMtrWzr& w) {
        // Positions 0 to 5 follow the choice numbers that ValueChoice returns; 6 is the single
        // pass and 7 the repeated run. So "10000010" means immediate values in a single pass and
        // nothing else.
        std::string s;
        for (QRadioButton* b : {w.RBImmediate, w.RBBuffered, w.RBLogged, w.RBImmBuf, w.RBBufImm, w.RBLogImm,
                                w.RBSingle, w.RBRepeated})
            s += b->isEnabled() ? '1' : '0';
        return s;
    }
};

}  // namespace

// Button 1 of the first page leads to the meters and button 2 to the channels.
TEST_F(Wizard, MeterListShowsCurrentVisibleMetersOfReadoutChannelsWithTheirStatus) {
    TDiTskMtrWzr w(dm->DbMain());
    w.RGSelect->button(1)->click();
    w.AcNextExecute();
    ASSERT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgMeters);
    EXPECT_EQ(Keys(*w.GridMtr), (std::vector<std::int64_t>{1, 2, 3, 4}));
    const ui::TDbGridModel& m = *w.GridMtr->GridModel();
    // Looked up by name because the status column is hidden by default; the model still delivers
    // its text.
    const int status = m.ColumnByName("cxColStatus");
    // Row 0 is meter 1 without errors. Row 1 is meter 2, whose own ST_ERROR is 1. Row 2 is meter
    // 3, which is fine itself but hangs on channel 2, whose ST_ERROR is 1.
    EXPECT_EQ(m.DisplayText(0, status), "No error");
    EXPECT_EQ(m.DisplayText(1, status), "Meter error");
    EXPECT_EQ(m.DisplayText(2, status), "Channel error");
    std::vector<QString> shown;
    for (int c : w.GridMtr->VisibleColumns()) shown.push_back(m.Columns()[c].caption);
    EXPECT_EQ(shown,
              (std::vector<QString>{"Site ID", "Site No", "Meter ID on file", "Fabrication Number on file",
                                    "Site address", "StN1", "StN2", "Customer", "Channel"}));
    w.AcPrevExecute();
    w.RGSelect->button(2)->click();
    w.AcNextExecute();
    // Channel 5 is missing because its TYPE is 1. Channels 6, 7 and 8 are listed although their
    // drivers fail: the list does not ask the drivers, the step to the finish page does.
    EXPECT_EQ(Keys(*w.GridChn), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 7, 8})) << "readout channels only";
}

// The inner block destroys the first wizard before the second is built, so the changed column can
// only arrive through the stored layout. The channel grid is checked as well, to show that its
// hidden column stays hidden.
TEST_F(Wizard, GridLayoutsAreKeptBetweenCalls) {
    int status = -1;
    {
        TDiTskMtrWzr w(dm->DbMain());
        status = w.GridMtr->GridModel()->ColumnByName("cxColStatus");
        ASSERT_TRUE(w.GridMtr->isColumnHidden(status));
        w.GridMtr->SetColumnVisible(status, true);
    }
    TDiTskMtrWzr again(dm->DbMain());
    EXPECT_FALSE(again.GridMtr->isColumnHidden(status));
    EXPECT_TRUE(again.GridChn->isColumnHidden(again.GridChn->GridModel()->ColumnByName("cxColActive")));
}

TEST_F(Wizard, NextOnAListPageWaitsForASelectionAndTheRowButtonsWork) {
    TDiTskMtrWzr w(dm->DbMain());
    EXPECT_FALSE(w.BtnPrev->isEnabled());
    EXPECT_EQ(w.BtnNext->text(), "&Next >");
    w.RGSelect->button(1)->click();
    w.BtnNext->click();
    ASSERT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgMeters);
    EXPECT_FALSE(w.BtnNext->isEnabled());
    EXPECT_TRUE(w.BtnPrev->isEnabled());
    w.AcSelAllMtrExecute();
    EXPECT_TRUE(w.BtnNext->isEnabled());
    EXPECT_EQ(w.GetSelectedIds(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    w.AcUnselAllMtrExecute();
    EXPECT_FALSE(w.BtnNext->isEnabled());
    // Inverting {2, 4} within the listed {1, 2, 3, 4} leaves {1, 3}.
    Select(*w.GridMtr, {2, 4});
    w.AcInvSelMtrExecute();
    EXPECT_EQ(w.GetSelectedIds(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_TRUE(w.BtnNext->isEnabled());
    // Meters 1 and 3 use channels 1 and 2, which the fixture driver accepts, so the finish page
    // opens without an error and Next becomes Finish.
    w.BtnNext->click();
    EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish);
    EXPECT_EQ(w.BtnNext->text(), "&Finish");
    EXPECT_TRUE(w.NextFinishes());
    w.BtnPrev->click();
    EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgMeters) << "back to the list page";
    EXPECT_EQ(w.BtnNext->text(), "&Next >");
    EXPECT_FALSE(w.NextFinishes());
    EXPECT_EQ(w.GetSelectedIds(), (std::vector<std::int32_t>{1, 3})) << "the selection stays";
    w.BtnPrev->click();
    EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgSelection);
    EXPECT_FALSE(w.BtnPrev->isEnabled());
}

// Runs the check for several selections and compares the offered buttons, the preselected choice
// and the questions the driver received. The offer is the intersection of what the channels
// support.
TEST_F(Wizard, CapabilityCheckOffersWhatEveryChannelSupports) {
    // Start of a journal line: parameter number and value of the channel's setup. Question 2 to a
    // current-only channel is logged as "1,q2q5|2".
    const std::string cur = std::string("1,") + kCurrentOnly, all = std::string("1,") + kEverything,
                      buf = std::string("1,") + kBufferedOnly;
    // mode is 0 for all meters, 1 for meters, 2 for channels and 3 for groupings, and ids are of
    // that kind. note is expected just where a later channel takes away something the first one
    // offered: {2, 3} narrows, {1, 2} does not. Where the default button is not offered, choice
    // and readoutType move to one that is, as 1 and 1 for channel 4.
    const struct {
        const char* name;
        int mode;
        std::vector<std::int32_t> ids;
        bool note;
        std::string enabled;  // see Enabled
        int choice;
        int readoutType;
        std::vector<std::string> asked;  // channel setups in the order asked
    } cases[] = {
        {"current-only channel first", 2, {1, 2}, false, "10000010", 0, 0, {cur, all}},
        {"current-only channel last", 2, {2, 3}, true, "10000010", 0, 0, {all, cur}},
        {"one channel supporting everything", 2, {2}, false, "11111111", 0, 0, {all}},
        {"buffered only: fallbacks", 2, {4}, false, "01100001", 1, 1, {buf}},
        {"buffered only after everything", 2, {2, 4}, true, "01100001", 1, 1, {all, buf}},
        {"no channel", 2, {}, false, "11111111", 0, 0, {}},
        {"meters of two channels, each channel asked once",
         1,
         {1, 2, 3},
         false,
         "10000010",
         0,
         0,
         {cur, all}},
        {"meters in the reverse channel order", 1, {3, 4}, true, "10000010", 0, 0, {all, cur}},
        {"grouping members' channels", 3, {1}, true, "10000010", 0, 0, {all, cur}},
        {"receiving channel of a grouping skipped", 3, {2}, false, "10000010", 0, 0, {cur}},
        {"all meters", 0, {}, false, "10000010", 0, 0, {cur, all, cur}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the journal, so that only the questions of this case are compared below.
        TakeJournal();
        TDiTskMtrWzr w(dm->DbMain());
        // All meters need no ids, so this case goes through the Next button of the first page,
        // where that choice is preset. The others hand their ids straight to the check.
        if (c.mode == 0) {
            w.BtnNext->click();
            ASSERT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish) << "all meters skip the lists";
        } else {
            w.PrepareReadingSpecification(c.ids, static_cast<std::uint8_t>(c.mode));
        }
        // isHidden instead of isVisible: the wizard is not shown here, and isVisible would be
        // false for all its children.
        EXPECT_EQ(!w.LblNote->isHidden(), c.note);
        EXPECT_EQ(Enabled(w), c.enabled);
        EXPECT_EQ(w.ValueChoice(), c.choice);
        EXPECT_EQ(w.ReadoutType(), c.readoutType);
        EXPECT_EQ(w.RBRepeated->isChecked(), c.readoutType == 1);
        // Retries are offered only for immediate values alone in a single pass, that is choice 0
        // with readout type 0.
        EXPECT_EQ(w.GBRetry->isHidden(), c.choice != 0 || c.readoutType != 0);
        std::vector<std::string> expected;
        // Five questions per channel in rising order, so two asked channels give ten journal
        // lines.
        for (const std::string& setup : c.asked)
            for (int q = 2; q <= 6; ++q) expected.push_back(setup + "|" + std::to_string(q));
        EXPECT_EQ(TakeJournal(), expected);
        EXPECT_EQ(DriverUses(), 0) << "released after every channel";
    }
}

// The three channels fail at different points: 6 has an unlisted driver id (999 is 0x3E7), 7 a
// refused setup and 8 a library that cannot be loaded. Each is expected to give one message box
// and a finish page whose Next does not finish.
TEST_F(Wizard, ADriverErrorOnNextLeavesOnlyBackAndCancel) {
    const struct {
        std::int64_t channel;
        QString message;
    } cases[] = {{6, "$03E7 is unknown driver ID."},
                 {7, "Setup is invalid"},
                 {8, "Driver with id $0055 is not completely installed. Contact driver supplier."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        boxes.clear();
        TDiTskMtrWzr w(dm->DbMain());
        w.RGSelect->button(2)->click();
        w.BtnNext->click();
        Select(*w.GridChn, {c.channel});
        w.BtnNext->click();
        EXPECT_EQ(boxes, std::vector<QString>{c.message});
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish);
        EXPECT_EQ(w.BtnNext->text(), "&Next >");
        EXPECT_FALSE(w.NextFinishes());
        EXPECT_EQ(DriverUses(), 0);
        w.BtnPrev->click();
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgChannels);
    }
    // Asked for a reading on demand, the error leaves before the form shows.
    bool shown = false;
    WhenShown([](TDiTskMtrWzr&) {}, &shown);
    // 9 is a filler; finding it unchanged afterwards shows that the failed call did not write to
    // its output.
    std::uint8_t type = 9, modes[3] = {9, 9, 9};
    std::int32_t retries = 9;
    EXPECT_THROW(TDiTskMtrWzr::AskReadingSpecification({6}, 2, type, modes, retries), EDriversManagmentError);
    // Lets the waiting poll run once more; with no modal window open it leaves shown false.
    uitest::Drain();
    EXPECT_FALSE(shown);
    EXPECT_EQ(type, 9);
}

TEST_F(Wizard, ValueTypeChoicesRoundTripThroughTheTask) {
    // Each stored pair opens with its button checked; another button saves its triple.
    const struct {
        int v1, v2, choice;
    } pairs[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {1, 2, 3}, {2, 1, 4}, {3, 1, 5}, {0, 0, 0}, {3, 2, 0}};
    // Indexed by choice number, in the same order as the buttons array below.
    const std::string triples[] = {"1,0,0,", "2,0,0,", "3,0,0,", "1,2,0,", "2,1,0,", "3,1,0,"};
    Exec("UPDATE AMRTSK SET MODE=2");
    // Object 2 is channel 2, which supports everything, so no button is disabled and each stored
    // pair can appear as it is. The pairs {0, 0} and {3, 2} match no button and fall back to
    // choice 0.
    Exec("INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (1, 2)");
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.v1 * 10 + p.v2);
        Exec("UPDATE AMRTSK SET VAL_TYPE1=" + std::to_string(p.v1) + ", VAL_TYPE2=" + std::to_string(p.v2) +
             ", VAL_TYPE3=0");
        TDiTskMtrWzr w(dm->DbMain());
        w.TaskId = 1;
        w.AcLoadSetupExecute();
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgSelection);
        EXPECT_EQ(w.RGSelect->checkedId(), 2);
        w.BtnNext->click();
        EXPECT_EQ(w.GetSelectedIds(), std::vector<std::int32_t>{2}) << "the stored channel is selected";
        w.BtnNext->click();
        ASSERT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish);
        QRadioButton* const buttons[] = {w.RBImmediate, w.RBBuffered, w.RBLogged,
                                         w.RBImmBuf,    w.RBBufImm,   w.RBLogImm};
        EXPECT_TRUE(buttons[p.choice]->isChecked());
        // The neighbouring button, with 5 wrapping round to 0, so the saved triple differs from
        // the loaded one. Over all pairs each of the six triples is saved at least once.
        const int other = (p.choice + 1) % 6;
        buttons[other]->click();
        w.AcSaveSetupExecute();
        EXPECT_EQ(Dump("SELECT VAL_TYPE1, VAL_TYPE2, VAL_TYPE3 FROM AMRTSK"), triples[other] + ";");
    }
    EXPECT_EQ(Dump("SELECT MODE, KIND FROM AMRTSK"), "2,0,;");
}

TEST_F(Wizard, RetryGroupFollowsTheButtonsButTheCountIsAlwaysSaved) {
    Exec("UPDATE AMRTSK SET MODE=2");
    Exec("INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (1, 2)");
    TDiTskMtrWzr w(dm->DbMain());
    w.TaskId = 1;
    w.AcLoadSetupExecute();
    w.BtnNext->click();
    w.BtnNext->click();
    EXPECT_FALSE(w.GBRetry->isHidden());
    w.RBRepeated->click();
    EXPECT_TRUE(w.GBRetry->isHidden());
    w.RBSingle->click();
    EXPECT_FALSE(w.GBRetry->isHidden());
    w.RBBuffered->click();
    EXPECT_TRUE(w.GBRetry->isHidden());
    w.RBRepeated->click();
    // Set while the group is hidden: hiding it must not keep the count from being saved.
    w.SERetry->setValue(7);
    w.AcSaveSetupExecute();
    EXPECT_EQ(LoadTaskRetryCount(dm->DbMain(), 1), 7);
    EXPECT_EQ(Dump("SELECT READOUT_TYPE, VAL_TYPE1 FROM AMRTSK"), "1,2,;");

    // A second wizard knows only what the database holds, and its values are there right after
    // loading, before the finish page has been opened.
    TDiTskMtrWzr again(dm->DbMain());
    again.TaskId = 1;
    again.AcLoadSetupExecute();
    EXPECT_EQ(again.SERetry->value(), 7);
    EXPECT_EQ(again.ReadoutType(), 1);
}

TEST_F(Wizard, TaskSetupSavesOnFinishAndWritesNothingOnCancel) {
    ui::TEntryPoints& entries = ui::TEntryPoints::Instance();
    const auto edit = entries.Get<int(int)>(ui::ep::kEditTaskMeters);
    ASSERT_TRUE(edit) << "registered at start";
    // 77 is no meter of the fixture, so finding it later proves that the object rows were left
    // alone.
    Exec("INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (1, 77)");

    // Cancel after changing every page writes nothing.
    const std::string before = TaskRows();
    // The act leaves the wizard open on purpose; WhenShown then clicks Cancel. The entry returns
    // -1 for that and the task's id after Finish.
    WhenShown([](TDiTskMtrWzr& w) {
        w.RGSelect->button(1)->click();
        w.BtnNext->click();
        w.AcSelAllMtrExecute();
        w.BtnNext->click();
        w.RBRepeated->click();
        w.SERetry->setValue(3);
    });
    EXPECT_EQ(edit(1), -1);
    EXPECT_EQ(TaskRows(), before);

    // All meters: straight to the finish page and back; the objects stay.
    WhenShown([](TDiTskMtrWzr& w) {
        Picture(w, "TDiTskMtrWzr_selection");
        w.BtnNext->click();
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish);
        w.BtnPrev->click();
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgSelection);
        w.BtnNext->click();
        w.BtnNext->click();
    });
    EXPECT_EQ(edit(1), 1);
    EXPECT_EQ(Dump("SELECT MODE, KIND, READOUT_TYPE, VAL_TYPE1 FROM AMRTSK"), "0,0,0,1,;");
    EXPECT_EQ(Dump("SELECT ID_OBJ FROM AMRTSKOBJ"), "77,;");
    // The 3 entered in the cancelled round has left no trace.
    EXPECT_EQ(LoadTaskRetryCount(dm->DbMain(), 1), 0);

    // Selected meters: the objects are rewritten in grid order.
    WhenShown([](TDiTskMtrWzr& w) {
        w.RGSelect->button(1)->click();
        w.BtnNext->click();
        // Picked as 4, 1 but stored as 1, 4, and the old object 77 is gone.
        Select(*w.GridMtr, {4, 1});
        w.BtnNext->click();
        w.BtnNext->click();
    });
    EXPECT_EQ(edit(1), 1);
    EXPECT_EQ(Dump("SELECT MODE FROM AMRTSK"), "1,;");
    EXPECT_EQ(Dump("SELECT ID_OBJ FROM AMRTSKOBJ ORDER BY rowid"), "1,;4,;");
}

TEST_F(Wizard, AMissingTaskRaisesAtLoadAndRollsBackAtSave) {
    bool shown = false;
    WhenShown([](TDiTskMtrWzr&) {}, &shown);
    try {
        TDiTskMtrWzr::EditTaskMeters(99);
        ADD_FAILURE() << "no exception";
    } catch (const EDiTskMtrWzrException& e) {
        EXPECT_STREQ(e.what(), "Internal error - IdTsk is invalid (99)");
    }
    uitest::Drain();
    EXPECT_FALSE(shown);

    TDiTskMtrWzr w(dm->DbMain());
    w.TaskId = 1;
    w.AcLoadSetupExecute();
    // The task vanishes between loading and saving. The save has to raise, leave no row in
    // AMRTSKCNF and close its transaction.
    Exec("DELETE FROM AMRTSK");
    w.SERetry->setValue(5);
    EXPECT_THROW(w.AcSaveSetupExecute(), EDiTskMtrWzrException);
    EXPECT_EQ(Dump("SELECT COUNT(*) FROM AMRTSKCNF"), "0,;");
    EXPECT_FALSE(dm->DbMain().InTransaction());
}

TEST_F(Wizard, ReadingSpecificationAnswersTheListsWithoutWriting) {
    const std::string before = TaskRows() + Dump("SELECT COUNT(*) FROM AMRTSK");
    WhenShown([](TDiTskMtrWzr& w) {
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgFinish);
        EXPECT_TRUE(w.BtnPrev->isHidden());
        EXPECT_EQ(w.BtnNext->text(), "&Finish");
        EXPECT_EQ(w.windowTitle(), "Task meter setup");
        Picture(w, "TDiTskMtrWzr_finish");
        w.RBBufImm->click();
        w.RBRepeated->click();
        w.SERetry->setValue(4);
        w.BtnNext->click();
    });
    const auto chosen = ui::AskReadingChoice({2}, 2);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->readoutType, 1);
    // Buffered before immediate is stored as 2, 1, with the unused third place 0.
    EXPECT_EQ(std::vector<int>(chosen->modes, chosen->modes + 3), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(chosen->retryCount, 4);

    WhenShown([](TDiTskMtrWzr& w) { w.BtnCancel->click(); });
    EXPECT_FALSE(ui::AskReadingChoice({3, 4}, 1));
    EXPECT_EQ(TaskRows() + Dump("SELECT COUNT(*) FROM AMRTSK"), before);
}

TEST_F(Wizard, GroupingMembersComeFromTheMetersOrChannelsPage) {
    // Finish with nothing selected: an empty list, not none.
    WhenShown([](TDiTskMtrWzr& w) {
        EXPECT_EQ(w.windowTitle(), "Add into meter grouping");
        EXPECT_EQ(w.CurrentPage(), TDiTskMtrWzr::pgMeters);
        EXPECT_EQ(
            w.LblMtr->text(),
            "Here you can select which meters you want include. You can select or unselect the items by "
            "clicking on them or using the Shift or Ctrl keys.");
        EXPECT_TRUE(w.BtnPrev->isHidden());
        // Unlike the list pages of the task set-up, an empty selection is allowed here. Finish
        // then returns an empty list, while Cancel returns no list at all.
        EXPECT_TRUE(w.BtnNext->isEnabled());
        EXPECT_EQ(w.BtnNext->text(), "&Finish");
        w.BtnNext->click();
    });
    const auto none = TDiTskMtrWzr::SelectMeters();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    WhenShown([](TDiTskMtrWzr& w) { w.BtnCancel->click(); });
    EXPECT_FALSE(TDiTskMtrWzr::SelectChannels());

    // Through the grouping editor's members frame.
    ui::TFrGrpMst members(nullptr, nullptr);
    members.Load(dm->DbMain(), dir.path.string(), "");
    WhenShown([](TDiTskMtrWzr& w) {
        Select(*w.GridMtr, {3, 1});
        Picture(w, "TDiTskMtrWzr_meters");
        w.BtnNext->click();
    });
    members.AddMeters();
    EXPECT_EQ(members.Members(), (std::vector<std::int32_t>{1, 3}));
    WhenShown([](TDiTskMtrWzr& w) {
        EXPECT_EQ(
            w.LblChn->text(),
            "Here you can select which channels you want include. You can select or unselect the items by "
            "clicking on them or using the Shift or Ctrl keys.");
        Select(*w.GridChn, {1});
        w.BtnNext->click();
    });
    members.AddChannels();
    // Channel 1 brings meters 1 and 2. Meter 1 is already a member, so only 2 is appended behind
    // the existing 1 and 3.
    EXPECT_EQ(members.Members(), (std::vector<std::int32_t>{1, 3, 2}));
}
