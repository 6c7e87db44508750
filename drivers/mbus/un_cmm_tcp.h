// The TCP and UDP communicator: a meter, a serial/TCP converter or the
// converter's control port reached over the network.
//
// TTCPCommunicator owns one socket: a TCP client connection, or a UDP socket
// that sends and receives through the listener shared by every UDP socket of
// the process on the same local port (UdpServers). Datagrams that arrive at a
// listener are handed to the socket whose host is the sender's address, so
// several channels can share a local port as long as they talk to different
// hosts. The working thread writes and polls its socket; a listener's thread
// only fills the receive buffers of its sockets, under each socket's lock.
// Failures: EComException.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mbus/un_cmm.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Socket.h"

class TTCPCommunicator;

// One end of a network link, as the communicator sees it.
class TVTRSocket {
public:
    explicit TVTRSocket(TTCPCommunicator& communicator) : communicator_(communicator) {}
    virtual ~TVTRSocket() = default;
    TVTRSocket(const TVTRSocket&) = delete;
    TVTRSocket& operator=(const TVTRSocket&) = delete;

    virtual void SetHost(const std::string& host) = 0;
    virtual void SetPort(const std::string& port) = 0;
    virtual void SetLocalPort(const std::string& port) = 0;
    virtual std::string GetHost() const = 0;
    virtual std::string GetPort() const = 0;
    virtual std::string GetLocalPort() const = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Write(const TByteString& bytes) = 0;
    // Bytes read now into buffer: > 0 a count; 0 nothing waiting or the peer
    // has closed; < 0 an error the socket has already reported.
    virtual long Read(TByteString& buffer) = 0;

    TTCPCommunicator& Communicator() const { return communicator_; }

private:
    TTCPCommunicator& communicator_;
};

class TVTRSocketTCP : public TVTRSocket {
public:
    using TVTRSocket::TVTRSocket;
    ~TVTRSocketTCP() override;

    void SetHost(const std::string& host) override { host_ = host; }
    void SetPort(const std::string& port) override { port_ = port; }
    void SetLocalPort(const std::string&) override {}
    std::string GetHost() const override { return host_; }
    std::string GetPort() const override { return port_; }
    std::string GetLocalPort() const override { return port_; }
    // Connects within 5000 ms, asking the abort query every 100 ms.
    void Open() override;
    void Close() override;
    void Write(const TByteString& bytes) override;
    long Read(TByteString& buffer) override;

    // Ends the communicator's wait with the error's text.
    void OnSocketError(int code);
    // Waits until bytes can be read, or wakeFd is set.
    platform::TSocketWait WaitReadable(std::chrono::milliseconds timeout, int wakeFd) const {
        return client_.WaitReadable(timeout, wakeFd);
    }

private:
    std::string host_;
    std::string port_;
    platform::TTcpClient client_;
};

class TMrapiUdpServer;

class TVTRSocketUDP : public TVTRSocket {
public:
    using TVTRSocket::TVTRSocket;
    ~TVTRSocketUDP() override;

    void SetHost(const std::string& host) override { host_ = host; }
    // The text must be a number.
    void SetPort(const std::string& port) override;
    // Empty: nothing. Another port first detaches the socket from its listener.
    void SetLocalPort(const std::string& port) override;
    std::string GetHost() const override { return host_; }
    std::string GetPort() const override { return std::to_string(port_); }
    std::string GetLocalPort() const override { return std::to_string(localPort_); }
    // Attaches to the listener of the effective local port.
    void Open() override;
    void Close() override;
    // Drops stale datagrams, then sends one datagram to host and port.
    void Write(const TByteString& bytes) override;
    long Read(TByteString& buffer) override;

    // The local port, or the remote port when the local port is 0.
    std::uint16_t EffectiveLocalPort() const { return localPort_ != 0 ? localPort_ : port_; }
    // Called by the listener's thread.
    void AppendReceived(const std::string& bytes);
    bool IsAttached() const { return server_ != nullptr; }

private:
    std::string host_;
    std::uint16_t port_ = 0;
    std::uint16_t localPort_ = 0;
    TMrapiUdpServer* server_ = nullptr;
    std::mutex lock_;
    TByteString received_;
};

// A UDP listener on one local port with a thread of its own; the sockets it
// serves are attached to it, not owned.
class TMrapiUdpServer {
public:
    explicit TMrapiUdpServer(std::uint16_t port) : port_(port) {}
    ~TMrapiUdpServer();
    TMrapiUdpServer(const TMrapiUdpServer&) = delete;
    TMrapiUdpServer& operator=(const TMrapiUdpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    bool IsActive() const;
    // Binds the port and starts the thread; nothing when active. Raises
    // platform::ESocketError when the port cannot be had.
    void Activate();
    void Deactivate();
    void Attach(TVTRSocketUDP& socket);
    // The last socket to leave deactivates the listener.
    void Detach(TVTRSocketUDP& socket);
    std::size_t SocketCount() const;
    // The first attached socket whose host is the sender's address; ports
    // are not compared. Caller holds the socket list's lock.
    TVTRSocketUDP* FindSocket(const std::string& senderAddress) const;
    void Send(const std::string& host, std::uint16_t port, const TByteString& bytes);

private:
    void Listen();
    void OnRead(const platform::TDatagram& datagram);
    void OnError(const std::string& sender, const std::string& message);

    const std::uint16_t port_;
    mutable std::mutex activation_;
    std::mutex send_;
    mutable std::shared_mutex socketsLock_;
    std::vector<TVTRSocketUDP*> sockets_;
    platform::TUdpSocket socket_;
    platform::TEvent stop_;
    std::thread thread_;
    bool active_ = false;
};

// Every listener of the process, one per local port; a listener stays until
// the list ends with the library.
class TMrapiUdpServerList {
public:
    TMrapiUdpServerList() = default;
    TMrapiUdpServerList(const TMrapiUdpServerList&) = delete;
    TMrapiUdpServerList& operator=(const TMrapiUdpServerList&) = delete;

    // The listener of the socket's effective local port, created when missing.
    TMrapiUdpServer& FindOrCreate(TVTRSocketUDP& socket);
    // Finds or creates, activates and attaches in one step, so that a
    // concurrent last detach cannot deactivate the listener in between.
    TMrapiUdpServer& AttachSocket(TVTRSocketUDP& socket);
    void DetachSocket(TMrapiUdpServer& server, TVTRSocketUDP& socket);
    // The listener of a port, or nullptr.
    TMrapiUdpServer* Find(std::uint16_t port) const;

private:
    TMrapiUdpServer& FindOrCreateLocked(TVTRSocketUDP& socket);
    mutable std::shared_mutex lock_;
    std::vector<std::unique_ptr<TMrapiUdpServer>> servers_;
};

TMrapiUdpServerList& UdpServers();

class TTCPCommunicator : public TCommunicator {
public:
    TTCPCommunicator();
    ~TTCPCommunicator() override;

    std::string GetParam(std::string_view name) const override;
    // "<host>, port <port>, TCP protocol." (or UDP).
    std::string GetDescription() const override;
    std::int32_t ExchangeTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;
    std::int32_t SendTime(std::int32_t requestBytes, std::int32_t answerBytes) const override;

    // 1 UDP, any other value TCP; not while connected.
    void SetTransport(std::uint8_t transport);
    std::uint8_t Transport() const { return transport_; }
    TVTRSocket& Socket() const { return *socket_; }
    bool CanPingHost();
    // A datagram arrived for the running wait (the listener's thread): the
    // wait reads it now instead of at its next step.
    void WakeWait() { DoneEvent.Set(); }

    bool EmulateParity = false;             // even parity in bit 7 of every byte
    std::int32_t LineBaudRate = 9600;       // assumed speed of the network link, for timing
    std::int32_t ConverterBaudRate = 0;     // serial line behind a converter, for timing; 0 none

protected:
    void DoDisconnect() override;
    void DoConnect() override;
    void DoWrite(const TByteString& bytes) override;
    void DoTransfer(const TByteString& request) override;

    // One reading pass: empties the socket into the running transfer.
    void ReadSocket(bool& done, bool& gotBytes);
    void WaitForAnswer();

private:
    std::uint8_t transport_ = 0;
    std::unique_ptr<TVTRSocket> socket_;
};

// The default remote host, an address of the private network range.
inline constexpr const char* kDefaultTcpHost = "192.168.1.100";

// The first IPv4 address of a name; 0.0.0.0 when it has none.
platform::TIPv4 ResolveHostIPv4(const std::string& name);
// True when the host answered one ICMP echo request.
bool PingHost(const std::string& name);
// Bit 7 set or cleared so that the byte holds an even number of one bits.
std::uint8_t WithEvenParity(std::uint8_t b);
