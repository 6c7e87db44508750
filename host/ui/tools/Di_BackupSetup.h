// The backup window "Back up database": an automatic file name in a chosen
// folder or a named file, kept per user ("BackupDir", "BackupFileName",
// "BackupType"); Back up packs the database folder (BackupDatabase) and
// tells the result in an information or error box.
//
// TWindowBackupHost gives the engine's backup and restore the progress
// window, the hourglass and the questions; before the folder is packed it
// closes the main connection, which the view's reopening brings back.
//
// The view's "Back up database..." and "Restore database from backup..."
// commands run RunBackupCommand and RunRestoreCommand. Main thread only.
#pragma once

#include "host/engine/archives/Un_Backup.h"

#include <QDialog>

#include <filesystem>
#include <vector>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace ui {

class TWindowBackupHost : public engine::IBackupHost {
public:
    explicit TWindowBackupHost(QWidget* parent) : parent_(parent) {}
    void StopDatabaseUse() override;
    bool Confirm(const std::string& question) override;
    void ProgressOpen(std::uint64_t total, const std::string& text) override;
    void ProgressSet(std::uint64_t position) override;
    void ProgressClose() override;
    void BeginWait() override;
    void EndWait() override;

private:
    QWidget* parent_;
    std::uint64_t divisor_ = 1;
    int maximum_ = 0;
    int waits_ = 0;
};

class TDiBackupSetup : public QDialog {
    Q_OBJECT
public:
    TDiBackupSetup(std::filesystem::path databaseFolder, QWidget* parent = nullptr);

    QRadioButton* RBAuto;
    QRadioButton* RBManual;
    QLabel* LblDir;
    QLineEdit* EdDir;
    QToolButton* BtnDir;
    QLabel* LblFileName;
    QLineEdit* EdFileName;
    QToolButton* BtnFileName;
    QLabel* LblNote;
    QLabel* LblExample;
    QPushButton* BtnBackup;
    QPushButton* BtnCancel;

    // Enables Back up when the chosen kind of target is filled in.
    void AcCheckBtnsExecute();
    // Stores the settings, backs up and shows the result; true on success.
    bool RunBackup();

private:
    void KindChanged();

    std::filesystem::path folder_;
};

// Creates the window on the database folder and runs it.
void ShowBackupDialog(const std::filesystem::path& databaseFolder, QWidget* parent = nullptr);

// The folders that backups write into: the folder of automatic names and
// the folder of the named file (empty entries for settings not made).
std::vector<std::filesystem::path> BackupFolders();

// The view's commands. closeOtherWindows stops the scheduler and closes the
// other windows (false: the user kept them, nothing happens); reopen opens
// a database folder again with the view's start step.
// Backup: the window on the open folder, then the same folder reopened,
// also when the backup failed.
void RunBackupCommand(QWidget* view, const std::filesystem::path& databaseFolder,
                      const std::function<bool()>& closeOtherWindows,
                      const std::function<void(const std::filesystem::path&)>& reopen);
// Restore: a backup file and a destination folder; the restored folder is
// opened on success, the open one again on failure. Cancelling a chooser
// changes nothing.
void RunRestoreCommand(QWidget* view, const std::filesystem::path& databaseFolder,
                       const std::function<bool()>& closeOtherWindows,
                       const std::function<void(const std::filesystem::path&)>& reopen);

}  // namespace ui
