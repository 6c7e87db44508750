// The display text of one counter value by its value type, with the rules
// that differ between its users as arguments: the host's lists and exports
// (engine::ValueToText) and the simulation driver and the driver tester
// (sml::ValueToText). Here because every driver and both host programs link
// the driver interface library; no locale is read here except by
// LocaleNumberFormat. Never fails; any thread.
//
// Value types (the code as stored, see TValueTextRules::ignoreTopBit):
//   0 number: the format's thousands separator and decimal point, at most
//     15 significant digits, the format's decimals (see carriedDecimals);
//   1 integer, truncated toward zero;
//   2 the text as stored;
//   3 "True" when the value is above 0, else "False";
//   4 date and time (the date alone at midnight), 5 time with seconds,
//   6 date, 7 "dd/mm", 8 "mm/yyyy", 9 "hh:mm" (value in days since
//     1899-12-30; dates and times by the locale's LC_TIME);
//   above 9 the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrapi {

struct TNumberFormat {
    std::string point = ".";
    std::string thousands;
    // The C and POSIX locales name no count; two is the usual one.
    int decimals = 2;
};

// The C library locale's decimal point, thousands separator and count of
// decimals, as it is set now.
TNumberFormat LocaleNumberFormat();

struct TValueTextRules {
    // Only the low 7 bits name the type (the top bit is a flag of the stored
    // code); otherwise a code with the top bit set shows the text.
    bool ignoreTopBit = false;
    // A number shows the decimals it carries within 15 significant digits,
    // trailing zeros dropped but never fewer than the format's count
    // (0.332 gives 0.332, 12 gives 12.00); otherwise exactly the format's
    // count (0.332 gives 0.33), fewer only where 15 digits leave no room.
    bool carriedDecimals = false;
    // Not-a-number and the infinities as "NAN", "INF" and "-INF", and no
    // "-0"; otherwise as the C library writes them.
    bool plainSpecials = false;
};

std::string ValueToText(std::uint8_t valueType, std::string_view text, double value, const TValueTextRules& rules,
                        const TNumberFormat& format);

// "True" or "False".
std::string BoolToText(bool flag);

}  // namespace mrapi
