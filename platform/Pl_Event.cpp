/*
 * Builds an auto-reset event on the counter of an eventfd: setting adds to it, and reading it
 * empties it. Wait combines poll with Reset, so it consumes the event, while WaitAny only polls
 * and leaves the caller to reset whichever event was set.
 */
#include "platform/Pl_Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

// Non-blocking, so that the read in Reset returns at once when the event is not set.
TEvent::TEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw EEventError(std::string("Cannot create event: ") + std::strerror(errno));
}

TEvent::~TEvent() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, which the destructor skips and SetEventHandle ignores.
TEvent::TEvent(TEvent&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TEvent& TEvent::operator=(TEvent&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TEvent::Set() const { SetEventHandle(fd_); }

bool TEvent::Reset() const {
    std::uint64_t value = 0;
    // One read takes the whole count: after three calls of Set, the first Reset gives true and the
    // next false.
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool TEvent::Wait(std::chrono::milliseconds timeout) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tried before the clock is checked, so an event already set is caught even with a timeout
        // of zero. It also runs again after each wakeup, since another reader may have emptied the
        // counter in between.
        if (Reset()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return false;
        if (rc == 0) return Reset();
    }
}

bool WaitAny(const std::vector<const TEvent*>& events, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (const TEvent* e : events) fds.push_back({e->Handle(), POLLIN, 0});
    if (fds.empty()) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Clamped because poll takes a negative timeout as waiting without end.
        const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

void SetEventHandle(std::int32_t handle) {
    if (handle < 0) return;
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) still leaves the event set.
    [[maybe_unused]] ssize_t n = ::write(handle, &one, sizeof one);
}

}  // namespace platform
