/*
 * Provides non-blocking TCP and UDP sockets, IPv4 conversion and lookup, and an ICMP echo. Waits
 * go through PollOne, which can watch a wake descriptor beside the socket so that a wait can be
 * ended from outside. A TCP client goes through StartConnect and WaitConnected before Send and
 * Receive, and notes failures in lastError_; clients from TTcpListener::Accept are connected
 * already. Listen, Bind and SendTo throw ESocketError instead. A descriptor of -1 marks a closed
 * object.
 */
#include "platform/Pl_Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the result of poll: 0 for a timeout, negative for a failure with errno set. A positive
// result may come from the wake descriptor alone, so callers that pass one must look at woken
// before they take the socket as ready.
int PollOne(int fd, short events, std::chrono::milliseconds timeout, int wakeFd, short& revents, bool& woken) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    int rc;
    do {
        rc = ::poll(p, n, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    revents = p[0].revents;
    woken = n == 2 && (p[1].revents & POLLIN);
    return rc;
}

// An empty address means all interfaces. Host names are not looked up here; they raise with EINVAL
// like any other text that is not a dotted address.
sockaddr_in MakeAddress(const std::string& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (address.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw ESocketError("Invalid IPv4 address " + address, EINVAL);
    }
    return sa;
}

// After binding to port 0 this tells which port the system chose; 0 means closed or failed.
std::uint16_t BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

std::string AddressText(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

std::string SocketErrorText(int code) { return std::strerror(code); }

// inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
std::optional<TIPv4> ParseIPv4(std::string_view text) {
    in_addr a{};
    const std::string s(text);
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    TIPv4 out;
    // s_addr is kept in network order, so the first byte copied is the first number of the text on
    // any machine. IPv4ToText relies on that order.
    std::memcpy(out.data(), &a.s_addr, 4);
    return out;
}

std::string IPv4ToText(const TIPv4& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

// Takes the first address of the answer and blocks while the lookup runs. Asking for AF_INET only
// is what makes the cast to sockaddr_in valid.
std::optional<TIPv4> ResolveIPv4(const std::string& name) {
    if (name.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    TIPv4 out;
    std::memcpy(out.data(), &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr, 4);
    ::freeaddrinfo(list);
    return out;
}

// --- TTcpClient ---

TTcpClient::~TTcpClient() { Close(); }

TTcpClient::TTcpClient(TTcpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), lastError_(other.lastError_) {}

TTcpClient& TTcpClient::operator=(TTcpClient&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        lastError_ = other.lastError_;
    }
    return *this;
}

// True means that an attempt is under way, not that it succeeded. A refusal that connect reports
// at once is kept in lastError_ and comes out in WaitConnected; false is left for a failed lookup
// or socket creation. The lookup itself blocks.
bool TTcpClient::StartConnect(const std::string& host, std::uint16_t port) {
    Close();
    lastError_ = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        // getaddrinfo has error codes of its own that are not errno values, so one errno stands
        // for every lookup failure.
        lastError_ = EHOSTUNREACH;
        return false;
    }
    // Only the first address is tried, and the socket takes its family, IPv4 or IPv6.
    const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        ::freeaddrinfo(list);
        return false;
    }
    const int rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
    // Saved before freeaddrinfo, which may change errno.
    const int e = errno;
    ::freeaddrinfo(list);
    fd_ = fd;
    // EINPROGRESS is the normal answer of a non-blocking connect and no failure.
    if (rc != 0 && e != EINPROGRESS) lastError_ = e;
    return true;
}

TSocketWait TTcpClient::WaitConnected(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return TSocketWait::Error;
    if (lastError_ != 0) return TSocketWait::Error;
    short revents = 0;
    bool woken = false;
    const int rc = PollOne(fd_, POLLOUT, timeout, -1, revents, woken);
    if (rc == 0) return TSocketWait::Timeout;
    if (rc < 0) {
        lastError_ = errno;
        return TSocketWait::Error;
    }
    // Becoming writable says only that the attempt has ended. SO_ERROR tells how, with 0 for
    // success; reading it clears it in the socket, so a failure is kept in lastError_.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        lastError_ = err;
        return TSocketWait::Error;
    }
    return TSocketWait::Ready;
}

TSocketWait TTcpClient::WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const {
    if (fd_ < 0) return TSocketWait::Error;
    short revents = 0;
    bool woken = false;
    const int rc = PollOne(fd_, POLLIN, timeout, wakeFd, revents, woken);
    if (rc < 0) return TSocketWait::Error;
    // A wake goes before waiting data, which stays in the socket for the next call.
    if (woken) return TSocketWait::Woken;
    if (rc == 0) return TSocketWait::Timeout;
    // A reset or an end shows as readable: Receive then tells which.
    return TSocketWait::Ready;
}

// With room in the buffer, 0 means that the peer ended its side in order. -1 covers failures and
// also EAGAIN, when nothing is waiting, so lastError_ has to be looked at.
long TTcpClient::Receive(char* buffer, std::size_t max) {
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return -1;
    }
    const ssize_t n = ::recv(fd_, buffer, max, 0);
    if (n < 0) lastError_ = errno;
    return static_cast<long>(n);
}

// When this returns false, part of the bytes may already have been handed to the system.
bool TTcpClient::Send(std::string_view bytes) {
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lastError_ = errno;
            return false;
        }
        // Reached only when a send made no progress, so data that keeps flowing is not cut off at
        // five seconds.
        if (Clock::now() >= deadline) {
            lastError_ = ETIMEDOUT;
            return false;
        }
        short revents = 0;
        bool woken = false;
        // The result is not needed: the next send shows whether there is room.
        PollOne(fd_, POLLOUT, std::chrono::milliseconds(50), -1, revents, woken);
    }
    return true;
}

// lastError_ stays, so the reason can still be read after closing.
void TTcpClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TTcpClient::CloseWithReset() {
    if (fd_ < 0) return;
    // Lingering for zero seconds makes close discard unsent data and reset the connection instead
    // of ending it in order.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

std::string TTcpClient::PeerAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    return AddressText(sa);
}

// --- TTcpListener ---

TTcpListener::~TTcpListener() { Close(); }

TTcpListener::TTcpListener(TTcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TTcpListener& TTcpListener::operator=(TTcpListener&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The address is checked before a socket exists, and fd_ is set only after the last step, so a
// failure leaves the listener closed.
void TTcpListener::Listen(const std::string& address, std::uint16_t port) {
    Close();
    const sockaddr_in sa = MakeAddress(address, port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError("Cannot create a TCP socket: " + SocketErrorText(errno), errno);
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        throw ESocketError("Cannot listen on " + address + ":" + std::to_string(port) + ": " + SocketErrorText(e), e);
    }
    fd_ = fd;
}

std::uint16_t TTcpListener::Port() const { return BoundPort(fd_); }

// A timeout, a wake and a failure all give nothing, so the caller cannot tell them apart from the
// result.
std::optional<TTcpClient> TTcpListener::Accept(std::chrono::milliseconds timeout, int wakeFd) {
    if (fd_ < 0) return std::nullopt;
    short revents = 0;
    bool woken = false;
    if (PollOne(fd_, POLLIN, timeout, wakeFd, revents, woken) <= 0 || woken) return std::nullopt;
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so the flags
    // are given here. If the connection vanished after poll, the non-blocking listener fails
    // instead of waiting.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return TTcpClient(fd);
}

void TTcpListener::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// --- TUdpSocket ---

TUdpSocket::~TUdpSocket() { Close(); }

TUdpSocket::TUdpSocket(TUdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TUdpSocket& TUdpSocket::operator=(TUdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TUdpSocket::Bind(const std::string& address, std::uint16_t port) {
    Close();
    const sockaddr_in sa = MakeAddress(address, port);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError("Cannot create a UDP socket: " + SocketErrorText(errno), errno);
    // Makes Linux queue ICMP errors, such as an unreachable port, for this unconnected socket.
    // Receive takes them from that queue.
    const int one = 1;
    ::setsockopt(fd, SOL_IP, IP_RECVERR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        ::close(fd);
        throw ESocketError("Cannot bind UDP port " + std::to_string(port) + ": " + SocketErrorText(e), e);
    }
    fd_ = fd;
}

std::uint16_t TUdpSocket::LocalPort() const { return BoundPort(fd_); }

void TUdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TUdpSocket::SendTo(const std::string& host, std::uint16_t port, std::string_view bytes) {
    if (fd_ < 0) throw ESocketError("UDP socket is not open", ENOTCONN);
    // Numeric addresses are tried first, so they need no lookup.
    const auto address = ParseIPv4(host) ? ParseIPv4(host) : ResolveIPv4(host);
    if (!address) throw ESocketError("Cannot resolve host " + host, EHOSTUNREACH);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, address->data(), 4);
    ssize_t n;
    do {
        n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    // A datagram is taken whole or not at all, so no loop over a remainder is needed. A full send
    // buffer (EAGAIN) raises as well.
    if (n < 0) {
        const int e = errno;
        throw ESocketError("Cannot send to " + host + ":" + std::to_string(port) + ": " + SocketErrorText(e), e);
    }
}

// datagram is filled only for the results Datagram and Error; otherwise it keeps its former
// contents.
TUdpReceive TUdpSocket::Receive(TDatagram& datagram, std::chrono::milliseconds timeout, int wakeFd) {
    if (fd_ < 0) return TUdpReceive::Timeout;
    short revents = 0;
    bool woken = false;
    const int rc = PollOne(fd_, POLLIN, timeout, wakeFd, revents, woken);
    if (woken) return TUdpReceive::Woken;
    if (rc <= 0) return TUdpReceive::Timeout;
    // Errors are handled before data, and datagrams waiting at the same time stay queued for the
    // next call.
    if (revents & POLLERR) {
        // The error queue names the destination of the datagram that failed.
        char data[512];
        char control[512];
        sockaddr_in to{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &msg, MSG_ERRQUEUE) >= 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
                    sock_extended_err ee{};
                    // Copied instead of cast, because the data of a control message need not be
                    // aligned for the structure.
                    std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
                    datagram.bytes.clear();
                    datagram.host = AddressText(to);
                    datagram.port = ntohs(to.sin_port);
                    datagram.error = static_cast<int>(ee.ee_errno);
                    return TUdpReceive::Error;
                }
            }
        }
        return TUdpReceive::Timeout;
    }
    // The largest UDP payload over IPv4 is 65535 - 20 - 8 = 65507 bytes, so no datagram is cut
    // short.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Linux may report a datagram and then drop it for a bad checksum; the read then fails with
    // EAGAIN and counts as a timeout.
    if (n < 0) return TUdpReceive::Timeout;
    // An empty datagram is valid: n is 0, and the result is still Datagram.
    datagram.bytes.assign(buffer, static_cast<std::size_t>(n));
    datagram.host = AddressText(from);
    datagram.port = ntohs(from.sin_port);
    datagram.error = 0;
    return TUdpReceive::Datagram;
}

// --- ICMP echo ---

bool IcmpEcho(const TIPv4& address, std::chrono::milliseconds timeout) {
    // This kind of socket needs no raw socket rights, but Linux allows it only to the groups in
    // ping_group_range. Without that permission the answer is false, as for a silent host.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    // Closes the descriptor on each way out of the function.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, address.data(), 4);
    // The identifier and the checksum stay zero because the kernel fills them in for this kind of
    // socket, and it delivers only replies that carry that identifier.
    icmphdr request{};
    request.type = ICMP_ECHO;
    request.un.echo.sequence = htons(1);
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each round waits only for what is left, so other messages cannot stretch the timeout.
        // The cast drops fractions: less than a millisecond overdue gives 0, and so a timeout of 0
        // still gets one poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        short revents = 0;
        bool woken = false;
        if (PollOne(fd, POLLIN, left, -1, revents, woken) <= 0) return false;
        char reply[128];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        // The kernel delivers the message without its IP header, so the ICMP header is at the
        // start. Shorter or other messages lead to another round.
        if (n >= static_cast<ssize_t>(sizeof(icmphdr))) {
            icmphdr h{};
            std::memcpy(&h, reply, sizeof h);
            if (h.type == ICMP_ECHOREPLY) return true;
        }
    }
}

}  // namespace platform
