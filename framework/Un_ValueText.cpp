/*
 * Turns one stored counter value into display text. ValueToText chooses by type code: numbers go
 * to NumberText, which produces plain digits and then sets in the separators of the given format,
 * integers to IntegerText, and dates and times to DateText, which relies on strftime. Number
 * separators come from the caller's TNumberFormat, which LocaleNumberFormat can fill beforehand
 * from the current C locale.
 */
#include "framework/Un_ValueText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Un_MrapiDateTime.h"

namespace mrapi {
namespace {

std::string NumberText(double v, const TValueTextRules& rules, const TNumberFormat& f) {
    if (!std::isfinite(v)) {
        if (rules.plainSpecials) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
        char buf[16];
        std::snprintf(buf, sizeof buf, "%f", v);
        return buf;
    }
    if (v == 0 && rules.plainSpecials) v = 0;  // no "-0"
    // The decimals the value carries within 15 significant digits, and the
    // fewest it shows.
    int carried = 15;
    // The exponent tells how many of the 15 digits stand before the point: 1234.5 has exponent 3,
    // which leaves 14 - 3 = 11 decimals. Zero is left out because its logarithm is not finite.
    if (v != 0) carried = std::max(0, 14 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
    const int least = std::min(f.decimals, carried);
    // The digits of "%.*f" in the C locale, written without the C
    // library's slower general formatting; only the digits count here. At
    // most 309 whole digits with no decimals, or "0." and 338 decimals: the
    // buffer always holds them.
    char buf[400];
    // With carriedDecimals, 0.332 is first written with 15 decimals, and the loop below then
    // strips zeros down to "0.332", stopping at the least count.
    const int decimals = std::min(rules.carriedDecimals ? carried : least, 340);
    const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    const std::string_view raw(buf, static_cast<std::size_t>(written.ptr - buf));
    // Without decimals there is no point to find, so the whole text becomes the integer part and
    // the fraction stays empty.
    const std::size_t intEnd = std::min(raw.find_first_not_of("-0123456789"), raw.size());
    std::string_view intPart = raw.substr(0, intEnd);
    std::string_view fracPart = raw.substr(std::min(raw.find_first_of("0123456789", intEnd), raw.size()));
    while (static_cast<int>(fracPart.size()) > least && fracPart.back() == '0') fracPart.remove_suffix(1);
    std::string out;
    out.reserve(intPart.size() * 2 + f.point.size() + fracPart.size());
    if (!intPart.empty() && intPart[0] == '-') {
        out += '-';
        intPart.remove_prefix(1);
    }
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        // A separator goes in wherever the digits left are a multiple of three: "1234567" gets one
        // at i = 1 and i = 4. The sign was taken off above so that it does not count as a digit.
        if (i > 0 && !f.thousands.empty() && (intPart.size() - i) % 3 == 0) out += f.thousands;
        out += intPart[i];
    }
    if (!fracPart.empty()) {
        out += f.point;
        out += fracPart;
    }
    return out;
}

std::string IntegerText(double v) {
    const double whole = std::trunc(v);
    // The limit lies just below 2^63, beyond which the cast to long long would be undefined.
    // Larger values, infinities and not-a-number go through "%.0f".
    if (std::isfinite(whole) && std::fabs(whole) < 9.2e18) return std::to_string(static_cast<long long>(whole));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return buf;
}

std::string DateText(double value, const char* format) {
    if (!std::isfinite(value) || std::fabs(value) > 2958465.0) return {};
    std::tm tm = CalendarTime(DecodeDateTime(value));
    const auto days = static_cast<long long>(std::floor(value));
    // Day 0, 1899-12-30, was a Saturday, which is 6 in tm_wday; the added 7 keeps the remainder
    // from being negative.
    tm.tm_wday = static_cast<int>((((days + 6) % 7) + 7) % 7);
    char buf[128];
    // strftime answers 0 and leaves the buffer undefined when the text does not fit, so the length
    // is taken from n, and the result is then empty.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

TNumberFormat LocaleNumberFormat() {
    TNumberFormat f;
    const std::lconv* lc = std::localeconv();
    if (lc->decimal_point && *lc->decimal_point) f.point = lc->decimal_point;
    if (lc->thousands_sep) f.thousands = lc->thousands_sep;
    // CHAR_MAX means that the locale states no count, and the default of two stays. The C library
    // defines this field for monetary amounts.
    if (lc->frac_digits != CHAR_MAX && lc->frac_digits >= 0) f.decimals = lc->frac_digits;
    return f;
}

std::string ValueToText(std::uint8_t valueType, std::string_view text, double value, const TValueTextRules& rules,
                        const TNumberFormat& format) {
    // Code 0x83 becomes 3 when the top bit is ignored; otherwise it reaches the default branch.
    switch (rules.ignoreTopBit ? valueType & 0x7F : valueType) {
        case 0:
            return NumberText(value, rules, format);
        case 1:
            return IntegerText(value);
        case 2:
            return std::string(text);
        case 3:
            return BoolToText(value > 0);
        case 4: {
            // A whole number of days has no time part: 2.0 shows the date alone, 2.5 also shows
            // noon.
            const bool midnight = std::isfinite(value) && value == std::floor(value);
            return DateText(value, midnight ? "%x" : "%x %X");
        }
        case 5:
            return DateText(value, "%X");
        case 6:
            return DateText(value, "%x");
        case 7:
            return DateText(value, "%d/%m");
        case 8:
            return DateText(value, "%m/%Y");
        case 9:
            return DateText(value, "%H:%M");
        default:
            return std::string(text);
    }
}

std::string BoolToText(bool flag) { return flag ? "True" : "False"; }

}  // namespace mrapi
