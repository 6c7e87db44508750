/*
 * Lets the user edit one meter's type, bus address, baud rate, secondary address and tBVN data.
 * Load copies a setup into the controls and keeps it; Save starts from that copy and overwrites
 * what the controls decide, so a value they cannot show survives. Meter types are matched by name,
 * because a list row is not a type id. A type picked by the user also proposes its baud rate,
 * while the filling_ flag keeps selections made by the program from doing so.
 */
#include "drivers/mbus/Di_MtrSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "drivers/mbus/Un_MediumList.h"
#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Un_SetupWidgets.h"
#include "drivers/mbus/fr_serialset.h"
#include "framework/Un_MrapiTexts.h"

namespace mbus {

namespace {

// Load and LBMetersClick both find a speed by its text in this list, so neither can select one
// that is missing here.
const char* const kBaudRates[] = {"300", "600", "1200", "2400", "4800", "9600"};

}  // namespace

// The qualified name matters: a plain call would find this function itself and recurse without
// end.
std::string MediumCodeName(std::int32_t code) { return mrapi::MediumCodeName(code); }

TDiMtrSetup::TDiMtrSetup(QWidget* parent, const mrapi::TIniFileTypes& types) : QDialog(parent), types_(types) {
    setObjectName("DiMtrSetup");
    setWindowTitle("Meter setup");

    LBMeters = new QListWidget(this);
    LBMeters->setObjectName("LBMeters");
    for (std::int32_t i = 0; i < types_.MeterTypeCount(); ++i)
        LBMeters->addItem(QString::fromStdString(types_.MeterTypeName(i)));
    SEdAddress = new QSpinBox(this);
    SEdAddress->setObjectName("SEdAddress");
    // The range still lets 251 to 253 be typed; accept turns them down.
    SEdAddress->setRange(0, 254);
    cbBaudRate = new QComboBox(this);
    cbBaudRate->setObjectName("cbBaudRate");
    for (const char* b : kBaudRates) cbBaudRate->addItem(b);
    cbBaudRate->setCurrentIndex(cbBaudRate->findText("2400"));

    auto* secondary = new QGroupBox(this);
    cbUseSecAddress = new QCheckBox("Use secondary address", secondary);
    cbUseSecAddress->setObjectName("cbUseSecAddress");
    cbUseSecAddress->setChecked(true);
    FrSecAddr = new TFrSecAddr(secondary);
    auto* secondaryLayout = new QVBoxLayout(secondary);
    secondaryLayout->addWidget(cbUseSecAddress);
    secondaryLayout->addWidget(FrSecAddr);

    auto* concentrator = new QGroupBox(this);
    cbUsetBVN = new QCheckBox("Use tBVN address", concentrator);
    cbUsetBVN->setObjectName("cbUsetBVN");
    edtBVNAddress = new QLineEdit(concentrator);
    edtBVNAddress->setObjectName("edtBVNAddress");
    cbManufacturer = new QComboBox(concentrator);
    cbManufacturer->setObjectName("cbManufacturer");
    cbManufacturer->setEditable(true);
    cbMedium = new QComboBox(concentrator);
    cbMedium->setObjectName("cbMedium");
    laBVNAddress = new QLabel("tBVN address", concentrator);
    laBVNAddress->setBuddy(edtBVNAddress);
    laManufacturer = new QLabel("Manufacturer", concentrator);
    laManufacturer->setBuddy(cbManufacturer);
    laMedium = new QLabel("Medium", concentrator);
    laMedium->setBuddy(cbMedium);
    auto* concentratorLayout = new QGridLayout(concentrator);
    concentratorLayout->addWidget(cbUsetBVN, 0, 0, 1, 2);
    concentratorLayout->addWidget(laBVNAddress, 1, 0);
    concentratorLayout->addWidget(edtBVNAddress, 1, 1);
    concentratorLayout->addWidget(laManufacturer, 2, 0);
    concentratorLayout->addWidget(cbManufacturer, 2, 1);
    concentratorLayout->addWidget(laMedium, 3, 0);
    concentratorLayout->addWidget(cbMedium, 3, 1);
    FillMediumList(0);

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, true);
    BtnDefault = buttons.Defaults;
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Meter type", this));
    left->addWidget(LBMeters, 1);
    auto* addressRow = new QGridLayout;
    auto* addressLabel = new QLabel("Primary m-bus address", this);
    addressLabel->setBuddy(SEdAddress);
    auto* baudLabel = new QLabel("Baud rate", this);
    baudLabel->setBuddy(cbBaudRate);
    addressRow->addWidget(addressLabel, 0, 0);
    addressRow->addWidget(SEdAddress, 0, 1);
    addressRow->addWidget(baudLabel, 1, 0);
    addressRow->addWidget(cbBaudRate, 1, 1);
    left->addLayout(addressRow);
    auto* right = new QVBoxLayout;
    right->addWidget(secondary);
    right->addWidget(concentrator);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons.Row);

    connect(LBMeters, &QListWidget::currentRowChanged, this, [this] {
        if (!filling_) LBMetersClick();
    });
    connect(cbUseSecAddress, &QCheckBox::toggled, this, [this] { cbUseSecAddressClick(); });
    connect(cbUsetBVN, &QCheckBox::toggled, this, [this] { cbUsetBVNClick(); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TDiMtrSetup::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The boxes got their state before the signals were connected, so the dependent controls are
    // set once by hand.
    cbUseSecAddressClick();
    cbUsetBVNClick();
    // The longest meter type name whole, with room for the scroll bar.
    LBMeters->setMinimumWidth(LBMeters->sizeHintForColumn(0) + 2 * LBMeters->frameWidth() +
                              LBMeters->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
    resize(std::max(520, sizeHint().width()), 400);
}

void TDiMtrSetup::Load(const TDrvMeterSetup& s) {
    setup_ = s;
    SEdAddress->setValue(s.Address);
    // A speed the list does not offer (0: the line speed is left as it is)
    // selects no item, so that OK keeps it until the user picks one.
    cbBaudRate->setCurrentIndex(cbBaudRate->findText(QString::number(s.BaudRate)));
    cbBaudRate->setPlaceholderText(s.BaudRate == 0 ? QString("0 (don't change the speed)")
                                                   : QString::number(s.BaudRate));
    // A type id without a name, or with a name that is not listed, falls back to the first row,
    // and Save then writes the type of that row.
    int row = 0;
    const std::string name = types_.MeterTypeNameOfId(s.MeterType);
    if (!name.empty()) {
        const auto found = LBMeters->findItems(QString::fromStdString(name), Qt::MatchExactly);
        if (!found.isEmpty()) row = LBMeters->row(found.first());
    }
    // Without the guard, the selection would run LBMetersClick and replace the baud rate loaded
    // above with the one of the meter type.
    filling_ = true;
    if (LBMeters->count() > 0) LBMeters->setCurrentRow(row);
    filling_ = false;
    cbUseSecAddress->setChecked(s.UseSecondaryAddress);
    // setChecked signals only a change, so the call is needed when the box already had the loaded
    // state.
    cbUseSecAddressClick();
    FrSecAddr->SetSecondaryAddress(s.SecondaryAddress);
    // The tick has no field of its own: a concentrator address that is not empty means it is on.
    // Ticking the box but leaving the address empty therefore comes back unticked at the next
    // Load.
    cbUsetBVN->setChecked(!s.ConcentratorAddress.empty());
    cbUsetBVNClick();
    edtBVNAddress->setText(QString::fromStdString(s.ConcentratorAddress));
    cbManufacturer->setEditText(QString::fromStdString(s.Manufacturer));
    FillMediumList(s.Medium);
}

TDrvMeterSetup TDiMtrSetup::Save() const {
    TDrvMeterSetup s = setup_;
    s.Version = 1;
    s.Address = SEdAddress->value();
    if (cbBaudRate->currentIndex() >= 0) s.BaudRate = cbBaudRate->currentText().toInt();
    if (auto* item = LBMeters->currentItem()) {
        const std::int32_t number = types_.MeterTypeIdOfName(item->text().toStdString());
        // A negative id means that the name is not known; the loaded type then stays.
        if (number >= 0) s.MeterType = number;
    }
    s.UseSecondaryAddress = cbUseSecAddress->isChecked();
    // With the box unticked the loaded secondary address stays in the setup, unlike the tBVN
    // fields below, which are cleared.
    if (s.UseSecondaryAddress) s.SecondaryAddress = FrSecAddr->GetSecondaryAddress();
    if (cbUsetBVN->isChecked()) {
        s.ConcentratorAddress = edtBVNAddress->text().toStdString();
        s.Manufacturer = cbManufacturer->currentText().toStdString();
        s.Medium = SelectedMedium();
    } else {
        s.ConcentratorAddress.clear();
        s.Manufacturer.clear();
        s.Medium = 0;
    }
    return s;
}

// Proposes the baud rate of the selected type, read from its Gnr_Baudrate entry with 2400 as the
// default. An entry of 9600 selects the last row of the speed list; one of 38400 is not offered,
// so the current choice stays.
void TDiMtrSetup::LBMetersClick() {
    auto* item = LBMeters->currentItem();
    if (item == nullptr) return;
    const std::int32_t number = types_.MeterTypeIdOfName(item->text().toStdString());
    if (number < 0) return;
    const auto baud = types_.ReadMeterInteger(mrapi::TIniFileTypes::MeterSuffix(number), "Gnr_Baudrate", 2400);
    const int index = cbBaudRate->findText(QString::number(baud));
    if (index >= 0) cbBaudRate->setCurrentIndex(index);
}

void TDiMtrSetup::cbUseSecAddressClick() { FrSecAddr->SetEditable(cbUseSecAddress->isChecked()); }

// The disabled fields keep their contents, so ticking the box again brings them back, though Save
// leaves them out while it is off.
void TDiMtrSetup::cbUsetBVNClick() {
    const bool on = cbUsetBVN->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(laBVNAddress), static_cast<QWidget*>(edtBVNAddress),
                       static_cast<QWidget*>(laManufacturer), static_cast<QWidget*>(cbManufacturer),
                       static_cast<QWidget*>(laMedium), static_cast<QWidget*>(cbMedium)})
        w->setEnabled(on);
}

// Selects the type with id 0 if it is listed and otherwise leaves the selection alone. The baud
// rate and the tBVN fields are not reset; the guard also keeps the new selection from changing the
// speed.
void TDiMtrSetup::AcDefaultsExecute() {
    const std::string name = types_.MeterTypeNameOfId(0);
    if (!name.empty()) {
        const auto found = LBMeters->findItems(QString::fromStdString(name), Qt::MatchExactly);
        filling_ = true;
        if (!found.isEmpty()) LBMeters->setCurrentItem(found.first());
        filling_ = false;
    }
    SEdAddress->setValue(254);
    cbUseSecAddress->setChecked(false);
    cbUseSecAddressClick();
    // As long as the box stays unticked, Save does not read this value and the stored secondary
    // address is kept.
    FrSecAddr->SetSecondaryAddress(-1);
}

// The member hides the free function of the same name, so the namespace has to be given here and
// in SelectedMedium.
void TDiMtrSetup::FillMediumList(std::int32_t code) { medium::FillMediumList(cbMedium, code); }

std::int32_t TDiMtrSetup::SelectedMedium() const { return medium::SelectedMedium(cbMedium); }

// Checks in the order type, primary address, secondary address. The first failure moves the focus
// to its control and returns without calling the base class, which keeps the dialog open.
void TDiMtrSetup::accept() {
    if (LBMeters->currentItem() == nullptr) {
        ShowMediumError(this, "Meter type is not specified.");
        LBMeters->setFocus();
        return;
    }
    const int address = SEdAddress->value();
    // 250 and 254 pass, 251 to 253 do not. The check also applies when the secondary address is
    // used, since Save writes the primary address in both cases.
    if (address >= 251 && address <= 253) {
        ShowMediumError(this, "Invalid M-Bus address.");
        SEdAddress->setFocus();
        return;
    }
    int failing = 0;
    // ValidateEdits is skipped while the box is unticked. When it fails, failing holds the number
    // of the edit that gets the focus.
    if (cbUseSecAddress->isChecked() && !FrSecAddr->ValidateEdits(failing)) {
        FrSecAddr->Edit(failing)->setFocus();
        return;
    }
    QDialog::accept();
}

bool ExecuteMeterSetup(std::intptr_t hostWindow, const mrapi::TIniFileTypes& types, std::string& setupText,
                       std::string& description, std::int32_t& meterType, std::string& summary) {
    return medium::ExecuteMeterSetupOf<TDiMtrSetup>(hostWindow, types, setupText, description, meterType, summary);
}

}  // namespace mbus
