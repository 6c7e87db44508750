/*
 * Exercises the progress window through static calls that share one ProgressWindow pointer. The
 * tests go from no window through starting, stepping and cancelling to Finish() or a close, after
 * which the pointer is null again. As this state outlives a test, the fixture ends each one with
 * Finish().
 */
#include "host/ui/common/Di_Progress.h"

#include "host/ui/tests/UiTestSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ui;

class Progress : public ::testing::Test {
protected:
    void SetUp() override { uitest::App(); }
    void TearDown() override { TDiProgress::Finish(); }
};

TEST_F(Progress, WithoutAWindowTheOperationCountsAsCancelled) {
    EXPECT_EQ(TDiProgress::ProgressWindow, nullptr);
    // Having no window reads as cancelled, so a loop that polls this also stops once the window is
    // gone.
    EXPECT_TRUE(TDiProgress::IsCancelled());
    EXPECT_EQ(TDiProgress::GetPosition(), 0);
    TDiProgress::Finish();  // harmless
}

TEST_F(Progress, StartShowsOneWindowThatTheButtonCancels) {
    TDiProgress::Start(2, 10);
    TDiProgress* w = TDiProgress::ProgressWindow;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Status ...");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->BtnCancel->text(), "Cancel");
    EXPECT_FALSE(TDiProgress::IsCancelled());
    EXPECT_EQ(TDiProgress::GetPosition(), 2);
    EXPECT_EQ(w->PBar->maximum(), 10);

    TDiProgress::StepIt();
    TDiProgress::SetText("Copying tables", TBitBtnKind::bkAbort);
    // The same pointer shows that stepping and setting the text reuse the window.
    EXPECT_EQ(TDiProgress::ProgressWindow, w);
    // Start() set the position to 2, and one step makes it 3.
    EXPECT_EQ(TDiProgress::GetPosition(), 3);
    EXPECT_EQ(w->LblText->text(), "Copying tables");
    EXPECT_EQ(w->BtnCancel->text(), "Abort");

    w->BtnCancel->click();
    EXPECT_TRUE(TDiProgress::IsCancelled());
    TDiProgress::Start(0, 5);  // a new start clears it
    EXPECT_FALSE(TDiProgress::IsCancelled());

    TDiProgress::Finish();
    EXPECT_EQ(TDiProgress::ProgressWindow, nullptr);
    EXPECT_TRUE(TDiProgress::IsCancelled());
}

TEST_F(Progress, StartCanHideTheButtonAndLaterCallsMakeAWindowWhenNoneIsThere) {
    TDiProgress::Start(0, 4, TBitBtnKind::bkCancel, false);
    EXPECT_FALSE(TDiProgress::ProgressWindow->BtnCancel->isVisible());
    TDiProgress::Finish();

    TDiProgress::SetProgress(3, 7);
    ASSERT_NE(TDiProgress::ProgressWindow, nullptr);
    // The button hidden by the earlier Start() does not stay hidden in a window made by
    // SetProgress().
    EXPECT_TRUE(TDiProgress::ProgressWindow->BtnCancel->isVisible());
    EXPECT_EQ(TDiProgress::GetPosition(), 3);

    // Closing the window in any way forgets it.
    TDiProgress::ProgressWindow->close();
    // The pointer is checked only after this call, so close() need not clear it at once.
    uitest::Drain();
    EXPECT_EQ(TDiProgress::ProgressWindow, nullptr);
}
