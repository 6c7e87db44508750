/*
 * Builds the modal channel setup dialog of the simulation driver and converts between its widgets
 * and a setup text. ExecuteChannelSetup parses the text, loads the dialog, runs it and, only on
 * OK, writes back the new text, description and summary. The dialog holds three occurrence boxes,
 * each of which loads and saves itself, while the free functions compare boxes with one another
 * for duplicate codes. Warnings go through a callback, so those checks do not depend on a message
 * box. RegisterSimulationWindows hooks the dialogs into the driver window table.
 */
#include "drivers/simulation/Di_ChnSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "drivers/simulation/Di_MtrSetup.h"
#include "framework/Di_MrapiAbout.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace sml {

const char* const kDuplicateCodeWarning =
    "This code is already used by another occurrence. These occurrences will be identical.";

namespace {

// Rows are indexed by the kind combo box, so their order must match its items: Error offers 200
// and 203, Warning 205, Info 211.
const TCodeTable kChannelCodes = {
    {{"General code", 200}, {"Opening channel", 203}}, {{"General code", 205}}, {{"General code", 211}}};

constexpr int kExpandedHeight = 421;
constexpr int kCollapsedHeight = 96;
constexpr int kWidth = 560;
constexpr int kDefaultDelay = 500;

// Changes a copy of the widget's font, so family and size stay as they were.
void SetBold(QWidget* w, bool bold) {
    QFont f = w->font();
    f.setBold(bold);
    w->setFont(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// TOccurrenceBox

TOccurrenceBox::TOccurrenceBox(QWidget* parent, int number, const QString& title, const TCodeTable& codes)
    : codes_(codes) {
    // The number becomes the suffix of the object names, so box 1 holds "ChBActive1", "CBKind1"
    // and so on. The inner widgets are children of the group box and the group box is a child of
    // parent, so Qt deletes them.
    const QString n = QString::number(number);
    box = new QGroupBox(title, parent);
    box->setObjectName("GBEvent" + n);
    active = new QCheckBox("Active", box);
    active->setObjectName("ChBActive" + n);
    kind = new QComboBox(box);
    kind->setObjectName("CBKind" + n);
    kind->addItems({"Error", "Warning", "Info"});
    code = new QComboBox(box);
    code->setObjectName("CBCode" + n);
    message = new QLineEdit(box);
    message->setObjectName("EdDescr" + n);
    incidence = new QSpinBox(box);
    incidence->setObjectName("SEdRate" + n);
    incidence->setRange(0, 100);

    // Captions and fields are paired by position; reorder both arrays together.
    const char* captions[4] = {"Kind of occurrence", "Code", "Message", "Incidence (%)"};
    QWidget* fields[4] = {kind, code, message, incidence};
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(active);
    for (int i = 0; i < 4; ++i) {
        labels_[i] = new QLabel(captions[i], box);
        labels_[i]->setBuddy(fields[i]);
        layout->addWidget(labels_[i]);
        layout->addWidget(fields[i]);
    }
    // Adding items to the empty kind box has already selected index 0, so this fills in the Error
    // codes.
    RefillCodes();
    code->setCurrentIndex(0);
    UpdateEnabled();
}

// Rebuilds the code list for the selected kind and leaves it empty when no kind is selected. The
// numeric code is stored as item data, which Load searches and Code() reads back.
void TOccurrenceBox::RefillCodes() {
    code->clear();
    const int k = kind->currentIndex();
    if (k < 0 || k > 2) return;
    for (const auto& [text, value] : codes_[k]) code->addItem(text, int{value});
}

// The order matters: the kind decides which codes are listed, so the list must be refilled before
// the code is looked up. A code that does not belong to the kind leaves the selection blank: kind
// 1 lists only 205, so findData for 203 gives -1, and Save would then return code 0.
void TOccurrenceBox::Load(const TDrvOccurrence& o) {
    active->setChecked(o.active);
    // A kind above otInfo selects nothing, which also empties the code list; Save then reports
    // otError with code 0.
    kind->setCurrentIndex(o.kind <= otInfo ? o.kind : -1);
    RefillCodes();
    code->setCurrentIndex(code->findData(int{o.code}));
    message->setText(QString::fromStdString(o.message));
    incidence->setValue(o.incidence);
    UpdateEnabled();
    MarkChanged();
}

TDrvOccurrence TOccurrenceBox::Save() const {
    TDrvOccurrence o;
    o.active = active->isChecked();
    o.kind = Kind();
    const int c = Code();
    o.code = c < 0 ? 0 : static_cast<std::uint8_t>(c);
    o.message = message->text().toStdString();
    // resize counts bytes, so a plain cut at 250 could split a multi-byte UTF-8 character; the
    // length therefore comes from Utf8CutLength.
    o.message.resize(platform::Utf8CutLength(o.message, 250));
    o.incidence = incidence->value();
    return o;
}

bool TOccurrenceBox::Active() const { return active->isChecked(); }

// Gives -1 when no code is selected, which Save turns into 0.
int TOccurrenceBox::Code() const { return code->currentIndex() < 0 ? -1 : code->currentData().toInt(); }

std::uint8_t TOccurrenceBox::Kind() const {
    return kind->currentIndex() < 0 ? std::uint8_t{otError} : static_cast<std::uint8_t>(kind->currentIndex());
}

// The Active check box itself stays enabled, otherwise the box could not be switched on again.
void TOccurrenceBox::UpdateEnabled() {
    const bool on = active->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(kind), static_cast<QWidget*>(code),
                       static_cast<QWidget*>(message), static_cast<QWidget*>(incidence)})
        w->setEnabled(on);
    for (QLabel* l : labels_) l->setEnabled(on);
}

// Kind, code and message keep their contents. setChecked does not emit clicked, so the enabled
// state has to be refreshed here.
void TOccurrenceBox::SetDefaults() {
    active->setChecked(false);
    incidence->setValue(0);
    UpdateEnabled();
    MarkChanged();
}

// clicked and activated fire only on user action, so Load and SetDefaults raise no duplicate
// warnings. The lambdas keep this pointer, so the object must not move in memory once connected.
void TOccurrenceBox::Connect(QObject* context, std::function<void()> onActive, std::function<void()> onCode) {
    QObject::connect(active, &QCheckBox::clicked, context, [onActive] { onActive(); });
    QObject::connect(kind, &QComboBox::activated, context, [this] {
        // The codes of the previous kind do not apply to the new one, so the list is rebuilt and
        // its first entry selected.
        RefillCodes();
        code->setCurrentIndex(0);
    });
    QObject::connect(code, &QComboBox::activated, context, [onCode] { onCode(); });
    QObject::connect(incidence, &QSpinBox::valueChanged, context, [this] { MarkChanged(); });
}

// Bold marks a value that differs from its default, which is inactive with an incidence of 0.
void TOccurrenceBox::MarkChanged() {
    SetBold(active, active->isChecked());
    SetBold(incidence, incidence->value() != 0);
}

// Compares the box at index changed, which must be valid, with the other boxes; only active ones
// count, and both kind and code must match. warn is called once per match, so up to twice with
// three boxes.
void CheckDuplicateCode(const std::vector<TOccurrenceBox>& boxes, int changed,
                        const std::function<void(const QString&)>& warn) {
    const auto& me = boxes[static_cast<std::size_t>(changed)];
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
        if (i == changed) continue;
        const auto& other = boxes[static_cast<std::size_t>(i)];
        if (other.Active() && other.Kind() == me.Kind() && other.Code() == me.Code()) {
            warn(kDuplicateCodeWarning);
        }
    }
}

void ActiveChanged(std::vector<TOccurrenceBox>& boxes, int changed, bool shown,
                   const std::function<void(const QString&)>& warn) {
    auto& box = boxes[static_cast<std::size_t>(changed)];
    // Must come before the check below, which reads the enabled state of the code box to learn
    // whether the occurrence was just switched on.
    box.UpdateEnabled();
    box.MarkChanged();
    if (shown && box.code->isEnabled()) CheckDuplicateCode(boxes, changed, warn);
}

TSideButtons MakeSideButtons(QWidget* dialog) {
    TSideButtons b;
    b.more = new QPushButton("More >>>", dialog);
    b.more->setObjectName("BtnMore");
    b.defaults = new QPushButton("Load Defaults", dialog);
    b.defaults->setObjectName("BtnDefault");
    b.ok = new QPushButton("OK", dialog);
    b.ok->setObjectName("BtnOk");
    b.ok->setDefault(true);
    b.cancel = new QPushButton("Cancel", dialog);
    b.cancel->setObjectName("BtnCancel");
    return b;
}

// ---------------------------------------------------------------------------
// TDiChnSetup

TDiChnSetup::TDiChnSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("DiChnSetup");
    setWindowTitle("Channel setup");
    // Kept as a callable so that the shared duplicate checks can show a message box owned by this
    // dialog.
    warn_ = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text, QMessageBox::Ok); };

    sedSimulatedDelay = new QSpinBox(this);
    sedSimulatedDelay->setObjectName("SEdSimulatedDelay");
    sedSimulatedDelay->setRange(0, 50000);
    sedSimulatedDelay->setSingleStep(500);
    sedSimulatedDelay->setValue(kDefaultDelay);
    auto* delayLabel = new QLabel("Simulated delay [ms]", this);
    delayLabel->setBuddy(sedSimulatedDelay);

    const TSideButtons side = MakeSideButtons(this);
    btnMore = side.more;
    btnDefault = side.defaults;
    btnOk = side.ok;
    btnCancel = side.cancel;

    bvlSep_ = new QFrame(this);
    bvlSep_->setObjectName("BvlSep");
    bvlSep_->setFrameShape(QFrame::HLine);
    chbBufValues = new QCheckBox("Collecting of latest buffered reading supported", this);
    chbBufValues->setObjectName("ChBBufValues");
    chbLogValues = new QCheckBox("Collecting of all buffered readings supported", this);
    chbLogValues->setObjectName("ChBLogValues");
    chbRepReadouts = new QCheckBox("Complete run mode supported", this);
    chbRepReadouts->setObjectName("ChBRepReadouts");

    // Connect, further down, stores the address of each element in its lambdas, so the vector must
    // not grow or be reordered after that.
    events.reserve(3);
    for (int i = 0; i < 3; ++i)
        events.emplace_back(this, i + 1, QString("Event %1").arg(i + 1), kChannelCodes);

    auto* top = new QGridLayout;
    top->addWidget(delayLabel, 0, 0);
    top->addWidget(sedSimulatedDelay, 1, 0);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnMore, btnDefault, btnOk, btnCancel}) buttons->addWidget(b);
    top->addLayout(buttons, 1, 1);
    auto* eventRow = new QHBoxLayout;
    for (auto& e : events) eventRow->addWidget(e.box);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(bvlSep_);
    layout->addWidget(chbBufValues);
    layout->addWidget(chbLogValues);
    layout->addWidget(chbRepReadouts);
    layout->addLayout(eventRow);
    layout->addStretch();

    connect(btnMore, &QPushButton::clicked, this, [this] { BtnMoreClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { BtnDefaultClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sedSimulatedDelay, &QSpinBox::valueChanged, this, [this] { MarkChanged(); });
    for (QCheckBox* c : {chbBufValues, chbLogValues, chbRepReadouts})
        connect(c, &QCheckBox::toggled, this, [this] { MarkChanged(); });
    for (int i = 0; i < 3; ++i)
        events[static_cast<std::size_t>(i)].Connect(this, [this, i] { ActiveClick(i); }, [this, i] { CodeChange(i); });

    // Created collapsed.
    expanded_ = true;
    // The click handler toggles the flag, so starting from true it ends collapsed, with button
    // text, visibility and height set in one place.
    BtnMoreClick();
    setFixedWidth(kWidth);
}

TDiChnSetup::~TDiChnSetup() = default;

// The spin boxes clamp what they are given: a delay of 60000 is shown, and later saved, as 50000.
void TDiChnSetup::Load(const TDrvChannelSetup& s) {
    sedSimulatedDelay->setValue(s.simulatedDelay);
    chbBufValues->setChecked(s.latestBufferedSupported);
    chbLogValues->setChecked(s.allBufferedSupported);
    chbRepReadouts->setChecked(s.completeRunSupported);
    for (int i = 0; i < 3; ++i) events[static_cast<std::size_t>(i)].Load(s.events[i]);
    // The change signals do not fire for values that stay the same, so the bold marks are
    // refreshed explicitly.
    MarkChanged();
}

// Reads hidden widgets too, so the result is the same whether the dialog is collapsed or expanded.
TDrvChannelSetup TDiChnSetup::Save() const {
    TDrvChannelSetup s;
    s.version = 1;
    s.simulatedDelay = sedSimulatedDelay->value();
    s.latestBufferedSupported = chbBufValues->isChecked();
    s.allBufferedSupported = chbLogValues->isChecked();
    s.completeRunSupported = chbRepReadouts->isChecked();
    for (int i = 0; i < 3; ++i) s.events[i] = events[static_cast<std::size_t>(i)].Save();
    return s;
}

// Flips the state, then applies it to the widgets below the top row. The height is fixed, so it
// has to be switched along with the visibility.
void TDiChnSetup::BtnMoreClick() {
    expanded_ = !expanded_;
    btnMore->setText(expanded_ ? "<<< Less" : "More >>>");
    for (QWidget* w : {static_cast<QWidget*>(bvlSep_), static_cast<QWidget*>(chbBufValues),
                       static_cast<QWidget*>(chbLogValues), static_cast<QWidget*>(chbRepReadouts)})
        w->setVisible(expanded_);
    for (auto& e : events) e.box->setVisible(expanded_);
    setFixedHeight(expanded_ ? kExpandedHeight : kCollapsedHeight);
}

void TDiChnSetup::BtnDefaultClick() {
    sedSimulatedDelay->setValue(kDefaultDelay);
    for (QCheckBox* c : {chbBufValues, chbLogValues, chbRepReadouts}) c->setChecked(false);
    for (auto& e : events) e.SetDefaults();
    MarkChanged();
}

void TDiChnSetup::CodeChange(int event) { CheckDuplicateCode(events, event, warn_); }

// Passes expanded_ so that the duplicate check runs only while the event boxes are visible.
void TDiChnSetup::ActiveClick(int event) { ActiveChanged(events, event, expanded_, warn_); }

// Bold shows a departure from the values BtnDefaultClick restores: a delay of 500 and unchecked
// options.
void TDiChnSetup::MarkChanged() {
    SetBold(sedSimulatedDelay, sedSimulatedDelay->value() != kDefaultDelay);
    for (QCheckBox* c : {chbBufValues, chbLogValues, chbRepReadouts}) SetBold(c, c->isChecked());
    for (auto& e : events) e.MarkChanged();
}

// ---------------------------------------------------------------------------

bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) {
    // On this exit, as on Cancel below, the three strings stay untouched.
    if (!mrapi::CanShowDriverWindow("Channel setup")) return false;
    TDrvChannelSetup setup;
    StrToChannelSetup(setupText, setup);  // incomplete texts are edited with defaults
    TDiChnSetup dialog(mrapi::HostWidget(hostWindow));
    dialog.Load(setup);
    if (dialog.exec() != QDialog::Accepted) return false;
    const TDrvChannelSetup result = dialog.Save();
    // The old text is an input here as well as the target, and the description on the next line is
    // derived from the new text, so this assignment must come first.
    setupText = ChannelSetupToStr(setupText, result);
    description = mrapi::GetChannelSetupDescription(setupText);
    summary = mrapi::DriverContract().ChannelSetupSummary(mrapi::TDrvSetup(result));
    return true;
}

void RegisterSimulationWindows() {
    // Runs first so that the two assignments below replace whatever it may have stored in those
    // entries.
    mrapi::RegisterMrapiWindows();
    mrapi::DriverWindows().setupChannel = &ExecuteChannelSetup;
    mrapi::DriverWindows().setupMeter = &ExecuteMeterSetup;
}

}  // namespace sml
