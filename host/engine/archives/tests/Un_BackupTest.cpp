/*
 * Runs real backups, restores and leftover cleanups on folders, SQLite files and zip archives
 * built on disk for each test. The helpers lay out a database folder or pack an archive entry by
 * entry; after the call under test, the return value, the text of GetBackupMessage and a map of
 * the file tree are compared with what is expected. That message is shared state which the next
 * backup or restore replaces, so it has to be read before another call starts. A recording host
 * takes the place of the program and keeps the order in which it is asked to confirm, stop and
 * resume.
 */
#include "host/engine/archives/Un_Backup.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "host/engine/archives/Un_Leftovers.h"

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalStruct.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// The folder lives as long as the object, so it is also removed when a failed ASSERT leaves the
// test early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the six random characters over the X's in place, so it needs this
        // writable named string and not a temporary.
        std::string t = (fs::temp_directory_path() / "bkpXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the function returns.
    std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Relative path -> content ("/" for a folder).
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    // Directory iteration has no fixed order; the sorted map makes two trees comparable with ==.
    // Folders get an entry of their own, so a lost empty folder is a difference too.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).generic_string()] = e.is_directory() ? "/" : ReadFile(e.path());
    return out;
}

std::string Binary(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // A linear congruential generator whose unsigned arithmetic wraps, so a seed gives the same
    // bytes on each run. Seed 1 becomes 1103527590; shifted right by 16 that is 16838, and its low
    // byte 0xC6 is the first character.
    for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

// A database file holding about size bytes of one blob.
void WriteDatabase(const fs::path& file, std::size_t size, unsigned seed) {
    fs::create_directories(file.parent_path());
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE T (V BLOB)");
    // Declared after db, the statement is finalized before the connection closes. Without an
    // explicit transaction the insert commits by itself, so the file is complete on return.
    SQLite::Statement insert(db, "INSERT INTO T VALUES (?)");
    const std::string data = Binary(size, seed);
    insert.bind(1, data.data(), static_cast<int>(data.size()));
    insert.exec();
}

std::string DatabaseBytes(std::size_t size, unsigned seed) {
    // The process id keeps test programs that run at the same time from sharing this file.
    const fs::path file = fs::temp_directory_path() / ("bkpdb" + std::to_string(::getpid()) + ".db");
    // WriteDatabase creates table T without IF NOT EXISTS, so a file left by an aborted run would
    // make it throw.
    fs::remove(file);
    WriteDatabase(file, size, seed);
    std::string bytes = ReadFile(file);
    fs::remove(file);
    return bytes;
}

// A database folder with current tables, archive day tables, logs, pictures
// and an empty export-set folder.
void MakeDatabaseFolder(const fs::path& db, std::size_t databaseSize = 300000) {
    // Each generated file has its own seed, 1 to 4, so contents that end up under the wrong name
    // are noticed when trees are compared.
    WriteDatabase(db / "AMR.db", databaseSize, 1);
    WriteFile(db / "AMR.CFG", "[Archive]\nEventsInActual=31\n");
    WriteDatabase(db / "evn" / "archive.db", 5000, 2);
    WriteDatabase(db / "rdt" / "archive.db", 70000, 3);
    WriteFile(db / "log" / "amrglobal.log", "[Basic]\nline=$00FF0000\n");
    WriteFile(db / "pictures" / "12_front.jpg", Binary(40000, 4));
    // Comes back from a restore only if the archive records folders and not just files.
    fs::create_directories(db / "expset");
}

// Stop, resume and questions go into one list, which makes their order testable. Progress is kept
// apart as plain numbers, so the list does not depend on how many steps a backup reports.
struct RecordingHost : IBackupHost {
    std::vector<std::string> calls;
    bool answer = false;
    // Runs in the middle of a backup, at the moment the host is told to stop using the database.
    std::function<void()> onStop;
    void StopDatabaseUse() override {
        calls.push_back("stop");
        if (onStop) onStop();
    }
    void ResumeDatabaseUse() override { calls.push_back("resume"); }
    bool Confirm(const std::string& q) override {
        calls.push_back("ask:" + q);
        return answer;
    }
    std::uint64_t lastProgress = 0, total = 0;
    void ProgressOpen(std::uint64_t t, const std::string&) override { total = t; }
    void ProgressSet(std::uint64_t p) override { lastProgress = p; }
};

// The ASSERTs leave only this helper: the calling test is marked as failed but goes on.
void MakeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        // libzip reads the buffer only in zip_close, after the loop variables are gone, so each
        // entry needs its own heap copy. The last argument 1 of zip_source_buffer hands the copy
        // to libzip, which frees it. The extra byte keeps the size above zero for empty data,
        // where malloc may return null.
        char* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
    }
    // Nothing reaches the disk before this call; it writes the archive and frees the handle.
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace

TEST(Backup, RoundTripsAFolderByteForByteWithAutomaticName) {
    TempDir tmp;
    // Several levels deep, so that the restore has to strip the whole leading path from the
    // entries to put AMR.db at the top of the destination.
    const fs::path db = tmp.path / "deep" / "er" / "data";
    MakeDatabaseFolder(db);
    RecordingHost host;
    ASSERT_TRUE(BackupDatabase(db, tmp.path / "backups", true, true, true, &host)) << GetBackupMessage();
    EXPECT_EQ(GetBackupMessage(), "Database backup was successfully finished.");
    // Asking is switched on, yet no question is recorded, because no backup file was there to
    // overwrite.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "resume"}));
    EXPECT_EQ(host.lastProgress, host.total);

    std::vector<fs::path> made(fs::directory_iterator(tmp.path / "backups"), fs::directory_iterator());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex(R"(vantor_\d{8}_\d{4}\.adbk)")));

    const fs::path dest = tmp.path / "restored";
    // RestoreDatabase does not create its destination; the folder has to exist and be empty.
    fs::create_directory(dest);
    ASSERT_TRUE(RestoreDatabase(made[0], dest, true, &host)) << GetBackupMessage();
    EXPECT_EQ(GetBackupMessage(), "Database restore was successfully finished.");
    EXPECT_EQ(Tree(dest), Tree(db));
}

TEST(Backup, ExistingBackupFileIsReplacedOnlyWhenAllowed) {
    // With asking on, the host's answer decides; with it off, the silent flag does. A refusal by
    // answer gives the short message, one without a question also names the file.
    const struct {
        const char* name;
        bool ask, answer, silent, ok;
        const char* message;  // %s = the file
    } cases[] = {
        {"asked, no", true, false, false, false, "Backup was not finished successfully."},
        {"asked, yes", true, true, false, true, "Database backup was successfully finished."},
        {"silently", false, false, true, true, "Database backup was successfully finished."},
        {"neither", false, false, false, false, "Backup file '%s' already exists. Backup was not finished successfully."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        MakeDatabaseFolder(tmp.path / "db");
        // A folder name with a dot counts as a file name.
        const fs::path file = tmp.path / "Backup.2024";
        WriteFile(file, "old");
        RecordingHost host;
        host.answer = c.answer;
        EXPECT_EQ(BackupDatabase(tmp.path / "db", file, c.ask, false, c.silent, &host), c.ok);
        std::string expected = std::regex_replace(c.message, std::regex("%s"), file.string());
        EXPECT_EQ(GetBackupMessage(), expected);
        // Covers both directions at once: the old content must be there exactly when the backup
        // was refused.
        EXPECT_EQ(ReadFile(file) == "old", !c.ok);
        if (c.ask) {
            // The question is the first call, ahead of the stop, so database use is not
            // interrupted while the answer is open.
            EXPECT_EQ(host.calls.at(0), "ask:Backup file '" + file.string() + "' already exist. Overwrite it?");
        }
    }
}

TEST(Backup, SecondBackupWhileOneRunsEndsAtOnce) {
    TempDir tmp;
    MakeDatabaseFolder(tmp.path / "db");
    RecordingHost host;
    // Starts as true, so the test also fails if the hook never runs.
    bool inner = true;
    std::string innerMessage;
    // The second backup starts from inside the first one's stop call on the same thread, so the
    // overlap is certain and needs no timing.
    host.onStop = [&] {
        inner = BackupDatabase(tmp.path / "db", tmp.path / "b.adbk", false, false, true);
        // Copied here because the outer backup replaces the message when it finishes.
        innerMessage = GetBackupMessage();
    };
    EXPECT_TRUE(BackupDatabase(tmp.path / "db", tmp.path / "a.adbk", false, false, true, &host));
    EXPECT_FALSE(inner);
    EXPECT_EQ(innerMessage, "Database backup already running.");
    EXPECT_FALSE(fs::exists(tmp.path / "b.adbk"));
    // The count went back: the next backup runs.
    EXPECT_TRUE(BackupDatabase(tmp.path / "db", tmp.path / "b.adbk", false, false, true));
}

TEST(Backup, RestoreRefusesMissingOrNonEmptyDestination) {
    TempDir tmp;
    MakeDatabaseFolder(tmp.path / "db");
    // A good archive, so that the destination is the only reason left for a refusal.
    ASSERT_TRUE(BackupDatabase(tmp.path / "db", tmp.path / "x.adbk", false, false, true));

    const fs::path missing = tmp.path / "missing";
    EXPECT_FALSE(RestoreDatabase(tmp.path / "x.adbk", missing, false));
    EXPECT_EQ(GetBackupMessage(), "Destination directory '" + missing.string() + "' does not exist!");

    // An empty subfolder counts as content just as a file does.
    for (const char* content : {"file", "emptyfolder"}) {
        SCOPED_TRACE(content);
        TempDir dest;
        if (std::string(content) == "file")
            WriteFile(dest.path / "a.txt", "x");
        else
            fs::create_directory(dest.path / "sub");
        const auto before = Tree(dest.path);
        EXPECT_FALSE(RestoreDatabase(tmp.path / "x.adbk", dest.path, false));
        EXPECT_EQ(GetBackupMessage(), "Destination directory '" + dest.path.string() + "' is not empty!");
        EXPECT_EQ(Tree(dest.path), before);
    }
}

TEST(Backup, CraftedEntriesOutsideTheDestinationAreRefusedAndNothingIsWritten) {
    // The names cover parent steps, an absolute path, backslashes and a drive letter. In the last
    // one, db/sub goes two levels down and three parent steps go up, which ends one level above
    // the start.
    const std::vector<std::string> evil = {
        "../escaped.txt", "db/../../escaped.txt", "/tmp/escaped_abs.txt", "db\\..\\..\\escaped.txt",
        "C:/escaped.txt", "db/sub/../../../escaped.txt"};
    for (const auto& name : evil) {
        SCOPED_TRACE(name);
        TempDir tmp;
        // Two levels below tmp, so that a file written one or two levels too high still lands
        // inside the tree compared below.
        const fs::path dest = tmp.path / "a" / "b";
        fs::create_directories(dest);
        // A harmless first entry, so that only the crafted one is at fault.
        MakeZip(tmp.path / "evil.adbk", {{"db/AMR.db", "data"}, {name, "owned"}});
        EXPECT_FALSE(RestoreDatabase(tmp.path / "evil.adbk", dest, false));
        // rfind with position 0 matches only at the start, so this is a prefix test; the detail in
        // the parentheses is left open.
        EXPECT_EQ(GetBackupMessage().rfind("Restore error.\n\r(", 0), 0u) << GetBackupMessage();
        EXPECT_TRUE(fs::is_directory(dest));
        EXPECT_TRUE(fs::is_empty(dest));
        EXPECT_EQ(Tree(tmp.path), (std::map<std::string, std::string>{
                                      {"a", "/"}, {"a/b", "/"}, {"evil.adbk", ReadFile(tmp.path / "evil.adbk")}}));
        // The absolute name lies outside tmp, where the tree comparison cannot see it.
        EXPECT_FALSE(fs::exists("/tmp/escaped_abs.txt"));
    }
}

TEST(Backup, ArchiveWithoutFolderPartRestoresItsTopAndBrokenArchivesFail) {
    TempDir tmp;
    // Real database files, since a restore checks the databases in the archive and refuses damaged
    // ones.
    const std::string one = DatabaseBytes(100, 1), two = DatabaseBytes(100, 2);
    // The entries share no leading folder, so nothing may be stripped: rdt has to stay a
    // subfolder.
    MakeZip(tmp.path / "flat.adbk", {{"AMR.db", one}, {"rdt/archive.db", two}});
    fs::create_directory(tmp.path / "d1");
    ASSERT_TRUE(RestoreDatabase(tmp.path / "flat.adbk", tmp.path / "d1", false)) << GetBackupMessage();
    EXPECT_EQ(Tree(tmp.path / "d1"),
              (std::map<std::string, std::string>{{"AMR.db", one}, {"rdt", "/"}, {"rdt/archive.db", two}}));

    WriteFile(tmp.path / "junk.adbk", "this is not a zip archive");
    fs::create_directory(tmp.path / "d2");
    EXPECT_FALSE(RestoreDatabase(tmp.path / "junk.adbk", tmp.path / "d2", false));
    EXPECT_EQ(GetBackupMessage().rfind("Restore error.\n\r(", 0), 0u);
    EXPECT_TRUE(fs::is_empty(tmp.path / "d2"));
}

TEST(Backup, MissingDatabaseFolderIsABackupErrorAndLeavesNoFile) {
    TempDir tmp;
    RecordingHost host;
    EXPECT_FALSE(BackupDatabase(tmp.path / "nope", tmp.path / "x.adbk", false, false, true, &host));
    EXPECT_EQ(GetBackupMessage().rfind("Backup error.\n\r(", 0), 0u);
    EXPECT_FALSE(fs::exists(tmp.path / "x.adbk"));
    // Resume has to follow a failed backup too, or the program would stay without its database.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "resume"}));
}

TEST(Backup, AnOpenDatabaseIsPackedConsistentlyOnceItsConnectionsAreClosed) {
    TempDir tmp;
    const fs::path db = tmp.path / "data";
    ASSERT_TRUE(CreateDatabaseStructure(db));
    TDbConnection conn("SeMain", "DbMain", db);
    conn.Exec("INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (1, 1, '2024-01-05 10:00:00.000', 'x')");
    // The rdt schema is a database file of its own, so this table shows whether the second file is
    // packed completely as well.
    conn.Exec("CREATE TABLE rdt.AMRRDH20231205 (ID_RDH INTEGER PRIMARY KEY)");
    conn.Exec("INSERT INTO rdt.AMRRDH20231205 VALUES (7)");
    WriteFile(db / "pictures" / "1_site.jpg", Binary(1000, 9));

    // The host closes the connections while the folder is packed.
    struct ClosingHost : IBackupHost {
        TDbConnection& conn;
        // True until the stop call has looked, so a backup that never stops the host fails the
        // check.
        bool walLeft = true;
        explicit ClosingHost(TDbConnection& c) : conn(c) {}
        void StopDatabaseUse() override {
            // In SQLite the last connection to close moves the write-ahead log into the database
            // file and deletes the log. The check for the -wal file therefore has to come after
            // Close.
            conn.Close();
            walLeft = fs::exists(conn.Directory() / "AMR.db-wal");
        }
    } host(conn);
    ASSERT_TRUE(BackupDatabase(db, tmp.path / "b.adbk", false, false, true, &host)) << GetBackupMessage();
    EXPECT_FALSE(host.walLeft);

    const fs::path dest = tmp.path / "restored";
    fs::create_directory(dest);
    ASSERT_TRUE(RestoreDatabase(tmp.path / "b.adbk", dest, false)) << GetBackupMessage();
    TDbConnection restored("SeCheck", "DbCheck", dest);
    EXPECT_EQ(restored.Db().execAndGet("SELECT COUNT(*) FROM AMRRDH").getInt(), 1);
    EXPECT_EQ(restored.Db().execAndGet("SELECT ID_RDH FROM rdt.AMRRDH20231205").getInt(), 7);
    EXPECT_EQ(ReadFile(dest / "pictures" / "1_site.jpg"), Binary(1000, 9));
}

namespace {

// The backup file is an archive that opens, passes the consistency checks
// and lists the database file of the folder.
bool IsSoundBackup(const fs::path& file, const fs::path& databaseFolder) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip refuse an archive whose directory and entries disagree; a
    // half-written file gives null here.
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return false;
    // Entries carry the absolute folder without its leading slash: /tmp/x/data is listed as
    // tmp/x/data/AMR.db.
    const std::string entry = (fs::absolute(databaseFolder).relative_path() / "AMR.db").generic_string();
    const bool listed = zip_name_locate(za, entry.c_str(), 0) >= 0;
    zip_discard(za);
    return listed;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Sorted so that the result can be compared with a fixed list; names with a leading dot are
    // included, which is how half-built archives are found.
    std::sort(out.begin(), out.end());
    return out;
}

// Checksums of every file below the folder.
std::map<std::string, std::size_t> Checksums(const fs::path& root) {
    std::map<std::string, std::size_t> out;
    // std::hash need only be stable within one process, which is enough because both maps of a
    // comparison are made in the same run.
    for (const auto& [name, content] : Tree(root)) out[name] = std::hash<std::string>{}(content);
    return out;
}

}  // namespace

TEST(Backup, AKilledBackupOverAnOldOneLeavesASoundBackupEveryTime) {
    TempDir tmp;
    const fs::path db = tmp.path / "data";
    // 6 << 20 is 6291456 bytes, enough work for a kill to land inside it.
    MakeDatabaseFolder(db, 6 << 20);
    const fs::path file = tmp.path / "out" / "db.adbk";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(BackupDatabase(db, file, false, false, true)) << GetBackupMessage();
    const auto started = std::chrono::steady_clock::now();
    // The second run is the one timed, because it replaces an existing file just as the children
    // do.
    ASSERT_TRUE(BackupDatabase(db, file, false, false, true)) << GetBackupMessage();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    // Kills at random moments until 30 of them ended a backup before it was done.
    std::mt19937 random(44);
    std::uniform_int_distribution<long> moment(0, took.count());
    int kills = 0;
    // The limit of 200 ends the loop even if most children finish before their kill; the count
    // checked after it then fails the test.
    for (int attempt = 0; attempt < 200 && kills < 30; ++attempt) {
        SCOPED_TRACE(attempt);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child must not return into the test, where its copy of TempDir would remove the
        // folder the parent still uses. _exit also skips the exit handlers inherited from the
        // parent.
        if (child == 0) _exit(BackupDatabase(db, file, false, false, true) ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is gone, so nothing writes to the folder while the archive is
        // checked.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The old archive, or the new one when the kill came after its rename.
        ASSERT_TRUE(IsSoundBackup(file, db));
        // A child that finished before the signal reports a normal exit; it does not count as a
        // kill and must have succeeded.
        if (WIFSIGNALED(status))
            ++kills;
        else
            EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(kills, 30);

    // The next start removes the half-built archives, and nothing else.
    const std::vector<std::string> foreign = {".adbkAbCdEf", ".vtrbackup-short", "vtrbackup-AbCdEf", "notes.txt"};
    // Near misses of the real pattern, a dot, vtrbackup- and six characters: one has five
    // characters, one lacks the dot, and .adbk names are leftovers in the temp folder but not
    // here.
    for (const auto& name : foreign) WriteFile(file.parent_path() / name, "someone else's");
    RemoveProgramLeftovers({{file.parent_path()}, {}});
    std::vector<std::string> expected = foreign;
    expected.push_back("db.adbk");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(file.parent_path()), expected);
    EXPECT_TRUE(IsSoundBackup(file, db));
}

TEST(Backup, AFailingBackupKeepsTheOldFileByteForByteAndLeavesNothingBeside) {
    TempDir tmp;
    MakeDatabaseFolder(tmp.path / "good");
    fs::create_directories(tmp.path / "noDatabaseFile");
    WriteFile(tmp.path / "noDatabaseFile" / "AMR.CFG", "[Archive]\n");
    const fs::path file = tmp.path / "out" / "db.adbk";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(BackupDatabase(tmp.path / "good", file, false, false, true)) << GetBackupMessage();
    const std::string old = ReadFile(file);

    // The two cases fail at different stages: the first has no folder to pack, the second is
    // refused only after its new archive was built and searched for AMR.db.
    const struct {
        const char* name;
        fs::path folder;
        const char* message;
    } cases[] = {
        {"missing database folder", tmp.path / "missing", "Backup error.\n\r(Database folder '"},
        {"folder without AMR.db", tmp.path / "noDatabaseFile", "Backup error.\n\r(The new archive does not list "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        // The host agrees to the overwrite, so the old file survives because of the failure and
        // not because of a refusal.
        host.answer = true;
        EXPECT_FALSE(BackupDatabase(c.folder, file, true, false, true, &host));
        EXPECT_EQ(GetBackupMessage().rfind(c.message, 0), 0u) << GetBackupMessage();
        EXPECT_EQ(ReadFile(file), old);
        EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{"db.adbk"});
    }
}

TEST(Backup, ARestoreOfADamagedDatabaseIsRefusedAndChangesNothing) {
    TempDir tmp;
    const fs::path current = tmp.path / "current";
    MakeDatabaseFolder(current);
    const auto before = Checksums(current);

    // A database with one damaged page: it opens, the quick check fails.
    std::string damaged = DatabaseBytes(200000, 5);
    // With pages of 4096 bytes, this overwrites bytes 12288 to 12799, the start of the fourth
    // page. The header on the first page stays intact, so the file still opens. The large blob
    // fills a chain of overflow pages that each begin with the number of the next, and that link
    // is now broken.
    for (std::size_t i = 4096 * 3; i < 4096 * 3 + 512; ++i) damaged[i] = '\x5A';
    const std::string sound = DatabaseBytes(1000, 6);
    // Each archive has one defect and is otherwise good. The reason is compared as a prefix, since
    // SQLite's own wording may follow it.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* reason;
    } cases[] = {
        {"garbage AMR.db", {{"db/AMR.db", Binary(50000, 7)}, {"db/AMR.CFG", "x"}},
         "the database 'AMR.db' in the backup is damaged: file is not a database"},
        {"damaged archive table", {{"db/AMR.db", sound}, {"db/rdt/archive.db", damaged}},
         "the database 'rdt/archive.db' in the backup is damaged: "},
        {"no AMR.db", {{"db/AMR.CFG", "x"}, {"db/rdt/archive.db", sound}}, "the backup holds no database file AMR.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = tmp.path / "bad.adbk";
        MakeZip(archive, c.entries);
        const fs::path dest = tmp.path / "dest";
        // From the second case on the folder already exists; it is usable again because a refused
        // restore leaves it empty.
        fs::create_directories(dest);
        EXPECT_FALSE(RestoreDatabase(archive, dest, false));
        const std::string head = "The backup file '" + archive.string() + "' cannot be restored: " + c.reason;
        EXPECT_EQ(GetBackupMessage().rfind(head, 0), 0u) << GetBackupMessage();
        EXPECT_TRUE(fs::is_empty(dest));
        EXPECT_EQ(Checksums(current), before);
    }
}

TEST(Backup, TheNextStartRemovesTheProgramsOwnLeftoversOnly) {
    TempDir tmp;
    const fs::path temp = tmp.path / "tmp", backups = tmp.path / "backups", exports = tmp.path / "exports";
    for (const auto& f : {temp, backups, exports}) fs::create_directories(f);
    // The accepted forms are a fixed prefix with six characters, that name with a further suffix,
    // and for exports a leading dot, a known extension and eight lowercase hex digits.
    const std::vector<fs::path> ours = {
        temp / ".adbkQ1w2E3", temp / ".adbkQ1w2E3.a1B2c3", backups / ".vtrbackup-Zz09Aa",
        backups / ".vtrbackup-Zz09Aa.xYz123", backups / ".vtrbackup-Zz09Ab.0123abcd", exports / ".Readings.xlsx.0badf00d", exports / ".a b.HTML.12345678",
        exports / ".Vantor_Task_20240101_120000.txt.deadbeef"};
    // Most differ from an accepted name in one detail: five characters instead of six, uppercase
    // hex digits, another extension, no leading dot or no suffix.
    const std::vector<fs::path> foreign = {
        temp / ".adbkQ1w2E", temp / "vtrrestoreAbCdEf.zip", temp / "other", backups / "db.adbk",
        backups / ".vtrbackup-Zz09Aa.part", exports / ".Readings.xlsx.0BADF00D", exports / ".Readings.docx.0badf00d",
        exports / "Readings.xlsx.0badf00d", exports / ".Readings.xlsx"};
    for (const auto& f : ours) WriteFile(f, "left");
    for (const auto& f : foreign) WriteFile(f, "kept");
    fs::create_directories(temp / "vtrrestoreAbCdEf" / "db" / "rdt");
    WriteFile(temp / "vtrrestoreAbCdEf" / "db" / "AMR.db", "half");
    fs::create_directories(temp / "vtrrestoreAbCdE");  // not a name mkdtemp makes
    // A link of that name is never followed nor removed.
    fs::create_directory_symlink(temp / "other", temp / "vtrrestoreLinked");
    // A restore of a running instance holds its folder locked: passed by.
    fs::create_directories(temp / "vtrrestoreInUse1" / "db");
    // A flock lock belongs to the open file description, so a second open of the folder conflicts
    // with it even within this process. That lets the test play the other running instance.
    const int held = open((temp / "vtrrestoreInUse1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const char* saved = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedValue = saved ? saved : "";
    // Points the temp folder at the test's own, so that leftovers of other runs in the real one
    // are neither removed nor counted.
    setenv("TMPDIR", temp.c_str(), 1);
    // An empty path and a missing folder are among the arguments; both must be passed over without
    // an error.
    const std::size_t removed = RemoveProgramLeftovers({{backups, fs::path()}, {exports, tmp.path / "missing"}});
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");

    // Eight files and one restore folder make 9; the folder counts once, whatever it holds.
    EXPECT_EQ(removed, ours.size() + 1);
    for (const auto& f : ours) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : foreign) EXPECT_EQ(ReadFile(f), "kept") << f;
    EXPECT_FALSE(fs::exists(temp / "vtrrestoreAbCdEf"));
    EXPECT_TRUE(fs::is_directory(temp / "vtrrestoreAbCdE"));
    // is_symlink looks at the link itself and not at its target.
    EXPECT_TRUE(fs::is_symlink(temp / "vtrrestoreLinked"));
    EXPECT_TRUE(fs::is_directory(temp / "vtrrestoreInUse1" / "db"));
    close(held);
}
