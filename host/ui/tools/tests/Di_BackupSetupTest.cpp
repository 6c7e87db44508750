/*
 * Drives the backup window and its progress host as a user or a backup run would, and checks the
 * visible state. The first test sets the choices in one window, runs a backup, and opens a second
 * window to see them come back. The other two cover a target directory that can't be created and
 * sizes larger than the progress bar can count.
 */
#include "host/ui/tools/Di_BackupSetup.h"

#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/tests/ToolsTestDb.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

class BackupWindow : public ::testing::Test, public TToolsDb {};

TEST_F(BackupWindow, TheSettingsAndTheKindOfTargetDecideTheButtons) {
    {
        // The inner scope ends this window before another one is opened on the same settings.
        TDiBackupSetup d(folder);
        EXPECT_EQ(d.windowTitle().toStdString(), "Back up database");
        EXPECT_TRUE(d.RBAuto->isChecked());
        EXPECT_EQ(d.EdDir->text().toStdString(), PersonalPath);
        EXPECT_TRUE(d.EdFileName->text().isEmpty());
        EXPECT_EQ(d.LblNote->text().toStdString(),
                  "Note: Backup filename will be generated in form 'vantor_<Date>_<Time>.adbk' as in the following "
                  "example:");
        EXPECT_EQ(d.LblExample->text().left(7).toStdString(), "vantor_");

        // The edit of the mode not chosen has no influence: a blank directory disables the
        // automatic backup even with a file name given, and the reverse. A single space counts as
        // blank. The last row leaves manual mode on, which the steps after the loop need.
        const struct {
            bool automatic;
            const char* dir;
            const char* file;
            bool backup;
        } cases[] = {
            {true, "/tmp/b", "", true},
            {true, " ", "x.adbk", false},
            {false, "/tmp/b", "", false},
            {false, "", "x.adbk", true},
        };
        for (const auto& c : cases) {
            (c.automatic ? d.RBAuto : d.RBManual)->setChecked(true);
            d.EdDir->setText(c.dir);
            d.EdFileName->setText(c.file);
            EXPECT_EQ(d.BtnBackup->isEnabled(), c.backup) << c.automatic << c.dir << c.file;
            EXPECT_EQ(d.EdDir->isEnabled(), c.automatic);
            EXPECT_EQ(d.BtnDir->isEnabled(), c.automatic);
            EXPECT_EQ(d.LblExample->isEnabled(), c.automatic);
            EXPECT_EQ(d.EdFileName->isEnabled(), !c.automatic);
            EXPECT_EQ(d.BtnFileName->isEnabled(), !c.automatic);
        }

        // The choosers fill the edits.
        DialogBoxes().SaveFile = [](QWidget*, const QString& title, const QString&, const QString& filter) {
            EXPECT_EQ(title.toStdString(), "Select backup filename");
            EXPECT_EQ(filter.toStdString(), kBackupFilter);
            return QString("/tmp/chosen.adbk");
        };
        d.BtnFileName->click();
        EXPECT_EQ(d.EdFileName->text().toStdString(), "/tmp/chosen.adbk");
        // The chosen path is replaced by one in the test's own directory before the backup is
        // written.
        d.EdFileName->setText(QString::fromStdString((dir.path / "named.adbk").string()));
        EXPECT_TRUE(d.RunBackup());
    }
    EXPECT_TRUE(fs::exists(dir.path / "named.adbk"));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Database backup was successfully finished."}));
    // The choice is remembered.
    TDiBackupSetup again(folder);
    EXPECT_TRUE(again.RBManual->isChecked());
    EXPECT_EQ(again.EdFileName->text().toStdString(), (dir.path / "named.adbk").string());
    // Empty because the last row of the table cleared the directory.
    EXPECT_EQ(again.EdDir->text().toStdString(), "");
}

TEST_F(BackupWindow, AFailedBackupShowsItsReasonAsAnError) {
    const fs::path blocker = dir.path / "file";
    // A plain file can't hold a subdirectory, so creating the target must fail.
    std::ofstream(blocker) << "x";
    TDiBackupSetup d(folder);
    d.RBAuto->setChecked(true);
    d.EdDir->setText(QString::fromStdString((blocker / "sub").string()));
    EXPECT_FALSE(d.RunBackup());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, TBoxKind::Error);
    EXPECT_EQ(boxes[0].text, "Error creating backup directory '" + (blocker / "sub").string() + "'.");
}

TEST_F(BackupWindow, TheHostMovesTheProgressWindow) {
    // Sizes beyond the bar's int range are shown in coarser steps.
    TWindowBackupHost host(nullptr);
    // A size of 10,000,000,000 is over the int limit of 2,147,483,647. The positions below fit a
    // divisor of 5: 5,000,000,000 is shown as 1,000,000,000.
    host.ProgressOpen(10'000'000'000ULL, "Backing up current database...");
    ASSERT_NE(TDiProgress::ProgressWindow, nullptr);
    host.ProgressSet(5'000'000'000ULL);
    EXPECT_EQ(TDiProgress::GetPosition(), 1'000'000'000);
    host.ProgressSet(10'000'000'000ULL);
    EXPECT_EQ(TDiProgress::GetPosition(), 2'000'000'000);
    host.ProgressClose();
    Drain();
    EXPECT_EQ(TDiProgress::GetPosition(), 0);
}

}  // namespace
