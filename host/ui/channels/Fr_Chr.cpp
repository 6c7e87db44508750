/*
 * Shows a list of stored definitions in a grid and routes its commands to a wizard and a window
 * that other units register as entry points. The shared base class does all the work from a
 * TDefinitionListKind record, and the chart list only supplies that record. The frame holds the
 * shared query open for its lifetime but reads rows through its own paged query on the same SQL.
 * Commands look up their entry point again at each call, so they follow registrations made after
 * the frame was built.
 */
#include "host/ui/channels/Fr_Chr.h"

#include <QAction>
#include <QMenu>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_FrameClasses.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListRows.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

namespace {

std::vector<TDbGridColumn> DefinitionColumns() {
    TDbGridColumn id = MakeColumn("cxColIdChr", "ID_CHR", "Id", true);
    id.visible = false;
    return {id, MakeColumn("cxColName", "NAME", "Name"),
            MakeColumn("cxColDescription", "DESCRIPTION", "Description")};
}

}  // namespace

// The SQL of the shared query has to return ID_CHR, NAME and DESCRIPTION, whichever kind of
// definition is listed, because the columns, the sort and the key field are fixed here.
TFrDefinitionList::TFrDefinitionList(QWidget* dockPanel, TAMRObjectKind kind, const TDefinitionListKind& what)
    : TAMRMainGridFrame(dockPanel, kind), what_(what) {
    DmMain->OpenSharedQuery(*what_.sharedQuery);
    rows_ = new TListRows(DmMain->DbMain(), "ID_CHR", this);
    TDbGridModel* model = &rows_->model;
    model->SetColumns(DefinitionColumns());
    // Copied to a local so that the row callback holds the plain function pointer and not the
    // frame.
    const TcxStyle* (*style)() = what_.rowStyle;
    model->RowStyle = [style](const TDbGridModel& m, int row) -> const TcxStyle* {
        return m.IsGroupRow(row) ? nullptr : style();
    };
    model->Reset([this] {
        rows_->query.SetSql({what_.sharedQuery->Sql(), {}});
        rows_->query.SetSort({{"NAME"}});
        rows_->query.Open();
    });
    SetDataSource(model);
    cxGridDBTableView->KeyFieldNames = "ID_CHR";

    AcNew = NewFrameAction(what_.newCaption, "AcNew");
    AcEdit = NewFrameAction(what_.editCaption, "AcEdit");
    AcOpen = NewFrameAction(what_.openCaption, "AcOpen");
    connect(AcNew, &QAction::triggered, this, [this] { New(); });
    connect(AcEdit, &QAction::triggered, this, [this] { Edit(); });
    connect(AcOpen, &QAction::triggered, this, [this] { Open(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { Open(); });
    // Registrations can change while the frame is open, so the enabled states are worked out again
    // on each change.
    connect(&TEntryPoints::Instance(), &TEntryPoints::Changed, this, [this] { UpdateActions(); });
    TBGroupItem = {AcNew, AcEdit, AcOpen};
    TBGroupItemPopup = {AcNew, AcEdit, AcOpen};
    PMGridContent->addAction(AcNew);
    PMGridContent->addAction(AcEdit);
    PMGridContent->addAction(AcOpen);
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcEditDelete);
}

// Pairs with OpenSharedQuery in the constructor; skipped when the main data module is already
// gone.
TFrDefinitionList::~TFrDefinitionList() {
    if (DmMain) DmMain->CloseSharedQuery(*what_.sharedQuery);
}

std::string TFrDefinitionList::Folder() const { return DmMain->DbMain().Directory().string(); }

// New needs both entry points because it opens the window right after the wizard. Edit and Open
// act on one record, so with two rows selected only Delete, and New if registered, remain enabled.
void TFrDefinitionList::UpdateFrameActions() {
    const int selected = GetSelectedRecordCount(*cxGridDBTableView);
    TEntryPoints& entries = TEntryPoints::Instance();
    const bool wizard = entries.Has(what_.wizardEntry), window = entries.Has(what_.windowEntry);
    AcNew->setEnabled(wizard && window);
    AcEditDelete->setEnabled(selected > 0);
    AcEdit->setEnabled(selected == 1 && wizard);
    AcOpen->setEnabled(selected == 1 && window);
}

// The wizard gets -1 as the id of a definition that does not exist yet, and returns -1 when there
// is nothing to open. If it returns 7, the window opens on definition 7.
void TFrDefinitionList::New() {
    const auto wizard = TEntryPoints::Instance().Get<int(const std::string&, int)>(what_.wizardEntry);
    const auto window = TEntryPoints::Instance().Get<void(const std::string&, int)>(what_.windowEntry);
    if (!wizard || !window) return;
    const int id = wizard(Folder(), -1);
    if (id != -1) window(Folder(), id);
}

void TFrDefinitionList::Edit() {
    const QVariant key = FocusedKey();
    const auto wizard = TEntryPoints::Instance().Get<int(const std::string&, int)>(what_.wizardEntry);
    if (!key.isValid() || !wizard) return;
    const int id = wizard(Folder(), static_cast<int>(KeyToId(key)));
    // The change is announced by a posted message rather than by refreshing here; a result of -1
    // posts nothing.
    if (id != -1) PostMainFormMessage(WM_AMR_SETUPCHANGED, ObjectKind, id);
}

void TFrDefinitionList::Open() {
    const QVariant key = FocusedKey();
    const auto window = TEntryPoints::Instance().Get<void(const std::string&, int)>(what_.windowEntry);
    if (key.isValid() && window) window(Folder(), static_cast<int>(KeyToId(key)));
}

// The result of the delete routine is not used: the list is refreshed either way, so definitions
// that stayed show up again. The inner block ends the wait cursor before the refresh.
void TFrDefinitionList::DeleteSelected() {
    if (!ShowBox(this, TBoxKind::Question, what_.deleteQuestion)) return;
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    {
        TWaitCursor wait;
        what_.deleteRoutine(this, ToIds(keys));
    }
    RefreshAll();
}

// DmMain must exist by now, since the address of its chart query goes into the record. The lambdas
// capture nothing, which lets them convert to the plain function pointers of TDefinitionListKind.
TFrChr::TFrChr(QWidget* dockPanel, TAMRObjectKind kind)
    : TFrDefinitionList(
          dockPanel, kind,
          {&DmMain->QuChr, "&New chart...", "&Edit chart...", "&Open chart", ep::kEditChart, ep::kShowChart,
           [] { return DmStyles ? static_cast<const TcxStyle*>(&DmStyles->cxStyleCharts) : nullptr; },
           "Delete selected chart(s)?",
           [](TAMRMainGridFrame* frame, const std::vector<std::int32_t>& ids) {
               TListDeleteUi ui(frame);
               return DeleteCharts(ids, DmMain->DbMain(), ui);
           }}) {}

void RegisterChartsFrameClass() {
    RegisterFrameClass(okCharts, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrChr>(panel, kind);
    });
}

}  // namespace ui
