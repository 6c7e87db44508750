/*
 * Runs the load, edit and save cycle of a modal settings window around one record, values_.
 * LoadOptions fills the record and then the controls; edits arrive through Track() and Changed(),
 * which enable Apply. OK and Apply both go through Apply(), which calls the virtual SaveOptions,
 * so a derived class takes part in each save. A failed save leaves the window open, and saved_
 * remembers a successful one until ShowOptionsDialog returns it.
 */
#include "host/ui/program/Di_OptionsAncestor.h"
#include "host/ui/common/Dm_Styles.h"

#include "host/engine/settings/Un_Registry.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

std::function<void(QWidget*, const QString&)> TDiOptionsAncestor::ShowSaveError = [](QWidget* parent,
                                                                                      const QString& text) {
    QMessageBox::critical(parent, "Options", text);
};

namespace {

QSpinBox* DaysEdit(QWidget* parent) {
    auto* e = new QSpinBox(parent);
    // The spin box clamps to its range, so a stored 0 would be shown, and saved again, as 1 day.
    e->setRange(1, 15000);
    return e;
}

// Adding the edit to the row's layout moves it from the page it was created on to the new widget,
// which owns it from then on.
QWidget* WithDays(QSpinBox* edit) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(edit);
    l->addWidget(new QLabel("day(s)"));
    l->addStretch();
    return w;
}

QGroupBox* DaysGroup(const char* caption, QSpinBox* move, QSpinBox* store) {
    auto* g = new QGroupBox(caption);
    auto* f = new QFormLayout(g);
    f->addRow("&Move to archive records older than:", WithDays(move));
    f->addRow("&Keep records in archive for:", WithDays(store));
    return g;
}

}  // namespace

TDiOptionsAncestor::TDiOptionsAncestor(QWidget* parent) : QDialog(parent) {
    setObjectName("DiOptions");
    setWindowTitle("Options");
    auto* layout = new QVBoxLayout(this);
    PCOptions = new QTabWidget(this);
    layout->addWidget(PCOptions);

    auto* archives = new QWidget;
    auto* al = new QVBoxLayout(archives);
    EdEvnMove = DaysEdit(archives);
    EdEvnStore = DaysEdit(archives);
    EdRdtMove = DaysEdit(archives);
    EdRdtStore = DaysEdit(archives);
    al->addWidget(DaysGroup("Occurrences", EdEvnMove, EdEvnStore));
    al->addWidget(DaysGroup("Meter readings", EdRdtMove, EdRdtStore));
    al->addStretch();
    PCOptions->addTab(archives, "Database archives");

    auto* check = new QWidget;
    auto* cl = new QVBoxLayout(check);
    ChBAutoDBCheck = new QCheckBox("Activate automatic database check", check);
    ChBArchiveCheck = new QCheckBox("Check database archives as well", check);
    ChBOptimize = new QCheckBox("Optimize tables", check);
    auto* note = new QLabel("This checks for errors, and it runs at or around midnight. Database check can be run "
                            "immediately using the Tools menu.",
                            check);
    note->setWordWrap(true);
    cl->addWidget(ChBAutoDBCheck);
    cl->addWidget(ChBArchiveCheck);
    cl->addWidget(ChBOptimize);
    cl->addWidget(note);
    cl->addStretch();
    PCOptions->addTab(check, "Database check");

    // This call has to fill in BtnOK and BtnCancel, as the connections below use them and nothing
    // else here sets them.
    QHBoxLayout* buttons = MakeButtonRow(this, "OK", BtnOK, BtnCancel);
    BtnApply = new QPushButton("&Apply", this);
    buttons->addWidget(BtnApply);
    layout->addLayout(buttons);

    for (QSpinBox* e : {EdEvnMove, EdEvnStore, EdRdtMove, EdRdtStore}) Track(e);
    for (QCheckBox* b : {ChBAutoDBCheck, ChBArchiveCheck, ChBOptimize}) Track(b);
    connect(ChBAutoDBCheck, &QCheckBox::toggled, this, [this] { UpdateCheckControls(); });
    // OK closes the window only after a successful save, so a failure leaves the user's edits on
    // the screen.
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        if (Apply()) accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnApply, &QPushButton::clicked, this, [this] { Apply(); });
    MakeFixedDialog(this);
}

TDiOptionsAncestor::~TDiOptionsAncestor() = default;

void TDiOptionsAncestor::Track(QSpinBox* edit) {
    connect(edit, &QSpinBox::valueChanged, this, [this] { Changed(); });
}

void TDiOptionsAncestor::Track(QCheckBox* box) {
    connect(box, &QCheckBox::toggled, this, [this] { Changed(); });
}

void TDiOptionsAncestor::Changed() {
    // Setting a value from code emits the same signals as an edit by the user; loading_ tells the
    // two apart.
    if (!loading_) BtnApply->setEnabled(true);
}

// The two dependent boxes are only disabled, not cleared, so their ticks survive switching the
// check off and on and are saved in either case.
void TDiOptionsAncestor::UpdateCheckControls() {
    ChBArchiveCheck->setEnabled(ChBAutoDBCheck->isChecked());
    ChBOptimize->setEnabled(ChBAutoDBCheck->isChecked());
}

void TDiOptionsAncestor::LoadOptions() {
    // Without open settings values_ keeps what it holds, and the controls show that.
    if (engine::AppRegistry) values_ = engine::LoadOptionsDialog(*engine::AppRegistry, engine::AMROptions);
    loading_ = true;
    EdRdtMove->setValue(values_.readoutsMove);
    EdRdtStore->setValue(values_.readoutsStore);
    EdEvnMove->setValue(values_.eventsMove);
    EdEvnStore->setValue(values_.eventsStore);
    ChBAutoDBCheck->setChecked(values_.checkEnabled);
    ChBArchiveCheck->setChecked(values_.checkArchive);
    ChBOptimize->setChecked(values_.checkOptimize);
    // A new window starts with the box unticked, so loading a false value emits no toggled signal;
    // without this call the dependent boxes would stay enabled.
    UpdateCheckControls();
    loading_ = false;
    BtnApply->setEnabled(false);
}

bool TDiOptionsAncestor::SaveOptions() {
    values_.readoutsMove = EdRdtMove->value();
    values_.readoutsStore = EdRdtStore->value();
    values_.eventsMove = EdEvnMove->value();
    values_.eventsStore = EdEvnStore->value();
    values_.checkEnabled = ChBAutoDBCheck->isChecked();
    values_.checkArchive = ChBArchiveCheck->isChecked();
    values_.checkOptimize = ChBOptimize->isChecked();
    try {
        // Missing settings are turned into an exception so that they end like a failed write, with
        // the message and false.
        if (!engine::AppRegistry) throw engine::ERegistryError("The settings are not open");
        engine::SaveOptionsDialog(values_, *engine::AppRegistry, engine::AMROptions);
    } catch (const std::exception& e) {
        ShowSaveError(this, QString("The options could not be saved: %1").arg(e.what()));
        return false;
    }
    return true;
}

bool TDiOptionsAncestor::Apply() {
    // On failure Apply stays enabled and saved_ is not reset, so an earlier successful Apply still
    // counts.
    if (!SaveOptions()) return false;
    saved_ = true;
    BtnApply->setEnabled(false);
    return true;
}

bool ShowOptionsDialog(const std::function<std::unique_ptr<TDiOptionsAncestor>()>& makeDialog) {
    std::unique_ptr<TDiOptionsAncestor> dlg = makeDialog();
    // Called on the finished object and not from the constructor, where the override of the
    // derived class would not run yet.
    dlg->LoadOptions();
    dlg->exec();
    // The result comes from saved_ and not from exec(), so Apply followed by Cancel still gives
    // true.
    return dlg->Saved();
}

}  // namespace ui
