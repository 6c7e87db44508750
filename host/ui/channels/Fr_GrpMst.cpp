/*
 * Edits the meter members of one grouping inside a detail editor. The ordered id list members_ is
 * the working copy: adding and removing change only that list, and Reload then rebuilds the grid
 * from it. The database is written only by Save, which replaces the stored rows in one
 * transaction. Load has to come first, since it sets the connection and builds the query and the
 * model.
 */
#include "host/ui/channels/Fr_GrpMst.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

namespace {

// MEMBER_ORD is computed by the member query and stays hidden; it is there because the rows are
// sorted by it.
std::vector<TDbGridColumn> MemberColumns() {
    return JoinColumns({{HiddenColumn(MakeColumn("cxColIdMst", "ID_MST", "Id", true)),
                         HiddenColumn(MakeColumn("cxColTourOrd", "MEMBER_ORD", "Order", true))},
                        SiteColumns(),
                        {HiddenColumn(MakeColumn("cxColActive", "ACTIVE", "Active"))}});
}

}  // namespace

TFrGrpMst::TFrGrpMst(QWidget* parent, TFoAMRDetail* owner) : QWidget(parent), owner_(owner) {
    setObjectName("FrGrpMst");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    LblCountDescr = new QLabel("Meter count:", this);
    LblCount = new QLabel(this);
    LblCount->setObjectName("LblCount");
    top->addWidget(LblCountDescr);
    top->addWidget(LblCount);
    top->addStretch(1);
    layout->addLayout(top);
    cxGridDBTableView = new TDbGridView(this, "cxGridDBTableView");
    cxGridDBTableView->KeyFieldNames = "ID_MST";
    layout->addWidget(cxGridDBTableView, 1);

    AcEditDelete = new QAction("Delete", this);
    AcEditDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    AcEditDelete->setToolTip("Delete|Erases the selection");
    AcEditDelete->setEnabled(false);
    AcAddMeters = new QAction("Add meters...", this);
    AcAddChannels = new QAction("Add channels...", this);
    PMGrid = new QMenu(this);
    PMGrid->addActions({AcAddMeters, AcAddChannels});
    PMGrid->addSeparator();
    PMGrid->addAction(AcEditDelete);
    cxGridDBTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cxGridDBTableView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PMGrid->popup(cxGridDBTableView->viewport()->mapToGlobal(p)); });
    connect(AcEditDelete, &QAction::triggered, this, [this] { RemoveSelected(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { DblClick(); });
}

// The model and the query are members and are destroyed before the child view, so the view must
// let go of the model here.
TFrGrpMst::~TFrGrpMst() {
    if (IsLoaded()) {
        StoreViewLayout(*cxGridDBTableView, RegistryKey());
        query_->Close();
    }
    cxGridDBTableView->SetGridModel(nullptr);
}

// Kept after the first call, so storing the layout in the destructor need not ask the owner again
// once a load has fetched the key.
std::string TFrGrpMst::RegistryKey() const {
    if (registryKey_.empty())
        registryKey_ = (owner_ ? owner_->GetRegistryKey() : engine::RegistryRootKey) + "\\TFrGrpMst";
    return registryKey_;
}

// For members 5 and 12 the text is ",5,12,": meter 5 is found at position 1 and meter 12 at 3. The
// commas around each id keep meter 2 from matching inside 12. With no members the text is "," and
// no row matches.
engine::TPagedSql TFrGrpMst::MembersSql() const {
    // The member list goes in as one bound text: ",id1,id2,...,"; its position
    // in that text gives the members' order.
    std::string list = ",";
    for (std::int32_t id : members_) list += std::to_string(id) + ",";
    return {
        "SELECT MST.*, instr(?1, ',' || MST.ID_MST || ',') AS MEMBER_ORD FROM AMRMST MST "
        "WHERE instr(?1, ',' || MST.ID_MST || ',') > 0",
        {list}};
}

// Calling this again with the same connection and key keeps the working list, including unsaved
// changes. Another connection rebuilds the query and model; another key only reads the members
// again.
void TFrGrpMst::Load(TDbConnection& db, const std::string& databaseFolder, const std::string& key) {
    LblCountDescr->setText("Meter count in group:");
    AcAddMeters->setVisible(true);
    AcAddChannels->setVisible(true);
    if (db_ != &db) {
        if (IsLoaded()) {
            StoreViewLayout(*cxGridDBTableView, RegistryKey());
            query_->Close();
        }
        // The order matters: the view releases the model, then the model goes, and only then is
        // the query it refers to replaced.
        cxGridDBTableView->SetGridModel(nullptr);
        model_.reset();
        query_ = std::make_unique<TPagedQuery>(db, "ID_MST");
        query_->SetSort({{"MEMBER_ORD"}, {"ID_MST"}});
        model_ = std::make_unique<TDbGridModel>(*query_);
        model_->SetColumns(MemberColumns());
        db_ = &db;
        folder_ = databaseFolder;
        cxGridDBTableView->SetGridModel(model_.get());
        // Connected again for each new model, because a Qt view gets a new selection model along
        // with its model.
        connect(cxGridDBTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { SelectionChanged(); });
    }
    if (key != key_ || !IsLoaded()) {
        key_ = key;
        LoadMembers();
    }
    SelectionChanged();
}

// Discards the working list and takes the stored members as the new starting point, so nothing
// counts as modified afterwards.
void TFrGrpMst::LoadMembers() {
    cxGridDBTableView->BeginUpdate();
    members_.clear();
    const std::int64_t id = KeyToId(QString::fromStdString(key_));
    SQLite::Statement q(db_->Db(), "SELECT ID_MST FROM AMRGRPMST WHERE ID_GRP=?");
    q.bind(1, static_cast<std::int64_t>(id));
    while (q.executeStep()) members_.push_back(q.getColumn(0).getInt());
    loaded_ = members_;
    modified_ = false;
    cxGridDBTableView->EndUpdate();
    Reload();
    RestoreViewLayout(*cxGridDBTableView, RegistryKey());
}

// Needed after every change to members_, because the list is bound into the SQL as text. The
// focused key is remembered first, as row numbers may shift when the rows are rebuilt.
void TFrGrpMst::Reload() {
    if (!model_) return;
    const int row = cxGridDBTableView->FocusedRow();
    const QVariant focused = row >= 0 ? model_->Key(row) : QVariant();
    cxGridDBTableView->BeginUpdate();
    model_->Reset([this] {
        query_->Close();
        query_->SetSql(MembersSql());
        query_->Open();
    });
    cxGridDBTableView->EndUpdate();
    FocusRecordByKey(*cxGridDBTableView, focused);
    UpdateCount();
}

// Keeps the existing order, puts new ids at the end and skips duplicates, also those within ids.
// Adding 12, 7, 7 to 5, 12 gives 5, 12, 7 and returns true; adding 5 alone returns false and
// leaves an earlier modified_ untouched.
bool TFrGrpMst::AppendMembers(const std::vector<std::int32_t>& ids) {
    bool appended = false;
    for (std::int32_t id : ids)
        if (std::find(members_.begin(), members_.end(), id) == members_.end()) {
            members_.push_back(id);
            appended = true;
        }
    modified_ |= appended;
    return appended;
}

void TFrGrpMst::AddMeters() {
    const auto select =
        TEntryPoints::Instance().Get<std::optional<std::vector<std::int32_t>>()>(ep::kSelectMeters);
    if (!select) return;
    const auto ids = select();
    // No value means that no choice was made, which differs from an empty list; the members stay
    // as they are.
    if (!ids) return;
    AppendMembers(*ids);
    Reload();
}

// Adds the meters that belong to the chosen channels now; the channels themselves are not
// remembered. Meters follow the order of the channels and, within one channel, their ids.
void TFrGrpMst::AddChannels() {
    const auto select =
        TEntryPoints::Instance().Get<std::optional<std::vector<std::int32_t>>()>(ep::kSelectChannels);
    if (!select) return;
    const auto channels = select();
    if (!channels) return;
    SQLite::Statement q(db_->Db(), "SELECT ID_MST FROM AMRMST WHERE ID_CHN=? ORDER BY ID_MST");
    for (std::int32_t chn : *channels) {
        std::vector<std::int32_t> points;
        // One prepared statement serves all channels; SQLite does not accept a new binding on a
        // stepped statement until it is reset.
        q.reset();
        q.bind(1, chn);
        while (q.executeStep()) points.push_back(q.getColumn(0).getInt());
        AppendMembers(points);
    }
    Reload();
}

// Only the working list changes here; the stored rows stay until Save. The model is not rebuilt
// inside the loop, so the collected row numbers remain valid up to the Reload at the end.
void TFrGrpMst::RemoveSelected() {
    if (!ShowBox(this, TBoxKind::Question, "Remove selected meter(s) from this meter grouping?")) return;
    TWaitCursor wait;
    const std::vector<int> rows = cxGridDBTableView->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (model_->IsGroupRow(*it)) continue;
        const std::int64_t id = KeyToId(model_->Key(*it));
        const auto found = std::find(members_.begin(), members_.end(), id);
        if (found != members_.end()) {
            members_.erase(found);
            modified_ = true;
        }
    }
    Reload();
}

void TFrGrpMst::SelectAll() {
    cxGridDBTableView->BeginUpdate();
    cxGridDBTableView->selectAll();
    cxGridDBTableView->EndUpdate();
}

// Counts the rows the query found, not the entries of members_, so an id without a row in AMRMST
// is not included.
void TFrGrpMst::UpdateCount() { LblCount->setText(QString::number(IsLoaded() ? query_->RecordCount() : 0)); }

// The owner has to set SelectionRoutine: without it the Delete action is not updated either.
void TFrGrpMst::SelectionChanged() {
    if (!SelectionRoutine) return;
    const bool selected = GetSelectedRecordCount(*cxGridDBTableView) > 0;
    AcEditDelete->setEnabled(selected);
    SelectionRoutine(selected, true);
}

// Does nothing unless the list was changed. The old rows are deleted under the key they were
// loaded with and the new ones inserted under the given key, as the two can differ. All inserted
// rows share one UTC time.
void TFrGrpMst::Save(const std::string& key) {
    if (!modified_ || !db_) return;
    const std::int64_t loadedKey = KeyToId(QString::fromStdString(key_));
    const std::int64_t id = KeyToId(QString::fromStdString(key));
    const bool wasActive = BeginNestedTransaction(*db_);
    try {
        {
            SQLite::Statement del(db_->Db(), "DELETE FROM AMRGRPMST WHERE ID_GRP=?");
            del.bind(1, static_cast<std::int64_t>(loadedKey));
            RetryRecordLock([&] { return del.exec(); });
            SQLite::Statement ins(db_->Db(),
                                  "INSERT INTO AMRGRPMST (ID_GRP, ID_MST, SYSCHANGED) VALUES (?, ?, ?)");
            const std::string now = TimeToDbText(mrapi::UTCNow());
            for (std::int32_t m : members_) {
                ins.reset();
                ins.bind(1, static_cast<std::int64_t>(id));
                ins.bind(2, m);
                ins.bind(3, now);
                RetryRecordLock([&] { return ins.exec(); });
            }
        }
        modified_ = false;
        CommitNestedTransaction(*db_, wasActive);
    } catch (...) {
        // Undoes the delete together with any inserts, so the stored members are not left half
        // written; the caller gets the exception.
        RollbackNestedTransaction(*db_, wasActive);
        throw;
    }
    // Reached only when the commit succeeded, so a failed save keeps the old key for the next
    // delete.
    key_ = key;
    loaded_ = members_;
    PostMainFormMessage(WM_AMR_MEMBERSCHANGED, okGroupings, id);
}

// Works before the first Load too, when there is no model yet, and ignores group rows, which stand
// for no single meter.
void TFrGrpMst::DblClick() {
    const int row = cxGridDBTableView->FocusedRow();
    if (!model_ || row < 0 || model_->IsGroupRow(row)) return;
    OpenMeterEditor(model_->Key(row), folder_, cxGridDBTableView);
}

}  // namespace ui
