// The metering points of one task with the readout state of each in the
// task's current run (AMRTSKMST), their last values in their counters' units
// and their states: the rows of the task pane's "Progress of reading" page.
//
// Reloads are limited to one per second in the whole program, since a
// running task posts a notice for every state change of every meter. A
// reload asked for inside that second is not lost: it runs once the second
// is over, for the task asked for last. Main thread of the connection.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Un_DbGrid.h"

class QTimer;

namespace engine {
class TDbConnection;
}

namespace wizards {

// The statement of the meters of one task.
engine::TPagedSql DetSchSql(std::int64_t taskId);
// The page's columns (captions, hidden ones, the calculated date, value,
// meter status and readout status).
std::vector<ui::TDbGridColumn> DetSchColumns();

class TDmDetSch : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit TDmDetSch(engine::TDbConnection& db, QObject* parent = nullptr);

    engine::TPagedQuery QuMstSts;
    ui::TDbGridModel DSMstSts;

    // Reopens the query for the task and focuses the row focused before
    // (the first one when it is gone); nothing for -1. Inside the throttle's
    // second the reload waits for the end of it.
    void ReloadTaskMeters(std::int64_t taskId, ui::TDbGridView& view);
    // Closes the query and drops a waiting reload (the page that shows the
    // rows was left).
    void CloseTaskMeters();
    bool ReloadPending() const;
    // The id the query is open for (-1 before the first reload).
    std::int64_t TaskId() const { return taskId_; }

    // The process-wide earliest moment of the next reload.
    static Clock::time_point ThrottleStamp();
    static void ResetThrottle();

private:
    void Reload(std::int64_t taskId, ui::TDbGridView& view);

    QTimer* deferred_;
    std::int64_t pendingTaskId_ = -1;
    QPointer<ui::TDbGridView> pendingView_;
    std::int64_t taskId_ = -1;
};

}  // namespace wizards
