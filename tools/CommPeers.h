// In-process peers of the communication media, for tests and demos: a meter
// on a pseudo-terminal, a meter on a loopback TCP port, a meter on a UDP
// port, and a serial/TCP converter with its one-letter control protocol.
//
// Every peer listens on a loopback address with a port chosen by the kernel,
// serves on a thread of its own in poll steps of at most 20 ms, and stops in
// its destructor. What a peer answers comes from a meter handler; what it got
// can be read back at any time from the test's thread.
//
//   tools::TTcpMeter meter(tools::ReplyTo("\x10\x40\xFE\x3E\x16", "\xE5"));
//   comm.SetParam("Host", "127.0.0.1");
//   comm.SetParam("Port", std::to_string(meter.Port()));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pl_Event.h"
#include "platform/Pl_Pty.h"
#include "platform/Pl_Socket.h"

namespace tools {

// Gets the bytes received so far, removes what it has used and returns the
// answer to send back (empty for none). Runs on the peer's thread.
using TMeterHandler = std::function<std::string(std::string& pending)>;

// Answers `answer` each time `request` has come in full; drops what came before it.
TMeterHandler ReplyTo(std::string request, std::string answer);

// How a peer misbehaves.
enum class TPeerFault {
    None,
    Silent,          // reads, never answers
    Garbage,         // answers kGarbage instead of the handler's answer
    ResetMidAnswer,  // sends the first half of the answer, then resets the connection (TCP)
    Endless,         // after a request, keeps sending kEndlessByte every 30 ms
};
inline const std::string kGarbage("\x00\x13\x37\x7F\xFE\x55", 6);
inline constexpr char kEndlessByte = '\x55';

// A port nobody listens on (bound, read and released again).
std::uint16_t UnusedTcpPort(const std::string& address = "127.0.0.1");
std::uint16_t UnusedUdpPort(const std::string& address = "");

// A meter on a pseudo-terminal: the serial communicator opens DevicePath().
// Records the line speed the slave side was set to at each received chunk.
class TPtyMeter {
public:
    explicit TPtyMeter(TMeterHandler handler = {});
    ~TPtyMeter();
    TPtyMeter(const TPtyMeter&) = delete;
    TPtyMeter& operator=(const TPtyMeter&) = delete;

    const std::string& DevicePath() const { return pty_.SlavePath(); }
    void SetHandler(TMeterHandler handler);
    void SetFault(TPeerFault fault);
    // Sends bytes nobody asked for.
    void Send(const std::string& bytes);
    std::string Received() const;
    // The line speed at each received chunk, in order.
    std::vector<std::uint32_t> SpeedsSeen() const;
    // The line format the slave side is set to now.
    platform::TSerialLineFormat LineFormat() const;

private:
    void Serve();
    platform::TPtyPair pty_;
    platform::TEvent stop_;  // also wakes the thread for bytes to send
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    TMeterHandler handler_;
    TPeerFault fault_ = TPeerFault::None;
    std::string received_;
    std::string pending_;
    std::string outbox_;
    std::vector<std::uint32_t> speeds_;
    std::thread thread_;
};

// A meter on a TCP port; one connection at a time, a new one replaces the old.
class TTcpMeter {
public:
    explicit TTcpMeter(TMeterHandler handler = {}, const std::string& address = "127.0.0.1");
    ~TTcpMeter();
    TTcpMeter(const TTcpMeter&) = delete;
    TTcpMeter& operator=(const TTcpMeter&) = delete;

    std::uint16_t Port() const { return port_; }
    void SetHandler(TMeterHandler handler);
    void SetFault(TPeerFault fault);
    // Sends bytes on the current connection at the next poll step.
    void Send(const std::string& bytes);
    std::string Received() const;
    int Connections() const;

private:
    void Serve();
    platform::TTcpListener listener_;
    std::uint16_t port_ = 0;
    platform::TEvent stop_;
    mutable std::mutex lock_;
    TMeterHandler handler_;
    TPeerFault fault_ = TPeerFault::None;
    std::string received_;
    std::string outbox_;
    int connections_ = 0;
    std::thread thread_;
};

// A meter on a UDP port; answers each sender with its own pending bytes.
class TUdpMeter {
public:
    explicit TUdpMeter(TMeterHandler handler = {}, const std::string& address = "127.0.0.1");
    ~TUdpMeter();
    TUdpMeter(const TUdpMeter&) = delete;
    TUdpMeter& operator=(const TUdpMeter&) = delete;

    std::uint16_t Port() const { return port_; }
    const std::string& Address() const { return address_; }
    void SetHandler(TMeterHandler handler);
    void SetFault(TPeerFault fault);
    // Datagrams in order of arrival.
    std::vector<std::string> Datagrams() const;
    // Sends a datagram from this meter's port (to test strays).
    void SendTo(const std::string& host, std::uint16_t port, const std::string& bytes);
    // Sends bytes to the last sender at the next poll step.
    void Send(const std::string& bytes);

private:
    void Serve();
    std::string address_;
    platform::TUdpSocket socket_;
    std::uint16_t port_ = 0;
    platform::TEvent stop_;
    mutable std::mutex lock_;
    TMeterHandler handler_;
    TPeerFault fault_ = TPeerFault::None;
    std::vector<std::string> datagrams_;
    std::string pending_;
    std::string outbox_;
    std::thread thread_;
};

// A serial/TCP converter on one loopback address (127.0.0.1, 127.0.0.2, ...):
// the control protocol on a UDP port, and the serial line behind it carried
// over a TCP port and a UDP port to the meter handler.
//
// Control commands: "X" echo (answers "A"); "L"+password log in (A, D wrong
// password); "E" log out and restart (no answer); "P"+name+value sets a
// parameter (needs remote control, else D); "S"+name+value a session value
// (needs a login, else D); names BR (speed code), PR (parity code), RC (0/1);
// an unknown name or value answers C. Remote control survives the restart.
class TKT780Emulator {
public:
    // controlPort 0 lets the kernel choose; emulators on different addresses
    // may share one control port, as real converters do.
    explicit TKT780Emulator(const std::string& address = "127.0.0.1", std::string password = "KT780",
                            std::uint16_t controlPort = 0);
    ~TKT780Emulator();
    TKT780Emulator(const TKT780Emulator&) = delete;
    TKT780Emulator& operator=(const TKT780Emulator&) = delete;

    const std::string& Address() const { return address_; }
    std::uint16_t ControlPort() const { return controlPort_; }
    std::uint16_t DataPort() const { return data_->Port(); }
    std::uint16_t DataUdpPort() const { return dataUdp_->Port(); }
    void SetMeter(TMeterHandler handler);
    // Sends meter bytes nobody asked for over the data links (TCP and UDP).
    void SendToLine(const std::string& bytes);

    // Every control request, in order of arrival.
    std::vector<std::string> Journal() const;
    void ClearJournal();
    std::int32_t BaudRate() const;
    char Parity() const;
    bool RemoteControl() const;
    bool SessionOpen() const;
    // Converter speed at each chunk of meter data, in order.
    std::vector<std::int32_t> DataSpeeds() const;

    void SetSilent(bool silent);                 // no control answers at all
    void SetAnswerLogout(bool answer);           // answers "A" to "E"
    void SetInternalError(bool error);           // answers F to L and S
    void SetEchoCommands(bool echo);             // repeats each request before the answer

private:
    void ServeControl();
    std::string Handle(const std::string& request);
    TMeterHandler WrapMeter(TMeterHandler handler);

    std::string address_;
    std::string password_;
    platform::TUdpSocket control_;
    std::uint16_t controlPort_ = 0;
    platform::TEvent stop_;
    mutable std::mutex lock_;
    std::vector<std::string> journal_;
    std::int32_t baud_ = 2400;
    char parity_ = 'N';
    bool remoteControl_ = false;
    bool session_ = false;
    bool silent_ = false;
    bool answerLogout_ = false;
    bool internalError_ = false;
    bool echo_ = false;
    std::vector<std::int32_t> dataSpeeds_;
    std::unique_ptr<TTcpMeter> data_;
    std::unique_ptr<TUdpMeter> dataUdp_;
    std::thread thread_;
};

}  // namespace tools
