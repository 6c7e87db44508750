// The counter selection of one meter request, parsed from the host's
// CountersSetup text (pairs of counter position and "True"/"False").
//
// TCounterList carries its own multi-reader/single-writer lock; every member
// takes it, so channel and host threads may share one list. Items are copied
// out; SetFound marks an item in place.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace mrapi {

struct TCounterSelection {
    std::int32_t position = 0;  // 0-based position in the meter type's Counters list
    bool selected = false;
    bool found = false;  // set once a result held that position
};

class TCounterList {
public:
    void Add(const TCounterSelection& item);
    std::int32_t Count() const;
    // EListError "Counter index is out of range" outside 0..Count()-1.
    TCounterSelection GetItem(std::int32_t index) const;
    // Index of the first item with that position, else -1.
    std::int32_t IndexOfCode(std::int32_t position) const;
    void SetFound(std::int32_t index, bool found = true);
    bool IsEmpty() const { return Count() == 0; }
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<TCounterSelection> items_;
};

// Parses a counters selection; an empty text gives an empty selection. A bad
// text raises EMRAPICountersSetupParamError naming the driver.
std::unique_ptr<TCounterList> StrToCountersSetup(std::string_view text, std::string_view driverName);

}  // namespace mrapi
