/*
 * Shows the stored tasks as a grid and lets the user create, edit, start, stop and remove them.
 * The rows come from a paged query of the frame's own that borrows the SQL of the shared task
 * query, while progress and schedule text are taken from live snapshots in TaskList.
 * UpdateFrameActions copies the focused row into state_, and the commands other than the New chain
 * act on that copy. Changes to live tasks are made with the scheduler paused. paneKey_ holds the
 * task last handed to the detail pane and pendingLocate_ a new task still waiting for focus;
 * AMRMessage retries the latter after a refresh.
 */
#include "host/wizards/tasks/Fr_Sch.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <optional>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/tasks/Un_RunningTask.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/tasks/Un_TaskSchedule.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Un_FrameClasses.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/wizards/tasks/Fr_DetSch.h"

namespace wizards {

using namespace engine;
using ui::HiddenColumn;
using ui::MakeColumn;
using ui::NotOffered;
using ui::TDbGridColumn;
using ui::TDbGridModel;

namespace {

constexpr const char* kRemoveQuestion = "Remove selected task and all collected results?";

// Folds a missing value and a database null into one invalid QVariant, so a single isValid() test
// covers both. Callers that convert without testing get 0, so a null ENABLED reads as disabled.
QVariant Field(const TDbGridModel& m, const std::vector<TDbValue>& row, const char* field) {
    const QVariant v = m.FieldValue(row, field);
    return v.isValid() && !v.isNull() ? v : QVariant();
}

// The live task of a row while the TaskList holds it: a copy, since the
// scheduler deletes finished one-time tasks on its own thread.
std::optional<TTaskSnapshot> LiveTask(const TDbGridModel& m, const std::vector<TDbValue>& row) {
    const QVariant id = Field(m, row, "ID_TSK");
    // Without a task list or an id the result is empty, and the columns built on it stay blank
    // instead of showing zeros.
    if (!TaskList || !id.isValid()) return std::nullopt;
    return TaskList->SnapshotById(id.toLongLong());
}

// Builds a column that shows a stored time text in readable form. The field name is copied into
// the lambda as a std::string because calc runs long after this function has returned.
TDbGridColumn RunTimeColumn(const char* name, const char* field, const char* caption) {
    TDbGridColumn c = MakeColumn(name, field, caption);
    c.calc = [f = std::string(field)](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = m.FieldValue(row, f);
        try {
            const std::string text = v.isValid() && !v.isNull() ? v.toString().toStdString() : std::string();
            // A null or empty time is passed on as 0, so TaskRunTimeStr decides how "no time"
            // reads.
            return QString::fromStdString(TaskRunTimeStr(text.empty() ? 0 : DbTextToTime(text)));
        } catch (const std::exception&) {
            // Text that cannot be parsed is shown as stored, so one bad value does not stop the
            // grid from painting.
            return v;
        }
    };
    return c;
}

// Defines the grid's columns. Those made with an empty field name have no database column of their
// own: their calc draws on the live task or on several fields. Raw ID_TSK, KIND and STATUS columns
// stand beside the readable ones, and TProgressDelegate is attached by the name cxColDoneMeters,
// so that name must match in both places.
std::vector<TDbGridColumn> TaskColumns() {
    TDbGridColumn done = MakeColumn("cxColDoneMeters", "", "Done meters", true);
    done.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const auto task = LiveTask(m, row);
        if (!task) return {};
        return TaskDoneMetersPercent(task->meterCount, task->metersRemaining);
    };
    TDbGridColumn done2 = MakeColumn("cxColDoneMeters2", "", "Done meters");
    done2.visible = false;
    done2.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const auto task = LiveTask(m, row);
        if (!task) return {};
        const int total = task->meterCount;
        // Counts the finished meters from the remaining ones: with 12 meters and 5 remaining the
        // cell shows "7/12".
        return QStringLiteral("%1/%2").arg(total - task->metersRemaining).arg(total);
    };
    TDbGridColumn kindStr = MakeColumn("cxColKindStr", "KIND", "Task kind");
    kindStr.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = Field(m, row, "KIND");
        return v.isValid() ? QString::fromStdString(TaskKindStr(v.toInt())) : QVariant();
    };
    TDbGridColumn readoutStr = MakeColumn("cxColReadoutTypeStr", "READOUT_TYPE", "Task run mode");
    readoutStr.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = Field(m, row, "READOUT_TYPE");
        return v.isValid() ? QString::fromStdString(TaskReadoutTypeStr(v.toInt())) : QVariant();
    };
    TDbGridColumn valStr = MakeColumn("cxColValTypeStr", "", "Readings type");
    valStr.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        // All three type fields go into one text; a null one counts as 0.
        return QString::fromStdString(TaskValTypeStr(Field(m, row, "VAL_TYPE1").toInt(),
                                                     Field(m, row, "VAL_TYPE2").toInt(),
                                                     Field(m, row, "VAL_TYPE3").toInt()));
    };
    TDbGridColumn statusStr = MakeColumn("cxColStatusStr", "STATUS", "Status");
    statusStr.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        return QString::fromStdString(
            TaskStatusStr(Field(m, row, "ENABLED").toInt() != 0, Field(m, row, "STATUS").toInt()));
    };
    TDbGridColumn plan = MakeColumn("cxColSchedulePlan", "", "Schedule plan");
    plan.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const auto task = LiveTask(m, row);
        return task ? QString::fromStdString(GetScheduleDescription(task->schedule)) : QVariant();
    };
    return {NotOffered(MakeColumn("cxColIdTsk", "ID_TSK", "Id", true)),
            MakeColumn("cxColName", "NAME", "Name"),
            RunTimeColumn("cxColNextRunStr", "NEXT_RUN", "Next run"),
            RunTimeColumn("cxColLastRunStr", "LAST_RUN", "Last run"),
            done,
            done2,
            HiddenColumn(MakeColumn("cxColDescription", "DESCRIPTION", "Description")),
            NotOffered(MakeColumn("cxColKind", "KIND", "Task kind", true)),
            kindStr,
            readoutStr,
            valStr,
            NotOffered(MakeColumn("cxColStatus", "STATUS", "Status", true)),
            statusStr,
            HiddenColumn(MakeColumn("cxColEnabled", "ENABLED", "Enabled", true)),
            plan};
}

// Chooses the row's colour from the stored row, not from the live task. A null result means no
// special style, which covers group rows, a null ENABLED and unknown states. Disabled is tested
// first, so it wins over whatever the status says.
const ui::TcxStyle* TaskRowStyle(const TDbGridModel& m, int row) {
    if (!ui::DmStyles || m.IsGroupRow(row)) return nullptr;
    const auto values = m.RowValues(row);
    const QVariant enabled = Field(m, values, "ENABLED");
    if (!enabled.isValid()) return nullptr;
    if (enabled.toInt() == 0) return &ui::DmStyles->cxStyleTasksDisabled;
    // The mask drops bit 7 before the comparison, so a status of 0x81 is coloured like 0x01.
    switch (Field(m, values, "STATUS").toInt() & 0x7F) {
        case tsIdle: return &ui::DmStyles->cxStyleTasksIdle;
        case tsWantRun: return &ui::DmStyles->cxStyleTasksWantRun;
        case tsRunning: return &ui::DmStyles->cxStyleTasksRunning;
        case tsSuspended: return &ui::DmStyles->cxStyleTasksSuspended;
        case tsSuspending: return &ui::DmStyles->cxStyleTasksSuspending;
        default: return nullptr;
    }
}

// The "Done meters" column as a bar of the percentage.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant v = index.data(Qt::DisplayRole);
        // Group rows and tasks without a live snapshot have no percentage to draw, so they get the
        // ordinary cell painting.
        if (!v.isValid() || index.data(ui::GroupRowRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The cell is drawn first without its text, which keeps the selection and row background
        // but stops the bare number from showing around the bar.
        background.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        // Keeps the bar and its caption within 0 to 100: a value of 104 is drawn as a full bar
        // reading "100%".
        bar.progress = std::clamp(v.toInt(), 0, 100);
        bar.text = QStringLiteral("%1%").arg(bar.progress);
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

// Keeps the scheduler away from the task list and the runs while the user
// interface changes them.
struct TSchedulerPause {
    TSchedulerPause() { PauseScheduler(); }
    // Resuming in the destructor covers early returns and exceptions too, so the pause lasts
    // exactly as long as the enclosing scope.
    ~TSchedulerPause() { ResumeScheduler(); }
    // A copy would resume the scheduler a second time, so copying is ruled out.
    TSchedulerPause(const TSchedulerPause&) = delete;
    TSchedulerPause& operator=(const TSchedulerPause&) = delete;
};

// Runs one set-up wizard by its entry point and returns the task id it gives back. An entry that
// yields no function returns -1, the same as a cancel, so callers need only one test.
int EditStep(const char* entry, int taskId) {
    const auto wizard = ui::TEntryPoints::Instance().Get<int(int)>(entry);
    return wizard ? wizard(taskId) : -1;
}

}  // namespace

class TFrSch::TRows : public QObject {
public:
    TRows(TDbConnection& db, QObject* parent) : QObject(parent), query(db, "ID_TSK"), model(query) {}
    // Must stay declared before the model, which is constructed on it: members are destroyed in
    // reverse order, so the model goes while its query still exists.
    TPagedQuery query;
    TDbGridModel model;
};

TFrSch::TFrSch(QWidget* dockPanel, TAMRObjectKind kind) : TAMRMainGridFrame(dockPanel, kind) {
    // Pairs with CloseSharedQuery in the destructor.
    DmMain->OpenSharedQuery(DmMain->QuTsk);
    // Owned by the frame as a QObject child, so no delete is needed in the destructor.
    rows_ = new TRows(DmMain->DbMain(), this);
    rows_->model.SetColumns(TaskColumns());
    rows_->model.RowStyle = TaskRowStyle;
    rows_->model.Reset([this] {
        // Only the SQL text is borrowed from the shared query; sorting and paging belong to the
        // frame's own query. Both SQL and sort are set before Open.
        rows_->query.SetSql({DmMain->QuTsk.Sql(), {}});
        rows_->query.SetSort({{"ID_TSK"}});
        rows_->query.Open();
    });
    SetDataSource(&rows_->model);
    cxGridDBTableView->KeyFieldNames = "ID_TSK";
    // A view does not take ownership of its delegates, so the delegate is given the view as parent
    // and goes with it.
    cxGridDBTableView->setItemDelegateForColumn(rows_->model.ColumnByName("cxColDoneMeters"),
                                                new TProgressDelegate(cxGridDBTableView));
    AcViewDetail->setEnabled(true);

    auto make = [this](const char* name, const char* text, const char* hint) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        // Commands start disabled because no row has been examined yet; UpdateFrameActions enables
        // those that fit the focused task.
        a->setEnabled(false);
        return a;
    };
    AcEnaDis = make("AcEnaDis", "Enable", "Enable or disable this task");
    AcStartStop = make("AcStartStop", "Start", "Start or stop this task");
    AcNew = make("AcNew", "&New task", "New task");
    AcNewPopup = make("AcNewPopup", "&New task...", "New task...");
    AcRemove = make("AcRemove", "&Remove task", "Remove task");
    AcTiming = make("AcTiming", "&Timing", "Timing");
    AcMeterSelection = make("AcMeterSelection", "&Meter selection", "Meter selection");
    AcExportSetup = make("AcExportSetup", "&Export setup", "&Export setup");
    // The two New actions need no focused task, so UpdateFrameActions leaves them alone and they
    // are tied to the schedule wizard's entry point instead.
    ui::TEntryPoints::Instance().BindAction(AcNew, ui::ep::kEditSchedule);
    ui::TEntryPoints::Instance().BindAction(AcNewPopup, ui::ep::kEditSchedule);
    // Timing, meter selection and export setup depend on which wizards are registered, so the
    // commands are worked out again when that set changes.
    connect(&ui::TEntryPoints::Instance(), &ui::TEntryPoints::Changed, this, [this] { UpdateFrameActions(); });

    connect(AcEnaDis, &QAction::triggered, this, [this] { AcEnaDisExecute(); });
    connect(AcStartStop, &QAction::triggered, this, [this] { AcStartStopExecute(); });
    connect(AcNew, &QAction::triggered, this, [this] { AcNewExecute(); });
    connect(AcNewPopup, &QAction::triggered, this, [this] { AcNewExecute(); });
    connect(AcRemove, &QAction::triggered, this, [this] { AcRemoveExecute(); });
    connect(AcTiming, &QAction::triggered, this, [this] { AcTimingExecute(); });
    connect(AcMeterSelection, &QAction::triggered, this, [this] { AcMeterSelectionExecute(); });
    connect(AcExportSetup, &QAction::triggered, this, [this] { AcExportSetupExecute(); });

    // The null entries fall where the context menu below gets its separators; keep the two orders
    // in step.
    TBGroupItem = {AcEnaDis, AcStartStop, nullptr, AcNew, AcRemove, nullptr, AcTiming, AcMeterSelection,
                   AcExportSetup};
    TBGroupItemPopup = {AcNewPopup};
    PMGridContent->addActions({AcEnaDis, AcStartStop});
    PMGridContent->addSeparator();
    PMGridContent->addActions({AcNew, AcRemove});
    PMGridContent->addSeparator();
    PMGridContent->addActions({AcTiming, AcMeterSelection, AcExportSetup});
}

TFrSch::~TFrSch() {
    // The test allows for the main data module being gone before the frame.
    if (DmMain) DmMain->CloseSharedQuery(DmMain->QuTsk);
}

// Returns -1 when no row has a usable key, a value the callers test for before they look up a
// task.
std::int64_t TFrSch::FocusedTaskId() const {
    const QVariant key = FocusedKey();
    return key.isValid() && !key.isNull() ? ui::KeyToId(key) : -1;
}

// Rebuilds state_ and the command captions from the focused row. The execute methods check state_
// again themselves, because they are public and can be called without the action being enabled.
void TFrSch::UpdateFrameActions() {
    QAction* const commands[] = {AcEnaDis, AcStartStop, AcRemove, AcEditDelete, AcTiming, AcMeterSelection,
                                 AcExportSetup};
    const TDbGridModel& m = rows_->model;
    const int row = cxGridDBTableView->FocusedRow();
    // The commands work on exactly one task, so no row, a group row or a selection of several
    // turns them all off. Clearing state_ as well makes the execute methods return at once.
    if (row < 0 || m.IsGroupRow(row) || ui::GetSelectedRecordCount(*cxGridDBTableView) > 1) {
        for (QAction* a : commands) a->setEnabled(false);
        state_ = {};
        return;
    }
    const auto values = m.RowValues(row);
    const QVariant kind = Field(m, values, "KIND");
    if (!kind.isValid()) return;
    TCommandState s;
    s.valid = true;
    s.id = Field(m, values, "ID_TSK").toLongLong();
    s.kind = kind.toInt();
    s.enabled = Field(m, values, "ENABLED").toInt() != 0;
    s.status = Field(m, values, "STATUS").toInt();
    state_ = s;

    const auto& entries = ui::TEntryPoints::Instance();
    // An enabled task can be started or stopped but not edited or removed; a disabled one is the
    // reverse. On-demand tasks cannot be toggled. A disabled periodic task, for instance, offers
    // "Enable" and "Remove task" while Start is greyed.
    AcEnaDis->setEnabled(s.kind != tkOnDemand);
    AcEnaDis->setText(s.enabled ? "Disable" : "Enable");
    AcStartStop->setEnabled(s.enabled);
    // Any status other than tsIdle gives "Stop", so a task still waiting to run already shows it.
    AcStartStop->setText(s.status != tsIdle ? "Stop" : "Start");
    AcRemove->setEnabled(!s.enabled);
    AcEditDelete->setEnabled(!s.enabled);
    AcTiming->setEnabled(!s.enabled && entries.Has(ui::ep::kEditSchedule));
    AcMeterSelection->setEnabled(!s.enabled && entries.Has(ui::ep::kEditTaskMeters));
    AcExportSetup->setEnabled(!s.enabled && entries.Has(ui::ep::kEditTaskExport));
}

void TFrSch::AcNewExecute() {
    const int id = EditStep(ui::ep::kEditSchedule, -1);
    if (id == -1) return;
    // The || stops at the first cancel: if meter selection is cancelled, the export step is not
    // opened.
    if (EditStep(ui::ep::kEditTaskMeters, id) == -1 || EditStep(ui::ep::kEditTaskExport, id) == -1) {
        DeleteTaskRows(id, DmMain->DbMain());
        RefreshAll();
        return;
    }
    // With no scheduler running there is no live task to add, so the new task exists only as
    // stored rows for now.
    if (TaskList && SchedulerThread) {
        int logHandle = -1;
        {
            // The log handle is read inside the same pause as the insertion, so the scheduler
            // cannot remove the new task in between. The block ends before the pane is touched,
            // keeping the pause short.
            TSchedulerPause pause;
            logHandle = TaskList->AddById(DmMain->DbMain(), id, SchedulerThread->Db(), SchedulerThread->Counters())
                            .GetLogHandle();
        }
        if (auto* pane = qobject_cast<TFrDetSch*>(DetailPane())) {
            // Noting the key here makes ShowDetail return early when the new row gets focus, since
            // its log is already on show.
            paneKey_ = QVariant(static_cast<qlonglong>(id));
            pane->ShowLog(logHandle, id);
        }
    }
    RefreshAll();
    QCoreApplication::processEvents();
    // Stored before the search, so that a row not yet loaded is looked for again on
    // WM_AMR_AFTERREFRESH. It is cleared only once the focus really is on the new task.
    pendingLocate_ = QVariant(static_cast<qlonglong>(id));
    LocateKey(pendingLocate_);
    if (FocusedTaskId() == id) pendingLocate_ = QVariant();
}

void TFrSch::EditFocused(const char* entry) {
    // Comparing the ids catches a focus that moved after state_ was filled, so the wizard cannot
    // open on a task other than the focused one.
    if (!state_.valid || state_.enabled || state_.id != FocusedTaskId()) return;
    const int id = EditStep(entry, static_cast<int>(state_.id));
    if (id == -1 || !TaskList) return;
    // Paused only after the wizard has closed, so the scheduler keeps working while the user
    // edits. Reload then brings the stored changes into the live task.
    TSchedulerPause pause;
    TaskList->WithTaskById(id, [](TTask& task) { task.Reload(DmMain->DbMain()); });
}

void TFrSch::AcTimingExecute() { EditFocused(ui::ep::kEditSchedule); }

void TFrSch::AcMeterSelectionExecute() { EditFocused(ui::ep::kEditTaskMeters); }

void TFrSch::AcExportSetupExecute() { EditFocused(ui::ep::kEditTaskExport); }

void TFrSch::DeleteSelected() {
    // Goes by the action's state, so the general delete command obeys the same conditions as
    // Remove.
    if (AcRemove->isEnabled()) AcRemoveExecute();
}

void TFrSch::AcRemoveExecute() {
    if (!state_.valid || state_.enabled || state_.id != FocusedTaskId()) return;
    // Asked before the pause, so an open question box does not hold up the scheduler.
    if (!ui::ShowBox(this, ui::TBoxKind::Question, kRemoveQuestion)) return;
    if (TaskList) {
        // Looked up once paused: a deletion by the scheduler shifts the indexes.
        TSchedulerPause pause;
        const int index = TaskList->IndexOfId(state_.id);
        // A negative index means the task has left the list in the meantime; nothing is deleted
        // then, and the refresh below still updates the rows.
        if (index >= 0) TaskList->DeleteByIndex(DmMain->DbMain(), index);
    }
    RefreshAll();
    UpdateFrameActions();
}

void TFrSch::AcEnaDisExecute() {
    if (!state_.valid || state_.kind == tkOnDemand || !TaskList) return;
    // Taken from the state behind the caption: with state_.enabled true the button reads "Disable"
    // and enable becomes false.
    const bool enable = !state_.enabled;
    {
        TSchedulerPause pause;
        TaskList->WithTaskById(state_.id, [enable](TTask& task) {
            task.SetEnabled(DmMain->DbMain(), enable);
            // Disabling also aborts a run in progress. A task that is merely waiting may have no
            // run object, hence the second test.
            if (!enable && task.GetStatus() != tsIdle)
                if (TRunningTask* run = task.GetRunningTask()) run->Abort(DmMain->DbMain());
        });
    }
    UpdateFrameActions();
}

void TFrSch::AcStartStopExecute() {
    if (!state_.valid || !state_.enabled || !TaskList) return;
    {
        TSchedulerPause pause;
        // The idle flag comes from state_, so the click does what the caption promised even if the
        // live status has changed since. Starting only marks the task as tsWantRun; no run is
        // created here.
        TaskList->WithTaskById(state_.id, [wasIdle = state_.status == tsIdle](TTask& task) {
            if (wasIdle) {
                // A task that started since the caption was set keeps its run.
                if (task.GetStatus() == tsIdle) task.SetStatus(tsWantRun);
            } else if (TRunningTask* run = task.GetRunningTask()) {
                // Stop acts only on an existing run; if it ended in the meantime, nothing happens.
                run->Abort(DmMain->DbMain());
            }
        });
    }
    UpdateFrameActions();
}

void TFrSch::ShowDetailPane() {
    if (!DetailPane()) SetDetailPane(ui::TAMRDetailFrame::Create<TFrDetSch>(this, false));
    // Forgetting the key lets the next ShowDetail pass its comparison and fill the pane, even for
    // the task shown before.
    paneKey_ = QVariant();
    TAMRMainGridFrame::ShowDetailPane();
}

void TFrSch::ShowDetail(const QVariant& key) {
    const bool empty = !key.isValid() || key.isNull();
    // An empty key while the list has rows is ignored, so the pane keeps its log through a passing
    // loss of focus. Only an empty list clears it.
    if (empty && rows_->model.rowCount() > 0) return;
    auto* pane = qobject_cast<TFrDetSch*>(DetailPane());
    // Repeated calls for the same task stop here, so the log is not handed over again.
    if (!pane || key == paneKey_) return;
    paneKey_ = key;
    if (empty || !TaskList) {
        pane->ShowLog(-1, -1);
        // A task that is not live yet (the scheduler starts after the first
        // view) is handed over once the rows are read again.
        if (!empty) paneKey_ = QVariant();
        return;
    }
    const std::int64_t id = ui::KeyToId(key);
    if (const auto task = TaskList->SnapshotById(id))
        pane->ShowLog(task->logHandle, static_cast<int>(id));
    else
        paneKey_ = QVariant();
}

// Sorts notices into those meant for the detail pane, those that change the list and those left to
// the base class.
void TFrSch::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_AMR_RESULTSLOGCHANGED:
        case WM_AMR_DETAILSLOGCHANGED:
        case WM_AMR_TASKMETERSTATUS: {
            const std::int64_t id = FocusedTaskId();
            // These notices carry the task id in lParam. With task 12 focused, one for task 15 is
            // dropped, because the pane shows only the focused task.
            if (TaskList && DetailPane() && id != -1 && TaskList->IndexOfId(id) >= 0 && id == lParam)
                ui::PostAMRMessage(DetailPane(), msg, wParam, lParam);
            return;
        }
        case WM_AMR_MEMBERSCHANGED: {
            const std::int64_t id = FocusedTaskId();
            if (TaskList && DetailPane() && id != -1 && TaskList->IndexOfId(id) >= 0)
                ui::PostAMRMessage(DetailPane(), WM_AMR_TASKMETERSTATUS, 0, static_cast<std::intptr_t>(id));
            return;
        }
        case WM_AMR_TASKDELETED: RefreshAll(); return;
        case WM_AMR_AFTERREFRESH:
            // The base class handles the refresh first, since the new row can be found only once
            // the rows have been read again.
            TAMRMainGridFrame::AMRMessage(msg, wParam, lParam);
            if (pendingLocate_.isValid()) {
                LocateKey(pendingLocate_);
                if (FocusedTaskId() == ui::KeyToId(pendingLocate_)) pendingLocate_ = QVariant();
            }
            return;
        default: TAMRMainGridFrame::AMRMessage(msg, wParam, lParam); return;
    }
}

// Called by the initializer of kRegistered, where the comma operator turns the void call into a
// true value. This runs during static initialization, so the lambdas only store code for later and
// nothing here touches DmMain or TaskList.
void RegisterTasksFrameClass() {
    ui::RegisterFrameClass(okTasks, [](QWidget* panel, TAMRObjectKind kind, int) -> ui::TAMRMainFrame* {
        return ui::TAMRMainFrame::Create<TFrSch>(panel, kind);
    });
    ui::TEntryPoints::Instance().Register<void(ui::TAMRMainGridFrame*)>(
        ui::ep::kTaskConfigurationWizard, [](ui::TAMRMainGridFrame* frame) {
            // A frame of another class fails the cast, and the wizard entry then does nothing.
            if (auto* tasks = qobject_cast<TFrSch*>(frame)) tasks->AcNewExecute();
        });
}

namespace {
// The program links this library whole, so the frame class is there from the start.
const bool kRegistered = (RegisterTasksFrameClass(), true);
}  // namespace

}  // namespace wizards
