#include "drivers/flag/di_ModemSetup.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "drivers/mbus/di_commands.h"

namespace flag {

namespace {

// A command edit with its "..." button beside it.
QWidget* WithButton(QWidget* parent, QLineEdit* edit, QToolButton* button) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(button);
    return row;
}

QToolButton* Ellipsis(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText("...");
    return button;
}

}  // namespace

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

    auto* modemPage = new QWidget(PageControl1);
    SpinEdit1 = new QSpinBox(modemPage);
    SpinEdit1->setObjectName("SpinEdit1");
    SpinEdit1->setRange(1, 10);
    SpinEdit1->setValue(1);
    auto* dialMode = new QGroupBox("Dial mode", modemPage);
    RadioButton1 = new QRadioButton("Pulse", dialMode);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton2 = new QRadioButton("Tone", dialMode);
    RadioButton2->setObjectName("RadioButton2");
    auto* dialLayout = new QHBoxLayout(dialMode);
    dialLayout->addWidget(RadioButton1);
    dialLayout->addWidget(RadioButton2);
    ComboBox1 = new QComboBox(modemPage);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems({"<user defined>", "General", "Relay M-Bus modem"});
    ComboBox1->setCurrentIndex(0);
    Edit1 = new QLineEdit(modemPage);
    Edit1->setObjectName("Edit1");
    Edit2 = new QLineEdit(modemPage);
    Edit2->setObjectName("Edit2");
    Edit3 = new QLineEdit(modemPage);
    Edit3->setObjectName("Edit3");
    SpeedButton1 = Ellipsis(modemPage, "SpeedButton1");
    SpeedButton2 = Ellipsis(modemPage, "SpeedButton2");
    auto* modemLayout = new QFormLayout(modemPage);
    modemLayout->addRow("Retry count", SpinEdit1);
    modemLayout->addRow(dialMode);
    modemLayout->addRow("Predefined modem", ComboBox1);
    modemLayout->addRow("Init commands", WithButton(modemPage, Edit1, SpeedButton1));
    modemLayout->addRow("Hangup commands", WithButton(modemPage, Edit2, SpeedButton2));
    modemLayout->addRow("Escape sequence", Edit3);
    PageControl1->addTab(modemPage, "Modem");
    PageControl1->setCurrentIndex(0);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("BtnOk");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("BtnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &TDiModemSetup::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    for (QLineEdit* e : {Edit1, Edit2, Edit3})
        connect(e, &QLineEdit::textChanged, this, [this] { ModemEditChange(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    resize(400, 300);
}

void TDiModemSetup::SetModemSettings(const TModemSettings& m) {
    SpinEdit1->setValue(m.DialCount);
    // Neither button for a mode of neither kind: OK then keeps it.
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(false);
    RadioButton1->setChecked(m.DialMode == 'P');
    RadioButton2->setChecked(m.DialMode == 'T');
    for (QRadioButton* b : {RadioButton1, RadioButton2}) b->setAutoExclusive(true);
    filling_ = true;
    Edit1->setText(QString::fromStdString(m.InitCommands));
    Edit2->setText(QString::fromStdString(m.HangupCommands));
    Edit3->setText(QString::fromStdString(m.EscapeSequence));
    filling_ = false;
    ComboBox1->setCurrentIndex(
        m.PredefinedModem >= 0 && m.PredefinedModem < ComboBox1->count() ? m.PredefinedModem : 0);
}

TModemSettings TDiModemSetup::GetModemSettings(const TModemSettings& old) const {
    TModemSettings m = old;
    m.DialCount = SpinEdit1->value();
    if (RadioButton1->isChecked()) m.DialMode = 'P';
    if (RadioButton2->isChecked()) m.DialMode = 'T';
    m.InitCommands = Edit1->text().toStdString();
    m.HangupCommands = Edit2->text().toStdString();
    m.EscapeSequence = Edit3->text().toStdString();
    m.PredefinedModem = ComboBox1->currentIndex() < 0 ? 0 : ComboBox1->currentIndex();
    return m;
}

void TDiModemSetup::ComboBox1Change() {
    filling_ = true;
    ApplyPredefinedModem();
    filling_ = false;
}

void TDiModemSetup::ApplyPredefinedModem() {
    switch (ComboBox1->currentIndex()) {
        case 1:
            Edit1->setText("ATX0,ATE0");
            Edit2->setText("ATH0");
            Edit3->setText("+++");
            break;
        case 2:
            Edit1->setText("AT&FU1,ATE0");
            Edit2->clear();
            Edit3->clear();
            break;
        default:
            break;
    }
}

void TDiModemSetup::ModemEditChange() {
    if (!filling_) ComboBox1->setCurrentIndex(0);
}

void TDiModemSetup::SpeedButton1Click() {
    std::string list = Edit1->text().toStdString();
    if (ExecuteCommandsDialog(this, list)) Edit1->setText(QString::fromStdString(list));
}

void TDiModemSetup::SpeedButton2Click() {
    std::string list = Edit2->text().toStdString();
    if (ExecuteCommandsDialog(this, list)) Edit2->setText(QString::fromStdString(list));
}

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
