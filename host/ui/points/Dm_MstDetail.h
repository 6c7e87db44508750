// The metering-point editor's data: the point's row, the channels, the Site
// ID check and the point's open occurrences, all on the editor's own
// connection with bound values. A new point's id is the one its INSERT gave.
// Main thread of the editor.
#pragma once

#include "host/ui/frames/Dm_AMRDetail.h"

#include <optional>

namespace ui {

struct TMstChannel {
    std::int64_t id = -1;
    std::string name;
    std::string info;
    int type = 0;
    std::int32_t driverId = 0;
};

// The columns the editor writes.
struct TMstRecord {
    std::string site, siteNo, siteMtr, siteCst, street, streetNo1, streetNo2, cstNam, cstAdd, siteLct, siteRmk;
    bool active = false;
    std::optional<std::int64_t> idChn;
    std::string mtrInfo;
};

class TDmMstDetail : public TDmAMRDetail {
public:
    explicit TDmMstDetail(const std::filesystem::path& databaseFolder);

    // SELECT * FROM AMRMST of the point; no rows for -1 or a gone point.
    engine::TRowSet QuGeneral(std::int64_t id);
    const std::vector<TMstChannel>& QuChn() const { return channels_; }
    void ReloadChannels();
    const TMstChannel* ChannelById(std::int64_t id) const;
    const TMstChannel* ChannelByName(const std::string& name) const;
    // Other points holding the Site ID.
    int QuNameCheck(const std::string& site, std::int64_t id);
    // KIND, DT_START, DESCRIPTION of the point's open occurrences, oldest first.
    engine::TRowSet QuStatus(std::int64_t id);
    // The new point's id (its RMTVISIBLE takes the column's default).
    std::int64_t Insert(const TMstRecord& r);
    // rmtVisible: written only when set.
    void Update(std::int64_t id, const TMstRecord& r, std::optional<bool> rmtVisible);

private:
    std::vector<TMstChannel> channels_;
};

}  // namespace ui
