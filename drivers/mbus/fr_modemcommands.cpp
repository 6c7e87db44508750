/*
 * Shows and reads back the modem settings and keeps the predefined modem in step with the command
 * texts. A preset picked by the user fills the three edits, while a changed text sets the box back
 * to user defined. The filling_ flag tells these two directions apart: it is set while the program
 * writes the edits, so that their change signals do not reset the box.
 */
#include "drivers/mbus/fr_modemcommands.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include "drivers/mbus/di_commands.h"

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

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

// The list of the edit through the commands dialog over the window.
void EditCommands(QWidget* parent, QLineEdit* edit) {
    std::string list = edit->text().toStdString();
    // The text is written without filling_, so a changed list counts as a change by the user and
    // makes the modem user defined. An unchanged list sends no signal and keeps the preset.
    if (ExecuteCommandsDialog(parent, list)) edit->setText(QString::fromStdString(list));
}

}  // namespace

TFrModemCommands::TFrModemCommands(QWidget* parent) : QWidget(parent) {
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName("SpinEdit1");
    // The spin box clamps what it is given: a stored count of 0 shows as 1 and 25 as 10, and
    // GetModemSettings returns the clamped number.
    SpinEdit1->setRange(1, 10);
    SpinEdit1->setValue(1);
    auto* dialMode = new QGroupBox("Dial mode", this);
    RadioButton1 = new QRadioButton("Pulse", dialMode);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton2 = new QRadioButton("Tone", dialMode);
    RadioButton2->setObjectName("RadioButton2");
    auto* dialLayout = new QHBoxLayout(dialMode);
    dialLayout->addWidget(RadioButton1);
    dialLayout->addWidget(RadioButton2);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItems({"<user defined>", "General", "Relay M-Bus modem"});
    ComboBox1->setCurrentIndex(0);
    Edit1 = Edit(this, "Edit1");
    Edit2 = Edit(this, "Edit2");
    Edit3 = Edit(this, "Edit3");
    SpeedButton1 = Ellipsis(this, "SpeedButton1");
    SpeedButton2 = Ellipsis(this, "SpeedButton2");
    auto* layout = new QFormLayout(this);
    layout->addRow("Retry count", SpinEdit1);
    layout->addRow(dialMode);
    layout->addRow("Predefined modem", ComboBox1);
    layout->addRow("Init commands", WithButton(this, Edit1, SpeedButton1));
    layout->addRow("Hangup commands", WithButton(this, Edit2, SpeedButton2));
    layout->addRow("Escape sequence", Edit3);

    // activated fires on a pick by the user and not on setCurrentIndex, so loading settings or
    // falling back to user defined does not overwrite the command texts.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    for (QLineEdit* e : {Edit1, Edit2, Edit3})
        connect(e, &QLineEdit::textChanged, this, [this] { ModemEditChange(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
}

void TFrModemCommands::SetModemSettings(const TModemSettings& m) {
    SpinEdit1->setValue(m.DialCount);
    // A mode other than P and T asks for both buttons to be unticked, but Qt keeps the checked one
    // of an exclusive pair; a caller that needs both unticked must lift the exclusiveness first.
    RadioButton1->setChecked(m.DialMode == 'P');
    RadioButton2->setChecked(m.DialMode == 'T');
    // setText calls ModemEditChange at once, so the flag has to be up before the first edit is
    // written.
    filling_ = true;
    Edit1->setText(QString::fromStdString(m.InitCommands));
    Edit2->setText(QString::fromStdString(m.HangupCommands));
    Edit3->setText(QString::fromStdString(m.EscapeSequence));
    filling_ = false;
    // The index is taken over as stored, without filling in the preset, so the stored texts stay.
    // With three entries, 0 to 2 are valid; -1 or 3 shows as user defined.
    ComboBox1->setCurrentIndex(
        m.PredefinedModem >= 0 && m.PredefinedModem < ComboBox1->count() ? m.PredefinedModem : 0);
}

TModemSettings TFrModemCommands::GetModemSettings(const TModemSettings& old) const {
    // Starts from the old record so that DialMode has a value when neither button is ticked.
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

void TFrModemCommands::ComboBox1Change() {
    // Without the flag, the first text to change would set the box back to index 0 although the
    // user has just picked a preset.
    filling_ = true;
    ApplyPredefinedModem();
    filling_ = false;
}

// Does not raise filling_ itself. When called directly, the first text that changes turns the box
// to user defined, while the rest of the chosen case is still filled in.
void TFrModemCommands::ApplyPredefinedModem() {
    switch (ComboBox1->currentIndex()) {
        case 1:
            Edit1->setText("ATX0,ATE0");
            Edit2->setText("ATH0");
            Edit3->setText("+++");
            break;
        case 2:
            Edit1->setText("AT&FU1,ATE0");
            // This preset has no hangup or escape text, so those of an earlier choice must not
            // stay behind.
            Edit2->clear();
            Edit3->clear();
            break;
        default:
            break;
    }
}

void TFrModemCommands::ModemEditChange() {
    if (!filling_) ComboBox1->setCurrentIndex(0);
}

// The commands dialog gets the top-level window as its parent, not this page inside it.
void TFrModemCommands::SpeedButton1Click() { EditCommands(window(), Edit1); }

void TFrModemCommands::SpeedButton2Click() { EditCommands(window(), Edit2); }
