/*
 * Carries decoded M-Bus records over into the counter slots of a meter's result. For a meter with
 * defined counters, GetMBusCounterOrder collects which record each slot wants, then
 * StoreMBusCounters resolves that entry, compares the medium and passes the record to
 * StoreCounterValue. A generic meter whose result is still empty goes through StoreAllMBusRecords
 * instead, which puts the main record first and ends in the same StoreCounterValue. The shared
 * state is the result block behind GetResults(): it is copied out under a shared lock and changed
 * under a unique one, in short scopes that close before a log line or occurrence is sent.
 */
#include "drivers/mbus/Un_MBusBase.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "drivers/mbus/un_mbustexts.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_ResultList.h"
#include "framework/Un_TimeZoneYearList.h"
#include "platform/Pl_Utf.h"

namespace mbus {
namespace {

// These limits count bytes, not characters, because the texts are UTF-8. Each text is cut to its
// limit before it is written into the slot.
constexpr std::size_t kNameBytes = 63;
constexpr std::size_t kDescriptionBytes = 127;
constexpr std::size_t kUnitBytes = 5;
constexpr std::size_t kTextValueBytes = 20;
// A signed copy of the limit, so that comparisons with the signed slot numbers do not mix
// signedness.
constexpr std::int32_t kMaxSlots = static_cast<std::int32_t>(kMrapiMaxCounters);

std::string Cut(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, platform::Utf8CutLength(text, maxBytes)));
}

// The result is matched against prefixes such as "86|10|83". The join adds just one bar, so a
// longer pattern can match only if DifText or VifText separates its own parts in the same way.
std::string DifVifText(const TCounterResult& record) { return record.DifText + "|" + record.VifText; }

// substr shortens to what is there, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Medium by quantity code; 21 (extended) is decided by the extended quantity.
constexpr std::int32_t kMediumOfQuantity[] = {
    0,                       // 0 unknown
    7,  11, 15,              // energy, volume, mass
    6,  6,                   // on time, operating time
    9,  12, 16,              // power, volume flow, mass flow
    13, 13, 14, 13,          // flow, return temperature, difference, external
    17, 3,  0,               // pressure, time point, units for H.C.A.
    6,  6,                   // averaging, actuality duration
    2,  2,                   // fabrication number, enhanced id
    1,  -1, 13,              // bus address, extended, temperature
    8,  10,                  // energy, power (electricity)
    25, 26, 27, 28, 29, 30,  // active, reactive, apparent power and energy
    22, 23, 24, 18,          // voltage, current, frequency, integer
    1,                       // float
};
// RecordMedium indexes the table with any quantity below kQuantityCount. A quantity added without
// its row here stops the build rather than reading past the table.
static_assert(std::size(kMediumOfQuantity) == kQuantityCount);

// Decides the medium where the plain table holds -1. Extended quantity 33, for instance, gives 22,
// the code the plain table has for voltage; a quantity not listed here is treated as a string.
std::int32_t MediumOfExtendedQuantity(std::int32_t ext) {
    switch (ext) {
        case 24:
        case 25:
        case 26:
        case 35:
            return 18;  // storage numbers, block size, reset counter
        case 33:
            return 22;  // voltage
        case 34:
            return 23;  // current
        default:
            return kMediumString;
    }
}

// DIF/VIF beginnings of the energy and power records of type 850.
constexpr std::string_view kEnergyPatterns850[] = {"86|10|83", "86|90|40|83", "86|20|83", "86|A0|40|83"};
// These are beginnings, not whole texts: a record text that goes on after "04|AB" still counts as
// power.
constexpr std::string_view kPowerPatterns850[] = {"04|AB", "14|AB"};
constexpr std::int32_t kSetupEntryWithoutMedium = 19;

// The record that becomes slot 0 of a generic meter: the first of the
// first of these quantities that the answer has.
constexpr std::uint8_t kMainQuantities[] = {qEnergy, qVolume, qMass, qPower};

// The quantity is the outer loop, so its rank beats the record's place in the answer. With records
// power, volume, energy the result is 2, the energy record. The result is -1 when none of the four
// quantities occurs, also for an empty list.
std::int32_t MainRecord(const TCounterList& records) {
    for (std::uint8_t q : kMainQuantities)
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].Quantity == q) return static_cast<std::int32_t>(i);
    return -1;
}

// A value that does not convert to a number counts as text whatever its declared type. That gives
// the new slot a text type and spares it the conversion error in StoreCounterValue.
bool IsTextRecord(const TCounterResult& record) {
    return record.ValueType == vtText || !MBusStrToFloat(record.ValueText).has_value();
}

// The medium of a generic meter's record: a date or time by its value type,
// text as text, any other by its quantity.
std::int32_t GenericRecordMedium(const TCounterResult& record) {
    // Asked before the value type, so a record declared as a date whose text is not a number
    // becomes a string and not a date.
    if (IsTextRecord(record)) return kMediumString;
    switch (record.ValueType) {
        case vtDateTime:
            return kMediumDateTime;
        case vtDate:
            return kMediumDate;
        case vtTime:
            return kMediumTime;
        default:
            return TMBusChannel::RecordMedium(record);
    }
}

// A generic meter's new slot: the counter type of its medium and rank among
// the slots before it (amrcnd.rof), that medium and its value type.
void SetGenericCounterType(const mrapi::TMrapiResult& result, std::int32_t slot, const TCounterResult& record,
                           const mrapi::TDefinitionFiles* files, TMrapiCounter& next) {
    // Reads the earlier slots of the result, so the caller has to hold the lock, and slot must not
    // exceed the number of counters present.
    const std::int32_t medium = GenericRecordMedium(record);
    std::int32_t rank = 0;
    // Counts the earlier slots of the same medium. If slots 0 to 2 have the media 26, 22 and 26, a
    // new slot 3 of medium 26 gets rank 2.
    for (std::int32_t i = 0; i < slot; ++i)
        if (result.counters[static_cast<std::size_t>(i)].info.medium == medium) ++rank;
    next.info.counterType = mrapi::GenericCounterType(medium, rank);
    next.info.medium = medium;
    // Text is set without asking the definition files, so a string record takes the text path in
    // StoreCounterValue even when there are no files. Another medium gets value type 0 in that
    // case.
    next.info.valueType = medium == kMediumString ? ::vtText : files ? files->mediums.GetValueType(medium) : 0;
    if (files && next.info.counterType != 0) {
        char id[16];
        // The key is a dollar sign and at least four upper-case hex digits: counter type 98 looks
        // up "$0062".
        std::snprintf(id, sizeof id, "$%.4X", static_cast<unsigned>(next.info.counterType));
        mrapi::WriteShortString(next.info.code, files->counters.ReadString(id, "Code", ""));
    }
}

std::string CounterName(const TMrapiCounter& slot) { return mrapi::CounterTypeName(slot.info.counterType); }

}  // namespace

std::string LogDateTimeText(mrapi::TDateTime local) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

// ---------------------------------------------------------------------------

std::int32_t TMBusChannel::RecordMedium(const TCounterResult& record) {
    // The unit is asked before the quantity, so a record counted in months becomes a duration
    // whatever quantity it carries.
    if (record.UnitText == "month") return kMediumDurationMonths;
    // Guards the table access below: a quantity outside the table gives the unknown medium.
    if (record.Quantity >= kQuantityCount) return kMediumUnknown;
    if (record.Quantity == qExtended) return MediumOfExtendedQuantity(record.ExtQuantity);
    return kMediumOfQuantity[record.Quantity];
}

// Writes medium only when it returns true. On false the caller has to fall back on RecordMedium,
// as StoreMBusCounters does.
bool TMBusChannel::SpecialRecordMedium(std::int32_t meterType, const TCounterResult& record,
                                       std::int32_t& medium, const TMrapiCounter& counter) {
    switch (meterType) {
        case 260:
        case 261:
        case 269:
        case 270:
            // For these types the defined counter decides, not the record: only the slot with
            // setup entry 19 gets medium 0, the others go by their record's quantity.
            if (counter.info.setupEntry != kSetupEntryWithoutMedium) return false;
            medium = kMediumUnknown;
            return true;
        case kMeterTypePatterns: {
            // Here the record alone decides and the counter is ignored. A text beginning with
            // "86|20|83" gives active energy, one beginning with "14|AB" active power, and any
            // other is left to the quantity.
            const std::string text = DifVifText(record);
            for (std::string_view p : kEnergyPatterns850)
                if (StartsWith(text, p)) {
                    medium = kMediumActiveEnergy;
                    return true;
                }
            for (std::string_view p : kPowerPatterns850)
                if (StartsWith(text, p)) {
                    medium = kMediumActivePower;
                    return true;
                }
            return false;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------

void TMBusMeter::GetMBusCounterOrder(TIntegerArray& order, std::int32_t resultIndex) {
    // Filled under the lock, because it needs the slot's name, and sent after the lock is gone.
    // Still empty after the loop, it means that no slot was broken.
    std::string broken;
    {
        // A unique lock although the loop mostly reads, since a broken entry sets the result's
        // failed mark.
        std::unique_lock lock(Lock());
        mrapi::TMrapiResult& result = GetResults().GetResult(resultIndex);
        const std::int32_t count = result.UsedCount();
        // The array gets its full length before the loop, so it has one entry per used slot even
        // when the loop stops early.
        order.assign(static_cast<std::size_t>(count), 0);
        for (std::int32_t i = 0; i < count; ++i) {
            const TMrapiCounter& slot = result.counters[static_cast<std::size_t>(i)];
            if (slot.info.setupEntry == -1) {
                broken = std::string("Invalid counter definition.") + " (" + CounterName(slot) + ")";
                result.failed = 1;
                break;
            }
            order[static_cast<std::size_t>(i)] = slot.info.setupEntry;
        }
    }
    if (broken.empty()) return;
    Log(broken);
    GetEvents().Add(ooMeter, otError, kEventMappingError, broken, mrapi::UTCNow());
}

// Each slot is handled on its own: a missing record or a differing medium is reported and the next
// slot follows, while an exception ends the whole run and leaves the slots already filled as they
// are.
void TMBusMeter::StoreMBusCounters(const TCounterList& records, const TIntegerArray& order,
                                   std::int32_t resultIndex, std::int32_t high) {
    const std::int32_t meterType = MeterType();
    std::int32_t count = 0;
    {
        std::shared_lock lock(Lock());
        count = GetResults().GetResult(resultIndex).UsedCount();
    }
    // The smallest of three bounds wins: 5 used slots, high 3 and an order of 4 entries give 3. An
    // empty result or empty order gives -1 and the loop does not run.
    const std::int32_t last = std::min({count - 1, high, static_cast<std::int32_t>(order.size()) - 1});
    for (std::int32_t p = 0; p <= last; ++p) {
        const std::int32_t entry = order[static_cast<std::size_t>(p)];
        std::int32_t recordIndex = entry;
        // For this type the entry names a pattern, so the record has to be searched in each
        // answer; a negative index means that it was not found.
        if (meterType == kMeterTypePatterns) recordIndex = FindRecordByPattern(records, entry);
        TMrapiCounter slot;
        {
            std::shared_lock lock(Lock());
            // A copy for the checks and messages below, which then need no lock. Changes have to
            // go to the slot in the result, as they do further down.
            slot = GetResults().GetResult(resultIndex).counters[static_cast<std::size_t>(p)];
        }
        // A pattern without a record and an index past the end both mean that the answer lacks the
        // counter. With 10 records, entry 10 lands here. A negative index for any other type is
        // not a missing record and throws below.
        if ((recordIndex < 0 && meterType == kMeterTypePatterns) ||
            recordIndex >= static_cast<std::int32_t>(records.size())) {
            const std::string text = std::string("Counter can not be found.") + " (" + std::to_string(entry) +
                                     ") " + CounterName(slot);
            Log(text);
            GetEvents().Add(ooMeter, otError, kEventMappingError, text, mrapi::UTCNow());
            // The meter did not send it: no value, rather than the slot's 0.
            std::unique_lock lock(Lock());
            GetResults().GetResult(resultIndex).counters[static_cast<std::size_t>(p)].info.notRead = 1;
            continue;
        }
        if (recordIndex < 0)
            throw std::out_of_range("Record index " + std::to_string(recordIndex) + " is out of range");

        const TCounterResult& record = records[static_cast<std::size_t>(recordIndex)];
        std::int32_t medium = 0;
        if (!TMBusChannel::SpecialRecordMedium(meterType, record, medium, slot))
            medium = TMBusChannel::RecordMedium(record);
        // The medium found in the record replaces the defined one and the value is still stored.
        // StoreCounterValue takes a fresh copy of the slot, so the new medium survives when it
        // writes the slot back.
        if (medium != slot.info.medium) {
            const std::string text = std::string("Invalid counter medium.") + " (" + CounterName(slot) + "-" +
                                     std::to_string(medium) + ")";
            Log(text);
            GetEvents().Add(ooMeter, otWarning, kEventMappingError, text, mrapi::UTCNow());
            std::unique_lock lock(Lock());
            GetResults().GetResult(resultIndex).counters[static_cast<std::size_t>(p)].info.medium = medium;
        }
        // With both flags false the slot keeps its defined position and name, and the position
        // argument has no effect.
        StoreCounterValue(records, recordIndex, false, false, p, slot.info.position, resultIndex);
    }
}

void TMBusMeter::StoreAllMBusRecords(const TCounterList& records, const TIntegerArray& /*order*/,
                                     std::int32_t resultIndex) {
    // FillResult calls this for other meter types too, right after the defined counters; the check
    // makes it do nothing for them.
    if (MeterType() != kMeterTypeGeneric) return;
    {
        std::shared_lock lock(Lock());
        // Defined counters take precedence over the automatic ones, and a second call for the same
        // result adds nothing.
        if (GetResults().GetResult(resultIndex).UsedCount() != 0) return;
    }
    const std::int32_t first = MainRecord(records);
    if (first < 0) return;

    // The main record is moved to the front and the rest keep their order: with 4 records and the
    // main one at index 2 the sequence is 2, 0, 1, 3.
    std::vector<std::int32_t> sequence{first};
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(records.size()); ++i)
        if (i != first) sequence.push_back(i);
    std::int32_t slot = 0;
    for (std::int32_t recordIndex : sequence) {
        // Records beyond the last possible slot are dropped here; passed on, they would make
        // StoreCounterValue throw.
        if (slot >= kMaxSlots) break;
        // Slot numbers must rise one by one, because StoreCounterValue accepts no gap behind the
        // last used slot. The slot number also serves as position and so appears in the counter's
        // name.
        StoreCounterValue(records, recordIndex, true, true, slot, slot, resultIndex);
        ++slot;
    }
}

// Works on a copy of the slot, filled without a lock and written back in one step. An exception on
// the way therefore leaves the result's counters and count unchanged.
void TMBusMeter::StoreCounterValue(const TCounterList& records, std::int32_t recordIndex, bool setPosition,
                                   bool setName, std::int32_t slot, std::int32_t position,
                                   std::int32_t resultIndex) {
    if (recordIndex < 0 || recordIndex >= static_cast<std::int32_t>(records.size()))
        throw std::out_of_range("Record index " + std::to_string(recordIndex) + " is out of range");
    if (slot < 0 || slot >= kMaxSlots)
        throw std::out_of_range("Counter slot " + std::to_string(slot) + " is out of range");
    const TCounterResult& record = records[static_cast<std::size_t>(recordIndex)];

    // Everything that can fail comes before the slot is touched.
    std::string invalidValue;
    // The braces zero all fields, so whatever is not set below starts from zero in a new slot.
    TMrapiCounter next{};
    bool newSlot = false;
    {
        std::shared_lock lock(Lock());
        const mrapi::TMrapiResult& result = GetResults().GetResult(resultIndex);
        const std::int32_t used = result.UsedCount();
        // No gaps: with 3 used slots, slot 3 is added and slot 4 throws.
        if (slot > used) throw std::out_of_range("Counter slot " + std::to_string(slot) + " is out of range");
        newSlot = slot == used;
        if (!newSlot) next = result.counters[static_cast<std::size_t>(slot)];
    }
    // A generic meter's record gets the counter type of its medium; one whose
    // value is text (an identification, a name) keeps it in a text slot
    // instead of failing the readout.
    if (newSlot) {
        // The lock covers the look at the earlier slots. This has to come before the value is
        // stored, since the value type set here decides between text and number.
        std::shared_lock lock(Lock());
        SetGenericCounterType(GetResults().GetResult(resultIndex), slot, record, Files(), next);
    }

    if (setPosition) next.info.position = position;
    std::string description = record.Description;
    if (setName) {
        char number[16];
        // Pads the position to three digits: 7 becomes "007".
        std::snprintf(number, sizeof number, "%.3d", position);
        const std::string name = Cut(RecordQuantityText(record) + " (" + number + ")", kNameBytes);
        mrapi::WriteShortString(next.info.name, name);
        // The host keeps a counter's description: a generic meter's counter
        // is named by it.
        description = description.empty() ? name : name + ", " + description;
    }
    // A defined counter's description is replaced as well, by the record's. Where the name was put
    // in front, the cut takes the end of the record's description first.
    mrapi::WriteShortString(next.info.description, Cut(description, kDescriptionBytes));
    next.info.device = record.Device;
    next.info.tariff = record.Tariff;
    // Keeps the low 32 bits and their pattern: 5 stays 5, and 0xFFFFFFFF becomes -1.
    next.info.storage = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.Storage & 0xFFFFFFFF));

    // The value type may carry further bits beside the code, so it is masked before the
    // comparison.
    const bool text = (next.info.valueType & kMrapiCodeMask) == ::vtText;
    // Comes before any conversion, so a failed record with an unreadable value is marked and does
    // not throw.
    if (!record.ErrorText.empty()) {
        // A register the meter did not send, or a record whose value could
        // not be read, is no reading: not read, with the warning saying why.
        next.info.notRead = 1;
        // Empties the value so that an earlier one does not stay in the slot beside the not-read
        // mark.
        if (text)
            mrapi::WriteCounterText(next, "");
        else
            next.value.number = 0;
        mrapi::WriteShortString(next.unit, Cut(record.UnitText, kUnitBytes));
        char message[300];
        // Positions count from 0 and the message from 1: position 0 is reported as 1. A long error
        // text is cut at the buffer's size.
        std::snprintf(message, sizeof message, "%s %d (%s)",
                      "Invalid counter value. Counter order:", next.info.position + 1,
                      record.ErrorText.c_str());
        invalidValue = message;
    } else if (!text) {
        // A value stored here does not clear notRead. A slot that ReadBufferedValues marked
        // beforehand stays not read, although a number is written into it.
        const auto value = MBusStrToFloat(record.ValueText);
        if (!value)
            throw mrapi::EConvertError("'" + record.ValueText + "' is not a valid floating point value");
        next.value.number = *value;
        mrapi::WriteShortString(next.unit, Cut(record.UnitText, kUnitBytes));
    } else {
        // The unit has no field of its own here but shares the 20 bytes: an 18-byte value with
        // unit "kWh" comes to 22 and is cut after the "k".
        std::string value = Cut(record.ValueText, kTextValueBytes);
        if (!record.UnitText.empty()) value += " " + record.UnitText;
        mrapi::WriteCounterText(next, Cut(value, kTextValueBytes));
    }

    {
        std::unique_lock lock(Lock());
        mrapi::TMrapiResult& result = GetResults().GetResult(resultIndex);
        const std::int32_t used = result.UsedCount();
        if (slot < used) {
            result.counters[static_cast<std::size_t>(slot)] = next;
        } else {
            // Drops entries behind the used ones, so that the new counter lands at index used.
            // With 3 used of 10 entries, the list shrinks to 3, the counter becomes index 3 and
            // count 4.
            result.counters.resize(static_cast<std::size_t>(used));
            result.counters.push_back(next);
            result.count = used + 1;
        }
    }
    if (invalidValue.empty()) return;
    GetEvents().Add(ooMeter, otWarning, kEventInvalidValue, invalidValue, mrapi::UTCNow());
    Log(std::string("Meter occurrence") + " (" + LogDateTimeText(mrapi::UTCToLocalTime(mrapi::UTCNow())) +
        "): " + invalidValue + ".");
}

}  // namespace mbus
