/*
 * Fills the lists of the line format frame and moves a TComSettings into and out of its fields.
 * SetSettings looks a value up in its list and leaves the list at index -1 when nothing matches.
 * GetSettings turns that index into a fallback value, which for parity looks like a real one, so
 * CheckSettings has to run first to tell the two apart. Refusals go through ShowMediumError, whose
 * handler is shared by the whole process.
 */
#include "drivers/mbus/fr_serialset.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <utility>

namespace {

const char* const kBaudRates[] = {"110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",  "14400",
                                  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
const char* const kParities[] = {"None", "Odd", "Even", "Mark", "Space"};
// Runs parallel to kParities: a row means the same parity in both tables, and the loop in
// SetSettings counts to 5, so a new parity changes all three.
constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
const char* const kStopBits[] = {"1", "1.5", "2"};

// A function-local static is built on the first call, so it is ready whatever the order in which
// other static objects are initialised.
std::function<void(QWidget*, const QString&)>& ErrorHandler() {
    static std::function<void(QWidget*, const QString&)> handler;
    return handler;
}

// The list's own visibility and enabling: a hidden parent panel does not
// count, so the check also runs while the frame is out of sight.
bool OwnVisibleAndEnabled(const QWidget* w) {
    return !w->isHidden() && w->isEnabledTo(w->parentWidget());
}

}  // namespace

void ShowMediumError(QWidget* parent, const QString& text) {
    if (ErrorHandler()) {
        ErrorHandler()(parent, text);
        return;
    }
    QMessageBox::critical(parent, "Error", text, QMessageBox::Ok);
}

void SetMediumErrorHandler(std::function<void(QWidget*, const QString&)> handler) {
    ErrorHandler() = std::move(handler);
}

TFrSerialSet::TFrSerialSet(QWidget* parent) : QWidget(parent) {
    setObjectName("FrSerialSet");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    for (const char* b : kBaudRates) ComboBox1->addItem(b);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName("ComboBox2");
    for (const char* p : kParities) ComboBox2->addItem(p);
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName("SpinEdit1");
    SpinEdit1->setRange(4, 8);
    SpinEdit1->setValue(4);
    ComboBox3 = new QComboBox(this);
    ComboBox3->setObjectName("ComboBox3");
    for (const char* s : kStopBits) ComboBox3->addItem(s);
    // Adding the first item to an empty QComboBox selects it, so the selection is cleared after
    // filling; otherwise CheckSettings would accept 110 baud that nobody chose.
    for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3}) c->setCurrentIndex(-1);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char*, QWidget*> rows[] = {
        {"Baud rate", ComboBox1}, {"Parity", ComboBox2}, {"Data bits", SpinEdit1}, {"Stop bits", ComboBox3}};
    int row = 0;
    for (const auto& [caption, field] : rows) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        layout->addWidget(label, row, 0);
        layout->addWidget(field, row, 1);
        ++row;
    }
    layout->setColumnStretch(1, 1);
}

void TFrSerialSet::SetSettings(const TComSettings& s) {
    // The match is on the whole text: 9600 becomes "9600" and finds index 6, while 0 finds nothing
    // and gives -1.
    ComboBox1->setCurrentIndex(ComboBox1->findText(QString::number(s.BaudRate)));
    int parity = -1;
    for (int i = 0; i < 5; ++i)
        if (kParityLetters[i] == s.Parity) parity = i;
    ComboBox2->setCurrentIndex(parity);
    // QSpinBox clamps to its range of 4 to 8, so 9 data bits would show, and read back, as 8.
    SpinEdit1->setValue(s.DataBits);
    ComboBox3->setCurrentIndex(ComboBox3->findText(QString::fromStdString(s.StopBits)));
}

TComSettings TFrSerialSet::GetSettings() const {
    TComSettings s;
    s.BaudRate = ComboBox1->currentIndex() < 0 ? 0 : ComboBox1->currentText().toInt();
    const int parity = ComboBox2->currentIndex();
    s.Parity = parity < 0 ? 'N' : kParityLetters[parity];
    s.DataBits = static_cast<std::uint8_t>(SpinEdit1->value());
    s.StopBits = ComboBox3->currentIndex() < 0 ? std::string() : ComboBox3->currentText().toStdString();
    return s;
}

bool TFrSerialSet::CheckSettings() {
    const std::pair<QComboBox*, const char*> checks[] = {{ComboBox1, "Baudrate is not set"},
                                                         {ComboBox2, "Parity is not set"},
                                                         {ComboBox3, "Stopbits value is not set"}};
    for (const auto& [list, text] : checks) {
        if (OwnVisibleAndEnabled(list) && list->currentIndex() < 0) {
            ShowMediumError(this, text);
            // The focus moves after the modal box has closed, and the return keeps it to one box
            // per call.
            list->setFocus();
            return false;
        }
    }
    return true;
}
