/*
 * Holds a meter's results and shapes their counter slots by a selection. NewResult has
 * BuildResultCounters fill a temporary slot array from the definition files, and TResultList::Add
 * stores a copy of the used part; ApplyCountersSetup thins out an existing result in place. Both
 * paths run Selected over the counters first and RaiseMissingCounters last, because the second
 * reports whatever the first left unmarked in the selection. The list lock covers the list itself,
 * not the contents of a result handed out by GetResult.
 */
#include "framework/Un_ResultList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/Un_CounterIniFile.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_EventList.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_TimeZoneYearList.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace {

constexpr std::int32_t kMaxSlots = static_cast<std::int32_t>(kMrapiMaxCounters);
constexpr std::size_t kIdentifierBytes = 20;

std::string Cut(std::string_view text, std::size_t bytes) {
    return std::string(text.substr(0, platform::Utf8CutLength(text, bytes)));
}

void RaiseNewCounter(TEventList& events, std::int32_t counterType, std::int32_t position) {
    char buf[256];
    // Positions count from 0 but the text counts from 1, so position 0 is reported as order 1. A
    // name too long for the buffer is truncated.
    std::snprintf(buf, sizeof buf, "New counter was added. Name: %s, counter order: %d",
                  CounterTypeName(counterType).c_str(), position + 1);
    events.Add(ooMeter, otWarning, kEventNewCounter, buf, UTCNow());
}

void RaiseMissingCounters(TCounterList& selection, TEventList& events) {
    for (std::int32_t i = 0; i < selection.Count(); ++i) {
        const TCounterSelection item = selection.GetItem(i);
        if (item.found) continue;
        // Widened to 64 bits before adding 1, so position 2147483647 prints as 2147483648 instead
        // of overflowing.
        events.Add(ooMeter, otWarning, kEventMissingCounter,
                   "Missing counter. Counter order: " + std::to_string(static_cast<std::int64_t>(item.position) + 1),
                   UTCNow());
    }
}

// Whether the selection lets the counter at position through; marks the item found.
bool Selected(TCounterList& selection, TEventList& events, std::int32_t counterType, std::int32_t position) {
    // The lookup goes by position within the meter type; the counter type only serves the event
    // text. A counter the selection does not know is let through with a warning.
    const std::int32_t index = selection.IndexOfCode(position);
    if (index < 0) {
        RaiseNewCounter(events, counterType, position);
        return true;
    }
    // Marked whether or not the item is selected, so a deselected counter is not reported as
    // missing afterwards.
    selection.SetFound(index);
    return selection.GetItem(index).selected;
}

}  // namespace

std::int32_t TMrapiResult::UsedCount() const {
    // With 10 slots held, a count of 300 gives 10 and a count of -1 gives 0.
    return std::clamp(count, 0, std::min(kMaxSlots, static_cast<std::int32_t>(counters.size())));
}

void TMrapiResult::RemoveSlot(std::int32_t index) {
    const std::int32_t used = UsedCount();
    if (index < 0 || index >= used) throw EListError("Counter index is out of range");
    counters.erase(counters.begin() + index);
    // Derived from the clamped value, so a removal also brings an out-of-range count back in line.
    count = used - 1;
}

void TMrapiResult::CopyTo(TMrapiMeterReadout& readout) const {
    WriteShortString(readout.meterId, meterId);
    WriteShortString(readout.fabricationNumber, fabricationNumber);
    readout.readingTime = time;
    const std::int32_t used = UsedCount();
    // The whole array is cleared first, so slots from used onwards do not keep data from an
    // earlier use of the record.
    std::memset(readout.counters, 0, sizeof readout.counters);
    if (used > 0) std::memcpy(readout.counters, counters.data(), static_cast<std::size_t>(used) * sizeof(TMrapiCounter));
    readout.count = used;
}

std::int32_t TResultList::Add(const TMrapiCounter* counters, std::int32_t count, std::string_view meterId,
                              std::string_view fabricationNumber, TDateTime time, bool failed) {
    auto result = std::make_unique<TMrapiResult>();
    // A null array counts as no slots, whatever count says.
    const std::int32_t used = counters ? std::clamp(count, 0, kMaxSlots) : 0;
    result->counters.assign(counters, counters + used);
    result->count = used;
    result->failed = failed ? 1 : 0;
    result->time = time;
    result->meterId = Cut(meterId, kIdentifierBytes);
    result->fabricationNumber = Cut(fabricationNumber, kIdentifierBytes);
    // The result is complete before the lock is taken, so other threads wait only for the append,
    // which also fixes the index.
    std::unique_lock lock(lock_);
    items_.push_back(std::move(result));
    return static_cast<std::int32_t>(items_.size() - 1);
}

TMrapiResult& TResultList::GetResult(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Result index is out of range");
    return *items_[static_cast<std::size_t>(index)];
}

void TResultList::Delete(std::int32_t index) {
    std::unique_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Result index is out of range");
    items_.erase(items_.begin() + index);
}

void TResultList::MoveFirstToEnd() {
    std::unique_lock lock(lock_);
    // Only the pointers move, so references to results stay valid while indexes change: A, B, C
    // becomes B, C, A.
    if (items_.size() > 1) std::rotate(items_.begin(), items_.begin() + 1, items_.end());
}

std::int32_t TResultList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

void TResultList::Clear() {
    std::unique_lock lock(lock_);
    items_.clear();
}

std::int32_t BuildResultCounters(const TDefinitionFiles& files, std::int32_t meterType, TCounterList& selection,
                                 TEventList& events, TMrapiCounter* slots) {
    // Every entry is checked before any occurrence is raised, so a corrupt
    // definition leaves neither a half result nor stray occurrences.
    const auto counters = MeterTypeCounters(files.meterTypes, meterType);
    // Clears all the slots, not just those filled below, so the caller's array must have the full
    // kMrapiMaxCounters entries.
    std::memset(slots, 0, kMrapiMaxCounters * sizeof(TMrapiCounter));
    const bool all = selection.IsEmpty();
    std::int32_t used = 0;
    for (std::size_t j = 0; j < counters.size(); ++j) {
        const auto position = static_cast<std::int32_t>(j);
        if (!all && !Selected(selection, events, counters[j].code, position)) continue;
        // The position stays that of the definition while slots are packed: with the second of
        // three counters deselected, slot 1 holds position 2.
        FillCounterInfo(files, counters[j], position, slots[used].info);
        ++used;
    }
    // A meter type without counters raises no missing-counter events, even if the selection has
    // items.
    if (!all && !counters.empty()) RaiseMissingCounters(selection, events);
    return used;
}

std::int32_t NewResult(const TDefinitionFiles& files, std::int32_t meterType, TCounterList& selection,
                       TEventList& events, TResultList& results) {
    auto slots = std::make_unique<TMrapiCounter[]>(kMrapiMaxCounters);
    const std::int32_t used = BuildResultCounters(files, meterType, selection, events, slots.get());
    return results.Add(slots.get(), used, "", "", UTCNow(), false);
}

void ApplyCountersSetup(TCounterList& selection, TEventList& events, TMrapiResult& result) {
    if (selection.IsEmpty()) return;
    result.count = result.UsedCount();
    // Runs from the back because RemoveSlot shifts later slots forward; those have already been
    // checked, so none is skipped.
    for (std::int32_t i = result.count - 1; i >= 0; --i) {
        const TMrapiCounterInfo& info = result.counters[i].info;
        const bool selected = Selected(selection, events, info.counterType, info.position);
        // A counter that was not read goes even if selected, but Selected has already marked it
        // found, so it raises no missing-counter event.
        if (!selected || info.notRead != 0) result.RemoveSlot(i);
    }
    RaiseMissingCounters(selection, events);
}

}  // namespace mrapi
