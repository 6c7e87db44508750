// The counter definitions window "Counters": the user gives counter
// definitions their own captions and display units. It lists the
// definitions over the main connection (only the used ones, or only the
// first counters of the meter types, by its two boxes), and each edit is
// written at once; closing the window tells the other windows once, the
// unit change first. The logic is the engine's TCounterDefinitions.
// Main thread only.
#pragma once

#include "host/engine/definitions/Unit_Counter.h"

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace engine {
class TDbConnection;
}

namespace ui {

class TCounterDefinitionsModel;

class TDiCounters : public QDialog {
    Q_OBJECT
public:
    // The grid's columns.
    enum TColumn { colCode, colName, colCaption, colMedium, colUnit, colCount };

    explicit TDiCounters(engine::TDbConnection& db, QWidget* parent = nullptr);
    // Stores the layouts and posts the change notification.
    ~TDiCounters() override;

    QCheckBox* ChBUsed;
    QCheckBox* cbMain;
    QTableView* Grid;
    QLabel* LblCountValue;
    QPushButton* BtnClose;

    // Reopens the list for the boxes, keeping the focused definition.
    void ChBUsedClick();
    // Focuses the definition's row; false when the list does not show it.
    bool FocusRecordByKey(std::int32_t counterId);
    std::optional<std::int32_t> FocusedKey() const;
    // The units offered for the focused definition, sorted.
    const QStringList& UnitList() const { return unitList_; }
    engine::TCounterDefinitions& Definitions() { return defs_; }

private:
    void Reload();
    void FocusedRowChanged();
    void UpdateCount();

    engine::TCounterDefinitions defs_;
    TCounterDefinitionsModel* model_;
    QStringList unitList_;
};

// Shows the window modally; with an id, that definition's row is focused.
void ShowCountersDialog(std::optional<std::int32_t> counterId = std::nullopt, QWidget* parent = nullptr);

}  // namespace ui
