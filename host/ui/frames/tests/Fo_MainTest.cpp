/*
 * Checks how the main form distributes notifications: a message posted to it, often from a worker
 * thread, is handled on the main thread and passed on to registered windows by class and to list
 * frames by object kind. Recording windows and frames keep what reaches them, and a real database
 * supplies the unread counts and the shared task list. Posting and handling are separate steps, so
 * nothing arrives until the test runs the event loop. Some messages are translated or merged on
 * the way, which is why the tests compare whole sequences.
 */
#include "host/ui/frames/Fo_Main.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fr_AMRMainFrame.h"
#include "host/ui/tests/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace engine;
using namespace ui;

namespace {

struct TGot {
    std::uint32_t msg;
    std::intptr_t w, l;
    bool mainThread = true;
    // Leaves out mainThread, so expected values need not state it; the thread is checked on its
    // own where it matters.
    bool operator==(const TGot& o) const { return msg == o.msg && w == o.w && l == o.l; }
};

// GoogleTest finds this by argument lookup and uses it to show readable triples when a comparison
// fails.
void PrintTo(const TGot& g, std::ostream* os) { *os << "(" << g.msg << ", " << g.w << ", " << g.l << ")"; }

// Keeps the order of arrival, so the result can be compared as a sequence.
std::vector<TGot> Only(const std::vector<TGot>& got, std::uint32_t msg) {
    std::vector<TGot> out;
    for (const auto& g : got)
        if (g.msg == msg) out.push_back(g);
    return out;
}

// A window that records every notification it is given.
class TRecorder : public QObject {
public:
    std::vector<TGot> got;
    bool event(QEvent* e) override {
        if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
            got.push_back({m->Msg(), m->WParam(), m->LParam(), QThread::currentThread() == qApp->thread()});
            return true;
        }
        return QObject::event(e);
    }
};

// Records a message and then hands it to the base class, so the frame still reacts as usual.
class TRecFrame : public TAMRMainFrame {
public:
    using TAMRMainFrame::TAMRMainFrame;
    std::vector<TGot> got;
    void AMRMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        got.push_back({msg, w, l, QThread::currentThread() == qApp->thread()});
        TAMRMainFrame::AMRMessage(msg, w, l);
    }
};

// Joins before returning, so all messages are queued when the caller drains. None is handled
// earlier, as the main thread is blocked in the join.
void PostFromWorker(std::uint32_t msg, std::intptr_t w, std::intptr_t l, int times = 1) {
    std::thread t([=] {
        for (int i = 0; i < times; ++i) PostMainFormMessage(msg, w, l);
    });
    t.join();
}

// Registers two views and one window of each other class, so a test can see both who is told and
// who is left alone.
class Hub : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        // The tables must exist before the data module opens the folder.
        ASSERT_TRUE(CreateDatabaseStructure(tmp.path));
        dm = std::make_unique<TDmMain>(tmp.path);
        main = std::make_unique<TFoMain>();
        for (auto* r : {&view1, &view2}) main->RegisterForm(r, TAMRFormClass::View);
        main->RegisterForm(&chart, TAMRFormClass::Chart);
        main->RegisterForm(&exportWin, TAMRFormClass::Export);
        main->RegisterForm(&meterEditor, TAMRFormClass::MeterEditor);
        main->RegisterForm(&channelEditor, TAMRFormClass::ChannelEditor);
        main->RegisterForm(&other, TAMRFormClass::Other);
    }
    void TearDown() override {
        // Frames go first, while the main form that lists them still exists, and the data module
        // goes last because the form reads its counts from it. The recorders are members and
        // outlive the form.
        frames.clear();
        main.reset();
        dm.reset();
    }
    // The vector owns the frame; the returned pointer is valid until frames is cleared.
    TRecFrame* AddFrame(TAMRObjectKind kind) {
        frames.push_back(std::unique_ptr<TRecFrame>(TAMRMainFrame::Create<TRecFrame>(nullptr, kind)));
        return frames.back().get();
    }

    uitest::TempDir tmp;
    std::unique_ptr<TDmMain> dm;
    std::unique_ptr<TFoMain> main;
    TRecorder view1, view2, chart, exportWin, meterEditor, channelEditor, other;
    std::vector<std::unique_ptr<TRecFrame>> frames;
};

}  // namespace

TEST_F(Hub, ReadingsStoredOnAWorkerReachViewsChartsAndEditorsOnTheMainThreadOnceEach) {
    TRecFrame* readings = AddFrame(okReadings);
    TRecFrame* occurrences = AddFrame(okOccurrences);
    // One unread reading, which the main form counts when it handles the messages below.
    dm->DbMain().Exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (1, '2024-01-01', '2024-01-01')");
    std::thread worker([] {
        // The ids differ, so the two messages must arrive separately and in this order instead of
        // being merged.
        PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, 7);
        PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, 8);
    });
    worker.join();
    uitest::Drain();

    const std::vector<TGot> expected = {{WM_AMR_DATACHANGED, okReadings, 7, true},
                                        {WM_AMR_DATACHANGED, okReadings, 8, true}};
    for (TRecorder* r : {&view1, &view2, &chart, &exportWin, &meterEditor, &channelEditor}) {
        EXPECT_EQ(Only(r->got, WM_AMR_DATACHANGED), expected);
        for (const auto& g : r->got) EXPECT_TRUE(g.mainThread);
    }
    // The views hear of the new unread count; nothing else goes to a window
    // that does not show readings.
    EXPECT_FALSE(Only(view1.got, WM_AMR_UNREADCOUNTSCHANGED).empty());
    EXPECT_EQ(main->UnreadReadingCount, 1);
    EXPECT_TRUE(other.got.empty());
    EXPECT_TRUE(readings->got.empty());  // frames hear of it through their view
    EXPECT_TRUE(occurrences->got.empty());
}

TEST_F(Hub, ABurstOfTaskChangesReopensTheTaskListOnceAndBracketsEveryTaskFrameOnce) {
    TRecFrame* tasks1 = AddFrame(okTasks);
    TRecFrame* tasks2 = AddFrame(okTasks);
    TRecFrame* groups = AddFrame(okGroupings);
    // Opened while the table is empty. The row inserted next stays invisible to this query until
    // it is reopened.
    dm->OpenSharedQuery(dm->QuTsk);
    ASSERT_TRUE(dm->QuTsk.Rows().rows.empty());
    dm->DbMain().Exec(
        "INSERT INTO AMRTSK (NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES ('T', 0, 1, '2024-01-01', 0)");

    // Ten identical messages are waiting before the first is handled, which lets them collapse
    // into one refresh.
    PostFromWorker(WM_AMR_DATACHANGED, okTasks, -1, 10);
    uitest::Drain();

    for (TRecFrame* f : {tasks1, tasks2}) {
        // The bracket makes a frame let go of the shared list before it is reopened and pick it up
        // again afterwards.
        EXPECT_EQ(Only(f->got, WM_AMR_BEFOREREFRESH).size(), 1u);
        EXPECT_EQ(Only(f->got, WM_AMR_AFTERREFRESH).size(), 1u);
    }
    EXPECT_TRUE(groups->got.empty());
    EXPECT_EQ(dm->QuTsk.Rows().rows.size(), 1u);
    EXPECT_TRUE(Only(view1.got, WM_AMR_DATACHANGED).empty());  // the shared list serves the views
    dm->CloseSharedQuery(dm->QuTsk);
}

TEST_F(Hub, ATaskChangeWithoutTaskFramesLeavesTheTaskListAsItWas) {
    dm->OpenSharedQuery(dm->QuTsk);
    dm->DbMain().Exec(
        "INSERT INTO AMRTSK (NAME, STATUS, ENABLED, NEXT_RUN, MODE) VALUES ('T', 0, 1, '2024-01-01', 0)");
    PostFromWorker(WM_AMR_DATACHANGED, okTasks, 1);
    uitest::Drain();
    // The new row is in the table but not in the list: with no task frame to serve, the query is
    // not reopened.
    EXPECT_TRUE(dm->QuTsk.Rows().rows.empty());
    dm->CloseSharedQuery(dm->QuTsk);
}

TEST_F(Hub, AllMetersChangedReachesChartsAsMetersChangedAndMemberListsAsMembersChanged) {
    TRecFrame* groups = AddFrame(okGroupings);
    TRecFrame* channels = AddFrame(okChannels);
    TRecFrame* tasks = AddFrame(okTasks);
    TRecFrame* readings = AddFrame(okReadings);
    // An id of -1 stands for all meters.
    PostFromWorker(WM_AMR_DATACHANGED, okMeters, -1);
    uitest::Drain();

    // Charts and exports get a message of their own with both parameters zero, while the meter
    // editor and the views receive the original one.
    for (TRecorder* r : {&chart, &exportWin}) EXPECT_EQ(r->got, (std::vector<TGot>{{WM_AMR_METERSCHANGED, 0, 0}}));
    EXPECT_EQ(meterEditor.got, (std::vector<TGot>{{WM_AMR_DATACHANGED, okMeters, -1}}));
    // These lists show meters as members, so they are told that members changed, not their own
    // rows.
    for (TRecFrame* f : {groups, channels, tasks})
        EXPECT_EQ(f->got, (std::vector<TGot>{{WM_AMR_MEMBERSCHANGED, okMeters, -1}}));
    EXPECT_TRUE(readings->got.empty());
    EXPECT_EQ(view1.got, (std::vector<TGot>{{WM_AMR_DATACHANGED, okMeters, -1}}));
    EXPECT_TRUE(other.got.empty());
}

TEST_F(Hub, SetupChangesGoOnlyToTheWindowClassOfTheirKind) {
    // A null target means that no window may receive the message, as with tasks here.
    const struct {
        TAMRObjectKind kind;
        TRecorder* target;
    } cases[] = {{okChannels, &channelEditor}, {okMeters, &meterEditor}, {okExportSets, &exportWin},
                 {okCharts, &chart},           {okTasks, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The recorders serve all cases, so what the previous one left must go first.
        for (TRecorder* r : {&view1, &view2, &chart, &exportWin, &meterEditor, &channelEditor, &other}) r->got.clear();
        PostFromWorker(WM_AMR_SETUPCHANGED, c.kind, 5);
        uitest::Drain();
        for (TRecorder* r : {&view1, &view2, &chart, &exportWin, &meterEditor, &channelEditor, &other}) {
            if (r == c.target)
                EXPECT_EQ(r->got, (std::vector<TGot>{{WM_AMR_SETUPCHANGED, c.kind, 5}}));
            else
                EXPECT_TRUE(r->got.empty());
        }
    }
}

TEST_F(Hub, RunningTaskCountReachesViewsAndEditorsAsTasksRunning) {
    TRecFrame* tasks = AddFrame(okTasks);
    PostFromWorker(WM_AMR_RUNNINGTASKCOUNT, 0, 3);
    uitest::Drain();
    EXPECT_EQ(main->RunningTaskCount, 3);
    // The count moves from the second parameter to the first: (0, 3) comes in and (3, 0) goes out.
    for (TRecorder* r : {&view1, &view2, &meterEditor, &channelEditor})
        EXPECT_EQ(r->got, (std::vector<TGot>{{WM_AMR_TASKSRUNNING, 3, 0}}));
    EXPECT_TRUE(chart.got.empty());
    EXPECT_TRUE(tasks->got.empty());

    // Zero has to be passed on too, since it is how windows learn that the last task has ended.
    PostFromWorker(WM_AMR_RUNNINGTASKCOUNT, 0, 0);
    uitest::Drain();
    EXPECT_EQ(view1.got.back(), (TGot{WM_AMR_TASKSRUNNING, 0, 0}));
}

TEST_F(Hub, LogAndDeletionMessagesGoToTheFramesOfTheirKind) {
    TRecFrame* tasks = AddFrame(okTasks);
    TRecFrame* receivers = AddFrame(okReceivers);
    TRecFrame* occurrences = AddFrame(okOccurrences);
    PostFromWorker(WM_AMR_RESULTSLOGCHANGED, okTasks, 4);
    // Carries no object kind in its parameters; the message number alone selects the task frames.
    // The same holds for the deleted receiver below.
    PostFromWorker(WM_AMR_TASKMETERSTATUS, 11, 12);
    PostFromWorker(WM_AMR_RECEIVERDELETED, 21, 22);
    uitest::Drain();
    EXPECT_EQ(tasks->got,
              (std::vector<TGot>{{WM_AMR_RESULTSLOGCHANGED, okTasks, 4}, {WM_AMR_TASKMETERSTATUS, 11, 12}}));
    EXPECT_EQ(receivers->got, (std::vector<TGot>{{WM_AMR_RECEIVERDELETED, 21, 22}}));
    EXPECT_TRUE(occurrences->got.empty());
    EXPECT_TRUE(view1.got.empty());
}

TEST_F(Hub, AWindowClosedBeforeItsMessageIsHandledNeverSeesIt) {
    auto late = std::make_unique<TRecorder>();
    main->RegisterForm(late.get(), TAMRFormClass::View);
    TRecFrame* frame = AddFrame(okTasks);
    PostMainFormMessage(WM_AMR_OPTIONSCHANGED, 0, 0);
    PostMainFormMessage(WM_AMR_TASKDELETED, 3, 0);
    // Delivers only what is queued for the main form. Its own posts to the view and the frame stay
    // in the queue, which is the moment the test needs.
    QCoreApplication::sendPostedEvents(main.get());  // the hub has posted on
    // Destroying a QObject removes the events still queued for it, so the drain below cannot reach
    // a dead window.
    late.reset();
    frames.clear();
    uitest::Drain();
    EXPECT_EQ(view1.got, (std::vector<TGot>{{WM_AMR_OPTIONSCHANGED, 0, 0}}));
    // The late view was the third; its destruction also took it off the main form's list.
    EXPECT_EQ(main->ViewCount(), 2);
    EXPECT_TRUE(main->FrameList.empty());
    (void)frame;
}

TEST_F(Hub, SystemOccurrencesOptionRecountsWithoutSystemRowsAndTellsOccurrenceFrames) {
    TRecFrame* occurrences = AddFrame(okOccurrences);
    // One row of object type 0, which counts as a system occurrence, and one of type 1.
    dm->DbMain().Exec(
        "INSERT INTO AMREVN (ID_OBJ_TYPE, DT_START, LAST_ATTEMPT) VALUES (0, '2024-01-01', '2024-01-01'),"
        " (1, '2024-01-01', '2024-01-01')");
    AppRegistry = std::make_unique<TRovRegCurrentUser>(tmp.path / "settings.ini");
    // With the option off only the type 1 row is counted, giving 1 instead of 2.
    AppRegistry->WriteBool("Options\\General", "Show system occurrences", false);
    PostFromWorker(WM_AMR_SYSTEMOCCURRENCESOPTION, 0, 0);
    uitest::Drain();
    EXPECT_EQ(main->UnreadOccurrenceCount, 1);
    EXPECT_EQ(occurrences->got, (std::vector<TGot>{{WM_AMR_SYSTEMOCCURRENCESOPTION, 0, 0}}));
    EXPECT_EQ(view1.got, (std::vector<TGot>{{WM_AMR_UNREADCOUNTSCHANGED, 0, 0}}));
    // The registry object is global and its file lies in this test's temporary folder, so it is
    // released here.
    AppRegistry.reset();
}

TEST_F(Hub, AFailedReopenStillReleasesTheHeldFramesAndReachesTheCaller) {
    TRecFrame* tasks = AddFrame(okTasks);
    dm->OpenSharedQuery(dm->QuTsk);
    // Makes the reopening fail while the query is in use.
    dm->DbMain().Exec("DROP TABLE AMRTSK");
    PostMainFormMessage(WM_AMR_REFRESHTASKS, okTasks, -1);
    // Delivered directly so that the exception comes out of this call, where the test can catch
    // it.
    EXPECT_ANY_THROW(QCoreApplication::sendPostedEvents(main.get()));
    EXPECT_EQ(Only(tasks->got, WM_AMR_BEFOREREFRESH).size(), 1u);
    // The closing message must come even though the reopening threw, or the frame would stay held.
    // No drain follows, so both messages reached it during the call.
    EXPECT_EQ(Only(tasks->got, WM_AMR_AFTERREFRESH).size(), 1u);
    dm->CloseSharedQuery(dm->QuTsk);
}

TEST_F(Hub, CounterUnitChangesReloadMetersAndMemberListsAndReachTheCounterWindows) {
    TRecFrame* groups = AddFrame(okGroupings);
    TRecFrame* channels = AddFrame(okChannels);
    TRecFrame* readings = AddFrame(okReadings);
    TRecFrame* tasks = AddFrame(okTasks);
    PostFromWorker(WM_AMR_COUNTERUNITSCHANGED, 0, 0);
    uitest::Drain();
    // To a view the change looks like a reload of all meters, not like a message about units.
    EXPECT_EQ(Only(view1.got, WM_AMR_DATACHANGED), (std::vector<TGot>{{WM_AMR_DATACHANGED, okMeters, -1}}));
    // Grouping lists hear twice, first about meters and then about groupings, because both are
    // among their members.
    EXPECT_EQ(Only(groups->got, WM_AMR_MEMBERSCHANGED),
              (std::vector<TGot>{{WM_AMR_MEMBERSCHANGED, okMeters, -1}, {WM_AMR_MEMBERSCHANGED, okGroupings, -1}}));
    EXPECT_EQ(Only(channels->got, WM_AMR_MEMBERSCHANGED).size(), 2u);
    EXPECT_EQ(readings->got, (std::vector<TGot>{{WM_AMR_MEMBERSCHANGED, okReadings, -1}}));
    EXPECT_EQ(tasks->got, (std::vector<TGot>{{WM_AMR_MEMBERSCHANGED, okMeters, -1}}));
    for (TRecorder* r : {&chart, &exportWin, &meterEditor, &channelEditor})
        EXPECT_EQ(Only(r->got, WM_AMR_COUNTERUNITSCHANGED).size(), 1u);
    EXPECT_TRUE(Only(view1.got, WM_AMR_COUNTERUNITSCHANGED).empty());

    // Cleared so that the exact comparison below sees only the second message.
    for (TRecorder* r : {&chart, &exportWin, &meterEditor, &channelEditor}) r->got.clear();
    PostFromWorker(WM_AMR_COUNTERNAMESCHANGED, 0, 0);
    uitest::Drain();
    for (TRecorder* r : {&chart, &exportWin, &meterEditor})
        EXPECT_EQ(r->got, (std::vector<TGot>{{WM_AMR_COUNTERNAMESCHANGED, 0, 0}}));
    // The channel editor is told of changed units but not of changed names.
    EXPECT_TRUE(channelEditor.got.empty());
}

TEST_F(Hub, ColourChangesReachEveryOpenWindow) {
    PostFromWorker(WM_AMR_COLORSCHANGED, 0, 0);
    uitest::Drain();
    // Includes the window registered as Other, which data and setup changes pass by.
    for (TRecorder* r : {&view1, &view2, &chart, &exportWin, &meterEditor, &channelEditor, &other})
        EXPECT_EQ(r->got, (std::vector<TGot>{{WM_AMR_COLORSCHANGED, 0, 0}}));
}
