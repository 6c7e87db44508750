// Widget builders of the setup dialogs: the button rows, spin boxes, COM
// port lists. Qt widgets; main thread only.
#pragma once

#include <cstdint>

#include "drivers/mbus/Unit_SerialPortExtendedList.h"

class QComboBox;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QSpinBox;
class QWidget;

namespace medium {

// A button at its own width, on the right of its row.
QLayout* AtRight(QWidget* button);

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high);

// A list named for the ports, COM1 first.
QComboBox* ComList(QWidget* parent, const char* name, const TSerialPortExtendedList& ports);
// The port of the number, none beyond the list.
void SelectCom(QComboBox* list, std::int32_t comNumber);

// The buttons under a dialog; Defaults (on the left) only where asked for.
struct TDialogButtons {
    QPushButton* Defaults = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    QHBoxLayout* Row = nullptr;
};
TDialogButtons MakeDialogButtons(QWidget* dialog, bool withDefaults);

}  // namespace medium
