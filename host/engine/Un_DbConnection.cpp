/*
 * Manages one SQLite connection with two attached archive databases, a cache of prepared
 * statements and nested transactions. Db() opens the connection on demand, so statements and
 * transactions need no explicit Open. depth_ is 0 without a transaction, 1 inside BEGIN, and one
 * higher for each savepoint. Levels must end in reverse order, each with the flag its begin
 * returned; TNestedTransaction keeps that flag and rolls back unless committed.
 */
#include "host/engine/Un_DbConnection.h"

#include "host/engine/Un_DbLocalConst.h"

#include <sqlite3.h>

namespace engine {

namespace fs = std::filesystem;

bool IsLockError(const SQLite::Exception& e) {
    // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = e.getErrorCode() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Separates trouble with the disk, locks, memory or the connection from errors in the statement or
// its data, such as a constraint violation, which give false.
bool IsWriteFailure(const std::exception& e) {
    if (dynamic_cast<const EDbConnectionError*>(&e) != nullptr) return true;
    const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
    if (sql == nullptr) return false;
    switch (sql->getErrorCode() & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

TDbConnection::TDbConnection(std::string sessionName, std::string databaseName, fs::path directory)
    : sessionName_(std::move(sessionName)), databaseName_(std::move(databaseName)), directory_(std::move(directory)) {}

TDbConnection::~TDbConnection() {
    Close();
}

void TDbConnection::SetDirectory(const fs::path& directory) {
    if (directory == directory_) return;
    // Ends any open transaction with a rollback; the next use opens the database in the new
    // folder.
    Close();
    directory_ = directory;
}

void TDbConnection::SetBusyTimeout(std::chrono::milliseconds timeout) {
    // Remembered for the next Open as well as applied to a connection already open.
    busyTimeout_ = timeout;
    if (db_) db_->setBusyTimeout(static_cast<int>(timeout.count()));
}

void TDbConnection::Open() {
    if (db_) return;
    if (directory_.empty()) throw EDbConnectionError("Database " + databaseName_ + " has no folder");
    const std::string where = databaseName_ + " (" + directory_.string() + ")";
    try {
        // Held locally until everything is attached. If a step throws, the half-made connection is
        // closed, db_ stays empty and a later call starts afresh.
        auto db = std::make_unique<SQLite::Database>(directory_ / kDatabaseFileName,
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     static_cast<int>(busyTimeout_.count()));
        RetryRecordLock([&] { return db->exec("PRAGMA journal_mode=WAL"); }, where);
        db->exec("PRAGMA synchronous=FULL");
        // Savepoint journals only serve rollbacks within this connection's
        // transaction: memory is enough, and it spares a file per savepoint.
        db->exec("PRAGMA temp_store=MEMORY");
        for (auto schema : {kEventArchiveSchema, kReadoutArchiveSchema}) {
            // SQLite creates a missing file but not a missing folder.
            fs::create_directories(directory_ / schema);
            SQLite::Statement attach(*db, "ATTACH DATABASE ? AS " + std::string(schema));
            attach.bind(1, (directory_ / schema / kArchiveFileName).string());
            RetryRecordLock([&] { return attach.exec(); }, where);
            // Journal mode and synchronous are set per database, so the main database's settings
            // do not cover the attached ones.
            RetryRecordLock([&] { return db->exec("PRAGMA " + std::string(schema) + ".journal_mode=WAL"); }, where);
            db->exec("PRAGMA " + std::string(schema) + ".synchronous=FULL");
        }
        db_ = std::move(db);
        depth_ = 0;
    } catch (const SQLite::Exception& e) {
        throw EDbConnectionError("Cannot open database " + where + ": " + e.what());
    } catch (const fs::filesystem_error& e) {
        throw EDbConnectionError("Cannot open database " + where + ": " + e.what());
    }
}

TCachedStatement::~TCachedStatement() {
    try {
        st_.reset();
    } catch (const SQLite::Exception&) {
        // A failed step is reported where it happened; the statement is reusable.
    }
    st_.clearBindings();
}

// Prepares each SQL text once and hands out the same statement again. Asking for a text still in
// use resets the earlier user's statement, and Close invalidates all of them.
TCachedStatement TDbConnection::Cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) it = cache_.emplace(sql, std::make_unique<SQLite::Statement>(Db(), sql)).first;
    SQLite::Statement& st = *it->second;
    try {
        st.reset();
    } catch (const SQLite::Exception&) {
        // The last use failed; reset clears that state.
    }
    st.clearBindings();
    return TCachedStatement(st);
}

void TDbConnection::Close() {
    // Statements belong to the connection and must be finalised before it closes.
    cache_.clear();
    // Closing a connection with an open transaction rolls it back in SQLite.
    db_.reset();
    depth_ = 0;
}

SQLite::Database& TDbConnection::Db() {
    Open();
    return *db_;
}

int TDbConnection::Exec(const std::string& sql) {
    SQLite::Database& db = Db();
    return RetryRecordLock([&] { return db.exec(sql); }, databaseName_);
}

std::int64_t TDbConnection::LastInsertId() {
    return Db().getLastInsertRowid();
}

bool BeginNestedTransaction(TDbConnection& db) {
    SQLite::Database& d = db.Db();
    if (db.depth_ == 0) {
        // IMMEDIATE takes the write lock at once, so a conflict shows here, where it can be
        // retried, and not halfway through the work.
        RetryRecordLock([&] { return d.exec("BEGIN IMMEDIATE"); }, db.databaseName_);
        db.depth_ = 1;
        return false;
    }
    // The first nested level is nested_1 and raises the depth to 2; ending it uses depth minus 1
    // to find the name.
    d.exec("SAVEPOINT nested_" + std::to_string(db.depth_));
    ++db.depth_;
    return true;
}

void CommitNestedTransaction(TDbConnection& db, bool wasActive) {
    if (db.depth_ == 0 || !db.db_) throw EDbConnectionError("No transaction is active on " + db.databaseName_);
    if (!wasActive) {
        RetryRecordLock([&] { return db.db_->exec("COMMIT"); }, db.databaseName_);
        // Reached only after COMMIT succeeded; on failure the depth stays 1 and a rollback is
        // still possible.
        db.depth_ = 0;
        return;
    }
    db.db_->exec("RELEASE nested_" + std::to_string(db.depth_ - 1));
    --db.depth_;
}

void RollbackNestedTransaction(TDbConnection& db, bool wasActive) {
    if (db.depth_ == 0 || !db.db_) return;
    sqlite3* handle = db.db_->getHandle();
    // SQLite ends the transaction itself after some errors, such as a full disk. Its savepoints
    // are then gone too, and only depth_ needs correcting.
    const bool engineEnded = sqlite3_get_autocommit(handle) != 0;
    if (!wasActive) {
        if (!engineEnded) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        db.depth_ = 0;
        return;
    }
    --db.depth_;
    if (engineEnded) return;
    const std::string name = "nested_" + std::to_string(db.depth_);
    // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE must follow.
    sqlite3_exec(handle, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(handle, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
}

TNestedTransaction::TNestedTransaction(TDbConnection& db) : db_(db), wasActive_(BeginNestedTransaction(db)) {}

TNestedTransaction::~TNestedTransaction() {
    if (!done_) RollbackNestedTransaction(db_, wasActive_);
}

void TNestedTransaction::Commit() {
    CommitNestedTransaction(db_, wasActive_);
    // Set only after success, so the destructor rolls back a commit that threw.
    done_ = true;
}

void TNestedTransaction::Rollback() {
    if (done_) return;
    done_ = true;
    RollbackNestedTransaction(db_, wasActive_);
}

}  // namespace engine
