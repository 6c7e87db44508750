// The occurrences of one meter, oldest first, each a TMrapiEvent record.
//
// TEventList carries its own multi-reader/single-writer lock: any thread may
// add while a host thread fetches. Records are copied in and out under the
// lock. The host keeps its own occurrence lists in the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"

namespace mrapi {

// A zero-filled record; the message is cut to 250 bytes on a character boundary.
TMrapiEvent MakeEvent(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::string_view message,
                      TDateTime time);

class TEventList {
public:
    std::int32_t Add(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::string_view message,
                     TDateTime time);
    std::int32_t AddRecord(const TMrapiEvent& record);
    // EListError "Event index is out of range" outside 0..Count()-1.
    void GetEvent(std::int32_t index, TMrapiEvent& out) const;
    void Delete(std::int32_t index);
    // Copies and removes the oldest occurrence in one step; nullopt when empty.
    std::optional<TMrapiEvent> TakeFirst();
    std::int32_t IndexOfOriginCode(std::uint8_t origin, std::uint8_t code) const;  // -1 when none
    std::int32_t Count() const;
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<TMrapiEvent> items_;
};

}  // namespace mrapi
