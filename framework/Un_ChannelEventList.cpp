/*
 * Keeps the occurrences of a channel in arrival order and hands them out by copy, either oldest
 * undelivered first or by index. Add puts the whole list back to undelivered, the two getters mark
 * single entries, and GetStatus derives its answer from those marks. The shared lock covers each
 * call separately, so a caller that acts on GetStatus must itself keep other readers away until
 * GetNextNew.
 */
#include "framework/Un_ChannelEventList.h"

#include <mutex>

#include "framework/Un_EventList.h"
#include "framework/Un_MrapiErrors.h"

namespace mrapi {

std::int32_t TChannelEventList::Add(std::uint8_t origin, std::uint8_t type, std::uint8_t code,
                                    std::string_view message, TDateTime time) {
    const TMrapiEvent e = MakeEvent(origin, type, code, message, time);
    std::unique_lock lock(lock_);
    // With A already delivered, adding B makes GetNextNew return A again and then B.
    for (auto& item : items_) item.delivered = false;
    items_.push_back({e, false});
    return static_cast<std::int32_t>(items_.size() - 1);
}

TMrapiChannelEventState TChannelEventList::GetStatus() const {
    std::shared_lock lock(lock_);
    if (items_.empty()) return cesNone;
    for (const auto& item : items_)
        if (!item.delivered) return cesUndelivered;
    return cesDeliveredHeld;
}

void TChannelEventList::GetNextNew(TMrapiEvent& out) {
    std::unique_lock lock(lock_);
    for (auto& item : items_)
        if (!item.delivered) {
            out = item.event;
            item.delivered = true;
            return;
        }
    throw EChannelEventListError("This method cannot be called. No new events are available.");
}

void TChannelEventList::GetEvent(std::int32_t index, TMrapiEvent& out) {
    std::unique_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Channel event index is out of range");
    auto& item = items_[static_cast<std::size_t>(index)];
    out = item.event;
    item.delivered = true;
}

std::int32_t TChannelEventList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

void TChannelEventList::Clear() {
    std::unique_lock lock(lock_);
    // The next Add returns index 0 again, so earlier indexes become meaningless.
    items_.clear();
}

}  // namespace mrapi
