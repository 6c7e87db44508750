/*
 * Renders a stored value by handing it to the framework's renderer with one fixed set of rules and
 * the locale's number format kept from the first call.
 */
#include "host/engine/export/Un_ValueToText.h"

namespace engine {
namespace {

constexpr mrapi::TValueTextRules kHostRules{.ignoreTopBit = true, .carriedDecimals = true, .plainSpecials = true};

const mrapi::TNumberFormat& NumberFormat() {
    static const mrapi::TNumberFormat format = mrapi::LocaleNumberFormat();
    return format;
}

}  // namespace

std::string ValueToText(std::uint8_t valueType, std::string_view text, double value) {
    return mrapi::ValueToText(valueType, text, value, kHostRules, NumberFormat());
}

}  // namespace engine
