// One run of a task: it reads the task's metering points through their
// drivers and stores what comes back. The scheduler thread drives it, one
// Poll per pass: channel requests are opened whenever the channel changes,
// the channel's meters queued and its queue closed; each requested meter's
// event is waited on for 30 ms; states, readouts and occurrences are fetched
// and held; failed meters are retried and silent drivers timed out. The
// scheduler then stores what the pass delivered (StoreDeliveries) in one
// transaction with every other run's. Finish closes the run with its summary.
//
// Only the scheduler thread creates, polls and finishes a run; the user
// interface may call Abort. Database work uses the scheduler's connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/Mrapi.h"
#include "host/engine/tasks/Un_Meters.h"
#include "host/engine/tasks/Un_ReadoutStore.h"

namespace engine {

class TDbConnection;
class TTask;

// The scheduler's two counters, each written only when it changes.
class TSchedulerCounters {
public:
    int RunReadouts() const;
    int RunTaskCount() const;
    void AddRunReadouts(int delta);
    void AddRunTaskCount(int delta);

private:
    mutable std::shared_mutex lock_;
    int runReadouts_ = 0;
    int runTaskCount_ = 0;
};

// Writes a line to the "Basic" sections of the task log and the global log.
void WriteTaskResultsLog(const TTask& task, const std::string& line, std::uint32_t colour, bool notify);

// The log callback given with every channel request: user data is the task
// id, so a line that comes after the task is gone is dropped.
TMrapiLogCallback TaskDetailsLogCallback(std::int64_t taskId);
// The task log a task id's driver lines go to (-1: the global log only);
// unregistered ids get no lines.
void RegisterTaskLog(std::int64_t taskId, int logHandle);
void UnregisterTaskLog(std::int64_t taskId);

// What one meter handed over in a pass, or what the run decided about it,
// held by the run until it is stored: the readout records as the driver gave
// them, the occurrences, the states and the log lines that go with them.
struct TMeterDelivery {
    std::int64_t idMst = 0;
    std::int64_t idChn = 0;
    std::string site;
    std::string customerName;
    // Each readout record up to its last counter.
    std::vector<std::vector<std::uint8_t>> readouts;
    // Occurrences the host made (setup invalid, time-out), stored before the readouts'.
    std::vector<TMrapiEvent> hostEvents;
    bool logHostEvents = false;
    // Channel, then meter occurrences of the driver, stored after the readouts'.
    std::vector<TMrapiEvent> driverEvents;
    std::string lastMeterId;  // of the driver's last readout call, for their log lines
    // Lines written before anything else (a refused or invalid meter).
    std::vector<std::pair<std::string, std::uint32_t>> failureLines;
    int state = -1;   // the readout state to write; -1 none
    int status = -1;  // the task meter status to write; -1 none
    bool storeOccurrences = false;
    std::uint8_t channelState = cesNone;
};

class TRunningTask {
public:
    // Status 3; the task occurrence "Task start" when the schedule asks for occurrences.
    TRunningTask(TTask& task, TDbConnection& db, TSchedulerCounters& counters);
    ~TRunningTask();
    TRunningTask(const TRunningTask&) = delete;
    TRunningTask& operator=(const TRunningTask&) = delete;

    // Builds the meter jobs; reselect chooses the task's points anew.
    void SelectMeters(bool reselect);
    void Start();
    // One pass with the drivers: requests, the wait, and the fetching of what
    // the meters delivered, which the run holds until StoreDeliveries. No
    // database write. While deliveries are held no meter is requested.
    void Poll();

    // The scheduler stores what every run of a pass holds in one transaction:
    // StoreDeliveries writes each meter in its own savepoint (a meter whose
    // rows fail goes back alone, with readout state 10); a failing write
    // throws, and the caller rolls the whole transaction back and calls
    // DeliveriesFailed, so that everything stays held for the next pass.
    // After the commit DeliveriesStored writes the logs and hands over the
    // exceptions of meters that failed. StoreRunDeliveries below runs the
    // whole sequence.
    bool HasDeliveries() const { return !deliveries_.empty() || !waitingStates_.empty(); }
    void StoreDeliveries();
    std::vector<std::exception_ptr> DeliveriesStored();
    void DeliveriesFailed();
    // After the pass's store: a run without jobs and deliveries, or an
    // aborted one, is finished.
    void EndPass();

    // From any thread: the next poll ends the run.
    void Abort(TDbConnection& callerDb);
    // Closes the run (summary, statuses); the task frees the run afterwards.
    void Finish();

    bool Finished() const { return finished_; }
    bool Started() const { return started_; }
    bool Aborted() const { return aborted_; }
    int Outstanding() const { return outstanding_; }
    const TOccurrenceCounters& Counters() const { return counters_; }
    std::size_t MeterCount() const { return meters_.size(); }
    std::size_t Deliveries() const { return deliveries_.size(); }
    TTask& Task() { return task_; }

private:
    enum class TStartResult { started, channelRefused, dropped };
    struct TLogLine {
        std::string line;
        std::uint32_t colour;
        bool notify;
    };

    TStartResult StartMeter(TMeter& meter);
    TMeterDelivery& DropMeter(TMeter& meter, std::uint8_t state);
    TMeterDelivery& Deliver(const TMeter& meter);
    void CompleteChannel();
    void RememberChannel();
    void WaitForMeter(std::size_t index);
    void FetchMeter(TMeter& meter, TMeterDelivery& delivery, bool& done);
    void RemoveMeter(std::size_t index);
    void StoreDelivery(TMeterDelivery& delivery);
    void SetMeterReadoutState(std::int64_t idMst, std::uint8_t state);
    void SetTaskMeterStatus(std::int64_t idMst, std::uint8_t status);
    void LogFailure(TMeterDelivery& delivery, const std::string& message, std::uint32_t colour);
    void LogResults(const std::string& line, std::uint32_t colour, bool notify);
    void SetFinished();

    TTask& task_;
    TDbConnection& db_;
    TSchedulerCounters& schedulerCounters_;
    TMeterList meters_;
    std::int64_t currentChannel_ = -1;
    std::int32_t channelRequest_ = -1;
    TModuleHandle channelModule_ = nullptr;
    int outstanding_ = 0;
    TOccurrenceCounters counters_;
    std::atomic<bool> aborted_{false};
    bool finished_ = false;
    bool started_ = false;
    std::unique_ptr<TMrapiMeterReadout> readout_;
    // Held until stored.
    std::vector<TMeterDelivery> deliveries_;
    // Readout states of meters still being read, written with the pass.
    std::vector<std::pair<std::int64_t, std::uint8_t>> waitingStates_;
    // What the store of the pass made: written or dropped with its commit.
    std::vector<TLogLine> passLines_;
    TOccurrenceCounters passCounters_;
    std::vector<std::exception_ptr> passErrors_;
    std::uint16_t reportedRemaining_ = 0;
};

// Stores what the runs hold in one transaction; the windows hear of it once
// it is committed. When the store fails, the transaction goes back, every
// run keeps what it holds for the next pass, the readout store's cached rows
// (which may be of the rolled-back transaction) are forgotten and the
// exception passes on. After the commit, committed runs (when given), then
// each run's DeliveriesStored; returns the exceptions of the meters that
// failed, run after run.
std::vector<std::exception_ptr> StoreRunDeliveries(TDbConnection& db, const std::vector<TRunningTask*>& runs,
                                                   const std::function<void()>& committed = {});

}  // namespace engine
