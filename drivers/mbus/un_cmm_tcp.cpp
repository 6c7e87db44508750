/*
 * Carries the exchange over TCP or UDP behind one socket interface. Connecting picks the socket
 * kind from the parameters and opens it; a transfer writes the request and polls in WaitForAnswer
 * until the answer is complete, a limit runs out, an error is reported or an abort is requested.
 * The waiting thread reads a TCP socket itself. UDP sockets with the same local port share one
 * server, whose listener thread sorts datagrams by sender address into the socket buffers and
 * wakes the waiter. The servers sit in one process-wide list, whose lock is taken before those of
 * a server.
 */
#include "drivers/mbus/un_cmm_tcp.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <utility>

namespace {

// Also bounds how long an abort request can go unnoticed while connecting, since it is checked
// between steps.
constexpr std::int32_t kPollStep = 100;
constexpr std::int32_t kConnectTime = 5000;
constexpr std::size_t kReadBuffer = 1024;
constexpr auto kTcpReadSelect = std::chrono::milliseconds(10);
constexpr auto kPingTimeout = std::chrono::milliseconds(500);

struct TDefault {
    const char* name;
    const char* value;
};
// The names include their spaces and are compared without regard to case; GetParam uses a value
// here when the configured one is empty.
constexpr TDefault kDefaults[] = {{"Host", kDefaultTcpHost},
                                  {"Port", "1024"},
                                  {"Transport protocol", "0"},
                                  {"Local port", "1024"},
                                  {"Emulate parity bit", "False"}};

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<long> ParseInteger(std::string_view text) {
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Accepts 0 to 65535 and raises for anything else, so the narrowing cast cannot lose bits.
std::uint16_t PortNumber(std::string_view text) {
    const auto v = ParseInteger(text);
    if (!v || *v < 0 || *v > 65535) throw std::runtime_error("'" + std::string(text) + "' is not a valid port number");
    return static_cast<std::uint16_t>(*v);
}

// Takes a quarter of the time of n bytes at 8 bits each: 300 bytes at 2400 baud are 1000 ms on the
// line and give 250. The baud rate must not be zero, which is why callers skip a ConverterBaudRate
// of 0.
std::int64_t ByteTime(std::int64_t n, std::int32_t baud) {
    return RoundHalfEven(static_cast<double>(n) * 8.0 / baud * 1000.0 / 4.0);
}

}  // namespace

// --- TVTRSocketTCP ---

TVTRSocketTCP::~TVTRSocketTCP() { client_.Close(); }

void TVTRSocketTCP::Open() {
    TTCPCommunicator& c = Communicator();
    std::optional<long> port = ParseInteger(port_);
    bool connected = false;
    // A port text that is no number or out of range skips the attempt and ends in the same "Cannot
    // establish connection." as a refused one.
    if (port && *port >= 0 && *port <= 65535 && client_.StartConnect(host_, static_cast<std::uint16_t>(*port))) {
        // The 5000 ms are spent as at most 50 steps of 100 ms, with an abort check before each.
        for (std::int32_t left = kConnectTime; left > 0; left -= kPollStep) {
            if (c.IsAbortRequested()) {
                client_.Close();
                c.RaiseComError(kCommunicationTerminated, false, false);
            }
            const auto state = client_.WaitConnected(std::chrono::milliseconds(kPollStep));
            if (state == platform::TSocketWait::Ready) {
                connected = true;
                break;
            }
            if (state == platform::TSocketWait::Error) break;
        }
    }
    if (!connected) {
        // Closed before raising, so that no half-open connection stays behind for the next
        // attempt.
        client_.Close();
        c.RaiseComError("Cannot establish connection.", true, false);
    }
}

void TVTRSocketTCP::Close() { client_.Close(); }

void TVTRSocketTCP::Write(const TByteString& bytes) {
    // A failed send does not raise here. The error is noted through AbortWait, and DoTransfer
    // looks for it right after the write.
    if (!client_.Send(bytes)) OnSocketError(client_.LastError());
}

long TVTRSocketTCP::Read(TByteString& buffer) {
    // Returns 0 when nothing arrives within 10 ms, which is how the loop in ReadSocket learns that
    // the input is drained.
    if (client_.WaitReadable(kTcpReadSelect) != platform::TSocketWait::Ready) return 0;
    buffer.resize(kReadBuffer);
    // When the peer has closed, this yields 0, which callers cannot tell from no data;
    // WaitForAnswer paces itself for that case.
    const long n = client_.Receive(buffer.data(), buffer.size());
    if (n < 0) {
        const int code = client_.LastError();
        if (code == EAGAIN || code == EWOULDBLOCK) return 0;
        OnSocketError(code);
        return -1;
    }
    buffer.resize(static_cast<std::size_t>(n));
    return n;
}

void TVTRSocketTCP::OnSocketError(int code) {
    // These codes mean that the socket would have blocked, which is no failure, so the wait goes
    // on.
    if (code == EAGAIN || code == EWOULDBLOCK) return;
    if (code == ECONNRESET)
        Communicator().AbortWait("Connection reset by peer.");
    else
        Communicator().AbortWait("Socket error no " + std::to_string(code) + ".");
}

// --- TVTRSocketUDP ---

TVTRSocketUDP::~TVTRSocketUDP() { Close(); }

void TVTRSocketUDP::SetPort(const std::string& port) { port_ = PortNumber(port); }

void TVTRSocketUDP::SetLocalPort(const std::string& port) {
    if (port.empty()) return;
    const std::uint16_t number = PortNumber(port);
    // Another number means another shared server, so the socket leaves the current one now and
    // joins the new one at the next Open. An empty text keeps the present port.
    if (number != localPort_) Close();
    localPort_ = number;
}

void TVTRSocketUDP::Open() {
    // An attached socket stays with its server, so a second Open cannot list it twice.
    if (server_) return;
    try {
        server_ = &UdpServers().AttachSocket(*this);
        Communicator().WriteLog("UDP Server activated on port: " + std::to_string(EffectiveLocalPort()));
    } catch (const EComException&) {
        throw;
    } catch (const std::exception& e) {
        Communicator().RaiseComError(std::string(e.what()) + " localhost, port " +
                                         std::to_string(EffectiveLocalPort()) + ", UDP protocol.",
                                     false, false);
    }
}

void TVTRSocketUDP::Close() {
    if (!server_) return;
    // The pointer is cleared before detaching, so a repeated Close, such as the one from the
    // destructor, finds nothing to do.
    TMrapiUdpServer* server = std::exchange(server_, nullptr);
    UdpServers().DetachSocket(*server, *this);
}

void TVTRSocketUDP::Write(const TByteString& bytes) {
    if (!server_) Communicator().RaiseComError("UDP socket is not open.", true, false);
    {
        std::lock_guard guard(lock_);
        // Drops late datagrams of the previous exchange, which would otherwise be taken for the
        // start of this answer.
        received_.clear();
    }
    try {
        server_->Send(host_, port_, bytes);
    } catch (const platform::ESocketError& e) {
        Communicator().RaiseComError(e.what(), true, false);
    }
}

long TVTRSocketUDP::Read(TByteString& buffer) {
    std::lock_guard guard(lock_);
    if (received_.empty()) return 0;
    // Hands over everything collected so far in one go. The clear afterwards is needed because a
    // moved-from string has no defined content.
    buffer = std::move(received_);
    received_.clear();
    return static_cast<long>(buffer.size());
}

// Called on the server's listener thread. Datagrams are joined in order of arrival, and the lock
// is released before the wake so that the woken reader does not run straight into it.
void TVTRSocketUDP::AppendReceived(const std::string& bytes) {
    {
        std::lock_guard guard(lock_);
        received_ += bytes;
    }
    Communicator().WakeWait();
}

// --- TMrapiUdpServer ---

TMrapiUdpServer::~TMrapiUdpServer() { Deactivate(); }

bool TMrapiUdpServer::IsActive() const {
    std::lock_guard guard(activation_);
    return active_;
}

void TMrapiUdpServer::Activate() {
    std::lock_guard guard(activation_);
    if (active_) return;
    // Bind comes first: if it throws, no thread has started and the server stays inactive.
    socket_.Bind("", port_);
    // Deactivate leaves the stop event set; without this reset a restarted listener would return
    // at once.
    stop_.Reset();
    thread_ = std::thread([this] { Listen(); });
    active_ = true;
}

void TMrapiUdpServer::Deactivate() {
    std::lock_guard guard(activation_);
    if (!active_) return;
    stop_.Set();
    // The listener works on socket_, so it must have ended before the socket is closed. The
    // listener itself must never get here, as it would wait for its own end.
    if (thread_.joinable()) thread_.join();
    socket_.Close();
    active_ = false;
}

void TMrapiUdpServer::Attach(TVTRSocketUDP& socket) {
    std::unique_lock guard(socketsLock_);
    sockets_.push_back(&socket);
}

void TMrapiUdpServer::Detach(TVTRSocketUDP& socket) {
    bool last = false;
    {
        std::unique_lock guard(socketsLock_);
        sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), &socket), sockets_.end());
        last = sockets_.empty();
    }
    // Deactivate joins the listener, which may be waiting for socketsLock_ in OnRead or OnError.
    // Calling it with that lock held would deadlock, so the lock scope ends first.
    if (last) {
        Deactivate();
        socket.Communicator().WriteLog("UDP Server closed on port: " + std::to_string(port_));
    }
}

std::size_t TMrapiUdpServer::SocketCount() const {
    std::shared_lock guard(socketsLock_);
    return sockets_.size();
}

// The caller holds socketsLock_. Only the address is compared, not the sender's port, and with two
// sockets on the same host the first attached gets the datagram.
TVTRSocketUDP* TMrapiUdpServer::FindSocket(const std::string& senderAddress) const {
    const auto sender = platform::ParseIPv4(senderAddress);
    // Without this return an unreadable sender would equal any socket whose host is unreadable
    // too, since two empty optionals compare equal.
    if (!sender) return nullptr;
    for (TVTRSocketUDP* s : sockets_)
        if (platform::ParseIPv4(s->GetHost()) == sender) return s;
    return nullptr;
}

void TMrapiUdpServer::Send(const std::string& host, std::uint16_t port, const TByteString& bytes) {
    // Several communicators may share this server; the lock lets one datagram out at a time.
    std::lock_guard guard(send_);
    socket_.SendTo(host, port, bytes);
}

void TMrapiUdpServer::Listen() {
    platform::TDatagram datagram;
    for (;;) {
        switch (socket_.Receive(datagram, std::chrono::milliseconds(1000), stop_.Handle())) {
            case platform::TUdpReceive::Woken: return;
            case platform::TUdpReceive::Datagram: OnRead(datagram); break;
            case platform::TUdpReceive::Error:
                // An error is reported to the socket of that sender and the loop goes on, because
                // the other sockets still depend on this listener.
                OnError(datagram.host, platform::SocketErrorText(datagram.error) + ".");
                break;
            case platform::TUdpReceive::Timeout: break;
        }
    }
}

void TMrapiUdpServer::OnRead(const platform::TDatagram& datagram) {
    // Held until the bytes are handed over: Detach needs the lock exclusively, so the socket
    // cannot go away in the middle. A datagram from an unknown sender is dropped.
    std::shared_lock guard(socketsLock_);
    if (TVTRSocketUDP* s = FindSocket(datagram.host)) s->AppendReceived(datagram.bytes);
}

void TMrapiUdpServer::OnError(const std::string& sender, const std::string& message) {
    std::shared_lock guard(socketsLock_);
    if (TVTRSocketUDP* s = FindSocket(sender)) s->Communicator().AbortWait(message);
}

// --- TMrapiUdpServerList ---

TMrapiUdpServer& TMrapiUdpServerList::FindOrCreateLocked(TVTRSocketUDP& socket) {
    // The caller holds lock_ exclusively, so two sockets cannot both miss a port and create two
    // servers for it.
    const std::uint16_t port = socket.EffectiveLocalPort();
    for (auto& s : servers_)
        if (s->Port() == port) return *s;
    socket.Communicator().WriteLog("Activating UDP Server on port: " + std::to_string(port));
    // Held by pointer, so references already given out survive growth of the list. Detaching the
    // last socket stops a server but leaves its entry here, and the next attach starts it again.
    servers_.push_back(std::make_unique<TMrapiUdpServer>(port));
    return *servers_.back();
}

TMrapiUdpServer& TMrapiUdpServerList::FindOrCreate(TVTRSocketUDP& socket) {
    std::unique_lock guard(lock_);
    return FindOrCreateLocked(socket);
}

TMrapiUdpServer& TMrapiUdpServerList::AttachSocket(TVTRSocketUDP& socket) {
    std::unique_lock guard(lock_);
    TMrapiUdpServer& server = FindOrCreateLocked(socket);
    // Activated before attaching, so a failed bind leaves no socket listed. The list lock spans
    // both steps; otherwise the last detach of another socket could stop the server between them.
    server.Activate();
    server.Attach(socket);
    return server;
}

void TMrapiUdpServerList::DetachSocket(TMrapiUdpServer& server, TVTRSocketUDP& socket) {
    // Stays held while a last detach joins the listener. That cannot deadlock, because the
    // listener does not take this lock.
    std::unique_lock guard(lock_);
    server.Detach(socket);
}

TMrapiUdpServer* TMrapiUdpServerList::Find(std::uint16_t port) const {
    std::shared_lock guard(lock_);
    for (auto& s : servers_)
        if (s->Port() == port) return s.get();
    return nullptr;
}

TMrapiUdpServerList& UdpServers() {
    static TMrapiUdpServerList servers;
    return servers;
}

// --- TTCPCommunicator ---

TTCPCommunicator::TTCPCommunicator() : socket_(std::make_unique<TVTRSocketTCP>(*this)) {}

// Closed while the communicator's own members still exist, because the last UDP detach writes to
// its log.
TTCPCommunicator::~TTCPCommunicator() { socket_->Close(); }

std::string TTCPCommunicator::GetParam(std::string_view name) const {
    std::string value = TCommunicator::GetParam(name);
    if (!value.empty()) return value;
    for (const auto& d : kDefaults)
        if (SameName(d.name, name)) return d.value;
    return value;
}

std::string TTCPCommunicator::GetDescription() const {
    // The protocol shown is the one in use, not the parameter, which takes effect at the next
    // connect.
    return GetParam("Host") + ", port " + GetParam("Port") + ", " + (transport_ == 1 ? "UDP" : "TCP") + " protocol.";
}

std::int32_t TTCPCommunicator::SendTime(std::int32_t n, std::int32_t m) const {
    // The request is counted with 100 extra bytes: 20 bytes at 2400 baud count as 120 and give 100
    // ms. With no converter, a scale of 1 and no ExtraTime the result is 2300 ms, as the 2200 are
    // added unscaled.
    double t = static_cast<double>(ByteTime(n + 100, LineBaudRate));
    if (ConverterBaudRate != 0) t += static_cast<double>(ByteTime(n + m + 200, ConverterBaudRate));
    return static_cast<std::int32_t>(RoundHalfEven(t * TimeoutScale + ExtraTime)) + 2200;
}

std::int32_t TTCPCommunicator::ExchangeTime(std::int32_t n, std::int32_t m) const {
    // 20 request and 80 answer bytes count as 300, which is 250 ms at 2400 baud. A converter with
    // its own rate adds a second share for the same bytes.
    double t = static_cast<double>(ByteTime(n + m + 200, LineBaudRate));
    if (ConverterBaudRate != 0) t += static_cast<double>(ByteTime(n + m + 200, ConverterBaudRate));
    return static_cast<std::int32_t>(RoundHalfEven(t * TimeoutScale + ExtraTime));
}

void TTCPCommunicator::SetTransport(std::uint8_t transport) {
    if (IsConnected()) RaiseComError("Cannot change protocol type.", false, false);
    // Any value other than 1 selects TCP.
    const std::uint8_t wanted = transport == 1 ? 1 : 0;
    if (socket_ && wanted == transport_) return;
    if (socket_) socket_->Close();
    if (wanted == 1)
        socket_ = std::make_unique<TVTRSocketUDP>(*this);
    else
        socket_ = std::make_unique<TVTRSocketTCP>(*this);
    transport_ = wanted;
}

bool TTCPCommunicator::CanPingHost() { return PingHost(GetParam("Host")); }

void TTCPCommunicator::DoConnect() {
    MediumName = "Ethernet";
    try {
        const auto transport = ParseInteger(GetParam("Transport protocol")).value_or(0);
        SetTransport(transport == 1 ? 1 : 0);
        EmulateParity = TextToBool(GetParam("Emulate parity bit")).value_or(false);
    } catch (const std::exception&) {
        SetTransport(0);
    }
    // The settings must be in place before Open. For UDP a changed local port detaches the socket,
    // so setting it afterwards would undo the opening.
    socket_->SetHost(GetParam("Host"));
    socket_->SetPort(GetParam("Port"));
    socket_->SetLocalPort(GetParam("Local port"));
    socket_->Open();
}

void TTCPCommunicator::DoDisconnect() {
    MediumName = "Ethernet";
    socket_->Close();
}

void TTCPCommunicator::DoWrite(const TByteString& bytes) {
    if (bytes.empty()) return;
    if (!EmulateParity) {
        socket_->Write(bytes);
        return;
    }
    // The parity bits go into a copy, since the request belongs to the caller.
    TByteString coded(bytes);
    for (auto& c : coded) c = static_cast<char>(WithEvenParity(static_cast<std::uint8_t>(c)));
    socket_->Write(coded);
}

void TTCPCommunicator::DoTransfer(const TByteString& request) {
    HeaderPending = true;
    ResetWaitEvents();
    {
        // Cleared before the write, so an error found after it comes from this request and not
        // from an earlier exchange.
        std::lock_guard lock(dataLock_);
        WaitError.clear();
    }
    DoWrite(request);
    // A connection that is already gone fails now, not after the whole reply time.
    if (const std::string error = WaitErrorText(); !error.empty()) RaiseComError(error, true, false);
    WaitForAnswer();
}

// Drains the socket until it has no more bytes, fails or the answer is complete. gotBytes is only
// ever set, never cleared; the caller resets it.
void TTCPCommunicator::ReadSocket(bool& done, bool& gotBytes) {
    done = false;
    TByteString buffer;
    long n;
    do {
        if (IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        n = socket_->Read(buffer);
        if (n >= 1) {
            // Undoes the parity that DoWrite adds, so the answer is judged on its lower seven
            // bits.
            if (EmulateParity)
                for (auto& c : buffer) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
            gotBytes = true;
            done = ReceiveChunk(buffer, false);
        }
    } while (!done && n > 0);
}

void TTCPCommunicator::WaitForAnswer() {
    WriteStatus("Waiting for answer...");
    // Two limits run side by side: total for the whole answer, and chars for the gap before the
    // next bytes. The gap starts at FirstCharTimeout and is renewed to InterCharTimeout whenever
    // bytes arrive.
    std::int32_t total = ReplyTimeout;
    std::int32_t chars = FirstCharTimeout;
    bool done = false;
    bool got = false;
    bool signalled = false;
    {
        std::lock_guard lock(dataLock_);
        WaitError.clear();
    }
    int idle = 0;
    while (!done && total > 0) {
        if (!Disconnecting && IsAbortRequested()) RaiseComError(kCommunicationTerminated, false, false);
        // A wake can mean data or an error. The error is looked at on the pass after the wake, so
        // bytes that came before it have been read by then.
        if (signalled && !WaitErrorText().empty()) break;
        // A step ends as soon as bytes arrive (the TCP socket becomes
        // readable, a UDP listener hands over a datagram), or with the limit.
        const std::int32_t step = std::min(total, kPollStep);
        const auto stepStart = std::chrono::steady_clock::now();
        bool woken = false;
        // A TCP wait must watch the socket and the event together. UDP bytes are fetched by the
        // listener, so the event alone is enough there.
        if (const auto* tcp = dynamic_cast<const TVTRSocketTCP*>(socket_.get())) {
            woken = tcp->WaitReadable(std::chrono::milliseconds(step), DoneEvent.Handle()) ==
                        platform::TSocketWait::Woken &&
                    DoneEvent.Reset();
        } else {
            woken = DoneEvent.Wait(std::chrono::milliseconds(step));
        }
        signalled = woken || signalled;
        const bool before = got;
        ReadSocket(done, got);
        if (!done) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stepStart)
                    .count();
            // A socket that stays readable without bytes (the peer has
            // closed, an error) must not turn the wait into a busy loop.
            if (!woken && got == before && spent < step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step - spent));
                spent = step;
            }
            // Charges at least 1 ms; otherwise steps shorter than that would cost nothing and the
            // limits might never run out.
            const auto elapsed = static_cast<std::int32_t>(std::max<long long>(spent, 1));
            total -= elapsed;
            chars -= elapsed;
            if (WatchCharTimeouts && chars <= 0) break;
        }
        if (got) {
            WriteStatus("Receiving...");
            // Counts quiet steps in a row, so the status falls back to waiting at the fourth one.
            idle = 0;
        } else if (++idle > 3) {
            WriteStatus("Waiting for answer...");
        }
        // Tested for equality, so the monitor is flushed once in each quiet spell and not again on
        // every further step.
        if (MonitorFlushIdle != 0 && idle == MonitorFlushIdle) FlushMonitor(TMonitorDirection::Received, true);
        if (got) {
            chars = InterCharTimeout;
            got = false;
        }
    }
    FinishWait(done, chars);
}

// --- helpers ---

platform::TIPv4 ResolveHostIPv4(const std::string& name) {
    return platform::ResolveIPv4(name).value_or(platform::TIPv4{0, 0, 0, 0});
}

bool PingHost(const std::string& name) {
    const auto address = platform::ResolveIPv4(name);
    // An unresolved name is no host; 0.0.0.0 would reach this machine.
    if (!address) return false;
    return platform::IcmpEcho(*address, kPingTimeout);
}

std::uint8_t WithEvenParity(std::uint8_t b) {
    // The incoming top bit is dropped first, and then set if the lower seven hold an odd number of
    // ones: 0x10 has one and becomes 0x90, 0x03 has two and stays 0x03.
    const std::uint8_t low = b & 0x7F;
    return (std::popcount(static_cast<unsigned>(low)) % 2 != 0) ? static_cast<std::uint8_t>(low | 0x80) : low;
}
