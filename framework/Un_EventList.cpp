/*
 * Keeps occurrences in a vector in order of arrival, behind a shared mutex. Add builds the record
 * through MakeEvent before it locks, so other threads don't wait for the text conversion. Delete
 * and TakeFirst shift the later records down by one, so an index from Add, Count or
 * IndexOfOriginCode holds only until an earlier record is removed.
 */
#include "framework/Un_EventList.h"

#include <cstring>
#include <mutex>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

namespace mrapi {

TMrapiEvent MakeEvent(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::string_view message,
                      TDateTime time) {
    TMrapiEvent e;
    // Also clears any padding and message bytes that the assignments below leave unwritten.
    std::memset(&e, 0, sizeof e);
    e.origin = origin;
    e.type = type;
    e.code = code;
    WriteShortString(e.message, message);
    e.time = time;
    return e;
}

std::int32_t TEventList::Add(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::string_view message,
                             TDateTime time) {
    const TMrapiEvent e = MakeEvent(origin, type, code, message, time);
    std::unique_lock lock(lock_);
    items_.push_back(e);
    // Read under the same lock as the push_back, so a concurrent Add cannot make this the index of
    // another record.
    return static_cast<std::int32_t>(items_.size() - 1);
}

std::int32_t TEventList::AddRecord(const TMrapiEvent& record) {
    // Rebuilds the record from its fields instead of copying its bytes, so anything outside these
    // five fields ends up zero.
    return Add(record.origin, record.type, record.code, ReadShortString(record.message), record.time);
}

void TEventList::GetEvent(std::int32_t index, TMrapiEvent& out) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Event index is out of range");
    out = items_[static_cast<std::size_t>(index)];
}

void TEventList::Delete(std::int32_t index) {
    std::unique_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Event index is out of range");
    items_.erase(items_.begin() + index);
}

std::optional<TMrapiEvent> TEventList::TakeFirst() {
    // The exclusive lock covers the empty test, the copy and the erase, so two threads can never
    // take the same record, as they could with separate GetEvent and Delete calls.
    std::unique_lock lock(lock_);
    if (items_.empty()) return std::nullopt;
    const TMrapiEvent e = items_.front();
    items_.erase(items_.begin());
    return e;
}

std::int32_t TEventList::IndexOfOriginCode(std::uint8_t origin, std::uint8_t code) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].origin == origin && items_[i].code == code) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TEventList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

void TEventList::Clear() {
    std::unique_lock lock(lock_);
    items_.clear();
}

}  // namespace mrapi
