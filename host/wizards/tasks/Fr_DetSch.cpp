/*
 * Shows one log, given by a handle and an owner id, on tabs: a grid of the owner's metering points
 * and two line viewers for the log's sections. ShowLog stores the pair and PCLogsChange then loads
 * the visible tab; notices arriving in event() refresh a tab only while it is the visible one. Log
 * text isn't kept here: the viewers fetch lines by index from the log file manager, bounded by
 * lineCounts_. In receiver mode the grid and its data module are not created, so code shared by
 * both modes tests for them.
 */
#include "host/wizards/tasks/Fr_DetSch.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/channels/Fr_Rcv.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "host/wizards/tasks/Dm_DetSch.h"

namespace wizards {

using namespace engine;
using ui::TScrollAfLineViewer;

TFrDetSch::TFrDetSch(QWidget* owner, bool receiverMode) : TAMRDetailFrame(owner), receiverMode_(receiverMode) {
    auto* layout = new QVBoxLayout(PnlBottomDetail);
    layout->setContentsMargins(0, 0, 0, 0);
    PCLogs = new QTabWidget(PnlBottomDetail);
    PCLogs->setObjectName("PCLogs");
    layout->addWidget(PCLogs);

    // Both actions must exist before the MakeLogPage calls below, which put AcClearLog on each
    // page's tool bar.
    AcPauseLog = new QAction("Pause", this);
    AcPauseLog->setObjectName("AcPauseLog");
    AcPauseLog->setToolTip("Pause");
    AcClearLog = new QAction("Clear log", this);
    AcClearLog->setObjectName("AcClearLog");
    AcClearLog->setToolTip("Clear log");

    TSProgress = new QWidget(PCLogs);
    TSProgress->setObjectName("TSProgress");
    auto* progressLayout = new QVBoxLayout(TSProgress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    if (!receiverMode_) {
        dm_ = new TDmDetSch(DmMain->DbMain(), this);
        cxGrid = new QWidget(TSProgress);
        cxGrid->setObjectName("cxGrid");
        auto* gridLayout = new QVBoxLayout(cxGrid);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        cxGridDBTableView = new ui::TDbGridView(cxGrid, "cxGridDBTableView");
        cxGridDBTableView->SetColumnAutoWidth(false);
        cxGridDBTableView->SetGridModel(&dm_->DSMstSts);
        cxGridDBTableView->KeyFieldNames = "ID_MST";
        gridLayout->addWidget(cxGridDBTableView);
        progressLayout->addWidget(cxGrid);
        exportSource_ = std::make_unique<ui::TDbGridExportSource>(*cxGridDBTableView);
        // A Qt item view gets its selection model along with its model, so this connection has to
        // follow SetGridModel.
        connect(cxGridDBTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { UpdateActions(); });
        connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { DblClick(); });
    }
    TSResults = new QWidget(PCLogs);
    TSResults->setObjectName("TSResults");
    TSDetails = new QWidget(PCLogs);
    TSDetails->setObjectName("TSDetails");
    ALVResults = MakeLogPage(TSResults, lsBasic);
    ALVResults->setObjectName("ALVResults");
    ALVDetails = MakeLogPage(TSDetails, lsDetail);
    ALVDetails->setObjectName("ALVDetails");
    PCLogs->addTab(TSProgress, "Progress of reading");
    PCLogs->addTab(TSResults, "Results of reading");
    PCLogs->addTab(TSDetails, "Readout details");
    // The pause buttons are plain tool buttons not bound to the action, so its enabled state is
    // copied to them here. The handler touches both buttons, hence the connection comes after both
    // pages are made.
    connect(AcPauseLog, &QAction::changed, this, [this] {
        for (QToolButton* b : TBPause) b->setEnabled(AcPauseLog->isEnabled());
    });
    AcPauseLog->setEnabled(false);
    AcClearLog->setEnabled(false);
    connect(AcClearLog, &QAction::triggered, this, [this] { AcClearLogExecute(); });

    AcFileExportData->setEnabled(false);
    AcFileExport->setEnabled(true);
    connect(AcEditCopy, &QAction::triggered, this, [this] { AcEditCopyExecute(); });
    // Cut on a log tab copies and then clears the view. On the grid tab the delete step does
    // nothing, so no metering point can be removed this way.
    connect(AcEditCut, &QAction::triggered, this, [this] {
        AcEditCopyExecute();
        AcEditDeleteExecute();
    });
    connect(AcEditDelete, &QAction::triggered, this, [this] { AcEditDeleteExecute(); });
    // Applies to the grid alone; UpdateActions disables the action on the log tabs.
    connect(AcEditSelectAll, &QAction::triggered, this, [this] {
        if (logHandle_ == -1 || ActiveSection() != -1 || !cxGridDBTableView) return;
        cxGridDBTableView->BeginUpdate();
        cxGridDBTableView->selectAll();
        cxGridDBTableView->EndUpdate();
    });
    connect(AcFileExport, &QAction::triggered, this, [this] {
        if (logHandle_ == -1 || ActiveSection() != -1 || !exportSource_) return;
        ui::RunGridExport(this, *exportSource_, RegistryRootKey + "\\Export");
    });

    // The pane starts in the same state that ShowLog(-1) leaves: the info panel visible, the tabs
    // hidden.
    PnlBottomDetail->hide();
    PnlTopDetail->hide();
    PnlInfo->show();
}

// This body runs before Qt deletes the child widgets, so the grid still exists when its layout is
// stored. Closing the task meters also stops a waiting reload.
TFrDetSch::~TFrDetSch() {
    if (cxGrid) ui::StoreGridLayout(*cxGrid, RegistryKey());
    if (dm_) dm_->CloseTaskMeters();
}

void TFrDetSch::AfterCreate() {
    TAMRDetailFrame::AfterCreate();
    if (receiverMode_) {
        // The tab is hidden, not removed, so the page stays in PCLogs. Another tab must be
        // current, because ActiveSection would take the progress page for the grid.
        PCLogs->setTabVisible(PCLogs->indexOf(TSProgress), false);
        PCLogs->setCurrentWidget(TSResults);
    } else {
        ui::RestoreGridLayout(*cxGrid, RegistryKey());
        PCLogs->setCurrentWidget(TSProgress);
    }
    // Connected only now, so that restoring the page does not count as a change.
    connect(PCLogs, &QTabWidget::currentChanged, this, [this] { PCLogsChange(); });
}

// Builds one log page: a bar with pause and clear above a viewer. The section number is also the
// index into TBPause and lineCounts_, and the callbacks capture it so each viewer reads its own
// section.
TScrollAfLineViewer* TFrDetSch::MakeLogPage(QWidget* page, int section) {
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    auto* bar = new QToolBar(page);
    TBPause[section] = new QToolButton(bar);
    TBPause[section]->setObjectName(section == lsBasic ? "TBResultsPause" : "TBDetailsPause");
    TBPause[section]->setText("Pause");
    TBPause[section]->setToolTip("Pause");
    TBPause[section]->setCheckable(true);
    TBPause[section]->setEnabled(false);
    // Connected to clicked, not toggled: PCLogsChange sets the check mark from the log's stored
    // state, and setChecked emits toggled but not clicked. Restoring the mark therefore doesn't
    // write the pause state back.
    connect(TBPause[section], &QToolButton::clicked, this, [this] { AcPauseLogExecute(); });
    bar->addWidget(TBPause[section]);
    bar->addAction(AcClearLog);
    pageLayout->addWidget(bar);
    auto* viewer = new TScrollAfLineViewer(page);
    viewer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Called by the viewer for the text of a line. An empty log still has one line in the viewer
    // while lineCounts_ is 0, so index 0 fails the range check and comes back blank without a
    // read.
    viewer->OnGetText = [this, section](int index) -> TScrollAfLineViewer::TLine {
        auto logs = GetLogFileManager();
        if (logHandle_ == -1 || !logs || index < 0 || index >= lineCounts_[section]) return {};
        try {
            const TLogLine line = logs->ReadViewLine(logHandle_, static_cast<TLogSection>(section), index);
            return {QString::fromStdString(line.text), ui::ColorToQColor(line.colour)};
        } catch (const std::exception&) {
            // A view trimmed or closed since the count was taken shows the line empty.
            return {};
        }
    };
    // Both objects are watched because in a Qt scroll area mouse events reach the viewport while
    // key events go to the widget itself.
    viewer->viewport()->installEventFilter(this);
    viewer->installEventFilter(this);
    pageLayout->addWidget(viewer, 1);
    return viewer;
}

// Returns the log section of the visible tab, or -1 for the grid page. Callers use -1 to mean "not
// a log", so it must be tested before indexing TBPause or lineCounts_.
int TFrDetSch::ActiveSection() const {
    QWidget* page = PCLogs->currentWidget();
    if (page == TSResults) return lsBasic;
    if (page == TSDetails) return lsDetail;
    return -1;
}

TScrollAfLineViewer* TFrDetSch::Viewer(int section) const { return section == lsBasic ? ALVResults : ALVDetails; }

// A call with the same handle and owner returns at once, so repeating it doesn't reload anything.
// A change in either one resets both viewers, including the hidden one, so that no lines of the
// former log remain counted.
void TFrDetSch::ShowLog(int logHandle, int ownerId) {
    if (logHandle == logHandle_ && ownerId == ownerId_) return;
    TiUpdateDetail->stop();
    logHandle_ = logHandle;
    ownerId_ = ownerId;
    for (int s : {0, 1}) {
        lineCounts_[s] = 0;
        Viewer(s)->SetLineCount(1);
        Viewer(s)->viewport()->update();
    }
    // Handle -1 means no log is chosen: the query is closed, a waiting reload is dropped and the
    // info panel takes the place of the tabs.
    if (logHandle_ == -1) {
        if (dm_) dm_->CloseTaskMeters();
        PnlBottomDetail->hide();
        PnlTopDetail->hide();
        PnlInfo->show();
        UpdateActions();
        return;
    }
    PnlBottomDetail->show();
    PnlTopDetail->setVisible(TopPanelVisible);
    PnlInfo->hide();
    // Called directly because the current tab hasn't changed, so QTabWidget emits no signal that
    // would load it.
    PCLogsChange();
}

// Loads whatever the visible tab needs and sets the log actions to match. It runs on a tab change
// and from ShowLog.
void TFrDetSch::PCLogsChange() {
    if (logHandle_ == -1) return;
    const int section = ActiveSection();
    if (section == -1) {
        AcPauseLog->setEnabled(false);
        AcClearLog->setEnabled(false);
        // The owner id serves as the task id here; ReloadTaskMeters ignores -1.
        if (dm_) dm_->ReloadTaskMeters(ownerId_, *cxGridDBTableView);
    } else {
        // Leaving the grid closes its query, so a running task causes no reloads for rows nobody
        // sees.
        if (dm_) dm_->CloseTaskMeters();
        AcPauseLog->setEnabled(true);
        AcClearLog->setEnabled(true);
        bool paused = false;
        if (auto logs = GetLogFileManager()) {
            try {
                paused = logs->GetPaused(logHandle_, static_cast<TLogSection>(section));
            } catch (const ELogFilesException&) {
                paused = false;
            }
        }
        // The check mark must be set before RefreshViewer, which reads it to decide whether the
        // view is paused.
        TBPause[section]->setChecked(paused);
        RefreshViewer(section);
    }
    UpdateActions();
}

// Takes the current line count and width from the log manager and moves the viewer to the end. It
// does nothing for a hidden or paused section, so callers needn't test for that; a hidden one is
// brought up to date by PCLogsChange when its tab is opened.
void TFrDetSch::RefreshViewer(int section) {
    if (logHandle_ == -1 || ActiveSection() != section || TBPause[section]->isChecked()) return;
    TScrollAfLineViewer* viewer = Viewer(section);
    auto logs = GetLogFileManager();
    int count = 0;
    int width = 1;
    if (logs) {
        try {
            count = logs->GetViewLineCount(logHandle_, static_cast<TLogSection>(section));
            width = logs->GetViewMaxLineLength(logHandle_, static_cast<TLogSection>(section));
        } catch (const ELogFilesException&) {
            // The owner's log is gone; the list switches the pane away next.
            count = 0;
        }
    }
    // The count is stored before the viewer is told, since OnGetText returns blanks for indexes at
    // or above it. With 120 lines the caret goes to index 119; with none the viewer gets one blank
    // line and the caret goes to 0.
    lineCounts_[section] = count;
    viewer->SetLineCount(std::max(1, count));
    viewer->SetMaxLineLength(width);
    viewer->SetCaretLine(std::max(0, count - 1));
    viewer->viewport()->update();
}

void TFrDetSch::AcPauseLogExecute() {
    const int section = ActiveSection();
    if (logHandle_ == -1 || section == -1) return;
    // The button has already switched when clicked arrives, so this is the new state. On resuming,
    // the refresh picks up the lines added meanwhile.
    const bool paused = TBPause[section]->isChecked();
    if (auto logs = GetLogFileManager()) logs->SetPaused(logHandle_, static_cast<TLogSection>(section), paused);
    if (!paused) RefreshViewer(section);
}

void TFrDetSch::AcClearLogExecute() {
    const int section = ActiveSection();
    if (logHandle_ == -1 || section == -1) return;
    if (auto logs = GetLogFileManager()) logs->ClearView(logHandle_, static_cast<TLogSection>(section));
    // The viewer is emptied by hand because RefreshViewer returns early on a paused section and
    // would leave the old lines on screen. When not paused, the refresh then takes the real count
    // from the manager.
    lineCounts_[section] = 0;
    Viewer(section)->SetLineCount(1);
    Viewer(section)->viewport()->update();
    RefreshViewer(section);
    UpdateActions();
}

void TFrDetSch::AcEditCopyExecute() {
    if (logHandle_ == -1) return;
    const int section = ActiveSection();
    if (section == -1) {
        if (cxGridDBTableView) ui::CopySelectedRows(*cxGridDBTableView);
    } else if (lineCounts_[section] > 0) {
        Viewer(section)->CopyToClipboard();
    }
}

void TFrDetSch::AcEditDeleteExecute() {
    if (logHandle_ != -1 && ActiveSection() != -1) AcClearLogExecute();
}

// Derives the edit and export actions from the visible tab and its content. It has to be called
// after changes to the selection, the line counts or the tab, since nothing here polls for them.
void TFrDetSch::UpdateActions() {
    const int section = ActiveSection();
    if (section == -1) {
        const bool rows = dm_ && dm_->QuMstSts.Active() && dm_->QuMstSts.RecordCount() > 0;
        AcEditCut->setEnabled(false);
        AcEditPaste->setEnabled(false);
        AcEditDelete->setEnabled(false);
        AcEditSelectAll->setEnabled(true);
        AcFileExportData->setEnabled(false);
        // Grid export needs an open query with at least one row and a registered export entry.
        AcFileExport->setEnabled(rows && ui::TEntryPoints::Instance().Has(ui::ep::kGridExport));
        AcEditCopy->setEnabled(cxGridDBTableView && ui::GetSelectedRecordCount(*cxGridDBTableView) > 0);
    } else {
        // Everything is switched off first; cut, copy and delete then come back if the section has
        // lines.
        for (QAction* a :
             {AcEditCut, AcEditCopy, AcEditPaste, AcEditDelete, AcEditSelectAll, AcFileExport, AcFileExportData})
            a->setEnabled(false);
        if (logHandle_ != -1 && lineCounts_[section] > 0)
            for (QAction* a : {AcEditCut, AcEditCopy, AcEditDelete}) a->setEnabled(true);
    }
    TAMRDetailFrame::UpdateActions();
}

void TFrDetSch::ApplyStyles() {
    if (cxGridDBTableView && ActiveSection() == -1) cxGridDBTableView->viewport()->update();
}

void TFrDetSch::DblClick() {
    const int row = cxGridDBTableView->FocusedRow();
    // A group row stands for no single metering point, so there is no key to open. dm_ needs no
    // test, as the double click is connected only when the data module was created.
    if (row < 0 || dm_->DSMstSts.IsGroupRow(row)) return;
    const std::string folder = DmMain ? DmMain->DbMain().Directory().string() : std::string();
    ui::OpenMeterEditor(dm_->DSMstSts.Key(row), folder, cxGridDBTableView);
}

// Handles the notices posted to the pane. A burst of equal notices is answered once: the refresh
// reads the current state, so those of the same type still queued have nothing to add and are
// removed.
bool TFrDetSch::event(QEvent* e) {
    if (const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e)) {
        const std::uint32_t msg = m->Msg();
        switch (msg) {
            case WM_AMR_RESULTSLOGCHANGED:
            case WM_AMR_DETAILSLOGCHANGED:
                QCoreApplication::removePostedEvents(this, ui::AMRMessageEventType(msg));
                RefreshViewer(msg == WM_AMR_RESULTSLOGCHANGED ? lsBasic : lsDetail);
                UpdateActions();
                return true;
            case WM_AMR_TASKMETERSTATUS:
                // LParam carries the task id. With a log tab visible the notice is dropped, since
                // opening the grid tab asks for a reload anyway.
                if (dm_ && ActiveSection() == -1) dm_->ReloadTaskMeters(m->LParam(), *cxGridDBTableView);
                QCoreApplication::removePostedEvents(this, ui::AMRMessageEventType(msg));
                return true;
            default: break;
        }
    }
    return TAMRDetailFrame::event(e);
}

// Refreshes the actions after a mouse button or key is released in a viewer. The event is then
// passed on, so the viewer still handles it.
bool TFrDetSch::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == ALVResults || watched == ALVDetails || watched == ALVResults->viewport() ||
         watched == ALVDetails->viewport()) &&
        (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyRelease))
        UpdateActions();
    return TAMRDetailFrame::eventFilter(watched, e);
}

// Registers two entries, one that creates the pane and one that shows a log in it, so callers need
// just the base frame type and not this class.
void RegisterTaskDetailPane() {
    auto& entries = ui::TEntryPoints::Instance();
    entries.Register<ui::TAMRDetailFrame*(ui::TAMRMainGridFrame*, bool)>(
        ui::ep::kTaskDetailPane, [](ui::TAMRMainGridFrame* owner, bool receiverMode) -> ui::TAMRDetailFrame* {
            return ui::TAMRDetailFrame::Create<TFrDetSch>(owner, receiverMode);
        });
    entries.Register<void(ui::TAMRDetailFrame*, int, int)>(
        ui::ep::kShowDetailLog, [](ui::TAMRDetailFrame* pane, int logHandle, int ownerId) {
            // A pane of another class fails the cast and the call has no effect.
            if (auto* p = qobject_cast<TFrDetSch*>(pane)) p->ShowLog(logHandle, ownerId);
        });
}

namespace {
// The program links this library whole, so the entries are there from the start.
const bool kRegistered = (RegisterTaskDetailPane(), true);
}  // namespace

}  // namespace wizards
