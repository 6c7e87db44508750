// The "Additional information" page of the metering-point editor: free
// name and value pairs of a point. Names are unique per point, compared
// exactly (so "Key" and "key" are two names); an empty or repeated name is
// refused at the cell. A save replaces the stored rows in one nested
// transaction. Main thread of the editor.
#pragma once

#include "host/ui/Fr_AMRFrame.h"

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QTableWidget;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFrMstAddInf : public TAMRFrame {
    Q_OBJECT
public:
    explicit TFrMstAddInf(QWidget* parent);

    void Load(engine::TDbConnection& db, std::int64_t id);
    bool IsModified();
    void ClearModified() { modified_ = false; }
    void SaveChanges(std::int64_t id);

    // The refusal of a name typed into row's name cell; empty when it is valid.
    QString ValidateName(int row, const QString& name) const;
    void MarkModified() { modified_ = true; }

    QTableWidget* Grid;
    QLabel* LblCount;
    QAction* AcInsert;
    QAction* AcDelete;
    QAction* AcFirst;
    QAction* AcPrior;
    QAction* AcNext;
    QAction* AcLast;

private:
    void UpdateCount();
    void CommitEdit();

    engine::TDbConnection* db_ = nullptr;
    std::int64_t id_ = -5;
    bool modified_ = false;
    bool filling_ = false;
};

}  // namespace ui
