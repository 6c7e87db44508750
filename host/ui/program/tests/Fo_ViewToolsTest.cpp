/*
 * Drives the Tools and Help commands of the started program through their actions, with message
 * boxes and file choosers replaced by hooks that log or answer them. A test first queues a body
 * for the modal window it expects and then triggers the action, because the dialog runs inside the
 * trigger. Backup and restore runs are awaited until SchedulerThread is non-null again; after that
 * the tests read the files, the settings, the logged boxes and the database itself. The leftovers
 * test instead prepares the disk and the settings first and starts the program afterwards.
 */
#include "host/ui/program/Fo_View.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/tools/Di_BackupSetup.h"
#include "host/ui/tools/Di_Counters.h"
#include "host/ui/tools/Di_DataCheck.h"
#include "host/ui/tools/Di_Units.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using namespace engine;
using namespace ui;
using namespace uitest;

namespace {

// The hooks read the members below at the moment they are called, so a test changes an answer by
// assigning the member before it triggers the action.
class ViewTools : public ::testing::Test, public TProgramFixture {
protected:
    // Every box shown, in order. Tests clear it between steps so that sizes and indexes count only
    // the boxes of one step.
    std::vector<std::pair<TBoxKind, std::string>> boxes;
    bool boxAnswer = true;
    QString openFile, folder;

    void SetUp() override {
        // The hooks are set only after a successful start; a failure here leaves SetUp, and gtest
        // then skips the test body.
        ASSERT_TRUE(StartAndWait());
        DialogBoxes().Show = [this](QWidget*, TBoxKind kind, const QString& text) {
            boxes.emplace_back(kind, text.toStdString());
            // Only a Question gets boxAnswer; the other kinds get true.
            return kind != TBoxKind::Question || boxAnswer;
        };
        DialogBoxes().OpenFile = [this](QWidget*, const QString&, const QString&, const QString&) { return openFile; };
        DialogBoxes().Folder = [this](QWidget*, const QString&, const QString&) { return folder; };
    }
    // The hooks capture this, so they must not stay installed once the fixture is gone.
    void TearDown() override { ResetDialogBoxes(); }
    TFoView& V() { return *CurrentView; }

    // Runs body on the modal window of type T once it shows.
    template <class T>
    void OnModal(const std::function<void(T&)>& body) {
        // Held by a shared pointer because the timers call it after OnModal has returned.
        auto poll = std::make_shared<std::function<void(int)>>();
        *poll = [body, poll](int left) {
            // A modal window of another type counts as none, and the polling goes on.
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
                body(*w);
                return;
            }
            // With 500 to start from there are 501 looks about 10 ms apart, some 5 seconds. After
            // that it gives up silently and body never runs, which is why tests set a flag inside
            // body.
            if (left > 0) QTimer::singleShot(10, [poll, left] { (*poll)(left - 1); });
        };
        // Nothing runs before the event loop turns, so OnModal has to be called before the trigger
        // that opens the dialog.
        QTimer::singleShot(0, [poll] { (*poll)(500); });
    }
    // The ASSERT at the end leaves only this helper; a calling test goes on and has to notice a
    // failed run by its own checks.
    void Backup(bool automatic, const QString& target) {
        OnModal<TDiBackupSetup>([automatic, target](TDiBackupSetup& d) {
            (automatic ? d.RBAuto : d.RBManual)->setChecked(true);
            (automatic ? d.EdDir : d.EdFileName)->setText(target);
            if (const char* pictures = std::getenv("VTR_UI_PICTURES"))
                d.grab().save(QString(pictures) + "/backup.png");
            d.BtnBackup->click();
        });
        V().Action("AcToolsBackupDb")->trigger();
        ASSERT_TRUE(ProcessUntil([] { return SchedulerThread != nullptr; }));
    }
    // Opens its own read-only connection, so it can also read a database the program does not have
    // open. group_concat over no rows gives one row holding NULL, which becomes an empty string;
    // two channels A and B give "A,B".
    std::string Channels(const fs::path& db) {
        SQLite::Database d((db / "AMR.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement st(d, "SELECT group_concat(NAME) FROM AMRCHN");
        return st.executeStep() && !st.getColumn(0).isNull() ? st.getColumn(0).getString() : "";
    }
};

TEST_F(ViewTools, TheToolsCommandsAreLive) {
    // Backup and restore are hidden (and so not offered); their runs are below.
    for (const char* name : {"AcToolsUnits", "AcToolsCounters", "AcToolsCheckDb", "AcHelpContent"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(V().Action(name), nullptr);
        EXPECT_TRUE(V().Action(name)->isEnabled());
    }
    for (const char* name : {"AcToolsBackupDb", "AcToolsRestoreDb", "AcToolsSelectDb"})
        EXPECT_FALSE(V().Action(name)->isVisible()) << name;

    // These flags prove that the dialogs really came up. They can be checked right after the
    // triggers because a trigger returns only when its dialog has closed.
    bool counters = false, units = false;
    OnModal<TDiCounters>([&](TDiCounters& d) {
        counters = true;
        d.BtnClose->click();
    });
    V().Action("AcToolsCounters")->trigger();
    OnModal<TDiUnits>([&](TDiUnits& d) {
        units = true;
        d.BtnClose->click();
    });
    V().Action("AcToolsUnits")->trigger();
    EXPECT_TRUE(counters);
    EXPECT_TRUE(units);

    // No help folder beside the test programs.
    V().Action("AcHelpContent")->trigger();
    // Also shows that the two dialogs above raised no box. ASSERT keeps boxes[0] from being read
    // when the list is empty.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, "No help file available");
}

TEST_F(ViewTools, CheckDatabaseWaitsForRunningTasks) {
    PauseScheduler([] { QCoreApplication::processEvents(); });
    // The last argument is the running count: 1 disables the check, 0 enables it again. The
    // message is only posted, so Drain has to deliver it before the action is looked at.
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, 1);
    Drain();
    EXPECT_FALSE(V().Action("AcToolsCheckDb")->isEnabled());
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, 0);
    Drain();
    ResumeScheduler();
    EXPECT_TRUE(V().Action("AcToolsCheckDb")->isEnabled());

    // The check selects the root; the scheduler keeps running.
    V().TreeFrame->TVMain->setCurrentItem(V().TreeFrame->RootNode()->child(3));
    bool ended = false;
    OnModal<TDiDataCheck>([&](TDiDataCheck& d) {
        // The Close button becoming enabled marks the end of the check. On a timeout the ASSERT
        // leaves only this lambda, and ended stays false.
        ASSERT_TRUE(ProcessUntil([&] { return d.BtnClose->isEnabled(); }, 20000));
        ended = d.PBTotal->value() == d.PBTotal->maximum();
        d.BtnClose->click();
    });
    V().Action("AcToolsCheckDb")->trigger();
    EXPECT_TRUE(ended);
    // Another folder was current before the trigger, so this holds only if the check moved the
    // selection.
    EXPECT_EQ(V().TreeFrame->TVMain->currentItem(), V().TreeFrame->RootNode());
    EXPECT_NE(SchedulerThread, nullptr);
}

TEST_F(ViewTools, ABackupRestoresIntoAnEmptyFolderAndOpensThere) {
    // Kept in a variable because DatabaseFolder() names another folder after the restore.
    const fs::path open = program->DatabaseFolder();
    DmMain->DbMain().Exec("INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES "
                          "(1, 'Before backup', 0, '2024-01-05 10:00:00.000')");
    const fs::path backups = dir.path / "backups";

    // An automatic name in a folder that is made for it.
    Backup(true, QString::fromStdString(backups.string()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(TBoxKind::Information, std::string("Database backup was successfully finished.")));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(backups)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // The whole name has to match: vantor_20240105_1000.adbk does, vantor_20240105_100000.adbk
    // does not.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(vantor_\d{8}_\d{4}\.adbk)")))
        << files[0];
    EXPECT_EQ(program->DatabaseFolder(), open);
    EXPECT_FALSE(V().SkipFirstRunChain);  // set for the reopening and cleared by its start step
    EXPECT_EQ(AppRegistry->ReadString("", "BackupDir", ""), backups.string());
    // The default passed is the opposite of the expected value, here and after the second backup,
    // so a missing setting fails the test.
    EXPECT_TRUE(AppRegistry->ReadBool("", "BackupType", false));

    // The same file again: the overwrite question.
    boxes.clear();
    // boxAnswer is still true, so the question is answered with yes and the result box follows it.
    Backup(false, QString::fromStdString(files[0].string()));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::make_pair(TBoxKind::Question,
                                       "Backup file '" + files[0].string() + "' already exist. Overwrite it?"));
    EXPECT_EQ(boxes[1].second, "Database backup was successfully finished.");
    EXPECT_FALSE(AppRegistry->ReadBool("", "BackupType", true));

    // From here on the open database and the backup differ, and the channel name tells which of
    // them a folder holds.
    DmMain->DbMain().Exec("UPDATE AMRCHN SET NAME='After backup'");

    // A destination that is not empty: the restore's text, nothing changes.
    const fs::path full = dir.path / "full";
    fs::create_directories(full / "sub");
    boxes.clear();
    openFile = QString::fromStdString(files[0].string());
    folder = QString::fromStdString(full.string());
    V().Action("AcToolsRestoreDb")->trigger();
    ASSERT_TRUE(ProcessUntil([] { return SchedulerThread != nullptr; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(TBoxKind::Error, "Destination directory '" + full.string() + "' is not empty!"));
    EXPECT_EQ(program->DatabaseFolder(), open);
    EXPECT_TRUE(fs::is_directory(full / "sub"));
    EXPECT_EQ(Channels(open), "After backup");

    // A cancelled chooser changes nothing.
    boxes.clear();
    // openFile keeps the backup file, so only the folder choice is cancelled.
    folder.clear();
    V().Action("AcToolsRestoreDb")->trigger();
    EXPECT_TRUE(boxes.empty());
    // Checked without waiting: a cancelled choice must not have stopped the scheduler.
    EXPECT_NE(SchedulerThread, nullptr);

    // An empty folder: restored and opened.
    const fs::path empty = dir.path / "restored";
    fs::create_directories(empty);
    folder = QString::fromStdString(empty.string());
    V().Action("AcToolsRestoreDb")->trigger();
    ASSERT_TRUE(ProcessUntil([] { return SchedulerThread != nullptr; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(TBoxKind::Information, std::string("Database restore was successfully finished.")));
    EXPECT_EQ(program->DatabaseFolder(), empty);
    EXPECT_EQ(Channels(empty), "Before backup");
    // The database that was open before the restore keeps its later change.
    EXPECT_EQ(Channels(open), "After backup");
}

TEST_F(ViewTools, ARestoreOfADamagedBackupIsRefusedAndTheOpenDatabaseStays) {
    const fs::path open = program->DatabaseFolder();
    DmMain->DbMain().Exec("INSERT INTO AMRCHN (ID_CHN, NAME, ST_ERROR, SYSCHANGED) VALUES "
                          "(1, 'Kept', 0, '2024-01-05 10:00:00.000')");
    const fs::path backups = dir.path / "backups";
    Backup(true, QString::fromStdString(backups.string()));
    ASSERT_EQ(boxes.size(), 1u);
    const fs::path file = fs::directory_iterator(backups)->path();

    // The archive's AMR.db entry replaced by garbage: the archive itself is sound.
    int err = 0;
    zip_t* za = zip_open(file.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    // Entries are named by the full path without its root: for /tmp/x/db this gives
    // tmp/x/db/AMR.db.
    const std::string entry = (open.relative_path() / "AMR.db").generic_string();
    static const char garbage[] = "this is no database at all";
    // The buffer is static and the last argument 0 because libzip reads it only in zip_close and
    // must not free it.
    zip_source_t* src = zip_source_buffer(za, garbage, sizeof garbage, 0);
    // Without ZIP_FL_OVERWRITE adding an entry under an existing name fails.
    ASSERT_GE(zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(za), 0);

    const fs::path empty = dir.path / "restored";
    fs::create_directories(empty);
    boxes.clear();
    openFile = QString::fromStdString(file.string());
    folder = QString::fromStdString(empty.string());
    V().Action("AcToolsRestoreDb")->trigger();
    ASSERT_TRUE(ProcessUntil([] { return SchedulerThread != nullptr; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, TBoxKind::Error);
    EXPECT_EQ(boxes[0].second, "The backup file '" + file.string() +
                                   "' cannot be restored: the database 'AMR.db' in the backup is damaged: file is not "
                                   "a database. Nothing was restored.");
    EXPECT_EQ(program->DatabaseFolder(), open);
    // The refusal has to come before anything is left in the destination.
    EXPECT_TRUE(fs::is_empty(empty));
    EXPECT_EQ(Channels(open), "Kept");
}

// Not based on ViewTools, whose SetUp would start the program before the leftovers are in place.
class StartLeftovers : public ::testing::Test, public TProgramFixture {};

TEST_F(StartLeftovers, TheStartRemovesHalfBuiltBackupsOfAKilledRunAndNothingElse) {
    const fs::path backups = dir.path / "backups";
    fs::create_directories(backups);
    engine::TRovRegCurrentUser settings;
    settings.WriteString("", "BackupDir", backups.string());
    // The first two names are to go. The last one shares their prefix but must stay, so the prefix
    // alone does not decide.
    for (const char* name : {".vtrbackup-Ab12Cd", ".vtrbackup-Ab12Cd.Xy34Zw", "db.adbk", ".vtrbackup-note.txt"})
        std::ofstream(backups / name) << "x";
    ASSERT_TRUE(StartAndWait());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(backups)) left.push_back(e.path().filename().string());
    // A directory iterator has no fixed order; sorted, the name with the leading dot comes first.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".vtrbackup-note.txt", "db.adbk"}));
}

}  // namespace
