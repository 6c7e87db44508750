// The export-set frame: the result of one export set in a read-only grid,
// with the time range of the last refresh above it and its commands in a
// toolbar (export to a file, edit the set, refresh, automatic update, add a
// quick set to the export list) with the row count at the right end.
//
// The frame owns the set's TExport (its own database connection). A refresh
// reads the whole result once into the grid, so sorting and the date filters
// of the grid work on the rows in memory; the count is that of the result,
// not of the rows a filter leaves. Notifications posted to the frame
// (WM_AMR_DATACHANGED, WM_AMR_COUNTERUNITSCHANGED, WM_AMR_METERSCHANGED,
// WM_AMR_COUNTERNAMESCHANGED) restart the 2000 ms timer while automatic update
// is on; queued duplicates of WM_AMR_DATACHANGED are dropped, so a burst of
// readings costs one refresh.
//
// The grid layout (column order, widths, visibility, sort) lives in the set's
// layout file: restored whenever the columns are rebuilt, stored when the
// frame goes, except for a quick set, whose definition the runner deletes.
//
// Main thread only. The constructor raises what TExport's does; refresh and
// reload errors propagate after the progress window is hidden, the grid then
// shows no rows.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/engine/export/Un_Export.h"

class QAction;
class QLabel;
class QTableView;
class QTimer;
class QToolBar;

namespace wizards {

class TExportGridModel;
class TExportFilterModel;
struct TProgressHook;

class TFrExport : public QWidget {
    Q_OBJECT
public:
    TFrExport(QWidget* owner, std::int32_t exportSetId, const std::filesystem::path& databaseDir);
    ~TFrExport() override;

    void RefreshData(bool rebuild);
    // Reads the definition again and rebuilds the columns.
    void Reload();
    // The window is closing: no further automatic refresh, and the layout
    // is stored (unless the set is a quick one).
    void Stop();

    engine::TExport& Export() { return *export_; }
    const std::filesystem::path& DatabaseDir() const { return databaseDir_; }
    const std::filesystem::path& LayoutFileName() const { return layoutFileName_; }
    bool RebuildPending() const { return rebuildPending_; }
    // Rows of the result of the last refresh (0 after a failed one).
    int ResultCount() const;

    QWidget* PnlDate;
    QLabel* LblDate;
    QToolBar* ToolBar;
    QTableView* cxGridDBTableView;
    QAction* AcExport;
    QAction* AcExportData;
    QAction* AcExportWizard;
    QAction* AcRefresh;
    QAction* AcAutoUpdate;
    QAction* AcAddExport;  // shown in the toolbar as TBItemAddExport
    QLabel* LblCount;
    QTimer* TiUpdate;

    // The input box of "Add this export set into export list": the text, or
    // nullopt on Cancel. Tests replace it.
    static std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt,
                                                const QString& text)>
        InputBox;

signals:
    // A refresh or reload finished (also after a failure).
    void Refreshed();
    // The set's name may have changed (reload, added to the export list).
    void CaptionChanged();

protected:
    bool event(QEvent* e) override;

private:
    void SetupLoaded(const engine::TExpSetup& setup);
    void RangeChanged(double from, double to);
    void BeginRefresh();
    void EndRefresh(bool rebuild);
    void LoadResult(bool rebuild);
    // One refresh at a time: query, then the result loaded; false when
    // another refresh runs or the export is busy.
    bool RunRefresh(bool rebuild, const std::function<void()>& query);
    void BuildColumns();
    void QueryProgress(bool workQuery);
    void UpdateCount();
    void UpdateAddVisible();
    void RestartTimer();
    void StoreLayout();
    void RestoreLayout();
    void HeaderMenu(const QPoint& pos);

    void AcRefreshExecute();
    void AcAutoUpdateExecute();
    void AcExportWizardExecute();
    void AcAddExportExecute();
    void AcExportExecute();

    std::unique_ptr<engine::TExport> export_;
    std::filesystem::path databaseDir_;
    std::filesystem::path layoutFileName_;
    bool rebuildPending_ = false;
    bool refreshing_ = false;
    bool stopped_ = false;
    int progressPosition_ = 0;
    std::unique_ptr<TProgressHook> hook_;
    TExportGridModel* model_;
    TExportFilterModel* filter_;
};

}  // namespace wizards
