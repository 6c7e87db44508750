#include "drivers/mbus/di_ModemSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "drivers/mbus/Un_SetupWidgets.h"
#include "drivers/mbus/fr_modemcommands.h"

namespace mbus {

TDiModemSetup::TDiModemSetup(QWidget* parent, std::int32_t defaultBaudRate)
    : QDialog(parent), defaultBaudRate_(defaultBaudRate) {
    setObjectName("DiModemSetup");
    setWindowTitle("Modem setup");
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    Commands = new TFrModemCommands(PageControl1);
    static_cast<TModemCommandControls&>(*this) = *Commands;
    PageControl1->addTab(Commands, "Modem");

    auto* linePage = new QWidget(PageControl1);
    CheckBox1 = new QCheckBox("Use the default M-bus settings of serial line for communication with modem", linePage);
    CheckBox1->setObjectName("CheckBox1");
    Panel2 = new QWidget(linePage);
    Panel2->setObjectName("Panel2");
    FrSerialSet3 = new TFrSerialSet(Panel2);
    FrSerialSet3->setObjectName("FrSerialSet3");
    auto* panelLayout = new QVBoxLayout(Panel2);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(FrSerialSet3);
    auto* lineLayout = new QVBoxLayout(linePage);
    lineLayout->addWidget(CheckBox1);
    lineLayout->addWidget(Panel2);
    lineLayout->addStretch();
    PageControl1->addTab(linePage, "Serial line");
    PageControl1->setCurrentIndex(0);

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons.Row);

    connect(buttons.Ok, &QPushButton::clicked, this, &TDiModemSetup::accept);
    connect(buttons.Cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    resize(440, 300);
}

TComSettings TDiModemSetup::DefaultLine() const { return {defaultBaudRate_, 'E', 8, "1"}; }

void TDiModemSetup::SetLineSettings(const TComSettings& line) {
    FrSerialSet3->SetSettings(line);
    CheckBox1->setChecked(TFrSerialSet::SameSettings(line, DefaultLine()));
    CheckBox1Click();
}

void TDiModemSetup::SetModemSettings(const TModemSettings& m) { Commands->SetModemSettings(m); }

TModemSettings TDiModemSetup::GetModemSettings(const TModemSettings& old) const {
    return Commands->GetModemSettings(old);
}

void TDiModemSetup::CheckBox1Click() {
    Panel2->setVisible(!CheckBox1->isChecked());
    if (CheckBox1->isChecked()) FrSerialSet3->SetSettings(DefaultLine());
}

void TDiModemSetup::ComboBox1Change() { Commands->ComboBox1Change(); }

void TDiModemSetup::ApplyPredefinedModem() { Commands->ApplyPredefinedModem(); }

void TDiModemSetup::ModemEditChange() { Commands->ModemEditChange(); }

void TDiModemSetup::SpeedButton1Click() { Commands->SpeedButton1Click(); }

void TDiModemSetup::SpeedButton2Click() { Commands->SpeedButton2Click(); }

void TDiModemSetup::accept() {
    if (FrSerialSet3->CheckSettings()) QDialog::accept();
}

bool ExecuteModemSetupDialog(QWidget* parent, std::int32_t defaultBaudRate, TComSettings& line,
                             TModemSettings& modem) {
    TDiModemSetup dialog(parent, defaultBaudRate);
    dialog.SetLineSettings(line);
    dialog.SetModemSettings(modem);
    if (dialog.exec() != QDialog::Accepted) return false;
    line = dialog.FrSerialSet3->GetSettings();
    modem = dialog.GetModemSettings(modem);
    return true;
}

}  // namespace mbus
