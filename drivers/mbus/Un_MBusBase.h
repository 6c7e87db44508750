// The M-Bus bases of the meter drivers' channel and meter classes: the
// bridge from decoded records (TCounterResult) to the counter slots that a
// meter type defines in the definition files.
//
// TMBusChannel knows which medium a record stands for; TMBusMeter finds the
// record of each defined counter, checks its medium and writes value, unit,
// description and numbering into the slot, or, for a generic meter without
// defined counters, makes a counter of every record. A counter whose record
// is missing or failed is marked not read, so that the host stores no value
// for it. Mapping problems become meter occurrences and log lines; a record
// index below 0 or a slot
// beyond 255 throws std::out_of_range, a value text that does not convert
// for a numeric counter mrapi::EConvertError.
//
// Everything runs on the channel thread that reads the meter and touches
// only that meter's result blocks, which it fills under the meter's lock so
// that a host fetch never copies half a result. Log lines are sent after the
// lock is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/mbus/un_mbus.h"
#include "framework/Mrapi.h"
#include "framework/Un_ChannelList.h"
#include "framework/Un_MeterList.h"

namespace mbus {

// Per counter slot of a result: the index of its record, or for meter type
// 850 the index of its DIF/VIF pattern.
using TIntegerArray = std::vector<std::int32_t>;

// Meter types whose counters need more than the plain mapping.
inline constexpr std::int32_t kMeterTypeGeneric = 0;
inline constexpr std::int32_t kMeterTypePatterns = 850;

// Medium codes of the definition files that the mapping itself sets.
inline constexpr std::int32_t kMediumUnknown = 0;
inline constexpr std::int32_t kMediumString = 2;
inline constexpr std::int32_t kMediumDateTime = 3;
inline constexpr std::int32_t kMediumDate = 4;
inline constexpr std::int32_t kMediumTime = 5;
inline constexpr std::int32_t kMediumDurationMonths = 20;
inline constexpr std::int32_t kMediumActivePower = 25;
inline constexpr std::int32_t kMediumActiveEnergy = 26;

// Meter occurrence codes of the mapping.
inline constexpr std::uint8_t kEventMappingError = 1;
inline constexpr std::uint8_t kEventInvalidValue = 12;

class TMBusChannel : public mrapi::TChannel {
public:
    using mrapi::TChannel::TChannel;

    // The medium code that a record's quantity stands for.
    static std::int32_t RecordMedium(const TCounterResult& record);
    // True, with the medium, when the meter type gives this record (or this
    // counter) a medium of its own.
    static bool SpecialRecordMedium(std::int32_t meterType, const TCounterResult& record,
                                    std::int32_t& medium, const TMrapiCounter& counter);
};

class TMBusMeter : public mrapi::TMeter {
public:
    using mrapi::TMeter::TMeter;

    // Order := the setup entry of every slot of the result. An entry -1 is a
    // broken definition: it and the rest stay 0, an error occurrence is
    // added and the result marked failed.
    void GetMBusCounterOrder(TIntegerArray& order, std::int32_t resultIndex);
    // Fills slot p (p <= high) from the record that order[p] names.
    void StoreMBusCounters(const TCounterList& records, const TIntegerArray& order, std::int32_t resultIndex,
                           std::int32_t high);
    // Generic meters (type 0) whose result holds no counter: the first
    // energy record (else volume, mass, power) becomes slot 0, every other
    // record the next slot, in record order. A record whose value is text
    // gets a text slot.
    void StoreAllMBusRecords(const TCounterList& records, const TIntegerArray& order,
                             std::int32_t resultIndex);
    // Writes record recordIndex into slot `slot` of the result; slot may be
    // the one after the last used, which adds it.
    void StoreCounterValue(const TCounterList& records, std::int32_t recordIndex, bool setPosition,
                           bool setName, std::int32_t slot, std::int32_t position, std::int32_t resultIndex);
};

// The local date-time of log lines, "2024-03-01 12:00:05".
std::string LogDateTimeText(mrapi::TDateTime local);

}  // namespace mbus
