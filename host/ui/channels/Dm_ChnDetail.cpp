/*
 * Reads and writes one channel's row for the editor, checks its name against the other channels
 * and words its status from the occurrences still open. The statements run through Read,
 * InsertRecord and Execute of the base class, while the Meters page has its own paged query on the
 * same connection. The constructor gives that query its columns, style and sort; the statement
 * must be set before it is opened.
 */
#include "host/ui/channels/Dm_ChnDetail.h"

#include <cstdio>

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_ValueToText.h"

namespace ui {

using engine::TDbValue;

namespace {

// An integer is written as digits; NULL and the other types give an empty text.
std::string Text(const TDbValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return {};
}

}  // namespace

TDmChnDetail::TDmChnDetail(const std::filesystem::path& databaseFolder)
    : TDmAMRDetail(databaseFolder), QuMst(SeDetails(), "ID_MST"), DSMst(QuMst) {
    DSMst.SetColumns(DetMstColumns());
    DSMst.RowStyle = DetMstRowStyle;
    QuMst.SetSort({{"ID_MST"}});
}

// The query uses the base class's connection, so it is closed here, before the base class is
// destroyed.
TDmChnDetail::~TDmChnDetail() { QuMst.Close(); }

std::optional<TChannelRow> TDmChnDetail::LoadChannel(std::int64_t id) {
    const auto rows = Read(
        "SELECT NAME, DESCRIPTION, DRIVER, DRIVER_ID, CHN_INFO, TYPE, ACTIVE FROM AMRCHN WHERE ID_CHN=?1",
        {id});
    if (rows.rows.empty()) return std::nullopt;
    // The indexes below follow the order of the SELECT list, so a column added there must go at
    // the end or shift them all.
    const auto& r = rows.rows[0];
    TChannelRow out;
    out.name = Text(r[0]);
    out.description = Text(r[1]);
    out.driver = Text(r[2]);
    out.driverId = static_cast<std::int32_t>(DbValueToInt(r[3]));
    out.chnInfo = Text(r[4]);
    out.type = static_cast<std::int32_t>(DbValueToInt(r[5]));
    out.active = DbValueToInt(r[6]) != 0;
    return out;
}

// The channel itself is left out of the count, so saving it under its unchanged name is no
// duplicate.
int TDmChnDetail::NameCount(const std::string& name, std::int64_t id) {
    const auto rows = Read("SELECT COUNT(*) FROM AMRCHN WHERE (NAME=?1) AND (NOT (ID_CHN=?2))", {name, id});
    return rows.rows.empty() ? 0 : static_cast<int>(DbValueToInt(rows.rows[0][0]));
}

std::int64_t TDmChnDetail::SaveChannel(std::int64_t id, const TChannelRow& row) {
    const std::string now = engine::TimeToDbText(mrapi::UTCNow());
    // The order matches ?1 to ?8 in both statements below; the update appends the id as ?9.
    const std::vector<TDbValue> values = {row.name,
                                          row.description,
                                          row.driver,
                                          static_cast<std::int64_t>(row.driverId),
                                          row.chnInfo,
                                          static_cast<std::int64_t>(row.type),
                                          static_cast<std::int64_t>(row.active ? 1 : 0),
                                          now};
    if (id < 0)
        return InsertRecord(
            "INSERT INTO AMRCHN (NAME, DESCRIPTION, DRIVER, DRIVER_ID, CHN_INFO, TYPE, ACTIVE, SYSCHANGED) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            values);
    std::vector<TDbValue> params = values;
    params.emplace_back(id);
    Execute(
        "UPDATE AMRCHN SET NAME=?1, DESCRIPTION=?2, DRIVER=?3, DRIVER_ID=?4, CHN_INFO=?5, TYPE=?6, "
        "ACTIVE=?7, "
        "SYSCHANGED=?8 WHERE ID_CHN=?9",
        params);
    return id;
}

// An occurrence without DT_END is still open. Sorted by start, the first row of kind 0 is the
// oldest open error, and it is the one described; kinds 1 and 2 are just counted. Rows of kinds 1,
// 0, 0, 2 give the error text of the second row and then "Channel reports 1 warning(s) and 1
// info(s)."
std::string TDmChnDetail::StatusText(std::int64_t id) {
    const auto rows = Read(
        "SELECT KIND, DT_START, DESCRIPTION FROM AMREVN WHERE (ID_OBJ_TYPE=?1) AND (ID_OBJ=?2) AND (DT_END "
        "IS NULL) "
        "ORDER BY DT_START",
        {std::int64_t{2}, id});
    int warnings = 0, infos = 0;
    // Points into rows, which stays unchanged until the function returns.
    const std::vector<TDbValue>* error = nullptr;
    for (const auto& r : rows.rows) {
        const auto kind = DbValueToInt(r[0]);
        if (kind == 0 && !error) error = &r;
        if (kind == 1) ++warnings;
        if (kind == 2) ++infos;
    }
    std::string text;
    if (error) {
        std::string since;
        try {
            since = ValueToText(4, "", mrapi::UTCToLocalTime(engine::DbTextToTime(Text((*error)[1]))));
        } catch (const std::exception&) {
            // A start time that cannot be converted is shown as it is stored, so the error text
            // still appears.
            since = Text((*error)[1]);
        }
        text =
            "Channel is in error status since " + since + ". Error description: " + Text((*error)[2]) + ".";
    } else {
        text = "Channel status OK (no errors).";
    }
    char line[128] = {};
    if (warnings > 0 && infos > 0)
        std::snprintf(line, sizeof line, "Channel reports %d warning(s) and %d info(s).", warnings, infos);
    else if (warnings > 0)
        std::snprintf(line, sizeof line, "Channel reports %d warning(s).", warnings);
    else if (infos > 0)
        std::snprintf(line, sizeof line, "Channel reports %d info(s).", infos);
    if (line[0]) text += "\n" + std::string(line);
    return text;
}

}  // namespace ui
