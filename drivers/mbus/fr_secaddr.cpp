/*
 * Edits a secondary address as separate fields and keeps the parsed parts in members, from which
 * GetSecondaryAddress builds the number. Each text change updates its member when the text is
 * valid and otherwise leaves the last good value. The manufacturer has two edits, hexadecimal and
 * letters, that rewrite each other, with guard_ stopping the echo. Since a bad text does not show
 * in the members, ValidateEdits should pass before the address is taken.
 */
#include "drivers/mbus/fr_secaddr.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <cctype>
#include <stdexcept>
#include <string>

#include "drivers/mbus/fr_serialset.h"
#include "drivers/mbus/un_cmm.h"
#include "drivers/mbus/un_mbus.h"

namespace mbus {

namespace {

// The hexadecimal readers would quietly drop digits beyond a part's width,
// and name only the pair of digits they failed on: the whole edit is checked
// here and named in the message.
template <class T>
T ParseHex(const QString& text, std::size_t digits, T (*reader)(std::string_view)) {
    const std::string s = text.trimmed().toStdString();
    // Fewer digits than the width are accepted, more are not: for a width of 2, "7" passes and
    // "123" fails. Blanks around the text are already gone.
    bool hex = !s.empty() && s.size() <= digits;
    // The cast is needed because isxdigit is undefined for negative char values, which text
    // outside ASCII can give.
    for (const char c : s) hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!hex) {
        if (s.empty()) throw std::runtime_error("Error converting hexadecimal value.");
        throw std::runtime_error("Error converting hexadecimal value. (" + s + ")");
    }
    return reader(s);
}

bool ManufacturerLetters(const QString& text) {
    if (text.size() != 3) return false;
    // The range from @ (64) to _ (95) has 32 characters, as many as 5 bits can tell apart.
    for (const QChar c : text)
        if (c < QChar('@') || c > QChar('_')) return false;
    return true;
}

}  // namespace

TFrSecAddr::TFrSecAddr(QWidget* parent) : QWidget(parent) {
    setObjectName("FrSecAddr");
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        return e;
    };
    edMeterID = edit("edMeterID");
    edManufacturer = edit("edManufacturer");
    edManufacturerStr = edit("edManufacturerStr");
    edManufacturerStr->setMaxLength(3);
    edMedium = edit("edMedium");
    edVersion = edit("edVersion");

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A null caption leaves the label column empty, so the letters stand right under the
    // hexadecimal manufacturer as its second form.
    const std::pair<const char*, QLineEdit*> rows[] = {{"Meter ID", edMeterID},
                                                       {"Manufacturer (H)", edManufacturer},
                                                       {nullptr, edManufacturerStr},
                                                       {"Medium (H)", edMedium},
                                                       {"Version (H)", edVersion}};
    int row = 0;
    for (const auto& [caption, field] : rows) {
        if (caption != nullptr) {
            auto* label = new QLabel(caption, this);
            label->setBuddy(field);
            layout->addWidget(label, row, 0);
        }
        layout->addWidget(field, row, 1);
        ++row;
    }

    connect(edMeterID, &QLineEdit::textChanged, this, [this] { edMeterIDChange(); });
    connect(edManufacturer, &QLineEdit::textChanged, this, [this] { edManufacturerChange(); });
    connect(edManufacturerStr, &QLineEdit::textChanged, this, [this] { edManufacturerStrChange(); });
    connect(edMedium, &QLineEdit::textChanged, this, [this] { edMediumChange(); });
    connect(edVersion, &QLineEdit::textChanged, this, [this] { edVersionChange(); });
}

// Takes the index that ValidateEdits leaves in failing, so a caller can find the edit to correct.
// Any index not listed gives the meter ID.
QLineEdit* TFrSecAddr::Edit(int index) const {
    switch (index) {
        case eMedium: return edMedium;
        case eVersion: return edVersion;
        case eManufacturer: return edManufacturer;
        default: return edMeterID;
    }
}

void TFrSecAddr::SetSecondaryAddress(std::int64_t address) {
    // From the top down the address holds 8 bits of medium, 8 of version, 16 of manufacturer and
    // 32 of ident. 0x0701042112345678 gives medium 07, version 01, manufacturer 0421 and ident
    // 12345678.
    const auto a = static_cast<std::uint64_t>(address);
    ident_ = static_cast<std::uint32_t>(a);
    manufacturer_ = static_cast<std::uint16_t>(a >> 32);
    version_ = static_cast<std::uint8_t>(a >> 48);
    medium_ = static_cast<std::uint8_t>(a >> 56);
    // Each setText below runs a change handler that may write the members, so the parts are held
    // in locals and stored again at the end.
    const std::uint32_t ident = ident_;
    const std::uint16_t manufacturer = manufacturer_;
    const std::uint8_t version = version_, medium = medium_;
    edMedium->setText(QString::fromStdString(ByteToHex(medium)));
    edVersion->setText(QString::fromStdString(ByteToHex(version)));
    edMeterID->setText(QString::fromStdString(CardinalToHex(ident)));
    // Both manufacturer edits are written from the same code here, so neither handler may derive
    // one from the other.
    guard_ = true;
    edManufacturer->setText(QString::fromStdString(WordToHex(manufacturer)));
    edManufacturerStr->setText(QString::fromStdString(ManufacturerCodeToText(manufacturer)));
    guard_ = false;
    ident_ = ident;
    manufacturer_ = manufacturer;
    version_ = version;
    medium_ = medium;
}

std::int64_t TFrSecAddr::GetSecondaryAddress() const {
    return static_cast<std::int64_t>(MakeSecondaryAddress(ident_, manufacturer_, version_, medium_));
}

void TFrSecAddr::SetEditable(bool editable) {
    // Covers the labels as well as the edits; the frame itself stays enabled.
    for (QWidget* w : findChildren<QWidget*>()) w->setEnabled(editable);
}

bool TFrSecAddr::ValidateEdits(int& failing) {
    // Set before each part is parsed, so after an exception it names the edit at fault. With
    // version "1G" the medium is already stored, failing is eVersion and the later parts are not
    // looked at.
    failing = eMedium;
    try {
        medium_ = ParseHex(edMedium->text(), 2, &HexToByte);
        failing = eVersion;
        version_ = ParseHex(edVersion->text(), 2, &HexToByte);
        failing = eManufacturer;
        manufacturer_ = ParseHex(edManufacturer->text(), 4, &HexToWord);
        failing = eMeterId;
        ident_ = ParseHex(edMeterID->text(), 8, &HexToCardinal);
    } catch (const std::exception& e) {
        ShowMediumError(this, QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

// Half-typed text is normal while the user edits, so errors are dropped without a message and
// ident_ keeps its last valid value.
void TFrSecAddr::edMeterIDChange() {
    try {
        ident_ = ParseHex(edMeterID->text(), 8, &HexToCardinal);
    } catch (const std::exception&) {
    }
}

void TFrSecAddr::edMediumChange() {
    try {
        medium_ = ParseHex(edMedium->text(), 2, &HexToByte);
    } catch (const std::exception&) {
    }
}

void TFrSecAddr::edVersionChange() {
    try {
        version_ = ParseHex(edVersion->text(), 2, &HexToByte);
    } catch (const std::exception&) {
    }
}

void TFrSecAddr::edManufacturerChange() {
    if (guard_) return;
    try {
        manufacturer_ = ParseHex(edManufacturer->text(), 4, &HexToWord);
    } catch (const std::exception&) {
        // With an invalid code the letters stay as they were.
        return;
    }
    // Keeps the handler of the letters from writing the code back into the edit being typed in.
    guard_ = true;
    edManufacturerStr->setText(QString::fromStdString(ManufacturerCodeToText(manufacturer_)));
    guard_ = false;
}

void TFrSecAddr::edManufacturerStrChange() {
    const QString upper = edManufacturerStr->text().toUpper();
    if (upper != edManufacturerStr->text()) {
        // setText moves the cursor to the end, so its place is kept for someone typing in the
        // middle of the text.
        const int cursor = edManufacturerStr->cursorPosition();
        edManufacturerStr->setText(upper);  // comes back here with the upper case text
        edManufacturerStr->setCursorPosition(cursor);
        // The nested call has already dealt with the upper case text, so going on would do the
        // work twice.
        return;
    }
    // Fewer than three letters, or a character out of range, leave the code and its edit unchanged
    // until the text is complete.
    if (guard_ || !ManufacturerLetters(upper)) return;
    manufacturer_ = TextToManufacturerCode(upper.toStdString());
    guard_ = true;
    edManufacturer->setText(QString::fromStdString(WordToHex(manufacturer_)));
    guard_ = false;
}

}  // namespace mbus
