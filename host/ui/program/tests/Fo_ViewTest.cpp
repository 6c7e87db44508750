/*
 * Tests the main window on top of a fully started program. Most tests post a message or trigger an
 * action, let the event queue run with Drain or ProcessUntil, and then read the tree, captions,
 * status bar or log pane. Posted messages do nothing until the queue runs, so the checks have to
 * follow that step. The layout tests close the program, look at or change the stored settings and
 * start it again to see what the new window makes of them.
 */
#include "host/ui/program/Fo_View.h"

#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_ThreadScroll.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class View : public ::testing::Test, public TProgramFixture {
protected:
    // A failed ASSERT in SetUp makes the test body be skipped, so the bodies can use V() without
    // checking for a view.
    void SetUp() override { ASSERT_TRUE(StartAndWait()); }
    // Looks up CurrentView on each call, so after a restart it gives the new window. A reference
    // kept over a close would point to the old one.
    TFoView& V() { return *CurrentView; }
    // Gives the selected node as child indexes from the root, built from the node upwards. The
    // second child of the root's third child grows from "/1" to "/2/1" to "/0/2/1". The root has
    // no parent and counts as 0, and no selection gives an empty text.
    std::string Selected() {
        QTreeWidgetItem* n = V().TreeFrame->TVMain->currentItem();
        std::string path;
        for (; n; n = n->parent()) path = "/" + std::to_string(n->parent() ? n->parent()->indexOfChild(n) : 0) + path;
        return path;
    }
};

TEST_F(View, SelectFolderMessagesSelectTheirFolder) {
    const struct {
        TAMRObjectKind kind;
        const char* path;  // child indexes from the root
    } cases[] = {{-14, "/0/0"},   {-6, "/0/1"},    {-10, "/0/2"},  {-15, "/0/3"},   {-16, "/0/4"},
                 {-9, "/0/5"},    {-7, "/0/6"},    {-8, "/0/7"},   {-11, "/0/2/0"}, {-12, "/0/2/1"},
                 {-13, "/0/2/2"}, {-18, "/0/1/0"}, {-19, "/0/2/4"}, {-20, "/0/0/0"}, {-21, "/0/0/1"},
                 {-5, "/0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PostAMRMessage(&V(), WM_AMR_SELECTFOLDER, c.kind, 0);
        Drain();
        EXPECT_EQ(Selected(), c.path);
    }
    // A kind without folder leaves the selection where it was.
    PostAMRMessage(&V(), WM_AMR_SELECTFOLDER, -15, 0);
    // The -15 before it moves the selection away from the root, where the last case left it.
    // Otherwise a wrong jump to the root would go unnoticed.
    PostAMRMessage(&V(), WM_AMR_SELECTFOLDER, -22, 0);
    Drain();
    EXPECT_EQ(Selected(), "/0/3");
    EXPECT_EQ(V().windowTitle().toStdString(), "Channels - " + AppFileDescription);
    EXPECT_EQ(V().LblClientCaption->text().toStdString(), "Channels (# 0)");  // the channels list counts its rows
}

TEST_F(View, RecordCountReplacesAnEarlierCount) {
    const struct {
        const char* caption;
        int count;
        const char* shown;
    } cases[] = {{"Meters", 5, "Meters (# 5)"},
                 {"Meters (# 5)", 7, "Meters (# 7)"},
                 {"Occurrences (last 31 days)", 2, "Occurrences (# 2)"}};
    for (const auto& c : cases) {
        V().LblClientCaption->setText(c.caption);
        // Whatever stands in brackets gives way to the count, be it an earlier count or the day
        // range: "Meters (# 5)" with 7 becomes "Meters (# 7)", not "Meters (# 5) (# 7)".
        V().ShowRecordCount(c.count);
        EXPECT_EQ(V().LblClientCaption->text().toStdString(), c.shown);
    }
}

TEST_F(View, UnreadCountsShowInBoldInTheFolderCaptions) {
    QTreeWidgetItem* occurrences = V().TreeFrame->RootNode()->child(2);
    QTreeWidgetItem* readings = V().TreeFrame->RootNode()->child(1);
    // The start wrote one unread system occurrence.
    EXPECT_EQ(occurrences->text(0).toStdString(), "Occurrences (last 31 days) (1)");
    EXPECT_TRUE(occurrences->font(0).bold());
    EXPECT_EQ(readings->text(0).toStdString(), "Meter readings (last 31 days)");
    EXPECT_FALSE(readings->font(0).bold());

    // The scheduler's maintenance may post a recount from the database: keep
    // it paused while the counts are set by hand.
    PauseScheduler([] { QCoreApplication::processEvents(); });
    // Handles recounts posted before the pause took hold, as they would overwrite the values set
    // below.
    Drain();
    program->UnreadOccurrenceCount = 0;
    program->UnreadReadingCount = 4;
    PostAMRMessage(&V(), WM_AMR_UNREADCOUNTSCHANGED, 0, 0);
    Drain();
    // Resumed only after the captions have been redrawn from the values set by hand.
    ResumeScheduler();
    EXPECT_EQ(occurrences->text(0).toStdString(), "Occurrences (last 31 days)");
    EXPECT_FALSE(occurrences->font(0).bold());
    EXPECT_EQ(readings->text(0).toStdString(), "Meter readings (last 31 days) (4)");
    EXPECT_TRUE(readings->font(0).bold());
}

TEST_F(View, TheSchedulerIndicatorPaintsIntoTheStatusBar) {
    // The scheduler loops, so its indicator moves in the "Scheduler" panel.
    EXPECT_TRUE(ProcessUntil([&] {
        // The dash moves, so no single column can be relied on: one opaque pixel anywhere from 425
        // to 463 is enough.
        for (int x = 425; x <= 463; ++x)
            if (V().SBMain->StripColourAt(x).alpha() == 255) return true;
        return false;
    }));
    // An indicator that stops clears its strip.
    TScrollThread red(V().SBMain, 600, 35, 0x000000FF);
    red.SetActive(true);
    red.Step();  // the first step puts the dash at the strip's start
    red.Step();
    // The strip starts at 600, so 602 lies just inside it. The colour has red in its lowest byte,
    // which is why 0x000000FF shows as red.
    EXPECT_EQ(V().SBMain->StripColourAt(602), QColor(Qt::red));
    // Only marks the indicator as stopped. The strip is cleared by the next Step.
    red.SetActive(false);
    red.Step();
    EXPECT_EQ(V().SBMain->StripColourAt(602).alpha(), 0);
    red.SetStatusBar(nullptr);
}

TEST_F(View, TheReadoutDetailsPaneFollowsTheGlobalLog) {
    auto logs = GetLogFileManager();
    ASSERT_TRUE(logs);
    const int h = GlobalLogHandle();
    const int before = logs->GetViewLineCount(h, lsBasic);
    logs->WriteLine(h, lsBasic, 0x000000FF, "first result");
    logs->WriteLine(h, lsBasic, 0x00000000, "second result");
    // A detail line must not appear in the pane, so the count below grows by 2 and not by 3.
    logs->WriteLine(h, lsDetail, 0x00000000, "a trace line");
    // Writing to the log does not by itself update the pane here: it reads the new lines when
    // these messages are handled.
    PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    PostMainFormMessage(WM_AMR_GLOBALDETAILSLOG, 0, 0);
    Drain();
    EXPECT_EQ(V().GlobalLogLineCount, before + 2);
    EXPECT_EQ(V().ALVGlobal->LineCount(), before + 2);
    EXPECT_EQ(V().ALVGlobal->CaretLine(), before + 1);
    const auto line = V().ALVGlobal->OnGetText(before);
    EXPECT_EQ(line.text.toStdString(), "first result");
    EXPECT_EQ(line.colour, QColor(Qt::red));
    V().ALVGlobal->SelectLines(before, before + 1);
    V().ALVGlobal->CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "first result\nsecond result");

    // While paused the pane stays as it is.
    V().TBGlobalLogPause->setChecked(true);
    logs->WriteLine(h, lsBasic, 0, "while paused");
    PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    Drain();
    EXPECT_EQ(V().GlobalLogLineCount, before + 2);
    V().TBGlobalLogPause->setChecked(false);

    V().TBGlobalLogClear->trigger();
    EXPECT_EQ(V().GlobalLogLineCount, 0);
    // An empty pane still reports one line, whose text is empty, although the count of log lines
    // is 0.
    EXPECT_EQ(V().ALVGlobal->LineCount(), 1);
    EXPECT_TRUE(V().ALVGlobal->OnGetText(0).text.isEmpty());
}

TEST_F(View, TheLayoutIsStoredAndABrokenOneGivesWayToTheDefault) {
    // Changes the layout from its default, so the next start can show that the stored one was
    // used.
    V().PnlGlobal->hide();
    V().close();
    ASSERT_TRUE(program->Closed());
    {
        // The program's own settings object is gone after the close, so the test opens one itself.
        // The block ends it before the next start.
        TRovRegCurrentUser settings;
        EXPECT_TRUE(settings.KeyExists("TFoView\\Layout"));
        EXPECT_FALSE(settings.ReadString("Form Storage\\TFoView", "Geometry", "").empty());
    }
    program.reset();
    ASSERT_TRUE(StartAndWait());
    // Asks whether the pane would show if the view did, so the answer does not depend on the view
    // being on screen yet.
    EXPECT_FALSE(V().PnlGlobal->isVisibleTo(&V()));
    EXPECT_TRUE(errors.empty());

    V().close();
    program.reset();
    {
        TRovRegCurrentUser settings;
        // Puts a value in place of the stored state that the view cannot restore.
        settings.WriteString("TFoView\\Layout", "State", "00ff00ff");
    }
    ASSERT_TRUE(StartAndWait());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].toStdString(), "Error during application start. Please, start application again.");
    // The broken layout is deleted, so the next start does not stumble over it again.
    EXPECT_FALSE(AppRegistry->KeyExists("TFoView\\Layout"));
    EXPECT_TRUE(V().PnlGlobal->isVisibleTo(&V()));
}

TEST_F(View, OpensInsideTheAvailableAreaAtFirstAndAfterAStoredPlaceOffTheScreen) {
    const QRect area = AvailableArea(&V());
    EXPECT_TRUE(area.contains(V().frameGeometry())) << V().frameGeometry().width() << "x"
                                                     << V().frameGeometry().height();
    EXPECT_GT(V().width(), area.width() / 2);  // sized to the screen, not to a fixed size
    // A place stored on a larger screen: the window comes back on this one.
    V().setGeometry(area.right() + 200, area.bottom() + 100, area.width() * 2, area.height() * 2);
    V().close();
    ASSERT_TRUE(program->Closed());
    program.reset();
    ASSERT_TRUE(StartAndWait());
    const QRect back = V().frameGeometry();
    EXPECT_TRUE(area.contains(back)) << back.x() << "," << back.y() << " " << back.width() << "x" << back.height();
}

TEST_F(View, EveryMenuItemHasAMnemonicOfItsOwnInItsMenu) {
    // Menus and submenus, each item's mnemonic unique within its menu.
    const std::function<void(QMenu*)> check = [&](QMenu* menu) {
        SCOPED_TRACE(menu->title().toStdString());
        std::set<QChar> used;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            const QString text = a->text();
            const qsizetype amp = text.indexOf('&');
            ASSERT_TRUE(amp >= 0 && amp + 1 < text.size()) << text.toStdString();
            // The insert reports false when the letter is already taken. Lower case makes "&Open"
            // and "&options" clash, as they would on the keyboard.
            EXPECT_TRUE(used.insert(text[amp + 1].toLower()).second) << text.toStdString();
            // A submenu is checked with a set of its own, so it may reuse letters of its parent.
            // The comparison with menu keeps an action that leads back to the same menu from
            // recursing without end.
            if (a->menu() && a->menu() != menu) check(a->menu());
        }
    };
    // The File, Edit and View menus take the list's own items: walk every folder.
    for (TAMRObjectKind kind : {-5, -14, -20, -6, -10, -15, -16, -9, -7, -8}) {
        SCOPED_TRACE(kind);
        // Selecting the folder brings its list's items into the menus, so they are checked only
        // after the queue has run.
        PostAMRMessage(&V(), WM_AMR_SELECTFOLDER, kind, 0);
        Drain();
        for (QAction* bar : V().menuBar()->actions())
            if (bar->menu() && bar->isVisible()) check(bar->menu());
    }
}

TEST_F(View, AnotherViewClosesWithoutEndingTheProgram) {
    // Child 5 of the root is the tasks folder, which the new window has to open as well.
    V().TreeFrame->TVMain->setCurrentItem(V().TreeFrame->RootNode()->child(5));
    V().Action("AcPopupOpenInNewWindow")->trigger();
    Drain();
    ASSERT_EQ(program->ViewCount(), 2);
    auto views = program->FormsOfClass(TAMRFormClass::View);
    // The window opened later comes second in the list. The cast holds because only forms of the
    // View class were asked for.
    auto* second = static_cast<TFoView*>(views[1]);
    // The new window selects its folder some time after it was created, so the test waits for a
    // current item.
    ASSERT_TRUE(ProcessUntil([&] { return second->TreeFrame->TVMain->currentItem() != nullptr; }));
    EXPECT_EQ(second->TreeFrame->GetNodeKind(second->TreeFrame->TVMain->currentItem()), okTasks);
    second->close();
    Drain();
    // Only the last view takes the program down: with one left, the scheduler must go on running.
    EXPECT_EQ(program->ViewCount(), 1);
    EXPECT_FALSE(program->Closed());
    EXPECT_NE(SchedulerThread, nullptr);
}

}  // namespace
