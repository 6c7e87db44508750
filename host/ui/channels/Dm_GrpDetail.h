// The grouping editor's data: its own connection (TDmAMRDetail), the
// grouping's row and the name check. Main thread of its editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "host/ui/frames/Dm_AMRDetail.h"

namespace ui {

class TDmGrpDetail : public TDmAMRDetail {
public:
    using TDmAMRDetail::TDmAMRDetail;
    // Name and description; nothing when the row is gone.
    std::optional<std::pair<std::string, std::string>> LoadGrouping(std::int64_t id);
    // Other groupings of that name.
    int NameCount(const std::string& name, std::int64_t id);
    // Inserts (id < 0) or updates; the grouping's id.
    std::int64_t SaveGrouping(std::int64_t id, const std::string& name, const std::string& description);
};

}  // namespace ui
