/*
 * Exercises the options kept in AMR.CFG and the dialog values that combine them with per-user
 * registry entries. Each test works in its own temporary folder, and a fake notifier records which
 * messages the setters and loads post. Values usually go through one TAMROptions object and are
 * then checked in the file text, in the cached getters or through a freshly loaded object. The
 * last test reads and writes the same object from two threads.
 */
#include "host/engine/settings/Un_Options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>
#include <sstream>
#include <vector>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// Stands in for the main form and keeps only the message numbers, in posting order. The lock
// allows posts from several threads; the tests read the vector without it.
struct FakeNotifier : IMainFormNotifier {
    std::mutex m;
    std::vector<std::uint32_t> posted;
    void PostMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard l(m);
        posted.push_back(msg);
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t) override {}
};

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "optXXXXXX").string();
        // mkdtemp replaces the X characters in the string's own buffer and creates the folder, so
        // tmpl must be a writable string.
        folder = ::mkdtemp(tmpl.data());
        SetMainFormNotifier(&notifier);
    }
    void TearDown() override {
        // The global pointer refers to a member of this fixture and has to be withdrawn before the
        // fixture is destroyed.
        SetMainFormNotifier(nullptr);
        fs::remove_all(folder);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // this returns. Existing content is replaced.
    void WriteCfg(const std::string& text) { std::ofstream(folder / "AMR.CFG") << text; }
    std::string ReadCfg() {
        std::ifstream in(folder / "AMR.CFG");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path folder;
    FakeNotifier notifier;
};

}  // namespace

// Zero days before a load would let a maintenance pass archive every current row.
TEST_F(OptionsTest, BeforeTheFirstLoadTheDefaultsHoldAndWritesAreRefused) {
    TAMROptions o;
    EXPECT_EQ(o.EventsInActual(), 31);
    EXPECT_EQ(o.ReadoutsInActual(), 31);
    EXPECT_EQ(o.LogLinesCount(), 1000);
    EXPECT_TRUE(o.DataCheckEnabled());
    try {
        o.SetLogLinesCount(5);
        // Reached only when the setter didn't throw, which is the failure being looked for.
        ADD_FAILURE();
    } catch (const EAMROptionsInvalidUsing& e) {
        EXPECT_STREQ(e.what(), "Invalid using of TAMROptions");
    }
}

TEST_F(OptionsTest, ANewDatabaseReadsTheDefaultsWithoutCreatingTheFile) {
    TAMROptions o;
    o.LoadFromFolder(folder);
    EXPECT_EQ(o.EventsInActual(), 31);
    EXPECT_EQ(o.EventsInArchive(), 365);
    EXPECT_EQ(o.ReadoutsInActual(), 31);
    EXPECT_EQ(o.ReadoutsInArchive(), 365);
    EXPECT_TRUE(o.DataCheckEnabled());
    EXPECT_TRUE(o.DataCheckArchive());
    EXPECT_TRUE(o.DataCheckOptimize());
    EXPECT_EQ(o.LogLinesCount(), 1000);
    EXPECT_FALSE(fs::exists(folder / "AMR.CFG"));
    // A load posts exactly one message, even when there was no file to read.
    EXPECT_EQ(notifier.posted, (std::vector<std::uint32_t>{WM_AMR_OPTIONSCHANGED}));

    // A database just created holds only its version entry.
    ASSERT_TRUE(CreateDatabaseStructure(folder / "db"));
    TDbConnection db("SeMain", "DbMain", folder / "db");
    TAMROptions fromDb;
    fromDb.LoadFromDatabase(db);
    EXPECT_EQ(fromDb.Folder(), folder / "db");
    EXPECT_EQ(fromDb.ReadoutsInArchive(), 365);
    EXPECT_TRUE(fromDb.DataCheckOptimize());
    EXPECT_EQ(fromDb.LogLinesCount(), 1000);
}

TEST_F(OptionsTest, SettingOneOptionWritesOnlyThatKey) {
    const std::string original =
        "[Database]\nVersion=1\n\n; kept as it is\n[Log options]\nMax count of lines in logs=1000\nOther=x\n";
    WriteCfg(original);
    TAMROptions o;
    o.LoadFromFolder(folder);
    // Drops the message from the load so that the checks below see only what the setters post.
    notifier.posted.clear();

    o.SetLogLinesCount(2500);
    std::string expected = original;
    // Swaps five characters for five others in the original text. Comparing the whole file then
    // shows that the comment, the blank line and the unknown key "Other" survived.
    expected.replace(expected.find("=1000"), 5, "=2500");
    EXPECT_EQ(ReadCfg(), expected);
    EXPECT_EQ(o.LogLinesCount(), 2500);

    o.SetDataCheckEnabled(false);
    // The section didn't exist yet, so it is added at the end of the file, with false written as
    // 0.
    EXPECT_EQ(ReadCfg(), expected + "[DataCheck options]\nCheck enabled=0\n");
    EXPECT_TRUE(notifier.posted.empty());  // neither posts

    o.SetReadoutsInArchive(400);
    EXPECT_NE(ReadCfg().find("[DataArchive options]\nRdt - Store records for(Days)=400\n"), std::string::npos);
    // Changing an archive period posts a message, unlike the log and data check setters above.
    EXPECT_EQ(notifier.posted, (std::vector<std::uint32_t>{WM_AMR_OPTIONSCHANGED}));

    // A second object has no cached values, so these results can come only from the file.
    TAMROptions again;
    again.LoadFromFolder(folder);
    EXPECT_EQ(again.LogLinesCount(), 2500);
    EXPECT_FALSE(again.DataCheckEnabled());
    EXPECT_EQ(again.ReadoutsInArchive(), 400);
}

TEST_F(OptionsTest, ACorruptFileIsReportedAndTheOptionsStayAsTheyWere) {
    const fs::path good = folder / "good";
    fs::create_directories(good);
    // 77 differs from the default of 1000. After the failed load it shows that the old options
    // were kept, not reset to defaults.
    std::ofstream(good / "AMR.CFG") << "[Log options]\nMax count of lines in logs=77\n";
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"days not a number", "[DataArchive options]\nEvn - Move records older(Days)=thirty\n",
         "\"Evn - Move records older(Days)\" is not a number: 'thirty'"},
        {"switch not a switch", "[DataCheck options]\nCheck archive=maybe\n", "\"Check archive\" is not 1 or 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAMROptions o;
        o.LoadFromFolder(good);
        WriteCfg(c.text);
        const std::string before = ReadCfg();
        try {
            o.LoadFromFolder(folder);
            ADD_FAILURE();
        } catch (const EAMROptionsError& e) {
            // The message has to name both the offending key and the file, so that a user can find
            // the entry.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("AMR.CFG"), std::string::npos) << e.what();
        }
        EXPECT_EQ(o.Folder(), good);
        EXPECT_EQ(o.LogLinesCount(), 77);
        // A failed load must not repair or rewrite the file.
        EXPECT_EQ(ReadCfg(), before);
    }
    // A file that cannot be read at all.
    fs::remove(folder / "AMR.CFG");
    // A folder under the file's name exists but can't be read as text, so it must be an error and
    // not count as a missing file.
    fs::create_directory(folder / "AMR.CFG");
    TAMROptions o;
    EXPECT_THROW(o.LoadFromFolder(folder), EAMROptionsError);
}

TEST_F(OptionsTest, AFailedWriteKeepsTheCachedValue) {
    TAMROptions o;
    // The folder is never created. Loading from it still gives defaults, but a write has nowhere
    // to put the file, so the setter throws and the getter keeps 31.
    o.LoadFromFolder(folder / "gone");
    EXPECT_THROW(o.SetEventsInActual(5), EAMROptionsError);
    EXPECT_EQ(o.EventsInActual(), 31);
}

TEST_F(OptionsTest, DialogValuesLoadAndSave) {
    TRovRegIniFile registry(folder / "user.ini", "\\Software\\Test\\1.0");
    TAMROptions o;
    o.LoadFromFolder(folder);

    TOptionsDialogValues v = LoadOptionsDialog(registry, o);
    EXPECT_EQ(v.startFolderIndex, 0);  // -5, the database home
    EXPECT_FALSE(v.parallelTasks);
    EXPECT_EQ(v.parallelCount, 2);
    EXPECT_EQ(v.logLinesCount, 1000);
    EXPECT_EQ(v.eventsStore, 365);

    notifier.posted.clear();
    v.startFolderIndex = 2;
    v.parallelTasks = false;
    v.parallelCount = 7;  // ignored without parallel tasks
    v.logLinesCount = 300;
    v.checkOptimize = false;
    SaveOptionsDialog(v, registry, o);
    // The registry holds a folder code, not the list index: index 0 stands for -5 and index 2 for
    // -6.
    EXPECT_EQ(registry.ReadInteger("Options\\General", "Start folder", 0), -6);
    // Switched-off parallel tasks are stored as a count of 1, which is why the 7 in the dialog
    // values is not written.
    EXPECT_EQ(registry.ReadInteger("Options\\Tasks", "Max count of parallel readings", 0), 1);
    EXPECT_EQ(o.LogLinesCount(), 300);
    EXPECT_FALSE(o.DataCheckOptimize());
    // Unchanged system occurrences: only the four archive periods posted.
    EXPECT_EQ(notifier.posted, std::vector<std::uint32_t>(4, WM_AMR_OPTIONSCHANGED));

    notifier.posted.clear();
    v.showSystemOccurrences = false;
    v.parallelTasks = true;
    SaveOptionsDialog(v, registry, o);
    // The changed occurrence option is announced ahead of the messages for the archive periods.
    EXPECT_EQ(notifier.posted.front(), WM_AMR_SYSTEMOCCURRENCESOPTION);
    const TOptionsDialogValues back = LoadOptionsDialog(registry, o);
    EXPECT_TRUE(back.parallelTasks);
    // v still carries the 7 set earlier; with parallel tasks on it is now stored and read back.
    EXPECT_EQ(back.parallelCount, 7);
    EXPECT_FALSE(back.showSystemOccurrences);
    EXPECT_EQ(back.startFolderIndex, 2);

    registry.WriteInteger("Options\\General", "Start folder", -99);
    // A stored code that matches no list entry selects nothing instead of falling back to the
    // first one.
    EXPECT_EQ(LoadOptionsDialog(registry, o).startFolderIndex, -1);
}

// The scheduler thread reads while the main thread writes: every read sees
// either the old or the new value of a whole write.
TEST_F(OptionsTest, ReadsOnAnotherThreadSeeWholeWrites) {
    TAMROptions o;
    o.LoadFromFolder(folder);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // The loop ends when the writer finishes, or after 20000 rounds, so the reader can't run
        // forever.
        for (int i = 0; i < 20000 && !done; ++i) {
            const int v = o.LogLinesCount();
            // Only the default 1000 and the written values 2000 to 2039 may be seen; anything else
            // would be a torn or foreign value.
            if (v != 1000 && (v < 2000 || v >= 2040)) ++bad;
            (void)o.DataCheckEnabled();
        }
    });
    for (int i = 0; i < 40; ++i) o.SetLogLinesCount(2000 + i);
    done = true;
    // Joining first makes the count of bad reads final before it is checked.
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(o.LogLinesCount(), 2039);
}
