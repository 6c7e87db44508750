// The undelivered results (readouts) of one meter, oldest first, and the two
// operations that prefill a result from the definition files and filter it by
// the host's counter selection.
//
// TResultList carries its own multi-reader/single-writer lock; every member
// takes it. GetResult hands out the result in place: results are held by
// pointer, so a reference stays valid while others are added, until that
// result is deleted or the list cleared. The channel thread that fills values
// in place and a host thread that copies a result out serialise on the
// meter's own lock, as they do for NewResult and ApplyCountersSetup.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"

namespace mrapi {

class TCounterList;
class TEventList;
struct TDefinitionFiles;

struct TMrapiResult {
    // The used slots only: a result waiting to be fetched keeps what the
    // meter delivered, not the 256 slots of the readout record.
    std::vector<TMrapiCounter> counters;
    std::int32_t count = 0;  // used slots, 0..256 (and never more than counters holds)
    std::uint8_t failed = 0;
    TDateTime time = 0;
    std::string meterId;            // at most 20 bytes
    std::string fabricationNumber;  // at most 20 bytes

    // The used slot count clamped to the slot area, whatever count holds.
    std::int32_t UsedCount() const;
    // Removes slot index, moving the slots behind it one place forward.
    void RemoveSlot(std::int32_t index);
    // Copies the result into a readout record (pending flags untouched).
    void CopyTo(TMrapiMeterReadout& readout) const;
};

class TResultList {
public:
    // Copies count slots (clamped to 0..256) into a new result; answers its index.
    std::int32_t Add(const TMrapiCounter* counters, std::int32_t count, std::string_view meterId,
                     std::string_view fabricationNumber, TDateTime time, bool failed);
    // EListError "Result index is out of range" outside 0..Count()-1.
    TMrapiResult& GetResult(std::int32_t index) const;
    void Delete(std::int32_t index);
    void MoveFirstToEnd();
    std::int32_t Count() const;
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<std::unique_ptr<TMrapiResult>> items_;
};

// Meter occurrences raised by the two operations below (origin meter, type warning).
inline constexpr std::uint8_t kEventNewCounter = 6;
inline constexpr std::uint8_t kEventMissingCounter = 7;

// Fills slots (zeroed first, 256 entries) with the meter type's counters that
// the selection lets through and answers how many; raises occurrences 6 and 7
// into events and marks the selection items found. Throws EMrapiError
// "File amrmtp.rof is corrupted." for a bad definition entry.
std::int32_t BuildResultCounters(const TDefinitionFiles& files, std::int32_t meterType, TCounterList& selection,
                                 TEventList& events, TMrapiCounter* slots);

// TMeter.NewResult without the meter's lock (the caller holds it): appends a
// prefilled result (time UTC now, not failed, empty identifiers) and answers
// its index.
std::int32_t NewResult(const TDefinitionFiles& files, std::int32_t meterType, TCounterList& selection,
                       TEventList& events, TResultList& results);

// TMeter.ApplyCountersSetup without the meter's lock: removes the slots that
// are not selected or not read, raising occurrences 6 and 7. Nothing happens
// for an empty selection.
void ApplyCountersSetup(TCounterList& selection, TEventList& events, TMrapiResult& result);

}  // namespace mrapi
