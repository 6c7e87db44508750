/*
 * Gives the scheduler its own connection on the main database's folder and writes task states
 * through it. Each update prepares its statement, binds by name and runs under the record-lock
 * retry, with the table name passed along for the error text. The module publishes itself in
 * DmScheduler while it lives, and its default constructor needs DmMain to exist already.
 */
#include "host/engine/database/Dm_Scheduler.h"

#include "host/engine/database/Dm_Main.h"

namespace engine {

TDmScheduler* DmScheduler = nullptr;

namespace {

// Runs before any member is built, so without a main module the constructor throws and DmScheduler
// stays as it was.
std::filesystem::path MainFolder() {
    if (!DmMain) throw EDbConnectionError("The scheduler's database needs the main database");
    return DmMain->DbMain().Directory();
}

}  // namespace

TDmScheduler::TDmScheduler() : TDmScheduler(MainFolder()) {}

TDmScheduler::TDmScheduler(const std::filesystem::path& directory) : db_("SeScheduler", "DbScheduler", directory) {
    DmScheduler = this;
}

TDmScheduler::~TDmScheduler() {
    // Clears the pointer only if it still refers to this object, so destroying an older module
    // does not unregister a newer one.
    if (DmScheduler == this) DmScheduler = nullptr;
}

std::int32_t TDmScheduler::GetMaxId(std::string_view table, std::string_view field) {
    return MaxIdOf(db_, table, field);
}

std::int32_t TDmScheduler::GetMeterCount() {
    SQLite::Statement q(db_.Db(), "SELECT COUNT(*) FROM \"AMRMST\"");
    RetryRecordLock([&] { return q.executeStep(); }, "AMRMST");
    return q.getColumn(0).getInt();
}

// Sets the state of every meter of the task, whatever it was before.
void TDmScheduler::UpdateMetersStatus(std::int32_t idTsk, std::int32_t status) {
    SQLite::Statement q(db_.Db(), kSqlUpdateMetersStatus);
    q.bind(":STATUS", status);
    q.bind(":ID_TSK", idTsk);
    // The bindings survive a failed step, so a retry only has to run the statement again.
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

void TDmScheduler::UpdateMeterStatus(std::int32_t idTsk, std::int32_t idMst, std::int32_t status) {
    SQLite::Statement q(db_.Db(), kSqlUpdateMeterStatus);
    q.bind(":STATUS", status);
    q.bind(":ID_TSK", idTsk);
    q.bind(":ID_MST", idMst);
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

void TDmScheduler::UpdateMetersRdtStatus(std::int32_t idTsk, std::int32_t rdtStatus) {
    SQLite::Statement q(db_.Db(), kSqlUpdateMetersRdtStatus);
    // The statement names :RDT_STATUS twice, as new value and in the comparison; one bind fills
    // both.
    q.bind(":RDT_STATUS", rdtStatus);
    q.bind(":ID_TSK", idTsk);
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

void TDmScheduler::UpdateMeterRdtStatus(std::int32_t idTsk, std::int32_t idMst, std::int32_t rdtStatus) {
    SQLite::Statement q(db_.Db(), kSqlUpdateMeterRdtStatus);
    q.bind(":RDT_STATUS", rdtStatus);
    q.bind(":ID_TSK", idTsk);
    q.bind(":ID_MST", idMst);
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

}  // namespace engine
