// The receiver wizard over a database made by the engine: which channels it
// offers, what it stores for a new and an edited receiver, that closing
// stores nothing, and the receivers list running it through its entry.
#include "host/wizards/drivers/Di_RcvWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/channels/Fr_Rcv.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace wizards;

namespace {

using uitest::App;

// Runs act on the wizard once it is up; a wizard that act left open is closed.
void WhenShown(std::function<void(TDiRcvWzr&)> act, std::shared_ptr<bool> shown) {
    // Must be called before the wizard is run, as Execute blocks until it closes. This function
    // returns before the poll fires, so the lambda holds copies and shared pointers and refers to
    // no local.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, tries, poll, shown] {
        auto* w = qobject_cast<TDiRcvWzr*>(QApplication::activeModalWidget());
        if (!w) {
            // 300 tries at 10 ms give the wizard about three seconds. After that shown stays
            // false, which the callers check.
            if (++*tries < 300) QTimer::singleShot(10, *poll);
            return;
        }
        *shown = true;
        act(*w);
        // A wizard that act finished or closed is no longer visible and keeps its result. One left
        // open would block the test, so it is rejected.
        if (w->isVisible()) w->reject();
    };
    QTimer::singleShot(0, *poll);
}

// A picture of the window when VTR_UI_PICTURES names a folder.
void Picture(QWidget* w, const char* name) {
    if (const char* folder = std::getenv("VTR_UI_PICTURES")) w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// The keys in the order of the grid's rows, so a comparison checks which channels are offered and
// how they are sorted.
std::vector<std::int64_t> Keys(const ui::TDbGridView& view) {
    std::vector<std::int64_t> out;
    for (int r = 0; r < view.GridModel()->rowCount(); ++r) out.push_back(view.GridModel()->Key(r).toLongLong());
    return out;
}

void FocusChannel(TDiRcvWzr& w, int id) { ui::FocusRecordByKey(*w.cxGridDBTableView, QVariant(qlonglong(id))); }

// The starting data has two free receiving channels, 1 and 3, channel 2 taken by the receiver
// Dock, and channel 4, which is of TYPE 0 and so must not be offered.
struct Receivers : ::testing::Test {
    fs::path dir;
    std::unique_ptr<engine::TDmMain> dm;
    std::vector<QString> boxes;

    void SetUp() override {
        App();
        std::string t = (fs::temp_directory_path() / "rcvwzrXXXXXX").string();
        dir = mkdtemp(t.data());
        ASSERT_TRUE(engine::CreateDatabaseStructure(dir));
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(dir / "settings.ini");
        dm = std::make_unique<engine::TDmMain>(dir);
        uitest::CollectBoxTexts(boxes);
        // North has ACTIVE 0 and is still expected among the offered channels: only the type and
        // the use by another receiver decide.
        Exec("INSERT INTO AMRCHN (ID_CHN, NAME, DRIVER, CHN_INFO, TYPE, ACTIVE, SYSCHANGED) VALUES "
             "(1, 'East', 'Sim', 'e', 1, 1, 'x'), (2, 'West', 'Sim', 'w', 1, 1, 'x'), "
             "(3, 'North', 'Sim', 'n', 1, 0, 'x'), (4, 'Plain', 'Sim', 'p', 0, 1, 'x')");
        // LAST_RECEIVE and LOG_FILENAME are filled although the wizard has no field for them, so
        // that a test can see whether an edit preserves them.
        Exec("INSERT INTO AMRRCV (ID_CHN, NAME, DESCRIPTION, AUTOSTART, ENABLED, LAST_RECEIVE, LOG_FILENAME, "
             "GENERATE_EVENTS) VALUES (2, 'Dock', 'At the dock', 0, 1, '2026-01-02 03:04:05', 'rcv2.log', 1)");
    }
    void TearDown() override {
        // The connection is closed first, so that no database file is open when the folder is
        // removed.
        dm.reset();
        ui::ResetDialogBoxes();
        engine::AppRegistry.reset();
        fs::remove_all(dir);
    }
    void Exec(const std::string& sql) { dm->DbMain().Exec(sql); }
    // The rows of AMRRCV as "id:name:description:autostart:enabled:events:last:log".
    std::vector<std::string> Rows() {
        // Each row becomes one string, so a whole table compares in one line. An enabled flag of 0
        // and no log, for example, read as in 3:Gate::1:0:1::, where the two last fields are NULL
        // and come out empty.
        SQLite::Statement q(dm->DbMain().Db(),
                            "SELECT ID_CHN, NAME, DESCRIPTION, AUTOSTART, ENABLED, GENERATE_EVENTS, "
                            "IFNULL(LAST_RECEIVE, ''), IFNULL(LOG_FILENAME, '') FROM AMRRCV ORDER BY ID_CHN");
        std::vector<std::string> out;
        while (q.executeStep()) {
            std::string row;
            for (int c = 0; c < 8; ++c) row += (c ? ":" : "") + q.getColumn(c).getString();
            out.push_back(row);
        }
        return out;
    }
    // Runs the wizard to its end with act as its user. The result is the stored receiver's id, or
    // -1 if act closed the wizard or left it open.
    int Run(int id, std::function<void(TDiRcvWzr&)> act) {
        auto shown = std::make_shared<bool>(false);
        WhenShown(std::move(act), shown);
        const int result = TDiRcvWzr::Execute(dm->DbMain(), id);
        EXPECT_TRUE(*shown);
        return result;
    }
};

}  // namespace

TEST_F(Receivers, NewReceiverIsStoredDisabledOnAFreeReceivingChannel) {
    const int id = Run(-1, [](TDiRcvWzr& w) {
        EXPECT_EQ(w.windowTitle(), "Receiver Wizard");
        EXPECT_EQ(w.EdName->text(), "New receiver");
        EXPECT_TRUE(w.CbAutoStart->isChecked());
        EXPECT_FALSE(w.CbGenerateEvents->isChecked());
        EXPECT_FALSE(w.BtPrevious->isEnabled());
        EXPECT_EQ(w.BtNext->text(), "&Next >");
        EXPECT_TRUE(w.BtNext->isDefault());
        w.EdName->clear();
        EXPECT_FALSE(w.BtNext->isEnabled()) << "an empty name";
        w.EdName->setText("Gate");
        EXPECT_TRUE(w.BtNext->isEnabled());
        w.CbGenerateEvents->setChecked(true);
        Picture(&w, "receiver_intro");
        w.BtNext->click();
        EXPECT_EQ(w.PcWizard->currentWidget(), w.TsChannel);
        EXPECT_EQ(w.BtNext->text(), "&Finish");
        EXPECT_TRUE(w.BtPrevious->isEnabled());
        // West is another receiver's, Plain is no receiving channel.
        EXPECT_EQ(Keys(*w.cxGridDBTableView), (std::vector<std::int64_t>{1, 3}));
        // The first row is focused without any choice by the user, so Finish can be used at once.
        EXPECT_EQ(w.cxGridDBTableView->FocusedRow(), 0);
        EXPECT_FALSE(w.cxGridDBTableView->isColumnHidden(w.cxGridDBTableView->GridModel()->ColumnByField("CHN_INFO")));
        EXPECT_TRUE(w.cxGridDBTableView->isColumnHidden(w.cxGridDBTableView->GridModel()->ColumnByField("ID_CHN")));
        FocusChannel(w, 3);
        Picture(&w, "receiver_channel");
        // The same button finishes on the channel page. This click stores the receiver and ends
        // the wizard.
        w.BtNext->click();
    });
    EXPECT_EQ(id, 3);
    // Gate has autostart 1, enabled 0 and events 1, with an empty description. The row of Dock
    // must be unchanged.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2:Dock:At the dock:0:1:1:2026-01-02 03:04:05:rcv2.log",
                                                "3:Gate::1:0:1::"}));
}

TEST_F(Receivers, EditToAnotherChannelMovesTheRowToTheNewKey) {
    const int id = Run(2, [](TDiRcvWzr& w) {
        EXPECT_EQ(w.EdName->text(), "Dock");
        EXPECT_EQ(w.EdDescription->text(), "At the dock");
        EXPECT_FALSE(w.CbAutoStart->isChecked());
        EXPECT_TRUE(w.CbGenerateEvents->isChecked());
        w.EdDescription->setText("Moved");
        w.CbAutoStart->setChecked(true);
        w.BtNext->click();
        // Its own channel is offered and focused.
        EXPECT_EQ(Keys(*w.cxGridDBTableView), (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_EQ(w.cxGridDBTableView->GridModel()->Key(w.cxGridDBTableView->FocusedRow()).toInt(), 2);
        FocusChannel(w, 1);
        w.BtNext->click();
    });
    // The result is the new channel's id, not the 2 that was passed in. Callers must go on with
    // the returned value.
    EXPECT_EQ(id, 1);
    // ENABLED, LAST_RECEIVE and LOG_FILENAME go with the row.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1:Dock:Moved:1:1:1:2026-01-02 03:04:05:rcv2.log"}));
}

TEST_F(Receivers, ClosingOnEitherPageStoresNothing) {
    const auto before = Rows();
    EXPECT_EQ(Run(-1, [](TDiRcvWzr& w) { w.BtClose->click(); }), -1);
    EXPECT_EQ(Run(2,
                  [](TDiRcvWzr& w) {
                      // Changes something on both pages and goes back and forth, to show that
                      // neither turning pages nor focusing a channel writes to the database.
                      w.EdName->setText("Changed");
                      w.BtNext->click();
                      FocusChannel(w, 3);
                      w.BtPrevious->click();
                      EXPECT_EQ(w.BtNext->text(), "&Next >");
                      EXPECT_FALSE(w.BtPrevious->isEnabled());
                      w.BtNext->click();
                      w.BtClose->click();
                  }),
              -1);
    EXPECT_EQ(Rows(), before);
}

TEST_F(Receivers, WithoutAFreeChannelFinishStaysDisabled) {
    // Channels 1, 2 and 3 now all have receivers and 4 does not receive, so the grid must be
    // empty.
    Exec("INSERT INTO AMRRCV (ID_CHN, NAME) VALUES (1, 'a'), (3, 'b')");
    EXPECT_EQ(Run(-1,
                  [](TDiRcvWzr& w) {
                      w.BtNext->click();
                      EXPECT_EQ(w.cxGridDBTableView->GridModel()->rowCount(), 0);
                      EXPECT_FALSE(w.BtNext->isEnabled());
                      // A click on a disabled button does nothing, so the wizard has to be still
                      // open afterwards. WhenShown then rejects it, which gives the -1.
                      w.BtNext->click();
                      EXPECT_TRUE(w.isVisible());
                      EXPECT_TRUE(w.BtPrevious->isEnabled());
                      EXPECT_TRUE(w.BtClose->isEnabled());
                  }),
              -1);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(Receivers, AMissingReceiverRowRaisesAtLoadAndAtSave) {
    try {
        // Called directly and not through Run, which expects a wizard to appear. Here loading
        // fails before one is shown.
        TDiRcvWzr::Execute(dm->DbMain(), 9);
        ADD_FAILURE() << "no exception";
    } catch (const EDiRcvWzrException& e) {
        EXPECT_STREQ(e.what(), "Internal error - IdRcv is invalid (9)");
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const auto before = Rows();
    TDiRcvWzr w(dm->DbMain());
    w.Open(2);
    FocusChannel(w, 3);
    // The row goes after it was loaded, as if someone else had deleted it, so the failure comes in
    // the middle of the save and has to end its transaction.
    Exec("DELETE FROM AMRRCV WHERE ID_CHN=2");
    EXPECT_THROW(w.SaveReceiver(), EDiRcvWzrException);
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(dm->DbMain().InTransaction()) << "rolled back";
}

TEST_F(Receivers, TheReceiversListRunsTheWizardThroughItsEntry) {
    ASSERT_TRUE(ui::TEntryPoints::Instance().Has(ui::ep::kReceiverWizard));
    ui::TDmStyles styles;
    ui::TFoMain main;
    QWidget panel;
    auto* frame = ui::TAMRMainFrame::Create<ui::TFrRcv>(&panel, engine::okReceivers);
    frame->UpdateActions();
    ASSERT_TRUE(frame->AcToolbarNew->isEnabled());
    auto shown = std::make_shared<bool>(false);
    WhenShown(
        [](TDiRcvWzr& w) {
            // Only the name is set. The channel stays at the first free one, 1, and the flags at
            // their defaults, which gives the row expected below.
            w.EdName->setText("Yard");
            w.BtNext->click();
            w.BtNext->click();
        },
        shown);
    frame->AcToolbarNew->trigger();
    EXPECT_TRUE(*shown);
    EXPECT_EQ(Rows().at(0), "1:Yard::1:0:0::");
    EXPECT_EQ(frame->FocusedKey().toLongLong(), 1);

    // An edit that moves the receiver leaves the list on its new key.
    ui::FocusRecordByKey(*frame->cxGridDBTableView, QVariant(qlonglong(2)));
    frame->cxGridDBTableView->selectRow(frame->cxGridDBTableView->FocusedRow());
    // Dock starts with ENABLED 1. It is cleared and the list refreshed before the test expects the
    // edit action to be enabled.
    Exec("UPDATE AMRRCV SET ENABLED=0 WHERE ID_CHN=2");
    ui::RefreshKeepingFocus(*frame->cxGridDBTableView);
    frame->UpdateActions();
    ASSERT_TRUE(frame->AcToolbarEdit->isEnabled());
    WhenShown(
        [](TDiRcvWzr& w) {
            w.BtNext->click();
            // Channel 1 now belongs to Yard, so 3 is the only free one left to move to. As shown
            // is already true from the first run, the focused key 3 is what proves this second
            // one.
            FocusChannel(w, 3);
            w.BtNext->click();
        },
        shown);
    frame->AcToolbarEdit->trigger();
    EXPECT_EQ(frame->FocusedKey().toLongLong(), 3);
    delete frame;
}

TEST_F(Receivers, ALockThatOutlastsTheRetriesStoresNothing) {
    engine::TDbConnection db("SeRcvTest", "DbRcvTest", dir);
    // One millisecond of waiting for each attempt lets the retries run out quickly.
    db.SetBusyTimeout(std::chrono::milliseconds(1));
    const auto before = Rows();
    TDiRcvWzr w(db);
    w.Open(2);
    w.EdName->setText("Locked out");
    {
        SQLite::Database other((dir / "AMR.db").string(), SQLite::OPEN_READWRITE);
        // Takes SQLite's write lock on a second connection. Others can still read, but the
        // wizard's save cannot begin to write.
        other.exec("BEGIN IMMEDIATE");
        EXPECT_THROW(w.SaveReceiver(), engine::EDbLockError);
        EXPECT_FALSE(db.InTransaction());
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(Rows(), before);
    // The failed save left the wizard's fields as they were, so the same object can save again
    // without being reopened.
    EXPECT_EQ(w.SaveReceiver(), 2) << "works again once the lock is gone";
    // The prefix is 13 characters long: the id and its colon, the ten of the name and the colon
    // after it.
    EXPECT_EQ(Rows().at(0).substr(0, 13), "2:Locked out:");
}
