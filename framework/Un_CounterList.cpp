/*
 * Holds the counter choices of a request behind a shared mutex and builds them from
 * comma-separated text. StrToCountersSetup throws before it returns anything, so a caller gets a
 * complete list or none. Each member locks separately, so an index from IndexOfCode can be out of
 * date by the time SetFound uses it if another thread calls Clear; SetFound therefore checks the
 * range again.
 */
#include "framework/Un_CounterList.h"

#include <mutex>
#include <string>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"

namespace mrapi {

void TCounterList::Add(const TCounterSelection& item) {
    std::unique_lock lock(lock_);
    items_.push_back(item);
}

std::int32_t TCounterList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

TCounterSelection TCounterList::GetItem(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Counter index is out of range");
    return items_[static_cast<std::size_t>(index)];
}

std::int32_t TCounterList::IndexOfCode(std::int32_t position) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].position == position) return static_cast<std::int32_t>(i);
    return -1;
}

void TCounterList::SetFound(std::int32_t index, bool found) {
    std::unique_lock lock(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        throw EListError("Counter index is out of range");
    items_[static_cast<std::size_t>(index)].found = found;
}

void TCounterList::Clear() {
    std::unique_lock lock(lock_);
    items_.clear();
}

std::unique_ptr<TCounterList> StrToCountersSetup(std::string_view text, std::string_view driverName) {
    auto list = std::make_unique<TCounterList>();
    const auto items = ReadCommaText(text);
    // Builds the exception without throwing it, so both checks below raise the same text.
    auto invalid = [&] {
        return EMRAPICountersSetupParamError(CountersSetupErrorText(driverName));
    };
    if (items.size() % 2 != 0) throw invalid();
    // The even count checked above makes items[i + 1] valid. "0,True,3,False" gives positions 0
    // (selected) and 3 (not selected); "0,True,3" has three items and was already refused.
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const auto position = TryStrToInt(items[i]);
        const auto selected = TryStrToBool(items[i + 1]);
        if (!position || !selected) throw invalid();
        list->Add({*position, *selected, false});
    }
    return list;
}

}  // namespace mrapi
