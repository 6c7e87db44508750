/*
 * Tests the welcome dialog with a fake view that records the wizards asked for, on a new database
 * and registry file in a temporary folder. One test builds the dialog directly and clicks its
 * buttons; the others call ShowWelcomeDialog(), which runs modally and is driven by an action
 * queued beforehand. Its first argument is 0 for the program's start and 1 for the menu.
 */
#include "host/ui/common/Di_Welcome.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace ui;

namespace {

class TFakeView : public IWelcomeView {
public:
    std::vector<std::string> ran;
    int skipCalls = 0;
    std::function<void()> onChannelWizard;
    void RunChannelScanningWizard() override {
        ran.push_back("channel");
        // Runs inside the button's click, so a test can change the database before the dialog
        // looks at it again.
        if (onChannelWizard) onChannelWizard();
    }
    void RunMeterScanningWizard() override { ran.push_back("meter"); }
    void RunTaskConfigurationWizard() override { ran.push_back("task"); }
    // The value is ignored; the tests check only how often the chain is touched.
    void SetSkipFirstRunChain(bool) override { ++skipCalls; }
};

class Welcome : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        // The structure must exist before TDmMain opens the folder. If this fails, gtest skips the
        // test body but still runs TearDown(), where resetting an empty pointer does nothing.
        ASSERT_TRUE(engine::CreateDatabaseStructure(tmp.path));
        dm = std::make_unique<engine::TDmMain>(tmp.path);
        engine::AppRegistry = std::make_unique<engine::TRovRegCurrentUser>(tmp.path / "u.ini");
    }
    void TearDown() override {
        // The registry object is global and would otherwise outlive tmp, whose folder holds its
        // file.
        engine::AppRegistry.reset();
        dm.reset();
    }
    // Runs Action on the dialog once it is shown modally.
    void OnShown(std::function<void(TDiWelcome&)> action) {
        // The timer fires once an event loop runs, here the dialog's modal one, so this must be
        // called before ShowWelcomeDialog(). The action is captured by value because this function
        // has returned by then.
        QTimer::singleShot(0, [this, action] {
            if (auto* d = qobject_cast<TDiWelcome*>(QApplication::activeModalWidget())) {
                ++shown;
                action(*d);
            }
        });
    }
    void AddChannel() {
        dm->DbMain().Exec("INSERT INTO AMRCHN (NAME, SYSCHANGED) VALUES ('C', '2024-01-01')");
    }

    uitest::TempDir tmp;
    std::unique_ptr<engine::TDmMain> dm;
    TFakeView view;
    int shown = 0;
};

}  // namespace

TEST_F(Welcome, ShowsItsTextsAndTheMeterButtonOnlyWithAChannel) {
    TDiWelcome dlg(&view);
    EXPECT_EQ(dlg.windowTitle(), "What would you like to do?");
    EXPECT_EQ(dlg.BtnChannelScan->text(), "Run channel scanning wizard");
    EXPECT_EQ(dlg.BtnMeterScan->text(), "Run meter scanning wizard");
    EXPECT_EQ(dlg.BtnTaskConfig->text(), "Run task configuration wizard");
    EXPECT_EQ(dlg.ChBDontShow->text(), "Don't show this dialog on startup");
    EXPECT_EQ(dlg.BtnClose->text(), "Close");
    // The new database holds no channel yet.
    EXPECT_FALSE(dlg.BtnMeterScan->isEnabled());

    // The channel wizard adds a channel: the meter button is checked again.
    view.onChannelWizard = [this] { AddChannel(); };
    dlg.BtnChannelScan->click();
    EXPECT_TRUE(dlg.BtnMeterScan->isEnabled());
    // click() does nothing on a disabled button, so "meter" in the list below also proves that the
    // button was enabled.
    dlg.BtnMeterScan->click();
    dlg.BtnTaskConfig->click();
    EXPECT_EQ(view.ran, (std::vector<std::string>{"channel", "meter", "task"}));
}

TEST_F(Welcome, AtStartItMarksTheFirstRunChainSkippedAndCloseStoresTheSwitch) {
    OnShown([](TDiWelcome& d) {
        d.ChBDontShow->setChecked(true);
        d.BtnClose->click();
    });
    ShowWelcomeDialog(0, &view);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view.skipCalls, 1);
    EXPECT_TRUE(engine::AppRegistry->ReadBool("", kDontShowWelcome, false));

    // Switched off: nothing at start, and the chain is left as it was.
    ShowWelcomeDialog(0, &view);
    // No action was queued for this call, so a dialog that did open would block the test and not
    // pass unnoticed.
    EXPECT_EQ(view.skipCalls, 1);

    // From the menu it still shows, with the box checked, and never touches the chain.
    bool checked = false;
    OnShown([&](TDiWelcome& d) {
        checked = d.ChBDontShow->isChecked();
        d.reject();
    });
    ShowWelcomeDialog(1, &view);
    // The count runs on: one dialog at the first start, none at the second, one from the menu.
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(checked);
    EXPECT_EQ(view.skipCalls, 1);
}

TEST_F(Welcome, ClosingWithoutTheCloseButtonDoesNotStoreTheSwitch) {
    OnShown([](TDiWelcome& d) {
        d.ChBDontShow->setChecked(true);
        d.reject();
    });
    ShowWelcomeDialog(1, &view);
    EXPECT_EQ(shown, 1);
    // Tests for existence and not for the value, so that even a stored false would fail.
    EXPECT_FALSE(engine::AppRegistry->ValueExists("", kDontShowWelcome));
}
