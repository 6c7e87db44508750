/*
 * Opens a pseudo-terminal pair and serves its master end. Reads return at once, and writes wait a
 * limited time for the other side to make room. Waiting for input and reading the line format are
 * handed to the functions shared with the serial port. A descriptor of -1 marks an end as closed,
 * and moving leaves that value behind so that each descriptor is closed once.
 */
#include "platform/Pl_Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

TPtyPair::TPtyPair() {
    char name[256] = {};
    termios raw{};
    // openpty applies this record to the slave, so nothing is echoed or translated even before its
    // user sets a format.
    cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw EPtyError(std::string("Cannot open a pseudo-terminal: ") + std::strerror(errno));
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

TPtyPair::~TPtyPair() { CloseAll(); }

TPtyPair::TPtyPair(TPtyPair&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      slavePath_(std::move(other.slavePath_)) {}

TPtyPair& TPtyPair::operator=(TPtyPair&& other) noexcept {
    if (this != &other) {
        CloseAll();
        master_ = std::exchange(other.master_, -1);
        slave_ = std::exchange(other.slave_, -1);
        slavePath_ = std::move(other.slavePath_);
    }
    return *this;
}

void TPtyPair::CloseAll() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

std::size_t TPtyPair::Read(char* buffer, std::size_t max) {
    if (master_ < 0) return 0;
    const ssize_t n = ::read(master_, buffer, max);
    // EAGAIN, the usual answer when nothing is waiting, becomes 0 like other errors.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TPtyPair::Write(std::string_view bytes) {
    while (!bytes.empty() && master_ >= 0) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw EPtyError(std::string("Cannot write to pseudo-terminal: ") + std::strerror(errno));
        // The buffer is full here. Each wait gets a fresh second, so the limit applies to a
        // standstill and not to the whole transfer.
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) throw EPtyError("Cannot write to pseudo-terminal: nobody reads");
    }
}

TLineWait TPtyPair::WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const {
    return WaitDescriptorReadable(master_, timeout, wakeFd);
}

TSerialLineFormat TPtyPair::SlaveLineFormat() const { return ReadSerialLineFormat(slave_); }

}  // namespace platform
