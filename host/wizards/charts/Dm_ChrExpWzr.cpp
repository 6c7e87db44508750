/*
 * Supplies the wizard's grids with their SQL and reads and writes the chart and export-set
 * definitions in AMRCHR and its two member tables. For the counter page, BuildCounterQuery finds
 * the counters of the chosen objects, ReadCounters fetches them, and CounterViewSql turns the id
 * and check lists into a table the grid can show. The id of a definition row keys its members,
 * which DeleteMembers clears and InsertObject and InsertCounter write. These writers open no
 * transaction, so a caller that combines them has to hold one.
 */
#include "host/wizards/charts/Dm_ChrExpWzr.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "host/engine/database/Dm_ReadersMain.h"
#include "host/engine/database/Un_DbTime.h"

namespace wizards {

using namespace engine;

TDmChrExpWzr* DmChrExpWzr = nullptr;

namespace {

// "?,?,?" for the ids, bound in order; the single -1 when there is none, so
// that an empty choice matches no row and is still valid SQL.
std::string InList(const std::vector<std::int32_t>& ids, std::vector<TDbValue>& params) {
    if (ids.empty()) {
        params.emplace_back(std::int64_t{-1});
        return "?";
    }
    std::string s;
    for (std::int32_t id : ids) {
        if (!s.empty()) s += ',';
        s += '?';
        params.emplace_back(std::int64_t{id});
    }
    return s;
}

// The first n characters of UTF-8 text: the columns are 63 and 127
// characters wide, and SQLite would keep any length.
std::string CutChars(const std::string& text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // just before the next character and never inside one. "Zähler" cut to 2 stops at byte 3
        // and gives "Zä".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == n) return text.substr(0, i);
        ++chars;
    }
    return text;
}

constexpr std::size_t kNameChars = 63;
constexpr std::size_t kDescriptionChars = 127;

// rangeType decides whether the six range and output fields get values; without it they are bound
// as NULL. The statement must contain all eight names bound here, since SQLiteCpp throws for an
// unknown one; :KIND and :MODE are left to the caller.
void BindHeader(SQLite::Statement& q, const TChrHeader& h) {
    q.bind(":NAME", CutChars(h.name, kNameChars));
    q.bind(":DESCRIPTION", CutChars(h.description, kDescriptionChars));
    if (h.rangeType) {
        q.bind(":RANGE_TYPE", *h.rangeType);
        BindTime(q, ":DT_FROM", h.dtFrom);
        BindTime(q, ":DT_TO", h.dtTo);
        q.bind(":ONLY_LAST", h.onlyLast ? 1 : 0);
        q.bind(":INCLUDE_NONREADED", h.includeNonReaded ? 1 : 0);
        q.bind(":SINGLELINE", h.singleLine ? 1 : 0);
    } else {
        for (const char* p :
             {":RANGE_TYPE", ":DT_FROM", ":DT_TO", ":ONLY_LAST", ":INCLUDE_NONREADED", ":SINGLELINE"})
            q.bind(p);
    }
}

}  // namespace

TDmChrExpWzr::TDmChrExpWzr(const std::filesystem::path& databaseDir, bool allPoints, TIntegerList& counterIds,
                           TBooleanList& counterSelected)
    : DbChrExp("SeChrExp", "DbChrExp", databaseDir),
      AllPoints(allPoints),
      CounterIds(counterIds),
      CounterSelected(counterSelected),
      QuMst(DbChrExp, "ID_MST"),
      QuChn(DbChrExp, "ID_CHN"),
      QuGrp(DbChrExp, "ID_GRP"),
      QuCndShow(DbChrExp, "ID_CND") {
    QuMst.SetSql(MstSql());
    QuChn.SetSql(ChnSql());
    QuGrp.SetSql(GrpSql());
    QuCndShow.SetSql(CounterViewSql());
    DmChrExpWzr = this;
}

TDmChrExpWzr::~TDmChrExpWzr() {
    // A module created later may already have taken the global pointer, which must then stay. The
    // queries close before the connection they read from.
    if (DmChrExpWzr == this) DmChrExpWzr = nullptr;
    QuCndShow.Close();
    QuGrp.Close();
    QuChn.Close();
    QuMst.Close();
    DbChrExp.Close();
}

// Lists the points that have a SITE and at least one meter without an end date. EXISTS keeps a
// point to one row even if several meters qualify, and the left join keeps points without a
// channel. In STATUS a channel error hides a meter error.
TPagedSql TDmChrExpWzr::MstSql() const {
    std::string sql =
        "SELECT M.ID_MST AS ID_MST, M.SITE AS SITE, M.SITENO AS SITENO, M.STREET AS STREET, M.SITEMTR AS "
        "SITEMTR, "
        "M.SITECST AS SITECST, M.STREETNO1 AS STREETNO1, M.STREETNO2 AS STREETNO2, M.CSTNAM AS CSTNAM, "
        "M.CSTADD AS CSTADD, M.SITELCT AS SITELCT, M.SITERMK AS SITERMK, M.MTR_INFO AS MTR_INFO, "
        "M.ACTIVE AS ACTIVE, M.ST_ERROR AS ST_ERROR, C.NAME AS CHNNAME, C.ST_ERROR AS CHN_ERROR, "
        "CASE WHEN C.ST_ERROR THEN 'Channel error' WHEN M.ST_ERROR THEN 'Meter error' ELSE 'No error' END "
        "AS STATUS "
        "FROM AMRMST M LEFT JOIN AMRCHN C ON C.ID_CHN=M.ID_CHN "
        "WHERE (M.SITE IS NOT NULL) AND EXISTS (SELECT 1 FROM AMRMSTMTP MM INNER JOIN AMRMTR T "
        "ON T.ID_MSTMTP=MM.ID_MSTMTP WHERE (MM.ID_MST=M.ID_MST) AND (T.DT_END IS NULL))";
    if (!AllPoints) sql += " AND (M.RMTVISIBLE=TRUE)";
    return {sql, {}};
}

TPagedSql TDmChrExpWzr::ChnSql() {
    return {"SELECT ID_CHN, NAME, DESCRIPTION, DRIVER, CHN_INFO, ACTIVE, ST_ERROR FROM AMRCHN", {}};
}

TPagedSql TDmChrExpWzr::GrpSql() { return {"SELECT ID_GRP, NAME, DESCRIPTION FROM AMRGRP", {}}; }

// Gives one row per counter definition found at the chosen points, with the lowest position it has
// at any of them: a counter that is third at one point and first at another gets CNTORD 1. Modes
// outside 1 to 3 ignore ids. InList appends to q.params while the text is built, so a further
// condition with a ? must add its value in the order of the marks.
TPagedSql TDmChrExpWzr::BuildCounterQuery(int mode, const std::vector<std::int32_t>& ids, bool onlyActive,
                                          bool onlyMain) const {
    TPagedSql q;
    q.sql =
        "SELECT N.ID_CND AS ID_CND, MIN(N.CNTORD) AS CNTORD FROM AMRMST M "
        "INNER JOIN AMRMSTMTP MM ON MM.ID_MST=M.ID_MST "
        "INNER JOIN AMRMTR T ON (T.ID_MSTMTP=MM.ID_MSTMTP) AND (T.DT_END IS NULL) "
        "INNER JOIN AMRCNT N ON N.ID_MSTMTP=MM.ID_MSTMTP "
        "WHERE (M.SITE IS NOT NULL)";
    switch (mode) {
        case 1:
            q.sql += " AND (M.ID_MST IN (" + InList(ids, q.params) + "))";
            break;
        case 2:
            q.sql += " AND (M.ID_CHN IN (" + InList(ids, q.params) + "))";
            break;
        case 3:
            q.sql += " AND (M.ID_MST IN (SELECT ID_MST FROM AMRGRPMST WHERE ID_GRP IN (" +
                     InList(ids, q.params) + ")))";
            break;
        default:
            break;
    }
    if (!AllPoints) q.sql += " AND (M.RMTVISIBLE=TRUE)";
    if (onlyActive) q.sql += " AND (N.ACTIVE=TRUE)";
    if (onlyMain) q.sql += " AND (N.CNTORD=1)";
    q.sql += " GROUP BY N.ID_CND ORDER BY MIN(N.CNTORD), N.ID_CND";
    return q;
}

std::vector<TCounterOrder> TDmChrExpWzr::ReadCounters(const TPagedSql& query) {
    SQLite::Statement q(DbChrExp.Db(), query.sql);
    BindValues(q, query.params);
    std::vector<TCounterOrder> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getInt(), q.getColumn(1).getInt()});
    return out;
}

// Turns the two lists into an inline table. Ids 8 and 3, the first checked, give two (?,?,?)
// groups bound as 8,0,1 and 3,1,0: id, list position, check. An id without an AMRCND row drops out
// of the join, so the view can have fewer rows than the list; CNTORDER, not the row number, is the
// index into it.
TPagedSql TDmChrExpWzr::CounterViewSql() const {
    TPagedSql q;
    std::string values;
    const std::size_t n = CounterIds.Count();
    for (std::size_t i = 0; i < n; ++i) {
        values += i ? ",(?,?,?)" : "(?,?,?)";
        q.params.emplace_back(std::int64_t{CounterIds.Items(i)});
        q.params.emplace_back(static_cast<std::int64_t>(i));
        // Where the check list is shorter than the id list, the remaining counters count as
        // unchecked instead of being read past its end.
        q.params.emplace_back(std::int64_t{i < CounterSelected.Count() && CounterSelected.Items(i) ? 1 : 0});
    }
    // VALUES needs at least one row, so an empty list gets one whose id matches no definition.
    if (n == 0) {
        values = "(?,0,0)";
        q.params.emplace_back(std::int64_t{-1});
    }
    q.sql =
        "SELECT O.CNTORDER AS CNTORDER, D.ID_CND AS ID_CND, D.CODE AS CODE, D.NAME AS NAME, D.NAME AS "
        "NAME_LOC, "
        "D.CAPTION AS CAPTION, MD.NAME AS MDM_NAME, MD.NAME AS MDM_NAME_LOC, D.UNT AS UNT, D.FLAG AS FLAG, "
        "CASE D.FLAG WHEN 0 THEN 'Used' WHEN 100 THEN 'Not used' ELSE 'Undefined' END AS FLAG_STR, "
        "O.SELECTED AS SELECTED "
        "FROM (SELECT column1 AS ID, column2 AS CNTORDER, column3 AS SELECTED FROM (VALUES " +
        values +
        ")) O INNER JOIN AMRCND D ON D.ID_CND=O.ID "
        "LEFT JOIN AMRMDM MD ON MD.ID_MDM=D.ID_MDM";
    return q;
}

// The text and its parameters are a snapshot of the lists, so this has to run again after a change
// of an id, its place or its check.
void TDmChrExpWzr::OpenCounterView() {
    QuCndShow.SetSql(CounterViewSql());
    if (!QuCndShow.Active()) QuCndShow.Open();
}

std::optional<TChrHeader> TDmChrExpWzr::ReadDefinition(std::int32_t id) {
    SQLite::Statement q(DbChrExp.Db(),
                        "SELECT NAME, DESCRIPTION, KIND, MODE, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
                        "INCLUDE_NONREADED, SINGLELINE FROM AMRCHR WHERE ID_CHR=?");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    TChrHeader h;
    h.name = q.getColumn(0).getString();
    h.description = q.getColumn(1).getString();
    h.kind = q.getColumn(2).getInt();
    h.mode = q.getColumn(3).getInt();
    h.rangeType = q.getColumn(4).getInt();
    h.dtFrom = ColumnTimeOrNever(q.getColumn(5));
    h.dtTo = ColumnTimeOrNever(q.getColumn(6));
    h.onlyLast = q.getColumn(7).getInt() != 0;
    h.includeNonReaded = q.getColumn(8).getInt() != 0;
    h.singleLine = q.getColumn(9).getInt() != 0;
    return h;
}

std::vector<std::int32_t> TDmChrExpWzr::ReadObjectIds(std::int32_t id) {
    SQLite::Statement q(DbChrExp.Db(), "SELECT ID_OBJ FROM AMRCHROBJ WHERE ID_CHR=? ORDER BY ID_OBJ");
    q.bind(1, id);
    std::vector<std::int32_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt());
    return out;
}

std::vector<std::int32_t> TDmChrExpWzr::ReadCounterIds(std::int32_t id) {
    SQLite::Statement q(DbChrExp.Db(),
                        "SELECT ID_CND FROM AMRCHRCND WHERE ID_CHR=? ORDER BY ID_CHR, CNDINDEX");
    q.bind(1, id);
    std::vector<std::int32_t> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getInt());
    return out;
}

void TDmChrExpWzr::DeleteMembers(std::int32_t id) {
    if (id == -1) return;
    for (const char* sql : {"DELETE FROM AMRCHRCND WHERE ID_CHR=?", "DELETE FROM AMRCHROBJ WHERE ID_CHR=?"}) {
        SQLite::Statement q(DbChrExp.Db(), sql);
        q.bind(1, id);
        // Each attempt resets the statement first, so a retry starts from the beginning; the bound
        // id survives a reset.
        RetryRecordLock([&] {
            q.reset();
            return q.exec();
        });
    }
}

std::int32_t TDmChrExpWzr::InsertDefinition(const TChrHeader& h) {
    SQLite::Statement q(
        DbChrExp.Db(),
        "INSERT INTO AMRCHR (NAME, DESCRIPTION, KIND, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, "
        "INCLUDE_NONREADED, SINGLELINE, RMTVISIBLE, MODE) VALUES (:NAME, :DESCRIPTION, :KIND, "
        ":RANGE_TYPE, :DT_FROM, :DT_TO, :ONLY_LAST, :INCLUDE_NONREADED, :SINGLELINE, TRUE, :MODE)");
    BindHeader(q, h);
    q.bind(":KIND", h.kind);
    q.bind(":MODE", h.mode);
    RetryRecordLock([&] {
        q.reset();
        return q.exec();
    });
    // Has to be read before members are inserted, as those inserts could replace the connection's
    // last row id.
    return static_cast<std::int32_t>(DbChrExp.LastInsertId());
}

void TDmChrExpWzr::UpdateDefinition(std::int32_t id, const TChrHeader* header, std::optional<int> mode) {
    // RMTVISIBLE opens the list so that each later part can start with a comma and the statement
    // stays valid with neither header nor mode.
    std::string sql = "UPDATE AMRCHR SET RMTVISIBLE=TRUE";
    if (header) sql += ", NAME=:NAME, DESCRIPTION=:DESCRIPTION";
    // Unlike an insert, a header without rangeType leaves the stored range columns as they are.
    // Their parameters are then absent from the text, which is why BindHeader is called below only
    // when rangeType is set.
    if (header && header->rangeType)
        sql +=
            ", RANGE_TYPE=:RANGE_TYPE, DT_FROM=:DT_FROM, DT_TO=:DT_TO, ONLY_LAST=:ONLY_LAST, "
            "INCLUDE_NONREADED=:INCLUDE_NONREADED, SINGLELINE=:SINGLELINE";
    if (mode) sql += ", MODE=:MODE";
    sql += " WHERE ID_CHR=:ID_CHR";
    SQLite::Statement q(DbChrExp.Db(), sql);
    if (header) {
        q.bind(":NAME", CutChars(header->name, kNameChars));
        q.bind(":DESCRIPTION", CutChars(header->description, kDescriptionChars));
        if (header->rangeType) BindHeader(q, *header);
    }
    if (mode) q.bind(":MODE", *mode);
    q.bind(":ID_CHR", id);
    const int changed = RetryRecordLock([&] {
        q.reset();
        return q.exec();
    });
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means the id
    // was not found.
    if (changed == 0)
        throw EChrExpWzrError("The chart or export set " + std::to_string(id) + " no longer exists.");
}

void TDmChrExpWzr::InsertObject(std::int32_t id, std::int32_t objectId) {
    auto q = DbChrExp.Cached("INSERT INTO AMRCHROBJ (ID_CHR, ID_OBJ) VALUES (?, ?)");
    q->bind(1, id);
    q->bind(2, objectId);
    RetryRecordLock([&] {
        q->reset();
        return q->exec();
    });
}

// index is the sort key ReadCounterIds uses, so the caller numbers the counters in the order they
// are to come back, such as 0, 1, 2 for the first three.
void TDmChrExpWzr::InsertCounter(std::int32_t id, std::int32_t counterId, int index) {
    auto q = DbChrExp.Cached("INSERT INTO AMRCHRCND (ID_CHR, ID_CND, CNDINDEX) VALUES (?, ?, ?)");
    q->bind(1, id);
    q->bind(2, counterId);
    q->bind(3, index);
    RetryRecordLock([&] {
        q->reset();
        return q->exec();
    });
}

}  // namespace wizards
