// The mediums and units window "Mediums and units": the user adds units to
// a medium, changes a unit's conversion to the medium's base unit
// (base = this * factor + offset) and deletes units. The window mirrors the
// engine's TUnitsEditor, which writes the changes and notifies the other
// windows. Main thread only, on the main connection.
#pragma once

#include "host/engine/definitions/Un_Units.h"

#include <QDialog>

class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace engine {
class TDbConnection;
}

namespace ui {

class TDiUnits : public QDialog {
    Q_OBJECT
public:
    // Fills the mediums and shows the first one; database errors propagate.
    explicit TDiUnits(engine::TDbConnection& db, QWidget* parent = nullptr);

    QGroupBox* GBMediums;
    QListWidget* LBMediums;
    QGroupBox* GBUnits;
    QLabel* LaBaseUnit;
    QListWidget* LBUnits;
    QPushButton* BtnDelete;
    QGroupBox* GBEdit;
    QLineEdit* EdUnit;
    QLineEdit* EdBaseUnit;
    QDoubleSpinBox* CEMultiple;
    QDoubleSpinBox* CEShift;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;
    QPushButton* BtnClose;

    void AcOkExecute();
    void AcDeleteExecute();
    void AcCancelExecute();
    engine::TUnitsEditor& Editor() { return editor_; }

private:
    // Shows the editor's state in the controls.
    void Mirror();

    engine::TUnitsEditor editor_;
    bool mirroring_ = false;
};

// Creates the window, shows it modally and releases it. An error while the
// first medium loads ends it without a message.
void ShowUnitsDialog(QWidget* parent = nullptr);

}  // namespace ui
