// A database connection of the main program: one session on one database
// folder, with the nested transactions and the record-lock retry that every
// multi-statement change uses.
//
// A TDbConnection owns one SQLite connection to the folder's AMR.db with the
// two archive files attached as schemas "evn" and "rdt". It opens lazily on
// first use (Db(), BeginNestedTransaction) and must then stay on the thread
// that opened it: every thread and every window that queries on its own has
// its own connection, never shared.
//
// Every connection runs in WAL mode with synchronous=FULL and a busy timeout.
// A statement that still meets a busy or locked database is retried 10 times,
// 3 ms apart (RetryRecordLock), and then fails with EDbLockError.
//
// Nested transactions: only the outermost level begins (BEGIN IMMEDIATE),
// commits or rolls back; inner levels are savepoints, so a routine that
// handles its own failure inside a caller's transaction undoes only its own
// work, and an outer rollback undoes everything.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace engine {

// "name" with inner quotes doubled: a column or alias name from outside as
// an SQL identifier.
std::string QuoteSqlIdentifier(const std::string& name);

class EDbConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database stayed busy or locked through every retry.
class EDbLockError : public EDbConnectionError {
public:
    using EDbConnectionError::EDbConnectionError;
};

// The folder's database was found damaged while the program ran: no new
// transaction starts on it until the database check has run.
class EDbDamagedError : public EDbConnectionError {
public:
    using EDbConnectionError::EDbConnectionError;
};

// The program's record-lock convention: 10 retries, 3 ms apart.
inline constexpr int kRecordLockRetries = 10;
inline constexpr std::chrono::milliseconds kRecordLockPause{3};
// How long one statement waits for another session's lock before it counts
// as busy: the engine's own 15 retries at 100 ms.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{1500};

// True for the SQLite result codes of a busy or locked database.
bool IsLockError(const SQLite::Exception& e);
// True for a write the database could not take for now, whatever was
// written: a full disk, an input/output error, a database that stayed busy
// or locked, or one that cannot be opened. Such a write may succeed later.
bool IsWriteFailure(const std::exception& e);

// True for the SQLite result codes of a damaged database file.
bool IsDamageError(const SQLite::Exception& e);

// Damage met while the program runs. A connection whose statement fails with
// a damage code marks its folder (NoteDatabaseError); the first mark of a
// folder calls the damage handler once, on the thread that met it, outside
// any lock of this unit. While a folder is marked, BeginNestedTransaction
// refuses to start a transaction on it with EDbDamagedError, so that no more
// readouts are written into the damaged file. A passed database check clears
// the mark (ClearDatabaseDamage).
using TDatabaseDamageHandler = std::function<void(const std::filesystem::path& folder, const std::string& cause)>;
void SetDatabaseDamageHandler(TDatabaseDamageHandler handler);
void NoteDatabaseError(const std::filesystem::path& folder, const SQLite::Exception& e);
bool DatabaseDamaged(const std::filesystem::path& folder);
void ClearDatabaseDamage(const std::filesystem::path& folder);
// The text of the refusal and of the message to the user.
std::string DatabaseDamagedText(const std::filesystem::path& folder, const std::string& cause);

// Runs fn; while it fails with a busy or locked database, waits 3 ms and runs
// it again, at most 10 more times; then throws EDbLockError naming what.
template <class F>
auto RetryRecordLock(F&& fn, const std::string& what = "database") -> decltype(fn());

class TDbConnection;

// A statement of a connection's cache, lent for one use: it comes reset and
// unbound, and is reset again when the lease ends, so it never keeps a read
// open. A last step that met a damaged file marks the owner's folder.
class TCachedStatement {
public:
    explicit TCachedStatement(SQLite::Statement& st, const TDbConnection* owner = nullptr) : st_(st), owner_(owner) {}
    ~TCachedStatement();
    TCachedStatement(const TCachedStatement&) = delete;
    TCachedStatement& operator=(const TCachedStatement&) = delete;
    SQLite::Statement& operator*() { return st_; }
    SQLite::Statement* operator->() { return &st_; }

private:
    SQLite::Statement& st_;
    const TDbConnection* owner_;
};

class TDbConnection {
public:
    // sessionName and databaseName are the connection's fixed or unique
    // names ("SeMain"/"DbMain"); they show in error texts.
    TDbConnection(std::string sessionName, std::string databaseName, std::filesystem::path directory = {});
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    const std::string& SessionName() const { return sessionName_; }
    const std::string& DatabaseName() const { return databaseName_; }

    // The database folder. Changing it closes an open connection.
    const std::filesystem::path& Directory() const { return directory_; }
    void SetDirectory(const std::filesystem::path& directory);

    void SetBusyTimeout(std::chrono::milliseconds timeout);

    // A connection only one thread uses at a time needs none of SQLite's own
    // locking on each call. Takes effect at the next Open.
    void SetUsedByOneThread(bool oneThread) { oneThread_ = oneThread; }

    // Opens the folder's AMR.db (created when missing) and attaches the
    // archive files; throws EDbConnectionError when no folder is set or the
    // folder cannot be opened.
    void Open();
    // Closes the connection; an open transaction is rolled back.
    void Close();
    bool Connected() const { return db_ != nullptr; }

    // The open connection, opened first when needed.
    SQLite::Database& Db();

    // A prepared statement of this connection, kept for the next use of the
    // same text (the hot paths run the same statements for every readout).
    TCachedStatement Cached(const std::string& sql);

    // Runs one statement without results, with the record-lock retry.
    int Exec(const std::string& sql);
    // The id SQLite gave the last inserted row of this connection.
    std::int64_t LastInsertId();

    // Nesting level of the current transaction (0: none).
    int TransactionDepth() const { return depth_; }
    bool InTransaction() const { return depth_ > 0; }

private:
    friend bool BeginNestedTransaction(TDbConnection& db);
    friend void CommitNestedTransaction(TDbConnection& db, bool wasActive);
    friend void RollbackNestedTransaction(TDbConnection& db, bool wasActive);

    std::string sessionName_;
    std::string databaseName_;
    std::filesystem::path directory_;
    std::chrono::milliseconds busyTimeout_ = kDefaultBusyTimeout;
    bool oneThread_ = false;
    std::unique_ptr<SQLite::Database> db_;
    // After db_: statements go before their connection.
    std::map<std::string, std::unique_ptr<SQLite::Statement>> cache_;
    int depth_ = 0;
};

// Opens db when needed; starts a transaction when none is active and returns
// false, or starts a savepoint inside the active one and returns true.
bool BeginNestedTransaction(TDbConnection& db);
// wasActive false: commits the whole transaction (flushed to disk);
// true: releases the inner savepoint, the outer level commits.
void CommitNestedTransaction(TDbConnection& db, bool wasActive);
// wasActive false: rolls the whole transaction back; true: undoes the inner
// savepoint's work only. Never throws for a transaction the engine already
// ended; callers re-raise their own error.
void RollbackNestedTransaction(TDbConnection& db, bool wasActive);

// The calling pattern as an object: begins on construction, rolls back on
// destruction unless committed.
class TNestedTransaction {
public:
    explicit TNestedTransaction(TDbConnection& db);
    ~TNestedTransaction();
    TNestedTransaction(const TNestedTransaction&) = delete;
    TNestedTransaction& operator=(const TNestedTransaction&) = delete;
    void Commit();
    // Undoes this level's work now (an inner level: only its own).
    void Rollback();
    bool WasActive() const { return wasActive_; }

private:
    TDbConnection& db_;
    bool wasActive_;
    bool done_ = false;
};

template <class F>
auto RetryRecordLock(F&& fn, const std::string& what) -> decltype(fn()) {
    for (int attempt = 0;; ++attempt) {
        try {
            return fn();
        } catch (const SQLite::Exception& e) {
            if (!IsLockError(e)) throw;
            if (attempt >= kRecordLockRetries)
                throw EDbLockError("Record is locked: " + what + " is held by another session (" + e.what() + ")");
        }
        std::this_thread::sleep_for(kRecordLockPause);
    }
}

}  // namespace engine
