#include "drivers/simulation/Un_ValueToText.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Un_MrapiDateTime.h"

namespace sml {
namespace {

// A number with the locale's decimal point, thousands separator and count
// of decimal digits (2 where the locale names none), to at most 15
// significant digits.
std::string NumberText(double v) {
    const std::lconv* lc = std::localeconv();
    int decimals = (lc->frac_digits == CHAR_MAX || lc->frac_digits < 0) ? 2 : lc->frac_digits;
    if (std::isfinite(v) && v != 0) {
        const int intDigits = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
        if (intDigits + decimals > 15) decimals = std::max(0, 15 - intDigits);
    }
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string raw = buf;  // digits with "." from the C formatting rules of this locale
    const std::string point = (lc->decimal_point && *lc->decimal_point) ? lc->decimal_point : ".";
    const std::string sep = lc->thousands_sep ? lc->thousands_sep : "";
    std::size_t dot = raw.find(point);
    if (dot == std::string::npos) dot = raw.find('.');
    std::string intPart = raw.substr(0, dot == std::string::npos ? raw.size() : dot);
    const std::string fracPart = dot == std::string::npos ? "" : raw.substr(dot + 1);
    std::string sign;
    if (!intPart.empty() && intPart[0] == '-') {
        sign = "-";
        intPart.erase(0, 1);
    }
    std::string grouped;
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && !sep.empty() && (intPart.size() - i) % 3 == 0) grouped += sep;
        grouped += intPart[i];
    }
    return sign + grouped + (fracPart.empty() ? "" : point + fracPart);
}

std::string DateText(double value, const char* format) {
    if (!std::isfinite(value) || std::fabs(value) > 2958465.0) return {};
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    const auto days = static_cast<long long>(std::floor(value));
    tm.tm_wday = static_cast<int>((((days + 6) % 7) + 7) % 7);
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string ValueToText(std::uint8_t valueType, std::string_view text, double number) {
    switch (valueType) {
        case 0: return NumberText(number);
        case 1: {
            // Truncated toward zero, as a 64-bit integer where it fits.
            const double whole = std::trunc(number);
            if (std::isfinite(whole) && std::fabs(whole) < 9.2e18) return std::to_string(static_cast<long long>(whole));
            char buf[512];
            std::snprintf(buf, sizeof buf, "%.0f", whole);
            return buf;
        }
        case 2: return std::string(text);
        case 3: return number > 0 ? "True" : "False";
        case 4: {
            // The general form: the time only when the day has one.
            const bool midnight = std::isfinite(number) && number == std::floor(number);
            return DateText(number, midnight ? "%x" : "%x %X");
        }
        case 5: return DateText(number, "%X");
        case 6: return DateText(number, "%x");
        case 7: return DateText(number, "%d/%m");
        case 8: return DateText(number, "%m/%Y");
        case 9: return DateText(number, "%H:%M");
        default: return std::string(text);
    }
}

}  // namespace sml
