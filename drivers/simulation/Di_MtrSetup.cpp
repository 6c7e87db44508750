/*
 * Lets the user edit the text of a meter setup in a small dialog. ExecuteMeterSetup drives the
 * path: it decodes the text into a record, Load spreads the record over the widgets, and after OK
 * Save gathers a new record that is merged back into the text. The meter type travels as a number
 * in the record but as a name in the list, and Load and Save translate between the two through
 * meterTypes_. The occurrence boxes, side buttons and duplicate check are those of the channel
 * dialog. Bold type marks fields that differ from their defaults, and expanded_ tells whether the
 * occurrence boxes are shown.
 */
#include "drivers/simulation/Di_MtrSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "framework/Di_MrapiAbout.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace sml {

namespace {

// The outer index is the kind of occurrence, so a warning (1) offers codes 3 and 9 and an error
// (0) only code 1. Each occurrence box keeps a reference to the table, which therefore has to
// outlive every dialog.
const TCodeTable kMeterCodes = {
    {{"General code", 1}}, {{"General code", 3}, {"Low battery", 9}}, {{"General code", 13}}};

constexpr int kExpandedHeight = 540;
constexpr int kCollapsedHeight = 275;
constexpr int kWidth = 560;
// Serves both as the default text of the fabrication number and as the value MarkChanged compares
// with, so the two cannot drift apart.
constexpr const char* kUnknown = "Unknown";

void SetBold(QWidget* w, bool bold) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

// Limits the UTF-8 length, which the edit fields do not: their maximum counts characters. Eight
// "ä" fit an eight-character field but take 16 bytes, so a limit of 8 keeps four of them.
std::string CutBytes(const QString& text, std::size_t bytes) {
    std::string s = text.toStdString();
    s.resize(platform::Utf8CutLength(s, bytes));
    return s;
}

}  // namespace

// Creates the widgets with their start values first, then lays them out, and connects signals
// last, so that no handler runs before the widgets and occurrence boxes it touches exist.
TDiMtrSetup::TDiMtrSetup(QWidget* parent, std::vector<std::pair<std::int32_t, std::string>> meterTypes)
    : QDialog(parent), meterTypes_(std::move(meterTypes)) {
    setObjectName("DiMtrSetup");
    setWindowTitle("Meter setup");
    warn_ = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok); };

    lbMeters = new QListWidget(this);
    lbMeters->setObjectName("LBMeters");
    // Rows are added in the order of meterTypes_, so row i stands for meterTypes_[i]; Load depends
    // on this.
    for (const auto& [number, name] : meterTypes_) lbMeters->addItem(QString::fromStdString(name));
    if (lbMeters->count() > 0) lbMeters->setCurrentRow(0);
    sedAddress = new QSpinBox(this);
    sedAddress->setObjectName("SEdAddress");
    sedAddress->setRange(0, 255);
    edMeterId = new QLineEdit(this);
    edMeterId->setObjectName("EdMeterID");
    edMeterId->setMaxLength(8);
    edFabNo = new QLineEdit(kUnknown, this);
    edFabNo->setObjectName("EdFabNo");
    edFabNo->setMaxLength(15);

    const TSideButtons side = MakeSideButtons(this);
    btnMore = side.more;
    btnDefault = side.defaults;
    btnOk = side.ok;
    btnCancel = side.cancel;

    // Room for all three is reserved up front, so no box object is relocated while the vector
    // fills.
    occurrences.reserve(3);
    for (int i = 0; i < 3; ++i)
        occurrences.emplace_back(this, i + 1, QString("Occurrence %1").arg(i + 1), kMeterCodes);

    auto* fields = new QVBoxLayout;
    const std::pair<const char*, QWidget*> rows[] = {{"Meter &kind", lbMeters},
                                                     {"&Primary m-bus address", sedAddress},
                                                     {"&Meter ID", edMeterId},
                                                     {"&Fabrication No", edFabNo}};
    // The ampersand in a caption sets its shortcut, and the buddy link makes that shortcut move
    // the focus to the field, as Alt+K does for the meter list.
    for (const auto& [caption, field] : rows) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        fields->addWidget(label);
        fields->addWidget(field);
    }
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnMore, btnDefault, btnOk, btnCancel}) buttons->addWidget(b);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(fields, 1);
    top->addLayout(buttons);
    auto* occurrenceRow = new QHBoxLayout;
    for (auto& o : occurrences) occurrenceRow->addWidget(o.box);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(occurrenceRow);

    connect(btnMore, &QPushButton::clicked, this, [this] { BtnMoreClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { BtnDefaultClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sedAddress, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
    connect(edMeterId, &QLineEdit::textChanged, this, [this] { MarkChanged(); });
    connect(edFabNo, &QLineEdit::textChanged, this, [this] { MarkChanged(); });
    // The index is captured by value, so each handler keeps the number of its own occurrence after
    // the loop ends.
    for (int i = 0; i < 3; ++i)
        occurrences[static_cast<std::size_t>(i)].Connect(this, [this, i] { ActiveClick(i); },
                                                         [this, i] { CodeChange(i); });

    // BtnMoreClick toggles, so starting from true makes this call collapse the dialog: boxes
    // hidden, caption "More >>>", height 275.
    expanded_ = true;
    BtnMoreClick();
    setFixedWidth(kWidth);
}

TDiMtrSetup::~TDiMtrSetup() = default;

void TDiMtrSetup::Load(const TDrvMeterSetup& s, bool complete) {
    // The entry of the setup's type name (the first of that name), else the first.
    std::string name;
    for (const auto& [number, typeName] : meterTypes_) {
        if (number == s.meterType) {
            name = typeName;
            break;
        }
    }
    int row = 0;
    // Searches by name, so types that share a name share a row. With (1, "A"), (2, "B"), (3, "B"),
    // type 3 selects row 1, and Save returns 2 for it. A number not in the list leaves the name
    // empty and the row at 0.
    for (int i = 0; i < static_cast<int>(meterTypes_.size()); ++i) {
        if (!name.empty() && meterTypes_[static_cast<std::size_t>(i)].second == name) {
            row = i;
            break;
        }
    }
    if (lbMeters->count() > 0) lbMeters->setCurrentRow(row);
    // The spin box clamps to its range, so an address of 300 shows as 255.
    sedAddress->setValue(s.address);
    edMeterId->setText(QString::fromStdString(s.meterId));
    edFabNo->setText(complete ? QString::fromStdString(s.fabricationNumber) : QString());
    for (int i = 0; i < 3; ++i) occurrences[static_cast<std::size_t>(i)].Load(s.occurrences[i]);
    // Changed signals fire only when a value really changes, so the marks are refreshed
    // explicitly.
    MarkChanged();
}

TDrvMeterSetup TDiMtrSetup::Save() const {
    TDrvMeterSetup s;
    s.version = 1;
    s.meterType = 0;
    // Without meter types there is no current item, and the type stays 0.
    if (auto* item = lbMeters->currentItem()) {
        const std::string name = item->text().toStdString();
        for (const auto& [number, typeName] : meterTypes_) {
            if (typeName == name) {
                s.meterType = number;
                break;
            }
        }
    }
    s.address = sedAddress->value();
    s.meterId = CutBytes(edMeterId->text(), 8);
    s.fabricationNumber = CutBytes(edFabNo->text(), 15);
    for (int i = 0; i < 3; ++i) s.occurrences[i] = occurrences[static_cast<std::size_t>(i)].Save();
    return s;
}

// Also used by the constructor. The fixed height has to follow the visibility of the boxes,
// because the user cannot resize the dialog.
void TDiMtrSetup::BtnMoreClick() {
    expanded_ = !expanded_;
    btnMore->setText(expanded_ ? "<<< Less" : "More >>>");
    for (auto& o : occurrences) o.box->setVisible(expanded_);
    setFixedHeight(expanded_ ? kExpandedHeight : kCollapsedHeight);
}

// Restores the values that MarkChanged treats as defaults; a new default has to be changed in both
// places.
void TDiMtrSetup::BtnDefaultClick() {
    if (lbMeters->count() > 0) lbMeters->setCurrentRow(0);
    sedAddress->setValue(0);
    edMeterId->clear();
    edFabNo->setText(kUnknown);
    for (auto& o : occurrences) o.SetDefaults();
    MarkChanged();
}

// Passes warn_ at the time of the call, so a handler set later through SetWarning takes effect
// without new connections.
void TDiMtrSetup::CodeChange(int occurrence) { CheckDuplicateCode(occurrences, occurrence, warn_); }

void TDiMtrSetup::ActiveClick(int occurrence) { ActiveChanged(occurrences, occurrence, expanded_, warn_); }

void TDiMtrSetup::MarkChanged() {
    SetBold(sedAddress, sedAddress->value() != 0);
    SetBold(edMeterId, !edMeterId->text().isEmpty());
    SetBold(edFabNo, edFabNo->text() != kUnknown);
    for (auto& o : occurrences) o.MarkChanged();
}

// The reference parameters are written only after OK; on cancel the caller's values stay as they
// were.
bool ExecuteMeterSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                       std::int32_t& meterType, std::string& summary) {
    if (!mrapi::CanShowDriverWindow("Meter setup")) return false;
    const auto& types = mrapi::TDriverRuntime::Get().MeterTypes();
    std::vector<std::pair<std::int32_t, std::string>> list;
    for (std::int32_t i = 0; i < types.MeterTypeCount(); ++i)
        list.emplace_back(types.MeterTypeId(i), types.MeterTypeName(i));
    TDrvMeterSetup setup;
    const bool complete = StrToMeterSetup(setupText, setup);
    TDiMtrSetup dialog(mrapi::HostWidget(hostWindow), std::move(list));
    dialog.Load(setup, complete);
    if (dialog.exec() != QDialog::Accepted) return false;
    const TDrvMeterSetup result = dialog.Save();
    // The old text goes in along with the new record, as the result is a merge of both. The
    // description on the next line is built from the merged text, so this has to come first.
    setupText = MeterSetupToStr(setupText, result);
    description = mrapi::GetMeterSetupDescription(setupText);
    meterType = result.meterType;
    summary = mrapi::DriverContract().MeterSetupSummary(mrapi::TDrvSetup(result));
    return true;
}

}  // namespace sml
