// The statement of the channels list: the channel columns, one column per
// additional driver setup parameter, and the list's filter.
//
// A parameter name is the user's text: it reaches the statement only as a
// quoted column alias and as a bound value, never as SQL. Stateless.
#pragma once

#include <string>
#include <vector>

#include "host/engine/lists/Un_PagedQuery.h"

namespace engine {

// Filters of the channels list.
inline constexpr int kChannelFilterAll = 0;
inline constexpr int kChannelFilterActive = 1;
inline constexpr int kChannelFilterInactive = 2;
// Channels in error, or with a metering point in error.
inline constexpr int kChannelFilterErrors = 3;

// TYPE_STR is "Reading", "Receiving" or "None" for TYPE 0, 1, 2, else empty.
TPagedSql BuildChannelQuery(const std::vector<std::string>& names, int filter);

}  // namespace engine
