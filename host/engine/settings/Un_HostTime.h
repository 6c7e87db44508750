// The host's time helpers on top of the framework's time-zone cache: stored
// UTC times shown in local time, and today's UTC date.
//
// Both serialise on the cache's lock and may be called from any thread. The
// conversion follows the rules of the year in question under the process's
// TZ; after a change of TZ, clearing mrapi::TimeZoneYearList() makes the next
// call read the new rules.
#pragma once

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_TimeZoneYearList.h"

namespace engine {

using mrapi::LocalTimeToUTC;
using mrapi::UTCNow;
using mrapi::UTCToLocalTime;

// The current UTC date without time of day.
mrapi::TDateTime UTCToday();

}  // namespace engine
