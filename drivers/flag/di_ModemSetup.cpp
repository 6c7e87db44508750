#include "drivers/flag/di_ModemSetup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "drivers/mbus/Un_SetupWidgets.h"

namespace flag {

TDiModemSetup::TDiModemSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("DiModemSetup");
    setWindowTitle("Modem setup");
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    auto* linePage = new QWidget(PageControl1);
    FrSerialSet1 = new TFrSerialSet(linePage);
    FrSerialSet1->setObjectName("FrSerialSet1");
    // Until the channel's line arrives: the frame's own data bits, the usual modem line otherwise.
    FrSerialSet1->SetSettings({115200, 'N', FrSerialSet1->GetSettings().DataBits, "1"});
    auto* lineLayout = new QVBoxLayout(linePage);
    lineLayout->addWidget(FrSerialSet1);
    lineLayout->addStretch();
    PageControl1->addTab(linePage, "Serial line");

    Commands = new TFrModemCommands(PageControl1);
    static_cast<TModemCommandControls&>(*this) = *Commands;
    PageControl1->addTab(Commands, "Modem");
    PageControl1->setCurrentIndex(0);

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons.Row);

    connect(buttons.Ok, &QPushButton::clicked, this, &TDiModemSetup::accept);
    connect(buttons.Cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(400, 300);
}

void TDiModemSetup::SetModemSettings(const TModemSettings& m) {
    // Neither button for a mode of neither kind: OK then keeps it.
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(false);
    Commands->SetModemSettings(m);
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(true);
}

TModemSettings TDiModemSetup::GetModemSettings(const TModemSettings& old) const {
    return Commands->GetModemSettings(old);
}

void TDiModemSetup::ComboBox1Change() { Commands->ComboBox1Change(); }

void TDiModemSetup::ApplyPredefinedModem() { Commands->ApplyPredefinedModem(); }

void TDiModemSetup::ModemEditChange() { Commands->ModemEditChange(); }

void TDiModemSetup::SpeedButton1Click() { Commands->SpeedButton1Click(); }

void TDiModemSetup::SpeedButton2Click() { Commands->SpeedButton2Click(); }

void TDiModemSetup::accept() {
    if (FrSerialSet1->CheckSettings()) QDialog::accept();
}

bool ExecuteModemSetupDialog(QWidget* parent, TComSettings& line, TModemSettings& modem) {
    TDiModemSetup dialog(parent);
    dialog.FrSerialSet1->SetSettings(line);
    dialog.SetModemSettings(modem);
    if (dialog.exec() != QDialog::Accepted) return false;
    line = dialog.FrSerialSet1->GetSettings();
    modem = dialog.GetModemSettings(modem);
    return true;
}

}  // namespace flag
