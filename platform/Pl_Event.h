// Auto-reset events on Linux eventfd descriptors.
//
// TEvent owns one eventfd. Set() wakes one waiter; a successful Wait() resets
// the event (auto-reset). The descriptor number is what crosses the driver
// interface as an event handle: the host creates and waits, the driver only
// calls SetEventHandle() on it. Thread-safe: any thread may set, one waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class EEventError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TEvent {
public:
    TEvent();  // throws EEventError when no descriptor can be had
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    TEvent(TEvent&& other) noexcept;
    TEvent& operator=(TEvent&& other) noexcept;

    void Set() const;
    // True when the event was set within the timeout; the event is then reset.
    bool Wait(std::chrono::milliseconds timeout) const;
    // Resets without waiting; true when the event had been set.
    bool Reset() const;

    std::int32_t Handle() const { return fd_; }

private:
    int fd_;
};

// Waits until any of the events is set, without resetting it; false when
// the timeout passed first.
bool WaitAny(const std::vector<const TEvent*>& events, std::chrono::milliseconds timeout);

// Sets the event behind a handle that another party owns. A handle of -1 is
// no event and is ignored.
void SetEventHandle(std::int32_t handle);

}  // namespace platform
