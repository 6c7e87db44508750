#include "host/engine/archives/Un_Backup.h"

#include <gtest/gtest.h>
#include <zip.h>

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

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "bkpXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Relative path -> content ("/" for a folder).
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).generic_string()] = e.is_directory() ? "/" : ReadFile(e.path());
    return out;
}

std::string Binary(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return s;
}

// A database folder with current tables, archive day tables, logs, pictures
// and an empty export-set folder.
void MakeDatabaseFolder(const fs::path& db) {
    WriteFile(db / "AMR.db", Binary(300000, 1));
    WriteFile(db / "AMR.CFG", "[Archive]\nEventsInActual=31\n");
    WriteFile(db / "evn" / "archive.db", Binary(5000, 2));
    WriteFile(db / "rdt" / "archive.db", Binary(70000, 3));
    WriteFile(db / "log" / "amrglobal.log", "[Basic]\nline=$00FF0000\n");
    WriteFile(db / "pictures" / "12_front.jpg", Binary(40000, 4));
    fs::create_directories(db / "expset");
}

struct RecordingHost : IBackupHost {
    std::vector<std::string> calls;
    bool answer = false;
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

void MakeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        char* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
        ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
    }
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace

TEST(Backup, RoundTripsAFolderByteForByteWithAutomaticName) {
    TempDir tmp;
    const fs::path db = tmp.path / "deep" / "er" / "data";
    MakeDatabaseFolder(db);
    RecordingHost host;
    ASSERT_TRUE(BackupDatabase(db, tmp.path / "backups", true, true, true, &host)) << GetBackupMessage();
    EXPECT_EQ(GetBackupMessage(), "Database backup was successfully finished.");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "resume"}));
    EXPECT_EQ(host.lastProgress, host.total);

    std::vector<fs::path> made(fs::directory_iterator(tmp.path / "backups"), fs::directory_iterator());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex(R"(vantor_\d{8}_\d{4}\.adbk)")));

    const fs::path dest = tmp.path / "restored";
    fs::create_directory(dest);
    ASSERT_TRUE(RestoreDatabase(made[0], dest, true, &host)) << GetBackupMessage();
    EXPECT_EQ(GetBackupMessage(), "Database restore was successfully finished.");
    EXPECT_EQ(Tree(dest), Tree(db));
}

TEST(Backup, ExistingBackupFileIsReplacedOnlyWhenAllowed) {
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
        EXPECT_EQ(ReadFile(file) == "old", !c.ok);
        if (c.ask) {
            EXPECT_EQ(host.calls.at(0), "ask:Backup file '" + file.string() + "' already exist. Overwrite it?");
        }
    }
}

TEST(Backup, SecondBackupWhileOneRunsEndsAtOnce) {
    TempDir tmp;
    MakeDatabaseFolder(tmp.path / "db");
    RecordingHost host;
    bool inner = true;
    std::string innerMessage;
    host.onStop = [&] {
        inner = BackupDatabase(tmp.path / "db", tmp.path / "b.adbk", false, false, true);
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
    ASSERT_TRUE(BackupDatabase(tmp.path / "db", tmp.path / "x.adbk", false, false, true));

    const fs::path missing = tmp.path / "missing";
    EXPECT_FALSE(RestoreDatabase(tmp.path / "x.adbk", missing, false));
    EXPECT_EQ(GetBackupMessage(), "Destination directory '" + missing.string() + "' does not exist!");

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
    const std::vector<std::string> evil = {
        "../escaped.txt", "db/../../escaped.txt", "/tmp/escaped_abs.txt", "db\\..\\..\\escaped.txt",
        "C:/escaped.txt", "db/sub/../../../escaped.txt"};
    for (const auto& name : evil) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const fs::path dest = tmp.path / "a" / "b";
        fs::create_directories(dest);
        // A harmless first entry, so that only the crafted one is at fault.
        MakeZip(tmp.path / "evil.adbk", {{"db/AMR.db", "data"}, {name, "owned"}});
        EXPECT_FALSE(RestoreDatabase(tmp.path / "evil.adbk", dest, false));
        EXPECT_EQ(GetBackupMessage().rfind("Restore error.\n\r(", 0), 0u) << GetBackupMessage();
        EXPECT_TRUE(fs::is_directory(dest));
        EXPECT_TRUE(fs::is_empty(dest));
        EXPECT_EQ(Tree(tmp.path), (std::map<std::string, std::string>{
                                      {"a", "/"}, {"a/b", "/"}, {"evil.adbk", ReadFile(tmp.path / "evil.adbk")}}));
        EXPECT_FALSE(fs::exists("/tmp/escaped_abs.txt"));
    }
}

TEST(Backup, ArchiveWithoutFolderPartRestoresItsTopAndBrokenArchivesFail) {
    TempDir tmp;
    MakeZip(tmp.path / "flat.adbk", {{"AMR.db", "one"}, {"rdt/archive.db", "two"}});
    fs::create_directory(tmp.path / "d1");
    ASSERT_TRUE(RestoreDatabase(tmp.path / "flat.adbk", tmp.path / "d1", false)) << GetBackupMessage();
    EXPECT_EQ(Tree(tmp.path / "d1"),
              (std::map<std::string, std::string>{{"AMR.db", "one"}, {"rdt", "/"}, {"rdt/archive.db", "two"}}));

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
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "resume"}));
}

TEST(Backup, AnOpenDatabaseIsPackedConsistentlyOnceItsConnectionsAreClosed) {
    TempDir tmp;
    const fs::path db = tmp.path / "data";
    ASSERT_TRUE(CreateDatabaseStructure(db));
    TDbConnection conn("SeMain", "DbMain", db);
    conn.Exec("INSERT INTO AMRRDH (ID_RDH, ID_MTR, RE_DT, SYSCHANGED) VALUES (1, 1, '2024-01-05 10:00:00.000', 'x')");
    conn.Exec("CREATE TABLE rdt.AMRRDH20231205 (ID_RDH INTEGER PRIMARY KEY)");
    conn.Exec("INSERT INTO rdt.AMRRDH20231205 VALUES (7)");
    WriteFile(db / "pictures" / "1_site.jpg", Binary(1000, 9));

    // The host closes the connections while the folder is packed.
    struct ClosingHost : IBackupHost {
        TDbConnection& conn;
        bool walLeft = true;
        explicit ClosingHost(TDbConnection& c) : conn(c) {}
        void StopDatabaseUse() override {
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
