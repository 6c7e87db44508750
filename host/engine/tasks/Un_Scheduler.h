// The scheduler: one worker thread that runs every task of the open
// database. Every 100 ms it starts due tasks (at most "Max count of parallel
// readings" at once), polls running ones, closes finished runs, deletes
// finished one-time tasks, rediscovers the drivers and flushes the logs, and
// runs the table maintenance while nothing is read.
//
// The user interface never touches a running task: it pauses the scheduler
// (PauseScheduler: the pause event "SSE", then waits until the thread reports
// itself suspended), changes the task list, and resumes it. Without a pause
// it reads tasks only through TTaskList::SnapshotById / WithTaskById. The thread owns
// its own connection (SeScheduler/DbScheduler) and reaches the windows only
// through posted messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/engine/tasks/Un_RunningTask.h"
#include "host/engine/tasks/Un_TaskList.h"
#include "host/engine/tasks/Un_ThreadScroll.h"
#include "platform/Pl_Event.h"

namespace engine {

class TDmScheduler;
class TTablesMaintainance;

class TSchedulerThread {
public:
    // Created suspended on the database folder, with its own connection.
    // maxParallel < 1 reads "Max count of parallel readings" (default 1).
    TSchedulerThread(const std::filesystem::path& databaseFolder, TTaskList& tasks, int maxParallel = 0);
    ~TSchedulerThread();  // terminates, resumes and joins the thread
    TSchedulerThread(const TSchedulerThread&) = delete;
    TSchedulerThread& operator=(const TSchedulerThread&) = delete;

    // Starts the thread the first time; later calls resume a suspended thread.
    void Resume();
    void Terminate();
    void WaitFor();

    // The handshake on the user-interface thread: signal "SSE" and, while the
    // thread has not reported itself suspended, process pending window
    // messages and sleep 50 ms.
    void Pause(const std::function<void()>& processMessages = {});
    bool Suspended() const { return suspended_; }

    TSchedulerCounters& Counters() { return counters_; }
    TDbConnection& Db();
    int MaxParallel() const { return maxParallel_; }
    std::uint64_t Passes() const { return passes_; }
    // Passes whose store the database refused.
    std::uint64_t WriteFailures() const { return writeFailures_; }

    void AttachStatusBar(IStatusStrip* bar);

    // Receives an exception of a failed pass (the application's handler).
    std::function<void(const std::exception&)> onException;

private:
    void Execute();
    void Pass(int& passCounter);
    // Driver discovery and log flushing every 9th pass (true when they ran),
    // table maintenance while nothing runs.
    bool Upkeep(int& passCounter);
    void StorePass(const std::vector<TRunningTask*>& runs);
    void ReportWriteFailure(const std::exception& e, const std::vector<TRunningTask*>& runs);
    void Report(const std::exception& e, std::string& last);
    void SuspendSelf();

    TTaskList& tasks_;
    std::unique_ptr<TDmScheduler> dm_;
    // The daily archiving on the scheduler's connection, made on its thread.
    std::unique_ptr<TTablesMaintainance> tables_;
    int maxParallel_;
    TSchedulerCounters counters_;
    platform::TEvent pauseEvent_;
    std::unique_ptr<TScrollThread> aliveIndicator_;
    std::unique_ptr<TScrollThread> runningIndicator_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> writeFailures_{0};
    bool writeFailing_ = false;
    std::string lastFailure_;
    std::string lastUpkeepFailure_;
    std::mutex resumeLock_;
    std::condition_variable resumed_;
    // Tells a waiting Pause that the thread has suspended itself.
    std::condition_variable suspendedChanged_;
    bool resumeRequested_ = false;
    std::thread thread_;
};

// The texts of a store the database refused (task log, system occurrence
// code kOccStoringFailed) and of the first store it took again.
inline constexpr const char* kStoreFailedText =
    "Readouts cannot be stored now; they are kept and stored when the database takes them";
inline constexpr const char* kStoredAgainText = "The readouts kept back are stored.";

// The program's scheduler and task list while they exist.
extern TSchedulerThread* SchedulerThread;
extern TTaskList* TaskList;

// Class operations of the original: act on SchedulerThread when there is one.
void PauseScheduler(const std::function<void()>& processMessages = {});
void ResumeScheduler();

// Creates and announces an immediate reading of the given objects; the
// scheduler starts it in its next pass and deletes it when it is done.
// Returns the new task's id.
std::int64_t CreateReadingOnDemandTask(TDbConnection& db, const std::vector<std::int64_t>& objectIds,
                                       std::uint8_t mode, std::uint8_t readoutType, std::uint8_t mode1,
                                       std::uint8_t mode2, std::uint8_t mode3, std::int32_t retryCount,
                                       std::uint8_t kind, const std::function<void()>& processMessages = {});

}  // namespace engine
