/*
 * Yields today's UTC date by flooring UTCNow to whole days.
 */
#include "host/engine/settings/Un_HostTime.h"

#include <cmath>

namespace engine {

mrapi::TDateTime UTCToday() {
    return std::floor(mrapi::UTCNow());
}

}  // namespace engine
