/*
 * Builds the Qt pieces that the setup dialogs share and returns them as raw pointers. Widgets
 * created with a parent are owned by it, but the layouts are created without one, so the caller
 * has to add them to a dialog's layout, which then takes ownership. The COM list and its selection
 * rely on the same numbering, port n standing at index n - 1.
 */
#include "drivers/mbus/Un_SetupWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QString>

namespace medium {

QLayout* AtRight(QWidget* button) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    return row;
}

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    return s;
}

QComboBox* ComList(QWidget* parent, const char* name, const TSerialPortExtendedList& ports) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int n = 1; n <= static_cast<int>(ports.size()); ++n)
        list->addItem(QString::fromStdString(SerialPortListItem(ports, n)));
    return list;
}

void SelectCom(QComboBox* list, std::int32_t comNumber) {
    // COM3 selects index 2; 0, a negative number or one past the list gives -1, which leaves
    // nothing selected.
    list->setCurrentIndex(comNumber >= 1 && comNumber <= list->count() ? comNumber - 1 : -1);
}

TDialogButtons MakeDialogButtons(QWidget* dialog, bool withDefaults) {
    TDialogButtons b;
    if (withDefaults) {
        b.Defaults = new QPushButton("Defaults", dialog);
        b.Defaults->setObjectName("BtnDefault");
        b.Defaults->setToolTip("Load default values");
    }
    b.Ok = new QPushButton("OK", dialog);
    b.Ok->setObjectName("BtnOk");
    b.Ok->setDefault(true);
    b.Cancel = new QPushButton("Cancel", dialog);
    b.Cancel->setObjectName("BtnCancel");
    b.Row = new QHBoxLayout;
    if (b.Defaults != nullptr) b.Row->addWidget(b.Defaults);
    b.Row->addStretch();
    b.Row->addWidget(b.Ok);
    b.Row->addWidget(b.Cancel);
    return b;
}

}  // namespace medium
