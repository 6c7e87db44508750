/*
 * Builds a dialog of two tabs from a form record: the modem page, whose work is handed on to
 * Commands, and the serial line page with an optional default-line box. ExecuteModemSetup loads
 * both records, runs the dialog and reads the controls back after OK. The box and Panel2 exist
 * only when the form has a default baud rate, so code that touches them tests for null first.
 */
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

namespace medium {

TModemSetupDialog::TModemSetupDialog(QWidget* parent, const TModemDialogForm& form) : QDialog(parent), form_(form) {
    setObjectName("DiModemSetup");
    setWindowTitle("Modem setup");
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    // Made in the order of the pages, which is also the order of the focus.
    if (!form_.linePageFirst) AddModemPage();
    PageControl1->addTab(MakeLinePage(), "Serial line");
    if (form_.linePageFirst) AddModemPage();
    PageControl1->setCurrentIndex(0);

    const TDialogButtons buttons = MakeDialogButtons(this, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons.Row);

    connect(buttons.Ok, &QPushButton::clicked, this, &TModemSetupDialog::accept);
    connect(buttons.Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The clicked signal comes from the user and not from setChecked, so SetLineSettings has to
    // call CheckBox1Click itself.
    if (CheckBox1 != nullptr) connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    resize(form_.width, 300);
}

void TModemSetupDialog::AddModemPage() {
    Commands = new TFrModemCommands(PageControl1);
    // Copies the control pointers of the finished page into the dialog's own base, so Edit1 here
    // and Commands->Edit1 are the same widget. Until this runs the dialog's pointers are null.
    static_cast<TModemCommandControls&>(*this) = *Commands;
    PageControl1->addTab(Commands, "Modem");
}

QWidget* TModemSetupDialog::MakeLinePage() {
    auto* page = new QWidget(PageControl1);
    QWidget* frameParent = page;
    if (form_.defaultBaudRate) {
        CheckBox1 =
            new QCheckBox("Use the default M-bus settings of serial line for communication with modem", page);
        CheckBox1->setObjectName("CheckBox1");
        Panel2 = new QWidget(page);
        Panel2->setObjectName("Panel2");
        // The frame goes inside the panel, so hiding the panel hides the whole line but leaves the
        // box visible.
        frameParent = Panel2;
    }
    FrSerialSet = new TFrSerialSet(frameParent);
    FrSerialSet->setObjectName(form_.lineFrameName);
    if (form_.initialLine) FrSerialSet->SetSettings(*form_.initialLine);
    auto* layout = new QVBoxLayout(page);
    if (Panel2 != nullptr) {
        auto* panelLayout = new QVBoxLayout(Panel2);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        panelLayout->addWidget(FrSerialSet);
        layout->addWidget(CheckBox1);
        layout->addWidget(Panel2);
    } else {
        layout->addWidget(FrSerialSet);
    }
    layout->addStretch();
    return page;
}

// The 0 stands in when the form has no default speed; the uses in this class come after a test for
// the box, so they do not meet it.
TComSettings TModemSetupDialog::DefaultLine() const { return {form_.defaultBaudRate.value_or(0), 'E', 8, "1"}; }

void TModemSetupDialog::SetLineSettings(const TComSettings& line) {
    FrSerialSet->SetSettings(line);
    if (CheckBox1 == nullptr) return;
    // The box follows from the line itself: with a default speed of 2400, a line of 2400, E, 8, 1
    // ticks it and hides the panel, and a line of 9600 unticks it and shows the panel.
    CheckBox1->setChecked(TFrSerialSet::SameSettings(line, DefaultLine()));
    CheckBox1Click();
}

void TModemSetupDialog::SetModemSettings(const TModemSettings& m) {
    if (!form_.untickedForOtherDialMode) {
        Commands->SetModemSettings(m);
        return;
    }
    // Qt does not let setChecked(false) untick the checked button of an exclusive group. Without
    // this, a mode that is neither P nor T would leave the earlier button ticked, and
    // GetModemSettings would then return that button's mode.
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(false);
    Commands->SetModemSettings(m);
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(true);
}

TModemSettings TModemSetupDialog::GetModemSettings(const TModemSettings& old) const {
    return Commands->GetModemSettings(old);
}

void TModemSetupDialog::CheckBox1Click() {
    if (CheckBox1 == nullptr) return;
    Panel2->setVisible(!CheckBox1->isChecked());
    // Ticking overwrites the line in the frame with the default one. Unticking does not bring the
    // former line back; the frame shows the default values for editing.
    if (CheckBox1->isChecked()) FrSerialSet->SetSettings(DefaultLine());
}

void TModemSetupDialog::ComboBox1Change() { Commands->ComboBox1Change(); }

void TModemSetupDialog::ApplyPredefinedModem() { Commands->ApplyPredefinedModem(); }

void TModemSetupDialog::ModemEditChange() { Commands->ModemEditChange(); }

void TModemSetupDialog::SpeedButton1Click() { Commands->SpeedButton1Click(); }

void TModemSetupDialog::SpeedButton2Click() { Commands->SpeedButton2Click(); }

void TModemSetupDialog::accept() {
    // When the check fails nothing is closed, so exec goes on and the user can correct the line.
    if (FrSerialSet->CheckSettings()) QDialog::accept();
}

bool ExecuteModemSetup(TModemSetupDialog& dialog, TComSettings& line, TModemSettings& modem) {
    dialog.SetLineSettings(line);
    dialog.SetModemSettings(modem);
    if (dialog.exec() != QDialog::Accepted) return false;
    line = dialog.FrSerialSet->GetSettings();
    // The old record goes in as the base, so a dial mode that neither button stands for survives
    // the dialog.
    modem = dialog.GetModemSettings(modem);
    return true;
}

}  // namespace medium

namespace mbus {

TDiModemSetup::TDiModemSetup(QWidget* parent, std::int32_t defaultBaudRate)
    : TModemSetupDialog(parent, {false, "FrSerialSet3", 440, defaultBaudRate, std::nullopt, false}) {}

bool ExecuteModemSetupDialog(QWidget* parent, std::int32_t defaultBaudRate, TComSettings& line,
                             TModemSettings& modem) {
    TDiModemSetup dialog(parent, defaultBaudRate);
    return medium::ExecuteModemSetup(dialog, line, modem);
}

}  // namespace mbus
