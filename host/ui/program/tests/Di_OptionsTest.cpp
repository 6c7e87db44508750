/*
 * Exercises the options window against a real settings.ini and a real AMR.CFG in a temporary
 * folder. A test fills the window with LoadOptions, works its controls and buttons, and then
 * compares what reached AppRegistry, AMROptions and the file on disk. The window is handed no
 * store of its own, so the fixture has to set up both globals before a window is loaded.
 */
#include "host/ui/program/Di_Options.h"

#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/tests/UiTestSupport.h"
#include "platform/Pl_IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class Options : public ::testing::Test, public TApp {
protected:
    TempDir dir;
    void SetUp() override {
        AppRegistry = std::make_unique<TRovRegCurrentUser>(dir.path / "settings.ini");
        AMROptions.LoadFromFolder(dir.path);
    }
    // Runs before the members are destroyed, so the global store is gone before dir is.
    void TearDown() override { AppRegistry.reset(); }
    std::string Cfg(std::string_view section, std::string_view key) {
        return platform::TIniFile::Load(dir.path / "AMR.CFG").ReadString(section, key, "<none>");
    }
};

TEST_F(Options, ShowsTheDefaultsWithApplyDisabled) {
    TDiOptions dlg;
    dlg.LoadOptions();
    const QStringList pages = {"General", "Tasks", "Database archives", "Database check"};
    for (int i = 0; i < pages.size(); ++i) EXPECT_EQ(dlg.PCOptions->tabText(i), pages[i]);
    EXPECT_EQ(dlg.CBFolder->currentText().toStdString(), "My Vantor database");
    EXPECT_EQ(dlg.CBLog->currentIndex(), 0);
    EXPECT_TRUE(dlg.ChBSysEvent->isChecked());
    EXPECT_FALSE(dlg.ChBParallel->isChecked());
    EXPECT_FALSE(dlg.EdParallel->isEnabled());
    EXPECT_EQ(dlg.EdParallel->value(), 2);
    EXPECT_EQ(dlg.EdLinesCount->value(), 1000);
    EXPECT_EQ(dlg.EdEvnMove->value(), 31);
    EXPECT_EQ(dlg.EdRdtStore->value(), 365);
    EXPECT_TRUE(dlg.ChBAutoDBCheck->isChecked());
    EXPECT_FALSE(dlg.BtnApply->isEnabled());
    // Nothing is written while only looking.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "AMR.CFG"));
}

TEST_F(Options, ApplySavesBothKindsOfOptionsAndCancelKeepsWhatWasApplied) {
    // A stored count above 1 is what ticks the box: 5 gives a ticked box and 5 in the field, while
    // the unticked box below stores 1.
    AppRegistry->WriteInteger(kTaskOptions, kValueMaxParallelReadings, 5);
    TDiOptions dlg;
    dlg.LoadOptions();
    EXPECT_TRUE(dlg.ChBParallel->isChecked());
    EXPECT_EQ(dlg.EdParallel->value(), 5);

    dlg.CBFolder->setCurrentIndex(6);  // "Tasks"
    EXPECT_TRUE(dlg.BtnApply->isEnabled());
    dlg.CBLog->setCurrentIndex(1);
    dlg.ChBParallel->setChecked(false);  // stores 1 whatever the count shows
    dlg.EdLinesCount->setValue(2500);
    dlg.EdEvnMove->setValue(10);
    dlg.ChBAutoDBCheck->setChecked(false);
    EXPECT_FALSE(dlg.ChBOptimize->isEnabled());
    dlg.BtnApply->click();
    EXPECT_FALSE(dlg.BtnApply->isEnabled());
    EXPECT_TRUE(dlg.Saved());
    dlg.BtnCancel->click();

    // The list position 6 is not what gets stored: the folder's kind is, here -9. The fallback 0
    // differs from the expected values, so a value that was not written fails the check.
    EXPECT_EQ(AppRegistry->ReadInteger(kGeneralOptions, kValueStartFolder, 0), -9);
    EXPECT_EQ(AppRegistry->ReadInteger(kGeneralOptions, kValueMainLog, 0), 1);
    EXPECT_EQ(AppRegistry->ReadInteger(kTaskOptions, kValueMaxParallelReadings, 0), 1);
    EXPECT_EQ(AMROptions.LogLinesCount(), 2500);
    EXPECT_EQ(Cfg(kLogSection, kKeyLogLines), "2500");
    EXPECT_EQ(Cfg(kArchiveSection, kKeyEventsInActual), "10");
    EXPECT_EQ(Cfg(kDataCheckSection, kKeyCheckEnabled), "0");
}

TEST_F(Options, AFailedSaveIsShownAndKeepsTheWindowOpen) {
    QString shown;
    // The handler belongs to the class and not to one window, so it can be replaced before dlg
    // exists.
    TDiOptionsAncestor::ShowSaveError = [&](QWidget*, const QString& text) { shown = text; };
    TDiOptions dlg;
    dlg.LoadOptions();
    dlg.EdRdtMove->setValue(40);
    // AMR.CFG cannot be written where a folder of that name is in the way.
    std::filesystem::create_directories(dir.path / "AMR.CFG");
    dlg.BtnOK->click();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_FALSE(dlg.Saved());
    // QDialog sets its result to 1 when it accepts, so 0 shows that OK did not close the window.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_TRUE(dlg.BtnApply->isEnabled());
}

}  // namespace
