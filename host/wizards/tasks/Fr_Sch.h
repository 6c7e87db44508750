// The list of the "Tasks" folder: one row per task of the main module's
// shared task list, coloured by the task's state, with the task commands
// (new task through the three set-up wizards, timing, meter selection,
// export setup, remove, enable or disable, start or stop) and the task pane
// docked below it, to which it forwards the notices of the focused task.
//
// The frame edits no table itself: the wizards (entry points) write the task
// tables, and the live tasks of the TaskList are reloaded, toggled or
// aborted through their own operations. The toggle and start/stop commands
// act on the task state their captions were built from, never on the
// caption's text. Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRMainGridFrame.h"

#include <cstdint>

class QAction;

namespace wizards {

class TFrSch : public ui::TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrSch(QWidget* dockPanel, engine::TAMRObjectKind kind);
    ~TFrSch() override;

    void UpdateFrameActions() override;
    void DeleteSelected() override;
    void ShowDetail(const QVariant& key) override;
    void ShowDetailPane() override;

    // The New chain: schedule, meters, export; a cancel in the second or third
    // step deletes what the first stored.
    void AcNewExecute();
    void AcTimingExecute();
    void AcMeterSelectionExecute();
    void AcExportSetupExecute();
    void AcRemoveExecute();
    void AcEnaDisExecute();
    void AcStartStopExecute();

    QAction* AcEnaDis;
    QAction* AcStartStop;
    QAction* AcNew;
    QAction* AcNewPopup;  // the tool area's "&New task..."
    QAction* AcRemove;
    QAction* AcTiming;
    QAction* AcMeterSelection;
    QAction* AcExportSetup;

    // The focused task's state the commands were last set from.
    struct TCommandState {
        bool valid = false;
        std::int64_t id = -1;
        std::int32_t kind = 0;
        bool enabled = false;
        std::int32_t status = 0;
    };
    const TCommandState& CommandState() const { return state_; }

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    std::int64_t FocusedTaskId() const;
    // Runs a set-up wizard on the focused task and reloads the live task after OK.
    void EditFocused(const char* entry);
    class TRows;
    TRows* rows_;
    TCommandState state_;
    QVariant paneKey_;
    QVariant pendingLocate_;  // the new task to focus once the list has it
};

// Registers the frame class of the Tasks folder and the view's "Task
// configuration wizard..." entry.
void RegisterTasksFrameClass();

}  // namespace wizards
