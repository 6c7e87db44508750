/*
 * Turns driver records into coloured text lines and runs the loops that fetch them.
 * PrintMeterReadouts calls FetchAndPrintReadout until the driver reports the end, then fetches
 * channel occurrences and after them meter occurrences, as the flags left by the readouts demand.
 * PrintScannedMeter starts from a record the scan already delivered and uses its own layout and a
 * cap on occurrences. Output goes to the caller's sink and nothing is kept between calls, so the
 * sink alone decides which threads may print.
 */
#include "tester/Un_TesterPrint.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "drivers/simulation/Un_ValueToText.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"

namespace tester {

namespace {

// The attribute lets GCC and Clang check the arguments against the format; it needs this separate
// declaration because GCC does not accept it there on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    // Text beyond 2,047 bytes is cut, not overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Strips blanks only, not tabs. For "  12 " first is 2 and the last non-blank is 3, so 2
// characters are kept; a text of blanks alone gives an empty one.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The driver's codes index these tables, so the order of the names is part of the meaning.
constexpr std::array<const char*, 5> kOriginNames = {"System", "Meter", "Channel", "Task", "Receiver"};
constexpr std::array<const char*, 3> kTypeNames = {"Error", "Warning", "Info"};
constexpr std::array<const char*, 10> kValueTypeNames = {"Float", "Integer", "String", "Boolean", "DateTime",
                                                         "Time",  "Date",    "DateDM", "DateMY",  "TimeHM"};

template <std::size_t N>
std::string NameOf(const std::array<const char*, N>& table, std::uint8_t code) {
    // A code outside the table is shown as its number: origin 1 gives "Meter", origin 7 gives "7".
    return code < N ? table[code] : std::to_string(code);
}

// "Counter  n: <type> = <value> <unit>, Device #: d, Tariff #: t, Storage #: s"
std::string CounterLine(const TMrapiCounter& c, const char* end) {
    // Positions count from 0 and are shown from 1. The temporary strings live until the end of
    // this statement, so their c_str pointers hold while Format runs.
    return Format("%s %2d: %s = %s %s, %s: %d, %s: %d, %s: %d%s", "Counter", c.info.position + 1,
                  mrapi::CounterTypeName(c.info.counterType, mrapi::ReadShortString(c.info.name)).c_str(),
                  ValueToText(c).c_str(),
                  mrapi::ReadShortString(c.unit).c_str(), "Device #", c.info.device, "Tariff #",
                  c.info.tariff, "Storage #", c.info.storage, end);
}

void SiteLine(const std::string* site, const TLineSink& sink) {
    if (site != nullptr) sink("Site ID identifier: " + *site, clWindowText);
}

}  // namespace

// The count must not be negative: the cast would make it a huge size and the string constructor
// would throw.
std::string Dashes(int count) { return std::string(static_cast<std::size_t>(count), '-'); }

std::string ValueToText(std::uint8_t valueType, const std::string& text, double number) {
    return sml::ValueToText(valueType, text, number);
}

std::string ValueToText(const TMrapiCounter& counter) {
    // The value is a double or a short string over the same bytes.
    const bool text = counter.info.valueType == 2 || counter.info.valueType > 9;
    // Code 2 is "String", and codes above 9 have no name in kValueTypeNames; both are read as text
    // with 0.0 as the number. The other codes use the double and pass an empty text, so neither
    // form is read as the other.
    return ValueToText(counter.info.valueType, text ? mrapi::ReadCounterText(counter) : std::string(),
                       text ? 0.0 : counter.value.number);
}

std::string OccurrenceOriginName(std::uint8_t origin) { return NameOf(kOriginNames, origin); }
std::string OccurrenceTypeName(std::uint8_t type) { return NameOf(kTypeNames, type); }
std::string ValueTypeName(std::uint8_t valueType) { return NameOf(kValueTypeNames, valueType); }

// Codes 6 here and 5 below are "Date" and "Time" in kValueTypeNames; the UTC value is converted to
// local time first.
std::string LocalDateText(double utc) { return sml::ValueToText(6, "", mrapi::UTCToLocalTime(utc)); }
std::string LocalTimeText(double utc) { return sml::ValueToText(5, "", mrapi::UTCToLocalTime(utc)); }

int SlotCount(const TMrapiMeterReadout& record) {
    // The count comes from the driver and bounds loops over a fixed array, so -1 becomes 0 and
    // anything above kMrapiMaxCounters becomes that limit.
    return std::clamp<int>(record.count, 0, static_cast<int>(kMrapiMaxCounters));
}

void PrintReadoutRecord(const TMrapiMeterReadout& record, TLineColor colour, const TLineSink& sink) {
    const double now = mrapi::UTCNow();
    sink(Format("%s: %s, %s", "Current time", LocalDateText(now).c_str(), LocalTimeText(now).c_str()),
         colour);
    sink(Format("%s: %s, %s", "Reading time", LocalDateText(record.readingTime).c_str(),
                LocalTimeText(record.readingTime).c_str()),
         colour);
    sink(Format("%s: %s", "Meter ID", Trim(mrapi::ReadShortString(record.meterId)).c_str()), colour);
    sink(Format("%s: %s", "Fabrication number",
                Trim(mrapi::ReadShortString(record.fabricationNumber)).c_str()),
         colour);
    // Shows the driver's own count. Fewer counter lines can follow, because the loop uses the
    // clamped count and skips slots marked notRead.
    sink(Format("%s: %d", "Number of counters", record.count), colour);
    for (int i = 0; i < SlotCount(record); ++i)
        if (record.counters[i].info.notRead == 0) sink(CounterLine(record.counters[i], ""), colour);
}

void PrintEventRecord(const TMrapiEvent& event, const TLineSink& sink) {
    TLineColor colour = clWindowText;
    // Errors and warnings of a meter are red and maroon, those of a channel fuchsia and purple.
    // Other origins and types keep the window's text colour.
    if (event.origin == 1) colour = event.type == 0 ? clRed : event.type == 1 ? clMaroon : clWindowText;
    if (event.origin == 2) colour = event.type == 0 ? clFuchsia : event.type == 1 ? clPurple : clWindowText;
    sink(Format("%s: %s", "Occurrence origin", OccurrenceOriginName(event.origin).c_str()), colour);
    sink(Format("%s: %s", "Type of occurrence", OccurrenceTypeName(event.type).c_str()), colour);
    sink(Format("%s: %s", "Occurrence", engine::DriverOccurrenceText(event.code).c_str()), colour);
    sink(Format("%s: %s", "Message", mrapi::ReadShortString(event.message).c_str()), colour);
    sink(Format("%s: %s, %s", "Time of occurrence", LocalDateText(event.time).c_str(),
                LocalTimeText(event.time).c_str()),
         colour);
}

std::uint8_t FetchAndPrintReadout(engine::TModuleHandle module, std::int32_t meterRequestId,
                                  bool& meterEvents, const TLineSink& sink, bool& channelEvents,
                                  const std::string* site) {
    static const char* const kResultTexts[] = {"OK", "Error", "All readouts processed",
                                               "Mrapi meter ID doesn't exist"};
    auto record = std::make_unique<TMrapiMeterReadout>();
    *record = {};
    const std::uint8_t result = engine::MrapiGetMeterReadout(module, meterRequestId, record.get());
    // Result 2 only marks the end of the readouts, so it gets no site line and, through the return
    // below, no closing dashes.
    if (result != 2) SiteLine(site, sink);
    // The table covers codes 0 to 3 and a higher one is shown as its number. The to_string
    // temporary outlives the Format call, so its pointer is valid there.
    sink(Format("%s: %s", "Reading result",
                result < 4 ? kResultTexts[result] : std::to_string(result).c_str()),
         clWindowText);
    if (result == 2) return result;
    if (result == 0) PrintReadoutRecord(*record, clWindowText, sink);
    // A readout that failed with result 1 has no values to print, but its occurrence fields still
    // count, so the caller can fetch the reason.
    if (result == 0 || result == 1) {
        // Raised here but not lowered, so one readout with pending occurrences is enough for the
        // whole request.
        if (record->meterEventsPending != 0) meterEvents = true;
        // Unlike the meter flag, this one follows the latest state: 0 sets it, 1 and 2 clear it,
        // other values leave it. States 0 and then 2 over two readouts end with nothing to fetch.
        switch (record->channelEventState) {
            case 0:
                channelEvents = true;
                break;
            case 1:
                channelEvents = false;
                sink("Channel occurrences remain the same and still last...", clFuchsia);
                break;
            case 2:
                channelEvents = false;
                break;
            default:
                break;
        }
    }
    sink(Dashes(54), clWindowText);
    return result;
}

namespace {

// Prints the event whatever the driver call returns, because the result tells whether another one
// follows, not whether this one exists. Call it only while an occurrence is known to be pending.
bool PrintNextEvent(bool channel, engine::TModuleHandle module, std::int32_t id, const std::string* site,
                    const TLineSink& sink) {
    TMrapiEvent event{};
    const bool more = channel ? engine::MrapiGetChannelEvent(module, id, &event)
                              : engine::MrapiGetMeterEvent(module, id, &event);
    sink(Dashes(54), clWindowText);
    SiteLine(site, sink);
    PrintEventRecord(event, sink);
    return more;
}

}  // namespace

bool PrintNextChannelEvent(engine::TModuleHandle module, std::int32_t channelRequestId,
                           const std::string* site, const TLineSink& sink) {
    return PrintNextEvent(true, module, channelRequestId, site, sink);
}

bool PrintNextMeterEvent(engine::TModuleHandle module, std::int32_t meterRequestId, const std::string* site,
                         const TLineSink& sink) {
    return PrintNextEvent(false, module, meterRequestId, site, sink);
}

std::string DriverNotWorkingText(const std::string& driverName) {
    return "Driver \"" + driverName + "\" doesn't work properly";
}

// Returns true only when the readouts ended with result 2 and both occurrence loops ran out; a
// stop or result 3 gives false.
bool PrintMeterReadouts(engine::TModuleHandle module, std::int32_t channelRequestId, std::int32_t meterRequestId,
                        const std::string* site, const std::string& driverName, const TLineSink& sink,
                        const std::function<bool()>& aborted) {
    // An empty function means no stopping. The one from TReadoutTestThread aborts the request in
    // the driver before it answers true, so each loop asks ahead of its next driver call and
    // leaves at once.
    const auto stop = [&] { return aborted && aborted(); };
    bool meterEvents = false, channelEvents = false;
    for (;;) {
        if (stop()) return false;
        const std::uint8_t result =
            FetchAndPrintReadout(module, meterRequestId, meterEvents, sink, channelEvents, site);
        // The driver does not know this request, so asking again or fetching its occurrences is
        // pointless. Other results except 2 go on to the next fetch: 0, 1, 2 means one printed
        // record, one error and the end.
        if (result == 3) {
            sink(DriverNotWorkingText(driverName), clWindowText);
            return false;
        }
        if (result == 2) break;
    }
    // Channel occurrences are asked for by the channel request's id, meter occurrences by the
    // meter request's; swapping them would query the wrong request.
    while (channelEvents) {
        if (stop()) return false;
        channelEvents = PrintNextChannelEvent(module, channelRequestId, site, sink);
    }
    while (meterEvents) {
        if (stop()) return false;
        meterEvents = PrintNextMeterEvent(module, meterRequestId, site, sink);
    }
    return true;
}

void PrintScannedMeter(engine::TModuleHandle module, std::int32_t scanId, std::int32_t meterRequestId,
                       const TMrapiMeterReadout& record, const TLineSink& sink) {
    sink("", clWindowText);
    sink("Reading time: " + LocalDateText(record.readingTime) + " " + LocalTimeText(record.readingTime),
         clWindowText);
    sink("Meter ID: " + mrapi::ReadShortString(record.meterId), clWindowText);
    sink("Fabrication number: " + mrapi::ReadShortString(record.fabricationNumber), clWindowText);
    sink("Number of counters: " + std::to_string(record.count), clWindowText);
    // Lists slots marked notRead too, unlike PrintReadoutRecord.
    for (int i = 0; i < SlotCount(record); ++i) sink(CounterLine(record.counters[i], "."), clWindowText);
    sink(Dashes(36), clWindowText);
    // A driver that keeps announcing occurrences must not keep the scan thread here forever.
    constexpr int kMaxEvents = 10000;
    // Called only when the record announces occurrences, so the first fetch needs no check. The
    // cap applies to each call, which allows up to 10,000 channel and 10,000 meter occurrences for
    // one scanned meter.
    const auto events = [&](bool channel, std::int32_t id) {
        bool more = true;
        for (int n = 0; more && n < kMaxEvents; ++n) {
            TMrapiEvent event{};
            more = channel ? engine::MrapiGetChannelEvent(module, id, &event)
                           : engine::MrapiGetMeterEvent(module, id, &event);
            sink(Dashes(36), clWindowText);
            sink("Occurrence: " + engine::DriverOccurrenceText(event.code), clWindowText);
            sink("Message: " + mrapi::ReadShortString(event.message), clWindowText);
            sink("Time of occurrence: " + LocalDateText(event.time) + " " + LocalTimeText(event.time),
                 clWindowText);
        }
    };
    // The scan's id takes the place of the channel request id here.
    if (record.channelEventState == 0) events(true, scanId);
    if (record.meterEventsPending != 0) events(false, meterRequestId);
}

std::string CounterListLine(int index, const TMrapiCounterInfo& item) {
    // The widths line up the columns but do not cut longer names, and they count bytes, so
    // multi-byte letters shift a row. Index 4 is shown as "Counter  5:".
    return Format("  %s%3d: %30s, %5s, %s: %10s, %s: %2d", "Counter", index + 1,
                  mrapi::ReadShortString(item.name).c_str(), mrapi::ReadShortString(item.code).c_str(),
                  "Type", ValueTypeName(item.valueType).c_str(), "Medium", item.medium);
}

}  // namespace tester
