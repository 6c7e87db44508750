// The "Additional information" page of the metering-point editor: free
// name and value pairs of a point. Names are unique per point, compared
// exactly (so "Key" and "key" are two names); an empty or repeated name is
// refused at the cell and when the point is saved. A save replaces the stored rows in one nested
// transaction. Main thread of the editor.
#pragma once

#include "host/ui/frames/Fr_AMRFrame.h"

#include <QString>

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QModelIndex;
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
    // True also while a cell editor holds a refused name.
    bool IsModified();
    void ClearModified() { modified_ = false; }
    // Whether every row (and an open cell editor) has a valid name; the first
    // refused one is shown on its page with its message, once, and edited again.
    bool CheckRows();
    // Call CheckRows before anything else of the record is written.
    void SaveChanges(std::int64_t id);

    // The refusal of a name typed into row's name cell; empty when it is valid.
    QString ValidateName(int row, const QString& name) const;
    // Beeps, shows the refusal and puts the cell back into editing.
    void Refuse(const QModelIndex& index, const QString& refusal);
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
    QLineEdit* OpenEditor() const;
    QString EditorRefusal() const;
    // Posts an open cell editor's text; false when its name is refused.
    bool CommitEdit();

    engine::TDbConnection* db_ = nullptr;
    std::int64_t id_ = -5;
    bool modified_ = false;
    bool filling_ = false;
    bool refusing_ = false;
};

}  // namespace ui
