#include "host/engine/export/Un_ValueToText.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Un_MrapiDateTime.h"

namespace engine {
namespace {

struct TNumberFormat {
    std::string point = ".";
    std::string thousands;
    // The C and POSIX locales name no count; two is the usual one.
    int decimals = 2;
};

const TNumberFormat& NumberFormat() {
    static const TNumberFormat format = [] {
        TNumberFormat f;
        const std::lconv* lc = std::localeconv();
        if (lc->decimal_point && *lc->decimal_point) f.point = lc->decimal_point;
        if (lc->thousands_sep) f.thousands = lc->thousands_sep;
        if (lc->frac_digits != CHAR_MAX && lc->frac_digits >= 0) f.decimals = lc->frac_digits;
        return f;
    }();
    return format;
}

std::string NumberText(double v) {
    const TNumberFormat& f = NumberFormat();
    if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
    if (v == 0) v = 0;  // no "-0"
    // The decimals the value carries within 15 significant digits, at least
    // the locale's (fewer only where 15 digits leave no room for them).
    int carried = 15;
    if (v != 0) carried = std::max(0, 14 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
    const int least = std::min(f.decimals, carried);
    char buf[400];
    // "%f" writes "." or the C library's point; the digits are what counts here.
    std::snprintf(buf, sizeof buf, "%.*f", std::min(carried, 340), v);
    std::string raw = buf;
    std::size_t dot = raw.find_first_not_of("-0123456789");
    std::string intPart = raw.substr(0, dot);
    std::string fracPart = dot == std::string::npos ? "" : raw.substr(dot + 1);
    while (static_cast<int>(fracPart.size()) > least && fracPart.back() == '0') fracPart.pop_back();
    std::string sign;
    if (!intPart.empty() && intPart[0] == '-') {
        sign = "-";
        intPart.erase(0, 1);
    }
    std::string grouped;
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (i > 0 && !f.thousands.empty() && (intPart.size() - i) % 3 == 0) grouped += f.thousands;
        grouped += intPart[i];
    }
    return sign + grouped + (fracPart.empty() ? "" : f.point + fracPart);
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

std::string IntegerText(double v) {
    const double whole = std::trunc(v);
    if (std::isfinite(whole) && std::fabs(whole) < 9.2e18)
        return std::to_string(static_cast<long long>(whole));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return buf;
}

}  // namespace

std::string ValueToText(std::uint8_t valueType, std::string_view text, double value) {
    switch (valueType & 0x7F) {
        case 0:
            return NumberText(value);
        case 1:
            return IntegerText(value);
        case 2:
            return std::string(text);
        case 3:
            return BoolToText(value > 0);
        case 4: {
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

}  // namespace engine
