/*
 * Lets the user set up the automatic export of one task: whether it is on, which export set and
 * format it uses, and where the result goes. EditTaskExport drives it: it builds the form, Prepare
 * loads the stored setup or defaults and shows them, and Save writes them back once the dialog was
 * accepted. Between those steps the handlers keep setup_ and the widgets in step, and nearly all
 * of them end in AcCheckBtnsExecute, which decides whether OK can be pressed. The path is the
 * exception: it lives in two edits, one per naming mode, and is copied to setup_ only by Save.
 */
#include "host/wizards/tasks/Di_TskExpWzr.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/export/Un_TaskExport.h"
#include "host/engine/base/Un_Utils.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_SaveStart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace wizards {

namespace {

// Shows the wait cursor for the length of a scope. Qt keeps override cursors on a stack, so each
// set needs exactly one restore; the destructor gives it even when loading throws.
struct TOverrideCursor {
    TOverrideCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TOverrideCursor() { QApplication::restoreOverrideCursor(); }
};

QLabel* NewNote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A path edit with its chooser button beside it.
QHBoxLayout* PathRow(QLineEdit*& edit, QToolButton*& button, QWidget* parent) {
    // The row has no parent yet; the caller's addLayout takes it over. The edit and button go
    // straight into the caller's members through the references.
    auto* row = new QHBoxLayout;
    edit = new QLineEdit(parent);
    button = new QToolButton(parent);
    button->setText("...");
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
}

// Starting folder for a task without a stored setup. Qt may return an empty string when it can't
// determine the location, so the engine's own lookup is the fallback.
QString DocumentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QString::fromStdString(engine::GetUserDocumentsFolder()) : folder;
}

}  // namespace

// An unknown type gives an empty string, which leaves the format label blank instead of failing.
QString TDiTskExpWzr::ExportTypeName(int type) {
    switch (type) {
        case engine::etHtml: return "HTML";
        case engine::etXml: return "XML";
        case engine::etXls: return "Microsoft Excel";
        case engine::etText: return "Text";
        default: return {};
    }
}

// Builds the form without reference to a task. Prepare must run before exec, since the task id,
// the stored values and the example name come from there.
TDiTskExpWzr::TDiTskExpWzr(engine::TDbConnection& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName("TDiTskExpWzr");
    setWindowTitle("Task export setup");
    auto* main = new QVBoxLayout(this);
    LbNote = NewNote("This feature is only available if an export set has been defined. If so, you can enable an "
                     "export with the settings below.",
                     this);
    main->addWidget(LbNote);
    ChBEnabled = new QCheckBox("Export enabled", this);
    main->addWidget(ChBEnabled);

    GBExportOptions = new QGroupBox("Export options", this);
    {
        auto* grid = new QGridLayout(GBExportOptions);
        LbExportSet = new QLabel("Export set:", GBExportOptions);
        CBPlan = new QComboBox(GBExportOptions);
        LbExportSet->setBuddy(CBPlan);
        LbExportFormat = new QLabel("Export format:", GBExportOptions);
        LbFormatName = new QLabel(GBExportOptions);
        QFont bold = LbFormatName->font();
        bold.setBold(true);
        LbFormatName->setFont(bold);
        BtnExpSetup = new QPushButton("&Change", GBExportOptions);
        // Push buttons in a dialog are auto-default, so a focused one would take the Enter key.
        // Turning that off here and on Cancel keeps OK as the default.
        BtnExpSetup->setAutoDefault(false);
        grid->addWidget(LbExportSet, 0, 0);
        grid->addWidget(CBPlan, 0, 1, 1, 2);
        grid->addWidget(LbExportFormat, 1, 0);
        grid->addWidget(LbFormatName, 1, 1);
        grid->addWidget(BtnExpSetup, 1, 2);
        grid->setColumnStretch(1, 1);
    }
    main->addWidget(GBExportOptions);

    GBFileName = new QGroupBox("Filename options", this);
    {
        auto* l = new QVBoxLayout(GBFileName);
        RBAuto = new QRadioButton("&Auto generate file name:", GBFileName);
        l->addWidget(RBAuto);
        LbPath = new QLabel("Export &path:", GBFileName);
        l->addWidget(LbPath);
        l->addLayout(PathRow(EdDir, EdDirButton, GBFileName));
        LbPath->setBuddy(EdDir);
        LbAutoNote = NewNote("Note: Each export will have a different filename. Export filename will be generated in "
                             "the form 'Vantor_<Task name>_<Date>_<Time>' as in the following example:",
                             GBFileName);
        l->addWidget(LbAutoNote);
        LbExample = new QLabel(GBFileName);
        l->addWidget(LbExample);
        l->addSpacing(8);
        RBManual = new QRadioButton("&Save all export under file name:", GBFileName);
        l->addWidget(RBManual);
        LbFileName = new QLabel("Export &filename:", GBFileName);
        l->addWidget(LbFileName);
        l->addLayout(PathRow(EdFileName, EdFileNameButton, GBFileName));
        LbFileName->setBuddy(EdFileName);
        LbManualNote = NewNote("Note: Contents of file will be replaced with each new export.", GBFileName);
        l->addWidget(LbManualNote);
    }
    main->addWidget(GBFileName);

    // Takes the place of both option groups when the query below finds no export set.
    PnlNoExportSet = new QWidget(this);
    {
        auto* l = new QHBoxLayout(PnlNoExportSet);
        l->addWidget(new QLabel("No export set is available.", PnlNoExportSet));
    }
    main->addWidget(PnlNoExportSet);
    main->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton("&OK", this);
    BtnCancel = new QPushButton("Cancel", this);
    BtnOk->setDefault(true);
    BtnCancel->setAutoDefault(false);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    main->addLayout(buttons);
    // Wrapped notes take the width they are given: give them room.
    LbNote->setMinimumWidth(460);

    // Creation: the visible export sets, by name.
    SQLite::Statement q(db_.Db(),
                        "SELECT ID_CHR, NAME FROM AMRCHR WHERE (KIND=1) AND (RMTVISIBLE=TRUE) "
                        "ORDER BY NAME COLLATE NOCASE, ID_CHR");
    // The id travels as item data, so the selection is tied to the set and not to its position.
    // Two sets of the same name stay apart, ordered by id.
    while (q.executeStep())
        CBPlan->addItem(QString::fromStdString(q.getColumn(1).getString()), q.getColumn(0).getInt());
    const bool haveSets = CBPlan->count() > 0;
    PnlNoExportSet->setVisible(!haveSets);
    GBExportOptions->setVisible(haveSets);
    GBFileName->setVisible(haveSets);
    ChBEnabled->setChecked(haveSets);
    ChBEnabled->setVisible(haveSets);
    RBAuto->setChecked(true);
    // Matches the automatic mode just checked; setChecked doesn't emit clicked, so RBManual's half
    // must be turned off by hand.
    for (QWidget* w : std::initializer_list<QWidget*>{LbFileName, EdFileName, EdFileNameButton, LbManualNote})
        w->setEnabled(false);
    BtnOk->setEnabled(false);

    // Connected only after the box is filled: adding the first item changes the current index and
    // would already call CBPlanChange. The radio buttons and the check box use clicked, which
    // fires for the user but not for setChecked, while textChanged fires for setText as well.
    connect(CBPlan, &QComboBox::currentIndexChanged, this, &TDiTskExpWzr::CBPlanChange);
    connect(BtnExpSetup, &QPushButton::clicked, this, &TDiTskExpWzr::BtnExpSetupClick);
    connect(BtnOk, &QPushButton::clicked, this, &TDiTskExpWzr::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(RBAuto, &QRadioButton::clicked, this, &TDiTskExpWzr::RBAutoClick);
    connect(RBManual, &QRadioButton::clicked, this, &TDiTskExpWzr::RBManualClick);
    connect(ChBEnabled, &QCheckBox::clicked, this, &TDiTskExpWzr::ChBEnabledClick);
    connect(EdDirButton, &QToolButton::clicked, this, &TDiTskExpWzr::EdDirButtonClick);
    connect(EdFileNameButton, &QToolButton::clicked, this, &TDiTskExpWzr::EdFileNameButtonClick);
    connect(EdDir, &QLineEdit::textChanged, this, &TDiTskExpWzr::AcCheckBtnsExecute);
    connect(EdFileName, &QLineEdit::textChanged, this, &TDiTskExpWzr::AcCheckBtnsExecute);
    ui::MakeFixedDialog(this);
}

// Used when the task has no stored setup. Export starts enabled if there is a set to choose, with
// the first set in name order, or -1 when the list is empty.
void TDiTskExpWzr::SetDefaultExportSetup() {
    setup_ = engine::TExportSetup{};
    setup_.enabled = ChBEnabled->isChecked();
    setup_.exportId = CBPlan->count() > 0 ? CBPlan->itemData(0).toInt() : -1;
    setup_.autogenerated = true;
    // With automatic naming this field holds a folder; with manual naming it holds the full file
    // name. ShowExportSetup and Save follow the same rule.
    setup_.fileName = DocumentsFolder().toStdString();
    setup_.exportType = engine::etXls;
    setup_.columnDelimiter.clear();
}

void TDiTskExpWzr::Prepare(int taskId) {
    taskId_ = taskId;
    if (!engine::LoadTaskExportSetup(db_, taskId, setup_)) SetDefaultExportSetup();
    ShowExportSetup();
}

void TDiTskExpWzr::ShowExportSetup() {
    // Selecting the set below can run CBPlanChange, which writes to setup_. The copy keeps the
    // loaded values, and they are put back right after.
    const engine::TExportSetup setup = setup_;
    // A stored set that is not in the list gives index -1: nothing is selected, and while export
    // is enabled OK stays off until the user picks one.
    CBPlan->setCurrentIndex(CBPlan->findData(setup.exportId));
    setup_ = setup;
    LbFormatName->setText(ExportTypeName(setup.exportType));
    ChBEnabled->setChecked(setup.enabled);
    const QString path = QString::fromStdString(setup.fileName);
    (setup.autogenerated ? RBAuto : RBManual)->setChecked(true);
    (setup.autogenerated ? EdDir : EdFileName)->setText(path);
    // The setChecked calls above didn't run the click handlers, so this call brings the enabled
    // states in line with the loaded values. It must come after the radio button is set, because
    // it branches on it.
    ChBEnabledClick();

    bool found = false;
    std::string name;
    // The name and the outcome come back through the captured variables; the returned 0 carries
    // nothing.
    engine::RetryRecordLock([&] {
        SQLite::Statement q(db_.Db(), engine::kSqlTskWrite);
        q.bind(":ID_TSK", taskId_);
        found = q.executeStep();
        if (found) name = q.getColumn("NAME").getString();
        return 0;
    }, "AMRTSK");
    // Leaves through Prepare, so EditTaskExport never shows a form for a task whose row is gone.
    if (!found) throw EDiTskExpWzrException("Internal error - IdTsk is invalid (" + std::to_string(taskId_) + ")");
    // Both values go into one arg call, which replaces the markers in a single pass, so a task
    // name that itself contains %2 is left as it is. The time is taken once, when the form is
    // filled: at 14:05:09 the example ends in _140509.
    LbExample->setText(QString("Vantor_%1_%2")
                           .arg(QString::fromStdString(engine::SafeTaskFileName(name)),
                                QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss")));
    AcCheckBtnsExecute();
}

// Turns on the shared controls, then lets the handler of the checked radio button enable its own
// half. When export is off, both halves are disabled, but their texts are kept.
void TDiTskExpWzr::ChBEnabledClick() {
    setup_.enabled = ChBEnabled->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{LbExportSet, CBPlan, LbExportFormat, LbFormatName, BtnExpSetup,
                                                      RBAuto, RBManual})
        w->setEnabled(setup_.enabled);
    if (setup_.enabled) {
        if (RBAuto->isChecked()) RBAutoClick();
        else RBManualClick();
    } else {
        for (QWidget* w : std::initializer_list<QWidget*>{LbPath, EdDir, EdDirButton, LbAutoNote, LbExample,
                                                          LbFileName, EdFileName, EdFileNameButton, LbManualNote})
            w->setEnabled(false);
    }
    AcCheckBtnsExecute();
}

// Only enabled states change here. The text in the other edit stays, so switching back and forth
// loses no path.
void TDiTskExpWzr::RBAutoClick() {
    for (QWidget* w : std::initializer_list<QWidget*>{LbPath, EdDir, EdDirButton, LbAutoNote, LbExample})
        w->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{LbFileName, EdFileName, EdFileNameButton, LbManualNote})
        w->setEnabled(false);
    setup_.autogenerated = true;
    AcCheckBtnsExecute();
}

void TDiTskExpWzr::RBManualClick() {
    for (QWidget* w : std::initializer_list<QWidget*>{LbPath, EdDir, EdDirButton, LbAutoNote, LbExample})
        w->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{LbFileName, EdFileName, EdFileNameButton, LbManualNote})
        w->setEnabled(true);
    setup_.autogenerated = false;
    AcCheckBtnsExecute();
}

void TDiTskExpWzr::CBPlanChange() {
    // Index -1 means no selection; the last id is then kept, and AcCheckBtnsExecute blocks OK
    // instead.
    if (CBPlan->currentIndex() >= 0) setup_.exportId = CBPlan->currentData().toInt();
    AcCheckBtnsExecute();
}

void TDiTskExpWzr::BtnExpSetupClick() {
    // The format dialog works on copies, so cancelling it leaves setup_ untouched.
    int type = setup_.exportType;
    std::string delimiter = setup_.columnDelimiter;
    if (!ui::EditExportFormat(this, type, delimiter)) return;
    // Has to be compared before setup_ is overwritten. A new delimiter with the same type keeps
    // the chosen file name.
    const bool typeChanged = type != setup_.exportType;
    setup_.exportType = static_cast<std::uint8_t>(type);
    setup_.columnDelimiter = delimiter;
    if (typeChanged) {
        // A fixed file name carries the old type's extension.
        EdFileName->clear();
        LbFormatName->setText(ExportTypeName(type));
    }
}

// The one place that picks the edit in force; the length check and Save both use it, so the path
// tested is the path stored.
QString TDiTskExpWzr::ActivePath() const { return RBAuto->isChecked() ? EdDir->text() : EdFileName->text(); }

// With export off nothing else has to be filled in, so OK is free. With it on, the edit of the
// chosen mode needs text and a set must be selected.
void TDiTskExpWzr::AcCheckBtnsExecute() {
    if (!ChBEnabled->isChecked()) {
        BtnOk->setEnabled(true);
        return;
    }
    const bool pathGiven =
        (RBAuto->isChecked() && !EdDir->text().isEmpty()) || (RBManual->isChecked() && !EdFileName->text().isEmpty());
    BtnOk->setEnabled(pathGiven && CBPlan->currentIndex() >= 0);
}

void TDiTskExpWzr::BtnOkClick() {
    // Counts code points, not UTF-16 units, so a character outside the basic plane counts as one
    // where size() would give two. A path of exactly the limit passes. The check also runs when
    // export is off, because Save stores the path then too.
    if (ActivePath().toUcs4().size() > kMaxExportPathLength) {
        ui::ShowBox(this, ui::TBoxKind::Error,
                    "Specified path is too long. Please, select another one (max. 240 chars).");
        return;
    }
    // Only closes the dialog; EditTaskExport does the saving after exec returns.
    accept();
}

void TDiTskExpWzr::EdFileNameButtonClick() {
    const QString name = ExportTypeName(setup_.exportType);
    const QString extension = engine::TaskExportExtension(setup_.exportType);
    // The file chosen before, else the export set's name in the folder of
    // the automatic names (the documents folder when none is set).
    const QString start = !EdFileName->text().isEmpty()
                              ? EdFileName->text()
                              : ui::SaveStartPath(EdDir->text(), ui::FileNameFromCaption(CBPlan->currentText(),
                                                                                         "Export") +
                                                                     "." + extension);
    QString file = ui::DialogBoxes().SaveFile(this, QString("Export to %1 File").arg(name), start,
                                              QString("%1 files (*.%2);;All Files (*)").arg(name, extension));
    if (file.isEmpty()) return;
    // Adds the format's extension to a bare name such as report. A name like report.v2 already has
    // the suffix v2 and stays unchanged.
    if (QFileInfo(file).suffix().isEmpty()) file += "." + extension;
    EdFileName->setText(file);
}

void TDiTskExpWzr::EdDirButtonClick() {
    const QString folder = ui::DialogBoxes().Folder(this, "Export path", QString());
    // An empty result means nothing was chosen, so the old folder stays. Otherwise setText emits
    // textChanged, which updates the OK button.
    if (!folder.isEmpty()) EdDir->setText(folder);
}

// Rereads the switches and the path from the widgets; the set, format and delimiter are already in
// setup_ through their handlers. Commit is reached only if the write didn't throw, and an error
// goes on to the caller.
void TDiTskExpWzr::Save() {
    setup_.enabled = ChBEnabled->isChecked();
    setup_.autogenerated = RBAuto->isChecked();
    setup_.fileName = ActivePath().toStdString();
    engine::TNestedTransaction transaction(db_);
    engine::SaveTaskExportSetup(db_, taskId_, setup_);
    transaction.Commit();
}

// Returns the task id after a save, and -1 when the main data module doesn't exist or the user
// cancels. Errors from loading or saving propagate.
int TDiTskExpWzr::EditTaskExport(int taskId) {
    if (!engine::DmMain) return -1;
    std::unique_ptr<TDiTskExpWzr> form;
    {
        // The inner scope ends before exec, so the normal cursor is back when the user sees the
        // dialog.
        TOverrideCursor cursor;
        form = std::make_unique<TDiTskExpWzr>(engine::DmMain->DbMain(), QApplication::activeWindow());
        form->Prepare(taskId);
    }
    if (form->exec() != QDialog::Accepted) return -1;
    form->Save();
    return taskId;
}

void RegisterEditTaskExport() {
    // The int(int) signature is part of the registration: task id in, task id or -1 out. The
    // static initializer below runs this before main when the library is linked in statically.
    ui::TEntryPoints::Instance().Register<int(int)>(ui::ep::kEditTaskExport,
                                                   [](int taskId) { return TDiTskExpWzr::EditTaskExport(taskId); });
}

namespace {
// The program links this library whole, so the entry is there from the start.
const bool kRegistered = (RegisterEditTaskExport(), true);
}  // namespace

}  // namespace wizards
