// One input through the FLAG channel and meter setup codecs, as the M-Bus
// check does for its own (drivers/mbus/fuzz/setup_round_trip.h).
#pragma once

#include <string_view>

namespace flag {

void CheckFlagSetupCodecs(std::string_view bytes);

}  // namespace flag
