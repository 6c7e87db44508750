// TCP and UDP sockets (POSIX, names through getaddrinfo).
//
// Each class owns one non-blocking socket and closes it in its destructor.
// Sends never raise SIGPIPE. Every wait is a poll with a timeout; a wait that
// is given a wake descriptor (an event) also ends as soon as that is set.
// Used by one thread at a time. Failures raise ESocketError with the OS error
// number, or report it through LastError() where a caller must decide.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ESocketError : public std::runtime_error {
public:
    ESocketError(const std::string& msg, int code) : std::runtime_error(msg), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

using TIPv4 = std::array<std::uint8_t, 4>;

// The OS text of an error number.
std::string SocketErrorText(int code);
// A dotted IPv4 address text, nothing for anything else (no name lookup).
std::optional<TIPv4> ParseIPv4(std::string_view text);
std::string IPv4ToText(const TIPv4& address);
// The first IPv4 address of a host name or address text.
std::optional<TIPv4> ResolveIPv4(const std::string& name);

enum class TSocketWait { Ready, Woken, Timeout, Error };

class TTcpClient {
public:
    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;
    TTcpClient(TTcpClient&& other) noexcept;
    TTcpClient& operator=(TTcpClient&& other) noexcept;

    // Starts connecting; false with LastError() when the name cannot be
    // resolved or no socket can be had.
    bool StartConnect(const std::string& host, std::uint16_t port);
    // Ready: connected. Error: refused or failed (LastError()).
    TSocketWait WaitConnected(std::chrono::milliseconds timeout);
    TSocketWait WaitReadable(std::chrono::milliseconds timeout, int wakeFd = -1) const;
    // > 0 bytes, 0 peer closed, -1 error (LastError(); EAGAIN when nothing waits).
    long Receive(char* buffer, std::size_t max);
    // Sends all bytes (waiting for room up to 5 s); false with LastError().
    bool Send(std::string_view bytes);
    int LastError() const { return lastError_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // Closes so that the peer sees a reset instead of an orderly end.
    void CloseWithReset();
    // The address of the far end ("127.0.0.1").
    std::string PeerAddress() const;

private:
    friend class TTcpListener;
    explicit TTcpClient(int fd) : fd_(fd) {}
    int fd_ = -1;
    int lastError_ = 0;
};

class TTcpListener {
public:
    TTcpListener() = default;
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;
    TTcpListener(TTcpListener&& other) noexcept;
    TTcpListener& operator=(TTcpListener&& other) noexcept;

    // Listens on an IPv4 address text; port 0 lets the kernel choose.
    void Listen(const std::string& address, std::uint16_t port);
    std::uint16_t Port() const;
    // A connection that came within the timeout, or nothing.
    std::optional<TTcpClient> Accept(std::chrono::milliseconds timeout, int wakeFd = -1);
    void Close();

private:
    int fd_ = -1;
};

struct TDatagram {
    std::string bytes;
    std::string host;  // dotted IPv4 address of the sender (of the failed destination for an error)
    std::uint16_t port = 0;
    int error = 0;  // for TUdpReceive::Error: the error number reported for a datagram sent to host
};

enum class TUdpReceive { Datagram, Error, Woken, Timeout };

class TUdpSocket {
public:
    TUdpSocket() = default;
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;
    TUdpSocket(TUdpSocket&& other) noexcept;
    TUdpSocket& operator=(TUdpSocket&& other) noexcept;

    // Binds to an IPv4 address text ("" for every address) and port (0: the
    // kernel chooses). Errors of datagrams sent later (port unreachable) are
    // reported by Receive.
    void Bind(const std::string& address, std::uint16_t port);
    std::uint16_t LocalPort() const;
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // One datagram to an IPv4 address text or host name.
    void SendTo(const std::string& host, std::uint16_t port, std::string_view bytes);
    TUdpReceive Receive(TDatagram& datagram, std::chrono::milliseconds timeout, int wakeFd = -1);

private:
    int fd_ = -1;
};

// One ICMP echo request to the address; true when a reply came within the
// timeout. False also where the kernel grants no unprivileged ICMP socket.
bool IcmpEcho(const TIPv4& address, std::chrono::milliseconds timeout);

}  // namespace platform
