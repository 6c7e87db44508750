/*
 * Checks TDbConnection on real files: how it opens, how transactions nest, and what happens when
 * several sessions want to write. Nesting is a protocol between calls: BeginNestedTransaction
 * returns whether a transaction was already active, and the matching commit or rollback takes that
 * value back. A false value means the level owns the real transaction, a true one means it is an
 * inner level. Second connections to the same folder show what has really been committed.
 */
#include "host/engine/database/Un_DbConnection.h"

#include "host/engine/database/Un_DbLocalStruct.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using namespace engine;

namespace {

// A test declares this before its connections, so that they are destroyed and closed before the
// folder is removed.
struct TempDb {
    fs::path path;
    TempDb() {
        std::string t = (fs::temp_directory_path() / "dbconnXXXXXX").string();
        path = mkdtemp(t.data());
        if (!CreateDatabaseStructure(path)) throw std::runtime_error("no database");
    }
    ~TempDb() { fs::remove_all(path); }
};

void AddGroup(TDbConnection& c, const std::string& name) {
    SQLite::Statement q(c.Db(), "INSERT INTO AMRGRP (NAME, SYSCHANGED) VALUES (?, '2026-01-01 00:00:00.000')");
    q.bind(1, name);
    // The statement is prepared once, and only its execution is repeated when the record is
    // locked.
    RetryRecordLock([&] { return q.exec(); });
}

// Ordering by the key gives the names in the order of insertion, so the tests can compare one
// string.
std::string Groups(TDbConnection& c) {
    std::string s;
    SQLite::Statement q(c.Db(), "SELECT NAME FROM AMRGRP ORDER BY ID_GRP");
    while (q.executeStep()) s += q.getColumn(0).getString() + ";";
    return s;
}

// A routine that runs alone or inside its caller's transaction and handles
// its own failure.
bool AddTwoGroups(TDbConnection& c, const std::string& a, const std::string& b) {
    // The value has to reach whichever call ends this level, since it decides between ending the
    // whole transaction and ending just the inner part.
    const bool wasActive = BeginNestedTransaction(c);
    try {
        AddGroup(c, a);
        AddGroup(c, b);
        CommitNestedTransaction(c, wasActive);
        return true;
    } catch (const SQLite::Exception&) {
        RollbackNestedTransaction(c, wasActive);
        return false;
    }
}

}  // namespace

TEST(DbConnection, OpensWithWalFullSyncAndTheArchiveSchemas) {
    TempDb db;
    TDbConnection c("SeMain", "DbMain", db.path);
    // The constructor does not open the file yet; the first call of Db() does.
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.Db().execAndGet("PRAGMA journal_mode").getString(), "wal");
    // 2 is SQLite's number for FULL.
    EXPECT_EQ(c.Db().execAndGet("PRAGMA synchronous").getInt(), 2);
    EXPECT_EQ(c.Db().execAndGet("PRAGMA evn.journal_mode").getString(), "wal");
    // The statement can work only if the readout archive is attached under the schema name rdt.
    c.Exec("CREATE TABLE rdt.DAY1 (A INTEGER)");
    EXPECT_TRUE(fs::exists(db.path / "rdt" / "archive.db"));

    AddGroup(c, "x");
    EXPECT_EQ(c.LastInsertId(), 1);

    // Without a folder the object can be made, but opening it fails.
    TDbConnection none("SeX", "DbX");
    EXPECT_THROW(none.Open(), EDbConnectionError);
}

TEST(DbConnection, InnerFailureHandledByItsCallerUndoesOnlyTheInnerWork) {
    TempDb db;
    TDbConnection c("SeMain", "DbMain", db.path);
    const bool outer = BeginNestedTransaction(c);
    EXPECT_FALSE(outer);
    AddGroup(c, "outer");
    // The second name breaks the unique index; the routine undoes its first insert only.
    EXPECT_FALSE(AddTwoGroups(c, "inner", "outer"));
    // The outer transaction is still usable after the inner failure, and its depth is back at 1.
    EXPECT_TRUE(AddTwoGroups(c, "a", "b"));
    EXPECT_EQ(c.TransactionDepth(), 1);
    CommitNestedTransaction(c, outer);
    EXPECT_EQ(c.TransactionDepth(), 0);

    // A second connection sees committed rows only. It finds no "inner", although that insert had
    // succeeded before the one that failed.
    TDbConnection other("SeOther", "DbOther", db.path);
    EXPECT_EQ(Groups(other), "outer;a;b;");
}

TEST(DbConnection, OuterRollbackUndoesEverythingAndInnerCommitDoesNotCommit) {
    TempDb db;
    TDbConnection c("SeMain", "DbMain", db.path);
    TDbConnection other("SeOther", "DbOther", db.path);
    {
        // The guard rolls back in its destructor unless Commit was called, which is what happens
        // at the end of this block.
        TNestedTransaction outer(c);
        AddGroup(c, "outer");
        EXPECT_TRUE(AddTwoGroups(c, "a", "b"));
        // The inner level committed nothing: another session sees nothing yet.
        EXPECT_EQ(Groups(other), "");
    }  // not committed: rolled back
    EXPECT_EQ(c.TransactionDepth(), 0);
    EXPECT_EQ(Groups(other), "");
    EXPECT_EQ(Groups(c), "");

    // Alone, the routine commits on its own.
    EXPECT_TRUE(AddTwoGroups(c, "a", "b"));
    EXPECT_EQ(Groups(other), "a;b;");
}

TEST(DbConnection, WorkOfAnUnfinishedTransactionIsGoneAfterTheProcessIsKilled) {
    TempDb db;
    // The fork comes before this test opens a connection of its own, because a SQLite connection
    // must not be carried into a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            TDbConnection c("SeScheduler", "DbScheduler", db.path);
            AddGroup(c, "committed");
            BeginNestedTransaction(c);
            AddGroup(c, "unfinished");
            BeginNestedTransaction(c);
            AddGroup(c, "inner");
            // True marks an inner level, so this ends only the inner part. The outer transaction
            // stays open, and "unfinished" and "inner" must both be gone afterwards.
            CommitNestedTransaction(c, true);
        } catch (...) {
            _exit(2);
        }
        // _exit skips the destructors of the test's objects, so the child does not remove the
        // folder that the parent still needs.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    TDbConnection c("SeMain", "DbMain", db.path);
    EXPECT_EQ(Groups(c), "committed;");
    // The next session can also write, so no lock has been left behind.
    AddGroup(c, "after");
    EXPECT_EQ(Groups(c), "committed;after;");
}

TEST(DbConnection, TwoThreadsWritingAtOnceBothSucceed) {
    TempDb db;
    constexpr int kRows = 60;
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& prefix) {
        // An exception that left the thread function would end the whole process, so it is turned
        // into a test failure here.
        try {
            TDbConnection c("Se" + prefix, "Db" + prefix, db.path);
            for (int i = 0; i < kRows; ++i) {
                // One transaction per row gives the write lock up between rows, so the two threads
                // keep meeting. The prefixes keep the names apart in the unique index.
                TNestedTransaction t(c);
                AddGroup(c, prefix + std::to_string(i));
                SQLite::Statement u(c.Db(), "UPDATE AMRGRP SET DESCRIPTION=? WHERE NAME=?");
                u.bind(1, "by " + prefix);
                u.bind(2, prefix + std::to_string(i));
                u.exec();
                t.Commit();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    TDbConnection c("SeMain", "DbMain", db.path);
    // Each insert and its update must have taken effect: 2 * 60 = 120 rows with a description.
    EXPECT_EQ(c.Db().execAndGet("SELECT COUNT(*) FROM AMRGRP WHERE DESCRIPTION IS NOT NULL").getInt(), 2 * kRows);
}

TEST(DbConnection, ADatabaseHeldLockedTooLongGivesAClearError) {
    TempDb db;
    TDbConnection holder("SeHolder", "DbHolder", db.path);
    BeginNestedTransaction(holder);
    AddGroup(holder, "held");

    TDbConnection c("SeMain", "DbMain", db.path);
    // A short wait per attempt keeps the whole series of retries short.
    c.SetBusyTimeout(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    try {
        // The error comes from the start itself, before anything is written, so the start already
        // asks for the write lock.
        BeginNestedTransaction(c);
        FAIL() << "no error";
    } catch (const EDbLockError& e) {
        EXPECT_NE(std::string(e.what()).find("Record is locked: DbMain is held by another session"), std::string::npos)
            << e.what();
    }
    // The retries have to end; the limit is wide so that a slow machine passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(c.TransactionDepth(), 0);
    // A single statement outside a transaction gives the same error type through RetryRecordLock.
    EXPECT_THROW(AddGroup(c, "blocked"), EDbLockError);

    // Once the holder is done, the same connection writes again.
    CommitNestedTransaction(holder, false);
    AddGroup(c, "after");
    EXPECT_EQ(Groups(c), "held;after;");
}

TEST(DbConnection, ALockReleasedDuringTheRetriesIsWaitedFor) {
    TempDb db;
    TDbConnection holder("SeHolder", "DbHolder", db.path);
    TDbConnection c("SeMain", "DbMain", db.path);
    c.SetBusyTimeout(std::chrono::milliseconds(10));
    // This opens the connection before the lock is taken, so what waits below is the insert and
    // not the opening.
    c.Db();
    BeginNestedTransaction(holder);
    AddGroup(holder, "first");
    std::thread release([&] {
        // 40 ms is longer than the busy timeout of 10 ms, so SQLite's own wait is not enough and
        // the retries have to carry the insert.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        CommitNestedTransaction(holder, false);
    });
    // A prepared statement and a transaction start both get through once the lock goes.
    EXPECT_NO_THROW(AddGroup(c, "second"));
    release.join();
    TNestedTransaction t(c);
    AddGroup(c, "third");
    t.Commit();
    EXPECT_EQ(Groups(c), "first;second;third;");
}

TEST(DbConnection, RollbackAfterTheEngineEndedTheTransactionIsHarmless) {
    TempDb db;
    TDbConnection c("SeMain", "DbMain", db.path);
    const bool outer = BeginNestedTransaction(c);
    const bool inner = BeginNestedTransaction(c);
    // A plain ROLLBACK ends the whole transaction with its inner levels, while the connection
    // still counts two. Both levels are then closed in the usual order, inner first, and must
    // bring the count to 0.
    c.Exec("ROLLBACK");  // as the engine does on some errors
    EXPECT_NO_THROW(RollbackNestedTransaction(c, inner));
    EXPECT_NO_THROW(RollbackNestedTransaction(c, outer));
    EXPECT_EQ(c.TransactionDepth(), 0);
    // False shows that this is an outermost transaction again and not a level of the lost one.
    EXPECT_FALSE(BeginNestedTransaction(c));
    CommitNestedTransaction(c, false);
}
