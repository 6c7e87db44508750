/*
 * Fills, searches and empties the task list. LoadAll reads the ids and hands each to AddById,
 * which loads the task, rebuilds its run where the stored status calls for one and passes it to
 * Add. Methods that take tasks or runs out of the list do so under the exclusive lock but destroy
 * them after releasing it, so readers wait only for the pointers to move.
 */
#include "host/engine/tasks/Un_TaskList.h"

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/tasks/Un_RunningTask.h"

namespace engine {

TTaskList::~TTaskList() { Clear(); }

void TTaskList::LoadAll(TDbConnection& db, TDbConnection& runDb, TSchedulerCounters& counters) {
    Clear();
    std::vector<std::int64_t> ids;
    // The ids are collected before any task loads, so this query is finished when AddById works on
    // the same connection. A repeated attempt must start from an empty vector, or tasks would be
    // loaded twice.
    RetryRecordLock([&] {
        ids.clear();
        SQLite::Statement q(db.Db(), "SELECT ID_TSK FROM AMRTSK ORDER BY ID_TSK");
        while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
        return 0;
    }, "AMRTSK");
    for (const auto id : ids) AddById(db, id, runDb, counters);
}

TTask& TTaskList::AddById(TDbConnection& db, std::int64_t id, TDbConnection& runDb, TSchedulerCounters& counters) {
    auto task = std::make_unique<TTask>();
    task->Load(db, id);
    const std::uint8_t status = task->GetStatus();
    if (status == tsRunning || status == tsSuspended || status == tsSuspending)
        task->CreateRunningTask(runDb, counters).SelectMeters(false);
    // A value below 1 is a time of day alone: 0.25 is 06:00 on no date. The computed run is saved
    // at once so that the row agrees with the task in memory.
    if (task->GetNextRun() < 1) {  // no date part
        task->SetNextRun(task->CalcNextRun());
        task->Save(db, false);
    }
    return Add(std::move(task));
}

TTask& TTaskList::Add(std::unique_ptr<TTask> task) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(task));
    // Growth of the vector moves the pointers, not the tasks, so this reference holds until the
    // task is deleted.
    return *items_.back();
}

void TTaskList::DeleteByIndex(TDbConnection& db, int index) {
    TTask* task = GetItem(index);
    // The rows go first, so if this throws the list still holds the task.
    task->DeleteFromDatabase(db);
    std::unique_ptr<TTask> gone;
    {
        std::unique_lock lock(lock_);
        gone = std::move(items_[static_cast<std::size_t>(index)]);
        items_.erase(items_.begin() + index);
    }
}

int TTaskList::GetCount() const {
    std::shared_lock lock(lock_);
    return static_cast<int>(items_.size());
}

TTask* TTaskList::GetItem(int index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return items_[static_cast<std::size_t>(index)].get();
}

int TTaskList::IndexOfId(std::int64_t id) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->GetId() == id) return static_cast<int>(i);
    return -1;
}

TTask* TTaskList::FindById(std::int64_t id) const {
    std::shared_lock lock(lock_);
    for (const auto& task : items_)
        if (task->GetId() == id) return task.get();
    return nullptr;
}

std::optional<TTaskSnapshot> TTaskList::SnapshotById(std::int64_t id) const {
    std::optional<TTaskSnapshot> result;
    WithTaskById(id, [&](TTask& task) { result = task.GetSnapshot(); });
    return result;
}

bool TTaskList::WithTaskById(std::int64_t id, const std::function<void(TTask&)>& fn) const {
    std::shared_lock lock(lock_);
    for (const auto& task : items_) {
        if (task->GetId() != id) continue;
        fn(*task);
        return true;
    }
    return false;
}

void TTaskList::FreeRunningTask(TTask& task) {
    std::unique_ptr<TRunningTask> run;
    {
        std::unique_lock lock(lock_);
        run = task.ReleaseRunningTask();
    }
}

void TTaskList::Clear() {
    std::vector<std::unique_ptr<TTask>> gone;
    {
        std::unique_lock lock(lock_);
        gone.swap(items_);
    }
}

void TTaskList::SkipOverdueRuns(TDbConnection& db, double moment) {
    for (int i = 0; i < GetCount(); ++i) {
        TTask* task = GetItem(i);
        if (!task->GetEnabled() || task->GetNextRun() > moment) continue;
        while (task->GetNextRun() <= moment) {
            const double next = task->CalcNextRun(moment);
            task->SetNextRun(next);
            // No next run: the skipped task is not due either.
            if (next == 0) task->SetNextRunSpent(true);
            // A next run of 0 stays below any positive moment, so without this exit the loop would
            // not end.
            if (next == 0 || task->GetSchedule().plan == spOnce) break;
        }
        task->Save(db, false);
    }
}

}  // namespace engine
