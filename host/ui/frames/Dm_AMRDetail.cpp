/*
 * Runs parameterised SQL over one SQLite connection that the object opens on construction and
 * closes on destruction. InsertRecord and Execute bind their values and go through the record lock
 * retry, while Read hands its query straight to ReadRows.
 */
#include "host/ui/frames/Dm_AMRDetail.h"

#include "host/engine/settings/Un_HostTime.h"

namespace ui {

namespace {

std::string Stamp() { return engine::NameStamp(engine::UTCToLocalTime(engine::UTCNow())); }

// Looks at TimeStamp on every call, so a replacement takes effect at once and an empty function
// falls back to the local time stamp.
std::string CurrentStamp() { return TDmAMRDetail::TimeStamp ? TDmAMRDetail::TimeStamp() : Stamp(); }

}  // namespace

std::function<std::string()> TDmAMRDetail::TimeStamp = Stamp;

TDmAMRDetail::TDmAMRDetail(const std::filesystem::path& databaseFolder)
    : session_("SeDetails", CurrentStamp), database_("DbMain", CurrentStamp) {
    // Opened last, because it needs the finished names of the session and the database.
    db_ = std::make_unique<engine::TDbConnection>(session_.Name(), database_.Name(), databaseFolder);
}

// Closes the connection while session_ and database_ still exist.
TDmAMRDetail::~TDmAMRDetail() { db_.reset(); }

std::int64_t TDmAMRDetail::InsertRecord(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    SQLite::Statement q(db_->Db(), sql);
    engine::BindValues(q, params);
    engine::RetryRecordLock([&] { return q.exec(); }, session_.Name());
    // Asks the same connection right after the insert, before another statement can change the
    // last id.
    return db_->LastInsertId();
}

int TDmAMRDetail::Execute(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    SQLite::Statement q(db_->Db(), sql);
    engine::BindValues(q, params);
    // The statement is bound once and the retry repeats only exec; its result is returned to the
    // caller.
    return engine::RetryRecordLock([&] { return q.exec(); }, session_.Name());
}

engine::TRowSet TDmAMRDetail::Read(const std::string& sql, const std::vector<engine::TDbValue>& params) {
    return engine::ReadRows(db_->Db(), sql, params);
}

}  // namespace ui
