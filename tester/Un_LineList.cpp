/*
 * Holds a pane's lines in one vector whose live part starts at first_, so dropping the oldest line
 * only moves that index. The public methods take the lock once and then work on the live part;
 * Append and Compact expect it to be held already, because the mutex is not recursive.
 */
#include "tester/Un_LineList.h"

#include <algorithm>

namespace tester {

void TLineList::Compact() {
    // Dropped lines are erased in batches, so each drop costs no move of the list.
    if (first_ >= 1024) {
        // The 1,024th drop erases all dropped lines together, after which index 0 is live again.
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

void TLineList::Add(const std::string& text, TLineColor colour) {
    std::lock_guard guard(lock_);
    Append(text, colour);
}

void TLineList::AddProgress(const std::string& text, TLineColor colour, bool replaceLast) {
    std::lock_guard guard(lock_);
    if (replaceLast && lines_.size() > first_) lines_.pop_back();
    Append(text, colour);
}

void TLineList::Append(const std::string& text, TLineColor colour) {
    // With 4,097 live lines one goes and one comes, so the count stays there; with 4,096 it still
    // grows.
    if (lines_.size() - first_ > kMaxLines - 1) {
        ++first_;
        Compact();
    }
    lines_.push_back({text, colour});
    // Counted in bytes, and not lowered when the longest line is dropped.
    maxLength_ = std::max(maxLength_, text.size());
}

std::size_t TLineList::Count() const {
    std::lock_guard guard(lock_);
    return lines_.size() - first_;
}

TLineList::TLine TLineList::Line(std::size_t index) const {
    std::lock_guard guard(lock_);
    if (index >= lines_.size() - first_) return {};
    return lines_[first_ + index];
}

std::vector<TLineList::TLine> TLineList::Copy() const {
    std::lock_guard guard(lock_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(first_), lines_.end()};
}

void TLineList::Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
    first_ = 0;
    maxLength_ = 0;
}

std::size_t TLineList::MaxLength() const {
    std::lock_guard guard(lock_);
    return maxLength_;
}

}  // namespace tester
