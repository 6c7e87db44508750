// The pane under the tasks list and the receivers list. In task mode it
// shows the focused task's metering points with their readout states
// ("Progress of reading") and the two sections of the task's log ("Results
// of reading", "Readout details"); in receiver mode only the two log pages.
//
// The pane does not follow the list's key: the list hands it a log handle
// and an owner id (ShowLog) and forwards the notices that concern them. The
// log viewers are virtual: they keep a line count and a width and ask the
// log manager for the lines they paint. The pane only reads the log handle,
// which belongs to the task or receiver. Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRDetailFrame.h"

#include <cstdint>
#include <memory>

class QAction;
class QTabWidget;
class QToolButton;

namespace ui {
class TDbGridExportSource;
class TDbGridView;
class TScrollAfLineViewer;
}  // namespace ui

namespace wizards {

class TDmDetSch;

class TFrDetSch : public ui::TAMRDetailFrame {
    Q_OBJECT
public:
    // owner: the list frame.
    TFrDetSch(QWidget* owner, bool receiverMode);
    ~TFrDetSch() override;

    // Switches the pane to a log (-1: none, the information panel).
    void ShowLog(int logHandle, int ownerId);

    void UpdateActions() override;
    void ApplyStyles() override;
    void AfterCreate() override;

    bool ReceiverMode() const { return receiverMode_; }
    int LogHandle() const { return logHandle_; }
    int OwnerId() const { return ownerId_; }
    TDmDetSch* DmDetSch() const { return dm_; }
    // The count last shown by the viewer of a section (0 results, 1 details).
    int ShownLineCount(int section) const { return lineCounts_[section]; }

    QTabWidget* PCLogs;
    QWidget* TSProgress;
    QWidget* TSResults;
    QWidget* TSDetails;
    QWidget* cxGrid = nullptr;
    ui::TDbGridView* cxGridDBTableView = nullptr;
    ui::TScrollAfLineViewer* ALVResults;
    ui::TScrollAfLineViewer* ALVDetails;
    QAction* AcPauseLog;
    QAction* AcClearLog;
    // The pause toggle of each log page (0 results, 1 details).
    QToolButton* TBPause[2];

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The section of the active page; -1 on "Progress of reading".
    int ActiveSection() const;
    ui::TScrollAfLineViewer* Viewer(int section) const;
    void PCLogsChange();
    void RefreshViewer(int section);
    void AcPauseLogExecute();
    void AcClearLogExecute();
    void AcEditCopyExecute();
    void AcEditDeleteExecute();
    void DblClick();
    ui::TScrollAfLineViewer* MakeLogPage(QWidget* page, int section);

    TDmDetSch* dm_ = nullptr;
    std::unique_ptr<ui::TDbGridExportSource> exportSource_;
    bool receiverMode_;
    int logHandle_ = -1;
    int ownerId_ = -1;
    int lineCounts_[2] = {0, 0};
};

// Registers the pane's entry points (ep::kTaskDetailPane, ep::kShowDetailLog).
void RegisterTaskDetailPane();

}  // namespace wizards
