// The base of the list frames: one paged query shown in a grid, the focused
// key kept across every reload, a detail pane docked under the grid, the
// edit actions routed to the grid or the pane, and the rows handed to the
// record editors opened from the list.
//
// A change notice (WM_AMR_DATACHANGED) restarts a 500 ms timer, so a burst
// of notices costs one reopen after the last one; the shared-list bracket
// (WM_AMR_BEFOREREFRESH / WM_AMR_AFTERREFRESH) keeps the focused key around
// the main form's reopen. The frame does not own the editors registered with
// it: when it goes first it hands them its rows and detaches them.
//
// Frames are made with TAMRMainFrame::Create so that the layout and settings
// load once the object is complete (their key carries the class name).
// Main thread only; query failures pass to the application's handler.
//
// TAMRMarkedMainGridFrame adds the read marking of the readings and
// occurrences lists (SYSREAD), which show the current table or one month of
// the archive.
#pragma once

#include "host/ui/frames/Fr_AMRMainFrame.h"
#include "host/ui/frames/Un_DbGrid.h"

#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSplitter;
class QTimer;

namespace engine {
class TArchiveAdmin;
class TDbConnection;
}

namespace ui {

class TAMRDetailFrame;
class TFoAMRDetail;

class TAMRMainGridFrame : public TAMRMainFrame {
    Q_OBJECT
public:
    TAMRMainGridFrame(QWidget* dockPanel, engine::TAMRObjectKind kind, TDbGridModel* dataSource = nullptr);
    ~TAMRMainGridFrame() override;

    QWidget* cxGrid;
    TDbGridView* cxGridDBTableView;
    QSplitter* Splitter;
    QMenu* PMGridContent;
    QTimer* TiUpdate;

    void SetDataSource(TDbGridModel* dataSource);
    TDbGridModel* DataSource() const { return cxGridDBTableView->GridModel(); }

    // The key of the focused data row (invalid for none or a group row) and
    // the one before the last move onto a data row.
    QVariant FocusedKey() const { return currentKey_; }
    QVariant PreviousKey() const { return previousKey_; }

    void InitFrame() override;
    void FocusFrame() override;
    void ReportRecordCount() override;
    void ApplyStyles() override;
    void UpdateActions() override;
    virtual void DeleteSelected() {}
    virtual void RestoreFocus();
    virtual void LocateKey(const QVariant& key);
    virtual void ShowDetail(const QVariant& key);
    virtual void LoadSettings();
    virtual void SaveSettings();
    // Descendants create their pane (SetDetailPane) and then call this.
    virtual void ShowDetailPane();
    virtual void HideDetailPane();

    TAMRDetailFrame* DetailPane() const { return pane_; }
    // The frame owns the pane from here on.
    void SetDetailPane(TAMRDetailFrame* pane);

    void RegisterDetailWindow(TFoAMRDetail* editor);
    void UnregisterDetailWindow(TFoAMRDetail* editor);
    const std::vector<TFoAMRDetail*>& DetailWindows() const { return editors_; }

    // 0 first, 1 previous, 2 next, 3 last (no wrapping); the list's focus
    // moves along. Empty when the grid is grouped.
    QVariant GetNeighbourKey(const QVariant& key, int direction);
    // Keys of the selected data rows, in row order.
    void GetSelectedKeys(std::vector<std::int64_t>& keys) const;
    void HandOverRecordList();

    // The grid or one of its children has the input focus.
    bool GridFocused() const;
    // The grid for an export; valid while the frame lives.
    const engine::IGridExportSource& ExportSource() const { return *exportSource_; }

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void resizeEvent(QResizeEvent* e) override;
    // The view's focused row changed.
    virtual void FocusedRecordChanged();
    virtual void TiUpdateTimer();
    // For a frame whose query goes before the base's destructor runs: what the
    // base does on closing, then the grid lets go of its data source.
    void ReleaseBeforeQuery();
    // A disabled action of the frame, with the object name when one is given.
    QAction* NewFrameAction(const QString& text, const char* objectName = nullptr);

    std::int64_t ChangedId = -1;
    std::string settingsKey_;

private:
    void EditAction(QAction* paneAction, const std::function<void()>& gridAction);
    // The update timer stopped, the pane hidden, the record list handed over,
    // the settings and layout stored.
    void FinishViewing();

    TAMRDetailFrame* pane_ = nullptr;
    std::vector<TFoAMRDetail*> editors_;
    QVariant currentKey_;
    QVariant previousKey_;
    QVariant rememberedKey_;
    std::unique_ptr<TDbGridExportSource> exportSource_;
    bool resizeHooked_ = false;
    QMetaObject::Connection focusConnection_;
};

class TAMRMarkedMainGridFrame : public TAMRMainGridFrame {
    Q_OBJECT
public:
    // keyFieldName: the table's key (for example "ID_EVN"); marking runs on
    // db in archive's current table; archiveNodeId: the view's tree folder.
    TAMRMarkedMainGridFrame(QWidget* dockPanel, engine::TAMRObjectKind kind, TDbGridModel* dataSource,
                            std::string keyFieldName, engine::TArchiveAdmin* archive, int archiveNodeId,
                            engine::TDbConnection* markingDb);

    void DeleteSelected() override;
    virtual void SetArchiveNode(int nodeId);
    bool ShowsCurrentTable() const { return currentTables_; }

    QAction* AcMarkAsBrowsed;
    QAction* AcMarkAsNonbrowsed;
    QAction* AcMarkAllAsBrowsed;
    QTimer* TiMark;
    QTimer* TiUpdateArchive;

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void FocusedRecordChanged() override;
    void TiUpdateTimer() override;
    // After rows were deleted: an archive month, which change notices do not
    // refresh, reloads at once; then the notice goes out for the other lists.
    void RefreshAfterDelete();

private:
    void ShowMarkingActions();
    void TiMarkTimer();
    void TiUpdateArchiveTimer();
    void MarkSelected(bool flag);
    const TcxStyle* RowStyle(const TDbGridModel& model, int row) const;

    std::string keyFieldName_;
    engine::TArchiveAdmin* archive_;
    int archiveNodeId_;
    engine::TDbConnection* markingDb_;
    bool currentTables_ = true;
    QVariant pendingKey_;  // the unread row waiting for its mark
    double movedDay_ = 0;
};

}  // namespace ui
