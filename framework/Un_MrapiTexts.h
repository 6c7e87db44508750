// The fixed texts of the driver interface codes. Drivers and both host
// programs carry the same tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mrapi {

// Text of a meter readout state; the top bit of the byte is ignored.
std::string MeterStateToStr(std::uint8_t state);

// Name of a counter type code; "Unknown (New?)" for a code outside the table.
std::string CounterTypeName(std::int32_t code);

// Every named counter type, by code.
std::vector<std::pair<std::int32_t, std::string>> CounterTypeTable();

}  // namespace mrapi
