// The main program as a real installation meets it: the modes of the files
// it creates, and details of its windows.
#include "host/engine/Dm_Main.h"
#include "host/engine/Un_DbConnection.h"
#include "host/engine/Un_Registry.h"
#include "host/ui/tests/ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

using namespace engine;
using namespace ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

class Installation : public ::testing::Test, public TProgramFixture {};

// Every file and folder below root that is not root itself, with its mode.
std::map<std::string, unsigned> Modes(const fs::path& root) {
    std::map<std::string, unsigned> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) out[e.path().string()] = st.st_mode & 07777;
    }
    return out;
}

}  // namespace

TEST_F(Installation, CreatedFilesFollowTheUmaskAndTheDatabaseFolderIsPrivate) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t old = ::umask(mask);
        fs::remove_all(config);
        fs::remove_all(data);
        fs::create_directories(config);
        fs::create_directories(data);
        TRovRegCurrentUser().WriteBool("", kDontShowWelcome, true);

        ASSERT_TRUE(StartAndWait());
        CurrentView->close();
        ASSERT_TRUE(program->Closed());
        program.reset();
        Drain();
        ::umask(old);

        const unsigned file = 0666u & ~mask;
        const unsigned folder = 0777u & ~mask;
        int files = 0;
        for (const fs::path& root : {config, data}) {
            for (const auto& [path, mode] : Modes(root)) {
                if (fs::is_directory(path)) {
                    const unsigned want = fs::path(path) == DefaultFolder() ? 0700u : folder;
                    EXPECT_EQ(mode, want) << path;
                } else {
                    ++files;
                    // SQLite makes its files 0644 before the umask.
                    EXPECT_EQ(mode, file & 0644u) << path;
                }
            }
        }
        EXPECT_GE(files, 5);
        for (const fs::path& made : {DefaultRegistryFile(), DefaultFolder() / "AMR.CFG", DefaultFolder() / "AMR.db",
                                     DefaultFolder() / "rdt" / "archive.db", DefaultFolder() / "evn" / "archive.db",
                                     DefaultFolder() / "log"})
            EXPECT_TRUE(fs::exists(made)) << made;
    }
}

TEST_F(Installation, DamageFoundByAnyThreadIsReportedOnceAsOccurrenceAndMessage) {
    ASSERT_TRUE(StartAndWait());
    const SQLite::Exception damage("database disk image is malformed", SQLITE_CORRUPT);
    std::thread worker([&] {
        NoteDatabaseError(DefaultFolder(), damage);
        NoteDatabaseError(DefaultFolder(), damage);
    });
    worker.join();
    ASSERT_TRUE(ProcessUntil([&] { return !errors.empty(); }));
    Drain();
    ASSERT_EQ(errors.size(), 1u);
    const std::string text = DatabaseDamagedText(DefaultFolder(), "database disk image is malformed");
    EXPECT_EQ(errors[0].toStdString(), text);
    const auto occurrences = Occurrences(DefaultFolder());
    ASSERT_EQ(occurrences.size(), 2u);  // the start, then the damage
    EXPECT_EQ(occurrences[1].code, kDatabaseDamagedOccurrence);
    EXPECT_EQ(occurrences[1].text, text.substr(0, 250));
    EXPECT_THROW(TNestedTransaction(DmMain->DbMain()), EDbDamagedError);
    ClearDatabaseDamage(DefaultFolder());
}
