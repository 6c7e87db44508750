/*
 * Lists readings in the main grid, from the current table or from an archive node, with a detail
 * pane for the focused one. SetArchiveNode gets the SQL from the archive and reruns the query; the
 * table names for headers and values then depend on the node and, in an archive, on the day of the
 * focused row. The constructor runs no query, so CreateReadingsFrame calls SetArchiveNode right
 * after it.
 */
#include "host/ui/points/Fr_Rdt.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_ReadersMain.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

namespace ui {

using namespace engine;

// The base is initialized before dm_, so dm is still valid in its arguments. Moving the pointer
// leaves the module where it is, and the references given to the base stay good.
TFrRdt::TFrRdt(QWidget* dockPanel, TAMRObjectKind kind, std::unique_ptr<TDmRdt> dm, TRdtArchiveAdmin* archive,
               int archiveNodeId)
    : TAMRMarkedMainGridFrame(dockPanel, kind, dm->Model(), "ID_RDH", archive, archiveNodeId, &dm->QuReadedUse()),
      dm_(std::move(dm)),
      archive_(archive),
      nodeId_(archiveNodeId) {
    cxGridDBTableView->KeyFieldNames = "ID_RDH";
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcEditDelete);
    AcViewDetail->setEnabled(true);
    // Copied before RowStyle is overwritten, since the new function asks the old one whether a row
    // is read. Any answer but cxStyleReaded, null included, gives the unread style.
    const auto base = dm_->Model()->RowStyle;
    dm_->Model()->RowStyle = [base](const TDbGridModel& m, int row) -> const TcxStyle* {
        if (!DmStyles) return nullptr;
        const TcxStyle* s = base ? base(m, row) : nullptr;
        return s == &DmStyles->cxStyleReaded ? &DmStyles->cxStyleReadouts : &DmStyles->cxStyleReadoutsNonReaded;
    };
}

TFrRdt::~TFrRdt() {
    // What the base does on destruction needs the query, which goes first.
    TiMark->stop();
    ReleaseBeforeQuery();
}

void TFrRdt::SetArchiveNode(int nodeId) {
    TAMRMarkedMainGridFrame::SetArchiveNode(nodeId);
    nodeId_ = nodeId;
    TPagedQuery& q = dm_->QuRdt();
    const std::string key = settingsKey_.empty() ? RegistryKey() : settingsKey_;
    // Stored before the query is replaced and restored under the same key afterwards, so the
    // user's columns survive the change of node.
    if (q.Active()) StoreGridLayout(*cxGrid, key);
    if (!archive_) return;
    const std::string sql = archive_->BuildQuery(nodeId);
    const bool month = !ShowsCurrentTable();
    // Lives until the function returns, so it also spans restoring the layout and loading the
    // detail.
    const TLoadingProgress loading(month);
    dm_->Model()->Reset([&] {
        q.Close();
        q.SetSql({sql, {}});
        q.Open();
    });
    RestoreGridLayout(*cxGrid, key);
    ShowDetail(FocusedKey());
    UpdateActions();
    ReportRecordCount();
}

// Cuts the day out of the time text: "2024-03-05 10:15:00" gives "20240305". No focused row, a
// group row or a text under 10 characters gives an empty string.
std::string TFrRdt::FocusedDay() const {
    const int row = cxGridDBTableView->FocusedRow();
    TDbGridModel* m = dm_->Model();
    if (row < 0 || m->IsGroupRow(row)) return {};
    const std::string dt = m->FieldValue(m->RowValues(row), "RE_DT").toString().toStdString();
    if (dt.size() < 10) return {};
    return dt.substr(0, 4) + dt.substr(5, 2) + dt.substr(8, 2);
}

// In an archive the name ends in the focused row's day, so it must be asked for again after the
// focus moves.
std::string TFrRdt::GetValuesTableName() const {
    if (ShowsCurrentTable() || !archive_) return "AMRRDT";
    return archive_->GetValuesTablePath() + FocusedDay();
}

std::string TFrRdt::GetHeaderTableName() const {
    if (ShowsCurrentTable() || !archive_) return "AMRRDH";
    return archive_->GetArchiveTablePath() + FocusedDay();
}

void TFrRdt::DeleteSelected() {
    TAMRMarkedMainGridFrame::DeleteSelected();
    if (!ShowBox(this, TBoxKind::Question, "Delete selected reading(s)?")) return;
    std::vector<TSelectedReading> rows;
    TDbGridModel* m = dm_->Model();
    for (int row : cxGridDBTableView->SelectedRows()) {
        if (m->IsGroupRow(row)) continue;
        const std::vector<TDbValue> r = m->RowValues(row);
        TSelectedReading s;
        s.idRdh = m->FieldValue(r, "ID_RDH").toInt();
        const std::string dt = m->FieldValue(r, "RE_DT").toString().toStdString();
        // A missing or unreadable time becomes 0, and the reading is still passed on for deletion.
        try {
            s.reDt = dt.empty() ? 0 : DbTextToTime(dt);
        } catch (const EDbTimeError&) {
            s.reDt = 0;
        }
        rows.push_back(s);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Works through its destructor, so the cursor is restored and the grid refreshed even when
    // DeleteReadings throws.
    struct TRestore {
        TFrRdt* frame;
        ~TRestore() {
            QApplication::restoreOverrideCursor();
            frame->RefreshAfterDelete();
        }
    } restore{this};
    if (archive_) DeleteReadings(rows, *archive_, nodeId_, dm_->QuReadedUse());
}

void TFrRdt::ShowDetailPane() {
    // Created when first shown and then reused.
    if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TFrDetCnt>(this, 1, dm_->QuReadedUse()));
    TAMRMarkedMainGridFrame::ShowDetailPane();
}

void TFrRdt::TiUpdateTimer() {
    TAMRMarkedMainGridFrame::TiUpdateTimer();
    // The update may have put another reading under the focus, so the detail is loaded for the key
    // focused now.
    ShowDetail(FocusedKey());
}

TAMRMainFrame* CreateReadingsFrame(QWidget* dockPanel, TAMRObjectKind kind, int archiveNodeId, TDbConnection& db) {
    // Another kind of main window, or none, gives a null archive; the frame then runs no query and
    // names the current tables.
    TFoReadersMain* main = dynamic_cast<TFoReadersMain*>(CommonMain);
    TRdtArchiveAdmin* archive = main ? main->RdtArchiveAdmin.get() : nullptr;
    auto* frame = TAMRMainFrame::Create<TFrRdt>(dockPanel, kind, db, archive, archiveNodeId);
    frame->SetArchiveNode(archiveNodeId);
    return frame;
}

}  // namespace ui
