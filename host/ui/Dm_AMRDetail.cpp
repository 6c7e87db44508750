/*
 * Gives each detail module a database connection of its own under session and database names that
 * are unique in the process. The names are reserved in a shared set before the connection opens
 * and released after it closes. Writes are passed through RetryRecordLock, while reads go directly
 * to the connection.
 */
#include "host/ui/Dm_AMRDetail.h"

#include <chrono>
#include <ctime>
#include <set>

namespace ui {

namespace {

std::set<std::string>& NamesInUse() {
    static std::set<std::string> names;
    return names;
}

// "DDMMHHNNSSZZZ" of the local time.
std::string Stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same instant as the seconds; 5 January 10:00:00.007 gives "0501100000007".
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, ms);
    return buf;
}


}  // namespace

std::function<std::string()> TDmAMRDetail::TimeStamp = Stamp;

std::string TDmAMRDetail::UniqueName(const std::string& prefix) {
    for (int counter = 1;; ++counter) {
        // The counter separates names made within one millisecond: the same prefix and stamp give
        // suffix 1, then 2.
        std::string name = prefix + (TimeStamp ? TimeStamp() : Stamp()) + std::to_string(counter);
        if (NamesInUse().insert(name).second) return name;
    }
}

TDmAMRDetail::TDmAMRDetail(const std::filesystem::path& databaseFolder)
    : session_(UniqueName("SeDetails")), database_(UniqueName("DbMain")) {
    db_ = std::make_unique<engine::TDbConnection>(session_, database_, databaseFolder);
}

TDmAMRDetail::~TDmAMRDetail() {
    // Close first: once erased, the names may be taken by a new module.
    db_.reset();
    NamesInUse().erase(session_);
    NamesInUse().erase(database_);
}

std::int64_t TDmAMRDetail::InsertRecord(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    SQLite::Statement q(db_->Db(), sql);
    engine::BindValues(q, params);
    engine::RetryRecordLock([&] { return q.exec(); }, session_);
    return db_->LastInsertId();
}

int TDmAMRDetail::Execute(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    SQLite::Statement q(db_->Db(), sql);
    engine::BindValues(q, params);
    return engine::RetryRecordLock([&] { return q.exec(); }, session_);
}

engine::TRowSet TDmAMRDetail::Read(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    return engine::ReadRows(db_->Db(), sql, params);
}

}  // namespace ui
