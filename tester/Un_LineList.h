// The lines of one of the tester's panes, each with its colour, shared
// between the driver's threads that append and the main thread that paints,
// empties and exports. Every step runs under the list's own lock; the
// caller posts its change message after the call returns.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tester/Un_TesterPrint.h"

namespace tester {

class TLineList {
public:
    // A pane holds at most this many lines: above 4,096 the first one goes
    // before the next is appended.
    static constexpr std::size_t kMaxLines = 4097;

    struct TLine {
        std::string text;
        TLineColor colour = clWindowText;
    };

    // Drops the first line when the list holds more than 4,096, then appends.
    void Add(const std::string& text, TLineColor colour);
    // A scan's progress line: replaces the last line when asked and there is
    // one; no line cap.
    void AddProgress(const std::string& text, TLineColor colour, bool replaceLast);
    std::size_t Count() const;
    TLine Line(std::size_t index) const;  // empty for an index past the end
    std::vector<TLine> Copy() const;
    void Clear();
    std::size_t MaxLength() const;  // the longest line seen since the last Clear

private:
    mutable std::mutex lock_;
    std::vector<TLine> lines_;
    std::size_t first_ = 0;  // lines before it were dropped (kept to avoid moving on every drop)
    std::size_t maxLength_ = 0;
    // Appends a line, dropping the oldest beyond kMaxLines; lock held.
    void Append(const std::string& text, TLineColor colour);
    void Compact();
};

}  // namespace tester
