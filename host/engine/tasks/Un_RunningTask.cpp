/*
 * Runs the readout of one task: it chooses the metering points, asks the drivers for their data in
 * passes and stores what they deliver. Poll talks to the drivers and collects results in
 * deliveries_, StoreRunDeliveries writes the deliveries of one or more runs in a single
 * transaction, EndPass decides whether the run is over, and Finish closes it. Log lines and
 * occurrence counts made while storing are held back and published by DeliveriesStored after the
 * commit. When storing fails the deliveries stay, and Poll requests nothing more until they are
 * gone. The driver threads reach the task's log through a map keyed by task id, which has its own
 * lock.
 */
#include "host/engine/tasks/Un_RunningTask.h"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/tasks/Un_Task.h"
#include "host/engine/export/Un_TaskExport.h"
#include "platform/Pl_Utf.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

constexpr auto kMeterWait = 30ms;
// Counted per channel over all its outstanding jobs, not per pass. With 300 meters on one channel
// the first pass requests 256; the other 44 follow in later passes as earlier jobs finish.
constexpr int kMaxQueuedPerChannel = 256;

// Task id -> task log handle, for the driver threads' log callback.
std::mutex taskLogsLock;
std::map<std::int64_t, int> taskLogs;

// Called by the drivers for each detail line. The object argument is not a pointer to anything: it
// carries the task id, so a late call after the task has gone finds no map entry and drops the
// line instead of touching a dead object. A registered task without a log of its own (negative
// handle) still writes to the global log.
void DetailsLogLine(void* object, const char16_t* text) {
    const auto taskId = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(object));
    const std::string line = platform::Utf16ToUtf8(mrapi::ReadWide(text));
    auto logs = GetLogFileManager();
    if (!logs) return;
    int handle = -1;
    {
        // Held for the lookup only, so that writing a line to a log never blocks other threads
        // registering or looking up a task.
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
    // Readers share the lock; the Add methods take it alone.
    std::shared_lock lock(lock_);
    return runReadouts_;
}
int TSchedulerCounters::RunTaskCount() const {
    std::shared_lock lock(lock_);
    return runTaskCount_;
}
void TSchedulerCounters::AddRunReadouts(int delta) {
    if (delta == 0) return;
    std::unique_lock lock(lock_);
    runReadouts_ += delta;
}
void TSchedulerCounters::AddRunTaskCount(int delta) {
    if (delta == 0) return;
    std::unique_lock lock(lock_);
    runTaskCount_ += delta;
}

// The notify flag governs only the message about the task's own log, so a block of lines can
// announce itself once with its last line. The global log posts a message for each line.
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

// Packs the id into the pointer-sized object field that DetailsLogLine unpacks. Nothing is
// allocated, so there is no lifetime to manage on either side.
TMrapiLogCallback TaskDetailsLogCallback(std::int64_t taskId) {
    return {&DetailsLogLine, reinterpret_cast<void*>(static_cast<std::intptr_t>(taskId))};
}

// Registering an id again replaces its handle.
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
    // Suspended rather than idle from the start: Abort returns at once on an idle task, so a run
    // that is waiting for Start can already be aborted.
    task_.SetStatus(tsSuspended);
    // Has to precede the first driver request, because DetailsLogLine discards lines of an
    // unregistered task.
    RegisterTaskLog(task_.GetId(), task_.GetLogHandle());
    if (task_.GetSchedule().generateEvents)
        WriteTaskOccurrence(db_, task_.GetId(), tcTaskStart, Two("Task name", task_.GetName()));
}

TRunningTask::~TRunningTask() = default;

void TRunningTask::LogResults(const std::string& line, std::uint32_t colour, bool notify) {
    WriteTaskResultsLog(task_, line, colour, notify);
}

// With reselect the task's rows in AMRTSKMST are rebuilt from its mode and all set to pending.
// Without it the table is taken as it stands and only rows with STATUS 0 are read, so a run that
// was interrupted goes on with the points it had not completed.
void TRunningTask::SelectMeters(bool reselect) {
    const std::int64_t taskId = task_.GetId();
    if (reselect) {
        try {
            TNestedTransaction transaction(db_);
            auto del_lease = db_.Cached("DELETE FROM AMRTSKMST WHERE ID_TSK=?");
    SQLite::Statement& del = *del_lease;
            del.bind(1, taskId);
            RetryRecordLock([&] { return del.exec(); }, "AMRTSKMST");
            std::string select;
            switch (task_.GetMode()) {
                case osAllMeters:
                    // The only selection without an :ID_TSK parameter, since it does not depend on
                    // the objects assigned to the task. Points without a site text are left out
                    // here.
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
                default:
                    // DISTINCT because a point may belong to several of the chosen groups, yet
                    // gets one row in the task.
                    select = "SELECT DISTINCT ID_MST FROM AMRGRPMST WHERE ID_GRP IN "
                             "(SELECT ID_OBJ FROM AMRTSKOBJ WHERE ID_TSK=:ID_TSK)";
                    break;
            }
            // X has a single column, the point's id, so each inserted row is the task id plus that
            // column. OR IGNORE skips a row that would violate a uniqueness rule instead of
            // failing the statement.
            auto ins_lease = db_.Cached("INSERT OR IGNORE INTO AMRTSKMST (ID_TSK, ID_MST) SELECT :TSK, X.* FROM (" +
                                                select + ") X");
    SQLite::Statement& ins = *ins_lease;
            ins.bind(":TSK", taskId);
            // Binding a name the statement does not contain is an error in SQLiteCpp, so the
            // all-meters text must not get this one.
            if (task_.GetMode() != osAllMeters) ins.bind(":ID_TSK", taskId);
            RetryRecordLock([&] { return ins.exec(); }, "AMRTSKMST");
            transaction.Commit();
        } catch (const SQLite::Exception&) {
            // A point the database refuses is left out of the run.
        }
        // Stands outside the try block, so the rows the table holds become pending even when the
        // rebuild above threw.
        auto reset_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=0 WHERE ID_TSK=?");
    SQLite::Statement& reset = *reset_lease;
        reset.bind(1, taskId);
        RetryRecordLock([&] { return reset.exec(); }, "AMRTSKMST");
        // IS NOT compares NULL as a value, so rows that never had a state are set too, while rows
        // already at 0 are not touched. The number of changed rows therefore tells whether the
        // display has anything to refresh; -1 is posted in place of a single point's id.
        auto rdt_lease = db_.Cached("UPDATE AMRTSKMST SET RDT_STATUS=0 WHERE ID_TSK=? AND (RDT_STATUS IS NOT 0)");
    SQLite::Statement& rdt = *rdt_lease;
        rdt.bind(1, taskId);
        if (RetryRecordLock([&] { return rdt.exec(); }, "AMRTSKMST") > 0)
            PostMainFormMessage(WM_AMR_TASKMETERSTATUS, -1, static_cast<std::intptr_t>(taskId));
    }

    std::vector<TMeterRow> rows;
    RetryRecordLock([&] {
        // Cleared inside the lambda, so that running it again after a record lock does not leave
        // the rows of the broken attempt in the list twice.
        rows.clear();
        // The order by channel is needed, not cosmetic: StartMeter opens a new channel request
        // whenever the channel changes from one meter to the next, and Poll skips a refused
        // channel by walking over its neighbouring meters. Points or channels switched off stay in
        // the task's table but are not read.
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
        // A driver or setup error of one meter is logged and costs only that meter; the others are
        // still created.
        try {
            meters_.push_back(std::make_unique<TMeter>(row, taskId, task_.GetRetryCount()));
        } catch (const mrapi::EMrapiError& e) {
            LogResults(e.what(), LogColour(ceMrapiError), true);
        } catch (const EDriversManagmentError& e) {
            LogResults(e.what(), LogColour(ceMrapiError), true);
        }
    }
    // Counts the selected rows, including meters that could not be created just above. With 10
    // rows and one refused, both figures start at 10, and EndPass then corrects the remaining one
    // to 9.
    task_.SetMeterCount(static_cast<std::uint16_t>(rows.size()));
    task_.SetMetersRemaining(static_cast<std::uint16_t>(rows.size()));
    task_.ClearChannels();
    PostMainFormMessage(WM_AMR_TASKPROGRESS, okTasks, static_cast<std::intptr_t>(taskId));
}

// started_ records that this run was added to the running-task count, so that it is taken off
// exactly once, by SetFinished or by Finish. The status is set before Save so that the stored task
// says it is running.
void TRunningTask::Start() {
    started_ = true;
    task_.SetStatus(tsRunning);
    task_.Save(db_, false);
    schedulerCounters_.AddRunTaskCount(1);
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
}

// Only marks the run; no driver is called here. Poll stops requesting, the next EndPass finishes
// the run, and Finish cancels the outstanding requests. The save goes through the caller's
// connection instead of the run's own.
void TRunningTask::Abort(TDbConnection& callerDb) {
    if (task_.GetStatus() == tsIdle) return;
    task_.SetStatus(tsSuspending);
    aborted_ = true;
    task_.Save(callerDb, false);
}

void TRunningTask::SetFinished() {
    // Makes repeated calls harmless: the running-task count is lowered once.
    if (finished_) return;
    finished_ = true;
    task_.SetStatus(tsSuspended);
    if (started_) {
        schedulerCounters_.AddRunTaskCount(-1);
        started_ = false;
    }
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
}

// Writes the row only if the state differs, with NULL counting as different. A waiting meter
// reports its state in every pass, so without this test each pass would rewrite the row and post a
// message.
void TRunningTask::SetMeterReadoutState(std::int64_t idMst, std::uint8_t state) {
    auto q_lease = db_.Cached("UPDATE AMRTSKMST SET RDT_STATUS=? WHERE (ID_TSK=?) AND (ID_MST=?) AND (RDT_STATUS IS NOT ?)");
    SQLite::Statement& q = *q_lease;
    q.bind(1, state);
    q.bind(2, task_.GetId());
    q.bind(3, idMst);
    q.bind(4, state);
    if (RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST") > 0)
        PostMainFormMessage(WM_AMR_TASKMETERSTATUS, static_cast<std::intptr_t>(idMst),
                            static_cast<std::intptr_t>(task_.GetId()));
}

// Decides whether a later SelectMeters without reselect still picks the point: only rows left at 0
// are taken up again.
void TRunningTask::SetTaskMeterStatus(std::int64_t idMst, std::uint8_t status) {
    auto q_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=? WHERE (ID_TSK=?) AND (ID_MST=?)");
    SQLite::Statement& q = *q_lease;
    q.bind(1, status);
    q.bind(2, task_.GetId());
    q.bind(3, idMst);
    RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
}

// Tells the driver that no more meters will join the open channel request, then forgets it, so
// that the next StartMeter opens a new one even for the same channel. Does nothing to the driver
// if none is open. Meters already started keep the request id in their own channelRequest and go
// on using it.
void TRunningTask::CompleteChannel() {
    if (channelRequest_ != -1) MrapiChannelReadoutRequestCompleted(channelModule_, channelRequest_);
    currentChannel_ = -1;
    channelRequest_ = -1;
    channelModule_ = nullptr;
}

// Called after each started meter; from the second meter of a request on, HasChannel makes it a
// no-op.
void TRunningTask::RememberChannel() {
    if (channelRequest_ == -1 || task_.HasChannel(channelModule_, channelRequest_)) return;
    TChannnelDescr d;
    d.module = channelModule_;
    d.channelRequestId = channelRequest_;
    d.channelId = currentChannel_;
    task_.AddChannel(d);
}

// The identity is copied because the meter object may be removed before its delivery is stored.
TMeterDelivery& TRunningTask::Deliver(const TMeter& meter) {
    TMeterDelivery& d = deliveries_.emplace_back();
    d.idMst = meter.IdMst();
    d.idChn = meter.IdChn();
    d.site = meter.Site();
    d.customerName = meter.CustomerName();
    return d;
}

// The lines are kept in the delivery, not written: StoreDelivery queues them and they reach the
// log after the commit.
void TRunningTask::LogFailure(TMeterDelivery& delivery, const std::string& message, std::uint32_t colour) {
    const std::string meter = Two("Meter", delivery.site + ", " + delivery.customerName);
    delivery.failureLines = {{Two("Current time", NowText()), colour}, {meter, colour},
                             {message + "; " + meter, colour}, {kLogSeparator, colour}};
}

// Requests one meter, opening a channel request first if the meter's channel is not the open one.
// A refused channel leaves the meter in place for another attempt, whereas a refused meter is
// turned into a delivery and reported as dropped. Any other exception also leaves a delivery
// behind before it is passed on, and the caller must then remove the meter.
TRunningTask::TStartResult TRunningTask::StartMeter(TMeter& meter) {
    try {
        if (meter.IdChn() != currentChannel_) {
            CompleteChannel();
            const std::u16string setup = platform::Utf8ToUtf16(LoadChannelSetup(static_cast<std::int32_t>(meter.IdChn()), db_));
            const std::int32_t request = MrapiChannelReadoutRequest(
                meter.Module(), setup.c_str(), task_.GetReadoutType(), task_.GetReadoutModes(),
                TaskDetailsLogCallback(task_.GetId()));
            // currentChannel_ is still -1 from CompleteChannel, so the next attempt asks for this
            // channel again instead of taking it as open.
            if (request < 0) {
                channelRequest_ = -1;
                return TStartResult::channelRefused;
            }
            channelRequest_ = request;
            channelModule_ = meter.Module();
            currentChannel_ = meter.IdChn();
        }
        // Must be set now: channelRequest_ changes with the next channel, while FetchMeter needs
        // this id later to get the channel's events.
        meter.channelRequest = channelRequest_;
        meter.RequestReadout(db_);
        // Counted only after RequestReadout returned, so the error paths below have nothing to
        // take back.
        ++outstanding_;
        schedulerCounters_.AddRunReadouts(1);
        return TStartResult::started;
    } catch (const mrapi::EMrapiError& e) {
        // The driver refused the meter.
        if (ExceptionHandling != nullptr) ExceptionHandling->HandleException(e);
        LogFailure(DropMeter(meter, 10), e.what(), LogColour(ceMrapiError));
        return TStartResult::dropped;
    } catch (const EMeterSetupInvalid& e) {
        // The event is stored as an occurrence, while its text reaches the log through LogFailure;
        // logHostEvents is not set here, as that would log it a second time.
        TMeterDelivery& d = DropMeter(meter, msSetupInvalid);
        d.hostEvents.push_back(mrapi::MakeEvent(ooMeter, otWarning, 10, e.what(), mrapi::UTCNow()));
        LogFailure(d, e.what(), LogColour(ceMeterWarning));
        return TStartResult::dropped;
    } catch (...) {
        DropMeter(meter, 10);
        throw;
    }
}

// Gives up a meter that could not be requested. The channel request is closed too, so the next
// meter of the same channel starts on a new one. Occurrences are updated even if no event was
// added. The caller still has to remove the meter from meters_.
TMeterDelivery& TRunningTask::DropMeter(TMeter& meter, std::uint8_t state) {
    CompleteChannel();
    TMeterDelivery& d = Deliver(meter);
    d.state = state;
    d.storeOccurrences = true;
    d.channelState = cesDeliveredHeld;
    return d;
}

// Destroys the meter, so references to it end here, and moves all later meters down by one index.
void TRunningTask::RemoveMeter(std::size_t index) {
    meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TRunningTask::Poll() {
    if (finished_) return;
    // Request phase: queue the waiting jobs of a channel on one request, at
    // most kMaxQueuedPerChannel at a time, so that what the drivers hold for
    // the host stays bounded however many meters a task reads. While the
    // database has not taken what was delivered, nothing more is asked for.
    if (deliveries_.empty()) {
        // Counted anew in each pass from the jobs still outstanding, so finished ones free their
        // places without further bookkeeping.
        std::map<std::int64_t, int> queued;
        for (const auto& m : meters_)
            if (m->requested) ++queued[m->IdChn()];
        // The index moves on only if the meter stays in the list; after a removal the next meter
        // already sits at i.
        for (std::size_t i = 0; i < meters_.size() && !finished_ && !aborted_;) {
            TMeter& meter = *meters_[i];
            if (meter.requested || queued[meter.IdChn()] >= kMaxQueuedPerChannel) {
                ++i;
                continue;
            }
            TStartResult result;
            try {
                result = StartMeter(meter);
            } catch (...) {
                // StartMeter has already made a delivery for this meter; left in the list, it
                // would be requested again.
                RemoveMeter(i);
                throw;
            }
            if (result == TStartResult::dropped) {
                RemoveMeter(i);
                continue;
            }
            if (result == TStartResult::channelRefused) {
                // The channel was refused: its jobs wait for the next pass.
                const std::int64_t channel = meter.IdChn();
                // Skips the whole channel at once, since asking again for each of its meters would
                // only repeat the refusal. This relies on meters_ being sorted by channel.
                while (i < meters_.size() && meters_[i]->IdChn() == channel) {
                    waitingStates_.push_back({meters_[i]->IdMst(), msChannelBlocked});
                    ++i;
                }
                continue;
            }
            RememberChannel();
            ++queued[meter.IdChn()];
            ++i;
        }
        // Closes the last batch so that the driver knows it is complete. If the list is empty,
        // either there was nothing to request or DropMeter has closed the request already.
        if (!meters_.empty()) CompleteChannel();
    }

    // Wait phase, last job first. Every requested job may wait up to 30 ms
    // for its event; the jobs wait together, so a pass waits 30 ms at most
    // however many meters are outstanding.
    std::vector<const platform::TEvent*> events;
    // The pointers lead into the meters, so no meter may be removed between here and the end of
    // WaitAny.
    for (const auto& m : meters_)
        if (m->requested) events.push_back(&m->Event());
    if (!events.empty()) platform::WaitAny(events, kMeterWait);
    // Runs backwards because WaitForMeter may remove the meter at i; the indexes still to come are
    // not shifted by that.
    for (std::size_t i = meters_.size(); i-- > 0 && !finished_;) WaitForMeter(i);
}

void TRunningTask::WaitForMeter(std::size_t index) {
    TMeter& meter = *meters_[index];
    if (!meter.requested) return;
    std::uint8_t state = 0;
    TMrapiShortString<63> stateText{};
    // No waiting here, as Poll has already waited for all events together; this only asks whether
    // this one is set.
    if (!meter.Event().Wait(std::chrono::milliseconds(0))) {
        MrapiGetMeterState(meter.Module(), meter.requestId, &state, &stateText);
        waitingStates_.push_back({meter.IdMst(), static_cast<std::uint8_t>(state & kMrapiCodeMask)});
        // Only a single-pass readout has a time limit. A meter exactly at its limit still waits.
        if (task_.GetReadoutType() != rmSinglePass || LocalNow() - meter.startTime <= meter.maxDuration) return;
        --outstanding_;
        schedulerCounters_.AddRunReadouts(-1);
        MrapiAbortMeterReadout(meter.Module(), meter.requestId);
        TMeterDelivery& d = Deliver(meter);
        d.status = tmsNoData;
        // After an abort the driver is not blamed for the missing answer; the point just gets its
        // status.
        if (!aborted_) {
            d.hostEvents.push_back(mrapi::MakeEvent(ooChannel, otError, 202,
                                                    "Driver \"" + meter.DriverName() + "\" doesn't work properly",
                                                    mrapi::UTCNow()));
            d.logHostEvents = true;
            d.storeOccurrences = true;
            d.channelState = cesUndelivered;
        }
        RemoveMeter(index);
        return;
    }
    // Each RequestReadout is matched by one decrement: here when the event came, above on a
    // timeout, or in Finish. A retried meter is counted again by its next StartMeter.
    --outstanding_;
    schedulerCounters_.AddRunReadouts(-1);
    bool done = false;
    try {
        MrapiGetMeterState(meter.Module(), meter.requestId, &state, &stateText);
        state &= kMrapiCodeMask;
        TMeterDelivery& d = Deliver(meter);
        // All results of a meter that was processing them are fetched below.
        d.state = state == msProcessingResults ? static_cast<int>(msReadoutFinished) : static_cast<int>(state);
        // If this throws, the delivery stays in deliveries_ with what was fetched up to then; only
        // the meter is removed.
        FetchMeter(meter, d, done);
    } catch (...) {
        RemoveMeter(index);
        throw;
    }
    if (done) RemoveMeter(index);
}

// Takes everything the driver holds for a finished request: readouts first, then channel events,
// then meter events. The result goes into the delivery as plain bytes and the database is not
// touched. done is set when the meter is finished; left false, it stays in meters_ and is
// requested again by a later Poll.
void TRunningTask::FetchMeter(TMeter& meter, TMeterDelivery& d, bool& done) {
    std::uint8_t status = tmsNoData;
    std::uint8_t pending = 0;
    TMrapiMeterReadout& readout = *readout_;
    for (;;) {
        // The one buffer serves all readouts, so it is cleared to keep values of the previous one
        // from showing through.
        std::memset(&readout, 0, sizeof readout);
        const std::uint8_t r = MrapiGetMeterReadout(meter.Module(), meter.requestId, &readout);
        // Taken from every answer, even one without a readout, so the last call decides which
        // events are fetched below.
        pending = readout.meterEventsPending;
        d.channelState = readout.channelEventState;
        d.lastMeterId = mrapi::ReadShortString(readout.meterId);
        if (r == rrCopied) {
            // The count comes from the driver and sets how many bytes are copied; the clamp keeps
            // the copy inside the counters array.
            const int count = std::clamp<int>(readout.count, 0, static_cast<int>(kMrapiMaxCounters));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&readout);
            // Keeps the header and the used counters only, as a full structure per readout would
            // waste memory. With count 3 the size is offsetof(counters) + 3 *
            // sizeof(TMrapiCounter).
            d.readouts.emplace_back(bytes, bytes + offsetof(TMrapiMeterReadout, counters) +
                                               static_cast<std::size_t>(count) * sizeof(TMrapiCounter));
            status = tmsDone;
            continue;
        }
        if (r == rrCopiedFailed) {
            // No attempts left. The loop goes on, and the closing rrNoneLeft sets the status
            // again: if an earlier readout was copied, the point ends as tmsDone in spite of this
            // failure, otherwise as tmsNoData.
            if (meter.retry < 0) {
                d.status = tmsNoData;
                done = true;
                continue;
            }
            // Makes the meter eligible for a new request in Poll. If current values were the only
            // thing asked for, fetching stops here; otherwise the loop goes on to collect the
            // results of the other modes.
            meter.requested = false;
            const std::uint32_t modes = task_.GetReadoutModes();
            if (task_.GetReadoutType() == rmSinglePass && MrapiReadoutModeAt(modes, 0) == romCurrentValues &&
                MrapiReadoutModeAt(modes, 1) == romNone)
                break;  // retried in the next pass
            continue;
        }
        if (r == rrNoneLeft) {
            d.status = status;
            done = true;
            break;
        }
        if (r == rrNoSuchRequest) {
            d.status = tmsNoData;
            done = true;
            break;
        }
    }
    if (d.channelState == cesUndelivered) {
        for (bool more = true; more;) {
            TMrapiEvent ev{};
            more = MrapiGetChannelEvent(meter.Module(), meter.channelRequest, &ev);
            // An event still all zero after the call means there was nothing to fetch.
            if (ev.origin == 0 && ev.time == 0) break;
            d.driverEvents.push_back(ev);
        }
    }
    while (pending != 0) {
        TMrapiEvent ev{};
        // The return value says whether more events follow, so the event that comes with false is
        // kept as well.
        pending = MrapiGetMeterEvent(meter.Module(), meter.requestId, &ev) ? 1 : 0;
        if (ev.origin == 0 && ev.time == 0) break;
        d.driverEvents.push_back(ev);
    }
    d.storeOccurrences = true;
}

// Writes one delivery inside the transaction opened by StoreDeliveries. Log lines go to passLines_
// and not to the logs, so that a rollback can discard them along with the rows. The delivery
// itself is not changed, because it may have to be stored again after a failure.
void TRunningTask::StoreDelivery(TMeterDelivery& d) {
    if (!MeteringPointExists(db_, d.idMst)) {
        // Deleted while it was read: nothing of the point is stored.
        passLines_.push_back({"Meter: " + d.site + ", Customer " + d.customerName +
                                  ": the metering point was deleted while it was read; its readout was not stored.",
                              LogColour(ceMeterWarning), true});
        return;
    }
    const auto writer = [this](const std::string& l, std::uint32_t c, bool n) { passLines_.push_back({l, c, n}); };
    for (std::size_t i = 0; i < d.failureLines.size(); ++i)
        passLines_.push_back({d.failureLines[i].first, d.failureLines[i].second, i + 1 == d.failureLines.size()});
    // A copy, since UpdateMeterOccurrences consumes the list and a repeated attempt needs the
    // delivery's own events intact.
    std::vector<TMrapiEvent> occurrences = d.hostEvents;
    if (d.logHostEvents)
        for (const TMrapiEvent& ev : d.hostEvents) LogOccurrence(nullptr, ev, true, d.site, d.customerName, writer);
    // A negative state or status means that there is none to write.
    if (d.state >= 0) SetMeterReadoutState(d.idMst, static_cast<std::uint8_t>(d.state));
    TMrapiMeterReadout& readout = *readout_;
    for (const auto& bytes : d.readouts) {
        std::memset(&readout, 0, sizeof readout);
        std::memcpy(&readout, bytes.data(), bytes.size());
        // Worked out from the size, reversing FetchMeter's copy: a block of offsetof(counters) + 3
        // * sizeof(TMrapiCounter) bytes gives 3. The count the driver sent may have been outside
        // the clamped range.
        readout.count = static_cast<std::int32_t>((bytes.size() - offsetof(TMrapiMeterReadout, counters)) /
                                                  sizeof(TMrapiCounter));
        bool exchanged = false;
        const std::string current = GetCurrentMeterId(static_cast<std::int32_t>(d.idMst), db_);
        const std::string delivered = mrapi::ReadShortString(readout.meterId);
        // An empty current id means there is nothing to compare with, so a point's first readout
        // is not taken for an exchange.
        if (!current.empty() && current != delivered) {
            const TMrapiEvent ev = mrapi::MakeEvent(
                ooMeter, otWarning, kOccMeterExchanged,
                "Meter with MeterID " + current + " was changed for meter with MeterID " + delivered + ".",
                mrapi::UTCNow());
            occurrences.push_back(ev);
            LogOccurrence(&readout, ev, true, d.site, d.customerName, writer);
            // Before StoreMeterReadout, so that the readout is stored under the new meter's record
            // and not under the old one.
            WriteServiceRec(db_, d.idMst, readout);
            exchanged = true;
        }
        // Also converts the counters to base units in this buffer. The log and the two checks
        // below work on the converted values, so they must come after it.
        const bool stored = StoreMeterReadout(db_, readout, d.idMst);
        LogReadout(readout, db_, LogColour(ceTaskInfo), d.site, d.customerName, true, writer);
        // A duplicate is not checked again, or it would raise the same occurrences a second time.
        // The readout that reveals an exchange is not checked either.
        if (stored && !exchanged) {
            // Only occurrences added by the checks are logged, as earlier ones were logged when
            // they were added. With one exchange event from a previous readout and two new
            // findings, before is 1 and entries 1 and 2 are logged.
            const std::size_t before = occurrences.size();
            CheckProgress(db_, readout, occurrences, d.idMst);
            CheckThresholds(db_, readout, occurrences, d.idMst);
            for (std::size_t k = before; k < occurrences.size(); ++k)
                LogOccurrence(&readout, occurrences[k], true, d.site, d.customerName, writer);
        }
    }
    if (!d.driverEvents.empty()) {
        // The buffer still holds the last readout; for logging driver events only the meter id is
        // wanted.
        std::memset(&readout, 0, sizeof readout);
        mrapi::WriteShortString(readout.meterId, d.lastMeterId);
        for (const TMrapiEvent& ev : d.driverEvents) {
            occurrences.push_back(ev);
            LogOccurrence(&readout, ev, true, d.site, d.customerName, writer);
        }
    }
    if (d.status >= 0) SetTaskMeterStatus(d.idMst, static_cast<std::uint8_t>(d.status));
    // Last, because the list must hold the events of all sources: host, exchange, checks and
    // driver.
    if (d.storeOccurrences)
        UpdateMeterOccurrences(db_, occurrences, d.idMst, d.idChn, passCounters_, d.channelState);
}

// Runs inside the transaction of StoreRunDeliveries. Each delivery has a nested transaction of its
// own, so a meter whose data cannot be stored does not take the others with it. Everything
// collected for publishing starts empty, which makes the method repeatable after DeliveriesFailed.
void TRunningTask::StoreDeliveries() {
    passLines_.clear();
    passCounters_ = {};
    passErrors_.clear();
    for (TMeterDelivery& d : deliveries_) {
        // Remembered so that lines and counts of a meter that is rolled back can be taken out
        // again: with 12 lines before it and 5 of its own, the list goes back to 12.
        const std::size_t lines = passLines_.size();
        const TOccurrenceCounters counters = passCounters_;
        TNestedTransaction meter(db_);
        try {
            StoreDelivery(d);
            meter.Commit();
        } catch (const std::exception& e) {
            // A write failure is not the fault of this meter and would hit the others too, so the
            // whole pass is given up and all deliveries are kept.
            if (IsWriteFailure(e)) throw;
            // This meter's rows go back alone; the run goes on without it.
            meter.Rollback();
            passLines_.resize(lines);
            passCounters_ = counters;
            passErrors_.push_back(std::current_exception());
            // After the rollback, so that this state is not undone with the meter's rows.
            SetMeterReadoutState(d.idMst, 10);
        }
    }
    for (const auto& [idMst, state] : waitingStates_) SetMeterReadoutState(idMst, state);
}

// To be called only after the commit: it drops the deliveries, which lets Poll request again, adds
// the pass's counts to the run's and writes the queued log lines. Returns the errors of meters
// that were rolled back one by one.
std::vector<std::exception_ptr> TRunningTask::DeliveriesStored() {
    deliveries_.clear();
    waitingStates_.clear();
    counters_.errors += passCounters_.errors;
    counters_.warnings += passCounters_.warnings;
    counters_.infos += passCounters_.infos;
    passCounters_ = {};
    std::vector<TLogLine> lines;
    // Swapped out first, so that the member is already empty should writing a line throw.
    lines.swap(passLines_);
    for (const TLogLine& l : lines) LogResults(l.line, l.colour, l.notify);
    std::vector<std::exception_ptr> errors;
    errors.swap(passErrors_);
    return errors;
}

// Undoes the bookkeeping of a pass that was not committed. deliveries_ is kept on purpose: it is
// the only copy of data the drivers have already handed over.
void TRunningTask::DeliveriesFailed() {
    passLines_.clear();
    passCounters_ = {};
    passErrors_.clear();
    // The states of meters still being read are read again in the next pass.
    waitingStates_.clear();
}

void TRunningTask::EndPass() {
    // Deliveries not yet stored count as remaining: 5 meters still being read and 2 deliveries
    // held back make 7. The run cannot finish while any are left, unless it is aborted.
    const auto remaining = static_cast<std::uint16_t>(meters_.size() + deliveries_.size());
    // The second test catches a figure changed elsewhere, as SelectMeters does when it sets the
    // count afresh.
    if (remaining != reportedRemaining_ || remaining != task_.GetMetersRemaining()) {
        reportedRemaining_ = remaining;
        task_.SetMetersRemaining(remaining);
        PostMainFormMessage(WM_AMR_TASKPROGRESS, okTasks, static_cast<std::intptr_t>(task_.GetId()));
    }
    if ((meters_.empty() && deliveries_.empty()) || aborted_) SetFinished();
}

// One commit serves the deliveries of all given runs, so a write failure in one holds back all of
// them. Nothing is published before the commit. The returned errors belong to single meters; a
// failure of the whole transaction is thrown instead.
std::vector<std::exception_ptr> StoreRunDeliveries(TDbConnection& db, const std::vector<TRunningTask*>& runs,
                                                   const std::function<void()>& committed) {
    TPostHold hold;
    try {
        TNestedTransaction transaction(db);
        for (TRunningTask* run : runs) run->StoreDeliveries();
        transaction.Commit();
    } catch (...) {
        // Includes runs whose own storing succeeded, because their rows went back with the shared
        // transaction.
        for (TRunningTask* run : runs) run->DeliveriesFailed();
        // The cache may name meter records created in the transaction that was just undone.
        ResetReadoutStoreCache();
        throw;
    }
    hold.Release();
    // Called between the commit and the log lines; an empty function is allowed.
    if (committed) committed();
    std::vector<std::exception_ptr> errors;
    for (TRunningTask* run : runs)
        for (auto& error : run->DeliveriesStored()) errors.push_back(std::move(error));
    return errors;
}

// Closes the run: stores what is left, cancels open requests, exports, logs the summary and
// returns the task to idle. If storing throws, nothing after it has happened yet, so the call can
// be repeated.
void TRunningTask::Finish() {
    const std::int64_t taskId = task_.GetId();
    if (HasDeliveries()) {
        // What is still held is stored first. When the database does not take
        // it, the run stays to be closed in a later pass; a run that cannot be
        // closed at all leaves the task stored as running, and the next start
        // reads its pending meters again.
        for (const auto& error : StoreRunDeliveries(db_, {this}))
            if (ExceptionHandling != nullptr) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    ExceptionHandling->HandleException(e);
                }
            }
    }
    if (!meters_.empty()) {
        // Sets all rows of the task, so that none stays pending and a later SelectMeters without
        // reselect does not take this run up again.
        auto q_lease = db_.Cached("UPDATE AMRTSKMST SET STATUS=2 WHERE ID_TSK=?");
        SQLite::Statement& q = *q_lease;
        q.bind(1, taskId);
        RetryRecordLock([&] { return q.exec(); }, "AMRTSKMST");
        for (std::size_t i = meters_.size(); i-- > 0;) {
            TMeter& meter = *meters_[i];
            // Only meters with an open request are known to the driver and counted as outstanding;
            // the others just get the aborted state.
            if (meter.requested) {
                --outstanding_;
                schedulerCounters_.AddRunReadouts(-1);
                MrapiAbortMeterReadout(meter.Module(), meter.requestId);
            }
            SetMeterReadoutState(meter.IdMst(), msReadoutAborted);
            meters_.erase(meters_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Already done if SetFinished ran; started_ prevents counting the run down twice.
    if (started_) {
        schedulerCounters_.AddRunTaskCount(-1);
        started_ = false;
    }
    // An aborted run exports nothing. RunTaskExport returning an empty result is the sign of
    // failure and adds one to the error count, which is why the summary is built afterwards.
    const TExportSetup exportSetup = task_.GetExportSetup();
    // A failed export is one of the run's errors.
    if (!aborted_ && exportSetup.enabled &&
        RunTaskExport(
            db_.Directory(), task_.GetName(), exportSetup,
            [this](TTaskExportLine kind, const std::string& text) {
                if (kind == TTaskExportLine::Separator)
                    LogResults(kLogSeparator, LogColour(ceTaskError), true);
                else
                    LogResults(text, LogColour(kind == TTaskExportLine::Error ? ceTaskError : ceTaskInfo), false);
            },
            [] { return AMROptions.ReadoutsInActual(); })
            .empty())
        ++counters_.errors;
    char summary[512];
    std::snprintf(summary, sizeof summary, "Readout done: %s, %d error(s), %d warning(s), %d info(s).",
                  task_.GetName().c_str(), counters_.errors, counters_.warnings, counters_.infos);
    LogResults(summary, LogColour(ceTaskInfo), false);
    LogResults(kLogSeparator, LogColour(ceTaskInfo), true);
    if (auto logs = GetLogFileManager()) {
        try {
            // LogResults writes at the basic level only, so the summary is added to the detail
            // level of both logs here.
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
    // The drivers' last callbacks of the closed requests get their time.
    std::this_thread::sleep_for(100ms);
    task_.SetMeterCount(0);
    task_.SetMetersRemaining(0);
    // Set before Save, so that the idle status is what gets stored. From here on Abort has no
    // effect on the task.
    task_.SetStatus(tsIdle);
    PostMainFormMessage(WM_AMR_RUNNINGTASKCOUNT, 0, schedulerCounters_.RunTaskCount());
    task_.Save(db_, false);
    ResetReadoutStoreCache();
}

}  // namespace engine
