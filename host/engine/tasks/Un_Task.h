// One stored readout job: which metering points, how the drivers read them,
// when it runs, its export and its log. The row lives in AMRTSK, the numbered
// parameters in AMRTSKCNF.
//
// Every field is guarded by the task's own multi-reader/single-writer lock;
// tasks are read and written by the main thread and the scheduler thread.
// Database work uses the connection the caller passes: the caller chooses
// the connection of its own thread. Throws ETaskException.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/tasks/Un_TaskSchedule.h"
#include "host/engine/tasks/Un_TaskSetup.h"

namespace engine {

class TDbConnection;
class TRunningTask;
class TSchedulerCounters;

class ETaskException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A driver channel request that a run of the task opened; ended with
// MRAPI_CHANNEL_READOUT_REQUEST_DONE when the task goes.
struct TChannnelDescr {
    TModuleHandle module = nullptr;
    std::int32_t driverId = 0;
    std::int32_t channelRequestId = -1;
    std::int64_t channelId = 0;  // ID_CHN
};

// The local date-time now.
double LocalNow();

// What a window shows of a live task, copied at one moment.
struct TTaskSnapshot {
    std::int64_t id = 0;
    std::uint8_t status = 0;
    bool enabled = false;
    TTaskSchedule schedule;
    int logHandle = -1;
    std::uint16_t meterCount = 0;
    std::uint16_t metersRemaining = 0;
};

class TTask {
public:
    TTask();
    ~TTask();  // ends the remembered channel requests, closes the task log
    TTask(const TTask&) = delete;
    TTask& operator=(const TTask&) = delete;

    // Loads the task with its parameters and opens its log; id -1 does nothing.
    void Load(TDbConnection& db, std::int64_t id);
    void Reload(TDbConnection& db) { Load(db, GetId()); }
    // Appends a new row (and its parameters) or updates the status columns of
    // the existing one, in one nested transaction.
    void Save(TDbConnection& db, bool append);
    // Deletes the task's log file and all its rows.
    void DeleteFromDatabase(TDbConnection& db);
    void SetEnabled(TDbConnection& db, bool enabled);
    // Opens the task log in the database folder's "log" subfolder.
    void OpenTaskLog(const std::filesystem::path& databaseFolder, bool restoreView);

    // Creates the task's run (Status 3); FreeRunningTask frees it.
    TRunningTask& CreateRunningTask(TDbConnection& db, TSchedulerCounters& counters);
    void FreeRunningTask();
    // Hands the run over to the caller, which frees it.
    std::unique_ptr<TRunningTask> ReleaseRunningTask();

    // Copies every field but the channel list and the run into another task.
    void AssignTo(TTask& dest) const;

    double CalcNextRun(double now = LocalNow()) const;
    double AdvanceNextRun(double now = LocalNow());

    std::int64_t GetId() const;
    std::string GetName() const;
    std::string GetDescription() const;
    std::uint8_t GetKind() const;
    bool GetEnabled() const;
    std::uint8_t GetStatus() const;
    double GetNextRun() const;
    double GetLastRun() const;
    std::uint8_t GetMode() const;
    std::uint8_t GetReadoutType() const;
    std::uint32_t GetReadoutModes() const;  // three bytes, as they travel to the driver
    std::int32_t GetRetryCount() const;
    TTaskSchedule GetSchedule() const;
    TExportSetup GetExportSetup() const;
    std::string GetLogFileName() const;
    int GetLogHandle() const;
    TRunningTask* GetRunningTask() const;
    std::uint16_t GetMeterCount() const;
    std::uint16_t GetMetersRemaining() const;
    TTaskSnapshot GetSnapshot() const;

    void SetId(std::int64_t id);
    void SetName(const std::string& name);
    void SetDescription(const std::string& description);
    void SetKind(std::uint8_t kind);
    void SetStatus(std::uint8_t status);
    void SetNextRun(double nextRun);
    void SetLastRun(double lastRun);
    void SetMode(std::uint8_t mode);
    void SetReadoutType(std::uint8_t readoutType);
    void SetReadoutModes(std::uint8_t m1, std::uint8_t m2, std::uint8_t m3);
    void SetRetryCount(std::int32_t retryCount);
    void SetSchedule(const TTaskSchedule& schedule);
    void SetExportSetup(const TExportSetup& setup);
    void SetLogFileName(const std::string& name);
    void SetMeterCount(std::uint16_t count);
    void SetMetersRemaining(std::uint16_t count);
    // Set by the scheduler when a run left the task without a next run
    // (NextRun 0): such a task is not due again until its NextRun is set anew
    // or it is reloaded. A NextRun of 0 that was stored makes it due once.
    bool GetNextRunSpent() const;
    void SetNextRunSpent(bool spent);

    // The channel requests opened by the task's runs.
    void AddChannel(const TChannnelDescr& channel);
    bool HasChannel(TModuleHandle module, std::int32_t channelRequestId) const;
    void ClearChannels();
    std::vector<TChannnelDescr> GetChannels() const;

private:
    mutable std::shared_mutex lock_;
    std::int64_t id_ = 0;
    std::string name_;
    std::string description_;
    std::uint8_t kind_ = tkNormal;
    std::uint8_t readoutType_ = 0;
    std::uint8_t readoutModes_[3] = {1, 0, 0};
    std::uint8_t status_ = tsIdle;
    bool enabled_ = true;
    double nextRun_ = 0;
    bool nextRunSpent_ = false;
    double lastRun_ = 0;
    std::uint8_t mode_ = osAllMeters;
    TTaskSchedule schedule_;
    TExportSetup exportSetup_;
    std::int32_t retryCount_ = 0;
    std::string logFileName_;
    int logHandle_ = -1;
    std::unique_ptr<TRunningTask> runningTask_;
    std::uint16_t meterCount_ = 0;
    std::uint16_t metersRemaining_ = 0;
    std::vector<TChannnelDescr> channels_;
};

}  // namespace engine
