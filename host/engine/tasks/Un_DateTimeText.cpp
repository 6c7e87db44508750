#include "host/engine/tasks/Un_DateTimeText.h"

#include <ctime>

#include "framework/Un_MrapiDateTime.h"

namespace engine {
namespace {

std::string Strftime(const char* format, double dateTime) {
    const auto p = mrapi::DecodeDateTime(dateTime);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string FormatShortDate(double dateTime) { return Strftime("%x", dateTime); }
std::string FormatLongTime(double dateTime) { return Strftime("%X", dateTime); }
std::string FormatHourMinute(double dateTime) { return Strftime("%H:%M", dateTime); }

}  // namespace engine
