/*
 * Shows the occurrences of one object in a paged grid and lets the user mark them as read or
 * unread, or delete them. Load builds the query, model and columns once per connection and reruns
 * the SQL when the object changes. A focus change stores the row's key in pending_ and starts a
 * single-shot timer, which marks that key if the focus is still there. Marking and deleting both
 * end in Announce, so the grid is refreshed by one path. Close stores the grid layout and must run
 * while the query is still open.
 */
#include "host/ui/points/Fr_MstEvn.h"

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/archives/Un_BrowsedUtils.h"
#include "host/engine/base/Un_Collections.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/base/Un_Messages.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/Un_ValueToText.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

namespace ui {

using namespace engine;

namespace {

// Empty or unreadable text gives nullopt, so a missing or malformed time does not throw
// EDbTimeError out of a cell's calculation.
std::optional<mrapi::TDateTime> TimeOf(const QVariant& v) {
    const std::string s = v.toString().toStdString();
    if (s.empty()) return std::nullopt;
    try {
        return DbTextToTime(s);
    } catch (const EDbTimeError&) {
        return std::nullopt;
    }
}

// Reads the raw values by field name, so each field used here must stay in the SELECT of Load.
// Each calculated column calls this for itself, once per cell value.
TOccurrenceCalcFields CalcOf(const TDbGridModel& m, const std::vector<TDbValue>& r) {
    TOccurrenceRow row;
    row.idObjType = m.FieldValue(r, "ID_OBJ_TYPE").toInt();
    row.kind = m.FieldValue(r, "KIND").toInt();
    row.code = m.FieldValue(r, "CODE").toInt();
    row.dtStart = TimeOf(m.FieldValue(r, "DT_START"));
    row.lastAttempt = TimeOf(m.FieldValue(r, "LAST_ATTEMPT"));
    row.dtEnd = TimeOf(m.FieldValue(r, "DT_END"));
    return FillOccurrenceCalcFields(row);
}

// A missing time gives an invalid QVariant, which leaves the cell empty instead of showing a zero
// date.
QVariant TimeText(const std::optional<mrapi::TDateTime>& t) {
    return t ? QVariant(QString::fromStdString(ValueToText(4, {}, *t))) : QVariant();
}

}  // namespace

TFrMstEvn::TFrMstEvn(QWidget* parent, std::string registryKey)
    : TAMRFrame(parent), key_(std::move(registryKey) + "\\TFrMstEvn") {
    StoredRegistryKey = key_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LblCount = new QLabel("Occurrence count: 0", this);
    layout->addWidget(LblCount);
    const TPageGrid grid = AddPageGrid(this, layout, "ID_EVN");
    gridHost_ = grid.host;
    view_ = grid.view;

    AcMarkAsBrowsed = new QAction("Mark as read", this);
    AcMarkAsNonbrowsed = new QAction("Mark as unread", this);
    AcDelete = new QAction("Delete", this);
    AcDelete->setShortcut(QKeySequence(Qt::Key_Delete));
    // Limits the Delete key to this page and its children, so pressing it elsewhere in the host
    // does not delete occurrences. The shortcut works only because the action is also added to the
    // page itself below.
    AcDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(AcDelete);
    PMGrid = new QMenu(this);
    PMGrid->addActions({AcMarkAsBrowsed, AcMarkAsNonbrowsed});
    PMGrid->addSeparator();
    PMGrid->addAction(AcDelete);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PMGrid->popup(view_->viewport()->mapToGlobal(p)); });
    connect(AcMarkAsBrowsed, &QAction::triggered, this, [this] { Mark(true); });
    connect(AcMarkAsNonbrowsed, &QAction::triggered, this, [this] { Mark(false); });
    connect(AcDelete, &QAction::triggered, this, [this] { DeleteSelected(); });

    TiMark = new QTimer(this);
    TiMark->setInterval(2000);
    TiMark->setSingleShot(true);
    connect(TiMark, &QTimer::timeout, this, [this] { MarkPending(); });
    // Each focus change replaces the pending key and restarts the 2 s, so rows merely passed over
    // stay unread: leaving row A after 1.5 s for row B drops A, and B is due 2 s later. A group
    // row or no row leaves the key invalid, which MarkPending ignores.
    connect(view_, &TDbGridView::FocusedRecordChanged, this, [this] {
        const int row = view_->FocusedRow();
        pending_ = model_ && row >= 0 && !model_->IsGroupRow(row) ? model_->Key(row) : QVariant();
        TiMark->start();
        UpdateCount();
    });
}

// Closes here because the layout is read from child widgets and the query is a member; both still
// exist at this point, while the QWidget base deletes the children only after the members are
// gone.
TFrMstEvn::~TFrMstEvn() { Close(); }

// A new connection rebuilds query and model, a new id or origin only reruns the SQL, and a
// repeated call with the same values just updates the count and the selection state.
void TFrMstEvn::Load(TDbConnection& db, int origin, std::int64_t id) {
    if (&db != db_) {
        Close();
        // The order matters: the view lets go of the model before it is destroyed, and the model,
        // built on *query_, goes before query_ is replaced.
        view_->SetGridModel(nullptr);
        model_.reset();
        query_ = std::make_unique<TPagedQuery>(db, "ID_EVN");
        model_ = std::make_unique<TDbGridModel>(*query_);
        auto col = [](const char* field, const char* caption, bool visible, bool numeric = false) {
            TDbGridColumn c = MakeColumn(std::string("cxGridDBTableView") + field, field, caption, numeric);
            c.visible = visible;
            return c;
        };
        // Calculated columns name no field and take their value from CalcOf. f is captured by
        // value because the column outlives this call.
        auto calc = [](const char* name, const char* caption,
                       std::function<QVariant(const TOccurrenceCalcFields&)> f) {
            TDbGridColumn c = MakeColumn(std::string("cxGridDBTableView") + name, "", caption);
            c.calc = [f](const TDbGridModel& m, const std::vector<TDbValue>& r) { return f(CalcOf(m, r)); };
            return c;
        };
        model_->SetColumns({
            col("ID_EVN", "Id", false, true),
            calc("ID_OBJ_TYPE_STR", "Origin", [](const auto& c) { return QString::fromStdString(c.idObjTypeStr); }),
            calc("KIND_STR", "Type", [](const auto& c) { return QString::fromStdString(c.kindStr); }),
            calc("CODE_STR", "Code", [](const auto& c) { return QString::fromStdString(c.codeStr); }),
            calc("DT_START_LOCAL", "Start date, time", [](const auto& c) { return TimeText(c.dtStartLocal); }),
            calc("DT_END_LOCAL", "End date, time", [](const auto& c) { return TimeText(c.dtEndLocal); }),
            col("LASTING", "Duration [h]", true, true),
            col("DESCRIPTION", "Description", true),
            calc("LAST_ATTEMPT_LOCAL", "Last attempt", [](const auto& c) { return TimeText(c.lastAttemptLocal); }),
            col("ID_OBJ_TYPE", "ID_OBJ_TYPE", false, true),
            col("KIND", "KIND", false, true),
            col("SYSREAD", "SYSREAD", false),
        });
        model_->RowStyle = [](const TDbGridModel& m, int row) -> const TcxStyle* {
            if (m.IsGroupRow(row)) return nullptr;
            const std::vector<TDbValue> r = m.RowValues(row);
            return GetOccurrenceStyle(m.FieldValue(r, "ID_OBJ_TYPE").toInt(), m.FieldValue(r, "KIND").toInt(),
                                      m.FieldValue(r, "SYSREAD").toLongLong() != 0);
        };
        query_->SetSort({{"ID_EVN", false}});
        view_->SetGridModel(model_.get());
        // Connected after the model is set, since a Qt view gets a new selection model with each
        // model and a connection to the former one would be lost.
        connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ReportSelection(); });
        db_ = &db;
        id_ = -5;
    }
    if (id != id_ || origin != origin_ || !query_->Active()) {
        id_ = id;
        origin_ = origin;
        view_->BeginUpdate();
        // The query is closed and reopened inside Reset, so the model and its view change over
        // together. Load(db, 2, 17) binds ?1 = 2 and ?2 = 17, the occurrences of channel 17.
        model_->Reset([&] {
            query_->Close();
            query_->SetSql({"SELECT ID_EVN, ID_OBJ_TYPE, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END, DESCRIPTION, "
                            "LASTING, SYSREAD FROM AMREVN WHERE (ID_OBJ_TYPE=?1) AND (ID_OBJ=?2)",
                            {TDbValue(std::int64_t(origin)), TDbValue(id)}});
            query_->Open();
        });
        view_->EndUpdate();
        RestoreGridLayout(*gridHost_, key_);
    }
    UpdateCount();
    ReportSelection();
}

// Shows 0 while no query is open, so it may be called at any time after construction.
void TFrMstEvn::UpdateCount() {
    LblCount->setText("Occurrence count: " +
                      QString::number(query_ && query_->Active() ? query_->RecordCount() : 0));
}

void TFrMstEvn::ReportSelection() {
    const bool selected = GetSelectedRecordCount(*view_) > 0;
    AcDelete->setEnabled(selected);
    if (ActionState) ActionState(selected, true);
}

void TFrMstEvn::Refresh() {
    if (!query_ || !query_->Active()) return;
    RefreshKeepingFocus(*view_);
    UpdateCount();
}

// When the message is posted, the refresh comes back through the host; only when posting fails
// does the page refresh itself.
void TFrMstEvn::Announce() {
    if (!PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1)) Refresh();
}

// Cancels the waiting automatic mark first; otherwise a row just marked as unread could turn read
// again when the timer fires.
void TFrMstEvn::Mark(bool flag) {
    pending_ = QVariant();
    TiMark->stop();
    if (!db_ || !model_) return;
    TIntegerList keys;
    for (int row : view_->SelectedRows())
        if (!model_->IsGroupRow(row)) keys.Add(model_->Key(row).toInt());
    MarkSelectedRowsBrowsed(*db_, "AMREVN", "ID_EVN", keys, flag, [this] { Announce(); });
}

// Takes the pending key out first, so it is used once. The focused row is compared by key, not by
// row number, because a refresh may have put another occurrence in the same row.
void TFrMstEvn::MarkPending() {
    const QVariant pending = pending_;
    pending_ = QVariant();
    if (!pending.isValid() || !db_ || !model_) return;
    const int row = view_->FocusedRow();
    if (row < 0 || model_->IsGroupRow(row) || model_->Key(row) != pending) return;
    TIntegerList keys;
    keys.Add(pending.toInt());
    MarkKeysBrowsed(*db_, "AMREVN", "ID_EVN", keys, true, [this] { Announce(); });
    view_->viewport()->update();
}

// The timer can fire while the question is open; with the pending key cleared, it then marks
// nothing.
void TFrMstEvn::DeleteSelected() {
    pending_ = QVariant();
    if (!db_ || !model_) return;
    if (!ShowBox(this, TBoxKind::Question,
                 "Delete selected occurrence(s)? This change will be nonreversible."))
        return;
    // Row numbers are turned into keys before anything is deleted, as they hold only for the
    // present result. Group rows stand for no record and are skipped.
    std::vector<std::int32_t> ids;
    const std::vector<int> rows = view_->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (!model_->IsGroupRow(*it)) ids.push_back(model_->Key(*it).toInt());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DeleteOccurrences(ids, *db_);
    QApplication::restoreOverrideCursor();
    Announce();
}

void TFrMstEvn::SelectAll() {
    view_->BeginUpdate();
    view_->selectAll();
    view_->EndUpdate();
    ReportSelection();
}

void TFrMstEvn::ApplyStyles() { view_->viewport()->update(); }

// Does nothing more once the query is closed, so Load and the destructor can call it in any state.
// The layout is stored before the query closes; a later Load sees the inactive query and runs the
// SQL again.
void TFrMstEvn::Close() {
    pending_ = QVariant();
    TiMark->stop();
    if (!query_ || !query_->Active()) return;
    StoreGridLayout(*gridHost_, key_);
    model_->Reset([this] { query_->Close(); });
}

}  // namespace ui
