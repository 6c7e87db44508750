/*
 * Implements the three lists as thin wrappers over std::vector that check an index before using
 * it, so a bad one raises mrapi::EListError instead of undefined behaviour. The checks share
 * IndexError, which gives the lists the same error text. Searches are linear and report a missing
 * value as -1, not by an exception.
 */
#include "host/engine/base/Un_Collections.h"

#include "framework/Un_MrapiErrors.h"
#include "host/engine/base/Un_Utils.h"

#include <algorithm>

namespace engine {

namespace {

[[noreturn]] void IndexError(std::size_t index) {
    throw mrapi::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The index is unsigned, so a negative int from a caller wraps to a huge value and fails this one
// comparison. On an empty list every index fails.
void CheckIndex(std::size_t index, std::size_t count) {
    if (index >= count) IndexError(index);
}

}  // namespace

std::size_t TIntegerList::Add(std::int32_t value) {
    items_.push_back(value);
    return items_.size() - 1;
}

void TIntegerList::Insert(std::size_t index, std::int32_t value) {
    // An index equal to the size is valid here and appends; CheckIndex would reject it.
    if (index > items_.size()) IndexError(index);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), value);
}

void TIntegerList::Delete(std::size_t index) {
    CheckIndex(index, items_.size());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Takes a value, not an index, and leaves the list as it is when the value is absent. Removing 7
// from 7, 3, 7 gives 3, 7.
void TIntegerList::Remove(std::int32_t value) {
    auto it = std::find(items_.begin(), items_.end(), value);
    if (it != items_.end()) items_.erase(it);
}

int TIntegerList::IndexOf(std::int32_t value) const {
    auto it = std::find(items_.begin(), items_.end(), value);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

std::int32_t TIntegerList::Items(std::size_t index) const {
    CheckIndex(index, items_.size());
    return items_[index];
}

std::string TIntegerList::GetCommaText() const {
    std::string out;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // The comma goes in front of each element but the first, so none trails: 5 and -4 give
        // "5,-4".
        if (i) out += ',';
        out += std::to_string(items_[i]);
    }
    return out;
}

std::size_t TBooleanList::Add(bool value) {
    items_.push_back(value);
    return items_.size() - 1;
}

void TBooleanList::Insert(std::size_t index, bool value) {
    if (index > items_.size()) IndexError(index);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), value);
}

void TBooleanList::Delete(std::size_t index) {
    CheckIndex(index, items_.size());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TBooleanList::Items(std::size_t index) const {
    CheckIndex(index, items_.size());
    return items_[index];
}

void TBooleanList::SetItems(std::size_t index, bool value) {
    CheckIndex(index, items_.size());
    items_[index] = value;
}

std::size_t TVariantList::Add(const TVariant& value) {
    items_.push_back(value);
    return items_.size() - 1;
}

void TVariantList::Delete(std::size_t index) {
    CheckIndex(index, items_.size());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Hands out a copy, so changing the result does not change the list.
TVariant TVariantList::Items(std::size_t index) const {
    CheckIndex(index, items_.size());
    return items_[index];
}

int TVariantList::IndexOf(const TVariant& value) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (VarsEqual(items_[i], value)) return static_cast<int>(i);
    return -1;
}

}  // namespace engine
