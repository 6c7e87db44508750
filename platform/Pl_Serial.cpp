// termios2 (the kernel's own terminal record) carries any line speed; the C
// library's <termios.h> would clash with it, so this file speaks to the
// terminal through ioctl alone.
#include "platform/Pl_Serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string OsError(int code) { return std::strerror(code); }

// Pairs a speed with its bit pattern in c_cflag. Encode searches the table by baud and
// ReadSerialLineFormat by code, so one entry serves both directions.
struct TSpeed {
    std::uint32_t baud;
    unsigned code;
};
// Speeds with a constant of their own; any other goes as BOTHER.
constexpr TSpeed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                              {150, B150},       {200, B200},       {300, B300},       {600, B600},
                              {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                              {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                              {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Changes settings already read from the device, so flags not named here keep their values. The
// checks come before the first change, so a throw leaves t as it was.
void Encode(termios2& t, const TSerialLineFormat& f, const std::string& device) {
    if (f.stopBits == TSerialStopBits::OneAndHalf)
        throw ESerialError("Cannot set 1.5 stop bits on " + device + ": Linux serial lines offer 1 or 2 only");
    if (f.dataBits < 5 || f.dataBits > 8)
        throw ESerialError("Cannot set " + std::to_string(f.dataBits) + " data bits on " + device);
    if (f.baudRate == 0) throw ESerialError("Cannot set line speed 0 on " + device);
    // Raw: no line editing, no echo, no translation, no flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The new values are or-ed in below, so the old ones must be cleared first. The input speed
    // has a field of its own, IBSHIFT bits higher in the same word.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    // CREAD turns the receiver on, and CLOCAL ignores the carrier signal, so a line without one
    // still works.
    t.c_cflag |= CREAD | CLOCAL;
    switch (f.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (f.parity) {
        case TSerialParity::None: break;
        case TSerialParity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case TSerialParity::Even: t.c_cflag |= PARENB; break;
        // CMSPAR makes the parity bit constant: 1 together with PARODD (mark), 0 without it
        // (space).
        case TSerialParity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case TSerialParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (f.stopBits == TSerialStopBits::Two) t.c_cflag |= CSTOPB;
    // BOTHER makes the kernel take the speed from c_ispeed and c_ospeed. 9600 is found in the
    // table and becomes B9600; 250000 is not, so the code stays BOTHER and the number itself
    // counts.
    unsigned code = BOTHER;
    for (const auto& s : kSpeeds)
        if (s.baud == f.baudRate) code = s.code;
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = f.baudRate;
    t.c_ospeed = f.baudRate;
    // With both values at zero a read returns at once with what is there, instead of waiting for a
    // first byte or a timer.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

TSerialLineFormat ReadSerialLineFormat(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) throw ESerialError("Cannot read line settings: " + OsError(errno));
    TSerialLineFormat f;
    // The numeric speed stands for BOTHER and for codes outside the table; a table match replaces
    // it.
    f.baudRate = t.c_ospeed;
    const unsigned code = t.c_cflag & CBAUD;
    for (const auto& s : kSpeeds)
        if (s.code == code) f.baudRate = s.baud;
    switch (t.c_cflag & CSIZE) {
        case CS5: f.dataBits = 5; break;
        case CS6: f.dataBits = 6; break;
        case CS7: f.dataBits = 7; break;
        default: f.dataBits = 8; break;
    }
    // PARENB is tested first, since the other two flags have no effect without it.
    if (!(t.c_cflag & PARENB))
        f.parity = TSerialParity::None;
    else if (t.c_cflag & CMSPAR)
        f.parity = (t.c_cflag & PARODD) ? TSerialParity::Mark : TSerialParity::Space;
    else
        f.parity = (t.c_cflag & PARODD) ? TSerialParity::Odd : TSerialParity::Even;
    // A single bit holds the stop bits, so OneAndHalf cannot come back from here.
    f.stopBits = (t.c_cflag & CSTOPB) ? TSerialStopBits::Two : TSerialStopBits::One;
    return f;
}

// The order of the tests ranks the outcomes: a wake goes before data, and data goes before a
// hangup, so bytes that arrived before the line dropped can still be read. A failure of poll
// itself is reported as Timeout.
TLineWait WaitDescriptorReadable(int fd, std::chrono::milliseconds timeout, int wakeFd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With a count of 1 poll does not look at the second entry, so a wakeFd of -1 does no harm.
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    int rc;
    do {
        // A negative timeout waits without limit.
        rc = ::poll(p, n, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return TLineWait::Timeout;
    if (n == 2 && (p[1].revents & POLLIN)) return TLineWait::Woken;
    if (p[0].revents & POLLIN) return TLineWait::Readable;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return TLineWait::Hangup;
    return TLineWait::Timeout;
}

TSerialPort::~TSerialPort() { Close(); }

TSerialPort::TSerialPort(TSerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(std::move(other.device_)) {}

TSerialPort& TSerialPort::operator=(TSerialPort&& other) noexcept {
    if (this != &other) {
        // The port held so far must be released first, or its descriptor would be lost when fd_ is
        // overwritten.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        device_ = std::move(other.device_);
    }
    return *this;
}

// Closes any earlier port first and cleans up after each failing step, so the object is closed
// whenever this throws.
void TSerialPort::Open(const std::string& device, const TSerialLineFormat& format) {
    Close();
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK lets open
    // return without waiting for a carrier, and Read and Write rely on it later.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ESerialError("Cannot open serial port " + device + ": " + OsError(errno));
    termios2 t{};
    // The settings read here are not used further; the call proves that the device is a terminal.
    // An ordinary file fails with ENOTTY.
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        const int e = errno;
        ::close(fd);
        throw ESerialError("Cannot open serial port " + device + ": " + OsError(e));
    }
    // From here on, further opens of the device fail with EBUSY, except for privileged processes.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // close may change errno, so the cause is saved for the message.
        const int e = errno;
        ::close(fd);
        throw ESerialError("Cannot open serial port " + device + " exclusively: " + OsError(e));
    }
    // SetLineFormat works on the members, so they are set before the call; the handler below
    // undoes this through Close.
    fd_ = fd;
    device_ = device;
    try {
        SetLineFormat(format);
    } catch (...) {
        Close();
        throw;
    }
    // Bytes from before the port was ours do not belong to any exchange.
    ::ioctl(fd_, TCFLSH, TCIOFLUSH);
}

// Does nothing on a closed port, so the destructor, Open and move assignment call it without
// asking. device_ keeps the last name.
void TSerialPort::Close() {
    if (fd_ < 0) return;
    // The exclusive mark stays on the terminal while others hold it open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// Reads the current settings, lets Encode replace its part and writes the whole record back.
// TCSETS2 does not wait for pending output, so bytes still queued may leave in the new format.
void TSerialPort::SetLineFormat(const TSerialLineFormat& format) {
    if (fd_ < 0) throw ESerialError("Serial port is not open");
    termios2 t{};
    if (::ioctl(fd_, TCGETS2, &t) != 0)
        throw ESerialError("Cannot read line settings of " + device_ + ": " + OsError(errno));
    Encode(t, format, device_);
    if (::ioctl(fd_, TCSETS2, &t) != 0)
        throw ESerialError("Cannot set line settings of " + device_ + ": " + OsError(errno));
}

TSerialLineFormat TSerialPort::LineFormat() const {
    if (fd_ < 0) throw ESerialError("Serial port is not open");
    return ReadSerialLineFormat(fd_);
}

void TSerialPort::Write(std::string_view bytes) {
    if (fd_ < 0) throw ESerialError("Serial port is not open");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw ESerialError("Cannot write to serial port " + device_ + ": " + OsError(errno));
        // Checked only after a write that made no progress. A transfer that keeps moving may thus
        // run past five seconds, but the first stall after that ends it.
        if (Clock::now() >= deadline) throw ESerialError("Cannot write to serial port " + device_ + ": output stalled");
        // The short wait brings the loop back to the deadline check even if no room appears.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

std::size_t TSerialPort::InputCount() const {
    int count = 0;
    // A closed port and a failing ioctl both count as an empty queue.
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::size_t>(count);
}

std::size_t TSerialPort::Read(char* buffer, std::size_t max) {
    if (fd_ < 0 || max == 0) return 0;
    const ssize_t n = ::read(fd_, buffer, max);
    // Errors give 0 just like an empty queue, so a caller learns of a lost line from WaitReadable
    // and not from here.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

TLineWait TSerialPort::WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const {
    // poll ignores a negative descriptor and would sit out the whole timeout, so a closed port is
    // answered directly.
    if (fd_ < 0) return TLineWait::Hangup;
    return WaitDescriptorReadable(fd_, timeout, wakeFd);
}

bool TSerialPort::SetModemLine(int line, bool on) {
    if (fd_ < 0) return false;
    // TIOCMBIS sets and TIOCMBIC clears only the bits given, so DTR and RTS change independently
    // of each other.
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool TSerialPort::SetDTR(bool on) { return SetModemLine(TIOCM_DTR, on); }

bool TSerialPort::SetRTS(bool on) { return SetModemLine(TIOCM_RTS, on); }

bool TSerialPort::GetModemInputs(bool& dsr, bool& cts) const {
    int lines = 0;
    // On failure dsr and cts keep the values the caller gave them.
    if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &lines) != 0) return false;
    dsr = (lines & TIOCM_DSR) != 0;
    cts = (lines & TIOCM_CTS) != 0;
    return true;
}

}  // namespace platform
