/*
 * Lists the meter groupings and starts editing, deleting, one-time reading and quick export for
 * them. The grid reads through its own paged query, built from the SQL of the shared groupings
 * query that the frame keeps open until it is destroyed. Selection and entry point registrations
 * decide which actions are enabled, and the commands collect the selected keys at the moment they
 * run. The meters pane is created only when it is first shown.
 */
#include "host/ui/channels/Fr_Grp.h"

#include <QAction>
#include <QMenu>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/channels/Fo_GrpDetail.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/frames/Un_FrameClasses.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListRows.h"
#include "host/ui/channels/Un_ListCommands.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

TFrGrp::TFrGrp(QWidget* dockPanel, TAMRObjectKind kind) : TAMRMainGridFrame(dockPanel, kind) {
    DmMain->OpenSharedQuery(DmMain->QuGrp);
    rows_ = new TListRows(DmMain->DbMain(), "ID_GRP", this);
    rows_->model.SetColumns({NotOffered(MakeColumn("cxColIdGrp", "ID_GRP", "Id", true)),
                             MakeColumn("cxColName", "NAME", "Name"),
                             MakeColumn("cxColDescription", "DESCRIPTION", "Description")});
    // The styles are checked on each call, so rows fall back to no style when the styles module is
    // absent; group rows get none either.
    rows_->model.RowStyle = [](const TDbGridModel& m, int row) -> const TcxStyle* {
        return DmStyles && !m.IsGroupRow(row) ? &DmStyles->cxStyleGroups : nullptr;
    };
    // The sort is by ID_GRP, so without another sort the groupings appear in id order and not by
    // name.
    rows_->model.Reset([this] {
        rows_->query.SetSql({DmMain->QuGrp.Sql(), {}});
        rows_->query.SetSort({{"ID_GRP"}});
        rows_->query.Open();
    });
    SetDataSource(&rows_->model);
    cxGridDBTableView->KeyFieldNames = "ID_GRP";
    AcViewDetail->setEnabled(true);

    AcInsert = NewFrameAction("&New grouping...", "AcInsert");
    // Creating a grouping does not depend on the selection, so this is enabled once here and
    // UpdateFrameActions leaves it alone.
    AcInsert->setEnabled(true);
    AcEdit = NewFrameAction("&Edit grouping...", "AcEdit");
    AcReadOnceDefault =
        NewFrameAction("&Read selected meter grouping(s) using default settings", "AcReadOnceDefault");
    AcReadOnceWithSpec =
        NewFrameAction("Read selected meter grouping(s) with task specifications", "AcReadOnceWithSpec");
    AcReadOnce = NewFrameAction("&Read once", "AcReadOnce");
    AcReadOnce->setEnabled(true);
    auto* readMenu = new QMenu(this);
    readMenu->addActions({AcReadOnceDefault, AcReadOnceWithSpec});
    AcReadOnce->setMenu(readMenu);
    AcQuickExport = NewFrameAction("&Quick export set", "AcQuickExport");
    // An invalid key opens the editor without an existing grouping.
    connect(AcInsert, &QAction::triggered, this,
            [this] { TFoAMRDetail::ShowDetail<TFoGrpDetail>(QVariant(), Folder(), this); });
    connect(AcEdit, &QAction::triggered, this, [this] { Edit(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { Edit(); });
    // Clicking the parent action itself runs the default reading, so both ways share one handler.
    connect(AcReadOnce, &QAction::triggered, AcReadOnceDefault, &QAction::trigger);
    connect(AcReadOnceDefault, &QAction::triggered, this, [this] { ReadOnce(false); });
    connect(AcReadOnceWithSpec, &QAction::triggered, this, [this] { ReadOnce(true); });
    connect(AcQuickExport, &QAction::triggered, this, [this] { QuickExport(); });
    connect(&TEntryPoints::Instance(), &TEntryPoints::Changed, this, [this] { UpdateActions(); });
    TBGroupItem = {AcInsert, AcEdit, AcReadOnce, AcQuickExport};
    TBGroupItemPopup = {AcInsert,           AcEdit,  nullptr,      AcReadOnceDefault,
                        AcReadOnceWithSpec, nullptr, AcQuickExport};
    PMGridContent->addActions({AcInsert, AcEdit, AcEditDelete});
    PMGridContent->addSeparator();
    PMGridContent->addActions({AcReadOnceDefault, AcReadOnceWithSpec});
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcQuickExport);
}

// Releases the shared query opened in the constructor, unless the main data module was destroyed
// first.
TFrGrp::~TFrGrp() {
    if (DmMain) DmMain->CloseSharedQuery(DmMain->QuGrp);
}

std::string TFrGrp::Folder() const { return DmMain->DbMain().Directory().string(); }

// While TasksRunning is set, the actions keep the state they had, except that Edit is still
// switched off for several rows. Otherwise a selection of one enables Edit, Delete and the default
// reading; with two, Edit is first enabled by the loop and then disabled at the end. Reading with
// specifications and quick export also need their entry points.
void TFrGrp::UpdateFrameActions() {
    const int selected = GetSelectedRecordCount(*cxGridDBTableView);
    TEntryPoints& entries = TEntryPoints::Instance();
    if (!TasksRunning) {
        const bool any = selected > 0;
        for (QAction* a : {AcEdit, AcEditDelete, AcReadOnceDefault}) a->setEnabled(any);
        AcReadOnceWithSpec->setEnabled(any && entries.Has(ep::kAskReadingSpecification));
        AcQuickExport->setEnabled(any && entries.Has(ep::kCreateQuickExportSet) &&
                                  entries.Has(ep::kShowExportSet));
    }
    if (selected >= 2) AcEdit->setEnabled(false);
}

// The pane is built on the first call and reused afterwards; it must be set before the base method
// shows it.
void TFrGrp::ShowDetailPane() {
    if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TFrDetMst>(this, kDetMstGrouping));
    TAMRMainGridFrame::ShowDetailPane();
}

// Works on the focused row, not the selection, and a double click comes here directly, so a
// missing key has to be handled here.
void TFrGrp::Edit() {
    const QVariant key = FocusedKey();
    if (key.isValid()) TFoAMRDetail::ShowDetail<TFoGrpDetail>(key, Folder(), this);
}

void TFrGrp::DeleteSelected() {
    if (!ShowBox(this, TBoxKind::Question, "Delete selected meter grouping(s)?")) return;
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    {
        // The wait cursor and the delete dialogs end with this block, before the list is read
        // again.
        TWaitCursor wait;
        TListDeleteUi ui(this);
        DeleteGroupings(ToIds(keys), DmMain->DbMain(), false, ui);
    }
    RefreshAll();
}

// Both read actions end here; askSettings is true only for reading with task specifications. The
// keys of all selected groupings go out in one call.
void TFrGrp::ReadOnce(bool askSettings) {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    ReadOnceOnDemand(DmMain->DbMain(), keys, 3, askSettings);
}

// Export needs two entry points, one to create the set and one to show it, which is why
// UpdateFrameActions tests for both.
void TFrGrp::QuickExport() {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    ShowQuickExportSet(Folder(), 2, keys);
}

// The factory ignores its int argument, as a groupings frame needs only the panel and the kind.
void RegisterGroupingsFrameClass() {
    RegisterFrameClass(okGroupings, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrGrp>(panel, kind);
    });
}

}  // namespace ui
