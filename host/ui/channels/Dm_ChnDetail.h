// The channel editor's data: its own connection (TDmAMRDetail), the channel's
// row, the name check, the channel's open occurrences and the channel's
// metering points for the Meters page. Main thread of its editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/ui/frames/Dm_AMRDetail.h"
#include "host/ui/channels/Dm_DetMst.h"

namespace ui {

// The stored fields of a channel.
struct TChannelRow {
    std::string name, description, driver, chnInfo;
    std::int32_t driverId = 0;
    std::int32_t type = 2;
    bool active = false;
};

class TDmChnDetail : public TDmAMRDetail {
public:
    explicit TDmChnDetail(const std::filesystem::path& databaseFolder);
    ~TDmChnDetail() override;

    std::optional<TChannelRow> LoadChannel(std::int64_t id);
    // Other channels of that name.
    int NameCount(const std::string& name, std::int64_t id);
    // Inserts (id < 0) or updates the row; the channel's id.
    std::int64_t SaveChannel(std::int64_t id, const TChannelRow& row);
    // The status text of the channel's open occurrences, one line per fact.
    std::string StatusText(std::int64_t id);

    engine::TPagedQuery QuMst;
    TDbGridModel DSMst;
};

}  // namespace ui
