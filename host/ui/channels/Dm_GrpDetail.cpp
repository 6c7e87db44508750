/*
 * Loads, checks and saves the row of one grouping for its editor, through the base class's
 * connection. A negative id stands for a grouping not yet stored: saving it inserts a row and
 * returns the new id, which the caller needs for later calls.
 */
#include "host/ui/channels/Dm_GrpDetail.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"

namespace ui {

using engine::TDbValue;

namespace {

// NULL or a value that is not text becomes an empty string.
std::string Text(const TDbValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> TDmGrpDetail::LoadGrouping(std::int64_t id) {
    const auto rows = Read("SELECT NAME, DESCRIPTION FROM AMRGRP WHERE ID_GRP=?1", {id});
    if (rows.rows.empty()) return std::nullopt;
    return std::make_pair(Text(rows.rows[0][0]), Text(rows.rows[0][1]));
}

// The grouping's own row is not counted. A result without a row or without an integer gives 0,
// which means no duplicate.
int TDmGrpDetail::NameCount(const std::string& name, std::int64_t id) {
    const auto rows = Read("SELECT COUNT(*) FROM AMRGRP WHERE (NAME=?1) AND (NOT (ID_GRP=?2))", {name, id});
    if (rows.rows.empty()) return 0;
    const auto* n = std::get_if<std::int64_t>(&rows.rows[0][0]);
    return n ? static_cast<int>(*n) : 0;
}

std::int64_t TDmGrpDetail::SaveGrouping(std::int64_t id, const std::string& name,
                                        const std::string& description) {
    // Both statements store the time of this save in UTC.
    const std::string now = engine::TimeToDbText(mrapi::UTCNow());
    if (id < 0)
        return InsertRecord("INSERT INTO AMRGRP (NAME, DESCRIPTION, SYSCHANGED) VALUES (?1, ?2, ?3)",
                            {name, description, now});
    Execute("UPDATE AMRGRP SET NAME=?1, DESCRIPTION=?2, SYSCHANGED=?3 WHERE ID_GRP=?4",
            {name, description, now, id});
    return id;
}

}  // namespace ui
