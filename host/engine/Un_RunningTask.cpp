/*
 * Carries one task run from the choice of metering points to the closing summary, and routes log
 * lines to the task log and the global log. SelectMeters fills meters_, Start counts the run in,
 * and Poll then alternates a request phase (StartMeter) with a wait phase (WaitForMeter,
 * FetchMeter) until meters_ is empty or aborted_ is set. Finish comes last: it ends requests still
 * open, exports, logs and sets the task idle. Meter results go to AMRTSKMST rows, whose STATUS
 * column also decides which points a continued run picks up. The drivers' log callback shares only
 * the taskLogs map with the run, under its own mutex.
 */
#include "host/engine/Un_RunningTask.h"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/Un_DateTimeText.h"
#include "host/engine/Un_DbConnection.h"
#include "host/engine/Un_ExceptionUtils.h"
#include "host/engine/Un_LogFileManager.h"
#include "host/engine/Un_LogReadout.h"
#include "host/engine/Un_Messages.h"
#include "host/engine/Un_MrapiFunctions.h"
#include "host/engine/Un_MeterSetup.h"
#include "host/engine/Un_Options.h"
#include "host/engine/Un_Task.h"
#include "host/engine/Un_TaskExport.h"
#include "platform/Pl_Utf.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr auto kMeterWait = 30ms;
constexpr int kMaxQueuedPerChannel = 256;

// Task id -> task log handle, for the driver threads' log callback.
std::mutex taskLogsLock;
std::map<std::int64_t, int> taskLogs;

void DetailsLogLine(void* object, const char16_t* text) {
    const auto taskId = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(object));
    const std::string line = platform::Utf16ToUtf8(mrapi::ReadWide(text));
    auto logs = GetLogFileManager();
    if (!logs) return;
    int handle = -1;
    {
        // The handle is copied out and the lock released before any writing, so a slow log write
        // does not hold up RegisterTaskLog or UnregisterTaskLog.
        std::lock_guard lock(taskLogsLock);
        const auto it = taskLogs.find(taskId);
        if (it == taskLogs.end()) return;  // the task is gone
        handle = it->second;
    }
    const std::uint32_t colour = LogColour(ceTaskInfo);
    try {
        if (handle >= 0) {
            logs->WriteLine(handle, lsDetail, colour, line);
            PostMainFormMessage(WM_AMR_DETAILSLOGCHANGED, okTasks, static_cast<std::intptr_t>(taskId));
        }
        const int global = GlobalLogHandle();
        if (global >= 0) {
            logs->WriteLine(global, lsDetail, colour, line);
            PostMainFormMessage(WM_AMR_GLOBALDETAILSLOG, 0, 0);
        }
    } catch (const ELogFilesException&) {
        // A log closed meanwhile takes no more lines.
    }
}

std::string Two(const char* label, const std::string& value) { return std::string(label) + ": " + value; }

std::string NowText() {
    const double now = LocalNow();
    return FormatShortDate(now) + ", " + FormatLongTime(now);
}

}  // namespace

// ---------------------------------------------------------------------------

int TSchedulerCounters::RunReadouts() const {
    std::shared_lock lock(lock_);
    return runReadouts_;
}
int TSchedulerCounters::RunTaskCount() const {
    std::shared_lock lock(lock_);
    return runTaskCount_;
}
void TSchedulerCounters::AddRunReadouts(int delta) {
    // A zero change returns before the exclusive lock, so it does not make readers wait.
    if (delta == 0) return;
    std::unique_lock lock(lock_);
    runReadouts_ += delta;
}
void TSchedulerCounters::AddRunTaskCount(int delta) {
    if (delta == 0) return;
    std::unique_lock lock(lock_);
    runTaskCount_ += delta;
}

// notify governs only the message for the task log; a line in the global log posts its message
// each time. Callers writing a block pass true with the last line, so the windows are told once
// per block.
void WriteTaskResultsLog(const TTask& task, const std::string& line, std::uint32_t colour, bool notify) {
    auto logs = GetLogFileManager();
    if (!logs) return;
    const int handle = task.GetLogHandle();
    if (handle >= 0) {
        logs->WriteLine(handle, lsBasic, colour, line);
        if (notify) PostMainFormMessage(WM_AMR_RESULTSLOGCHANGED, okTasks, static_cast<std::intptr_t>(task.GetId()));
    }
    const int global = GlobalLogHandle();
    if (global >= 0) {
        logs->WriteLine(global, lsBasic, colour, line);
        PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    }
}

// The id itself travels in the pointer, which must not be dereferenced; DetailsLogLine casts it
// back and looks the id up in taskLogs.
TMrapiLogCallback TaskDetailsLogCallback(std::int64_t taskId) {
    return {&DetailsLogLine, reinterpret_cast<void*>(static_cast<std::intptr_t>(taskId))};
}

void RegisterTaskLog(std::int64_t taskId, int logHandle) {
    std::lock_guard lock(taskLogsLock);
    taskLogs[taskId] = logHandle;
}

void UnregisterTaskLog(std::int64_t taskId) {
    std::lock_guard lock(taskLogsLock);
    taskLogs.erase(taskId);
}

// ---------------------------------------------------------------------------

TRunningTask::TRunningTask(TTask& task, TDbConnection& db, TSchedulerCounters& counters)
    : task_(task), db_(db), schedulerCounters_(counters), readout_(std::make_unique<TMrapiMeterReadout>()) {
    // The task counts as suspended until Start. Its log is registered here, before a channel
    // request can hand out the callback, because lines for an unregistered id are dropped. Neither
    // Finish nor the destructor removes the entry; UnregisterTaskLog does.
    task_.SetStatus(tsSuspended);
    RegisterTaskLog(task_.GetId(), task_.GetLogHandle());
    if (task_.GetSchedule().generateEvents)
        WriteTaskOccurrence(db_, task_.GetId(), tcTaskStart, Two("Task name", task_.GetName()));
}

TRunningTask::~TRunningTask() = default;

void TRunningTask::LogResults(const std::string& line, std::uint32_t colour, bool notify) {
    WriteTaskResultsLog(task_, line, colour, notify);
}

// With reselect the task's rows in AMRTSKMST are rebuilt and their statuses set to 0. Without it
// they stay as they are, so a continued run takes only the points whose STATUS is still 0.
void TRunningTask::SelectMeters(bool reselect) {
    const std::int64_t taskId = task_.GetId();
    if (reselect) {
        try {
            // Commit is reached only when both the delete and the insert have succeeded.
            TNestedTransaction transaction(db_);
            auto del_lease = db_.Cached("DELETE FROM AMRTSKMST WHERE ID_TSK=?");
    SQLite::Statement& del = *del_lease;
            del.bind(1, taskId);
            RetryRecordLock([&] { return del.exec(); }, "AMRTSKMST");
            std::string select;
            switch (task_.GetMode()) {
                case osAllMeters:
                    select = "SELECT MST.ID_MST FROM AMRMST MST INNER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) "
                             "WHERE (MST.SITE IS NOT NULL) AND (MST.SITE<>'') AND (MST.RMTVISIBLE<>0) AND "
                             "(CHN.TYPE=0)";
                    break;
                case osMeters:
                    select = "SELECT ID_OBJ FROM AMRTSKOBJ WHERE ID_TSK=:ID_TSK";
                    break;
                case osChannels:
                    select = "SELECT ID_MST FROM AMRMST WHERE (RMTVISIBLE<>0) AND ID_CHN IN "
                             "(SELECT ID_OBJ FROM AMRTSKOBJ WHERE ID_TSK=:ID_TSK)";
                    break;
                // Any mode not named above is read as a choice of groups. DISTINCT matters because
                // a meter may belong to several of them: one in two chosen groups still gives a
                // single row.
                default:
                    select = "SELECT DISTINCT ID_MST FROM AMRGRPMST WHERE ID_GRP IN "
                             "(SELECT ID_OBJ FROM AMRTSKOBJ WHERE ID_TSK=:ID_TSK)";
                    break;
            }
            auto ins_lease = db_.Cached("INSERT OR IGNORE INTO AMRTSKMST (ID_TSK, ID_MST) SELECT :TSK, X.* FROM (" +
                                                select + ") X");
    SQLite::Statement& ins = *ins_lease;
            ins.bind(":TSK", taskId);
            // The osAllMeters select has no :ID_TSK parameter. Binding a name the statement lacks
            // throws, and the catch below would then end the selection without a commit.
            if (task_.GetMode() != osAllMeters) ins.bind(":ID_TSK", taskId);
            RetryRecordLock([&] { return ins.exec(); }, "AMRTSKMST");
            transaction.Commit();
        } catch (const SQLite::Exception&) {
            // A point the database refuses is left out of the run.
        }
        auto reset_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=0 WHERE ID_TSK=?");
    SQLite::Statement& reset = *reset_lease;
        reset.bind(1, taskId);
        RetryRecordLock([&] { return reset.exec(); }, "AMRTSKMST");
        // IS NOT also matches NULL, which <> would skip. Rows already at 0 are left out of the
        // change count, so the windows get a message only when something really changed, and then
        // one for the whole task instead of one per meter.
        auto rdt_lease = db_.Cached("UPDATE AMRTSKMST SET RDT_STATUS=0 WHERE ID_TSK=? AND (RDT_STATUS IS NOT 0)");
    SQLite::Statement& rdt = *rdt_lease;
        rdt.bind(1, taskId);
        if (RetryRecordLock([&] { return rdt.exec(); }, "AMRTSKMST") > 0)
            PostMainFormMessage(WM_AMR_TASKMETERSTATUS, -1, static_cast<std::intptr_t>(taskId));
    }

    std::vector<TMeterRow> rows;
    RetryRecordLock([&] {
        // The lambda may run more than once, and rows from a broken-off attempt would otherwise
        // appear twice.
        rows.clear();
        // Sorting by channel is a rule Poll depends on: StartMeter opens a new request at each
        // change of channel, and the handling of a refused channel expects its jobs side by side.
        // Inactive meters and inactive channels drop out here, even when the task names them.
        auto q_lease = db_.Cached("SELECT MST.ID_MST, MST.ID_CHN, CHN.DRIVER, CHN.DRIVER_ID, MST.SITE, MST.CSTNAM "
                            "FROM AMRTSKMST TM INNER JOIN AMRMST MST ON (TM.ID_MST=MST.ID_MST) "
                            "INNER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) "
                            "WHERE (TM.ID_TSK=?) AND (TM.STATUS=0) AND (MST.ACTIVE<>0) AND (CHN.ACTIVE<>0) AND "
                            "(CHN.TYPE=0) ORDER BY MST.ID_CHN, MST.ID_MST");
    SQLite::Statement& q = *q_lease;
        q.bind(1, taskId);
        while (q.executeStep()) {
            TMeterRow r;
            r.idMst = q.getColumn(0).getInt64();
            r.idChn = q.getColumn(1).getInt64();
            r.driverName = q.getColumn(2).getString();
            r.driverId = q.getColumn(3).getInt();
            r.site = q.getColumn(4).getString();
            r.customerName = q.getColumn(5).getString();
            rows.push_back(std::move(r));
        }
        return 0;
    }, "AMRTSKMST");

    meters_.clear();
    for (const auto& row : rows) {
        // A point whose TMeter cannot be built is logged and skipped; the other points are still
        // read.
        try {
            meters_.push_back(std::make_unique<TMeter>(row, taskId, task_.GetRetryCount()));
        } catch (const mrapi::EMrapiError& e) {
            LogResults(e.what(), LogColour(ceMrapiError), true);
        } catch (const EDriversManagmentError& e) {
            LogResults(e.what(), LogColour(ceMrapiError), true);
        }
    }
    task_.SetMeterCount(static_cast<std::uint16_t>(rows.size()));
    task_.SetMetersRemaining(static_cast<std::uint16_t>(rows.size()));
    // Channels noted by RememberChannel belong to requests made for the earlier list.
    task_.ClearChannels();
    PostMainFormMessage(WM_AMR_TASKPROGRESS, okTasks, static_cast<std::intptr_t>(taskId));
}

void TRunningTask::Start() {
    // started_ records that this run has been added to the task count, so that SetFinished or
    // Finish takes it off exactly once.
    started_ = true;
    task_.SetStatus(tsRunning);
    task_.Save(db_, false);
    schedulerCounters_.AddRunTaskCount(1);
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
}

// Only marks the run: Poll stops queuing at its next meter and ends the run after its wait phase,
// and Finish cancels the requests still open. The task is saved through the caller's connection
// because db_ belongs to the scheduler thread.
void TRunningTask::Abort(TDbConnection& callerDb) {
    if (task_.GetStatus() == tsIdle) return;
    // Set before the flag: a Poll that sees aborted_ goes on to write tsSuspended, which a later
    // tsSuspending would overwrite.
    task_.SetStatus(tsSuspending);
    aborted_ = true;
    task_.Save(callerDb, false);
}

// Ends the polling but leaves the task suspended; tsIdle comes only with Finish. Repeated calls do
// nothing, so the run is not counted off twice.
void TRunningTask::SetFinished() {
    if (finished_) return;
    finished_ = true;
    task_.SetStatus(tsSuspended);
    if (started_) {
        schedulerCounters_.AddRunTaskCount(-1);
        started_ = false;
    }
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
}

void TRunningTask::SetMeterReadoutState(const TMeter& meter, std::uint8_t state) {
    // The last condition leaves a row alone if it already holds this state. The change count is
    // then 0 and no message is posted, which keeps repeated passes from flooding the windows.
    auto q_lease = db_.Cached("UPDATE AMRTSKMST SET RDT_STATUS=? WHERE (ID_TSK=?) AND (ID_MST=?) AND (RDT_STATUS IS NOT ?)");
    SQLite::Statement& q = *q_lease;
    q.bind(1, state);
    q.bind(2, meter.TaskId());
    q.bind(3, meter.IdMst());
    q.bind(4, state);
    if (RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST") > 0)
        PostMainFormMessage(WM_AMR_TASKMETERSTATUS, static_cast<std::intptr_t>(meter.IdMst()),
                            static_cast<std::intptr_t>(meter.TaskId()));
}

void TRunningTask::WriteWaitingStates() {
    if (waitingStates_.empty()) return;
    // The states of the meters still being read change one step at a time;
    // one transaction per pass writes them all.
    TNestedTransaction transaction(db_);
    auto lease = db_.Cached(
        "UPDATE AMRTSKMST SET RDT_STATUS=? WHERE (ID_TSK=?) AND (ID_MST=?) AND (RDT_STATUS IS NOT ?)");
    SQLite::Statement& q = *lease;
    // Changed meters are collected and announced only after the commit, so a window that reads the
    // table on the message finds the new state.
    std::vector<std::int64_t> changed;
    for (const auto& [idMst, state] : waitingStates_) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // turn of the loop starts with a reset.
        q.reset();
        q.bind(1, state);
        q.bind(2, task_.GetId());
        q.bind(3, idMst);
        q.bind(4, state);
        if (RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST") > 0) changed.push_back(idMst);
    }
    transaction.Commit();
    // Cleared after the commit, so states whose write threw are still held for the next call.
    waitingStates_.clear();
    for (const auto idMst : changed)
        PostMainFormMessage(WM_AMR_TASKMETERSTATUS, static_cast<std::intptr_t>(idMst),
                            static_cast<std::intptr_t>(task_.GetId()));
}

// STATUS says whether SelectMeters(false) takes the point again, while RDT_STATUS holds the
// progress shown during reading. No message is posted here.
void TRunningTask::SetTaskMeterStatus(const TMeter& meter, std::uint8_t status) {
    auto q_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=? WHERE (ID_TSK=?) AND (ID_MST=?)");
    SQLite::Statement& q = *q_lease;
    q.bind(1, status);
    q.bind(2, meter.TaskId());
    q.bind(3, meter.IdMst());
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

void TRunningTask::StoreOccurrences(TMeter& meter, std::uint8_t channelState) {
    // counters_ is handed over here for each meter and printed in the summary by Finish.
    UpdateMeterOccurrences(db_, meter.occurrences, meter.IdMst(), meter.IdChn(), counters_, channelState);
}

// Tells the driver that no more meters will be queued on the open request; meters already queued
// stay outstanding. With no request open it only resets the fields. As currentChannel_ becomes -1,
// the next StartMeter opens a new request even for the same channel.
void TRunningTask::CompleteChannel() {
    if (channelRequest_ != -1) MrapiChannelReadoutRequestCompleted(channelModule_, channelRequest_);
    currentChannel_ = -1;
    channelRequest_ = -1;
    channelModule_ = nullptr;
}

void TRunningTask::RememberChannel() {
    // Poll calls this after every started meter, but only the first one of a request adds an
    // entry: 50 meters queued on one request give one channel in the task.
    if (channelRequest_ == -1 || task_.HasChannel(channelModule_, channelRequest_)) return;
    TChannnelDescr d;
    d.module = channelModule_;
    d.channelRequestId = channelRequest_;
    d.channelId = currentChannel_;
    task_.AddChannel(d);
}

void TRunningTask::LogMeterFailure(TMeter& meter, const std::string& message, std::uint32_t colour) {
    LogResults(Two("Current time", NowText()), colour, false);
    LogResults(Two("Meter", meter.Site() + ", " + meter.CustomerName()), colour, false);
    LogResults(message + "; " + Two("Meter", meter.Site() + ", " + meter.CustomerName()), colour, false);
    LogResults(kLogSeparator, colour, true);
}

// Queues one meter, opening a channel request first if needed. For meters on channels 1, 1, 2 the
// first opens a request, the second joins it, and the third closes it and opens another. A refused
// channel leaves the meter in the list, while a dropped one must be removed by the caller.
TRunningTask::TStartResult TRunningTask::StartMeter(TMeter& meter) {
    try {
        if (meter.IdChn() != currentChannel_) {
            CompleteChannel();
            const std::u16string setup = platform::Utf8ToUtf16(LoadChannelSetup(static_cast<std::int32_t>(meter.IdChn()), db_));
            const std::int32_t request = MrapiChannelReadoutRequest(
                meter.Module(), setup.c_str(), task_.GetReadoutType(), task_.GetReadoutModes(),
                TaskDetailsLogCallback(task_.GetId()));
            if (request < 0) {
                channelRequest_ = -1;
                return TStartResult::channelRefused;
            }
            // Stored only once the driver has accepted. After a refusal currentChannel_ stays -1,
            // so the next attempt asks the driver again.
            channelRequest_ = request;
            channelModule_ = meter.Module();
            currentChannel_ = meter.IdChn();
        }
        // The meter keeps its own copy because channelRequest_ is reset when the queue closes,
        // while FetchMeter needs the id later to fetch channel events.
        meter.channelRequest = channelRequest_;
        meter.RequestReadout(db_);
        // Counted only after RequestReadout has returned. If it throws, nothing was added, which
        // is why the drop paths below subtract nothing.
        ++outstanding_;
        schedulerCounters_.AddRunReadouts(1);
        return TStartResult::started;
    } catch (const mrapi::EMrapiError& e) {
        // The driver refused the meter.
        if (ExceptionHandling != nullptr) ExceptionHandling->HandleException(e);
        LogMeterFailure(meter, e.what(), LogColour(ceMrapiError));
        DropMeter(meter, 10);
        return TStartResult::dropped;
    } catch (const EMeterSetupInvalid& e) {
        // Must be added before DropMeter, which stores the meter's occurrences.
        meter.occurrences.push_back(mrapi::MakeEvent(ooMeter, otWarning, 10, e.what(), mrapi::UTCNow()));
        LogMeterFailure(meter, e.what(), LogColour(ceMeterWarning));
        DropMeter(meter, msSetupInvalid);
        return TStartResult::dropped;
    } catch (...) {
        // An unforeseen error still closes the channel and marks the meter; Poll then removes it
        // and passes the error on.
        DropMeter(meter, 10);
        throw;
    }
}

void TRunningTask::DropMeter(TMeter& meter, std::uint8_t state) {
    // Closes the request for the whole channel, not just for this meter, so the next meter of the
    // same channel starts on a fresh request.
    CompleteChannel();
    StoreOccurrences(meter, cesDeliveredHeld);
    SetMeterReadoutState(meter, state);
}

// Destroys the TMeter, so references to it are dead afterwards, and moves later meters down by
// one. Callers therefore walk the list backwards or stay at the same index.
void TRunningTask::RemoveMeter(std::size_t index) {
    meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(index));
    task_.SetMetersRemaining(static_cast<std::uint16_t>(meters_.size()));
    PostMainFormMessage(WM_AMR_TASKPROGRESS, okTasks, static_cast<std::intptr_t>(task_.GetId()));
}

void TRunningTask::Poll() {
    if (finished_) return;
    // Request phase: queue the waiting jobs of a channel on one request, at
    // most kMaxQueuedPerChannel at a time, so that what the drivers hold for
    // the host stays bounded however many meters a task reads.
    std::map<std::int64_t, int> queued;
    // Requests left over from earlier passes count towards the limit too.
    for (const auto& m : meters_)
        if (m->requested) ++queued[m->IdChn()];
    for (std::size_t i = 0; i < meters_.size() && !finished_ && !aborted_;) {
        TMeter& meter = *meters_[i];
        // With 300 meters on one channel the first pass queues 256 and skips 44. If 10 of them are
        // finished by the next pass, 10 more are queued then. Meters that FetchMeter released for
        // a retry come through here again as well.
        if (meter.requested || queued[meter.IdChn()] >= kMaxQueuedPerChannel) {
            ++i;
            continue;
        }
        TStartResult result;
        try {
            result = StartMeter(meter);
        } catch (...) {
            RemoveMeter(i);
            throw;
        }
        // The index stays, because the next meter has moved into this place.
        if (result == TStartResult::dropped) {
            RemoveMeter(i);
            continue;
        }
        if (result == TStartResult::channelRefused) {
            // The channel was refused: its jobs wait for the next pass.
            const std::int64_t channel = meter.IdChn();
            while (i < meters_.size() && meters_[i]->IdChn() == channel) {
                SetMeterReadoutState(*meters_[i], msChannelBlocked);
                ++i;
            }
            continue;
        }
        RememberChannel();
        ++queued[meter.IdChn()];
        ++i;
    }
    // Closing the queue in each pass means that meters queued later get a new request. If the list
    // is empty, any request opened in this pass was already closed by DropMeter.
    if (!meters_.empty()) CompleteChannel();

    // Wait phase, last job first. Every requested job may wait up to 30 ms
    // for its event; the jobs wait together, so a pass waits 30 ms at most
    // however many meters are outstanding.
    std::vector<const platform::TEvent*> events;
    for (const auto& m : meters_)
        if (m->requested) events.push_back(&m->Event());
    if (!events.empty()) platform::WaitAny(events, kMeterWait);
    // Going backwards lets WaitForMeter remove its meter: only meters already visited change their
    // index.
    for (std::size_t i = meters_.size(); i-- > 0 && !finished_;) WaitForMeter(i);
    WriteWaitingStates();

    // After an abort, meters_ may still hold open requests; Finish ends them.
    if (meters_.empty() || aborted_) SetFinished();
}

// Handles one requested meter: a signalled event leads to fetching and storing, a missing one to
// noting the state and, in a single pass, to the time limit. The meter may be gone from the list
// on return.
void TRunningTask::WaitForMeter(std::size_t index) {
    TMeter& meter = *meters_[index];
    if (!meter.requested) return;
    std::uint8_t state = 0;
    TMrapiShortString<63> stateText{};
    // A zero wait only tests the event, since WaitAny in Poll has already done the waiting for all
    // meters.
    if (!meter.Event().Wait(std::chrono::milliseconds(0))) {
        MrapiGetMeterState(meter.Module(), meter.requestId, &state, &stateText);
        waitingStates_.push_back({meter.IdMst(), static_cast<std::uint8_t>(state & kMrapiCodeMask)});
        // The limit applies to rmSinglePass only; other readout types wait on. A start at 100.0
        // with a maxDuration of 0.5 still waits at exactly 100.5 and is given up at any later
        // time.
        if (task_.GetReadoutType() != rmSinglePass || LocalNow() - meter.startTime <= meter.maxDuration) return;
        SetTaskMeterStatus(meter, tmsNoData);
        --outstanding_;
        schedulerCounters_.AddRunReadouts(-1);
        MrapiAbortMeterReadout(meter.Module(), meter.requestId);
        // When the run was aborted, the meter is given up without a driver error being stored or
        // logged.
        if (!aborted_) {
            const TMrapiEvent ev = mrapi::MakeEvent(ooChannel, otError, 202,
                                                    "Driver \"" + meter.DriverName() + "\" doesn't work properly",
                                                    mrapi::UTCNow());
            meter.occurrences.push_back(ev);
            LogOccurrence(nullptr, ev, true, meter.Site(), meter.CustomerName(),
                          [this](const std::string& l, std::uint32_t c, bool n) { LogResults(l, c, n); });
            StoreOccurrences(meter, cesUndelivered);
        }
        RemoveMeter(index);
        return;
    }
    // Balances the addition in StartMeter before anything can throw. A meter released for a retry
    // is counted anew when it is queued again.
    --outstanding_;
    schedulerCounters_.AddRunReadouts(-1);
    bool done = false;
    try {
        // What one meter delivered (readouts, occurrences, its task row) is
        // stored in one transaction.
        TNestedTransaction transaction(db_);
        MrapiGetMeterState(meter.Module(), meter.requestId, &state, &stateText);
        state &= kMrapiCodeMask;
        SetMeterReadoutState(meter, state);
        FetchMeter(meter, done);
        // The state was read before the fetch. Once the results are taken over there is nothing
        // left to process, so the row moves on to finished.
        if (state == msProcessingResults) SetMeterReadoutState(meter, msReadoutFinished);
        transaction.Commit();
    } catch (...) {
        RemoveMeter(index);
        throw;
    }
    // The windows were told while the rows were not yet committed: tell them
    // again now that they are (queued duplicates are dropped).
    PostMainFormMessage(WM_AMR_DATACHANGED, okMeters, static_cast<std::intptr_t>(meter.IdMst()));
    PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, -1);
    // Comes last because the messages above still use the meter, which is destroyed here.
    if (done) RemoveMeter(index);
}

// Empties what the driver holds for one request: readouts first, then channel events, then meter
// events. The readout loop ends at rrNoneLeft, at rrNoSuchRequest or at the break for a retry.
// done stays false when the meter is to remain in the list.
void TRunningTask::FetchMeter(TMeter& meter, bool& done) {
    const auto writer = [this](const std::string& l, std::uint32_t c, bool n) { LogResults(l, c, n); };
    // Turns to tmsDone with the first copied readout, and rrNoneLeft writes it to the row: two
    // readouts and then rrNoneLeft give tmsDone, rrNoneLeft alone gives tmsNoData.
    std::uint8_t status = tmsNoData;
    std::uint8_t pending = 0;
    std::uint8_t channelState = cesNone;
    TMrapiMeterReadout& readout = *readout_;
    for (;;) {
        // One buffer serves all meters, so it is cleared to keep values of the previous readout
        // from showing through.
        std::memset(&readout, 0, sizeof readout);
        const std::uint8_t r = MrapiGetMeterReadout(meter.Module(), meter.requestId, &readout);
        // Copied out on each call, because the next round clears the buffer; the values of the
        // last call decide which events are fetched below.
        pending = readout.meterEventsPending;
        channelState = readout.channelEventState;
        if (r == rrCopied) {
            bool exchanged = false;
            const std::string current = GetCurrentMeterId(static_cast<std::int32_t>(meter.IdMst()), db_);
            const std::string delivered = mrapi::ReadShortString(readout.meterId);
            // An empty current id means there is nothing to compare with, so a first readout does
            // not count as an exchange.
            if (!current.empty() && current != delivered) {
                const TMrapiEvent ev = mrapi::MakeEvent(
                    ooMeter, otWarning, kOccMeterExchanged,
                    "Meter with MeterID " + current + " was changed for meter with MeterID " + delivered + ".",
                    mrapi::UTCNow());
                meter.occurrences.push_back(ev);
                LogOccurrence(&readout, ev, true, meter.Site(), meter.CustomerName(), writer);
                WriteServiceRec(db_, meter.IdMst(), readout);
                exchanged = true;
            }
            status = tmsDone;
            const bool stored = StoreMeterReadout(db_, readout, meter.IdMst());
            LogReadout(readout, db_, LogColour(ceTaskInfo), meter.Site(), meter.CustomerName(), true, writer);
            // After an exchange the checks are left out, since readings of the new device do not
            // continue those of the old one.
            if (stored && !exchanged) {
                // Marks where the checks begin to add. With two occurrences already in the list
                // and one added, only index 2 is logged here; the earlier ones were logged when
                // they were added.
                const std::size_t before = meter.occurrences.size();
                CheckProgress(db_, readout, meter.occurrences, meter.IdMst());
                CheckThresholds(db_, readout, meter.occurrences, meter.IdMst());
                for (std::size_t k = before; k < meter.occurrences.size(); ++k)
                    LogOccurrence(&readout, meter.occurrences[k], true, meter.Site(), meter.CustomerName(), writer);
            }
            continue;
        }
        if (r == rrCopiedFailed) {
            // No attempts are left. The loop still goes on, to take whatever else the driver holds
            // until it reports the end.
            if (meter.retry < 0) {
                SetTaskMeterStatus(meter, tmsNoData);
                done = true;
                continue;
            }
            // Puts the meter back into the request phase of the next Poll, provided done stays
            // false. That holds for a single pass that reads current values only, where the loop
            // is left at once. Otherwise reading goes on, and a following rrNoneLeft sets done,
            // which takes the meter out of the run.
            meter.requested = false;
            const std::uint32_t modes = task_.GetReadoutModes();
            if (task_.GetReadoutType() == rmSinglePass && MrapiReadoutModeAt(modes, 0) == romCurrentValues &&
                MrapiReadoutModeAt(modes, 1) == romNone)
                break;  // retried in the next pass
            continue;
        }
        if (r == rrNoneLeft) {
            SetTaskMeterStatus(meter, status);
            done = true;
            break;
        }
        // The driver does not know the request, so the row gets tmsNoData even if readouts were
        // copied before.
        if (r == rrNoSuchRequest) {
            SetTaskMeterStatus(meter, tmsNoData);
            done = true;
            break;
        }
    }
    if (channelState == cesUndelivered) {
        for (bool more = true; more;) {
            TMrapiEvent ev{};
            more = MrapiGetChannelEvent(meter.Module(), meter.channelRequest, &ev);
            // An event with neither origin nor time is an empty answer; it ends the loop and is
            // not stored.
            if (ev.origin == 0 && ev.time == 0) break;
            meter.occurrences.push_back(ev);
            LogOccurrence(&readout, ev, true, meter.Site(), meter.CustomerName(), writer);
        }
    }
    while (pending != 0) {
        TMrapiEvent ev{};
        pending = MrapiGetMeterEvent(meter.Module(), meter.requestId, &ev) ? 1 : 0;
        if (ev.origin == 0 && ev.time == 0) break;
        meter.occurrences.push_back(ev);
        LogOccurrence(&readout, ev, true, meter.Site(), meter.CustomerName(), writer);
    }
    // Runs inside the transaction opened by WaitForMeter, so occurrences are committed together
    // with the readouts they belong to.
    StoreOccurrences(meter, channelState);
}

void TRunningTask::Finish() {
    const std::int64_t taskId = task_.GetId();
    // Meters are left over when the run ended before all were read. The update covers every row of
    // the task, including points already read, so a later SelectMeters(false) finds none at 0.
    if (!meters_.empty()) {
        auto q_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=2 WHERE ID_TSK=?");
    SQLite::Statement& q = *q_lease;
        q.bind(1, taskId);
        RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
        for (std::size_t i = meters_.size(); i-- > 0;) {
            TMeter& meter = *meters_[i];
            // Only requested meters were counted and are known to the driver; the others just get
            // their state.
            if (meter.requested) {
                --outstanding_;
                schedulerCounters_.AddRunReadouts(-1);
                MrapiAbortMeterReadout(meter.Module(), meter.requestId);
            }
            SetMeterReadoutState(meter, msReadoutAborted);
            meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Normally SetFinished has done this already; the flag covers a Finish without it and prevents
    // a second subtraction.
    if (started_) {
        schedulerCounters_.AddRunTaskCount(-1);
        started_ = false;
    }
    const TExportSetup exportSetup = task_.GetExportSetup();
    // An aborted run exports nothing.
    if (!aborted_ && exportSetup.enabled)
        RunTaskExport(
            db_.Directory(), task_.GetName(), exportSetup,
            [this](TTaskExportLine kind, const std::string& text) {
                if (kind == TTaskExportLine::Separator)
                    LogResults(kLogSeparator, LogColour(ceTaskError), true);
                else
                    LogResults(text, LogColour(kind == TTaskExportLine::Error ? ceTaskError : ceTaskInfo), false);
            },
            [] { return AMROptions.ReadoutsInActual(); });
    char summary[512];
    // snprintf cuts the text at 511 characters, so a very long task name costs the end of the
    // summary but cannot overrun the buffer.
    std::snprintf(summary, sizeof summary, "Readout done: %s, %d error(s), %d warning(s), %d info(s).",
                  task_.GetName().c_str(), counters_.errors, counters_.warnings, counters_.infos);
    LogResults(summary, LogColour(ceTaskInfo), false);
    LogResults(kLogSeparator, LogColour(ceTaskInfo), true);
    if (auto logs = GetLogFileManager()) {
        try {
            // LogResults has written the summary to the Basic sections; this repeats it in the
            // Detail section of both logs. A negative handle means that log is not open.
            for (int handle : {task_.GetLogHandle(), GlobalLogHandle()}) {
                if (handle < 0) continue;
                logs->WriteLine(handle, lsDetail, LogColour(ceTaskInfo), "");
                logs->WriteLine(handle, lsDetail, LogColour(ceTaskInfo), summary);
                logs->WriteLine(handle, lsDetail, LogColour(ceTaskInfo), kLogSeparator);
            }
        } catch (const ELogFilesException&) {
            // The logs were closed meanwhile.
        }
    }
    if (task_.GetSchedule().generateEvents)
        WriteTaskOccurrence(db_, taskId, tcTaskStop, Two("Task name", task_.GetName()));
    std::this_thread::sleep_for(100ms);
    task_.SetMeterCount(0);
    task_.SetMetersRemaining(0);
    // From here on Abort returns at once. The save follows, so the stored task carries the idle
    // status.
    task_.SetStatus(tsIdle);
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
    task_.Save(db_, false);
    ResetReadoutStoreCache();
}

}  // namespace engine
