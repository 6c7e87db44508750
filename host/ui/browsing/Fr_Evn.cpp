/*
 * Shows the occurrences of the current table or of an archive node in a grid, deletes the selected
 * ones and opens the meter or channel behind a row. SetViewKind does the central work: it gets the
 * query text from the archive manager, exchanges the origin fields, reopens the paged query and
 * restores the grid layout of that view. Layouts are stored under a registry key that depends on
 * ViewKind, so the old layout has to be saved before ViewKind changes. DmEvn holds the fields,
 * query and grid model that the other methods read.
 */
#include "host/ui/browsing/Fr_Evn.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/base/Un_Collections.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_ReadersMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>

#include <cstdio>
#include <map>

using namespace engine;

namespace ui {

namespace {

TDbConnection& MainDb(TDbConnection* db) {
    if (db) return *db;
    if (!DmMain) throw std::logic_error("The occurrence list needs the main data module");
    return DmMain->DbMain();
}

// Null is a valid result; SetViewKind then has no query text and leaves the list empty.
TEvnArchiveAdmin* MainEvnArchive(TEvnArchiveAdmin* archive) {
    if (archive) return archive;
    auto* main = dynamic_cast<TFoReadersMain*>(CommonMain);
    return main ? main->EvnArchiveAdmin.get() : nullptr;
}

// Restores the cursor in the destructor, so an early return or an exception cannot leave the wait
// cursor on.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Gives the date part of a day table's name: a time on 5 March 2024 becomes "20240305". The zero
// padding keeps it at eight digits.
std::string DayOf(const QVariant& utcText) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(DbTextToTime(utcText.toString().toStdString()));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
    return buf;
}

}  // namespace

TFrEvn::TFrEvn(QWidget* dockPanel, TAMRObjectKind kind, int archiveNodeId, TEvnArchiveAdmin* archive,
               TDbConnection* db)
    : TAMRMarkedMainGridFrame(dockPanel, kind, nullptr, "ID_EVN", MainEvnArchive(archive), archiveNodeId,
                              &MainDb(db)),
      DmEvn(new TDmEvn(MainDb(db), this)),
      archive_(MainEvnArchive(archive)),
      nodeId_(archiveNodeId) {
    setObjectName("FrEvn");
    cxGridDBTableView->KeyFieldNames = "ID_EVN";
    cxGridDBTableView->SetColumnAutoWidth(false);  // many wide columns: scroll rather than squeeze
    SetDataSource(&DmEvn->DSEvn);
    DmEvn->DSEvn.RowStyle = [](const TDbGridModel& m, int row) -> const TcxStyle* {
        // A group row stands for no single record, so it has no values to choose a style by.
        if (m.IsGroupRow(row)) return nullptr;
        const std::vector<TDbValue> values = m.RowValues(row);
        return GetOccurrenceStyle(m.FieldValue(values, "ID_OBJ_TYPE").toInt(), m.FieldValue(values, "KIND").toInt(),
                                  m.FieldValue(values, "SYSREAD").toInt() != 0);
    };
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcEditDelete);
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenOwner(index.row()); });
}

// The base stores the layout under settingsKey_, which follows the view
// kind; the data module goes with the frame's children after that.
TFrEvn::~TFrEvn() = default;

// Kinds 1 and 2 have layouts of their own; the other kinds share the base key. The result depends
// on ViewKind at the moment of the call.
void TFrEvn::GetRegistryKey(std::string& key) const {
    TAMRMarkedMainGridFrame::GetRegistryKey(key);
    if (ViewKind == 1) key += "\\MeterEvents";
    if (ViewKind == 2) key += "\\ChannelEvents";
}

void TFrEvn::RebuildColumns() {
    DmEvn->DSEvn.SetColumns(DmEvn->BuildColumns(cxGridDBTableView->objectName().toStdString()));
    // The fields' display widths, until a stored layout says otherwise.
    const auto& cols = DmEvn->DSEvn.Columns();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) cxGridDBTableView->setColumnWidth(c, cols[c].width);
}

// Also serves as a reload: with an unchanged kind the query is built and opened again, while
// fields and columns stay.
void TFrEvn::SetViewKind(int viewKind) {
    cxGridDBTableView->setUpdatesEnabled(false);
    // Turns painting back on however the method is left, also by an exception.
    struct TResume {
        QWidget* w;
        ~TResume() { w->setUpdatesEnabled(true); }
    } resume{cxGridDBTableView};
    TPagedQuery& q = DmEvn->QuEvn;
    // ViewKind still has its old value here, so the layout goes to the key of the view being left.
    // On the first call no query is open and there is nothing to store.
    if (q.Active()) StoreGridLayout(*cxGrid, RegistryKey());
    const bool changed = viewKind != ViewKind;
    TPagedSql sql;
    if (archive_) sql.sql = archive_->BuildEventQuery(nodeId_, viewKind);
    if (changed) DmEvn->SetOriginFields(viewKind);
    const bool archived = archive_ && !archive_->ShowsCurrentTable(nodeId_);
    const TLoadingProgress loading(archived);
    // The query is closed, given its new text and reopened inside the model's reset, so the grid
    // does not read rows halfway through the exchange.
    DmEvn->DSEvn.Reset([&] {
        q.Close();
        q.SetSql(sql);
        if (!sql.sql.empty()) q.Open();
    });
    if (changed) RebuildColumns();
    // The key is derived from the new kind, so this comes before it. The layout is restored last,
    // because RebuildColumns sets default widths that would overwrite the stored ones.
    ViewKind = viewKind;
    settingsKey_ = RegistryKey();
    RestoreGridLayout(*cxGrid, settingsKey_);
    ReportRecordCount();
}

void TFrEvn::DeleteSelected() {
    TAMRMarkedMainGridFrame::DeleteSelected();
    if (!ShowBox(this, TBoxKind::Question, QStringLiteral("Delete selected occurrence(s)?"))) return;
    TWaitCursor wait;
    const TDbGridModel& m = DmEvn->DSEvn;
    const QModelIndexList rows = cxGridDBTableView->selectionModel()
                                     ? cxGridDBTableView->selectionModel()->selectedRows()
                                     : QModelIndexList{};
    std::vector<int> selected;
    for (const QModelIndex& i : rows) selected.push_back(i.row());
    std::sort(selected.begin(), selected.end());
    // The same for the whole selection, so just one of the two lists below gets filled.
    const bool current = ShowsCurrentTable();
    TIntegerList ids;
    std::vector<std::pair<std::string, std::int64_t>> archived;  // day table, id
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        if (m.IsGroupRow(*it)) continue;
        const std::vector<TDbValue> values = m.RowValues(*it);
        const std::int64_t id = m.FieldValue(values, "ID_EVN").toLongLong();
        if (current) {
            ids.Add(static_cast<std::int32_t>(id));
        } else {
            // The end time names the day table an archived row lives in; a row without one is
            // skipped.
            const QVariant end = m.FieldValue(values, "DT_END");
            if (!end.isValid() || end.isNull() || !archive_) continue;
            archived.emplace_back(archive_->GetArchiveSchema() + "." +
                                      QuoteSqlIdentifier(archive_->CurrentTableName() + DayOf(end)),
                                  id);
        }
    }
    // A selection of group rows alone ends here, before a transaction is opened.
    if (ids.Count() == 0 && archived.empty()) return;
    TDbConnection& db = DmEvn->DbMain;
    // The deletions form one transaction, even when the selected rows lie in several day tables.
    TNestedTransaction tr(db);
    if (ids.Count() > 0) db.Exec("DELETE FROM AMREVN WHERE ID_EVN IN (" + ids.GetCommaText() + ");");
    for (const auto& [table, id] : archived) {
        // SQL cannot bind a table name as a parameter, so the name was quoted above and is joined
        // in; the id is bound.
        SQLite::Statement st(db.Db(), "DELETE FROM " + table + " WHERE ID_EVN=?1;");
        st.bind(1, static_cast<std::int64_t>(id));
        RetryRecordLock([&] { return st.exec(); }, "delete occurrence");
    }
    tr.Commit();
    // Comes after the commit, so the refresh works on the stored result.
    RefreshAfterDelete();
}

void TFrEvn::OpenOwner(int row) {
    const TDbGridModel& m = DmEvn->DSEvn;
    if (row < 0 || m.IsGroupRow(row)) return;
    const std::vector<TDbValue> values = m.RowValues(row);
    const int origin = m.FieldValue(values, "ID_OBJ_TYPE").toInt();
    // Origin 1 is a meter and 2 a channel, as in the report; rows of other origins have no editor,
    // and a double click on them does nothing.
    const char* entry = origin == 1 ? ep::kShowMeterEditor : origin == 2 ? ep::kShowChannelEditor : nullptr;
    if (!entry) return;
    const auto show = TEntryPoints::Instance().Get<TFoAMRDetail*(const QVariant&, const std::string&)>(entry);
    // The editor is found by name at run time; when none is registered, the double click has no
    // effect.
    if (!show) return;
    show(QVariant(m.FieldValue(values, "ID_OBJ").toInt()), DmEvn->DbMain.Directory().string());
}

void TFrEvn::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_AMR_SYSTEMOCCURRENCESOPTION) {
        // For kinds 0 and 3 the same kind is set again, which makes the archive manager build the
        // query anew; the other kinds ignore the notice.
        if (ViewKind == 0 || ViewKind == 3) SetViewKind(ViewKind);
        return;
    }
    TAMRMarkedMainGridFrame::AMRMessage(msg, wParam, lParam);
}

}  // namespace ui
