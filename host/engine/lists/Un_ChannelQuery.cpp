/*
 * Builds the channels statement from left to right: fixed columns, one aliased column per
 * parameter name, one join per name, then the filter. The number i ties the parts together: name i
 * is read from join Ti and bound as parameter i + 1, so all loops must run over names in the same
 * order.
 */
#include "host/engine/lists/Un_ChannelQuery.h"

namespace engine {

TPagedSql BuildChannelQuery(const std::vector<std::string>& names, int filter) {
    TPagedSql out;
    out.sql =
        "SELECT CHN.ID_CHN, CHN.NAME, CHN.DESCRIPTION, CHN.DRIVER, CHN.DRIVER_ID, CHN.CHN_INFO, CHN.TYPE, "
        "CASE CHN.TYPE WHEN 0 THEN 'Reading' WHEN 1 THEN 'Receiving' WHEN 2 THEN 'None' ELSE '' END AS "
        "TYPE_STR, "
        "CHN.ACTIVE, CHN.ST_ERROR";
    for (std::size_t i = 0; i < names.size(); ++i)
        out.sql += ", T" + std::to_string(i) + ".PARAMVALUE AS " + QuoteSqlIdentifier(names[i]);
    out.sql += " FROM AMRCHN CHN";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string t = "T" + std::to_string(i);
        // An outer join keeps a channel that lacks the parameter, with NULL in that column. For
        // the second name this gives T1 and ?2, matching its place in params.
        out.sql += " LEFT OUTER JOIN AMRCHNCNF " + t + " ON ((" + t + ".ID_CHN=CHN.ID_CHN) AND (" + t +
                   ".PARAMNAME=?" + std::to_string(i + 1) + "))";
        out.params.emplace_back(names[i]);
    }
    switch (filter) {
        case kChannelFilterActive:
            // COALESCE counts a NULL in ACTIVE as 0, so such a channel is inactive and each
            // channel falls under exactly one of these two filters.
            out.sql += " WHERE (COALESCE(CHN.ACTIVE, 0)<>0)";
            break;
        case kChannelFilterInactive:
            out.sql += " WHERE (COALESCE(CHN.ACTIVE, 0)=0)";
            break;
        case kChannelFilterErrors:
            out.sql +=
                " WHERE ((COALESCE(CHN.ST_ERROR, 0)<>0) OR "
                "(CHN.ID_CHN IN (SELECT ID_CHN FROM AMRMST WHERE COALESCE(ST_ERROR, 0)<>0)))";
            break;
        default:
            break;
    }
    return out;
}

}  // namespace engine
