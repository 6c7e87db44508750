/*
 * Turns a date-time double into text by decoding it to calendar time and passing that to strftime,
 * so %x and %X follow the LC_TIME locale in force.
 */
#include "host/engine/tasks/Un_DateTimeText.h"

#include <ctime>

#include "framework/Un_MrapiDateTime.h"

namespace engine {
namespace {

std::string Strftime(const char* format, double dateTime) {
    const std::tm tm = mrapi::CalendarTime(mrapi::DecodeDateTime(dateTime));
    char buf[64];
    // strftime returns 0 when the text does not fit, which yields an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string FormatShortDate(double dateTime) { return Strftime("%x", dateTime); }
std::string FormatLongTime(double dateTime) { return Strftime("%X", dateTime); }
std::string FormatHourMinute(double dateTime) { return Strftime("%H:%M", dateTime); }

}  // namespace engine
