// The lines with which readouts and occurrences are written to the results
// logs of tasks, receivers and the scanning wizards, and the colours of log
// lines. A writer receives (line, colour, notify); only the closing
// separator line is written with notify.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Mrapi.h"

namespace engine {

class TDbConnection;

// Elements of the colour table whose foreground colours the log lines take.
enum TLogColourElement : int {
    ceChannelError = 7,
    ceChannelInfo = 8,
    ceChannelWarning = 9,
    ceMeterError = 10,
    ceMeterInfo = 11,
    ceMeterWarning = 12,
    ceMrapiError = 13,
    ceTaskError = 17,
    ceTaskInfo = 18,
};

// The colour (0x00BBGGRR) of an element. The windows install the user's
// colour table; without it built-in colours apply.
std::uint32_t LogColour(int element);
void SetLogColourSource(std::function<std::uint32_t(int)> source);
// The colour of an occurrence line by its origin and type.
std::uint32_t OccurrenceColour(std::uint8_t origin, std::uint8_t type);

inline constexpr const char* kLogSeparator = "------------------------------------------------------";

using TLogWriter = std::function<void(const std::string& line, std::uint32_t colour, bool notify)>;

// "Current time: <date>, <time>", then "Meter: <site>, <customer>" when a site is given.
void LogReadoutHeader(std::uint32_t colour, const std::string& site, const std::string& customerName,
                      const TLogWriter& writer);
// A readout (values in base units) with its counters in their display units.
void LogReadout(const TMrapiMeterReadout& readout, TDbConnection& db, std::uint32_t colour, const std::string& site,
                const std::string& customerName, bool separator, const TLogWriter& writer);
// One occurrence of a meter or channel.
void LogOccurrence(const TMrapiMeterReadout* readout, const TMrapiEvent& occurrence, bool separator,
                   const std::string& site, const std::string& customerName, const TLogWriter& writer);

// The display text of a counter value by its value type.
std::string CounterValueDisplayText(const TMrapiCounter& counter);

}  // namespace engine
