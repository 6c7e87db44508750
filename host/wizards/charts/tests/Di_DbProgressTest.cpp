// The nested "Please wait..." window, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include "host/wizards/charts/Di_DbProgress.h"
#include "host/ui/tests/UiTestSupport.h"

using wizards::TDiDbProgress;

namespace {

using uitest::App;

// The progress window and its nesting count are static, so they are shared by the tests of this
// fixture and need a reset after each one.
class DbProgress : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // A failed ASSERT leaves a test before its matching hides, so the count is run down to 0 here.
    // The deferred deletes are then sent by hand, because no event loop runs between tests.
    void TearDown() override {
        while (TDiDbProgress::Counter() > 0) TDiDbProgress::HideProgress();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(DbProgress, NestedShowsKeepOneWindowUntilTheLastHide) {
    TDiDbProgress::ShowProgress("Preparing data");
    // A QPointer turns null when its object is destroyed, which lets the end of the test tell a
    // deleted window from a hidden one.
    QPointer<TDiDbProgress> w = TDiDbProgress::Window();
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(w->windowTitle(), "Please wait...");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->laCaption->text(), "Preparing data");
    EXPECT_FALSE(w->PB->isVisible());

    TDiDbProgress::ShowProgress("");  // an empty caption keeps the text
    EXPECT_EQ(TDiDbProgress::Window(), w.data());
    EXPECT_EQ(w->laCaption->text(), "Preparing data");
    EXPECT_EQ(TDiDbProgress::Counter(), 2);

    TDiDbProgress::HideProgress();
    EXPECT_EQ(TDiDbProgress::Window(), w.data());
    EXPECT_TRUE(w->isVisible());
    TDiDbProgress::HideProgress();
    EXPECT_EQ(TDiDbProgress::Window(), nullptr);
    EXPECT_EQ(TDiDbProgress::Counter(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    TDiDbProgress::HideProgress();  // unmatched: the counter stays at 0
    EXPECT_EQ(TDiDbProgress::Counter(), 0);
}

TEST_F(DbProgress, TheBarShowsOnlyWithAMaximumAndNothingChangesWithoutAWindow) {
    // None of these calls creates a window; without a prior ShowProgress they have no effect.
    TDiDbProgress::SetMax(100);
    TDiDbProgress::StepIt();
    TDiDbProgress::SetProgress(5, "ignored");
    EXPECT_EQ(TDiDbProgress::Window(), nullptr);

    TDiDbProgress::ShowProgress("Loading");
    TDiDbProgress* w = TDiDbProgress::Window();
    TDiDbProgress::SetMax(100);
    EXPECT_TRUE(w->PB->isVisible());
    EXPECT_EQ(w->PB->maximum(), 100);
    // A new QProgressBar reports -1 until a value is set, so 0 shows that SetMax also starts the
    // bar.
    EXPECT_EQ(w->PB->value(), 0);
    TDiDbProgress::StepIt();
    TDiDbProgress::StepIt();
    EXPECT_EQ(w->PB->value(), 2);
    TDiDbProgress::SetProgress(40, "Reading values");
    EXPECT_EQ(w->PB->value(), 40);
    EXPECT_EQ(w->laCaption->text(), "Reading values");
    TDiDbProgress::SetProgress(41, "");
    EXPECT_EQ(w->laCaption->text(), "Reading values");
    TDiDbProgress::SetMax(0);
    EXPECT_FALSE(w->PB->isVisible());
    TDiDbProgress::HideProgress();
}
