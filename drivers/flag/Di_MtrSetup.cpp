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
#include <iterator>

#include "drivers/flag/Di_ChnSetup.h"
#include "drivers/mbus/fr_serialset.h"
#include "framework/Di_MrapiAbout.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace flag {

namespace {

const char* const kMediumCaptions[] = {"Unknown",
                                       "Float Value",
                                       "String",
                                       "Date and Time",
                                       "Date",
                                       "Time",
                                       "Duration",
                                       "Energy",
                                       "Energy (electricity)",
                                       "Power",
                                       "Power (electricity)",
                                       "Volume",
                                       "Volume Flow",
                                       "Temperature",
                                       "Temperature difference",
                                       "Mass",
                                       "Mass Flow",
                                       "Pressure",
                                       "Integer Value",
                                       "Duration (days)",
                                       "Duration (months)",
                                       "Duration (years)",
                                       "El. Voltage",
                                       "El. Current",
                                       "Frequency",
                                       "Active power",
                                       "Active energy",
                                       "Reactive power",
                                       "Reactive energy",
                                       "Apparent power",
                                       "Apparent energy"};

// The media a concentrator query can name; the empty item stands for none.
constexpr std::int32_t kConcentratorMedia[] = {8, 7, 11};

constexpr std::int32_t kDefaultMeterType = 810;
constexpr int kMaxTypedAddress = 15;

}  // namespace

std::string MediumCaption(std::int32_t medium) {
    if (medium < 0 || medium >= static_cast<std::int32_t>(std::size(kMediumCaptions)))
        return "Unknown (New?)";
    return kMediumCaptions[medium];
}

TTypedLengthValidator::TTypedLengthValidator(QLineEdit* edit, int maxTyped)
    : QValidator(edit), maxTyped_(maxTyped), limit_(maxTyped) {
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        limit_ = std::max(maxTyped_, std::min(limit_, static_cast<int>(text.size())));
    });
}

void TTypedLengthValidator::AllowStored(int length) { limit_ = std::max(maxTyped_, length); }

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
    addressLength_ = new TTypedLengthValidator(SEdAddress, kMaxTypedAddress);
    SEdAddress->setValidator(addressLength_);
    cbManufacturer = new QComboBox(this);
    cbManufacturer->setObjectName("cbManufacturer");
    cbManufacturer->setEditable(true);
    cbMedium = new QComboBox(this);
    cbMedium->setObjectName("cbMedium");
    FillMediumList(0);

    BtnDefault = new QPushButton("Defaults", this);
    BtnDefault->setObjectName("BtnDefault");
    BtnDefault->setToolTip("Load default values");
    BtnOk = new QPushButton("OK", this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");

    auto* meterLabel = new QLabel("Meter type", this);
    meterLabel->setBuddy(LBMeters);
    auto* fields = new QFormLayout;
    fields->addRow("Meter address", SEdAddress);
    fields->addRow("Manufacturer", cbManufacturer);
    fields->addRow("Medium", cbMedium);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnDefault);
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(meterLabel);
    layout->addWidget(LBMeters, 1);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TDiMtrSetup::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(400, 360);
}

void TDiMtrSetup::SelectMeterType(std::int32_t number) {
    const std::string name = types_.MeterTypeNameOfId(number);
    if (name.empty()) return;
    const auto found = LBMeters->findItems(QString::fromStdString(name), Qt::MatchExactly);
    if (!found.isEmpty()) LBMeters->setCurrentItem(found.first());
}

void TDiMtrSetup::Load(const TDrvMeterSetup& s) {
    setup_ = s;
    const QString address = QString::fromStdString(s.Address);
    addressLength_->AllowStored(static_cast<int>(address.size()));
    SEdAddress->setText(address);
    if (LBMeters->count() > 0) LBMeters->setCurrentRow(0);
    SelectMeterType(s.MeterType);
    cbManufacturer->setEditText(QString::fromStdString(s.Manufacturer));
    FillMediumList(s.Medium);
}

TDrvMeterSetup TDiMtrSetup::Save() const {
    TDrvMeterSetup s = setup_;
    s.Version = 1;
    std::string address = SEdAddress->text().toStdString();
    address.resize(platform::Utf8CutLength(address, kMaxMeterAddress));
    s.Address = std::move(address);
    const auto selected = LBMeters->selectedItems();
    if (!selected.isEmpty()) {
        const QListWidgetItem* item = selected.first();
        const std::int32_t number = types_.MeterTypeIdOfName(item->text().toStdString());
        if (number >= 0) s.MeterType = number;
    }
    s.Manufacturer = cbManufacturer->currentText().toStdString();
    s.Medium = SelectedMedium();
    return s;
}

void TDiMtrSetup::AcDefaultsExecute() {
    SelectMeterType(kDefaultMeterType);
    SEdAddress->clear();
}

void TDiMtrSetup::FillMediumList(std::int32_t medium) {
    cbMedium->clear();
    cbMedium->addItem(QString(), 0);
    for (const std::int32_t m : kConcentratorMedia)
        cbMedium->addItem(QString::fromStdString(MediumCaption(m)), m);
    const int index = cbMedium->findText(QString::fromStdString(MediumCaption(medium)));
    cbMedium->setCurrentIndex(index >= 0 ? index : 0);
}

std::int32_t TDiMtrSetup::SelectedMedium() const {
    return cbMedium->currentIndex() < 0 ? 0 : cbMedium->currentData().toInt();
}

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
    TDrvMeterSetup setup;
    StrToMeterSetup(setupText, setup);
    if (!mrapi::CanShowDriverWindow("Meter setup")) return false;
    TDrvMeterSetup result;
    {
        TDiMtrSetup dialog(mrapi::HostWidget(hostWindow), types);
        dialog.Load(setup);
        if (dialog.exec() != QDialog::Accepted) return false;
        result = dialog.Save();
    }
    std::string text = MeterSetupToStr(setupText, result);
    CheckFitsSetupBuffer(text, "meter setup text");
    std::string names = mrapi::GetMeterSetupDescription(text);
    CheckFitsSetupBuffer(names, "display text of the meter setup");
    std::string line = MeterSetupSummary(result, types.MeterTypeNameOfId(result.MeterType));
    line.resize(platform::Utf8CutLength(line, 127));
    setupText = std::move(text);
    description = std::move(names);
    meterType = result.MeterType;
    summary = std::move(line);
    return true;
}

}  // namespace flag
