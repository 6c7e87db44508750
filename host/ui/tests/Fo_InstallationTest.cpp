// The main program as a real installation meets it: the modes of the files
// it creates, and details of its windows.
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Un_SelDb.h"
#include "host/ui/common/Di_About.h"
#include "host/ui/common/Di_CommonColors.h"
#include "host/ui/program/Di_Options.h"
#include "host/ui/program/Di_SelDb.h"
#include "host/ui/common/Di_Welcome.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <QPointer>
#include <cerrno>

#include <fstream>
#include <thread>

using namespace engine;
using namespace ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// Has no SetUp of its own: each test starts the program itself, so it can first prepare what the
// start reads, such as the umask, registry values or the program folder.
class Installation : public ::testing::Test, public TProgramFixture {};

// Every file and folder below root that is not root itself, with its mode.
std::map<std::string, unsigned> Modes(const fs::path& root) {
    std::map<std::string, unsigned> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // lstat reports a symbolic link itself, not its target. The mask drops the file type and
        // keeps the permission and special bits, so 0100644 becomes 0644. An entry that cannot be
        // read is left out.
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) out[e.path().string()] = st.st_mode & 07777;
    }
    return out;
}

}  // namespace

// Makes a whole installation from nothing under two masks, closes the program, and compares the
// mode of each entry found with the one the mask allows.
TEST_F(Installation, CreatedFilesFollowTheUmaskAndTheDatabaseFolderIsPrivate) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The umask belongs to the whole process and counts at the moment a file is created, so it
        // is set before the folders are made anew and put back once the program is gone.
        const mode_t old = ::umask(mask);
        fs::remove_all(config);
        fs::remove_all(data);
        fs::create_directories(config);
        fs::create_directories(data);
        // Keeps the welcome dialog from holding up the start. This write comes after the mask is
        // set, so the registry file is made under it too.
        TRovRegCurrentUser().WriteBool("", kDontShowWelcome, true);

        ASSERT_TRUE(StartAndWait());
        // The program is closed and destroyed before the folders are walked, so the modes are
        // taken from a finished run and the next round can delete everything.
        CurrentView->close();
        ASSERT_TRUE(program->Closed());
        program.reset();
        Drain();
        ::umask(old);

        // Mask 022 gives 0644 for files and 0755 for folders; mask 077 gives 0600 and 0700.
        // SQLite's own starting mode of 0644 leads to the same file modes under both masks.
        const unsigned file = 0666u & ~mask;
        const unsigned folder = 0777u & ~mask;
        int files = 0;
        for (const fs::path& root : {config, data}) {
            for (const auto& [path, mode] : Modes(root)) {
                if (fs::is_directory(path)) {
                    // The database folder must be 0700 in both rounds, even under 022, where the
                    // other folders are 0755.
                    const unsigned want = fs::path(path) == DefaultFolder() ? 0700u : folder;
                    EXPECT_EQ(mode, want) << path;
                } else {
                    ++files;
                    // SQLite makes its files 0644 before the umask.
                    EXPECT_EQ(mode, file & 0644u) << path;
                }
            }
        }
        // Guards the loop above, which would pass without checking anything if the folders were
        // empty.
        EXPECT_GE(files, 5);
        for (const fs::path& made : {DefaultRegistryFile(), DefaultFolder() / "AMR.CFG", DefaultFolder() / "AMR.db",
                                     DefaultFolder() / "rdt" / "archive.db", DefaultFolder() / "evn" / "archive.db",
                                     DefaultFolder() / "log"})
            EXPECT_TRUE(fs::exists(made)) << made;
    }
}

// Notes the same damage twice from a thread other than the main one, and expects one message, one
// occurrence and a refusal of further transactions.
TEST_F(Installation, DamageFoundByAnyThreadIsReportedOnceAsOccurrenceAndMessage) {
    ASSERT_TRUE(StartAndWait());
    const SQLite::Exception damage("database disk image is malformed", SQLITE_CORRUPT);
    // The second call must add nothing: the damage of this folder is already noted by the first.
    std::thread worker([&] {
        NoteDatabaseError(DefaultFolder(), damage);
        NoteDatabaseError(DefaultFolder(), damage);
    });
    // Joined first, so both notes have been made before the messages are counted.
    worker.join();
    // The worker does not show the message itself; it arrives while the main thread handles its
    // events.
    ASSERT_TRUE(ProcessUntil([&] { return !errors.empty(); }));
    Drain();
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = DatabaseDamagedText(DefaultFolder(), "database disk image is malformed");
    EXPECT_EQ(errors[0].toStdString(), text);
    const auto occurrences = Occurrences(DefaultFolder());
    ASSERT_EQ(occurrences.size(), 2u);  // the start, then the damage
    EXPECT_EQ(occurrences[1].code, kDatabaseDamagedOccurrence);
    EXPECT_EQ(occurrences[1].text, text.substr(0, 250));
    // Once damage is noted, a transaction on the main connection is refused as it begins, although
    // the file here is in fact whole.
    EXPECT_THROW(TNestedTransaction(DmMain->DbMain()), EDbDamagedError);
    // Takes the note back, since this damage was made up by the test.
    ClearDatabaseDamage(DefaultFolder());
}

TEST_F(Installation, MenusKeepTheirMnemonicsAndAltFOpensFile) {
    ASSERT_TRUE(StartAndWait());
    QStringList titles;
    // The action texts still contain the ampersands, so this compares the mnemonic letters as well
    // as the order of the menus.
    for (QAction* a : CurrentView->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles.join(","), "&File,&Edit,&View,&Tools,&Wizards,&Help");
    CurrentView->activateWindow();
    QTest::keyClick(CurrentView->menuBar(), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(ProcessUntil([] { return CurrentView->MenuFile->isVisible(); }, 2000));
    // An open menu is a popup that takes the mouse and keyboard, so it is closed before the
    // fixture takes the window down.
    CurrentView->MenuFile->close();
}

// Shows each dialog without running it modally, and checks its title bar buttons and that it
// cannot be resized.
TEST_F(Installation, DialogsAreFixedWithoutMinimiseOrMaximise) {
    ASSERT_TRUE(StartAndWait());
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<TDiAbout>());
    dialogs.push_back(std::make_unique<TDiColors>());
    dialogs.push_back(std::make_unique<TDiOptions>());
    dialogs.push_back(std::make_unique<TDiWelcome>(nullptr));
    TDiSelDbModel model(*AppRegistry, {}, true, CreateDatabaseInFolder);
    dialogs.push_back(std::make_unique<TDiSelDb>(model));
    for (auto& d : dialogs) {
        // Names the dialog's class in a failure, as the checks are the same for all of them.
        SCOPED_TRACE(d->metaObject()->className());
        d->show();
        Drain();
        const Qt::WindowFlags f = d->windowFlags();
        EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(f & Qt::WindowTitleHint);
        // Equal minimum and maximum sizes are what makes a Qt window fixed.
        EXPECT_EQ(d->minimumSize(), d->maximumSize());
        d->close();
    }
}

TEST_F(Installation, TheWelcomeDialogIsWiderThanItsTitle) {
    ASSERT_TRUE(StartAndWait());
    TDiWelcome dlg(nullptr);
    dlg.show();
    Drain();
    QFont bold = dlg.font();
    bold.setBold(true);
    // The title is measured in a bold form of the dialog's font, the wider case, and 100 pixels
    // are asked for beyond it.
    EXPECT_GT(dlg.width(), QFontMetrics(bold).horizontalAdvance(dlg.windowTitle()) + 100);
}

TEST_F(Installation, TheIndicatorStepsLeaveGapsBetweenTheirDashes) {
    ASSERT_TRUE(StartAndWait());
    // Detaches the scheduler thread from the status bar, so it cannot draw on the strip while the
    // test paints and reads it.
    if (SchedulerThread) SchedulerThread->AttachStatusBar(nullptr);
    TViewStatusBar& bar = *CurrentView->SBMain;
    // The indicator's steps on a strip at 600, width 35 (step 3): twelve
    // dashes of two pixels, one pixel apart.
    const int left = 600, width = 35, c = width / 10;
    // Clears the stretch from 600 up to 638, which is the width of 35 plus one step of 3, so that
    // no earlier drawing is left between the dashes.
    bar.Fill(left, left + width + c, -1);
    // The positions run 600, 603 and so on to 633, which makes twelve. Each fill goes from
    // position + 1 up to position + 3, the end not included, so the first dash colours pixels 601
    // and 602 and leaves 603 free.
    for (int position = left; position <= left + width; position += c) bar.Fill(position + c / 2, position + c, 0xFF);
    std::string pattern;
    for (int x = left; x < left + width + c; ++x) pattern += bar.StripColourAt(x).alpha() == 255 ? '#' : '.';
    std::string want = ".";
    // One gap, eleven times a dash with its gap and a last dash make 1 + 33 + 2 = 36 characters.
    // The pattern read has 38, so its first 36 are compared.
    for (int i = 0; i < 12; ++i) want += i == 11 ? "##" : "##.";
    EXPECT_EQ(pattern.substr(0, want.size()), want);
    // The fill value 0xFF has to come out as red, so the lowest byte of a colour number is the red
    // part.
    EXPECT_EQ(bar.StripColourAt(left + 1), QColor(Qt::red));
}

TEST_F(Installation, TheFolderListShowsItsLongestCaptionWithItsUnreadCount) {
    ASSERT_TRUE(StartAndWait());
    Drain();
    TFrTVMain& tree = *CurrentView->TreeFrame;
    QTreeWidgetItem* readings = tree.RootNode()->child(1);
    // Sets the caption directly with a five-digit count, so no such number of unread readings has
    // to exist.
    CurrentView->SetUnreadCaption(readings, "Meter readings", 31, 12345);
    ASSERT_EQ(readings->text(0).toStdString(), "Meter readings (last 31 days) (12345)");
    QFont bold = tree.TVMain->font();
    bold.setBold(true);
    // The level-1 indentation, the icon and the bold text fit in the list
    // as the view first laid it out.
    const int needed = 2 * tree.TVMain->indentation() + 16 + QFontMetrics(bold).horizontalAdvance(readings->text(0));
    // The viewport is measured and not the whole widget, because the frame and a scroll bar take
    // room that the text cannot use.
    EXPECT_GE(tree.TVMain->viewport()->width(), needed);
}

// One step of priority is worth five steps of nice with the sign turned round, held within the
// range -20 to 19: -2 gives 10, while -15 would give 75 and is cut to 19.
TEST_F(Installation, PriorityBecomesTheMainThreadsNiceValue) {
    EXPECT_EQ(PriorityToNice(0), 0);
    EXPECT_EQ(PriorityToNice(-2), 10);
    EXPECT_EQ(PriorityToNice(2), -10);
    EXPECT_EQ(PriorityToNice(-15), 19);
    EXPECT_EQ(PriorityToNice(15), -20);
    // Written before the start, so the program finds it while starting. A priority of -1 means
    // nice 5, which an ordinary user may set; a negative nice value would need more rights.
    TRovRegCurrentUser().WriteInteger("", "Priority", -1);
    ASSERT_TRUE(StartAndWait());
    // getpriority may return -1 as a proper value, so errno, cleared beforehand, is what tells a
    // failure.
    errno = 0;
    // On Linux the nice value belongs to a thread, so the thread's own id is asked for.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 5);
    EXPECT_EQ(errno, 0);
    // Numbers of a locale without digit grouping have no thousands separator.
    EXPECT_EQ(QLocale().toString(1234567), "1234567");
}

// Runs the language command twice, first cancelled and then answered, and follows the program
// through closing its windows and starting again without ending.
TEST_F(Installation, TheLanguageCommandListsTheInstalledTranslationsAndRestartsTheWindows) {
    // A program folder of the test's own, so a translation can be added later without touching the
    // build's folder. The files copied below are the ones this start is given.
    const fs::path bin = dir.path / "bin";
    fs::create_directories(bin);
    for (const char* f : {"amrmdm.rof", "amrcnd.rof", "amrmtp.rof", "vtr_sml.so"})
        fs::copy_file(fs::path(VTR_TEST_BIN_DIR) / f, bin / f);
    // The folder has to be set between making the program and starting it, so the start is spelled
    // out here.
    Make().ProgramFolder = bin;
    ASSERT_TRUE(program->StartApplication());
    ASSERT_TRUE(ProcessUntil([] { return SchedulerThread != nullptr; }, 10000));

    QStringList offered;
    // The lambda below takes this by reference, so changing it later changes the next answer. -1
    // stands for a cancelled choice.
    int answer = -1;
    program->ChooseLanguage = [&](const QStringList& names, int current) {
        offered = names;
        EXPECT_EQ(current, 0);
        return answer;
    };
    // No translations beside the program: English alone; a cancel changes nothing.
    QPointer<TFoView> first = CurrentView;
    CurrentView->Action("AcToolsLanguage")->trigger();
    EXPECT_EQ(offered, QStringList{"English"});
    EXPECT_EQ(CurrentView, first.data());

    // A translation file appears as its language; choosing English restarts.
    std::ofstream(bin / "vtrremote_de.qm") << "not loaded in this test";
    // 0 is the index of English, which is already the current language; choosing it restarts the
    // windows all the same.
    answer = 0;
    CurrentView->Action("AcToolsLanguage")->trigger();
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0], "English");
    EXPECT_EQ(offered[1], "Deutsch (de)");
    // The QPointer turns null when the old view is destroyed, which shows that it was really
    // deleted and not just hidden.
    EXPECT_TRUE(ProcessUntil([&] { return first.isNull(); }, 5000)) << "the old view closed";
    EXPECT_FALSE(program->Closed());
    // The view and the scheduler thread are both made anew, so both are waited for before the new
    // state is looked at.
    ASSERT_TRUE(ProcessUntil([&] { return CurrentView != nullptr && SchedulerThread != nullptr; }, 10000));
    EXPECT_NE(DmMain, nullptr);
    EXPECT_EQ(program->CurrentLanguage(), "en");
    EXPECT_EQ(AppRegistry->ReadString("", "Language", ""), "en");
    // The restart is a second start: two start occurrences, no stop between.
    const auto occ = Occurrences(DefaultFolder());
    ASSERT_EQ(occ.size(), 2u);
    EXPECT_EQ(occ[0].code, 0);
    EXPECT_EQ(occ[1].code, 0);
}
