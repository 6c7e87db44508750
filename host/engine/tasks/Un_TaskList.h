// The tasks of the open database, owning them. One multi-reader/single-writer
// lock guards the list itself; each task guards its own fields. Structural
// changes by the user interface happen only while the scheduler is paused.
//
// The scheduler thread deletes finished one-time tasks and frees finished runs
// on its own; it does both under the list's lock. A task pointer from GetItem
// or FindById is therefore safe only on the scheduler thread or while the
// scheduler is paused. Any other thread reads a task through SnapshotById or
// WithTaskById and keeps no pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "host/engine/tasks/Un_Task.h"

namespace engine {

class TSchedulerCounters;

class TTaskList {
public:
    TTaskList() = default;
    ~TTaskList();
    TTaskList(const TTaskList&) = delete;
    TTaskList& operator=(const TTaskList&) = delete;

    // Loads every task of the database. A task stored while running gets its
    // run back with only its still pending meters; runDb is the connection the
    // runs will use (the scheduler's).
    void LoadAll(TDbConnection& db, TDbConnection& runDb, TSchedulerCounters& counters);
    TTask& AddById(TDbConnection& db, std::int64_t id, TDbConnection& runDb, TSchedulerCounters& counters);
    TTask& Add(std::unique_ptr<TTask> task);
    // Deletes the task's rows and log, then frees it.
    void DeleteByIndex(TDbConnection& db, int index);
    int GetCount() const;
    TTask* GetItem(int index) const;
    int IndexOfId(std::int64_t id) const;
    TTask* FindById(std::int64_t id) const;
    // The state of the task with the id, or nothing once the list no longer holds it.
    std::optional<TTaskSnapshot> SnapshotById(std::int64_t id) const;
    // Runs fn on the task with the id while it can be neither deleted nor lose
    // its run; false when the list does not hold it. fn keeps no pointer and
    // calls no member of the list.
    bool WithTaskById(std::int64_t id, const std::function<void(TTask&)>& fn) const;
    // Frees the task's run; a reader inside WithTaskById finishes first.
    void FreeRunningTask(TTask& task);
    void Clear();
    // Moves every enabled task due by the moment to its next run after it.
    void SkipOverdueRuns(TDbConnection& db, double moment);

private:
    std::vector<std::unique_ptr<TTask>> items_;
    mutable std::shared_mutex lock_;
};

}  // namespace engine
