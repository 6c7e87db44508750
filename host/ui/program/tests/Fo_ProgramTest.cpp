/*
 * Runs the program object from start to end on throwaway folders, covering normal starts, closes,
 * database switches and starts that must fail. Make builds the program, StartApplication or
 * StartAndWait brings it up, and closing the last view takes it down again. Results are read from
 * the engine's globals (CurrentView, SchedulerThread, DmMain, AppRegistry), from the files left on
 * disk and from the fixture's lists of errors and questions. Some tests first fill the database
 * through TEngineHarness or let another process hold the folder. Threads and open files are
 * counted through Linux's /proc.
 */
#include "host/ui/program/Fo_Program.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_TaskList.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/tests/ProgramTestSupport.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/engine/tests/CutLibrary.h"
#include "platform/tests/FolderHolder.h"

#include <gtest/gtest.h>

#include <QAction>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace engine;
using namespace ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no error, so a comparison with expected
// content fails by itself. Binary mode keeps the bytes as they are.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream closes on return, so the text is on disk before the
// program under test looks at it.
void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The selection window answered without showing anything.
class TFakeSelectUi : public ISelectDatabaseUi {
public:
    bool cancel = true;
    fs::path create;  // the folder "Create a new database" yields
    int shown = 0;
    std::vector<std::string> errors;
    // Says yes to creating a database unless cancel is set. From the fourth call on it cancels
    // anyway, so a start that keeps asking comes to an end instead of looping for ever.
    bool ShowModal(TDiSelDbModel& model) override {
        ++shown;
        if (cancel || shown > 3) return false;
        model.SetCreateNew(true);
        return true;
    }
    // Makes the folder before handing it back, so the caller gets a path that exists. The start
    // folder and the flag passed in play no part.
    std::optional<fs::path> BrowseForFolder(const fs::path&, bool) override {
        fs::create_directories(create);
        return create;
    }
    void ShowError(const std::string& message) override { errors.push_back(message); }
};

// Gives the names of the threads still alive, for the failure text of the thread checks. Each comm
// file ends with a line break, so the names come out one to a line.
std::string ThreadNames() {
    std::string names;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) names += ReadFile(t.path() / "comm");
    return names;
}

class Program : public ::testing::Test, public TProgramFixture {};

TEST_F(Program, FirstStartCreatesTheDatabaseAndEndsInAViewWithTheTree) {
    ASSERT_TRUE(StartAndWait());
    EXPECT_TRUE(IsDatabaseFolder(DefaultFolder()));
    EXPECT_EQ(program->DatabaseFolder(), DefaultFolder());
    ASSERT_NE(CurrentView, nullptr);
    ASSERT_NE(CurrentView->TreeFrame, nullptr);
    EXPECT_EQ(CurrentView->TreeFrame->RootNode()->text(0).toStdString(), "My Vantor database");
    EXPECT_EQ(CurrentView->TreeFrame->TVMain->currentItem(), CurrentView->TreeFrame->RootNode());
    EXPECT_EQ(CurrentView->windowTitle().toStdString(), "My Vantor database - " + AppFileDescription);
    EXPECT_TRUE(CurrentView->isVisible());
    // The definition files were taken into the catalogue tables.
    SQLite::Database db((DefaultFolder() / "AMR.db").string(), SQLite::OPEN_READONLY);
    EXPECT_GT(db.execAndGet("SELECT COUNT(*) FROM AMRMTP").getInt(), 0);
    EXPECT_GE(GlobalLogHandle(), 0);
    EXPECT_TRUE(fs::exists(DefaultFolder() / "log"));
}

TEST_F(Program, StartAndEndWriteTheirSystemOccurrences) {
    ASSERT_TRUE(StartAndWait());
    const auto started = Occurrences(DefaultFolder());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].origin, 0);
    EXPECT_EQ(started[0].code, 0);
    EXPECT_EQ(started[0].text, "Database path: " + DefaultFolder().string());

    CurrentView->close();
    ASSERT_TRUE(program->Closed());
    const auto ended = Occurrences(DefaultFolder());
    // The entries come oldest first: code 0 from the start, then code 1 from the end, which has no
    // text. A database switch writes code 2 instead.
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].origin, 0);
    EXPECT_EQ(ended[1].code, 1);
    EXPECT_EQ(ended[1].text, "");
}

TEST_F(Program, ClosingWhileATaskRunsAsksAndThenShutsDownInOrder) {
    // Taken before the start, so the threads the test process already had are not blamed on the
    // program.
    const int threadsBefore = ThreadCount();
    ASSERT_TRUE(StartAndWait());
    ASSERT_GT(DriverList().GetCount(), 0);
    const int sml = DriverList().IndexOfID(2);
    ASSERT_GE(sml, 0);
    // Driver 2 is taken once and given back before the close, so the check further down that each
    // handle is null also covers a driver that has been in use.
    ASSERT_NE(AcquireDriver(0, 2, 0), nullptr);
    ReleaseDriver(DriverList().GetItem(sml).handle);
    EXPECT_GT(ThreadCount(), threadsBefore);

    // No task is really running: the posted message alone sets the count to 1, which is enough to
    // make the close ask. It waits in the queue, so events must be processed before the count
    // changes.
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, 1);
    ASSERT_TRUE(ProcessUntil([&] { return program->RunningTaskCount == 1; }));

    answer = false;
    // QPointer turns null when the view is deleted, so the check after the refused close cannot
    // touch a dead object.
    QPointer<TFoView> view = CurrentView;
    view->close();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].toStdString(), kQuitConfirmText);
    EXPECT_TRUE(view && view->isVisible());
    EXPECT_FALSE(program->Closed());
    EXPECT_NE(SchedulerThread, nullptr);

    // The refusal is not remembered: the second close asks again, which makes two questions in
    // all.
    answer = true;
    view->close();
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_TRUE(program->Closed());
    // With the close confirmed, the scheduler, the task list, the database module, the global log
    // and the settings must all be gone, and not merely stopped.
    EXPECT_EQ(SchedulerThread, nullptr);
    EXPECT_EQ(TaskList, nullptr);
    EXPECT_EQ(DmMain, nullptr);
    EXPECT_EQ(GlobalLogHandle(), -1);
    EXPECT_EQ(GetLogFileManager(), nullptr);
    EXPECT_EQ(AppRegistry, nullptr);
    for (int i = 0; i < DriverList().GetCount(); ++i) EXPECT_EQ(DriverList().GetItem(i).handle, nullptr);
    Drain();
    // A thread may still be ending when the close returns, so the count is polled and not compared
    // once.
    EXPECT_TRUE(ProcessUntil([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadNames() << "; " << threadsBefore << " threads before the start";
    EXPECT_EQ(Occurrences(DefaultFolder()).back().code, 1);
}

TEST_F(Program, QuittingDuringARealReadingAbortsItsMetersAndLeavesNoThread) {
    const int threadsBefore = ThreadCount();
    {
        // The harness lives in a block of its own, so it is destroyed before the program opens the
        // same folder.
        TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
        const auto chn = h.AddChannel("Slow", 2, "Channel Driver Simulation", SimChannelSetup(20000));
        // Gives three points that differ in each of their identifying values: P0 with 1 and "30",
        // P1 with 2 and "31", P2 with 3 and "32".
        for (int m = 0; m < 3; ++m)
            h.AddMeteringPoint(chn, "P" + std::to_string(m), SimMeterSetup(4, m + 1, std::to_string(30 + m), "F"));
        h.AddTask("Long", osAllMeters, {});
    }
    ASSERT_TRUE(StartAndWait());
    // The close has to hit a task that is under way. Closing earlier would find a count of 0 and
    // test an idle shutdown.
    ASSERT_TRUE(ProcessUntil([&] { return program->RunningTaskCount > 0; }, 10000));
    const int sml = DriverList().IndexOfID(2);
    ASSERT_GE(sml, 0);
    EXPECT_NE(DriverList().GetItem(sml).handle, nullptr);

    answer = true;
    CurrentView->close();
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_TRUE(program->Closed());
    EXPECT_EQ(SchedulerThread, nullptr);
    // The handle must be cleared although a reading was using the driver when the close began.
    EXPECT_EQ(DriverList().GetItem(sml).handle, nullptr);
    {
        TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
        // One row for each of the three metering points carries the aborted status, and AMRRDH
        // stays empty, so the interrupted task stored nothing there.
        EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRTSKMST WHERE STATUS=2 AND RDT_STATUS=6"), 3);
        EXPECT_EQ(h.Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    }
    EXPECT_TRUE(ProcessUntil([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadNames() << "; " << threadsBefore << " threads before the start";
}

// File, Exit after a task has read its meters ends each channel request the
// task remembers before its driver goes, without a message box.
TEST_F(Program, ExitAfterATaskRanShowsNoMessage) {
    {
        TEngineHarness h(DefaultFolder(), VTR_TEST_BIN_DIR);
        const auto chn = h.AddChannel("Quick", 2, "Channel Driver Simulation", SimChannelSetup(10));
        h.AddMeteringPoint(chn, "P1", SimMeterSetup(4, 1, "31", "F"));
        h.AddTask("Once", osAllMeters, {});
    }
    std::vector<std::string> messages;
    // Set before the start, so a message from any stage of the run is collected.
    SetUserMessageHandler([&](const std::string& text) { messages.push_back(text); });
    ASSERT_TRUE(StartAndWait());
    ASSERT_TRUE(ProcessUntil(
        [&] {
            // A running count of 0 is also true before the task has begun. The channels the task
            // remembers show that it has run, and only then does the 0 mean that it is over.
            // TaskList is tested first because it is null until the start has created it.
            return TaskList && TaskList->GetCount() == 1 && !TaskList->GetItem(0)->GetChannels().empty() &&
                   program->RunningTaskCount == 0;
        },
        20000));
    // Looked up by object name and triggered like the menu item, so the exit takes the action's
    // path and not that of the window's close button.
    auto* exit = CurrentView->findChild<QAction*>("AcFileExit");
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    ASSERT_TRUE(program->Closed());
    // The handler refers to the local messages, so it is removed before that goes out of scope.
    SetUserMessageHandler(nullptr);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(errors.empty());
}

// Files of this process that lie in the folder (its open descriptors).
std::vector<std::string> OpenFilesIn(const fs::path& folder) {
    // Resolves each descriptor's link and keeps the targets that start with the folder. The added
    // "/" stops a neighbour from matching: "/tmp/db2/x" does not start with "/tmp/db/". Pipes and
    // sockets have link texts that are no paths and drop out the same way. A link that cannot be
    // read is skipped.
    std::vector<std::string> out;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string().rfind(folder.string() + "/", 0) == 0) out.push_back(target.string());
    }
    return out;
}

// Another process holding the database folder: the start says which folder
// and who holds it and opens nothing there; once the holder is killed, the
// next start opens the folder.
TEST_F(Program, AHeldDatabaseFolderIsRefusedUntilItsHolderEnds) {
    fs::create_directories(DefaultFolder());
    // The holder is a separate process, and its id must turn up in the message the user gets.
    const pid_t holder = platformtest::StartFolderHolder(DefaultFolder());
    ASSERT_GT(holder, 0);
    // A held folder is an expected case: the start returns false and reports through the error
    // list, whereas an unreadable database makes it throw.
    EXPECT_FALSE(Make().StartApplication());
    EXPECT_TRUE(program->TerminateRequested());
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = errors[0].toStdString();
    EXPECT_NE(text.find(DefaultFolder().string()), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(holder)), std::string::npos) << text;
    EXPECT_EQ(OpenFilesIn(DefaultFolder()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(DefaultFolder() / "AMR.db"));
    EXPECT_EQ(DmMain, nullptr);

    platformtest::KillFolderHolder(holder);
    program.reset();
    // The list belongs to the fixture and outlives the program object. Emptied here, it shows only
    // what the second start reports.
    errors.clear();
    ASSERT_TRUE(StartAndWait());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(fs::exists(DefaultFolder() / "AMR.db"));
}

TEST_F(Program, TheFirstViewOpensTheStartFolderOrTheRoot) {
    // -9 names a folder of the tree and opens it. -22 is a kind without a folder and 12345 is no
    // kind at all, so both fall back to the root.
    const struct {
        std::int32_t startFolder;
        TAMRObjectKind shown;
    } cases[] = {{-9, okTasks}, {-22, okDatabase}, {12345, okDatabase}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startFolder);
        // The temporary store is destroyed at the end of this statement, before the start reads
        // the settings.
        TRovRegCurrentUser(DefaultRegistryFile()).WriteInteger(kGeneralOptions, kValueStartFolder, c.startFolder);
        ASSERT_TRUE(StartAndWait());
        QTreeWidgetItem* node = CurrentView->TreeFrame->TVMain->currentItem();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(CurrentView->TreeFrame->GetNodeKind(node), c.shown);
        CurrentView->close();
        ASSERT_TRUE(program->Closed());
        // The start folder matters only for the first view, so each case needs a program of its
        // own.
        program.reset();
    }
}

TEST_F(Program, AMissingDatabaseFolderAsksForOneAndACancelEndsTheStart) {
    // The product's data folder cannot be made where a file is in the way.
    const fs::path blocker = data / "Vantor 1";
    WriteFile(blocker, "not a folder");
    // Shared, because the program owns and destroys the object it is given. The fake behind it
    // stays readable and keeps its count over both starts.
    auto select = std::make_shared<TFakeSelectUi>();
    Make().MakeSelectDatabaseUi = [select] {
        struct TForward : ISelectDatabaseUi {
            std::shared_ptr<TFakeSelectUi> to;
            bool ShowModal(TDiSelDbModel& m) override { return to->ShowModal(m); }
            std::optional<fs::path> BrowseForFolder(const fs::path& f, bool c) override {
                return to->BrowseForFolder(f, c);
            }
            void ShowError(const std::string& e) override { to->ShowError(e); }
        };
        // Each request gets a new forwarder, and all of them lead to the one fake.
        auto ui = std::make_unique<TForward>();
        ui->to = select;
        return ui;
    };
    EXPECT_FALSE(program->StartApplication());
    EXPECT_EQ(select->shown, 1);
    EXPECT_TRUE(program->TerminateRequested());
    EXPECT_EQ(CurrentView, nullptr);
    EXPECT_EQ(DmMain, nullptr);
    // The file in the way must be neither replaced nor removed.
    EXPECT_EQ(ReadFile(blocker), "not a folder");

    // Choosing to create one instead makes the database there and goes on.
    select->cancel = false;
    select->create = dir.path / "chosen";
    // The same program object starts again after the cancelled start, so a failed start must leave
    // nothing behind that blocks the next one.
    ASSERT_TRUE(program->StartApplication());
    EXPECT_TRUE(IsDatabaseFolder(select->create));
    EXPECT_EQ(program->DatabaseFolder(), select->create);
    EXPECT_NE(CurrentView, nullptr);
    EXPECT_EQ(Occurrences(select->create).at(0).text, "Database path: " + select->create.string());
}

TEST_F(Program, AnUnreadableDatabaseGivesAClearErrorAndIsLeftAsItWas) {
    fs::create_directories(DefaultFolder());
    WriteFile(DefaultFolder() / "AMR.db", "this is no database file");
    try {
        Make().StartApplication();
        // FAIL returns from the test and throws nothing, so the catch below does not swallow it.
        // Without it, a start that went through would pass unnoticed.
        FAIL() << "the start went on";
    } catch (const std::exception& e) {
        // The message has to join the full path with SQLite's own reason, so the user learns which
        // file is meant.
        EXPECT_NE(std::string(e.what()).find("Cannot open the database " + (DefaultFolder() / "AMR.db").string() +
                                             ": file is not a database"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(CurrentView, nullptr);
    // A failed open must not repair, empty or recreate the file.
    EXPECT_EQ(ReadFile(DefaultFolder() / "AMR.db"), "this is no database file");
}

TEST_F(Program, ADamagedArchiveFileIsNamedAsSuch) {
    // The rest of the database is sound, so the start gets past AMR.db and the error can only come
    // from the archive file.
    ASSERT_TRUE(CreateDatabaseStructure(DefaultFolder()));
    const fs::path archive = DefaultFolder() / "rdt" / "archive.db";
    WriteFile(archive, "this is no archive file");
    try {
        Make().StartApplication();
        FAIL() << "the start went on";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open the archive file " + archive.string() +
                                             ": file is not a database"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(CurrentView, nullptr);
    EXPECT_EQ(ReadFile(archive), "this is no archive file");
}

TEST_F(Program, CorruptDatabaseOptionsGiveAClearErrorAndStayAsTheyWere) {
    ASSERT_TRUE(CreateDatabaseStructure(DefaultFolder()));
    const fs::path cfg = DefaultFolder() / "AMR.CFG";
    // The text already in the file stays in front. Only the added key is wrong, with a word where
    // a number belongs, and the error must name both the file and that key.
    const std::string text = ReadFile(cfg) + "[Log options]\nMax count of lines in logs=many\n";
    WriteFile(cfg, text);
    try {
        Make().StartApplication();
        FAIL() << "the start went on";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("AMR.CFG"), std::string::npos) << what;
        EXPECT_NE(what.find("Max count of lines in logs"), std::string::npos) << what;
    }
    EXPECT_EQ(CurrentView, nullptr);
    // The options must not be written back with a default in place of the bad value.
    EXPECT_EQ(ReadFile(cfg), text);
}

TEST_F(Program, ADriverLibraryThatFailsToLoadIsReportedAndTheOthersStay) {
    const fs::path drivers = dir.path / "bin";
    fs::create_directories(drivers);
    // The program's files are copied to a folder of their own, so the damaged drivers never lie
    // beside the real ones.
    for (const char* f : {"amrmdm.rof", "amrcnd.rof", "amrmtp.rof", "vtr_sml.so"})
        fs::copy_file(fs::path(VTR_TEST_BIN_DIR) / f, drivers / f);
    WriteFile(drivers / "vtr_broken.so", "no library");
    // An interrupted copy of a real driver: loading it would fault.
    enginetest::CopyCut(drivers / "vtr_sml.so", drivers / "vtr_sml_copy.so",
                        enginetest::LoadableEnd(drivers / "vtr_sml.so") / 2);
    // Set between Make and StartApplication, because the start looks for the drivers there.
    Make().ProgramFolder = drivers;
    ASSERT_TRUE(program->StartApplication());
    // Two problems for three driver files: the intact vtr_sml.so must not be reported.
    ASSERT_EQ(program->DriverProblems().size(), 2u);
    std::string problems;
    // Joined into one text, so the searches below do not depend on which driver was tried first.
    for (const auto& p : program->DriverProblems()) problems += p + "\n";
    EXPECT_NE(problems.find("Channel driver vtr_broken.so cannot be loaded: "), std::string::npos) << problems;
    EXPECT_NE(problems.find("Channel driver vtr_sml_copy.so cannot be loaded: Cannot load library " +
                            (drivers / "vtr_sml_copy.so").string() + ": the file is cut short"),
              std::string::npos)
        << problems;
    EXPECT_GE(DriverList().IndexOfID(2), 0);
    // The cut copy comes from the same driver, so the entry for ID 2 must be the one from the
    // intact file.
    EXPECT_EQ(DriverList().GetItem(DriverList().IndexOfID(2)).fileName.filename(), "vtr_sml.so");
    // The lines are in the global log the readout-details pane shows.
    auto logs = GetLogFileManager();
    ASSERT_TRUE(logs);
    const int lines = logs->GetViewLineCount(GlobalLogHandle(), lsBasic);
    ASSERT_GE(lines, 2);
    EXPECT_EQ(logs->ReadViewLine(GlobalLogHandle(), lsBasic, lines - 2).text, program->DriverProblems()[0]);
    EXPECT_EQ(logs->ReadViewLine(GlobalLogHandle(), lsBasic, lines - 1).text, program->DriverProblems()[1]);
    EXPECT_EQ(ReadFile(drivers / "vtr_broken.so"), "no library");
}

TEST_F(Program, ASettingsFileWithForeignLinesKeepsThemAll) {
    const fs::path file = DefaultRegistryFile();
    // Three lines that do not fit an ini file: one without "=", a section without its closing
    // bracket and a value with an empty name. Closing the view makes the program write its layout
    // to this file, and the lines must survive that.
    const std::string foreign = ReadFile(file) + "\x01\x02 garbage line\n[broken section\n=value without name\n";
    WriteFile(file, foreign);
    ASSERT_TRUE(StartAndWait());
    CurrentView->close();
    ASSERT_TRUE(program->Closed());
    const std::string after = ReadFile(file);
    EXPECT_NE(after.find("\x01\x02 garbage line"), std::string::npos);
    EXPECT_NE(after.find("[broken section"), std::string::npos);
    EXPECT_NE(after.find("Layout"), std::string::npos);  // the view's layout was stored too
    EXPECT_TRUE(errors.empty());
}

TEST_F(Program, AnUnreadableSettingsFileIsKeptAsideWithAMessage) {
    const fs::path file = DefaultRegistryFile();
    fs::remove(file);
    // A folder where the file belongs cannot be read as settings. The entry inside it shows later
    // that the whole thing was renamed and not emptied or made anew.
    fs::create_directories(file / "in the way");
    // Unlike a damaged database, unreadable settings do not stop the start: one message is given
    // and the view still opens.
    ASSERT_TRUE(Make().StartApplication());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].toStdString().find(file.string() + ".unreadable"), std::string::npos)
        << errors[0].toStdString();
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".unreadable") / "in the way"));
    EXPECT_NE(CurrentView, nullptr);
}

TEST_F(Program, ADatabaseSwitchStopsAndRestartsOnTheNewFolder) {
    ASSERT_TRUE(StartAndWait());
    const fs::path other = dir.path / "other";
    ASSERT_TRUE(CreateDatabaseStructure(other));
    // Has to come before SwitchDatabase: it stops the scheduler, so no task works on the old
    // database while it is being exchanged.
    ASSERT_TRUE(CurrentView->CloseOtherWindows());
    EXPECT_EQ(SchedulerThread, nullptr);
    CurrentView->SwitchDatabase(other.string());
    EXPECT_EQ(program->DatabaseFolder(), other);
    EXPECT_NE(SchedulerThread, nullptr);
    EXPECT_GE(GlobalLogHandle(), 0);
    EXPECT_EQ(AppRegistry->ReadString("", "ActualDb", ""), other.string());
    const auto occ = Occurrences(other);
    ASSERT_EQ(occ.size(), 1u);
    EXPECT_EQ(occ[0].code, 2);
    EXPECT_EQ(occ[0].text, "Database path: " + other.string());
    EXPECT_EQ(CurrentView->TreeFrame->TVMain->currentItem(), CurrentView->TreeFrame->RootNode());
    // The old database gets no stop of its own: the switch closed it.
    EXPECT_EQ(Occurrences(DefaultFolder()).size(), 1u);
    // The switch let the old folder go: another process may take it now.
    const pid_t holder = platformtest::StartFolderHolder(DefaultFolder());
    EXPECT_GT(holder, 0);
    if (holder > 0) platformtest::KillFolderHolder(holder);
}

TEST_F(Program, ASwitchToAFolderAnotherProcessHoldsChangesNothing) {
    ASSERT_TRUE(StartAndWait());
    const fs::path other = dir.path / "other";
    ASSERT_TRUE(CreateDatabaseStructure(other));
    const pid_t holder = platformtest::StartFolderHolder(other);
    ASSERT_GT(holder, 0);
    // The scheduler is stopped by hand here because the test calls OpenDatabase itself and does
    // not go through the view.
    ASSERT_TRUE(program->StopScheduler());
    try {
        program->OpenDatabase(other.string());
        ADD_FAILURE() << "the held folder was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("process " + std::to_string(holder)), std::string::npos) << e.what();
    }
    // The holder ends before Occurrences looks into that folder.
    platformtest::KillFolderHolder(holder);
    // The refusal must come before the old database is let go: its folder and its global log are
    // still in use, and the other folder has gained no entry.
    EXPECT_EQ(program->DatabaseFolder(), DefaultFolder());
    EXPECT_GE(GlobalLogHandle(), 0);
    EXPECT_EQ(Occurrences(other).size(), 0u);
}

}  // namespace
