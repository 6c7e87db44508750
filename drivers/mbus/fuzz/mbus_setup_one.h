// One input through the M-Bus channel and meter setup codecs: every text
// they decode must come back from encoding unchanged in meaning
// (setup_round_trip.h); a broken round trip escapes as std::logic_error.
#pragma once

#include <string_view>

namespace mbus {

void CheckMBusSetupCodecs(std::string_view bytes);

}  // namespace mbus
