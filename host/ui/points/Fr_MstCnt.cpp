/*
 * Lists the counters of a metering point's meters and lets the user tick which are active. Build
 * copies them from AMRCNT into a TEMP table named after the point and fills the grid from that
 * copy. A tick travels through itemChanged to ItemChanged, which writes it to the TEMP table at
 * once, and SaveChanges carries the ACTIVE values back to AMRCNT. Changes not saved before
 * Rebuild, Close or a Load of another point are lost with the table. The counter with the lowest
 * ID_CNT is held active throughout.
 */
#include "host/ui/points/Fr_MstCnt.h"

#include "framework/Un_MrapiTexts.h"
#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/engine/definitions/Unit_Counter.h"
#include "host/ui/tools/Di_Counters.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>

namespace ui {

using namespace engine;

namespace {

// The editor's key + the page's class name, as the other pages keep theirs.
constexpr const char* kLayoutSection = "TFoMstDetail\\TFrMstCnt";

// The order must match the header labels set in the constructor. The hidden kColId holds the
// definition's ID_CND; the counter's own ID_CNT sits in the user data of the kColOrd cell.
enum { kColOrd, kColActive, kColCaption, kColMedium, kColUnit, kColDescr, kColDevice, kColTariff, kColStorage, kColId };

// Text is trimmed, and a value that is neither text nor a number, such as NULL, gives an empty
// string.
QString Text(const TDbValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s).trimmed();
    if (const auto* i = std::get_if<std::int64_t>(&v)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v)) return QString::number(*d);
    return {};
}

}  // namespace

TFrMstCnt::TFrMstCnt(QWidget* parent) : TAMRFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages);
    auto* panel = new QWidget(Pages);
    panel->setObjectName("PnlCounters");
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(panel);
    AcCheckAll = bar->addAction("Check all");
    AcUncheckAll = bar->addAction("Uncheck all");
    AcReverse = bar->addAction("Reverse selection");
    pl->addWidget(bar);
    LblCount = new QLabel("Counter count: 0", panel);
    pl->addWidget(LblCount);
    Grid = new QTableWidget(0, 10, panel);
    Grid->setObjectName("cxGridCnt");
    Grid->setHorizontalHeaderLabels({"Sequence", "Active", "Caption", "Medium", "Unit", "Description", "Device No",
                                     "Tariff No", "Storage No", "Id"});
    Grid->setColumnHidden(kColId, true);
    Grid->verticalHeader()->hide();
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pl->addWidget(Grid, 1);
    Pages->addWidget(panel);
    // Second page of the stack: index 0 is the grid and 1 this note, which Load and Rebuild rely
    // on when they pick the page by row count.
    LblNoCounter = new QLabel("No counter available, read meter first, please.", Pages);
    LblNoCounter->setAlignment(Qt::AlignCenter);
    Pages->addWidget(LblNoCounter);
    Pages->setCurrentWidget(LblNoCounter);

    connect(AcCheckAll, &QAction::triggered, this, [this] { SetAll(0); });
    connect(AcUncheckAll, &QAction::triggered, this, [this] { SetAll(1); });
    connect(AcReverse, &QAction::triggered, this, [this] { SetAll(2); });
    connect(Grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { ItemChanged(item); });
    // Opens the counter dialog for the ID_CND of the row, not for its ID_CNT.
    connect(Grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem* id = Grid->item(row, kColId)) ShowCountersDialog(id->text().toInt(), this);
    });
}

// Close drops the work table through db_, so the connection object has to outlive this frame.
TFrMstCnt::~TFrMstCnt() { Close(); }

// Point 12 gives AMRWCNT12. The name follows id_, so id_ must not change between Build and Drop,
// or Drop would look for another table. A negative id puts a minus sign in the name, which is one
// reason it is quoted in SQL.
std::string TFrMstCnt::WorkTableName() const { return "AMRWCNT" + std::to_string(id_); }

int TFrMstCnt::CounterCount() const { return Grid->rowCount(); }

// The old table is dropped before db_ or id_ changes, since both are needed to find it. The same
// point on the same connection is not read again, so its unsaved ticks stay.
void TFrMstCnt::Load(TDbConnection& db, std::int64_t id) {
    if (&db != db_) {
        Close();
        db_ = &db;
        // Ids belong to one database; forgetting the old one makes an equal id on the new
        // connection build again.
        id_ = -5;
    }
    if (id != id_) {
        Drop();
        id_ = id;
        Build();
    }
    Pages->setCurrentIndex(Grid->rowCount() > 0 ? 0 : 1);
}

// Reads the stored counters afresh and drops unsaved ticks; does nothing before the first Load.
void TFrMstCnt::Rebuild() {
    if (!db_) return;
    Drop();
    Build();
    Pages->setCurrentIndex(Grid->rowCount() > 0 ? 0 : 1);
}

void TFrMstCnt::Close() {
    // Without a built table the header has no restored layout yet, and storing it would overwrite
    // the user's saved one.
    if (built_) StoreGridLayout(Grid->horizontalHeader(), kLayoutSection);
    Drop();
    Grid->setRowCount(0);
}

void TFrMstCnt::Drop() {
    if (!db_ || !built_) return;
    // Cleared before the attempt, so a failed drop is not tried again; Build copes with a table
    // left behind.
    built_ = false;
    try {
        db_->Exec("DROP TABLE IF EXISTS temp." + QuoteSqlIdentifier(WorkTableName()));
    } catch (const std::exception&) {
        // A connection that is gone takes its TEMP tables with it.
    }
}

void TFrMstCnt::Build() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A destructor restores the cursor, so it also comes back when a statement below throws.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    const std::string t = "temp." + QuoteSqlIdentifier(WorkTableName());
    try {
        // NAME is not unique: two counters of one definition (tariffs, storages) share it.
        db_->Exec("CREATE TEMP TABLE " + QuoteSqlIdentifier(WorkTableName()) +
                  " (ID_CNT INTEGER NOT NULL PRIMARY KEY, ID_MDM INTEGER NOT NULL, MDM_NAME CHARACTER(63) NOT NULL, "
                  "ID_CND INTEGER NOT NULL, CNTORD SMALLINT NOT NULL, NAME CHARACTER(63) NOT NULL, "
                  "CAPTION CHARACTER(63), DESCRIPTION CHARACTER(127), DEVICENO INTEGER, TARIFFNO INTEGER, "
                  "STORAGENO INTEGER, ACTIVE BOOLEAN NOT NULL, UNT CHARACTER(5));"
                  "CREATE UNIQUE INDEX temp.A_WCNT_ORD ON " + QuoteSqlIdentifier(WorkTableName()) + " (CNTORD);"
                  "CREATE INDEX temp.A_WCNT_NAME ON " + QuoteSqlIdentifier(WorkTableName()) + " (NAME);"
                  "CREATE INDEX temp.I_WCNT_ACTIVE ON " + QuoteSqlIdentifier(WorkTableName()) + " (ACTIVE)");
    } catch (const std::exception&) {
        // Creation fails when a table of this name is left from an earlier failed drop; it is then
        // emptied and used again. If there is no such table, this statement throws as well and
        // Build ends.
        db_->Exec("DELETE FROM " + t);
    }
    // Set before the rows are copied, so that Drop still removes the table if the copy fails.
    built_ = true;
    // Takes only counters whose meter row has no end date. The outer joins keep counters without a
    // definition, and COALESCE fills the columns that are NOT NULL. ID_CNT is the primary key and
    // CNTORD has a unique index, so a counter joined twice, or two counters with one sequence
    // number, make the insert throw.
    SQLite::Statement ins(
        db_->Db(),
        "INSERT INTO " + t +
            " (ID_CNT, ID_MDM, MDM_NAME, ID_CND, CNTORD, NAME, CAPTION, DESCRIPTION, DEVICENO, TARIFFNO, STORAGENO, "
            "ACTIVE, UNT) SELECT CNT.ID_CNT, COALESCE(CND.ID_MDM, 0), COALESCE(MDM.NAME, ''), CNT.ID_CND, CNT.CNTORD, "
            "COALESCE(CND.NAME, ''), CND.CAPTION, CNT.DESCRIPTION, CNT.DEVICENO, CNT.TARIFFNO, CNT.STORAGENO, "
            "CNT.ACTIVE, CND.UNT FROM AMRCNT CNT LEFT OUTER JOIN AMRCND CND ON (CNT.ID_CND=CND.ID_CND) "
            "LEFT OUTER JOIN AMRMDM MDM ON (CND.ID_MDM=MDM.ID_MDM) "
            "INNER JOIN AMRMSTMTP MSTMTP ON (MSTMTP.ID_MSTMTP=CNT.ID_MSTMTP) INNER JOIN AMRMTR MTR ON "
            "(MTR.ID_MSTMTP=MSTMTP.ID_MSTMTP) WHERE MSTMTP.ID_MST=?1 AND MTR.DT_END IS NULL ORDER BY CNT.ID_CNT");
    ins.bind(1, static_cast<std::int64_t>(id_));
    ins.exec();

    // Filling the cells fires itemChanged for each one; the flag keeps ItemChanged from taking
    // that for user input.
    filling_ = true;
    Grid->setRowCount(0);
    firstCnt_ = -1;
    // ID_CNT is an INTEGER PRIMARY KEY and thus the rowid itself, so the first counter is the one
    // with the lowest ID_CNT, not the top row. With ID_CNT 31 at sequence 2 and 40 at sequence 1,
    // counter 31 is the first although it shows second.
    const TRowSet first = ReadRows(db_->Db(), "SELECT ID_CNT FROM " + t + " ORDER BY rowid LIMIT 1");
    if (!first.rows.empty()) firstCnt_ = DbValueToInt(first.rows[0][0]);
    // The last column tells whether the definition exists, which the copied NAME cannot: it is an
    // empty string both for a missing definition and for one without a name.
    const TRowSet rows = ReadRows(db_->Db(), "SELECT W.ID_CND, W.CNTORD, W.ACTIVE, W.NAME, W.CAPTION, W.ID_MDM, "
                                             "W.MDM_NAME, W.UNT, W.DESCRIPTION, W.DEVICENO, W.TARIFFNO, W.STORAGENO, "
                                             "W.ID_CNT, (CND.ID_CND IS NOT NULL) FROM " +
                                                 t + " W LEFT OUTER JOIN AMRCND CND ON (CND.ID_CND=W.ID_CND) "
                                                     "ORDER BY W.CNTORD");
    Grid->setRowCount(static_cast<int>(rows.rows.size()));
    for (int i = 0; i < Grid->rowCount(); ++i) {
        const auto& r = rows.rows[static_cast<std::size_t>(i)];
        auto set = [&](int col, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            Grid->setItem(i, col, item);
            return item;
        };
        set(kColOrd, Text(r[1]))->setData(Qt::UserRole, QVariant(qlonglong(DbValueToInt(r[12]))));
        auto* active = set(kColActive, QString());
        const bool first = DbValueToInt(r[12]) == firstCnt_;
        // The first counter's box cannot be clicked, and it shows checked whatever ACTIVE holds.
        active->setFlags(first ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                               : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        active->setCheckState(first || DbValueToInt(r[2]) != 0 ? Qt::Checked : Qt::Unchecked);
        std::optional<std::string> name;
        // CounterCaption gets no name at all when the definition is missing, instead of an empty
        // one.
        if (DbValueToInt(r[13]) != 0) name = Text(r[3]).toStdString();
        set(kColCaption, QString::fromStdString(CounterCaption(Text(r[4]).toStdString(), name,
                                                               static_cast<std::int32_t>(DbValueToInt(r[0])),
                                                               Text(r[8]).toStdString())));
        set(kColMedium,
            QString::fromStdString(MediumCodeName(static_cast<std::int32_t>(DbValueToInt(r[5])))));
        set(kColUnit, Text(r[7]));
        set(kColDescr, Text(r[8]));
        set(kColDevice, Text(r[9]));
        set(kColTariff, Text(r[10]));
        set(kColStorage, Text(r[11]));
        set(kColId, Text(r[0]));
    }
    filling_ = false;
    // The first counter is active whatever was stored.
    if (firstCnt_ >= 0) WriteActive(firstCnt_, true);
    // Sizes to the contents first, so that a stored layout, restored after it, has the last word.
    Grid->resizeColumnsToContents();
    RestoreGridLayout(Grid->horizontalHeader(), kLayoutSection);
    // Switching the first counter on does not count as a change; it reaches AMRCNT only along with
    // a save the user caused.
    modified_ = false;
    LblCount->setText("Counter count: " + QString::number(Grid->rowCount()));
}

// Changes the TEMP table only, so it needs one built for the current id_.
void TFrMstCnt::WriteActive(std::int64_t idCnt, bool active) {
    SQLite::Statement q(db_->Db(), "UPDATE temp." + QuoteSqlIdentifier(WorkTableName()) +
                                       " SET ACTIVE=?1 WHERE ID_CNT=?2");
    q.bind(1, active ? 1 : 0);
    q.bind(2, static_cast<std::int64_t>(idCnt));
    q.exec();
}

// Runs for clicks and for SetAll alike. The counter is found by the ID_CNT in the row's user data,
// as the row number says nothing about it.
void TFrMstCnt::ItemChanged(QTableWidgetItem* item) {
    if (filling_ || item->column() != kColActive || !db_) return;
    const std::int64_t idCnt = Grid->item(item->row(), kColOrd)->data(Qt::UserRole).toLongLong();
    if (idCnt == firstCnt_) {
        if (item->checkState() != Qt::Checked) {
            // Setting the check state fires itemChanged again; the flag stops that inner call.
            filling_ = true;
            item->setCheckState(Qt::Checked);
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            filling_ = false;
        }
        WriteActive(idCnt, true);
        return;
    }
    WriteActive(idCnt, item->checkState() == Qt::Checked);
    modified_ = true;
}

// The mode is 0 for check all, 1 for uncheck all and 2 for reverse. Each changed box goes through
// ItemChanged, which writes the TEMP table, so filling_ must be off here. With boxes on, on, off
// in ID_CNT order, reverse gives on, off, on: the first is left alone.
void TFrMstCnt::SetAll(int how) {
    if (!db_ || !built_) return;
    const TRowSet order =
        ReadRows(db_->Db(), "SELECT ID_CNT FROM temp." + QuoteSqlIdentifier(WorkTableName()) + " ORDER BY rowid");
    const int current = Grid->currentRow();
    // Holds back repainting only; the itemChanged signals that store the ticks still arrive.
    Grid->setUpdatesEnabled(false);
    // Starts at 1 to pass over the first counter. The list is in ID_CNT order and the grid in
    // sequence order, hence the search for the matching row.
    for (std::size_t i = 1; i < order.rows.size(); ++i) {
        const std::int64_t idCnt = DbValueToInt(order.rows[i][0]);
        for (int row = 0; row < Grid->rowCount(); ++row) {
            if (Grid->item(row, kColOrd)->data(Qt::UserRole).toLongLong() != idCnt) continue;
            QTableWidgetItem* a = Grid->item(row, kColActive);
            const bool on = how == 0 ? true : how == 1 ? false : a->checkState() != Qt::Checked;
            a->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            break;
        }
    }
    Grid->setUpdatesEnabled(true);
    if (current >= 0) Grid->setCurrentCell(current, Grid->currentColumn());
    modified_ = true;
}

// A failure is reported by false, not by an exception, and modified_ stays set so that the save
// can be repeated. With nothing to save it returns true.
bool TFrMstCnt::SaveChanges() {
    if (!modified_ || !db_ || !built_) return true;
    const std::string t = "temp." + QuoteSqlIdentifier(WorkTableName());
    try {
        // The WHERE clause is essential: without it, counters of other points would find no row in
        // the TEMP table and get a NULL ACTIVE. All counters of the point receive the new
        // SYSCHANGED, also those whose tick is unchanged.
        SQLite::Statement q(db_->Db(), "UPDATE AMRCNT SET ACTIVE=(SELECT W.ACTIVE FROM " + t +
                                           " W WHERE W.ID_CNT=AMRCNT.ID_CNT), SYSCHANGED=?1 WHERE ID_CNT IN "
                                           "(SELECT ID_CNT FROM " + t + ")");
        BindTime(q, 1, UTCNow());
        RetryRecordLock([&] { return q.exec(); }, db_->SessionName());
    } catch (const std::exception&) {
        return false;
    }
    modified_ = false;
    return true;
}

}  // namespace ui
