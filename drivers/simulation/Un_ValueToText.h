// Display text of one counter value, as the driver tester shows it and the
// simulation driver writes it into its log lines; library value_to_text,
// which both link: the driver's rules for the one rendering of
// framework/Un_ValueText.h. Never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sml {

// valueType: a TValueType code as stored, top bit included (0 number,
// 1 integer truncated toward zero, 2 text, 3 Boolean, 4 date and time (the
// date alone at midnight), 5 time, 6 date, 7 day/month, 8 month/year,
// 9 hour:minute; above 9 the text). Date-times are in days since 1899-12-30.
// A number shows the locale's count of decimals (2 where it names none),
// fewer where 15 significant digits leave no room.
std::string ValueToText(std::uint8_t valueType, std::string_view text, double number);

}  // namespace sml
