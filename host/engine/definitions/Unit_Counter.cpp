/*
 * Converts readings between a counter's display unit and the base unit, builds the counter
 * selection text for a metering point, chooses counter captions, and lists and edits counter
 * definitions. The nullable conversions handle missing factors and pass the arithmetic to
 * ToBaseUnitValue and Unscale. In TCounterDefinitions the filter flags shape the SQL that Rows
 * runs, while the edits write to AMRCND at once and only note that something changed. Close turns
 * those notes into a message, so it belongs after the last edit.
 */
#include "host/engine/definitions/Unit_Counter.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>

#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"

namespace engine {

namespace {

double Unscale(double value, double scale, double shift) {
    // Checked before dividing, since a floating-point division by 0 would give an infinity or NaN
    // instead of an error.
    if (scale == 0) throw ECounterUnitError("A unit with scale 0 cannot be converted from the base unit");
    return (value - shift) / scale;
}

std::string TextColumn(const SQLite::Column& c) {
    return c.isNull() ? std::string() : c.getString();
}

// Rows reads these columns by position, so a column added or moved here must be matched there. The
// inner join drops a definition whose medium has no row in AMRMDM.
constexpr const char* kDefinitionsSql =
    "SELECT CND.ID_CND, CND.ID_MDM, CND.CODE, CND.NAME, CND.CAPTION, CND.FLAG, CND.UNT, MDM.NAME MDM_NAME "
    "FROM AMRCND CND INNER JOIN AMRMDM MDM ON (CND.ID_MDM=MDM.ID_MDM)";

}  // namespace

double ToBaseUnit(TNullableDouble scale, TNullableDouble shift, double value) {
    // One missing factor is enough to skip the conversion; the other is then not applied alone.
    if (!scale || !shift) return value;
    return ToBaseUnitValue(value, *scale, *shift);
}

double ToBaseUnitValue(double value, double scale, double shift) {
    // With scale 2 and shift 5 a value of 10 becomes 25, and Unscale leads back: (25 - 5) / 2 =
    // 10.
    return value * scale + shift;
}

double FromBaseUnit(TNullableDouble scale, TNullableDouble shift, double value) {
    if (!scale || !shift) return value;
    return Unscale(value, *scale, *shift);
}

double FieldFromBaseUnit(TNullableDouble value, TNullableDouble scale, TNullableDouble shift) {
    // Tested before the factors, so a NULL value gives 0 even for a unit with scale 0, where a
    // real value would throw.
    if (!value) return 0;
    return FromBaseUnit(scale, shift, *value);
}

std::string BuildCountersSetup(std::int32_t meteringPointId, TDbConnection& db) {
    // DT_END IS NULL picks the current meter. The text relies on there being one: two open meters
    // would both put their counters into the list.
    auto st_lease = db.Cached("SELECT CNT.CNTORD, CNT.ACTIVE FROM AMRMTR MTR "
                         "INNER JOIN AMRMSTMTP MTP ON (MTR.ID_MSTMTP=MTP.ID_MSTMTP) "
                         "INNER JOIN AMRCNT CNT ON (MTP.ID_MSTMTP=CNT.ID_MSTMTP) "
                         "INNER JOIN AMRMST MST ON (MTP.ID_MST=MST.ID_MST) "
                         "WHERE (MTR.DT_END IS NULL) AND (MST.ID_MST=?) ORDER BY CNT.CNTORD");
    SQLite::Statement& st = *st_lease;
    st.bind(1, meteringPointId);
    std::vector<std::string> items;
    while (st.executeStep()) {
        // CNTORD counts from 1 and the text from 0: rows (1, active) and (2, inactive) give the
        // items 0, True, 1, False.
        items.push_back(std::to_string(st.getColumn(0).getInt() - 1));
        items.push_back(st.getColumn(1).getInt() != 0 ? "True" : "False");
    }
    return mrapi::WriteCommaText(items);
}

std::string CounterCaption(const std::string& caption, const std::optional<std::string>& definitionName,
                           std::int32_t idCnd, const std::string& description) {
    if (!caption.empty()) return caption;
    const bool generic = mrapi::IsGenericCounterType(idCnd);
    // For a type that is not generic but has a definition, the description is passed over and the
    // type's name is used below. A generic type without a description goes on to its definition's
    // name.
    if ((generic || !definitionName) && !description.empty()) return description;
    if (generic && definitionName) return *definitionName;
    return mrapi::CounterTypeName(idCnd, definitionName ? *definitionName : std::string());
}

std::string MediumCodeName(std::int32_t code) { return mrapi::MediumCodeName(code); }

std::string CounterFlagText(std::int32_t flag) {
    if (flag == 0) return "Used";
    if (flag == 100) return "Not used";
    return "Undefined";
}

TCounterDefinitions::TCounterDefinitions(TDbConnection& db) : db_(db) {}

void TCounterDefinitions::SetFilter(bool onlyUsed, bool onlyMain) {
    onlyUsed_ = onlyUsed;
    onlyMain_ = onlyMain;
}

std::string TCounterDefinitions::SelectSql() const {
    std::string sql = kDefinitionsSql;
    // The main filter narrows to counters with CNTORD 1, and alone it has no effect. IN, rather
    // than a join with AMRCNT, lists a definition once however many counters use it.
    if (onlyUsed_ && onlyMain_)
        sql += " WHERE ID_CND IN (SELECT DISTINCT ID_CND FROM AMRCNT WHERE CNTORD=1 )";
    else if (onlyUsed_)
        sql += " WHERE ID_CND IN (SELECT DISTINCT ID_CND FROM AMRCNT)";
    return sql;
}

std::vector<TCounterDefinitionRow> TCounterDefinitions::Rows() {
    auto st_lease = db_.Cached(SelectSql() + " ORDER BY CND.ID_CND");
    SQLite::Statement& st = *st_lease;
    std::vector<TCounterDefinitionRow> rows;
    while (st.executeStep()) {
        TCounterDefinitionRow r;
        r.id = st.getColumn(0).getInt();
        r.medium = st.getColumn(1).getInt();
        r.code = TextColumn(st.getColumn(2));
        r.name = TextColumn(st.getColumn(3));
        r.caption = TextColumn(st.getColumn(4));
        r.flag = st.getColumn(5).getInt();
        r.flagText = CounterFlagText(r.flag);
        r.unit = TextColumn(st.getColumn(6));
        r.mediumName = TextColumn(st.getColumn(7));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::string> TCounterDefinitions::UnitsOfMedium(std::int32_t medium) {
    auto st_lease = db_.Cached("SELECT UNT FROM AMRUNT WHERE ID_MDM=?");
    SQLite::Statement& st = *st_lease;
    st.bind(1, medium);
    std::vector<std::string> units;
    while (st.executeStep()) units.push_back(st.getColumn(0).getString());
    // Compares bytes, so capitals come first: "MWh" stands before "kWh".
    std::sort(units.begin(), units.end());
    return units;
}

bool TCounterDefinitions::SetUnit(std::int32_t counterId, std::string_view unit) {
    // The join on ID_MDM lets a definition take only a unit of its own medium. With no such unit
    // no row matches, and the count of 0 becomes the false result.
    auto st_lease = db_.Cached("UPDATE AMRCND SET UNT=U.UNT, SCALE=U.SCALE, SHIFT=U.SHIFT FROM AMRUNT U "
                         "WHERE AMRCND.ID_MDM=U.ID_MDM AND U.UNT=? AND AMRCND.ID_CND=?");
    SQLite::Statement& st = *st_lease;
    st.bind(1, std::string(unit));
    st.bind(2, counterId);
    // The reset makes the statement ready to run again and keeps its bindings, so the lambda can
    // be repeated without binding anew.
    const int changed = RetryRecordLock([&] { st.reset(); return st.exec(); }, "AMRCND");
    if (changed > 0) unitsChanged_ = true;
    return changed > 0;
}

void TCounterDefinitions::SetCaption(std::int32_t counterId, std::string_view caption) {
    auto st_lease = db_.Cached("UPDATE AMRCND SET CAPTION=?, SYCHANGED=? WHERE ID_CND=?");
    SQLite::Statement& st = *st_lease;
    st.bind(1, std::string(caption));
    BindTime(st, 2, mrapi::UTCNow());
    st.bind(3, counterId);
    RetryRecordLock([&] { st.reset(); return st.exec(); }, "AMRCND");
    captionsChanged_ = true;
}

void TCounterDefinitions::Close() {
    // At most one message goes out, and a unit change takes precedence over a caption change. Both
    // flags are then cleared, so a second Close without new edits posts nothing.
    if (unitsChanged_)
        PostMainFormMessage(WM_AMR_COUNTERUNITSCHANGED, 0, 0);
    else if (captionsChanged_)
        PostMainFormMessage(WM_AMR_COUNTERNAMESCHANGED, 0, 0);
    unitsChanged_ = captionsChanged_ = false;
}

}  // namespace engine
