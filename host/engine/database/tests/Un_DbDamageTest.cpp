// Database folders as a real installation meets them: a first start killed
// while it creates the database, and damaged or foreign files at start-up.
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbLocalStruct.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace engine;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "dbdamageXXXXXX").string();
        path = mkdtemp(t.data());
    }
    // A folder without its write bit would keep its contents from being deleted, so the owner's
    // rights are given back first. Errors go into ec because a destructor must not throw.
    ~TempDir() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAt(const fs::path& p, std::streamoff at, const std::string& bytes) {
    // Opening for reading and writing keeps the rest of the file; opening for output alone would
    // empty it first.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f << bytes;
}

// Every file of a folder with its content; SQLite's own -wal and -shm files
// may come and go.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().string();
        if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
        // Folders get an entry too, so that a folder that was added or lost changes the comparison
        // as well as a changed file.
        out[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? ReadFile(e.path()) : "<folder>";
    }
    return out;
}

// Local tables of a database file, opened without creating anything.
int LocalTableCount(const fs::path& folder) {
    // Without OPEN_CREATE a missing file is an error and is not made by the check.
    SQLite::Database db(folder / "AMR.db", SQLite::OPEN_READWRITE);
    int n = 0;
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table'");
    while (q.executeStep()) n += IsLocalTableName(q.getColumn(0).getString()) ? 1 : 0;
    return n;
}

// The text PrepareDatabaseStructure throws, or "" when it succeeds. With
// asUser, as root, the call runs in a child with the rights of "nobody", so
// that file modes count as they do for a user.
std::string PrepareAsUser(const fs::path& folder, bool asUser) {
    // Root is not held back by file modes, so for root a read-only folder would be no obstacle and
    // the case would test nothing.
    if (!asUser || geteuid() != 0) {
        try {
            PrepareDatabaseStructure(folder);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The child has its own memory, so the message has to come back through a pipe.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text;
        // Groups and group id go before the user id; once the user id is given up, the process may
        // no longer change the others.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            text = "no user";
        } else {
            try {
                PrepareDatabaseStructure(folder);
            } catch (const std::exception& e) {
                text = e.what();
            }
        }
        (void)!write(fds[1], text.data(), text.size());
        // The child leaves at once, without running the destructors that belong to the parent's
        // test, such as the one removing the folder.
        _exit(0);
    }
    // The parent must close its own copy of the write end, or read would never report the end of
    // the data.
    close(fds[1]);
    std::string text;
    char buf[512];
    // One read may return just a part of the text, and the buffer has no closing zero, so each
    // piece is added with its length. The child is waited for afterwards, so it cannot block on a
    // full pipe.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return text;
}

}  // namespace

TEST(DbDamage, AFirstStartKilledAtAnyMomentLeavesAWholeDatabaseOrNone) {
    // Creating takes some tens of milliseconds; the kills fall before, into
    // and after the script.
    for (int delayUs : {0, 300, 1000, 2500, 5000, 10000, 20000, 35000, 60000, 100000}) {
        SCOPED_TRACE("killed after " + std::to_string(delayUs) + " us");
        TempDir dir;
        // The folder itself does not exist yet, so its creation is among the steps that the kill
        // can interrupt.
        const fs::path folder = dir.path / "db";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CreateDatabaseStructure(folder);
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayUs));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        // An early kill may come before the file exists, which is also a permitted result.
        if (fs::exists(folder / "AMR.db")) {
            const int tables = LocalTableCount(folder);
            // The tables are made in one transaction, so any count between 0 and 29 would mean
            // that part of it became visible. An empty file counts as a database with 0 tables.
            EXPECT_TRUE(tables == 0 || tables == 29) << tables << " tables";
        }
        // The next start has to cope with whatever the kill left and end with a usable folder.
        ASSERT_NO_THROW(PrepareDatabaseStructure(folder));
        TDbConnection db("SeTest", "DbTest", folder);
        // Reading each table goes further than finding its name in the schema.
        for (auto table : LocalTableNames)
            EXPECT_NO_THROW(db.Db().execAndGet("SELECT COUNT(*) FROM " + std::string(table))) << table;
        EXPECT_NO_THROW(db.Db().execAndGet("SELECT COUNT(*) FROM rdt.sqlite_master"));
    }
}

TEST(DbDamage, HalfMadeDatabasesAreCompletedWhenEmptyAndRefusedWithData) {
    TempDir dir;
    const fs::path empty = dir.path / "empty";
    ASSERT_TRUE(CreateDatabaseStructure(empty));
    {
        // The block closes this connection before the folder is prepared.
        SQLite::Database db(empty / "AMR.db", SQLite::OPEN_READWRITE);
        // 26 of the 29 tables remain and none holds a row, so the missing three may be added. A
        // second call then finds nothing to do and answers Opened.
        for (auto t : {"AMRUNT", "AMRTSK", "AMRCHN"}) db.exec(std::string("DROP TABLE ") + t);
    }
    EXPECT_EQ(PrepareDatabaseStructure(empty), TDatabaseFolderState::Completed);
    EXPECT_EQ(LocalTableCount(empty), 29);
    EXPECT_EQ(PrepareDatabaseStructure(empty), TDatabaseFolderState::Opened);
    EXPECT_EQ(PrepareDatabaseStructure(dir.path / "new"), TDatabaseFolderState::Created);
}

TEST(DbDamage, DamagedInputsAtStartUpNameTheirCauseAndStayAsTheyWere) {
    struct TCase {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> wanted;  // parts of the message; the file is always named
        // Relative to the database folder; the test joins the two and looks for the full path in
        // the message.
        fs::path named;
        bool asUser = false;
    };
    // The header cases write 16 bytes over the place where SQLite keeps its 16-byte format text,
    // so the file is no longer recognised. The truncated file keeps its header but loses half of
    // its pages, which gives a different cause.
    const std::vector<TCase> cases = {
        {"read-only folder",
         [](const fs::path& f) {
             // mkdtemp makes the parent folder for its owner alone. Other users need the right to
             // enter it, or the call would fail there and not at the database.
             fs::permissions(fs::path(f).parent_path(), fs::perms(0755));
             for (const auto& e : fs::recursive_directory_iterator(f))
                 fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
             // Without the write bit on the folder, SQLite cannot create its side files next to
             // AMR.db either.
             fs::permissions(f, fs::perms(0555));
         },
         {"Cannot open the database", "attempt to write a readonly database"},
         "AMR.db",
         true},
        {"truncated database",
         [](const fs::path& f) { fs::resize_file(f / "AMR.db", fs::file_size(f / "AMR.db") / 2); },
         {"Cannot open the database", "database disk image is malformed"},
         "AMR.db"},
        {"damaged header", [](const fs::path& f) { WriteAt(f / "AMR.db", 0, "no header here!!"); },
         {"Cannot open the database", "file is not a database"}, "AMR.db"},
        {"damaged readout archive", [](const fs::path& f) { WriteAt(f / "rdt" / "archive.db", 0, "no header here!!"); },
         {"Cannot open the archive file", "file is not a database"}, fs::path("rdt") / "archive.db"},
        {"damaged occurrence archive",
         [](const fs::path& f) { WriteAt(f / "evn" / "archive.db", 0, "no header here!!"); },
         {"Cannot open the archive file", "file is not a database"}, fs::path("evn") / "archive.db"},
        {"folder in place of the database",
         [](const fs::path& f) {
             fs::remove(f / "AMR.db");
             fs::create_directory(f / "AMR.db");
         },
         {"is no file but a folder"}, "AMR.db"},
        {"tables missing from a database with data",
         [](const fs::path& f) {
             SQLite::Database db(f / "AMR.db", SQLite::OPEN_READWRITE);
             db.exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('kept', '2026-01-01 00:00:00.000')");
             // AMRUNT is dropped first, yet the expected message names AMRTSK first, so the list
             // does not follow the order of the drops.
             db.exec("DROP TABLE AMRUNT");
             db.exec("DROP TABLE AMRTSK");
         },
         {"is incomplete", "AMRTSK, AMRUNT"}, "AMR.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path / "db";
        ASSERT_TRUE(CreateDatabaseStructure(folder));
        {
            // Some data, so that the file has pages beyond its schema.
            SQLite::Database db(folder / "AMR.db", SQLite::OPEN_READWRITE);
            db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                    "INSERT INTO AMRMST (SITE, SYSCHANGED) SELECT printf('site %04d', i), '2026-01-01' FROM n");
            // The checkpoint moves the rows from the -wal file into AMR.db, so that the damage
            // meets the real content and no newer copy of a page hides it.
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        c.damage(folder);
        // Taken after the damage: the refused call must leave the damaged files byte for byte as
        // it found them.
        const auto before = Snapshot(folder);
        const std::string message = PrepareAsUser(folder, c.asUser);
        for (const auto& w : c.wanted) EXPECT_NE(message.find(w), std::string::npos) << message;
        EXPECT_NE(message.find((folder / c.named).string()), std::string::npos) << message;
        EXPECT_EQ(Snapshot(folder), before);
        // The texts a user is shown, in the test's output.
        std::cout << "  " << c.name << ": " << message << "\n";
    }
}

TEST(DbDamage, DamageMetWhileRunningIsReportedOnceAndStopsNewTransactionsUntilCleared) {
    TempDir dir;
    const fs::path folder = dir.path / "db";
    ASSERT_TRUE(CreateDatabaseStructure(folder));
    int pageSize = 0, root = 0;
    {
        SQLite::Database db(folder / "AMR.db", SQLite::OPEN_READWRITE);
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO AMRMST (SITE, SYSCHANGED) SELECT printf('site %04d', i), '2026-01-01' FROM n");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        pageSize = db.execAndGet("PRAGMA page_size").getInt();
        // SQLite counts pages from 1, so a page starts at (root - 1) * pageSize. With root 5 and
        // pages of 4096 bytes that is byte 16384.
        root = db.execAndGet("SELECT rootpage FROM sqlite_master WHERE name='AMRMST'").getInt();
    }
    // The table's root page: its b-tree header becomes garbage.
    WriteAt(folder / "AMR.db", static_cast<std::streamoff>(root - 1) * pageSize, std::string(12, '\xff'));

    std::vector<std::pair<fs::path, std::string>> reports;
    // The handler holds a reference to reports, so it must be taken out again before the test
    // ends.
    SetDatabaseDamageHandler([&](const fs::path& f, const std::string& cause) { reports.emplace_back(f, cause); });
    {
        TDbConnection db("SeTest", "DbTest", folder);
        for (int i = 0; i < 2; ++i) {
            // NOT INDEXED makes SQLite read the table itself; an index on SITE could answer the
            // query from undamaged pages. Both rounds fail, but just the first is reported.
            auto lease = db.Cached("SELECT SUM(LENGTH(SITE)) FROM AMRMST NOT INDEXED");
            EXPECT_THROW(lease->executeStep(), SQLite::Exception);
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, folder);
        EXPECT_NE(reports[0].second.find("malformed"), std::string::npos) << reports[0].second;
        EXPECT_TRUE(DatabaseDamaged(folder));
        // The same folder spelled with a trailing "." must be recognised as the damaged one.
        EXPECT_TRUE(DatabaseDamaged(dir.path / "db" / "."));

        // Storing stops: no transaction starts, and the refusal points to the check.
        try {
            TNestedTransaction tr(db);
            ADD_FAILURE() << "a transaction started on a damaged database";
        } catch (const EDbDamagedError& e) {
            EXPECT_NE(std::string(e.what()).find("database check"), std::string::npos) << e.what();
        }
        // The refused start must not count as an open level.
        EXPECT_EQ(db.TransactionDepth(), 0);
        // Other folders are not concerned.
        EXPECT_FALSE(DatabaseDamaged(dir.path / "other"));

        // This removes the mark and repairs nothing; the page in the file is still garbage.
        ClearDatabaseDamage(folder);
        EXPECT_FALSE(DatabaseDamaged(folder));
        TNestedTransaction tr(db);
        // AMRGRP lies on pages of its own, so this insert works although AMRMST is still damaged.
        db.Exec("INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES ('g', '2026-01-01')");
        tr.Commit();
        // Met again after the clearing: reported again.
        EXPECT_THROW(db.Exec("UPDATE AMRMST NOT INDEXED SET SITE = SITE || 'x'"), SQLite::Exception);
        EXPECT_EQ(reports.size(), 2u);
    }
    // The handler and the mark are set without a connection and would outlast this test, so both
    // are cleared for the tests that follow.
    SetDatabaseDamageHandler(nullptr);
    ClearDatabaseDamage(folder);
}
