#include "host/engine/database/Dm_Mst.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/database/Un_DbConnection.h"

namespace engine {

TMeterListSql BuildMeterListSql(const std::vector<std::string>& paramNames, int filter) {
    if (filter < 0 || filter > 4) throw EDmError("Invalid meter list filter " + std::to_string(filter));
    TMeterListSql out;
    std::string& s = out.sql;
    s = "SELECT MST.ID_MST, MST.SITE, MST.SITENO, MST.SITEMTR, MST.SITECST, MST.STREET, MST.STREETNO1, "
        "MST.STREETNO2, MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.SITERMK, MST.ACTIVE, MST.ST_ERROR, "
        "MST.RMTVISIBLE, MST.TOURVISIBLE, MST.RE_MTR, MST.RE_CST, MST.RE_DT, (MST.RE_VALF - COALESCE(CND.SHIFT, 0))/COALESCE(CND.SCALE, 1) "
        "RE_VALF, CND.UNT, MST.RE_RMK, MST.ID_RDH, CH.NAME AS CHNNAME, CH.ST_ERROR AS CHN_ERROR, MST.MTR_INFO, "
        "TH1.DESCRIPTION TH_DESCRIPTION, PCH.DESCRIPTION PCH_DESCRIPTION ";
    for (std::size_t i = 0; i < paramNames.size(); ++i)
        s += ", T" + std::to_string(i) + ".PARAMVALUE AS " + QuoteSqlIdentifier(paramNames[i]) + " ";
    s += " FROM AMRMST MST "
         "LEFT OUTER JOIN AMRCHN CH ON (MST.ID_CHN=CH.ID_CHN) "
         "LEFT OUTER JOIN AMRCND CND ON (MST.ID_CND=CND.ID_CND) "
         "LEFT OUTER JOIN AMRTH1 TH1 ON (TH1.ID_MST=MST.ID_MST) "
         "LEFT OUTER JOIN AMRPCH PCH ON (PCH.ID_MST=MST.ID_MST) ";
    for (std::size_t i = 0; i < paramNames.size(); ++i) {
        const std::string t = "T" + std::to_string(i);
        s += " LEFT OUTER JOIN AMRMSTCNF " + t + " ON ((MST.ID_MST=" + t + ".ID_MST) AND (" + t + ".PARAMNAME=?" +
             std::to_string(i + 1) + ")) ";
        out.params.emplace_back(paramNames[i]);
    }
    s += "WHERE (MST.SITE IS NOT NULL)";
    switch (filter) {
        case mlfActive: s += " AND (MST.RMTVISIBLE=TRUE) AND (MST.ACTIVE=TRUE)"; break;
        case mlfInactive: s += " AND ((MST.RMTVISIBLE=FALSE) OR (MST.ACTIVE=FALSE))"; break;
        case mlfActiveWithError:
            s += " AND (MST.RMTVISIBLE=TRUE) AND (MST.ACTIVE=TRUE) AND ((MST.ST_ERROR=TRUE) OR (CH.ST_ERROR=TRUE))";
            break;
        case mlfActiveWithWarning:
            s += " AND (MST.RMTVISIBLE=TRUE) AND (MST.ACTIVE=TRUE) AND (MST.ST_ERROR=FALSE) AND (CH.ST_ERROR=FALSE) "
                 "AND (MST.ID_MST IN (SELECT ID_OBJ FROM AMREVN WHERE (+ID_OBJ_TYPE=1) AND (KIND=1) AND "
                 "(DT_END IS NULL) GROUP BY ID_OBJ))";
            break;
        default: break;
    }
    return out;
}

std::string MeterStatusStr(bool channelError, bool meterError) {
    if (channelError) return "Channel error";
    if (meterError) return "Meter error";
    return "No error";
}

TDmMst::TDmMst(TDbConnection& dbMain) : db_(dbMain) {}

void TDmMst::OpenMeterList(const std::vector<std::string>& paramNames, int filter) {
    const TMeterListSql q = BuildMeterListSql(paramNames, filter);
    mst_ = ReadRows(db_.Db(), q.sql, q.params);
}

std::vector<std::string> TDmMst::GridParamNames() {
    std::vector<std::string> out;
    for (const auto& row : ReadRows(db_.Db(), "SELECT DISTINCT PARAMNAME FROM AMRMSTCNF").rows)
        if (auto s = std::get_if<std::string>(&row[0])) out.push_back(*s);
    return out;
}

void TDmMst::WriteMeterInfo(std::int32_t idMst, const std::string& info) {
    SQLite::Statement q(db_.Db(), "UPDATE AMRMST SET MTR_INFO=?, SYSCHANGED=? WHERE ID_MST=?");
    q.bind(1, info);
    BindTime(q, 2, mrapi::UtcNowDateTime());
    q.bind(3, idMst);
    RetryRecordLock([&] { return q.exec(); }, "AMRMST");
}

}  // namespace engine
