// What the driver tester prints of a driver's answers: readout records,
// occurrences, scanned meters and counter lists, one line at a time through
// a sink, with the line's colour. The driver calls go through the host's
// by-module wrappers on the caller's thread; nothing here touches a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Mrapi.h"
#include "framework/Un_ValueText.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

namespace tester {

// Colours as the Windows colour values the lines carry (0x00BBGGRR); the
// window text colour is the system colour of window text.
using TLineColor = std::uint32_t;
inline constexpr TLineColor clWindowText = 0x80000008;
inline constexpr TLineColor clBlack = 0x000000;
inline constexpr TLineColor clRed = 0x0000FF;
inline constexpr TLineColor clMaroon = 0x000080;
inline constexpr TLineColor clFuchsia = 0xFF00FF;
inline constexpr TLineColor clPurple = 0x800080;

using TLineSink = std::function<void(const std::string& text, TLineColor colour)>;

std::string Dashes(int count);  // lines of 36 and 54 dashes separate the blocks

using mrapi::BoolToText;
// The value type byte as stored (no masking): see sml::ValueToText.
std::string ValueToText(std::uint8_t valueType, const std::string& text, double number);
std::string ValueToText(const TMrapiCounter& counter);

// Names of the tables; a code outside its table shows as its number.
std::string OccurrenceOriginName(std::uint8_t origin);
std::string OccurrenceTypeName(std::uint8_t type);
std::string ValueTypeName(std::uint8_t valueType);

// The local date and time of a UTC date-time: short date, long time.
std::string LocalDateText(double utc);
std::string LocalTimeText(double utc);

// The counter slots a record holds: its count, at most the 256 slots.
int SlotCount(const TMrapiMeterReadout& record);

void PrintReadoutRecord(const TMrapiMeterReadout& record, TLineColor colour, const TLineSink& sink);
void PrintEventRecord(const TMrapiEvent& event, const TLineSink& sink);

// One MrapiGetMeterReadout and its lines; sets the flags only as the
// record asks. site: the receive's site identifier, or null.
std::uint8_t FetchAndPrintReadout(engine::TModuleHandle module, std::int32_t meterRequestId,
                                  bool& meterEvents, const TLineSink& sink, bool& channelEvents,
                                  const std::string* site);
bool PrintNextChannelEvent(engine::TModuleHandle module, std::int32_t channelRequestId,
                           const std::string* site, const TLineSink& sink);
bool PrintNextMeterEvent(engine::TModuleHandle module, std::int32_t meterRequestId, const std::string* site,
                         const TLineSink& sink);

// "Driver "<driverName>" doesn't work properly".
std::string DriverNotWorkingText(const std::string& driverName);

// Every readout of a meter request, then the channel and meter occurrences
// they announce. False when the driver answers that the request does not
// exist (after the line DriverNotWorkingText) or
// when aborted, asked before each driver call, says so.
bool PrintMeterReadouts(engine::TModuleHandle module, std::int32_t channelRequestId, std::int32_t meterRequestId,
                        const std::string* site, const std::string& driverName, const TLineSink& sink,
                        const std::function<bool()>& aborted = {});

// A meter scan's readout: every slot, NotRead ones too, each line ending
// with a full stop; then the channel and meter occurrences it announces.
void PrintScannedMeter(engine::TModuleHandle module, std::int32_t scanId, std::int32_t meterRequestId,
                       const TMrapiMeterReadout& record, const TLineSink& sink);

// "  Counter  1: <name>, <code>, Type: <type>, Medium: <n>" of one list item.
std::string CounterListLine(int index, const TMrapiCounterInfo& item);

}  // namespace tester
