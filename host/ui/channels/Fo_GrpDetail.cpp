/*
 * Edits one meter grouping on two pages, general fields and members. The two parts load
 * separately: LoadFromDatabase fills name and description from the row behind the key, while the
 * member frame is filled when its page is shown or a member action runs. Unsaved work is likewise
 * tracked apart, in the editor's modified flags and in the frame's own, and CanClose asks about
 * both. Save writes the general fields first, because a new grouping gets the id its members are
 * stored under only from that write.
 */
#include "host/ui/channels/Fo_GrpDetail.h"

#include <QAction>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "host/ui/channels/Fr_GrpMst.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

TFoGrpDetail::TFoGrpDetail(TAMRMainGridFrame* parentFrame, const std::string& databaseFolder)
    : TFoAMRDetail(parentFrame, databaseFolder, TAMRFormClass::GroupingEditor) {
    // Dm() casts this pointer statically to TDmGrpDetail, so no other data module type may be
    // stored here.
    DataModule = std::make_unique<TDmGrpDetail>(databaseFolder);
    ObjectKind = okGroupings;
    resize(620, 460);
    auto* form = new QFormLayout(TSGeneral);
    EdName = new QLineEdit(TSGeneral);
    EdName->setObjectName("EdName");
    EdName->setMaxLength(63);
    EdDescr = new QLineEdit(TSGeneral);
    EdDescr->setObjectName("EdDescr");
    EdDescr->setMaxLength(127);
    form->addRow("Name", EdName);
    form->addRow("Description", EdDescr);
    BindInputControl(EdName);
    BindInputControl(EdDescr);

    TSDetails = new QWidget(PCMain);
    TSDetails->setObjectName("TSDetails");
    auto* page = new QVBoxLayout(TSDetails);
    FrGrpMst = new TFrGrpMst(TSDetails, this);
    page->addWidget(FrGrpMst);
    PCMain->addTab(TSDetails, "Meters");
    FrGrpMst->SelectionRoutine = [this](bool selected, bool all) { SetPageActions(selected, all); };

    AcEditDelete->setText("Delete meter(s)");
    AcEditAddMeters = new QAction("Add meters...", this);
    AcEditAddMeters->setObjectName("AcEditAddMeters");
    AcEditAddChannels = new QAction("Add channels...", this);
    AcEditAddChannels->setObjectName("AcEditAddChannels");
    // The menu is found by its exact title; under another title the two actions would be missing
    // from it without an error.
    for (QMenu* m : menuBar()->findChildren<QMenu*>())
        if (m->title() == "Edit") m->addActions({AcEditAddMeters, AcEditAddChannels});
    TBEdit->addActions({AcEditAddMeters, AcEditAddChannels});
    // The popup is rebuilt from the editor's own actions, so its delete entry follows the enabled
    // state that SetPageActions sets.
    FrGrpMst->PMGrid->clear();
    FrGrpMst->PMGrid->addActions({AcEditAddMeters, AcEditAddChannels});
    FrGrpMst->PMGrid->addSeparator();
    FrGrpMst->PMGrid->addAction(AcEditDelete);

    // Each start() restarts the wait, so a burst of meter changes costs one reload: messages at 0,
    // 200 and 400 ms reload the members at about 900 ms.
    TiUpdate = new QTimer(this);
    TiUpdate->setInterval(500);
    TiUpdate->setSingleShot(true);
    connect(TiUpdate, &QTimer::timeout, this, [this] {
        TiUpdate->stop();
        FrGrpMst->Reload();
    });
    // textEdited fires for typing but not for setText, so loading a record does not mark it as
    // modified.
    connect(EdName, &QLineEdit::textEdited, this, [this] {
        Caption();
        GeneralModified = true;
        UpdateEditorActions();
    });
    connect(EdName, &QLineEdit::editingFinished, this, [this] { NameExit(); });
    connect(EdDescr, &QLineEdit::textEdited, AcEditChange, &QAction::trigger);
    connect(AcEditAddMeters, &QAction::triggered, this, [this] {
        // Switching the page loads the members through PageChange, but no signal comes when the
        // page is already current; the next call covers that case.
        PCMain->setCurrentWidget(TSDetails);
        LoadMembersIfNeeded();
        FrGrpMst->AddMeters();
    });
    connect(AcEditAddChannels, &QAction::triggered, this, [this] {
        PCMain->setCurrentWidget(TSDetails);
        LoadMembersIfNeeded();
        FrGrpMst->AddChannels();
    });
    connect(AcEditDelete, &QAction::triggered, this, [this] {
        LoadMembersIfNeeded();
        FrGrpMst->RemoveSelected();
    });
    connect(AcEditSelectAll, &QAction::triggered, this, [this] { FrGrpMst->SelectAll(); });
    connect(PCMain, &QTabWidget::currentChanged, this, [this] { PageChange(); });
    PageChange();
}

TFoGrpDetail::~TFoGrpDetail() = default;

std::int64_t TFoGrpDetail::Id() const { return KeyToId(Key()); }

bool TFoGrpDetail::NameTaken() { return Dm().NameCount(EdName->text().toStdString(), Id()) > 0; }

// A negative id means a grouping not stored yet and gives an empty text; id 12 gives "12".
std::string TFoGrpDetail::KeyText() const { return Id() < 0 ? std::string() : std::to_string(Id()); }

void TFoGrpDetail::Caption() {
    const QString name = EdName->text();
    ShowRecordTitle("Meter grouping", name.isEmpty() ? QString("New") : name);
}

bool TFoGrpDetail::LoadRecord(const QVariant& key) {
    // When the base returns true, the title, page and focus stay as they are.
    if (TFoAMRDetail::LoadRecord(key)) return true;
    const bool hasKey = key.isValid() && !key.isNull();
    ShowRecordTitle("Meter grouping", hasKey ? EdName->text() : QString("New"));
    PCMain->setCurrentWidget(TSGeneral);
    PageChange();
    if (isVisible()) EdName->setFocus();
    UpdateEditorActions();
    return false;
}

void TFoGrpDetail::NewRecord() { ShowDetail<TFoGrpDetail>(QVariant(), DatabaseFolder(), ParentFrame()); }

void TFoGrpDetail::LoadFromDatabase() {
    // Without a row, as for a new grouping, both fields are blanked.
    const auto row = Dm().LoadGrouping(Id());
    EdName->setText(row ? QString::fromStdString(row->first) : QString());
    EdDescr->setText(row ? QString::fromStdString(row->second) : QString());
    GeneralModified = false;
}

void TFoGrpDetail::NameExit() { CheckNameFree(EdName, "Duplicate meter grouping name. Correct it, please."); }

void TFoGrpDetail::UpdateEditorActions() {
    TFoAMRDetail::UpdateEditorActions();
    EnableSavingWhenNamed(EdName, {AcEditAddMeters, AcEditAddChannels});
}

bool TFoGrpDetail::Save() {
    if (!AcceptName(EdName, "Name must be filled.", "Duplicate meter grouping name. Correct it, please."))
        return false;
    const std::string name = EdName->text().toStdString();
    const bool isNew = Id() < 0;
    std::int64_t id = Id();
    // An untouched stored grouping skips this write and keeps its id; a new one is always written,
    // since the members need an id.
    if (GeneralModified || isNew) id = Dm().SaveGrouping(Id(), name, EdDescr->text().toStdString());
    if (FrGrpMst->IsModified()) FrGrpMst->Save(std::to_string(id));
    // Moves the editor to the stored key; with Id() still negative, the next Save would take the
    // new-record path again.
    if (isNew) LoadRecord(QVariant(static_cast<qlonglong>(id)));
    GeneralModified = SetupModified = false;
    NotifyChanged();
    return true;
}

bool TFoGrpDetail::CanClose() {
    if (!GeneralModified && !SetupModified && !FrGrpMst->IsModified()) return true;
    switch (AskSaveChanges(this)) {
        case QMessageBox::Yes:
            // A rejected name makes Save return false, which keeps the window open.
            return Save();
        case QMessageBox::No:
            LoadFromDatabase();
            FrGrpMst->ClearModified();
            return true;
        default:
            return false;
    }
}

void TFoGrpDetail::LoadMembersIfNeeded() {
    if (!FrGrpMst->IsLoaded()) FrGrpMst->Load(Dm().SeDetails(), DatabaseFolder(), KeyText());
}

void TFoGrpDetail::PageChange() {
    // Leaving the members page turns delete and select all off, as both act on the member list.
    if (PCMain->currentWidget() == TSDetails)
        FrGrpMst->Load(Dm().SeDetails(), DatabaseFolder(), KeyText());
    else
        SetPageActions(false, false);
}

void TFoGrpDetail::SetPageActions(bool selected, bool selectAll) {
    const bool members = PCMain->currentWidget() == TSDetails;
    AcEditDelete->setEnabled(members && selected);
    AcEditSelectAll->setEnabled(members && selectAll);
}

void TFoGrpDetail::Timer1Timer() { FocusOnGeneral(EdName); }

bool TFoGrpDetail::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        if (m->Msg() == WM_AMR_DATACHANGED) {
            // Meter changes matter only while the members are showing; the message counts as
            // handled either way and does not reach the base.
            if (m->WParam() == okMeters && PCMain->currentWidget() == TSDetails) TiUpdate->start();
            return true;
        }
    }
    return TFoAMRDetail::event(e);
}

}  // namespace ui
