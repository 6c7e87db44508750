// Date and time texts in the user's locale (LC_TIME), for logs and lists.
#pragma once

#include <string>

namespace engine {

std::string FormatShortDate(double dateTime);   // the locale's short date
std::string FormatLongTime(double dateTime);    // the locale's time with seconds
std::string FormatHourMinute(double dateTime);  // "hh:mm"

}  // namespace engine
