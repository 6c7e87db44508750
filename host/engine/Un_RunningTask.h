// One run of a task: it reads the task's metering points through their
// drivers and stores what comes back. The scheduler thread drives it, one
// Poll per pass: channel requests are opened whenever the channel changes,
// the channel's meters queued and its queue closed; each requested meter's
// event is waited on for 30 ms; states, readouts and occurrences are fetched
// and stored; failed meters are retried and silent drivers timed out. Finish
// closes the run with its summary.
//
// Only the scheduler thread creates, polls and finishes a run; the user
// interface may call Abort. Database work uses the scheduler's connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/Mrapi.h"
#include "host/engine/Un_Meters.h"
#include "host/engine/Un_ReadoutStore.h"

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
    void Poll();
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

private:
    enum class TStartResult { started, channelRefused, dropped };
    TStartResult StartMeter(TMeter& meter);
    void DropMeter(TMeter& meter, std::uint8_t state);
    void CompleteChannel();
    void RememberChannel();
    void WaitForMeter(std::size_t index);
    void FetchMeter(TMeter& meter, bool& done);
    void RemoveMeter(std::size_t index);
    void SetMeterReadoutState(const TMeter& meter, std::uint8_t state);
    void SetTaskMeterStatus(const TMeter& meter, std::uint8_t status);
    void WriteWaitingStates();
    void StoreOccurrences(TMeter& meter, std::uint8_t channelState);
    void LogMeterFailure(TMeter& meter, const std::string& message, std::uint32_t colour);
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
    // Readout states of meters still being read, written once per pass.
    std::vector<std::pair<std::int64_t, std::uint8_t>> waitingStates_;
};

}  // namespace engine
