#include "drivers/simulation/Un_ValueToText.h"

#include "framework/Un_ValueText.h"

namespace sml {

std::string ValueToText(std::uint8_t valueType, std::string_view text, double number) {
    // The code as stored, the locale's decimals exactly, the number format
    // of the locale as it is at the call.
    static constexpr mrapi::TValueTextRules kDriverRules{};
    return mrapi::ValueToText(valueType, text, number, kDriverRules, mrapi::LocaleNumberFormat());
}

}  // namespace sml
