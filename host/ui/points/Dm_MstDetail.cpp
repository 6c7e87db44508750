/*
 * Reads and writes the rows behind the metering-point editor with numbered parameters, and keeps
 * the channels in memory between reloads. Insert and Update share one value list, so its order has
 * to match the columns of both statements. The channel lookups hand out pointers into the channel
 * list, which ReloadChannels makes invalid.
 */
#include "host/ui/points/Dm_MstDetail.h"

#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"

namespace ui {

using namespace engine;

namespace {

// Empty text is stored as NULL, so a cleared box and one never filled look the same in the table.
TDbValue Str(const std::string& s) { return s.empty() ? TDbValue() : TDbValue(s); }

// Position n in this list is parameter ?n: active is ?12, the channel ?13 and the UTC change time
// ?15.
std::vector<TDbValue> Values(const TMstRecord& r) {
    return {Str(r.site),    Str(r.siteNo), Str(r.siteMtr), Str(r.siteCst),
            Str(r.street),  Str(r.streetNo1), Str(r.streetNo2), Str(r.cstNam),
            Str(r.cstAdd),  Str(r.siteLct), Str(r.siteRmk), TDbValue(std::int64_t(r.active ? 1 : 0)),
            r.idChn ? TDbValue(*r.idChn) : TDbValue(), Str(r.mtrInfo), TDbValue(TimeToDbText(UTCNow()))};
}

}  // namespace

TDmMstDetail::TDmMstDetail(const std::filesystem::path& databaseFolder) : TDmAMRDetail(databaseFolder) {
    ReloadChannels();
}

void TDmMstDetail::ReloadChannels() {
    channels_.clear();
    const TRowSet rows = Read("SELECT ID_CHN, NAME, CHN_INFO, TYPE, DRIVER_ID FROM AMRCHN");
    for (const auto& r : rows.rows) {
        TMstChannel c;
        // A NULL or a value of another type leaves the member at its default, so a channel without
        // a driver keeps driver id 0.
        if (const auto* v = std::get_if<std::int64_t>(&r[0])) c.id = *v;
        if (const auto* v = std::get_if<std::string>(&r[1])) c.name = *v;
        if (const auto* v = std::get_if<std::string>(&r[2])) c.info = *v;
        if (const auto* v = std::get_if<std::int64_t>(&r[3])) c.type = static_cast<int>(*v);
        if (const auto* v = std::get_if<std::int64_t>(&r[4])) c.driverId = static_cast<std::int32_t>(*v);
        channels_.push_back(c);
    }
}

const TMstChannel* TDmMstDetail::ChannelById(std::int64_t id) const {
    for (const auto& c : channels_)
        if (c.id == id) return &c;
    return nullptr;
}

// The match is exact, and the first channel wins when two share a name.
const TMstChannel* TDmMstDetail::ChannelByName(const std::string& name) const {
    for (const auto& c : channels_)
        if (c.name == name) return &c;
    return nullptr;
}

TRowSet TDmMstDetail::QuGeneral(std::int64_t id) {
    return Read("SELECT * FROM AMRMST WHERE ID_MST=?1", {TDbValue(id)});
}

// The point's own row is left out of the count; a new point passes -1. No result row counts as 0.
int TDmMstDetail::QuNameCheck(const std::string& site, std::int64_t id) {
    const TRowSet r =
        Read("SELECT COUNT(*) FROM AMRMST WHERE (SITE=?1) AND (NOT (ID_MST=?2))", {TDbValue(site), TDbValue(id)});
    const auto* n = r.rows.empty() ? nullptr : std::get_if<std::int64_t>(&r.rows[0][0]);
    return n ? static_cast<int>(*n) : 0;
}

TRowSet TDmMstDetail::QuStatus(std::int64_t id) {
    return Read("SELECT KIND, DT_START, DESCRIPTION FROM AMREVN WHERE (ID_OBJ_TYPE=1) AND (ID_OBJ=?1) AND "
                "(DT_END IS NULL) ORDER BY DT_START",
                {TDbValue(id)});
}

std::int64_t TDmMstDetail::Insert(const TMstRecord& r) {
    return InsertRecord("INSERT INTO AMRMST (SITE, SITENO, SITEMTR, SITECST, STREET, STREETNO1, STREETNO2, CSTNAM, "
                        "CSTADD, SITELCT, SITERMK, ACTIVE, ID_CHN, MTR_INFO, SYSCHANGED) VALUES "
                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                        Values(r));
}

void TDmMstDetail::Update(std::int64_t id, const TMstRecord& r, std::optional<bool> rmtVisible) {
    std::vector<TDbValue> v = Values(r);
    v.emplace_back(id);
    std::string sql =
        "UPDATE AMRMST SET SITE=?1, SITENO=?2, SITEMTR=?3, SITECST=?4, STREET=?5, STREETNO1=?6, STREETNO2=?7, "
        "CSTNAM=?8, CSTADD=?9, SITELCT=?10, SITERMK=?11, ACTIVE=?12, ID_CHN=?13, MTR_INFO=?14, SYSCHANGED=?15";
    // The id is already ?16, so the optional value is appended after it as ?17, although the SET
    // clause uses it earlier in the text.
    if (rmtVisible) {
        sql += ", RMTVISIBLE=?17";
        v.emplace_back(std::int64_t(*rmtVisible ? 1 : 0));
    }
    Execute(sql + " WHERE ID_MST=?16", v);
}

}  // namespace ui
