// The display text of a stored counter value, by the value type of its
// medium (ID_VALTYPE of AMRMDM): the host's rules for the one rendering of
// framework/Un_ValueText.h. Library host_value_to_text: Qt-free, no
// database, so the export engine, the task export and the windows share it
// (host/ui/common/Un_ValueToText.h names it for the windows).
//
// Only the low 7 bits of the value type count (the top bit is a flag of the
// stored code):
//   0 number: the locale's thousands separator and decimal point, the
//     decimals the value carries within 15 significant digits (trailing
//     zeros dropped) but never fewer than the locale's count (2 where it
//     names none): 0.332 gives 0.332, 12 gives 12.00;
//   1 integer, truncated toward zero;
//   2 the text as stored;
//   3 "True" when the value is above 0, else "False";
//   4 date and time (the date alone at midnight), 5 time with seconds,
//   6 date, 7 "dd/mm", 8 "mm/yyyy", 9 "hh:mm" (value in days since
//     1899-12-30; dates and times by the locale's LC_TIME);
//   above 9 the text.
// The locale's number format is read once, on the first call. Never fails;
// any thread once the first call has returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Un_ValueText.h"

namespace engine {

std::string ValueToText(std::uint8_t valueType, std::string_view text, double value);
// "True" or "False".
using mrapi::BoolToText;

}  // namespace engine
