/*
 * Keeps one readout job in memory in step with its database rows, its log and the driver requests
 * its runs open. Load fills the fields, the scheduler and the windows read and change them through
 * locked accessors, and Save writes them back and posts a message to the main form. Times are
 * local in memory and UTC in the database, with 0 standing for no time. The lock is not recursive,
 * so a method lets go of it before calling another that takes it.
 */
#include "host/engine/tasks/Un_Task.h"

#include <mutex>

#include "framework/Mrapi.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_RunningTask.h"

namespace engine {
namespace {

// 0 passes through unconverted in both directions, because a zone shift would turn "no time" into
// a real-looking time: one hour east of UTC, 0 would come out an hour off and no longer test as 0.
double ToUtc(double local) { return local == 0 ? 0 : mrapi::LocalTimeToUTC(local); }
double ToLocal(double utc) { return utc == 0 ? 0 : mrapi::UTCToLocalTime(utc); }

}  // namespace

// Uses the same conversion as ToLocal, so the result can be compared directly with a loaded next
// run.
double LocalNow() { return mrapi::UTCToLocalTime(mrapi::UTCNow()); }

TTask::TTask() = default;

TTask::~TTask() {
    // The run goes first, while the whole task still exists. Left to member destruction it would
    // outlive channels_ and the meter counts, which are declared after it and so destroyed
    // earlier.
    runningTask_.reset();
    UnregisterTaskLog(id_);
    for (const auto& c : channels_) {
        // A default-constructed entry has a null module and request -1, so there is nothing to end
        // for it.
        if (c.module == nullptr || c.channelRequestId < 0) continue;
        // Caught for each channel, so one failing driver does not keep the others from being told,
        // and no standard exception leaves the destructor.
        try {
            MrapiChannelReadoutRequestDone(c.module, c.channelRequestId);
        } catch (const std::exception&) {
            // The driver keeps its own request; nothing more can be done here.
        }
    }
    if (logHandle_ >= 0) {
        if (auto logs = GetLogFileManager()) {
            try {
                logs->CloseLog(logHandle_);
            } catch (const ELogFilesException&) {
                // The manager was replaced (database switch): the log is gone with it.
            }
        }
    }
}

// Works in three steps: the row is copied under the lock, the parameters are read and the log
// opened without it, then those results are installed under it again. An unknown id throws before
// any field has changed.
void TTask::Load(TDbConnection& db, std::int64_t id) {
    if (id == -1) return;
    bool found = false;
    RetryRecordLock([&] {
        SQLite::Statement q(db.Db(),
                            "SELECT ID_TSK, NAME, DESCRIPTION, KIND, READOUT_TYPE, VAL_TYPE1, VAL_TYPE2, VAL_TYPE3, "
                            "STATUS, ENABLED, NEXT_RUN, MODE FROM AMRTSK WHERE ID_TSK=?");
        q.bind(1, static_cast<std::int64_t>(id));
        found = q.executeStep();
        if (!found) return 0;
        std::unique_lock lock(lock_);
        id_ = q.getColumn(0).getInt64();
        name_ = q.getColumn(1).getString();
        description_ = q.getColumn(2).getString();
        kind_ = static_cast<std::uint8_t>(q.getColumn(3).getInt());
        readoutType_ = static_cast<std::uint8_t>(q.getColumn(4).getInt());
        readoutModes_[0] = static_cast<std::uint8_t>(q.getColumn(5).getInt());
        readoutModes_[1] = static_cast<std::uint8_t>(q.getColumn(6).getInt());
        readoutModes_[2] = static_cast<std::uint8_t>(q.getColumn(7).getInt());
        status_ = static_cast<std::uint8_t>(q.getColumn(8).getInt());
        enabled_ = q.getColumn(9).getInt() != 0;
        // LAST_RUN is not read. With 0 here, a later Save leaves the stored value alone until a
        // new last run is set.
        lastRun_ = 0;
        nextRun_ = q.getColumn(10).isNull() ? 0 : ToLocal(DbTextToTime(q.getColumn(10).getString()));
        // A freshly loaded task counts as not spent, so even a stored next run of 0 can make it
        // due once.
        nextRunSpent_ = false;
        mode_ = static_cast<std::uint8_t>(q.getColumn(11).getInt());
        return 0;
    }, "AMRTSK");
    if (!found) throw ETaskException("Internal error - invalid IdTsk (" + std::to_string(id) + ")");

    TTaskSchedule schedule = LoadTaskSchedule(db, id);
    TExportSetup exportSetup;
    LoadTaskExportSetup(db, id, exportSetup);
    const std::int32_t retryCount = LoadTaskRetryCount(db, id);
    std::string logFileName = LoadTaskLogFileName(db, id);
    // A task without a stored log name gets the one derived from its id, written back so that the
    // next load finds it.
    if (logFileName.empty()) {
        logFileName = TaskLogName(id);
        SaveTaskLogFileName(db, id, logFileName);
    }
    int handle = -1;
    if (auto logs = GetLogFileManager())
        handle = logs->OpenLog(db.Directory() / "log" / logFileName, true);

    std::unique_lock lock(lock_);
    schedule_ = schedule;
    exportSetup_ = exportSetup;
    retryCount_ = retryCount;
    logFileName_ = logFileName;
    // The old log is closed only if its handle differs; when OpenLog returns the same handle,
    // closing it would shut the log just opened.
    if (logHandle_ >= 0 && logHandle_ != handle) {
        if (auto logs = GetLogFileManager()) logs->CloseLog(logHandle_);
    }
    logHandle_ = handle;
}

// With append, inserts the row and then its parameters; otherwise updates only status, enabled,
// next run and last run, so a changed name or schedule is not written. An ETaskException is
// swallowed for an on-demand task: Commit is skipped and no message is posted.
void TTask::Save(TDbConnection& db, bool append) {
    TNestedTransaction transaction(db);
    try {
        std::int64_t id;
        {
            std::shared_lock lock(lock_);
            id = id_;
            if (append) {
                RetryRecordLock([&] {
                    SQLite::Statement q(db.Db(),
                                        "INSERT INTO AMRTSK (NAME, DESCRIPTION, KIND, READOUT_TYPE, VAL_TYPE1, "
                                        "VAL_TYPE2, VAL_TYPE3, STATUS, ENABLED, NEXT_RUN, LAST_RUN, MODE) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                    q.bind(1, name_);
                    q.bind(2, description_);
                    q.bind(3, kind_);
                    q.bind(4, readoutType_);
                    q.bind(5, readoutModes_[0]);
                    q.bind(6, readoutModes_[1]);
                    q.bind(7, readoutModes_[2]);
                    q.bind(8, status_);
                    q.bind(9, enabled_ ? 1 : 0);
                    BindTime(q, 10, ToUtc(nextRun_));
                    // Left unbound when there was no run yet; SQLite then stores NULL in LAST_RUN.
                    if (lastRun_ != 0) BindTime(q, 11, ToUtc(lastRun_));
                    q.bind(12, mode_);
                    return q.exec();
                }, "AMRTSK");
                // Must be read before the parameters are saved below, since further inserts on
                // this connection would change the last id.
                id = db.LastInsertId();
            } else {
                const int changed = RetryRecordLock([&] {
                    // LAST_RUN is named only when there is one, so the parameter count varies:
                    // ID_TSK is number 5 with it and 4 without, which is why the binds count with
                    // i.
                    SQLite::Statement q(db.Db(),
                                        lastRun_ != 0 ? "UPDATE AMRTSK SET STATUS=?, ENABLED=?, NEXT_RUN=?, LAST_RUN=? "
                                                        "WHERE ID_TSK=?"
                                                      : "UPDATE AMRTSK SET STATUS=?, ENABLED=?, NEXT_RUN=? WHERE ID_TSK=?");
                    int i = 1;
                    q.bind(i++, status_);
                    q.bind(i++, enabled_ ? 1 : 0);
                    BindTime(q, i++, ToUtc(nextRun_));
                    if (lastRun_ != 0) BindTime(q, i++, ToUtc(lastRun_));
                    q.bind(i++, static_cast<std::int64_t>(id_));
                    return q.exec();
                }, "AMRTSK");
                if (changed == 0) throw ETaskException("Task with ID " + std::to_string(id_) + " does not exist!");
            }
        }
        if (append) {
            TTaskSchedule schedule;
            TExportSetup exportSetup;
            std::int32_t retryCount;
            std::string logFileName;
            {
                // Only now is the id known, so the default log name can be formed. The parameters
                // are copied out so that saving them does not hold the lock.
                std::unique_lock lock(lock_);
                id_ = id;
                if (logFileName_.empty()) logFileName_ = TaskLogName(id);
                schedule = schedule_;
                exportSetup = exportSetup_;
                retryCount = retryCount_;
                logFileName = logFileName_;
            }
            SaveTaskSchedule(db, id, schedule);
            SaveTaskExportSetup(db, id, exportSetup);
            SaveTaskRetryCount(db, id, retryCount);
            SaveTaskLogFileName(db, id, logFileName);
        }
        transaction.Commit();
        PostMainFormMessage(WM_AMR_DATACHANGED, okTasks, static_cast<std::intptr_t>(id));
    } catch (const ETaskException&) {
        // An on-demand task's rows may already be gone while a save is pending.
        if (GetKind() != tkOnDemand) throw;
    }
}

// The id is copied outside the block, because the message goes out only after the lock and the
// transaction have ended.
void TTask::DeleteFromDatabase(TDbConnection& db) {
    std::int64_t id;
    {
        TNestedTransaction transaction(db);
        std::unique_lock lock(lock_);
        id = id_;
        if (logHandle_ >= 0) {
            if (auto logs = GetLogFileManager()) logs->DeleteLog(logHandle_);
            // Keeps the destructor from closing a log that has just been deleted.
            logHandle_ = -1;
        }
        UnregisterTaskLog(id);
        // AMRTSK comes last, after the rows that refer to it by ID_TSK. Table names cannot be
        // bound as SQL parameters, so they are joined in from this fixed list.
        for (const char* table : {"AMRTSKCNF", "AMRTSKOBJ", "AMRTSKMST", "AMRTSK"}) {
            RetryRecordLock([&] {
                SQLite::Statement q(db.Db(), std::string("DELETE FROM ") + table + " WHERE ID_TSK=?");
                q.bind(1, static_cast<std::int64_t>(id));
                return q.exec();
            }, table);
        }
        transaction.Commit();
    }
    PostMainFormMessage(WM_AMR_TASKDELETED, okTasks, static_cast<std::intptr_t>(id));
}

// Does nothing without a log manager. A log name formed here from the id stays in memory; Load and
// an appending Save are what store it.
void TTask::OpenTaskLog(const std::filesystem::path& databaseFolder, bool restoreView) {
    auto logs = GetLogFileManager();
    if (!logs) return;
    std::unique_lock lock(lock_);
    if (logFileName_.empty()) logFileName_ = TaskLogName(id_);
    const int handle = logs->OpenLog(databaseFolder / "log" / logFileName_, restoreView);
    if (logHandle_ >= 0 && logHandle_ != handle) logs->CloseLog(logHandle_);
    logHandle_ = handle;
}

// The inner block releases the lock before Save, which takes it again and would otherwise
// deadlock. If Save throws, the flag in memory has already changed.
void TTask::SetEnabled(TDbConnection& db, bool enabled) {
    {
        std::unique_lock lock(lock_);
        enabled_ = enabled;
    }
    Save(db, false);
}

void TTask::AssignTo(TTask& dest) const {
    // Copying onto itself would request the exclusive lock while holding the shared one on the
    // same mutex, and hang.
    if (&dest == this) return;
    std::shared_lock src(lock_);
    std::unique_lock dst(dest.lock_);
    dest.id_ = id_;
    dest.name_ = name_;
    dest.description_ = description_;
    dest.kind_ = kind_;
    dest.readoutType_ = readoutType_;
    std::copy(std::begin(readoutModes_), std::end(readoutModes_), dest.readoutModes_);
    dest.status_ = status_;
    dest.enabled_ = enabled_;
    dest.nextRun_ = nextRun_;
    dest.lastRun_ = lastRun_;
    dest.mode_ = mode_;
    dest.schedule_ = schedule_;
    dest.exportSetup_ = exportSetup_;
    dest.retryCount_ = retryCount_;
    dest.logFileName_ = logFileName_;
    dest.logHandle_ = logHandle_;
    dest.meterCount_ = meterCount_;
    dest.metersRemaining_ = metersRemaining_;
}

double TTask::CalcNextRun(double now) const {
    std::shared_lock lock(lock_);
    // The engine:: prefix selects the free function; without it the name would resolve to this
    // method.
    return engine::CalcNextRun(schedule_, nextRun_, now);
}

// Schedule, idle state and next run are taken under one lock, so they belong to the same moment.
// The spent mark stays as it is; SetNextRun clears it.
double TTask::AdvanceNextRun(double now) {
    std::unique_lock lock(lock_);
    return engine::AdvanceNextRun(schedule_, status_ == tsIdle, nextRun_, now);
}

// Getters return by value, and the copy is finished before the lock is released.
// TASK_GETTER(double, NextRun, nextRun_) becomes double TTask::GetNextRun() const.
#define TASK_GETTER(Type, Name, field)       \
    Type TTask::Get##Name() const {          \
        std::shared_lock lock(lock_);        \
        return field;                        \
    }
// Type is used as the parameter type exactly as given, so strings and structures are passed as
// const references.
#define TASK_SETTER(Type, Name, field)       \
    void TTask::Set##Name(Type value) {      \
        std::unique_lock lock(lock_);        \
        field = value;                       \
    }

// Each getter locks for itself, so two calls in a row may see different states; GetSnapshot gives
// values that belong together.
TASK_GETTER(std::int64_t, Id, id_)
TASK_GETTER(std::string, Name, name_)
TASK_GETTER(std::string, Description, description_)
TASK_GETTER(std::uint8_t, Kind, kind_)
TASK_GETTER(bool, Enabled, enabled_)
TASK_GETTER(std::uint8_t, Status, status_)
TASK_GETTER(double, NextRun, nextRun_)
TASK_GETTER(double, LastRun, lastRun_)
TASK_GETTER(std::uint8_t, Mode, mode_)
TASK_GETTER(std::uint8_t, ReadoutType, readoutType_)
TASK_GETTER(std::int32_t, RetryCount, retryCount_)
TASK_GETTER(TTaskSchedule, Schedule, schedule_)
TASK_GETTER(TExportSetup, ExportSetup, exportSetup_)
TASK_GETTER(std::string, LogFileName, logFileName_)
TASK_GETTER(int, LogHandle, logHandle_)
TASK_GETTER(std::uint16_t, MeterCount, meterCount_)
TASK_GETTER(std::uint16_t, MetersRemaining, metersRemaining_)
TASK_GETTER(bool, NextRunSpent, nextRunSpent_)

TASK_SETTER(std::int64_t, Id, id_)
TASK_SETTER(const std::string&, Name, name_)
TASK_SETTER(const std::string&, Description, description_)
TASK_SETTER(std::uint8_t, Kind, kind_)
TASK_SETTER(std::uint8_t, Status, status_)
TASK_SETTER(double, LastRun, lastRun_)
TASK_SETTER(std::uint8_t, Mode, mode_)
TASK_SETTER(std::uint8_t, ReadoutType, readoutType_)
TASK_SETTER(std::int32_t, RetryCount, retryCount_)
TASK_SETTER(const TTaskSchedule&, Schedule, schedule_)
TASK_SETTER(const TExportSetup&, ExportSetup, exportSetup_)
TASK_SETTER(const std::string&, LogFileName, logFileName_)
TASK_SETTER(std::uint16_t, MeterCount, meterCount_)
TASK_SETTER(std::uint16_t, MetersRemaining, metersRemaining_)

TASK_SETTER(bool, NextRunSpent, nextRunSpent_)

void TTask::SetNextRun(double nextRun) {
    // Written by hand because it changes two fields under one lock: a newly set time, even 0, also
    // lifts the spent mark.
    std::unique_lock lock(lock_);
    nextRun_ = nextRun;
    nextRunSpent_ = false;
}

#undef TASK_GETTER
#undef TASK_SETTER

// Packed under the lock, so the three bytes come from the same SetReadoutModes call.
std::uint32_t TTask::GetReadoutModes() const {
    std::shared_lock lock(lock_);
    return MrapiPackReadoutModes(readoutModes_[0], readoutModes_[1], readoutModes_[2]);
}

void TTask::SetReadoutModes(std::uint8_t m1, std::uint8_t m2, std::uint8_t m3) {
    std::unique_lock lock(lock_);
    readoutModes_[0] = m1;
    readoutModes_[1] = m2;
    readoutModes_[2] = m3;
}

// Adds without looking for duplicates; a request entered twice would be ended twice by the
// destructor, so check HasChannel first.
void TTask::AddChannel(const TChannnelDescr& channel) {
    std::unique_lock lock(lock_);
    channels_.push_back(channel);
}

bool TTask::HasChannel(TModuleHandle module, std::int32_t channelRequestId) const {
    std::shared_lock lock(lock_);
    for (const auto& c : channels_)
        if (c.module == module && c.channelRequestId == channelRequestId) return true;
    return false;
}

// Only forgets the requests. Drivers are not told here, and the destructor can no longer end what
// was removed.
void TTask::ClearChannels() {
    std::unique_lock lock(lock_);
    channels_.clear();
}

// The task keeps ownership. The lock covers reading the pointer, not using it: it is valid only
// until the run is released, replaced or destroyed with the task.
TRunningTask* TTask::GetRunningTask() const {
    std::shared_lock lock(lock_);
    return runningTask_.get();
}

TRunningTask& TTask::CreateRunningTask(TDbConnection& db, TSchedulerCounters& counters) {
    // Built before the lock is taken, because the constructor receives this task and could not
    // call its locking accessors otherwise.
    auto run = std::make_unique<TRunningTask>(*this, db, counters);
    std::unique_lock lock(lock_);
    runningTask_ = std::move(run);
    return *runningTask_;
}

// The returned pointer is dropped here, after ReleaseRunningTask has unlocked, so the run is
// destroyed without the task's lock held.
void TTask::FreeRunningTask() { ReleaseRunningTask(); }

std::unique_ptr<TRunningTask> TTask::ReleaseRunningTask() {
    std::unique_lock lock(lock_);
    // Leaves runningTask_ null, so GetRunningTask returns null from then on and a second release
    // yields an empty pointer.
    return std::move(runningTask_);
}

TTaskSnapshot TTask::GetSnapshot() const {
    // One lock spans all the copies, so meters remaining cannot come from a later moment than the
    // meter count.
    std::shared_lock lock(lock_);
    TTaskSnapshot s;
    s.id = id_;
    s.status = status_;
    s.enabled = enabled_;
    s.schedule = schedule_;
    s.logHandle = logHandle_;
    s.meterCount = meterCount_;
    s.metersRemaining = metersRemaining_;
    return s;
}

std::vector<TChannnelDescr> TTask::GetChannels() const {
    std::shared_lock lock(lock_);
    // Returns a copy, so the caller can walk the list without the lock while channels are added.
    return channels_;
}

}  // namespace engine
