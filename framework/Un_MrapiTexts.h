// The fixed texts of the driver interface codes. Drivers and both host
// programs carry the same tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TMrapiCounterInfo;

namespace mrapi {

// Text of a meter readout state; the top bit of the byte is ignored.
std::string MeterStateToStr(std::uint8_t state);

// Name of a counter type code; "Unknown (New?)" for a code outside the table.
std::string CounterTypeName(std::int32_t code);
// The same, but a code outside the table takes the name its counter
// definition gives (amrcnd.rof, AMRCND.NAME) when that is not empty.
std::string CounterTypeName(std::int32_t code, std::string_view definitionName);

// Name of a readout's counter: a generic meter's record by the name its
// driver gave it, any other by its counter type's name.
std::string CounterSlotName(const ::TMrapiCounterInfo& info);

// Name of a medium code: "Unknown", "Float Value", ... "Apparent energy";
// "Unknown (New?)" for a code outside 0..30.
std::string MediumCodeName(std::int32_t code);

// Every named counter type, by code.
std::vector<std::pair<std::int32_t, std::string>> CounterTypeTable();

}  // namespace mrapi
