// The "Counters" page of the metering-point editor: the counters of the
// point's current meter with their active flags, which decide the counters a
// driver is asked for at the next readout. The flags are edited in a work
// table, a TEMP table of the editor's own connection (so two editors never
// share one), and written back on save. The first counter always stays
// active. Main thread of the editor.
#pragma once

#include "host/ui/frames/Fr_AMRFrame.h"

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFrMstCnt : public TAMRFrame {
    Q_OBJECT
public:
    explicit TFrMstCnt(QWidget* parent);
    ~TFrMstCnt() override;

    void Load(engine::TDbConnection& db, std::int64_t id);
    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }
    // False (the page stays modified) when the flags could not be written.
    bool SaveChanges();
    void Rebuild();
    void Close();

    // Table order: 0 check all, 1 uncheck all, 2 reverse (the first row stays).
    void SetAll(int how);
    std::string WorkTableName() const;
    int CounterCount() const;

    QTableWidget* Grid;
    QLabel* LblCount;
    QLabel* LblNoCounter;
    QStackedWidget* Pages;
    QAction* AcCheckAll;
    QAction* AcUncheckAll;
    QAction* AcReverse;

private:
    void Build();
    void Drop();
    void ItemChanged(QTableWidgetItem* item);
    void WriteActive(std::int64_t idCnt, bool active);

    engine::TDbConnection* db_ = nullptr;
    std::int64_t id_ = -5;
    std::int64_t firstCnt_ = -1;
    bool built_ = false;
    bool modified_ = false;
    bool filling_ = false;
};

}  // namespace ui
