/*
 * Builds the window that the record editors share and carries one record through loading, moving
 * to a neighbour, the save question and closing. Subclasses supply the reading and saving.
 * LoadRecord sets key_, which the navigation, the change message and the search for an already
 * open editor all read. The two modified flags make CanClose ask before the window closes or moves
 * on. Constructor and destructor keep a shared list of live editors, through which one editor
 * finds another holding the same key. Notifications from the main form arrive in event().
 */
#include "host/ui/frames/Fo_AMRDetail.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Di_About.h"
#include "host/ui/frames/Dm_AMRDetail.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowRead.h"
#include "host/ui/common/Un_WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace ui {

using namespace engine;

namespace {

// Raw pointers in opening order. The constructor adds an editor and the destructor removes it, so
// an entry stays valid while it is listed.
std::vector<TFoAMRDetail*>& Editors() {
    static std::vector<TFoAMRDetail*> editors;
    return editors;
}

QAction* EditorAction(QObject* owner, const char* caption, const QKeySequence& key = {}) {
    auto* a = new QAction(QString::fromUtf8(caption), owner);
    if (!key.isEmpty()) a->setShortcut(key);
    return a;
}

}  // namespace

// Cancel is the default button, so pressing Enter by habit keeps the editor open with its changes.
std::function<int(QWidget*)> TFoAMRDetail::AskSaveChanges = [](QWidget* editor) {
    return static_cast<int>(QMessageBox::warning(editor, editor->windowTitle(), "Do you want to save changes?",
                                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                                 QMessageBox::Cancel));
};

std::function<void(QWidget*, QMessageBox::Icon, const QString&)> TFoAMRDetail::ShowMessage =
    [](QWidget* editor, QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, editor->windowTitle(), text, QMessageBox::Ok, editor);
        box.exec();
    };

std::function<void()> TFoAMRDetail::CloseProgram;

// The editor has no parent widget and frees itself on closing, so it must be created with new.
// Virtual calls made in here reach this class's versions, not a subclass's; a subclass with its
// own UpdateEditorActions has to call it again, which LoadRecord does.
TFoAMRDetail::TFoAMRDetail(TAMRMainGridFrame* parentFrame, std::string databaseFolder, TAMRFormClass formClass)
    : QMainWindow(nullptr), databaseFolder_(std::move(databaseFolder)) {
    setAttribute(Qt::WA_DeleteOnClose);
    Editors().push_back(this);
    // CommonMain may be null, for instance when no main form exists; the editor then works without
    // notifications from it.
    if (CommonMain) CommonMain->RegisterForm(this, formClass);

    PCMain = new QTabWidget(this);
    TSGeneral = new QWidget(PCMain);
    PCMain->addTab(TSGeneral, "General");
    PCMain->setCurrentIndex(0);
    setCentralWidget(PCMain);

    AcEditCut = EditorAction(this, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X));
    AcEditCopy = EditorAction(this, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    AcEditPaste = EditorAction(this, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V));
    AcEditDelete = EditorAction(this, "Delete", QKeySequence(Qt::Key_Delete));
    AcEditSelectAll = EditorAction(this, "Select all", QKeySequence(Qt::CTRL | Qt::Key_A));
    // A disabled action's shortcut does not fire, so Ctrl+C and the like still reach the focused
    // input control until something enables these.
    for (QAction* a : {AcEditCut, AcEditCopy, AcEditPaste, AcEditDelete, AcEditSelectAll}) a->setEnabled(false);
    AcFileNew = EditorAction(this, "&New record", QKeySequence(Qt::CTRL | Qt::Key_N));
    AcFileSave = EditorAction(this, "&Save", QKeySequence(Qt::CTRL | Qt::Key_S));
    AcFileSaveClose = EditorAction(this, "Save and close");
    AcFileSaveCont = EditorAction(this, "Save and create ne&w");
    AcFileClose = EditorAction(this, "&Close");
    AcViewPrevRec = EditorAction(this, "Previous record");
    AcViewNextRec = EditorAction(this, "Next record");
    AcViewFirstRec = EditorAction(this, "First record in table");
    AcViewLastRec = EditorAction(this, "Last record in table");
    AcHelpContent = EditorAction(this, "Content", QKeySequence(Qt::Key_F1));
    AcHelpAbout = EditorAction(this, "About...");
    // Has no caption and sits in no menu here. Triggering it is the way to mark the General page
    // as modified.
    AcEditChange = new QAction(this);

    QMenu* file = menuBar()->addMenu("&File");
    file->addActions({AcFileNew, AcFileSave, AcFileSaveCont});
    file->addSeparator();
    file->addAction(AcFileClose);
    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addActions({AcEditDelete, AcEditSelectAll});
    QMenu* view = menuBar()->addMenu("&View");
    QMenu* prev = view->addMenu("Previous");
    prev->addActions({AcViewPrevRec, AcViewFirstRec});
    QMenu* next = view->addMenu("Next");
    next->addActions({AcViewNextRec, AcViewLastRec});
    QMenu* toolbars = view->addMenu("Toolbars");
    QMenu* help = menuBar()->addMenu("&Help");
    help->addActions({AcHelpContent, AcHelpAbout});

    TBStandard = addToolBar("Standard");
    TBStandard->setObjectName("TBStandard");
    TBStandard->addActions({AcFileSaveClose, AcFileSaveCont});
    // Makes a split button: a click runs main, the arrow opens a menu holding extra. Previous is
    // thus paired with first, and next with last.
    auto dropDown = [this](QAction* main, QAction* extra) {
        auto* b = new QToolButton(TBStandard);
        b->setDefaultAction(main);
        auto* m = new QMenu(b);
        m->addAction(extra);
        b->setMenu(m);
        b->setPopupMode(QToolButton::MenuButtonPopup);
        TBStandard->addWidget(b);
    };
    dropDown(AcViewPrevRec, AcViewFirstRec);
    dropDown(AcViewNextRec, AcViewLastRec);
    TBEdit = addToolBar("Edit");
    TBEdit->setObjectName("TBEdit");
    TBEdit->addAction(AcEditDelete);
    toolbars->addAction(TBStandard->toggleViewAction());
    toolbars->addAction(TBEdit->toggleViewAction());
    TBStandard->toggleViewAction()->setText("Standard");
    TBEdit->toggleViewAction()->setText("Edit");

    // Fires once, 100 ms after the window is shown, and calls the Timer1Timer hook, so a subclass
    // can do work after the show event has returned. Showing the window again restarts it.
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1->stop();
        Timer1Timer();
    });

    connect(AcEditChange, &QAction::triggered, this, [this] { GeneralModified = true; });
    connect(AcFileSave, &QAction::triggered, this, [this] { Save(); });
    // A failed Save leaves the window open. After a good one, close() still passes through
    // CanClose, so a modified flag left set by Save brings up the save question.
    connect(AcFileSaveClose, &QAction::triggered, this, [this] {
        if (Save()) close();
    });
    // An invalid QVariant is the key of a new record, so a good Save is followed by an empty
    // editor in the same window.
    connect(AcFileSaveCont, &QAction::triggered, this, [this] {
        if (Save()) LoadRecord(QVariant());
    });
    connect(AcFileNew, &QAction::triggered, this, [this] { NewRecord(); });
    connect(AcFileClose, &QAction::triggered, this, [this] { close(); });
    connect(AcHelpContent, &QAction::triggered, this, [this] {
        if (const auto help = TEntryPoints::Instance().Get<void(QWidget*, int)>(ep::kShowEditorHelp))
            help(this, ObjectKind);
    });
    connect(AcHelpAbout, &QAction::triggered, this, [this] {
        TDiAbout about(this);
        about.exec();
    });
    // The numbers are MoveTo's directions: 0 first, 1 previous, 2 next, 3 last.
    connect(AcViewFirstRec, &QAction::triggered, this, [this] { MoveTo(0); });
    connect(AcViewPrevRec, &QAction::triggered, this, [this] { MoveTo(1); });
    connect(AcViewNextRec, &QAction::triggered, this, [this] { MoveTo(2); });
    connect(AcViewLastRec, &QAction::triggered, this, [this] { MoveTo(3); });

    if (parentFrame) {
        parentFrame_ = parentFrame;
        parentFrame->RegisterDetailWindow(this);
    }
    UpdateEditorActions();
}

// The list frame may be gone already; the QPointer is null then and there is nothing to unregister
// from.
TFoAMRDetail::~TFoAMRDetail() {
    if (TAMRMainGridFrame* f = parentFrame_.data()) f->UnregisterDetailWindow(this);
    std::erase(Editors(), this);
    if (CommonMain) CommonMain->UnregisterForm(this);
}

TAMRMainGridFrame* TFoAMRDetail::ParentFrame() const { return parentFrame_.data(); }

// Returns a copy, so a caller's loop is not upset when an editor opens or closes meanwhile.
std::vector<TFoAMRDetail*> TFoAMRDetail::OpenEditors() { return Editors(); }

// An invalid QVariant and a null one both mean "no key" and count as equal, so two new records
// match each other. An empty key never equals a filled one; two filled keys are compared by
// QVariant, which finds an int 5 equal to a 64-bit 5.
bool TFoAMRDetail::VarsEqual(const QVariant& a, const QVariant& b) {
    const bool aEmpty = !a.isValid() || a.isNull();
    const bool bEmpty = !b.isValid() || b.isNull();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return a == b;
}

// Strips the namespace from the meta-object's name: in "ui::TFoAMRDetail" the last "::" is at 2,
// so the text from 4 on, "TFoAMRDetail", is returned. A subclass without Q_OBJECT would report its
// base's name and so share its registry section.
std::string TFoAMRDetail::ClassName() const {
    std::string name = metaObject()->className();
    const auto pos = name.rfind("::");
    return pos == std::string::npos ? name : name.substr(pos + 2);
}

std::string TFoAMRDetail::GetRegistryKey() const { return RegistryRootKey + "\\" + ClassName(); }

void TFoAMRDetail::BringForward() {
    show();
    raise();
    activateWindow();
}

// True means the caller may drop the current contents, by closing or by loading another record.
// Yes depends on Save, so a rejected input keeps the editor where it is. No reads the record again
// to discard the edits. Cancel, or any other answer, stops the caller.
bool TFoAMRDetail::CanClose() {
    if (!GeneralModified && !SetupModified) return true;
    switch (AskSaveChanges(this)) {
        case QMessageBox::Yes: return Save();
        case QMessageBox::No: LoadFromDatabase(); return true;
        default: return false;
    }
}

// A record without a key has no place in the list to move from, so the four navigation actions
// need one. Runs after each load and whenever the tasks-running state is reported.
void TFoAMRDetail::UpdateEditorActions() {
    const bool hasKey = key_.isValid() && !key_.isNull();
    for (QAction* a : {AcViewPrevRec, AcViewNextRec, AcViewFirstRec, AcViewLastRec}) a->setEnabled(hasKey);
    AcFileSaveCont->setEnabled(!TasksRunning);
    AcFileSaveClose->setEnabled(!TasksRunning);
}

void TFoAMRDetail::ShowRecordTitle(const QString& kind, const QString& shown) {
    setWindowTitle(QString("%1 [%2]").arg(kind, shown));
}

void TFoAMRDetail::FocusOnGeneral(QWidget* control) {
    PCMain->setCurrentWidget(TSGeneral);
    control->setFocus();
}

void TFoAMRDetail::RejectInput(QWidget* control, QMessageBox::Icon icon, const QString& text) {
    ShowMessage(this, icon, text);
    FocusOnGeneral(control);
}

// An empty name passes here, so that leaving an unfilled box does not bring up a message;
// AcceptName rejects it on saving.
bool TFoAMRDetail::CheckNameFree(QLineEdit* name, const QString& takenText) {
    if (name->text().isEmpty() || !NameTaken()) return true;
    RejectInput(name, QMessageBox::Warning, takenText);
    return false;
}

bool TFoAMRDetail::AcceptName(QLineEdit* name, const QString& missingText, const QString& takenText) {
    if (name->text().isEmpty()) {
        RejectInput(name, QMessageBox::Critical, missingText);
        return false;
    }
    return CheckNameFree(name, takenText);
}

// While tasks run, the save actions are left as they are, so typing a name does not enable what
// UpdateEditorActions has disabled.
void TFoAMRDetail::EnableSavingWhenNamed(const QLineEdit* name, std::initializer_list<QAction*> more) {
    if (TasksRunning) {
        for (QAction* a : more) a->setEnabled(false);
        return;
    }
    const bool named = !name->text().isEmpty();
    for (QAction* a : {AcFileSave, AcFileSaveCont, AcFileSaveClose}) a->setEnabled(named);
    for (QAction* a : more) a->setEnabled(named);
}

// A record without a key is reported as -1. The test for WM_AMR_SETUPCHANGED in event() uses the
// same -1, so both must change together.
void TFoAMRDetail::NotifyChanged() {
    const bool hasKey = key_.isValid() && !key_.isNull();
    PostMainFormMessage(WM_AMR_DATACHANGED, ObjectKind, hasKey ? key_.toLongLong() : -1);
}

// Another editor is looked for only when the key changes. A fresh editor has an empty key_, so
// loading an empty key into it skips the search, and several new records can be open at once. The
// key must be set and passed to SetKeyParams before LoadFromDatabase runs. On true nothing was
// loaded and this editor is about to close.
bool TFoAMRDetail::LoadRecord(const QVariant& key) {
    if (!VarsEqual(key, key_) && SwitchToOpenEditor(key)) return true;
    key_ = key;
    const bool hasKey = key.isValid() && !key.isNull();
    setObjectName(QString::fromStdString(ClassName()) + (hasKey ? key.toString() : QString()));
    SetKeyParams(key);
    LoadFromDatabase();
    UpdateEditorActions();
    return false;
}

bool TFoAMRDetail::SwitchToOpenEditor(const QVariant& key) {
    for (TFoAMRDetail* e : OpenEditors()) {
        // inherits() accepts an editor of this editor's own class or of one derived from it, so a
        // record of another kind with the same number is not taken for this one.
        if (e == this || !e->metaObject()->inherits(metaObject()) || !VarsEqual(e->Key(), key)) continue;
        e->BringForward();
        // The close is queued, so LoadRecord and its callers return before the window starts
        // closing. It still asks about unsaved changes.
        QTimer::singleShot(0, this, [this] { close(); });
        return true;
    }
    return false;
}

// A null view or one without a model leaves an earlier list untouched. An inactive query leaves
// the list empty, and MoveTo then reports that it cannot move.
void TFoAMRDetail::TakeRecordList(TDbGridView* view) {
    if (!view || !view->GridModel()) return;
    if (!kept_) kept_ = std::make_unique<std::vector<QVariant>>();
    kept_->clear();
    TDbGridModel* m = view->GridModel();
    engine::TPagedQuery& q = m->Query();
    if (!q.Active()) return;
    // Each scanned row gives up only its key column; returning true asks the scan to go on.
    const int k = q.ColumnIndex(q.KeyColumn());
    auto keep = [&](const std::vector<engine::TDbValue>& row) {
        kept_->push_back(DbValueToVariant(row[k]));
        return true;
    };
    // The list's frame hands its rows over as it goes (from its destructor
    // too): a failing read keeps the keys read so far.
    try {
        // The shown rows: all data rows, or the members of the expanded groups.
        if (!q.Grouped()) {
            q.ScanAll(keep);
            return;
        }
        // Rows of collapsed groups are not on screen and are left out, so navigation steps over
        // them.
        for (int g = 0; g < q.GroupCount(); ++g)
            if (q.Expanded(g)) q.Scan(g, keep);
    } catch (const std::exception& e) {
        HandleReadFailure(q.Connection(), e);
    }
}

// From here on MoveTo uses the kept keys, so TakeRecordList has to have run for navigation to go
// on.
void TFoAMRDetail::DetachParentFrame() {
    if (TAMRMainGridFrame* f = parentFrame_.data()) f->UnregisterDetailWindow(this);
    parentFrame_ = nullptr;
}

// At either end the same key comes back, which MoveTo reads as "no further". With keys 4, 7, 9 and
// key 9, direction 2 finds i = 2; 3 is not below the size 3, so 9 is returned. From 7, direction 1
// gives 4. A key not in the list, such as a record just added, leads to the first one.
QVariant TFoAMRDetail::GetKeptNeighbourKey(const QVariant& key, int direction) const {
    if (!kept_ || kept_->empty()) return {};
    const auto& keys = *kept_;
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const QVariant& k) { return VarsEqual(k, key); });
    if (it == keys.end()) return keys.front();
    const auto i = static_cast<std::size_t>(it - keys.begin());
    switch (direction) {
        case 0: return keys.front();
        case 1: return i == 0 ? keys[i] : keys[i - 1];
        case 2: return i + 1 >= keys.size() ? keys[i] : keys[i + 1];
        case 3: return keys.back();
        default: return keys[i];
    }
}

// A living list frame is asked first, since its rows are current; the kept keys serve only once it
// is gone. An empty answer means there is no list to move in, an unchanged key means the end is
// reached. The save question comes last, so it is not asked for a move that cannot happen.
void TFoAMRDetail::MoveTo(int direction) {
    QVariant next;
    if (TAMRMainGridFrame* f = parentFrame_.data())
        next = f->GetNeighbourKey(key_, direction);
    else if (kept_)
        next = GetKeptNeighbourKey(key_, direction);
    if (!next.isValid() || next.isNull()) {
        ShowMessage(this, QMessageBox::Critical, "Cannot move because parent form was closed or grouped.");
        return;
    }
    if (VarsEqual(next, key_)) {
        ShowMessage(this, QMessageBox::Information,
                    direction <= 1 ? "This is first record." : "This is last record.");
        return;
    }
    if (CanClose()) LoadRecord(next);
}

void TFoAMRDetail::BindInputControl(QWidget* control) {
    if (control) control->installEventFilter(this);
}

// Only Shift, Ctrl and Alt are looked at, because Enter on the numeric keypad carries a keypad
// modifier that must not count. Returning true swallows the key, so the control does not act on it
// as well.
bool TFoAMRDetail::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const auto mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
            focusNextChild();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

bool TFoAMRDetail::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        switch (m->Msg()) {
            case WM_AMR_TASKSRUNNING:
                TasksRunning = m->WParam() != 0;
                UpdateEditorActions();
                break;
            case WM_AMR_SETUPCHANGED: {
                const bool hasKey = key_.isValid() && !key_.isNull();
                // Only marks the record as outdated; changeEvent reloads it when the window next
                // becomes active.
                if (m->WParam() == ObjectKind && m->LParam() == (hasKey ? key_.toLongLong() : -1)) Stale = true;
                break;
            }
            case WM_AMR_COLORSCHANGED: ApplyStyles(); break;
            case WM_AMR_COUNTERUNITSCHANGED: UnitsChanged(); break;
            case WM_AMR_COUNTERNAMESCHANGED: CountersChanged(); break;
            default: break;
        }
        return true;
    }
    return QMainWindow::event(e);
}

void TFoAMRDetail::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && Stale) {
        // Cleared before the reload, so that a further activation during it, such as after a
        // message box, does not start a second one.
        Stale = false;
        ReloadAfterExternalEdit();
    }
}

std::string TFoAMRDetail::PlacementSection() const {
    return "Form Storage\\" + ClassName();
}

// Placement happens on the first show only, so a window the user has moved stays put when it is
// hidden and shown again.
void TFoAMRDetail::showEvent(QShowEvent* e) {
    if (!placed_) {
        placed_ = true;
        // The stored size is kept; the editor opens over the window it was
        // opened from.
        const std::string geometry = AppRegistry ? AppRegistry->ReadString(PlacementSection(), "Geometry", "") : "";
        if (!geometry.empty()) restoreGeometry(QByteArray::fromHex(QByteArray::fromStdString(geometry)));
        CentreOnOpeningWindow(this);
    }
    QMainWindow::showEvent(e);
    Timer1->start();
}

// Every way of closing ends here, so the save question cannot be passed by. The geometry is stored
// as hex text because the registry value is a string; showEvent turns it back.
void TFoAMRDetail::closeEvent(QCloseEvent* e) {
    if (!CanClose()) {
        e->ignore();
        return;
    }
    e->accept();
    if (AppRegistry) {
        try {
            AppRegistry->WriteString(PlacementSection(), "Geometry", saveGeometry().toHex().toStdString());
        } catch (const ERegistryError&) {
            // The placement is then not kept.
        }
    }
    // The hidden main form and this editor are all that is left.
    const bool last = CommonMain ? CommonMain->Forms().size() <= 1 : Editors().size() <= 1;
    // This editor unregisters only in its destructor, so it still counts in the sizes above. The
    // call is queued to let the close finish first, and CloseProgram is tested again because it
    // may have been reset by then.
    if (last && CloseProgram) QTimer::singleShot(0, [] {
        if (CloseProgram) CloseProgram();
    });
}

}  // namespace ui
