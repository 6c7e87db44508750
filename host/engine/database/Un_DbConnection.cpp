/*
 * Manages SQLite connections, their nested transactions and a process-wide record of damaged
 * database folders. A connection opens on first use, attaches its archives and keeps prepared
 * statements until it closes. Transactions share the connection's depth counter: level one is a
 * real transaction and deeper levels are savepoints named after the depth, so levels must end in
 * reverse order of their start. Errors with a damage code mark the folder, and that mark stops new
 * outermost transactions until it is cleared.
 */
#include "host/engine/database/Un_DbConnection.h"

#include "host/engine/database/Un_DbLocalConst.h"

#include <sqlite3.h>

#include <mutex>
#include <set>

namespace engine {

namespace fs = std::filesystem;

bool IsLockError(const SQLite::Exception& e) {
    // Extended result codes keep the primary code in the low byte: 517, a busy snapshot, gives 5,
    // SQLITE_BUSY.
    const int primary = e.getErrorCode() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
std::string QuoteSqlIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool IsDamageError(const SQLite::Exception& e) {
    const int primary = e.getErrorCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

// Guards both the set and the handler, since connections on different threads report here.
std::mutex damageLock;
std::set<std::string> damagedFolders;
TDatabaseDamageHandler damageHandler;

// Brings spellings of one folder to one key: "/a/b/../c/" normalizes to "/a/c/" and loses its
// trailing separator to become "/a/c". A root path has no relative part and stays whole. The work
// is on the text alone, so links are not resolved.
std::string FolderKey(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p.string();
}

}  // namespace

void SetDatabaseDamageHandler(TDatabaseDamageHandler handler) {
    std::lock_guard g(damageLock);
    damageHandler = std::move(handler);
}

void NoteDatabaseError(const fs::path& folder, const SQLite::Exception& e) {
    if (folder.empty() || !IsDamageError(e)) return;
    TDatabaseDamageHandler handler;
    {
        std::lock_guard g(damageLock);
        // Insertion fails for a folder already marked, which is what limits the handler to one
        // call per mark.
        if (!damagedFolders.insert(FolderKey(folder)).second) return;
        // The handler is copied under the lock and called after it is released. The mutex is not
        // recursive, so a handler that asked DatabaseDamaged while it was held would deadlock.
        handler = damageHandler;
    }
    if (!handler) return;
    try {
        handler(folder, e.what());
    } catch (const std::exception&) {
        // The mark stands; the report is best effort on a damaged file.
    }
}

bool DatabaseDamaged(const fs::path& folder) {
    std::lock_guard g(damageLock);
    return damagedFolders.count(FolderKey(folder)) != 0;
}

// Once the mark is gone, the next damage error in this folder calls the handler again.
void ClearDatabaseDamage(const fs::path& folder) {
    std::lock_guard g(damageLock);
    damagedFolders.erase(FolderKey(folder));
}

std::string DatabaseDamagedText(const fs::path& folder, const std::string& cause) {
    return "The database in " + folder.string() + " is damaged (" + cause +
           "). Nothing more is stored in it until the database check has run (Tools, Check database...).";
}

bool IsWriteFailure(const std::exception& e) {
    // Covers the derived lock and damage errors too, so a transaction refused on a marked folder
    // counts as a write to try later. Other SQLite errors, such as a constraint violation, do not.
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

// Setting the same path keeps the connection and its transaction. Another path closes it, and the
// next use opens the new folder.
void TDbConnection::SetDirectory(const fs::path& directory) {
    if (directory == directory_) return;
    Close();
    directory_ = directory;
}

void TDbConnection::SetBusyTimeout(std::chrono::milliseconds timeout) {
    busyTimeout_ = timeout;
    if (db_) db_->setBusyTimeout(static_cast<int>(timeout.count()));
}

// The new connection stays in a local until both archives are attached. If any step throws, db_
// remains null and the next use starts over, so a half-attached connection is never seen.
void TDbConnection::Open() {
    if (db_) return;
    if (directory_.empty()) throw EDbConnectionError("Database " + databaseName_ + " has no folder");
    const std::string where = databaseName_ + " (" + directory_.string() + ")";
    try {
        auto db = std::make_unique<SQLite::Database>(directory_ / kDatabaseFileName,
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                         (oneThread_ ? SQLITE_OPEN_NOMUTEX : 0),
                                                     static_cast<int>(busyTimeout_.count()));
        RetryRecordLock([&] { return db->exec("PRAGMA journal_mode=WAL"); }, where);
        db->exec("PRAGMA synchronous=FULL");
        // Savepoint journals only serve rollbacks within this connection's
        // transaction: memory is enough, and it spares a file per savepoint.
        db->exec("PRAGMA temp_store=MEMORY");
        // Journal mode and synchronous are settings of each attached file, so both are repeated
        // for each schema.
        for (auto schema : {kEventArchiveSchema, kReadoutArchiveSchema}) {
            fs::create_directories(directory_ / schema);
            const fs::path archive = directory_ / schema / kArchiveFileName;
            try {
                SQLite::Statement attach(*db, "ATTACH DATABASE ? AS " + std::string(schema));
                attach.bind(1, archive.string());
                RetryRecordLock([&] { return attach.exec(); }, where);
                RetryRecordLock([&] { return db->exec("PRAGMA " + std::string(schema) + ".journal_mode=WAL"); },
                                where);
                db->exec("PRAGMA " + std::string(schema) + ".synchronous=FULL");
            } catch (const SQLite::Exception& e) {
                // This type matches neither outer handler, so the message naming the archive
                // reaches the caller unchanged.
                throw EDbConnectionError("Cannot open the archive file " + archive.string() + " of database " +
                                         where + ": " + e.what());
            }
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
        // In SQLiteCpp, reset throws the error of the last failed step again, and an exception
        // must not leave a destructor.
        st_.reset();
    } catch (const SQLite::Exception& e) {
        // A failed step is reported where it happened; the statement is
        // reusable. Damage is the one failure every caller must not miss.
        if (owner_) NoteDatabaseError(owner_->Directory(), e);
    }
    st_.clearBindings();
}

// The exact text is the key. Two live leases of the same text would share one statement, and the
// second would reset the first, so end a lease before asking for that text again. Close destroys
// the cached statements, so no lease may outlive it.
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
    return TCachedStatement(st, this);
}

void TDbConnection::Close() {
    // Statements must be finalized before their connection closes.
    cache_.clear();
    // Closing a connection with an open transaction rolls it back in SQLite.
    db_.reset();
    depth_ = 0;
}

SQLite::Database& TDbConnection::Db() {
    Open();
    return *db_;
}

// A lock that outlasts the retries leaves as EDbLockError and passes this handler; other SQLite
// errors are checked for damage and rethrown.
int TDbConnection::Exec(const std::string& sql) {
    SQLite::Database& db = Db();
    try {
        return RetryRecordLock([&] { return db.exec(sql); }, databaseName_);
    } catch (const SQLite::Exception& e) {
        NoteDatabaseError(directory_, e);
        throw;
    }
}

std::int64_t TDbConnection::LastInsertId() {
    return Db().getLastInsertRowid();
}

bool BeginNestedTransaction(TDbConnection& db) {
    // Opening comes first because Open sets the depth to 0.
    SQLite::Database& d = db.Db();
    if (db.depth_ == 0) {
        // Checked only at the outermost level; savepoints inside a running transaction still
        // start.
        if (DatabaseDamaged(db.directory_))
            throw EDbDamagedError(DatabaseDamagedText(db.directory_, "found while the program ran"));
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens
        // before any work is done.
        RetryRecordLock([&] { return d.exec("BEGIN IMMEDIATE"); }, db.databaseName_);
        db.depth_ = 1;
        return false;
    }
    // At depth 1 this creates nested_1 and the depth becomes 2; the next level creates nested_2.
    // The depth rises only once the savepoint exists.
    d.exec("SAVEPOINT nested_" + std::to_string(db.depth_));
    ++db.depth_;
    return true;
}

void CommitNestedTransaction(TDbConnection& db, bool wasActive) {
    if (db.depth_ == 0 || !db.db_) throw EDbConnectionError("No transaction is active on " + db.databaseName_);
    if (!wasActive) {
        try {
            RetryRecordLock([&] { return db.db_->exec("COMMIT"); }, db.databaseName_);
        } catch (const SQLite::Exception& e) {
            // The depth stays at 1 after a failed COMMIT, so the caller can still roll back.
            NoteDatabaseError(db.directory_, e);
            throw;
        }
        db.depth_ = 0;
        return;
    }
    // The newest savepoint carries the number depth - 1: at depth 3 this releases nested_2.
    db.db_->exec("RELEASE nested_" + std::to_string(db.depth_ - 1));
    --db.depth_;
}

void RollbackNestedTransaction(TDbConnection& db, bool wasActive) {
    if (db.depth_ == 0 || !db.db_) return;
    sqlite3* handle = db.db_->getHandle();
    // SQLite ends a transaction by itself on some errors, such as a full disk, and is then back in
    // autocommit mode. A further ROLLBACK would only fail.
    const bool engineEnded = sqlite3_get_autocommit(handle) != 0;
    if (!wasActive) {
        if (!engineEnded) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        db.depth_ = 0;
        return;
    }
    // Lowered even when the engine has ended the transaction, so the outer levels still count down
    // to 0 as they unwind.
    --db.depth_;
    if (engineEnded) return;
    const std::string name = "nested_" + std::to_string(db.depth_);
    // ROLLBACK TO undoes the work but leaves the savepoint on the stack; RELEASE removes it. The C
    // calls return codes instead of throwing, and these are ignored.
    sqlite3_exec(handle, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(handle, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
}

// If the start throws, the object never exists and its destructor does not run, so nothing is
// rolled back that was not begun.
TNestedTransaction::TNestedTransaction(TDbConnection& db) : db_(db), wasActive_(BeginNestedTransaction(db)) {}

TNestedTransaction::~TNestedTransaction() {
    if (!done_) RollbackNestedTransaction(db_, wasActive_);
}

void TNestedTransaction::Commit() {
    CommitNestedTransaction(db_, wasActive_);
    // Set only after success, so when the commit throws the destructor still rolls back.
    done_ = true;
}

void TNestedTransaction::Rollback() {
    if (done_) return;
    // Set first, so the destructor does not undo a second level.
    done_ = true;
    RollbackNestedTransaction(db_, wasActive_);
}

}  // namespace engine
