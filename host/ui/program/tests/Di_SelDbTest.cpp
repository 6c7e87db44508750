/*
 * Drives the database selection window over a real TDiSelDbModel whose settings lie in a temporary
 * file. The model is built and prepared first, then the window is made from it, and the button
 * pressed decides whether the choice counts. The checks look at both sides, the widgets and the
 * model.
 */
#include "host/ui/program/Di_SelDb.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace engine;
using namespace ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

class SelDb : public ::testing::Test, public TApp {
protected:
    TempDir dir;
    TRovRegIniFile settings{dir.path / "settings.ini", "Software\\Test"};
};

TEST_F(SelDb, ShowsTheRecentFoldersAndHandsTheChoiceToTheModel) {
    const fs::path a = dir.path / "a", b = dir.path / "b b";
    fs::create_directories(a);
    fs::create_directories(b);
    // The last argument accepts every path, so the empty folders a and b are not turned down by
    // it.
    TDiSelDbModel model(settings, a, true, [](const fs::path&) { return true; });
    model.AddToMru(b);
    model.PrepareShow();
    TDiSelDb dlg(model);
    // Three rows: "Other folders..." at row 0, then a and b.
    ASSERT_EQ(dlg.LBDatabase->count(), 3);
    EXPECT_EQ(dlg.LBDatabase->item(0)->text().toStdString(), "Other folders...");
    EXPECT_EQ(dlg.LBDatabase->currentItem()->text().toStdString(), a.string());
    EXPECT_TRUE(dlg.RBExisting->isChecked());
    EXPECT_TRUE(dlg.RBEmpty->isEnabled());

    dlg.RBEmpty->setChecked(true);
    EXPECT_FALSE(dlg.LBDatabase->isEnabled());
    dlg.RBExisting->setChecked(true);
    dlg.LBDatabase->setCurrentRow(2);
    dlg.BtnOK->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(model.CreateNew());
    // Compares texts, so the model's index has to lead to the folder picked in the list.
    EXPECT_EQ(model.Items().at(static_cast<std::size_t>(model.SelectedIndex())), dlg.LBDatabase->item(2)->text().toStdString());
}

TEST_F(SelDb, CreatingIsOfferedOnlyWhenAllowed) {
    TDiSelDbModel model(settings, {}, false, [](const fs::path&) { return true; });
    model.PrepareShow();
    TDiSelDb dlg(model);
    EXPECT_FALSE(dlg.RBEmpty->isEnabled());
    // No folder was given and none was used before, so no row is current.
    EXPECT_EQ(dlg.LBDatabase->currentRow(), -1);
    dlg.BtnCancel->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

}  // namespace
