/*
 * Checks the base frame classes without a grid: how a frame derives its registry key, how the main
 * form lists living frames, and how messages end in the frame's virtual hooks. The fixture builds
 * a new TFoMain for each test. Small subclasses count hook calls or record messages, and posted
 * messages are delivered by uitest::Drain before the counts are read.
 */
#include "host/ui/frames/Fr_AMRMainFrame.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fo_Main.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <memory>

using namespace engine;
using namespace ui;

namespace {

class TOuterFrame : public TAMRFrame {
    Q_OBJECT
public:
    using TAMRFrame::TAMRFrame;
};

class TInnerFrame : public TAMRFrame {
    Q_OBJECT
public:
    using TAMRFrame::TAMRFrame;
};

// None of the overrides calls its base version, so the base work of these hooks is skipped and a
// count shows only that the hook was reached. A base constructor could not reach these overrides,
// so inits can be 1 only if the call comes after construction.
class TCountingFrame : public TAMRMainFrame {
public:
    using TAMRMainFrame::TAMRMainFrame;
    int inits = 0, frameActions = 0, styles = 0;
    void InitFrame() override { ++inits; }
    void UpdateFrameActions() override { ++frameActions; }
    void ApplyStyles() override { ++styles; }
};

class TViewRecorder : public QObject {
public:
    std::vector<std::pair<std::uint32_t, std::intptr_t>> got;
    bool event(QEvent* e) override {
        // An AMR message is recorded and consumed here; its LParam is not kept. Other events go on
        // to QObject.
        if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
            got.emplace_back(m->Msg(), m->WParam());
            return true;
        }
        return QObject::event(e);
    }
};

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object has to exist before the form, since Qt widgets cannot be built
        // without it.
        uitest::App();
        main = std::make_unique<TFoMain>();
    }
    std::unique_ptr<TFoMain> main;
};

}  // namespace

TEST_F(Frames, RegistryKeyFollowsTheOuterFrameElseTheRootKey) {
    // The root key is a global, so it is put back at the end. The checks in between are EXPECTs,
    // which carry on after a failure, so the restoring line is still reached.
    const std::string saved = RegistryRootKey;
    RegistryRootKey = "\\Software\\Vantor\\1.0";
    TOuterFrame outer(nullptr);
    EXPECT_EQ(outer.RegistryKey(), "\\Software\\Vantor\\1.0\\TOuterFrame");
    TInnerFrame byParent(&outer);
    EXPECT_EQ(byParent.RegistryKey(), "\\Software\\Vantor\\1.0\\TOuterFrame_\\TInnerFrame");
    QWidget panel;
    // The panel is the Qt parent here, but the key prefix comes from the owner. Both inner frames
    // are declared after their parents, so they are destroyed first and no parent deletes a stack
    // object.
    TInnerFrame byOwner(&panel, &outer);
    EXPECT_EQ(byOwner.RegistryKey(), "\\Software\\Vantor\\1.0\\TOuterFrame_\\TInnerFrame");
    // A stored key of blanks counts as not set. A real one replaces the whole derived key, root
    // included, and inner frames build on it.
    outer.StoredRegistryKey = "  ";
    EXPECT_EQ(outer.RegistryKey(), "\\Software\\Vantor\\1.0\\TOuterFrame");
    outer.StoredRegistryKey = "Fixed\\Key";
    EXPECT_EQ(byParent.RegistryKey(), "Fixed\\Key_\\TInnerFrame");
    RegistryRootKey = saved;
}

TEST_F(Frames, AFrameIsInTheFrameListWhileItLivesWithItsActionsDisabled) {
    QWidget panel;
    auto* frame = TAMRMainFrame::Create<TCountingFrame>(&panel, okChannels);
    EXPECT_EQ(frame->inits, 1);
    EXPECT_EQ(frame->parentWidget(), &panel);
    EXPECT_EQ(main->FrameList, (std::vector<TAMRMainFrame*>{frame}));
    EXPECT_EQ(main->FramesOfKind(okChannels).size(), 1u);
    EXPECT_TRUE(main->FramesOfKind(okMeters).empty());

    const struct {
        QAction* action;
        const char* text;
        QKeySequence key;
        const char* hint;
    } cases[] = {
        {frame->AcEditCut, "Cu&t", QKeySequence("Ctrl+X"), "Cuts the selection and puts it on the Clipboard"},
        {frame->AcEditCopy, "&Copy", QKeySequence("Ctrl+C"), "Copies the selection and puts it on the Clipboard"},
        {frame->AcEditPaste, "&Paste", QKeySequence("Ctrl+V"), "Inserts Clipboard contents"},
        {frame->AcEditDelete, "&Delete", QKeySequence(Qt::Key_Delete), "Erases the selection"},
        {frame->AcEditSelectAll, "Select &all", QKeySequence("Ctrl+A"), "Selects all rows"},
        {frame->AcFileExport, "&Export...", {}, ""},
        {frame->AcViewPreview, "&Preview", {}, ""},
        {frame->AcViewDetail, "&Detail", {}, ""},
        {frame->AcEditFind, "Find", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.action->text().toStdString(), c.text);
        EXPECT_EQ(c.action->shortcut(), c.key);
        EXPECT_EQ(c.action->statusTip().toStdString(), c.hint);
        EXPECT_FALSE(c.action->isEnabled());
    }
    EXPECT_FALSE(frame->AcViewPreview->isVisible());
    EXPECT_EQ(frame->TBGroupItemEditMenu.size(), 6);
    // The list holds a null entry at index 3, so code that walks it must test for null.
    EXPECT_EQ(frame->TBGroupItemEditMenu[3], nullptr);
    EXPECT_TRUE(frame->TBGroupItem.empty());

    delete frame;
    EXPECT_TRUE(main->FrameList.empty());
}

TEST_F(Frames, TasksRunningAndColourNoticesReachTheFrameHooks) {
    TCountingFrame frame(nullptr, okTasks);
    PostAMRMessage(&frame, WM_AMR_TASKSRUNNING, 2, 0);
    uitest::Drain();
    EXPECT_TRUE(frame.TasksRunning);
    EXPECT_EQ(frame.frameActions, 1);
    // WParam 2 set TasksRunning and 0 clears it; both notices call UpdateFrameActions, hence the
    // total of 2 below.
    PostAMRMessage(&frame, WM_AMR_TASKSRUNNING, 0, 0);
    PostAMRMessage(&frame, WM_AMR_COLORSCHANGED, 0, 0);
    uitest::Drain();
    EXPECT_FALSE(frame.TasksRunning);
    EXPECT_EQ(frame.frameActions, 2);
    EXPECT_EQ(frame.styles, 1);
}

TEST_F(Frames, RecordCountIsReportedWhenTheHandlerIsSetAndRefreshAllReachesTheViews) {
    TViewRecorder view;
    main->RegisterForm(&view, TAMRFormClass::View);
    TCountingFrame frame(nullptr, okOccurrences);
    std::vector<int> counts;
    frame.SetRecordCountHandler([&](int n) { counts.push_back(n); });
    // Setting the handler reports at once, and a frame without a list reports 0.
    EXPECT_EQ(counts, (std::vector<int>{0}));
    frame.RefreshAll();
    uitest::Drain();
    ASSERT_FALSE(view.got.empty());
    EXPECT_EQ(view.got.front(), std::make_pair(WM_AMR_DATACHANGED, std::intptr_t{okOccurrences}));
}

#include "Fr_AMRMainFrameTest.moc"
