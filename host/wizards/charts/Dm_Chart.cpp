/*
 * Reads what a chart draws, over a connection opened for this module alone. SetChartFilter turns
 * the mode and the id lists into two SQL texts; OpenMstCnt then lists the series, OpenRdt fetches
 * the readings of one series at a time through a statement kept prepared, and OpenLastRdt picks
 * the values of one new readout. Until a filter is set, OpenMstCnt and OpenLastRdt return no rows.
 * Rows leave the module as plain structs, with NULL values and times as empty optionals.
 */
#include "host/wizards/charts/Dm_Chart.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "framework/Un_CounterIniFile.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"

using namespace engine;

namespace wizards {

namespace {

// Our own integers only: whatever is not a plain decimal id is dropped.
std::string IdList(const std::string& commaText) {
    std::string out;
    for (std::int32_t id : ParseIdList(commaText)) {
        if (!out.empty()) out += ",";
        out += std::to_string(id);
    }
    return out;
}

// The stored value in the counter's display unit.
std::string Scaled(const std::string& value) {
    // Takes the shift off and divides by the scale: 250 with SHIFT 50 and SCALE 100 gives 2.0. The
    // factor 1.0 forces real division, as SQLite would cut 5 / 2 to 2. A scale of 0 yields NULL,
    // which OptReal turns into no value.
    return "CASE WHEN CND.SCALE IS NULL OR CND.SHIFT IS NULL THEN " + value + " ELSE (" + value +
           " - CND.SHIFT) * 1.0 / CND.SCALE END";
}

std::optional<double> OptReal(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getDouble();
}

std::string Text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

const std::string kRdtJoins =
    " FROM AMRRDT RDT"
    " INNER JOIN AMRCNT CNT ON CNT.ID_CNT = RDT.ID_CNT"
    " INNER JOIN AMRRDH RDH ON RDH.ID_RDH = RDT.ID_RDH"
    " LEFT OUTER JOIN AMRCND CND ON CND.ID_CND = CNT.ID_CND"
    " INNER JOIN AMRMSTMTP MSTMTP ON MSTMTP.ID_MSTMTP = CNT.ID_MSTMTP";

// Built from kRdtJoins, so it must stay below it: constants of one source file are initialized in
// the order they are written.
const std::string kQuRdtSql = "SELECT " + Scaled("RDT.RE_VALF") + " AS RE_VALF, RDH.RE_DT" + kRdtJoins +
                              " WHERE MSTMTP.ID_MST = :ID_MST AND CNT.ID_CND = :ID_CND ORDER BY RDH.RE_DT";

}  // namespace

std::function<double()> TDmChart::LocalNow = [] { return UTCToLocalTime(UTCNow()); };

TDmChart::TDmChart(const std::filesystem::path& databaseDir)
    : session_("SeChart", [] { return NameStamp(LocalNow()); }),
      database_("DbChart", [] { return NameStamp(LocalNow()); }) {
    db_ = std::make_unique<TDbConnection>(session_.Name(), database_.Name(), databaseDir);
}

TDmChart::~TDmChart() {
    // The statement has to be finalized before the connection it was prepared on goes away.
    UnprepareRdt();
    db_.reset();
}

TChrExpRow TDmChart::QuChr(std::int32_t chartId) { return ReadChrExpRow(*db_, chartId); }

std::string TDmChart::QuChrObj(std::int32_t chartId) { return ReadChrExpObjectIds(*db_, chartId); }

std::vector<std::int32_t> TDmChart::QuChrCnd(std::int32_t chartId) {
    return ReadChrExpCounterIds(*db_, chartId);
}

// Only builds text; nothing runs until the Open methods. Mode 2 with objects "4,7" and counters
// "1,8" gives CNT.ID_CND IN (1,8) AND MST.ID_CHN IN (4,7). Mode 0, like any mode outside 1 to 3,
// adds no object condition, so objectIds has no effect. An empty list becomes IN (), which SQLite
// accepts and which matches nothing.
void TDmChart::SetChartFilter(std::uint8_t mode, const std::string& objectIds,
                              const std::string& counterIds) {
    const std::string counters = IdList(counterIds);
    const std::string objects = IdList(objectIds);
    std::string sql =
        "SELECT CNT.CNTORD, CNT.ID_CND, MST.ID_MST, MST.SITE, MST.RMTVISIBLE, MST.TOURVISIBLE, CND.NAME,"
        " CND.CAPTION, CND.UNT, MDM.ID_VALTYPE, CNT.DESCRIPTION"
        " FROM AMRCNT CNT"
        " INNER JOIN AMRMSTMTP MSTMTP ON MSTMTP.ID_MSTMTP = CNT.ID_MSTMTP"
        " INNER JOIN AMRMST MST ON MST.ID_MST = MSTMTP.ID_MST"
        " LEFT OUTER JOIN AMRCND CND ON CND.ID_CND = CNT.ID_CND"
        " INNER JOIN AMRMDM MDM ON MDM.ID_MDM = CND.ID_MDM";
    // This join repeats a point for each chosen grouping it belongs to; the GROUP BY below folds
    // those rows back into one series.
    if (mode == 3) sql += " INNER JOIN AMRGRPMST GRPMST ON GRPMST.ID_MST = MST.ID_MST";
    sql += " WHERE CNT.ID_CND IN (" + counters + ")";
    switch (mode) {
        case 1:
            sql += " AND MSTMTP.ID_MST IN (" + objects + ")";
            break;
        case 2:
            sql += " AND MST.ID_CHN IN (" + objects + ")";
            break;
        case 3:
            sql += " AND GRPMST.ID_GRP IN (" + objects + ")";
            break;
        default:
            break;
    }
    // Points and counters break ties of the counter order, so that the
    // series keep their order from one load to the next.
    sql += " GROUP BY CNT.ID_CND, MST.ID_MST ORDER BY CNT.CNTORD, MST.ID_MST, CNT.ID_CND";
    quMstCntSql_ = std::move(sql);
    // Has no condition on mode or objects: the single readout bound to :ID_RDH already fixes the
    // rows, and the counter list alone narrows them.
    quLastRdtSql_ = "SELECT CNT.CNTORD, MSTMTP.ID_MST, CNT.ID_CND, " + Scaled("RDT.RE_VALF") +
                    " AS RE_VALF, RDH.RE_DT, MDM.ID_VALTYPE" + kRdtJoins +
                    " INNER JOIN AMRMDM MDM ON MDM.ID_MDM = CND.ID_MDM"
                    " WHERE RDH.ID_RDH = :ID_RDH AND CNT.ID_CND IN (" +
                    counters + ") ORDER BY CNT.CNTORD";
}

std::vector<TMstCntRow> TDmChart::OpenMstCnt() {
    std::vector<TMstCntRow> rows;
    if (quMstCntSql_.empty()) return rows;
    SQLite::Statement q(db_->Db(), quMstCntSql_);
    while (RetryRecordLock([&] { return q.executeStep(); }, "chart")) {
        TMstCntRow r;
        r.CNTORD = q.getColumn(0).getInt();
        r.ID_CND = q.getColumn(1).getInt();
        r.ID_MST = q.getColumn(2).getInt();
        r.SITE = Text(q.getColumn(3));
        r.RMTVISIBLE = q.getColumn(4).getInt() != 0;
        r.TOURVISIBLE = q.getColumn(5).getInt() != 0;
        r.NAME = Text(q.getColumn(6));
        // CAPTION stays unset only for NULL, so an empty text stored as caption still wins over
        // NAME.
        if (!q.getColumn(7).isNull()) r.CAPTION = q.getColumn(7).getString();
        r.NAME_LOC = r.CAPTION ? *r.CAPTION : r.NAME;
        // A generic meter's counter is named by the meter: the definition
        // stands for one record of the point, whose name the counter keeps.
        const std::string description = Text(q.getColumn(10));
        if (!r.CAPTION && mrapi::IsGenericCounterType(r.ID_CND) && !description.empty()) r.NAME_LOC = description;
        r.UNT = Text(q.getColumn(8));
        r.ID_VALTYPE = q.getColumn(9).getInt();
        rows.push_back(std::move(r));
    }
    return rows;
}

void TDmChart::PrepareRdt() {
    if (!quRdt_) quRdt_ = std::make_unique<SQLite::Statement>(db_->Db(), kQuRdtSql);
}

void TDmChart::UnprepareRdt() { quRdt_.reset(); }

std::vector<TRdtRow> TDmChart::OpenRdt(std::int32_t idMst, std::int32_t idCnd) {
    PrepareRdt();
    SQLite::Statement& q = *quRdt_;
    // SQLite refuses new bindings on a statement that was stepped and not reset, which is the
    // state an exception in the loop below would leave behind.
    q.reset();
    q.clearBindings();
    q.bind(":ID_MST", idMst);
    q.bind(":ID_CND", idCnd);
    std::vector<TRdtRow> rows;
    while (RetryRecordLock([&] { return q.executeStep(); }, "chart")) {
        TRdtRow r;
        r.RE_VALF = OptReal(q.getColumn(0));
        r.RE_DT = ColumnTime(q.getColumn(1));
        if (r.RE_DT) r.RE_DT_LOCAL = UTCToLocalTime(*r.RE_DT);
        rows.push_back(r);
    }
    // Ends the read here, so that the statement kept prepared holds no read lock on the database
    // between calls.
    q.reset();
    return rows;
}

std::vector<TLastRdtRow> TDmChart::OpenLastRdt(std::int32_t idRdh) {
    std::vector<TLastRdtRow> rows;
    if (quLastRdtSql_.empty()) return rows;
    SQLite::Statement q(db_->Db(), quLastRdtSql_);
    q.bind(":ID_RDH", idRdh);
    while (RetryRecordLock([&] { return q.executeStep(); }, "chart")) {
        TLastRdtRow r;
        r.CNTORD = q.getColumn(0).getInt();
        r.ID_MST = q.getColumn(1).getInt();
        r.ID_CND = q.getColumn(2).getInt();
        r.RE_VALF = OptReal(q.getColumn(3));
        r.RE_DT = ColumnTime(q.getColumn(4));
        r.ID_VALTYPE = q.getColumn(5).getInt();
        rows.push_back(r);
    }
    return rows;
}

// Only the header row changes; the objects and counters saved with the temporary chart stay
// attached through the same ID_CHR. Commit is reached only if the update did not throw.
void TDmChart::StoreAsChart(std::int32_t chartId, const std::string& name) {
    TNestedTransaction transaction(*db_);
    SQLite::Statement q(db_->Db(), "UPDATE AMRCHR SET KIND = 0, NAME = :NAME WHERE ID_CHR = :ID_CHR");
    q.bind(":NAME", name);
    q.bind(":ID_CHR", chartId);
    RetryRecordLock([&] { return q.exec(); }, "chart");
    transaction.Commit();
}

void TDmChart::DeleteChart(std::int32_t chartId) { DeleteChrExpDefinition(*db_, chartId); }

}  // namespace wizards
