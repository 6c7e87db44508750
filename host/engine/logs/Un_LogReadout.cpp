/*
 * Turns meter readouts and occurrences into text lines and hands them one by one to the caller's
 * writer with a colour. LogReadout starts with LogReadoutHeader and then prints its counters
 * through CounterValueDisplayText, while LogOccurrence takes its colour from OccurrenceColour.
 * Colours come from an installable source shared by the whole process under a mutex, with a
 * built-in table as fallback. Times arrive in UTC and are converted to local time just before
 * formatting.
 */
#include "host/engine/logs/Un_LogReadout.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_ReadoutStore.h"

namespace engine {
namespace {

// Guards colourSource, which may be replaced on one thread while another is writing log lines.
std::mutex colourLock;
std::function<std::uint32_t(int)> colourSource;

// The values are 0x00BBGGRR, so red sits in the low byte. The info elements have no case of their
// own and come out black.
std::uint32_t BuiltInColour(int element) {
    switch (element) {
        case ceChannelError:
        case ceMeterError:
        case ceTaskError: return 0x000000FF;  // red
        case ceChannelWarning:
        case ceMeterWarning: return 0x00008080;  // olive
        case ceMrapiError: return 0x00000080;    // maroon
        default: return 0x00000000;              // black
    }
}

// Strips blanks and tabs at both ends; a text of nothing else becomes empty. For "  12 " the first
// kept index is 2 and the last is 3, so substr(2, 2) gives "12".
std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string DateAndTime(double dateTime) { return FormatShortDate(dateTime) + ", " + FormatLongTime(dateTime); }

// The array order must match the numeric origin codes. A code of 5 or more gives an empty name
// instead of reading past the array.
const char* OriginName(std::uint8_t origin) {
    static const char* const names[] = {"System", "Meter", "Channel", "Task", "Receiver"};
    return origin < 5 ? names[origin] : "";
}

// Indexed by the occurrence type in the same way as OriginName; codes from 3 up give an empty
// text.
const char* TypeName(std::uint8_t type) {
    static const char* const names[] = {"Error", "Warning", "Info"};
    return type < 3 ? names[type] : "";
}

std::string Two(const char* a, const std::string& b) { return std::string(a) + ": " + b; }

}  // namespace

// The source is copied under the lock but called after it is released, so a slow source does not
// block other threads and one that calls SetLogColourSource does not deadlock.
std::uint32_t LogColour(int element) {
    std::function<std::uint32_t(int)> source;
    {
        std::lock_guard lock(colourLock);
        source = colourSource;
    }
    return source ? source(element) : BuiltInColour(element);
}

void SetLogColourSource(std::function<std::uint32_t(int)> source) {
    std::lock_guard lock(colourLock);
    colourSource = std::move(source);
}

// Only channel and meter occurrences are coloured by type; other origins get the task info colour
// even for an error. With the built-in table a channel warning maps to ceChannelWarning and so to
// 0x00008080.
std::uint32_t OccurrenceColour(std::uint8_t origin, std::uint8_t type) {
    if (origin == ooChannel) return LogColour(type == otError ? ceChannelError : type == otWarning ? ceChannelWarning : ceChannelInfo);
    if (origin == ooMeter) return LogColour(type == otError ? ceMeterError : type == otWarning ? ceMeterWarning : ceMeterInfo);
    return LogColour(ceTaskInfo);
}

// The mask strips the other bits of valueType before the type is compared. Types without a case
// here, text among them, are left to ReadCounterText.
std::string CounterValueDisplayText(const TMrapiCounter& c) {
    const std::uint8_t type = c.info.valueType & kMrapiCodeMask;
    const double v = c.value.number;
    char buf[64];
    const auto p = mrapi::DecodeDateTime(v);
    switch (type) {
        case vtFloat:
            // The apostrophe flag groups thousands by the numeric locale of the process; the plain
            // C locale has no grouping.
            std::snprintf(buf, sizeof buf, "%'.2f", v);
            return buf;
        case vtInteger:
            // Truncation comes first because "%.0f" alone rounds: 2.7 prints as 2, not 3.
            std::snprintf(buf, sizeof buf, "%.0f", std::trunc(v));
            return buf;
        // Zero and negative numbers both read as False.
        case vtBoolean: return v > 0 ? "True" : "False";
        case vtDateTime: return DateAndTime(v);
        case vtTime: return FormatLongTime(v);
        case vtDate: return FormatShortDate(v);
        case vtDayMonth:
            std::snprintf(buf, sizeof buf, "%02d/%02d", p.day, p.month);
            return buf;
        case vtMonthYear:
            std::snprintf(buf, sizeof buf, "%02d/%04d", p.month, p.year);
            return buf;
        case vtHourMinute:
            std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour, p.minute);
            return buf;
        default: return mrapi::ReadCounterText(c);
    }
}

void LogReadoutHeader(std::uint32_t colour, const std::string& site, const std::string& customerName,
                      const TLogWriter& writer) {
    writer(Two("Current time", DateAndTime(mrapi::UTCToLocalTime(mrapi::UTCNow()))), colour, false);
    // Without a site the whole line is dropped, including the customer name.
    if (!site.empty()) writer(Two("Meter", site + ", " + customerName), colour, false);
}

void LogReadout(const TMrapiMeterReadout& readout, TDbConnection& db, std::uint32_t colour, const std::string& site,
                const std::string& customerName, bool separator, const TLogWriter& writer) {
    LogReadoutHeader(colour, site, customerName, writer);
    writer(Two("Reading time", DateAndTime(mrapi::UTCToLocalTime(readout.readingTime))), colour, false);
    writer(Two("Meter ID", Trim(mrapi::ReadShortString(readout.meterId))), colour, false);
    writer(Two("Fabrication number", Trim(mrapi::ReadShortString(readout.fabricationNumber))), colour, false);
    // The clamp keeps the loop inside the counters array: a negative count gives no counter lines
    // and an oversized one stops at kMrapiMaxCounters. The count line below prints the number as
    // received.
    const int count = std::clamp(readout.count, 0, static_cast<int>(kMrapiMaxCounters));
    writer(Two("Number of counters", std::to_string(readout.count)), colour, false);
    for (int i = 0; i < count; ++i) {
        TMrapiCounter c = readout.counters[i];  // formatted from a copy
        std::string unit = mrapi::ReadShortString(c.unit);
        // A text counter has no number to convert, so it keeps the unit it came with.
        if ((c.info.valueType & kMrapiCodeMask) != vtText) {
            double unused = 0;
            const std::string counterUnit = ConvertToCounterUnit(db, c.info.counterType, c.value.number, unused);
            // An empty result means there is no display unit to substitute, and the counter's own
            // unit text stays.
            if (!counterUnit.empty()) unit = counterUnit;
        }
        char line[512];
        // Positions are stored from zero and shown from one, so position 0 prints as "Counter  1".
        // snprintf cuts a line longer than 511 bytes to fit the buffer.
        std::snprintf(line, sizeof line, "Counter %2d: %s = %s %s, Device #: %d, Tariff #: %d, Storage #: %d",
                      c.info.position + 1, mrapi::CounterSlotName(c.info).c_str(),
                      CounterValueDisplayText(c).c_str(), unit.c_str(), c.info.device, c.info.tariff,
                      c.info.storage);
        writer(line, colour, false);
    }
    if (separator) writer(kLogSeparator, colour, true);
}

void LogOccurrence(const TMrapiMeterReadout* readout, const TMrapiEvent& occurrence, bool separator,
                   const std::string& site, const std::string& customerName, const TLogWriter& writer) {
    const std::uint32_t colour = OccurrenceColour(occurrence.origin, occurrence.type);
    // Channel occurrences skip the meter lines. For the others the readout may be null, and a
    // blank meter ID prints no line.
    if (occurrence.origin != ooChannel) {
        if (!site.empty()) writer(Two("Meter", site + ", " + customerName), colour, false);
        if (readout != nullptr) {
            const std::string meterId = Trim(mrapi::ReadShortString(readout->meterId));
            if (!meterId.empty()) writer(Two("Meter ID", meterId), colour, false);
        }
    }
    writer(Two("Occurrence origin", OriginName(occurrence.origin)), colour, false);
    writer(Two("Type of occurrence", TypeName(occurrence.type)), colour, false);
    writer(Two("Occurrence", DriverOccurrenceText(occurrence.code)), colour, false);
    writer(Two("Message", mrapi::ReadShortString(occurrence.message)), colour, false);
    writer(Two("Time of occurrence", DateAndTime(mrapi::UTCToLocalTime(occurrence.time))), colour, false);
    if (separator) writer(kLogSeparator, colour, true);
}

}  // namespace engine
