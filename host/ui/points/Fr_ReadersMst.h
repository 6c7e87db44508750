// The metering-point list of the "Meters" folder and its four sub-folders:
// one frame whose filter follows the folder, the driver-parameter columns
// the user adds, new/edit/delete, quick chart and export set, the import,
// and the counters of each point's last readout in the pane below.
//
// TFrMst (Fr_Mst) adds what goes through a driver or the task engine; the
// tree always makes a TFrMst. The statement comes from BuildMeterListSql;
// parameter names reach it only as quoted identifiers and bound values.
// Main thread only.
#pragma once

#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_FrameClasses.h"

#include <QLabel>
#include <QToolButton>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// A stored UTC time as the lists show it (local time); empty for NULL.
QVariant DbTimeToLocal(const engine::TDbValue& v);
QString DbTimeToLocalText(const engine::TDbValue& v);

// The deletes' questions and messages in boxes; the editors of deleted
// points close, their pictures go.
class TUiDeleteUi : public engine::IDeleteUi {
public:
    TUiDeleteUi(QWidget* parent, std::string databaseFolder)
        : parent_(parent), folder_(std::move(databaseFolder)) {}
    bool Confirm(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ReleaseEditors(int kind, const std::vector<std::int32_t>& ids) override;
    void DeletePictures(std::int32_t idMst) override;

private:
    QWidget* parent_;
    std::string folder_;
};

class TFrReadersMst : public TAMRMainGridFrame, public IAMRFilteredFrame {
    Q_OBJECT
public:
    TFrReadersMst(QWidget* dockPanel, engine::TAMRObjectKind kind, engine::TDbConnection& db);
    ~TFrReadersMst() override;

    void SetFilter(int filter) override;
    int Filter() const { return filter_; }
    // Date is a whole local day (days since 30 Dec 1899).
    void ShowReadSince(double date);
    void ShowNotReadSince(double date);
    void GetSelectedMeterIds(std::vector<std::int64_t>& ids, bool onlyStationary) const;

    void UpdateFrameActions() override;
    void DeleteSelected() override;
    void ShowDetail(const QVariant& key) override;
    void ShowDetailPane() override;

    engine::TDbConnection& Db() const { return db_; }
    engine::TPagedQuery& QuMst() { return *query_; }
    TDbGridModel* Model() const { return model_; }
    // The row values of the focused data row; empty for none or a group row.
    std::vector<engine::TDbValue> FocusedRowValues() const;

    QAction* AcInsert;
    QAction* AcEdit;
    QAction* AcQuickChart;
    QAction* AcQuickExport;
    QAction* AcImport;
    QAction* AcAddFChooser;
    // Shown above the grid while a date condition of the home page's links
    // filters the list: what it shows and a button that clears it.
    QWidget* FilterBar;
    QLabel* LblFilter;
    QToolButton* BtnClearFilter;
    void ClearDateCondition();

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void TiUpdateTimer() override;
    engine::TPagedSql BuildSql(const std::vector<std::string>& names) const;
    void EditFocused();
    void QuickChartOrExport(bool chart);
    void AddDateCondition(double date, engine::TFilterOp op);
    void UpdateFilterBar();
    std::string DatabaseFolder() const;

    engine::TDbConnection& db_;
    std::unique_ptr<engine::TPagedQuery> query_;
    TDbGridModel* model_;
    int filter_ = 0;
    double filterDay_ = 0;  // of the date condition
};

}  // namespace ui
