// The occurrences of one metering point (origin 1) or one channel (origin
// 2), as a page of their editors: read marking by menu and after the focus
// rests on a row for 2 s, deleting, and the count of the shown rows. A
// change is announced to the hub (WM_AMR_DATACHANGED for occurrences), which
// brings it back to the host as a refresh. Self-contained: the host passes
// its connection and its registry key and sets ActionState to follow whether
// rows are selected. Main thread of the host.
#pragma once

#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/frames/Fr_AMRFrame.h"

#include <QVariant>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace ui {

class TDbGridModel;
class TDbGridView;

class TFrMstEvn : public TAMRFrame {
    Q_OBJECT
public:
    TFrMstEvn(QWidget* parent, std::string registryKey);
    ~TFrMstEvn() override;

    // origin: 1 meter, 2 channel.
    void Load(engine::TDbConnection& db, int origin, std::int64_t id);
    void Refresh();
    void DeleteSelected();
    void SelectAll();
    void ApplyStyles();
    void Close();

    // (rows selected, select-all possible).
    std::function<void(bool selected, bool selectAll)> ActionState;

    TDbGridView* Grid() const { return view_; }
    TDbGridModel* Model() const { return model_.get(); }
    QLabel* LblCount;
    QAction* AcMarkAsBrowsed;
    QAction* AcMarkAsNonbrowsed;
    QAction* AcDelete;
    QMenu* PMGrid;
    QTimer* TiMark;

private:
    void Announce();
    void UpdateCount();
    void ReportSelection();
    void Mark(bool flag);
    void MarkPending();

    std::string key_;
    QWidget* gridHost_;
    TDbGridView* view_;
    std::unique_ptr<engine::TPagedQuery> query_;
    std::unique_ptr<TDbGridModel> model_;
    engine::TDbConnection* db_ = nullptr;
    int origin_ = 1;
    std::int64_t id_ = -5;
    QVariant pending_;
};

}  // namespace ui
