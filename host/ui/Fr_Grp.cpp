/*
 * Runs the list of meter groupings: the grid, its actions and menus, and the commands behind them.
 * The constructor opens the shared grouping query, pages rows through its own query on the same
 * SQL, and connects every action. Edit works on the focused row, while deleting, reading and
 * exporting collect the keys of the selected rows. UpdateFrameActions matches the actions to the
 * selection and to the entry points registered at the moment. The destructor closes the shared
 * query opened at the start.
 */
#include "host/ui/Fr_Grp.h"

#include <QAction>
#include <QMenu>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/Dm_Styles.h"
#include "host/ui/Fo_GrpDetail.h"
#include "host/ui/Fr_DetMst.h"
#include "host/ui/Fr_TVMain.h"
#include "host/ui/Un_DialogBoxes.h"
#include "host/ui/Un_EntryPoints.h"
#include "host/ui/Un_GridUtils.h"
#include "host/ui/Un_ListUi.h"

namespace ui {

using namespace engine;

// Query and grid model kept in one object that the frame owns as its Qt parent, so both end with
// the frame.
class TFrGrp::TRows : public QObject {
public:
    TRows(TDbConnection& db, QObject* parent) : QObject(parent), query(db, "ID_GRP"), model(query) {}
    // Declared before model, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the model never outlives its query.
    TPagedQuery query;
    TDbGridModel model;
};

TFrGrp::TFrGrp(QWidget* dockPanel, TAMRObjectKind kind) : TAMRMainGridFrame(dockPanel, kind) {
    // Must be balanced by the CloseSharedQuery in the destructor.
    DmMain->OpenSharedQuery(DmMain->QuGrp);
    rows_ = new TRows(DmMain->DbMain(), this);
    rows_->model.SetColumns({NotOffered(MakeColumn("cxColIdGrp", "ID_GRP", "Id", true)),
                             MakeColumn("cxColName", "NAME", "Name"),
                             MakeColumn("cxColDescription", "DESCRIPTION", "Description")});
    // Called per row. Group header rows get no style, and neither does any row while DmStyles does
    // not exist.
    rows_->model.RowStyle = [](const TDbGridModel& m, int row) -> const TcxStyle* {
        return DmStyles && !m.IsGroupRow(row) ? &DmStyles->cxStyleGroups : nullptr;
    };
    // The callback holds all that is needed to open the rows: SQL text from the shared query, no
    // parameters, and a sort by the key field ID_GRP.
    rows_->model.Reset([this] {
        rows_->query.SetSql({DmMain->QuGrp.Sql(), {}});
        rows_->query.SetSort({{"ID_GRP"}});
        rows_->query.Open();
    });
    SetDataSource(&rows_->model);
    cxGridDBTableView->KeyFieldNames = "ID_GRP";
    AcViewDetail->setEnabled(true);

    auto make = [this](const char* name, const char* text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        // Actions start disabled; those that need no selection are switched on one by one below.
        a->setEnabled(false);
        return a;
    };
    AcInsert = make("AcInsert", "&New grouping...");
    AcInsert->setEnabled(true);
    AcEdit = make("AcEdit", "&Edit grouping...");
    AcReadOnceDefault = make("AcReadOnceDefault", "&Read selected meter grouping(s) using default settings");
    AcReadOnceWithSpec =
        make("AcReadOnceWithSpec", "Read selected meter grouping(s) with task specifications");
    AcReadOnce = make("AcReadOnce", "&Read once");
    AcReadOnce->setEnabled(true);
    auto* readMenu = new QMenu(this);
    readMenu->addActions({AcReadOnceDefault, AcReadOnceWithSpec});
    AcReadOnce->setMenu(readMenu);
    AcQuickExport = make("AcQuickExport", "&Quick export set");
    connect(AcInsert, &QAction::triggered, this,
            [this] { TFoAMRDetail::ShowDetail<TFoGrpDetail>(QVariant(), Folder(), this); });
    connect(AcEdit, &QAction::triggered, this, [this] { Edit(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { Edit(); });
    // The button itself acts as its first menu entry. It stays enabled without a selection, in
    // which case ReadOnce finds no keys and does nothing.
    connect(AcReadOnce, &QAction::triggered, AcReadOnceDefault, &QAction::trigger);
    connect(AcReadOnceDefault, &QAction::triggered, this, [this] { ReadOnce(false); });
    connect(AcReadOnceWithSpec, &QAction::triggered, this, [this] { ReadOnce(true); });
    connect(AcQuickExport, &QAction::triggered, this, [this] { QuickExport(); });
    // Two actions depend on which entry points are registered, so a change there has to update
    // them even when the selection stays the same.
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

TFrGrp::~TFrGrp() {
    // DmMain can already be gone when the frame is destroyed late in shutdown.
    if (DmMain) DmMain->CloseSharedQuery(DmMain->QuGrp);
}

std::string TFrGrp::Folder() const { return DmMain->DbMain().Directory().string(); }

// While tasks run, the actions keep the state they had. The limit on AcEdit lies outside that test
// and applies in both cases: with three rows selected, delete and read can be enabled but edit is
// off.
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

void TFrGrp::ShowDetailPane() {
    // The pane is created at the first showing and reused afterwards.
    if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TFrDetMst>(this, kDetMstGrouping));
    TAMRMainGridFrame::ShowDetailPane();
}

// Also reached by a double click, which does not go through AcEdit and its enabled state. An
// invalid key, as with no focused record, opens nothing.
void TFrGrp::Edit() {
    const QVariant key = FocusedKey();
    if (key.isValid()) TFoAMRDetail::ShowDetail<TFoGrpDetail>(key, Folder(), this);
}

void TFrGrp::DeleteSelected() {
    if (!ShowBox(this, TBoxKind::Question, "Delete selected meter grouping(s)?")) return;
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    {
        TWaitCursor wait;
        TListDeleteUi ui(this);
        DeleteGroupings(ToIds(keys), DmMain->DbMain(), false, ui);
    }
    RefreshAll();
}

void TFrGrp::ReadOnce(bool askSettings) {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    if (keys.empty()) return;
    TReadingChoice reading;
    // Default settings: only the first mode is set here. A choice made in the dialog replaces the
    // whole structure, this mode included, and cancelling creates no task.
    reading.modes[0] = 1;
    if (askSettings) {
        const auto chosen = AskReadingChoice(ToIds(keys), 3);
        if (!chosen) return;
        reading = *chosen;
    }
    CreateReadingOnDemandTask(DmMain->DbMain(), keys, 3, reading.readoutType, reading.modes[0], reading.modes[1],
                              reading.modes[2], reading.retryCount, 1);
}

void TFrGrp::QuickExport() {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    TEntryPoints& entries = TEntryPoints::Instance();
    // The signatures given to Get have to agree with those the entry points were registered with.
    // Both are looked up at each call and tested again, since the action's enabled state may be
    // older than the registrations.
    const auto create = entries.Get<int(const std::string&, int, const std::vector<std::int32_t>&, bool)>(
        ep::kCreateQuickExportSet);
    const auto show = entries.Get<void(const std::string&, int)>(ep::kShowExportSet);
    if (!create || !show || keys.empty()) return;
    // The set is created first, as the argument of show, which receives the number that create
    // returned.
    show(Folder(), create(Folder(), 2, ToIds(keys), true));
}

void RegisterGroupingsFrameClass() {
    RegisterFrameClass(okGroupings, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrGrp>(panel, kind);
    });
}

}  // namespace ui
