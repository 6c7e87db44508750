/*
 * Lets the user pick a meter type by name and enter address, manufacturer and medium. Load copies
 * the setup and fills the controls, and Save lays the controls' values over that copy. The list
 * holds only names, so the type table translates between name and number in both directions. A
 * length validator limits typing in the address field, yet lets a longer stored address stay.
 */
#include "drivers/flag/Di_MtrSetup.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "drivers/mbus/Un_MediumList.h"
#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Un_SetupTexts.h"
#include "drivers/mbus/Un_SetupWidgets.h"
#include "drivers/mbus/fr_serialset.h"
#include "framework/Un_MrapiTexts.h"

namespace flag {

namespace {

// A meter type number, not a row: SelectMeterType looks up its name first.
constexpr std::int32_t kDefaultMeterType = 810;
constexpr int kMaxTypedAddress = 15;

}  // namespace

std::string MediumCaption(std::int32_t medium) { return mrapi::MediumCodeName(medium); }

// The limit only shrinks while the user edits and never drops below maxTyped. With a stored
// address of 20 characters it starts at 20, follows a deletion to 18 down to 18, and stops at 15
// once the text is shorter than that.
TTypedLengthValidator::TTypedLengthValidator(QLineEdit* edit, int maxTyped)
    : QValidator(edit), maxTyped_(maxTyped), limit_(maxTyped) {
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        limit_ = std::max(maxTyped_, std::min(limit_, static_cast<int>(text.size())));
    });
}

void TTypedLengthValidator::AllowStored(int length) { limit_ = std::max(maxTyped_, length); }

// Length is the sole criterion, so empty text and any characters are Acceptable.
QValidator::State TTypedLengthValidator::validate(QString& input, int&) const {
    return input.size() <= limit_ ? Acceptable : Invalid;
}

TDiMtrSetup::TDiMtrSetup(QWidget* parent, const mrapi::TIniFileTypes& types)
    : QDialog(parent), types_(types) {
    setObjectName("DiMtrSetup");
    setWindowTitle("Meter setup");
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    setMinimumSize(370, 150);

    LBMeters = new QListWidget(this);
    LBMeters->setObjectName("LBMeters");
    for (std::int32_t i = 0; i < types_.MeterTypeCount(); ++i)
        LBMeters->addItem(QString::fromStdString(types_.MeterTypeName(i)));
    SEdAddress = new QLineEdit(this);
    SEdAddress->setObjectName("SEdAddress");
    // setValidator does not take ownership; the validator is freed with the line edit because that
    // is its parent.
    addressLength_ = new TTypedLengthValidator(SEdAddress, kMaxTypedAddress);
    SEdAddress->setValidator(addressLength_);
    cbManufacturer = new QComboBox(this);
    cbManufacturer->setObjectName("cbManufacturer");
    // Load relies on this: setEditText has an effect only on an editable combo box.
    cbManufacturer->setEditable(true);
    cbMedium = new QComboBox(this);
    cbMedium->setObjectName("cbMedium");
    FillMediumList(0);

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, true);
    BtnDefault = buttons.Defaults;
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;

    auto* meterLabel = new QLabel("Meter type", this);
    meterLabel->setBuddy(LBMeters);
    auto* fields = new QFormLayout;
    fields->addRow("Meter address", SEdAddress);
    fields->addRow("Manufacturer", cbManufacturer);
    fields->addRow("Medium", cbMedium);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(meterLabel);
    layout->addWidget(LBMeters, 1);
    layout->addLayout(fields);
    layout->addLayout(buttons.Row);

    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TDiMtrSetup::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(400, 360);
}

// A number without a name, or a name that is not in the list, leaves the current selection as it
// is.
void TDiMtrSetup::SelectMeterType(std::int32_t number) {
    const std::string name = types_.MeterTypeNameOfId(number);
    if (name.empty()) return;
    const auto found = LBMeters->findItems(QString::fromStdString(name), Qt::MatchExactly);
    if (!found.isEmpty()) LBMeters->setCurrentItem(found.first());
}

void TDiMtrSetup::Load(const TDrvMeterSetup& s) {
    setup_ = s;
    const QString address = QString::fromStdString(s.Address);
    // Must come before setText, or an address longer than 15 characters would be checked against
    // the old limit and judged Invalid.
    addressLength_->AllowStored(static_cast<int>(address.size()));
    SEdAddress->setText(address);
    // Fallback for a type number the table does not know: SelectMeterType then changes nothing and
    // the first row stays selected. Save would store that row's number.
    if (LBMeters->count() > 0) LBMeters->setCurrentRow(0);
    SelectMeterType(s.MeterType);
    cbManufacturer->setEditText(QString::fromStdString(s.Manufacturer));
    FillMediumList(s.Medium);
}

TDrvMeterSetup TDiMtrSetup::Save() const {
    TDrvMeterSetup s = setup_;
    s.Version = 1;
    s.Address = medium::Cut(SEdAddress->text(), kMaxMeterAddress);
    const auto selected = LBMeters->selectedItems();
    if (!selected.isEmpty()) {
        const QListWidgetItem* item = selected.first();
        const std::int32_t number = types_.MeterTypeIdOfName(item->text().toStdString());
        // A negative result means the name was not resolved, and the number from Load is kept.
        if (number >= 0) s.MeterType = number;
    }
    s.Manufacturer = cbManufacturer->currentText().toStdString();
    s.Medium = SelectedMedium();
    return s;
}

void TDiMtrSetup::AcDefaultsExecute() {
    SelectMeterType(kDefaultMeterType);
    // Emptying a longer stored address also fires textChanged with size 0, which brings the
    // validator's limit back to 15.
    SEdAddress->clear();
}

void TDiMtrSetup::FillMediumList(std::int32_t medium) { medium::FillMediumList(cbMedium, medium); }

std::int32_t TDiMtrSetup::SelectedMedium() const { return medium::SelectedMedium(cbMedium); }

// Returning without QDialog::accept keeps the dialog open, so an OK result implies a selected
// meter type. The list can be without a selection when the table has no types.
void TDiMtrSetup::accept() {
    if (LBMeters->selectedItems().isEmpty()) {
        ShowMediumError(this, "Meter type is not specified.");
        LBMeters->setFocus();
        return;
    }
    QDialog::accept();
}

bool ExecuteMeterSetup(std::intptr_t hostWindow, const mrapi::TIniFileTypes& types, std::string& setupText,
                       std::string& description, std::int32_t& meterType, std::string& summary) {
    return medium::ExecuteMeterSetupOf<TDiMtrSetup>(hostWindow, types, setupText, description, meterType, summary);
}

}  // namespace flag
