// The occurrences of one channel, each with a delivered mark. A new
// occurrence makes the whole list due again, so the host receives every held
// occurrence once more after each addition.
//
// TChannelEventList carries its own multi-reader/single-writer lock; records
// are copied out under it, and marking as delivered takes the write lock.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"

namespace mrapi {

class EChannelEventListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TChannelEventList {
public:
    // Marks every held occurrence not delivered, then appends the new one.
    std::int32_t Add(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::string_view message,
                     TDateTime time);
    // cesNone when empty, cesUndelivered when one is not delivered, else cesDeliveredHeld.
    TMrapiChannelEventState GetStatus() const;
    // Copies the first occurrence not delivered and marks it; throws
    // EChannelEventListError when there is none.
    void GetNextNew(TMrapiEvent& out);
    // Copies an occurrence and marks it delivered; EListError "Channel event
    // index is out of range" outside 0..Count()-1.
    void GetEvent(std::int32_t index, TMrapiEvent& out);
    std::int32_t Count() const;
    void Clear();

private:
    struct TItem {
        TMrapiEvent event;
        bool delivered;
    };
    mutable std::shared_mutex lock_;
    std::vector<TItem> items_;
};

}  // namespace mrapi
