// The chart and export-set wizard: name and description, how metering points
// are chosen (all, points, channels or groupings), which objects, which
// counters in which order and, for an export set, the time range and the
// record and output options. Without being shown it also makes the temporary
// definitions of the quick chart and quick export set commands.
//
// The wizard owns its two counter lists and its data module (own session on
// the folder it was given); a definition is written only by SaveDefinition,
// in one nested transaction, on Finish or at once for a quick definition.
// Its four entry points register themselves at start. Main thread; database
// errors and EChrExpWzrError (the edited definition is gone) pass through.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/base/Un_Collections.h"
#include "host/wizards/charts/Dm_ChrExpWzr.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;

namespace ui {
class TDbGridModel;
class TDbGridView;
}  // namespace ui

namespace wizards {

class TDiChrExpWzr : public QDialog {
    Q_OBJECT
public:
    enum TPage {
        pgName = 0,
        pgSelect = 1,
        pgMeter = 2,
        pgChannel = 3,
        pgGroup = 4,
        pgCounter = 5,
        pgDate = 6
    };

    // The saved definition's ID_CHR on Finish, -1 on Cancel.
    static int EditChart(const std::string& databaseDir, int chartId);
    static int EditExportSet(const std::string& databaseDir, int exportSetId);
    // A temporary definition of the objects (kind 0 points, 1 channels, 2
    // groupings), saved without showing the wizard; its ID_CHR.
    static int CreateQuickChart(const std::string& databaseDir, int objectKind,
                                const std::vector<std::int32_t>& ids, bool onlyMainCounters);
    static int CreateQuickExportSet(const std::string& databaseDir, int objectKind,
                                    const std::vector<std::int32_t>& ids, bool onlyMainCounters);

    TDiChrExpWzr(QWidget* owner, bool allPoints, const std::string& databaseDir);
    ~TDiChrExpWzr() override;

    void PrepareForChart();
    void PrepareForExportSet();
    void LoadDefinition(int id);
    void SaveDefinition(bool temporary);
    void SelectObjects(int objectKind, const std::vector<std::int32_t>& ids, bool onlyMainCounters);
    void LoadCounters(bool keep, int limit);
    void RefreshCounterGrid();

    void AcNextExecute();
    void AcPrevExecute();
    // The object or counter page shown: every shown row, none, the reverse.
    void CheckAll();
    void UncheckAll();
    void ReverseSelection();
    void MoveCounterUp();
    void MoveCounterDown();
    void ToggleCounter(int row);
    // Dragging the focused counter row (export sets only) onto a grid row.
    void CounterDragOver();
    void CounterDrop(int row);

    // RGSelect's item; setting it runs the click handler.
    int SelectIndex() const;
    void SetSelectIndex(int index);
    int Page() const;
    ui::TDbGridView* ObjectGrid(int mode) const;
    // Ids of the selected rows the mode's grid shows, in grid order, each once.
    std::vector<std::int32_t> SelectedObjectIds(int mode) const;

    bool IsExportSet = false;
    bool HeaderChanged = true;
    bool MembersChanged = true;
    bool CountersStale = true;
    int LastPage = pgCounter;
    int SelectionPage = pgCounter;
    engine::TIntegerList CounterIds;
    engine::TBooleanList CounterSelected;
    int DragIndex = -1;
    int DefinitionId = -1;

    QStackedWidget* PCMain;
    QWidget *TSName, *TSSelect, *TSMeter, *TSChannel, *TSGroup, *TSCounter, *TSDate;
    QLabel *LblNewDescription, *LblSel, *LblMeter, *LblChannel, *LblGroup, *LblCounter;
    QLineEdit *EdName, *EdDescr;
    QGroupBox* RGSelect;
    QButtonGroup* RGSelectItems;
    ui::TDbGridView *GrMst, *GrChn, *GrGrp, *GrCnd;
    QCheckBox *ChBCntActive, *ChBCntMain;
    QPushButton *BtnMoveUp, *BtnMoveDown;
    QRadioButton *RBStandard, *RBUser, *RBCurrentReadoutOnePerMeter;
    QComboBox* CBStandard;
    QDateEdit *DTDateFrom, *DTDateTo;
    QTimeEdit *DTTimeFrom, *DTTimeTo;
    QLabel* LblRangeDash;
    QGroupBox *GBRecord, *GBOutput;
    QRadioButton *RBAllRecords, *RBLastRecord, *RBMulti, *RBSingle;
    QCheckBox* ChBIncludeNonReaded;
    QAction *AcPrev, *AcNext;
    QPushButton *BtnPrev, *BtnNext, *BtnCancel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's texts and the order buttons of a chart or an export set.
    void PrepareFor(bool exportSet);
    // Every counter's check from its current one.
    void MarkCounters(const std::function<bool(bool)>& mark);
    class TCounterModel;
    void BuildPages();
    QWidget* BuildObjectPage(QLabel*& label, ui::TDbGridView*& grid, const char* name);
    // "Check all", "Uncheck all" and "Reverse selection" added to the row.
    void AddCheckButtons(QHBoxLayout* row);
    void BuildDatePage();
    void EnterPage(int page);
    void OpenObjectQuery(int mode);
    void UpdateObjectNext();
    void ObjectSelectionChanged();
    void CounterOptionChanged();
    void RangeClicked();
    void RecordClicked();
    void DateChanged();
    void ExchangeCounters(std::size_t a, std::size_t b);
    int CounterIndexOfRow(int row) const;
    void SelectRowsOfIds(ui::TDbGridView& grid, const std::vector<std::int32_t>& ids);

    std::string databaseDir_;
    std::unique_ptr<TDmChrExpWzr> dm_;
    ui::TDbGridModel *mstModel_, *chnModel_, *grpModel_;
    TCounterModel* cndModel_;
    QPoint dragStart_;
    bool loading_ = false;
};

// Registers the four entries of the wizard in the entry-point registry.
void RegisterChrExpWizard();

}  // namespace wizards
