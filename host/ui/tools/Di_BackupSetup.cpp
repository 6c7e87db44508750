/*
 * Lets the user choose where a backup of the database folder goes, runs the engine's backup or
 * restore, and then gives a folder back to the view. The window loads its fields from the user's
 * settings, and RunBackup stores them again before it calls the engine. During the engine's run a
 * TWindowBackupHost turns the callbacks into a progress window, a question box and a wait cursor.
 * The two view commands wrap this: the other windows must be closed before the engine works on the
 * folder, and reopen comes last, whatever the result.
 */
#include "host/ui/tools/Di_BackupSetup.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <ctime>

namespace fs = std::filesystem;

namespace ui {

using namespace engine;

namespace {

constexpr const char* kBackupDir = "BackupDir";
constexpr const char* kBackupFileName = "BackupFileName";
// Stored as a bool: true for the generated name, false for the named file.
constexpr const char* kBackupType = "BackupType";

// A function and not a constant, so that PersonalPath is read at the time of the call.
std::string DefaultBackupDir() { return PersonalPath; }

// Without AppRegistry the default is returned, so the window still opens with usable values.
std::string ReadSetting(const char* name, const std::string& def) {
    return AppRegistry ? AppRegistry->ReadString("", name, def) : def;
}

// The cast also gives null when there is no application object or one without widgets; the cursor
// calls are then left out.
bool HasApplication() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// ---------------------------------------------------------------- host

void TWindowBackupHost::StopDatabaseUse() {
    // The scheduler is stopped by the view before; the main connection
    // checkpoints its journal into the database file as it closes.
    if (DmMain) DmMain->DbMain().Close();
}

bool TWindowBackupHost::Confirm(const std::string& question) {
    return ShowBox(parent_, TBoxKind::Question, QString::fromStdString(question));
}

// Sets the scale that ProgressSet uses, so it comes before the positions. For a total of
// 5,000,000,000 the division by INT_MAX gives 2, the divisor becomes 3 and the maximum
// 1,666,666,666. The added 1 keeps the divisor above zero for small totals and the maximum within
// int.
void TWindowBackupHost::ProgressOpen(std::uint64_t total, const std::string& text) {
    // The bar counts in int: large folders are shown in coarser steps.
    divisor_ = total / INT_MAX + 1;
    maximum_ = static_cast<int>(total / divisor_);
    TDiProgress::Start(0, maximum_, TBitBtnKind::bkCancel, false);
    TDiProgress::SetText(text);
}

// Positions that arrive while no progress window exists are dropped. The position is divided like
// the total, so position == total lands exactly on maximum_; with a divisor of 3, 3,000,000,000
// becomes 1,000,000,000.
void TWindowBackupHost::ProgressSet(std::uint64_t position) {
    if (!TDiProgress::ProgressWindow) return;
    TDiProgress::SetProgress(static_cast<int>(position / divisor_), maximum_);
}

void TWindowBackupHost::ProgressClose() { TDiProgress::Finish(); }

// Qt keeps override cursors on a stack, so nested waits need one restore per set. waits_ counts
// the ones this host has begun.
void TWindowBackupHost::BeginWait() {
    if (HasApplication()) QApplication::setOverrideCursor(Qt::WaitCursor);
    ++waits_;
}

void TWindowBackupHost::EndWait() {
    // An EndWait without its BeginWait is ignored; it would otherwise take away a cursor that
    // other code had set.
    if (waits_ == 0) return;
    --waits_;
    if (HasApplication()) QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------- window

TDiBackupSetup::TDiBackupSetup(fs::path databaseFolder, QWidget* parent)
    : QDialog(parent), folder_(std::move(databaseFolder)) {
    setObjectName("DiBackupSetup");
    setWindowTitle("Back up database");
    auto* layout = new QVBoxLayout(this);
    RBAuto = new QRadioButton("&Auto generate file name", this);
    RBManual = new QRadioButton("&Name file", this);

    auto* grid = new QGridLayout;
    LblDir = new QLabel("Backup &path:", this);
    EdDir = new QLineEdit(this);
    EdDir->setMinimumWidth(340);
    BtnDir = new QToolButton(this);
    BtnDir->setText("...");
    LblDir->setBuddy(EdDir);
    LblNote = new QLabel(this);
    LblNote->setWordWrap(true);
    LblExample = new QLabel(this);
    LblFileName = new QLabel("Backup &filename:", this);
    EdFileName = new QLineEdit(this);
    BtnFileName = new QToolButton(this);
    BtnFileName->setText("...");
    LblFileName->setBuddy(EdFileName);

    layout->addWidget(RBAuto);
    grid->addWidget(LblDir, 0, 0);
    grid->addWidget(EdDir, 0, 1);
    grid->addWidget(BtnDir, 0, 2);
    grid->addWidget(LblNote, 1, 1, 1, 2);
    grid->addWidget(LblExample, 2, 1, 1, 2);
    grid->setColumnMinimumWidth(0, 110);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(RBManual);
    auto* grid2 = new QGridLayout;
    grid2->addWidget(LblFileName, 0, 0);
    grid2->addWidget(EdFileName, 0, 1);
    grid2->addWidget(BtnFileName, 0, 2);
    grid2->setColumnMinimumWidth(0, 110);
    layout->addLayout(grid2);

    QHBoxLayout* buttons = MakeButtonRow(this, "&Back up", BtnBackup, BtnCancel);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // The example name carries the time at which the window was built and is not refreshed while
    // it stays open.
    LblNote->setText(QString("Note: Backup filename will be generated in form '%1' as in the following example:")
                         .arg(QString("vantor_") + "<Date>_<Time>" + ".adbk"));
    LblExample->setText(QString::fromStdString(AutoBackupFileName(std::time(nullptr))));

    // The fields are filled before the signals are connected, so no handler runs on a half-filled
    // window. KindChanged is therefore called by hand once, and it needs BtnBackup to exist
    // already.
    EdDir->setText(QString::fromStdString(ReadSetting(kBackupDir, DefaultBackupDir())));
    EdFileName->setText(QString::fromStdString(ReadSetting(kBackupFileName, "")));
    const bool automatic = AppRegistry ? AppRegistry->ReadBool("", kBackupType, true) : true;
    (automatic ? RBAuto : RBManual)->setChecked(true);
    KindChanged();

    // One connection is enough: the two radio buttons share a parent and exclude each other, so
    // choosing RBManual also toggles RBAuto.
    connect(RBAuto, &QRadioButton::toggled, this, [this] { KindChanged(); });
    connect(EdDir, &QLineEdit::textChanged, this, [this] { AcCheckBtnsExecute(); });
    connect(EdFileName, &QLineEdit::textChanged, this, [this] { AcCheckBtnsExecute(); });
    connect(BtnDir, &QToolButton::clicked, this, [this] {
        const QString dir = DialogBoxes().Folder(this, "Backup path", EdDir->text());
        if (!dir.isEmpty()) EdDir->setText(dir);
    });
    connect(BtnFileName, &QToolButton::clicked, this, [this] {
        const QString file = DialogBoxes().SaveFile(this, "Select backup filename", EdFileName->text(), kBackupFilter);
        if (!file.isEmpty()) EdFileName->setText(file);
    });
    // The window closes after a failed backup too; RunBackup has shown the result by then.
    connect(BtnBackup, &QPushButton::clicked, this, [this] {
        RunBackup();
        accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The fields of the other kind are disabled but keep their text, so switching back loses nothing
// and RunBackup can store both.
void TDiBackupSetup::KindChanged() {
    const bool automatic = RBAuto->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(LblDir), static_cast<QWidget*>(EdDir), static_cast<QWidget*>(BtnDir),
                       static_cast<QWidget*>(LblNote), static_cast<QWidget*>(LblExample)})
        w->setEnabled(automatic);
    for (QWidget* w :
         {static_cast<QWidget*>(LblFileName), static_cast<QWidget*>(EdFileName), static_cast<QWidget*>(BtnFileName)})
        w->setEnabled(!automatic);
    AcCheckBtnsExecute();
}

// Text of spaces alone counts as empty, in line with the trimming of the target in RunBackup.
void TDiBackupSetup::AcCheckBtnsExecute() {
    BtnBackup->setEnabled(RBAuto->isChecked() ? !EdDir->text().trimmed().isEmpty()
                                              : !EdFileName->text().trimmed().isEmpty());
}

bool TDiBackupSetup::RunBackup() {
    if (AppRegistry) {
        // An error while storing is shown, but the backup goes on: the target is taken from the
        // fields and not from the settings.
        try {
            AppRegistry->WriteString("", kBackupDir, EdDir->text().toStdString());
            AppRegistry->WriteString("", kBackupFileName, EdFileName->text().toStdString());
            AppRegistry->WriteBool("", kBackupType, RBAuto->isChecked());
        } catch (const ERegistryError& e) {
            HandleWindowError(this, e);
        }
    }
    // The target is a folder for a generated name and the file itself for a named one.
    const QString target = (RBAuto->isChecked() ? EdDir : EdFileName)->text().trimmed();
    TWindowBackupHost host(this);
    const bool ok = BackupDatabase(folder_, fs::path(target.toStdString()), true, true, true, &host);
    // The message is fetched after the engine's run and serves both outcomes; ok decides the kind
    // of box.
    ShowBox(this, ok ? TBoxKind::Information : TBoxKind::Error, QString::fromStdString(GetBackupMessage()));
    return ok;
}

// exec blocks until the window is closed, which lets RunBackupCommand reopen the folder directly
// afterwards.
void ShowBackupDialog(const fs::path& databaseFolder, QWidget* parent) {
    TDiBackupSetup dlg(databaseFolder, parent);
    dlg.exec();
}

std::vector<fs::path> BackupFolders() {
    const std::string named = ReadSetting(kBackupFileName, "");
    // A bare file name is first made absolute, so that it yields the current directory and not an
    // empty parent; "/b/x.adbk" gives "/b". An empty setting stays an empty path, since making it
    // absolute could name a folder nobody chose.
    return {fs::path(ReadSetting(kBackupDir, DefaultBackupDir())),
            named.empty() ? fs::path() : fs::absolute(fs::path(named)).parent_path()};
}

// ---------------------------------------------------------------- view commands

void RunBackupCommand(QWidget* view, const fs::path& databaseFolder, const std::function<bool()>& closeOtherWindows,
                      const std::function<void(const fs::path&)>& reopen) {
    // Once the other windows are closed, reopen must follow even if the user cancels the backup
    // window, or the view would be left without its database.
    if (!closeOtherWindows()) return;
    ShowBackupDialog(databaseFolder, view);
    reopen(databaseFolder);
}

void RunRestoreCommand(QWidget* view, const fs::path& databaseFolder, const std::function<bool()>& closeOtherWindows,
                       const std::function<void(const fs::path&)>& reopen) {
    // Both choosers come before closeOtherWindows, so a cancel leaves the scheduler and the
    // windows as they were.
    const QString file = DialogBoxes().OpenFile(view, "Restore database from backup",
                                                QString::fromStdString(ReadSetting(kBackupDir, DefaultBackupDir())),
                                                kBackupFilter);
    if (file.isEmpty()) return;
    const QString destination =
        DialogBoxes().Folder(view, "Restore database from backup", QString::fromStdString(AppDataPath));
    if (destination.isEmpty()) return;
    if (!closeOtherWindows()) return;
    TWindowBackupHost host(view);
    const bool ok = RestoreDatabase(file.toStdString(), destination.toStdString(), true, &host);
    ShowBox(view, ok ? TBoxKind::Information : TBoxKind::Error, QString::fromStdString(GetBackupMessage()));
    // After a failure the view returns to the folder it had open before.
    reopen(ok ? fs::path(destination.toStdString()) : databaseFolder);
}

}  // namespace ui
