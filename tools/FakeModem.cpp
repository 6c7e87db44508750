/*
 * Plays the modem end of a pseudo-terminal, with one thread that reads the master side and writes
 * the replies. Serve gathers characters into command lines for HandleCommand, or, once a dial has
 * connected, passes the bytes to the meter handler until the escape arrives. The setters, the
 * getters and Send work from other threads on the same state under one mutex, which the serving
 * thread holds while it processes input but not while it polls.
 */
#include "tools/FakeModem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tools {

namespace {
// Also the pace of the noise, which is sent at most once per poll.
constexpr int kPollMs = 20;
}

TFakeModem::TFakeModem() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("Cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    // Raw line on both sides; the slave stays open here so the master never
    // sees a hang-up while the communicator closes and reopens the port.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    // A communicator that stops reading must not block the modem's thread.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    devicePath_ = name;
    // Started last, so the thread finds both descriptors ready.
    thread_ = std::thread([this] { Serve(); });
}

TFakeModem::~TFakeModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(master_);
    ::close(slave_);
}

// Restarting the count makes the next dial take the first entry of the new list.
void TFakeModem::SetDialResults(std::vector<std::string> results) {
    std::lock_guard lock(mutex_);
    dialResults_ = std::move(results);
    dials_ = 0;
}

// These replies are looked up before dialing, so one set for a dial command replaces the call and
// leaves the modem in command mode.
void TFakeModem::SetCommandReply(const std::string& command, const std::string& reply) {
    std::lock_guard lock(mutex_);
    replies_[command] = reply;
}

void TFakeModem::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void TFakeModem::SetEcho(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

// Copied at CONNECT, so a change during a call takes effect with the next one.
void TFakeModem::SetNoiseAfterConnect(int steps) {
    std::lock_guard lock(mutex_);
    noiseSteps_ = steps;
}

void TFakeModem::SetMeter(MeterHandler meter) {
    std::lock_guard lock(mutex_);
    meter_ = std::move(meter);
}

std::vector<std::string> TFakeModem::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int TFakeModem::EscapeCount() const {
    std::lock_guard lock(mutex_);
    return escapes_;
}

bool TFakeModem::InDataMode() const {
    std::lock_guard lock(mutex_);
    return dataMode_;
}

// Takes no lock itself: its callers already hold mutex_, which is not recursive.
void TFakeModem::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // full or gone: the far side drops the rest, as a line would
        }
        done += static_cast<std::size_t>(n);
    }
}

// Outside a call the bytes are dropped, not kept for later.
void TFakeModem::Send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (dataMode_) Write(bytes);
}

void TFakeModem::Reply(const std::string& word) {
    if (!word.empty()) Write("\r\n" + word + "\r\n");
}

// Called with the lock held.
void TFakeModem::HandleCommand(const std::string& command) {
    // Recorded before the silence check, so a silent modem still shows what it was sent.
    commands_.push_back(command);
    if (silent_) return;
    if (echo_) Write(command + "\r");
    if (const auto it = replies_.find(command); it != replies_.end()) {
        Reply(it->second);
        return;
    }
    if (command.rfind("ATD", 0) == 0) {
        // With {"BUSY", "CONNECT"} the dials use index 0, 1, 1 and so on. An empty list means
        // silence.
        const std::string result =
            dialResults_.empty() ? std::string() : dialResults_[std::min(dials_, dialResults_.size() - 1)];
        ++dials_;
        if (result == "CONNECT") {
            Write("\r\nCONNECT 9600\r\n");
            dataMode_ = true;
            data_.clear();
            noiseLeft_ = noiseSteps_;
        } else {
            Reply(result);
        }
        return;
    }
    Reply(command.rfind("AT", 0) == 0 ? "OK" : "ERROR");
}

void TFakeModem::Serve() {
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        std::lock_guard lock(mutex_);
        // No input in this step. A negative noiseLeft_ is not counted down, so that noise lasts as
        // long as the call.
        if (ready <= 0 || !(p.revents & POLLIN)) {
            if (dataMode_ && noiseLeft_ != 0) {
                Write("~");
                if (noiseLeft_ > 0) --noiseLeft_;
            }
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof(buf));
        if (n <= 0) continue;
        const std::string chunk(buf, static_cast<std::size_t>(n));
        if (dataMode_) {
            data_ += chunk;
            // The escape comes alone after a pause, whatever the meter left unread.
            if (data_.ends_with("+++")) {
                ++escapes_;
                dataMode_ = false;
                data_.clear();
                if (!silent_) Reply("OK");
                continue;
            }
            // The handler runs with mutex_ held, so it must not call Send or the setters of this
            // modem: that would deadlock. What it leaves in data_ is offered again with the next
            // chunk.
            if (meter_) Write(meter_(data_));
            continue;
        }
        // line_ outlives the chunk, so a command split over several reads is still put together.
        for (const char c : chunk) {
            if (c == '\r') {
                if (!line_.empty()) HandleCommand(line_);
                line_.clear();
            } else if (c != '\n') {
                line_ += c;
            }
        }
    }
}

}  // namespace tools
