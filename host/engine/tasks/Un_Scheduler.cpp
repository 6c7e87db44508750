/*
 * Runs the metering tasks on a thread of its own. Each pass starts due tasks, begins waiting runs
 * up to the parallel limit, polls the active ones, stores what they hold in one transaction and
 * then closes finished runs. Upkeep follows each pass, and the rest of a 100 ms tick is waited
 * out. Pausing is a handshake under one lock: the thread suspends itself only between passes, and
 * the on-demand function at the end uses that to add its task to the list while no pass is walking
 * it.
 */
#include "host/engine/tasks/Un_Scheduler.h"

#include <algorithm>
#include <chrono>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Dm_Scheduler.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/archives/Un_TblMaintainance.h"
#include "platform/Pl_Library.h"

namespace engine {

TSchedulerThread* SchedulerThread = nullptr;
TTaskList* TaskList = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr auto kPassTick = 100ms;

// Without a registry the limit is 1. Smaller values are raised to 1, because Pass starts a run
// only while the count is below the limit and 0 would start none.
int ReadMaxParallel() {
    if (AppRegistry) return std::max(1, AppRegistry->ReadInteger("Options\\Tasks", "Max count of parallel readings", 1));
    return 1;
}

// Moves the task to its next run; a schedule that gives none marks it spent.
void AdvanceTask(TTask& task, double now) {
    const double next = task.AdvanceNextRun(now);
    task.SetNextRun(next);
    if (next == 0) task.SetNextRunSpent(true);
}

}  // namespace

// The thread is not started here; the first Resume creates it. A maxParallel of 0 or less takes
// the limit from the settings.
TSchedulerThread::TSchedulerThread(const std::filesystem::path& databaseFolder, TTaskList& tasks, int maxParallel)
    : tasks_(tasks),
      dm_(std::make_unique<TDmScheduler>(databaseFolder)),
      maxParallel_(maxParallel > 0 ? maxParallel : ReadMaxParallel()),
      aliveIndicator_(std::make_unique<TScrollThread>(nullptr, 425, 35, 0x00000000)),
      runningIndicator_(std::make_unique<TScrollThread>(nullptr, 575, 35, 0x000000FF)) {
    platform::RaiseOpenFileLimit();
}

// Terminate comes first, so that Resume wakes a suspended thread but creates none if there never
// was one. The indicators go after the join, because Execute and Pass still use them.
TSchedulerThread::~TSchedulerThread() {
    Terminate();
    Resume();
    WaitFor();
    aliveIndicator_.reset();
    runningIndicator_.reset();
}

TDbConnection& TSchedulerThread::Db() { return dm_->DbScheduler(); }

void TSchedulerThread::Resume() {
    if (!thread_.joinable()) {
        if (!terminated_) thread_ = std::thread([this] { Execute(); });
        return;
    }
    // The thread exists already, so this only ends a suspension.
    std::lock_guard lock(resumeLock_);
    resumeRequested_ = true;
    resumed_.notify_all();
}

// Ends the loop without joining; WaitFor does that. The flag is set before the wake-ups because
// the woken waits read it: the tick's wait, the suspension and callers inside Pause.
void TSchedulerThread::Terminate() {
    terminated_ = true;
    pauseEvent_.Set();
    std::lock_guard lock(resumeLock_);
    resumeRequested_ = true;
    resumed_.notify_all();
    suspendedChanged_.notify_all();
}

void TSchedulerThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

// For threads other than the scheduler's. It returns once the thread is suspended or terminated,
// or after 1200 rounds of at most 50 ms, about 60 s plus the time spent on messages.
void TSchedulerThread::Pause(const std::function<void()>& processMessages) {
    if (!thread_.joinable()) return;
    {
        // A resume the thread has not woken up for yet is taken back, so that
        // a pause right after a resume never returns while a pass is starting.
        std::lock_guard lock(resumeLock_);
        if (suspended_) {
            resumeRequested_ = false;
            return;
        }
    }
    for (int guard = 0; !suspended_ && !terminated_ && guard < 1200; ++guard) {
        // Cuts the tick's wait short, so the thread suspends as soon as the pass and upkeep under
        // way are done.
        pauseEvent_.Set();
        // Called without resumeLock_ held, since a message handler may itself come to Resume,
        // which takes that lock.
        if (processMessages) processMessages();
        // Up to 50 ms between the message rounds, but no longer than the
        // thread takes to report itself suspended.
        std::unique_lock lock(resumeLock_);
        suspendedChanged_.wait_for(lock, 50ms, [this] { return suspended_ || terminated_; });
    }
}

void TSchedulerThread::SuspendSelf() {
    std::unique_lock lock(resumeLock_);
    // Resume also sets this flag while the thread is running; left standing, it would end the new
    // suspension at once.
    resumeRequested_ = false;
    suspended_ = true;
    suspendedChanged_.notify_all();
    resumed_.wait(lock, [this] { return resumeRequested_; });
    suspended_ = false;
}

void TSchedulerThread::AttachStatusBar(IStatusStrip* bar) {
    aliveIndicator_->SetStatusBar(bar);
    runningIndicator_->SetStatusBar(bar);
}

// The caller owns the last text, one for passes and one for upkeep, so the two don't hide each
// other. Only a direct repeat is dropped: failures A, A, B, A give three reports.
void TSchedulerThread::Report(const std::exception& e, std::string& last) {
    // A failure that repeats pass after pass is reported once.
    const std::string text = e.what();
    if (text == last) return;
    last = text;
    if (onException) onException(e);
}

void TSchedulerThread::Execute() {
    int passCounter = 0;
    // If this fails, tables_ stays empty: Upkeep then skips the table maintenance, and the passes
    // run all the same.
    try {
        tables_ = std::make_unique<TTablesMaintainance>(Db(), false, 1, TTablesMaintainance::TOptionsSource{});
    } catch (const std::exception& e) {
        if (onException) onException(e);
    }
    while (!terminated_) {
        // Passes start 100 ms apart: the wait takes what the pass left of its
        // tick. A failed pass keeps the tick, the pause handshake and the
        // upkeep: a database that refuses every write must not make the loop
        // spin.
        const auto passStart = std::chrono::steady_clock::now();
        try {
            Pass(passCounter);
            lastFailure_.clear();
        } catch (const std::exception& e) {
            Report(e, lastFailure_);
        }
        try {
            const bool flushed = Upkeep(passCounter);
            // Only a round that did the periodic work clears the text. Otherwise the quiet rounds
            // in between would clear it, and a driver discovery that keeps failing would be
            // reported again each time it came due.
            if (flushed) lastUpkeepFailure_.clear();
        } catch (const std::exception& e) {
            Report(e, lastUpkeepFailure_);
        }
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - passStart);
        // A pass of 30 ms leaves a wait of 70 ms. One of 130 ms leaves 0, but the event is still
        // checked, so overlong passes can't keep a pause from being noticed.
        if (pauseEvent_.Wait(std::max(0ms, kPassTick - spent)) && !terminated_) SuspendSelf();
    }
    // Runs still open at the end are closed while the connection is open. One that fails to close
    // is reported and still freed, so the others get their turn.
    for (int i = tasks_.GetCount(); i-- > 0;) {
        TTask* task = tasks_.GetItem(i);
        if (task == nullptr || task->GetStatus() == tsIdle) continue;
        if (TRunningTask* run = task->GetRunningTask()) {
            try {
                run->Finish();
            } catch (const std::exception& e) {
                if (onException) onException(e);
            }
            tasks_.FreeRunningTask(*task);
        }
    }
    aliveIndicator_->SetActive(false);
    tables_.reset();
    dm_->DbScheduler().Close();
}

void TSchedulerThread::StorePass(const std::vector<TRunningTask*>& runs) {
    std::vector<TRunningTask*> holding;
    for (TRunningTask* run : runs)
        if (run->HasDeliveries()) holding.push_back(run);
    if (holding.empty()) return;
    // One commit for everything the pass's meters delivered.
    std::vector<std::exception_ptr> errors;
    try {
        // Runs after the commit only, so the end of a failing spell is logged once the rows are
        // really stored.
        errors = StoreRunDeliveries(Db(), holding, [&] {
            if (!writeFailing_) return;
            writeFailing_ = false;
            for (TRunningTask* run : holding)
                WriteTaskResultsLog(run->Task(), kStoredAgainText, LogColour(ceTaskInfo), true);
        });
    } catch (const std::exception& e) {
        // A write failure ends here: the runs keep their deliveries and Pass goes on to its
        // closing steps. Anything else leaves Pass, and those steps wait for a later pass.
        if (!IsWriteFailure(e)) throw;
        ReportWriteFailure(e, holding);
        return;
    }
    // These belong to meters whose rows went back alone; what the others delivered is already
    // committed.
    for (const auto& error : errors) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (onException) onException(e);
        }
    }
}

// Counts each failure but logs only the first of a spell; the next successful commit in StorePass
// ends the spell.
void TSchedulerThread::ReportWriteFailure(const std::exception& e, const std::vector<TRunningTask*>& runs) {
    ++writeFailures_;
    if (writeFailing_) return;
    writeFailing_ = true;
    const std::string text = std::string(kStoreFailedText) + " (" + e.what() + ")";
    for (TRunningTask* run : runs) WriteTaskResultsLog(run->Task(), text, LogColour(ceTaskError), true);
    // The occurrence goes to the database that has just refused a write, so it may fail too; the
    // text then goes to the exception log.
    try {
        WriteSystemOccurrence(Db(), kOccStoringFailed, text);
    } catch (const std::exception&) {
        if (ExceptionHandling != nullptr) ExceptionHandling->WriteToLog(text);
    }
}

void TSchedulerThread::Pass(int& passCounter) {
    TDbConnection& db = Db();
    ++passCounter;
    ++passes_;
    aliveIndicator_->SetActive(true);
    runningIndicator_->SetActive(counters_.RunTaskCount() != 0);

    const int n = tasks_.GetCount();
    const double now = LocalNow();
    // Start due tasks.
    for (int i = 0; i < n && !terminated_; ++i) {
        TTask* task = tasks_.GetItem(i);
        if (task == nullptr || task->GetRunningTask() != nullptr) continue;
        const std::uint8_t status = task->GetStatus();
        // A task the scheduler has left without a next run waits until it is
        // timed anew; otherwise a NextRun of 0 would start it in every pass.
        const bool overdue = status == tsIdle && now > task->GetNextRun() &&
                             !(task->GetNextRun() == 0 && task->GetNextRunSpent());
        if (task->GetEnabled() && (overdue || status == tsWantRun)) {
            task->SetLastRun(now);
            // Moved on before the run is created, so that a failure while creating it does not
            // leave the old, overdue time in place.
            AdvanceTask(*task, now);
            task->CreateRunningTask(db, counters_).SelectMeters(true);
            task->Save(db, false);
        } else if (!task->GetEnabled() && overdue) {
            // A disabled task lets its time pass without a run; otherwise enabling it later would
            // at once start the run it missed.
            AdvanceTask(*task, now);
            task->Save(db, false);
        }
    }
    // Start waiting runs.
    for (int i = 0; i < n && !terminated_; ++i) {
        TTask* task = tasks_.GetItem(i);
        TRunningTask* run = task ? task->GetRunningTask() : nullptr;
        if (run == nullptr || task->GetStatus() != tsSuspended || run->Finished() || run->Started()) continue;
        // The count is read anew for each run. A run over the limit keeps its status and is tried
        // again in the next pass.
        if (counters_.RunTaskCount() < maxParallel_) run->Start();
    }
    // Poll, store what the pass delivered, close.
    std::vector<TRunningTask*> polled;
    for (int i = 0; i < n && !terminated_; ++i) {
        TTask* task = tasks_.GetItem(i);
        TRunningTask* run = task ? task->GetRunningTask() : nullptr;
        if (run == nullptr) continue;
        const std::uint8_t status = task->GetStatus();
        if (status == tsRunning || status == tsSuspending) {
            polled.push_back(run);
            run->Poll();
        }
    }
    // Must lie between Poll and EndPass, because EndPass finishes a run that has no jobs and no
    // deliveries left.
    StorePass(polled);
    for (int i = 0; i < n; ++i) {
        TTask* task = tasks_.GetItem(i);
        TRunningTask* run = task ? task->GetRunningTask() : nullptr;
        if (run == nullptr) continue;
        if (std::find(polled.begin(), polled.end(), run) != polled.end()) run->EndPass();
        // Checked for unpolled runs too, so one that finished without being polled in this pass is
        // also closed and freed.
        if (task->GetStatus() != tsIdle && run->Finished()) {
            run->Finish();
            tasks_.FreeRunningTask(*task);
        }
    }
    // Finished one-time tasks go with all their rows.
    for (int i = tasks_.GetCount(); i-- > 0;) {
        TTask* task = tasks_.GetItem(i);
        if (task != nullptr && task->GetSchedule().plan == spOnce && task->GetStatus() == tsIdle &&
            task->GetNextRun() == 0 && task->GetRunningTask() == nullptr)
            tasks_.DeleteByIndex(db, i);
    }
}

// Pass raises the counter and this resets it to 1, not 0, so the periodic work comes due at passes
// 10, 19, 28 and so on. The result tells whether it was due.
bool TSchedulerThread::Upkeep(int& passCounter) {
    bool due = false;
    if (passCounter >= 10) {
        passCounter = 1;
        due = true;
        DiscoverDrivers();
        if (auto logs = GetLogFileManager()) logs->FlushIdleFiles();
    }
    // Maintenance runs on this thread and holds up the passes, so it waits until no run is
    // counted.
    if (counters_.RunTaskCount() == 0 && tables_) {
        aliveIndicator_->SetDuration(1'000'000);
        tables_->Maintain();
        aliveIndicator_->SetActive(true);
        aliveIndicator_->SetDuration(1000);
    }
    return due;
}

void PauseScheduler(const std::function<void()>& processMessages) {
    if (SchedulerThread != nullptr) SchedulerThread->Pause(processMessages);
}

void ResumeScheduler() {
    if (SchedulerThread != nullptr) SchedulerThread->Resume();
}

// Stores a one-time task that wants to run at once, then hands it to the scheduler and returns its
// id. Pass starts it whatever its time, and deletes it with its rows when it is done.
std::int64_t CreateReadingOnDemandTask(TDbConnection& db, const std::vector<std::int64_t>& objectIds,
                                       std::uint8_t mode, std::uint8_t readoutType, std::uint8_t mode1,
                                       std::uint8_t mode2, std::uint8_t mode3, std::int32_t retryCount,
                                       std::uint8_t kind, const std::function<void()>& processMessages) {
    auto task = std::make_unique<TTask>();
    const double now = LocalNow();
    {
        TNestedTransaction transaction(db);
        task->SetName("Reading on demand " + FormatLongTime(now));
        task->SetKind(kind);
        task->SetReadoutType(readoutType);
        task->SetReadoutModes(mode1, mode2, mode3);
        task->SetMode(mode);
        task->SetStatus(tsWantRun);
        TTaskSchedule schedule;
        schedule.version = 1;
        schedule.startDateTime = now;
        schedule.plan = spOnce;
        task->SetSchedule(schedule);
        task->SetNextRun(now);
        task->SetRetryCount(retryCount);
        // Saved before the object rows, which refer to the task's id.
        task->Save(db, true);
        task->OpenTaskLog(db.Directory(), false);
        for (const auto id : objectIds) {
            try {
                SQLite::Statement q(db.Db(), "INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (?, ?)");
                q.bind(1, task->GetId());
                q.bind(2, id);
                RetryRecordLock([&] { return q.exec(); }, "AMRTSKOBJ");
            } catch (const SQLite::Exception&) {
                // A row the database refuses is skipped.
            }
        }
        transaction.Commit();
    }
    // Read now, because the task pointer is moved into the list below.
    const std::int64_t id = task->GetId();
    // Without a scheduler the stored task waits for the next scheduler start,
    // which loads it with the task list.
    if (SchedulerThread != nullptr && TaskList != nullptr) {
        // The commit comes first, since the next pass after the resume may start the task and
        // select its points.
        PauseScheduler(processMessages);
        try {
            TaskList->Add(std::move(task));
        } catch (...) {
            // Without this a failed add would leave the scheduler suspended.
            ResumeScheduler();
            throw;
        }
        ResumeScheduler();
    }
    return id;
}

}  // namespace engine
