/*
 * Plays the far end of a line for tests: meters on a pudo-terminal, TCP and UDP, and a converter
 * that takes one-letter commands by UDP and passes data through a TCP and a UDP meter of its own.
 * Each peer has a thread that gathers received bytes, lets a handler take requests out of them,
 * and sends what the chosen fault leaves of the answer. Handlers run with their peer's lock held,
 * so a handler must not call that peer's locking methods.
 */
#include "tools/CommPeers.h"

#include <chrono>
#include <optional>

namespace tools {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest sleep of a serving loop. It also bounds how long bytes queued for TCP or UDP wait on
// an idle line, because Send does not wake those threads.
constexpr auto kStep = 20ms;
constexpr auto kEndlessEvery = 30ms;

// The position is the number used in the BR commands, so the order must stay: 0 is 1200, 3 is
// 9600, 7 is 115200, and the slow speeds follow from 8 on.
constexpr std::int32_t kConverterSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 150, 300, 600};

// What a peer sends for one received chunk, by its fault.
struct TReply {
    std::string now;
    // Only the TCP meter acts on this; on the other lines the same fault just shortens the answer.
    bool reset = false;
    bool endless = false;
};

// Runs once per received chunk, with the peer's lock held by the caller. The handler is called
// before the fault is looked at, so a request is taken out of pending even when its answer is
// withheld or replaced.
TReply Respond(TPeerFault fault, const TMeterHandler& handler, std::string& pending) {
    TReply r;
    std::string answer = handler ? handler(pending) : std::string();
    switch (fault) {
        case TPeerFault::None: r.now = std::move(answer); break;
        case TPeerFault::Silent: break;
        case TPeerFault::Garbage: r.now = kGarbage; break;
        case TPeerFault::ResetMidAnswer:
            // An answer of 7 bytes is cut to 3. While the handler has no answer yet this is empty,
            // and the reset is still asked for, so the first chunk of a split request already ends
            // the connection.
            r.now = answer.substr(0, answer.size() / 2);
            r.reset = true;
            break;
        case TPeerFault::Endless: r.endless = true; break;
    }
    return r;
}

}  // namespace

// The request may arrive in pieces or after other bytes: everything up to its end is removed and
// the rest stays pending. With request "AB", pending "xABy" becomes "y". Each call gives at most
// one answer, so a second request in the same chunk waits until more bytes arrive.
TMeterHandler ReplyTo(std::string request, std::string answer) {
    return [request = std::move(request), answer = std::move(answer)](std::string& pending) {
        const auto at = pending.find(request);
        if (at == std::string::npos) return std::string();
        pending.erase(0, at + request.size());
        return answer;
    };
}

// Port 0 lets the system choose a free port. Nothing reserves it after the return, so the caller
// should use it soon.
std::uint16_t UnusedTcpPort(const std::string& address) {
    platform::TTcpListener l;
    l.Listen(address, 0);
    return l.Port();
}

std::uint16_t UnusedUdpPort(const std::string& address) {
    platform::TUdpSocket s;
    s.Bind(address, 0);
    return s.LocalPort();
}

// --- TPtyMeter ---

TPtyMeter::TPtyMeter(TMeterHandler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { Serve(); });
}

TPtyMeter::~TPtyMeter() {
    // The event also wakes the thread for Send, so this flag tells the two apart and has to be set
    // before the event.
    stopping_ = true;
    stop_.Set();
    thread_.join();
}

void TPtyMeter::SetHandler(TMeterHandler handler) {
    std::lock_guard g(lock_);
    handler_ = std::move(handler);
}

void TPtyMeter::SetFault(TPeerFault fault) {
    std::lock_guard g(lock_);
    fault_ = fault;
}

void TPtyMeter::Send(const std::string& bytes) {
    {
        std::lock_guard g(lock_);
        outbox_ += bytes;
    }
    stop_.Set();  // out now, not at the next poll step: paced answers keep their timing
}

std::string TPtyMeter::Received() const {
    std::lock_guard g(lock_);
    return received_;
}

std::vector<std::uint32_t> TPtyMeter::SpeedsSeen() const {
    std::lock_guard g(lock_);
    return speeds_;
}

platform::TSerialLineFormat TPtyMeter::LineFormat() const { return pty_.SlaveLineFormat(); }

void TPtyMeter::Serve() {
    bool endless = false;
    auto nextEndless = Clock::now();
    for (;;) {
        const auto wait = pty_.WaitReadable(kStep, stop_.Handle());
        if (wait == platform::TLineWait::Woken) {
            if (stopping_) return;
            stop_.Reset();
        }
        std::string out;
        {
            // The outbox is emptied after the event is reset: bytes queued in between go out in
            // this pass, and the event they set costs only one spare round. The write itself
            // happens later, outside the lock.
            std::lock_guard g(lock_);
            out.swap(outbox_);
        }
        if (wait == platform::TLineWait::Readable) {
            char buf[512];
            const std::size_t n = pty_.Read(buf, sizeof buf);
            if (n > 0) {
                std::lock_guard g(lock_);
                received_.append(buf, n);
                pending_.append(buf, n);
                // One entry per chunk read, repeats included, with the speed the other side has
                // set at that moment.
                speeds_.push_back(pty_.SlaveLineFormat().baudRate);
                const TReply r = Respond(fault_, handler_, pending_);
                out += r.now;
                // Only a received chunk changes this, so setting another fault does not stop a
                // running stream until the next chunk comes in.
                endless = r.endless;
                nextEndless = Clock::now();
            }
        }
        // The first byte leaves at once because the due time was set to now. Later ones come at
        // least 30 ms apart, plus up to one loop step, as the time is checked only once per pass.
        if (endless && Clock::now() >= nextEndless) {
            out += kEndlessByte;
            nextEndless = Clock::now() + kEndlessEvery;
        }
        if (!out.empty()) {
            try {
                pty_.Write(out);
            } catch (const platform::EPtyError&) {
                endless = false;  // nobody reads the line any more
            }
        }
    }
}

// --- TTcpMeter ---

TTcpMeter::TTcpMeter(TMeterHandler handler, const std::string& address) : handler_(std::move(handler)) {
    listener_.Listen(address, 0);
    port_ = listener_.Port();
    thread_ = std::thread([this] { Serve(); });
}

TTcpMeter::~TTcpMeter() {
    stop_.Set();
    thread_.join();
}

void TTcpMeter::SetHandler(TMeterHandler handler) {
    std::lock_guard g(lock_);
    handler_ = std::move(handler);
}

void TTcpMeter::SetFault(TPeerFault fault) {
    std::lock_guard g(lock_);
    fault_ = fault;
}

std::string TTcpMeter::Received() const {
    std::lock_guard g(lock_);
    return received_;
}

// The bytes stay queued while nobody is connected, since the loop takes the outbox only once it
// has a connection. The event is not used to hurry them, because here it means stop.
void TTcpMeter::Send(const std::string& bytes) {
    std::lock_guard g(lock_);
    outbox_ += bytes;
}

int TTcpMeter::Connections() const {
    std::lock_guard g(lock_);
    return connections_;
}

void TTcpMeter::Serve() {
    std::optional<platform::TTcpClient> conn;
    std::string pending;
    bool endless = false;
    auto nextEndless = Clock::now();
    for (;;) {
        // Without a connection this is where the loop sleeps; with one it only polls, and the wait
        // for data below does the sleeping. A new connection replaces the current one and drops
        // its unfinished request, while received_ carries on across connections.
        if (auto fresh = listener_.Accept(conn ? 0ms : kStep, stop_.Handle())) {
            conn = std::move(fresh);
            pending.clear();
            endless = false;
            std::lock_guard g(lock_);
            ++connections_;
        }
        // An empty result from Accept does not tell a stop from a timeout, so the event is tested
        // on its own.
        if (stop_.Wait(0ms)) return;
        if (!conn) continue;
        std::string out;
        {
            std::lock_guard g(lock_);
            out.swap(outbox_);
        }
        if (!out.empty() && !conn->Send(out)) {
            conn.reset();
            continue;
        }
        const auto wait = conn->WaitReadable(kStep, stop_.Handle());
        if (wait == platform::TSocketWait::Woken) return;
        if (wait == platform::TSocketWait::Ready) {
            char buf[1024];
            const long n = conn->Receive(buf, sizeof buf);
            if (n <= 0) {
                conn.reset();
                continue;
            }
            TReply r;
            {
                std::lock_guard g(lock_);
                received_.append(buf, static_cast<std::size_t>(n));
                pending.append(buf, static_cast<std::size_t>(n));
                r = Respond(fault_, handler_, pending);
            }
            if (!r.now.empty()) conn->Send(r.now);
            if (r.reset) {
                conn->CloseWithReset();
                conn.reset();
                continue;
            }
            endless = r.endless;
            nextEndless = Clock::now();
        }
        if (endless && Clock::now() >= nextEndless) {
            if (!conn->Send(std::string(1, kEndlessByte))) conn.reset();
            nextEndless = Clock::now() + kEndlessEvery;
        }
    }
}

// --- TUdpMeter ---

TUdpMeter::TUdpMeter(TMeterHandler handler, const std::string& address)
    : address_(address), handler_(std::move(handler)) {
    socket_.Bind(address, 0);
    port_ = socket_.LocalPort();
    thread_ = std::thread([this] { Serve(); });
}

TUdpMeter::~TUdpMeter() {
    stop_.Set();
    thread_.join();
}

void TUdpMeter::SetHandler(TMeterHandler handler) {
    std::lock_guard g(lock_);
    handler_ = std::move(handler);
}

void TUdpMeter::SetFault(TPeerFault fault) {
    std::lock_guard g(lock_);
    fault_ = fault;
}

std::vector<std::string> TUdpMeter::Datagrams() const {
    std::lock_guard g(lock_);
    return datagrams_;
}

// Sends at once on the caller's thread from the meter's own port, and needs no earlier datagram.
// Send instead queues for whoever wrote last.
void TUdpMeter::SendTo(const std::string& host, std::uint16_t port, const std::string& bytes) {
    socket_.SendTo(host, port, bytes);
}

void TUdpMeter::Send(const std::string& bytes) {
    std::lock_guard g(lock_);
    outbox_ += bytes;
}

void TUdpMeter::Serve() {
    platform::TDatagram d;
    std::string peerHost;
    std::uint16_t peerPort = 0;
    bool endless = false;
    auto nextEndless = Clock::now();
    for (;;) {
        std::string out;
        {
            std::lock_guard g(lock_);
            out.swap(outbox_);
        }
        // The outbox is taken in every pass, so bytes queued before the first datagram has named a
        // peer are dropped, not kept as in the TCP meter.
        if (!out.empty() && peerPort != 0) socket_.SendTo(peerHost, peerPort, out);
        const auto got = socket_.Receive(d, kStep, stop_.Handle());
        if (got == platform::TUdpReceive::Woken) return;
        if (got == platform::TUdpReceive::Datagram) {
            TReply r;
            {
                std::lock_guard g(lock_);
                datagrams_.push_back(d.bytes);
                pending_ += d.bytes;
                r = Respond(fault_, handler_, pending_);
            }
            peerHost = d.host;
            peerPort = d.port;
            if (!r.now.empty()) socket_.SendTo(peerHost, peerPort, r.now);
            endless = r.endless;
            nextEndless = Clock::now();
        }
        if (endless && Clock::now() >= nextEndless) {
            socket_.SendTo(peerHost, peerPort, std::string(1, kEndlessByte));
            nextEndless = Clock::now() + kEndlessEvery;
        }
    }
}

// --- TKT780Emulator ---

TKT780Emulator::TKT780Emulator(const std::string& address, std::string password, std::uint16_t controlPort)
    : address_(address), password_(std::move(password)) {
    control_.Bind(address, controlPort);
    controlPort_ = control_.LocalPort();
    data_ = std::make_unique<TTcpMeter>(WrapMeter({}), address);
    dataUdp_ = std::make_unique<TUdpMeter>(WrapMeter({}), address);
    thread_ = std::thread([this] { ServeControl(); });
}

TKT780Emulator::~TKT780Emulator() {
    stop_.Set();
    thread_.join();
}

// The handler runs under the data peer's lock and then takes lock_. Code holding lock_ must
// therefore never call into data_ or dataUdp_, or the two threads could block each other. lock_ is
// released before the inner handler runs, so that handler may ask for BaudRate or Parity.
TMeterHandler TKT780Emulator::WrapMeter(TMeterHandler handler) {
    return [this, handler = std::move(handler)](std::string& pending) {
        {
            std::lock_guard g(lock_);
            dataSpeeds_.push_back(baud_);
        }
        return handler ? handler(pending) : std::string();
    };
}

void TKT780Emulator::SetMeter(TMeterHandler handler) {
    // The TCP and UDP sides get separate copies of the handler, so state it holds by value is not
    // shared between them.
    data_->SetHandler(WrapMeter(handler));
    dataUdp_->SetHandler(WrapMeter(std::move(handler)));
}

void TKT780Emulator::SendToLine(const std::string& bytes) {
    data_->Send(bytes);
    dataUdp_->Send(bytes);
}

std::vector<std::string> TKT780Emulator::Journal() const {
    std::lock_guard g(lock_);
    return journal_;
}

void TKT780Emulator::ClearJournal() {
    std::lock_guard g(lock_);
    journal_.clear();
}

std::int32_t TKT780Emulator::BaudRate() const {
    std::lock_guard g(lock_);
    return baud_;
}

char TKT780Emulator::Parity() const {
    std::lock_guard g(lock_);
    return parity_;
}

bool TKT780Emulator::RemoteControl() const {
    std::lock_guard g(lock_);
    return remoteControl_;
}

bool TKT780Emulator::SessionOpen() const {
    std::lock_guard g(lock_);
    return session_;
}

std::vector<std::int32_t> TKT780Emulator::DataSpeeds() const {
    std::lock_guard g(lock_);
    return dataSpeeds_;
}

void TKT780Emulator::SetSilent(bool silent) {
    std::lock_guard g(lock_);
    silent_ = silent;
}

void TKT780Emulator::SetAnswerLogout(bool answer) {
    std::lock_guard g(lock_);
    answerLogout_ = answer;
}

void TKT780Emulator::SetInternalError(bool error) {
    std::lock_guard g(lock_);
    internalError_ = error;
}

void TKT780Emulator::SetEchoCommands(bool echo) {
    std::lock_guard g(lock_);
    echo_ = echo;
}

void TKT780Emulator::ServeControl() {
    platform::TDatagram d;
    for (;;) {
        const auto got = control_.Receive(d, kStep, stop_.Handle());
        if (got == platform::TUdpReceive::Woken) return;
        if (got != platform::TUdpReceive::Datagram) continue;
        std::string answer;
        bool echo;
        {
            std::lock_guard g(lock_);
            journal_.push_back(d.bytes);
            // The request is already in the journal, but Handle is skipped, so a silent converter
            // changes neither session nor settings.
            if (silent_) continue;
            answer = Handle(d.bytes);
            echo = echo_;
        }
        if (answer.empty()) continue;
        // With echo on, request and answer share one datagram: "X" comes back as "XA". A command
        // without an answer gets no echo either.
        control_.SendTo(d.host, d.port, echo ? d.bytes + answer : answer);
    }
}

// Caller holds lock_.
std::string TKT780Emulator::Handle(const std::string& request) {
    // The substr calls from position 1 throw on an empty string, while a single letter just gives
    // an empty name and value.
    if (request.empty()) return {};
    const std::string name = request.substr(1, 2);
    const std::string value = request.size() > 3 ? request.substr(3) : std::string();
    // Takes one or two digits, otherwise gives -1, which every range check below refuses. In
    // "PBR03" the name is "BR" and the value "03", so 3 selects 9600; "007" and "1a" give -1.
    auto number = [&value]() -> int {
        if (value.empty() || value.size() > 2) return -1;
        int v = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return -1;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    switch (request[0]) {
        case 'X': return "A";
        case 'L':
            if (internalError_) return "F";
            if (request.substr(1) != password_) return "D";
            session_ = true;
            return "A";
        // The session closes even when the answer is held back. Remote control, speed and parity
        // stay as they were.
        case 'E':
            session_ = false;
            return answerLogout_ ? "A" : "";
        // These commands ask for remote control, not for a session, whereas the S commands ask for
        // a session. A client therefore logs in with L, sends "SRC1", and can then use P commands
        // even after logging out.
        case 'P': {
            if (!remoteControl_) return "D";
            const int v = number();
            if (name == "BR" && v >= 0 && v < static_cast<int>(std::size(kConverterSpeeds))) {
                baud_ = kConverterSpeeds[v];
                return "A";
            }
            if (name == "PR" && v >= 0 && v <= 2) {
                // The number indexes the literal: 0 gives N, 1 gives E and 2 gives O. The range
                // check keeps the index off its terminator.
                parity_ = "NEO"[v];
                return "A";
            }
            return "C";
        }
        case 'S': {
            if (internalError_) return "F";
            if (!session_) return "D";
            const int v = number();
            if (name == "RC" && (v == 0 || v == 1)) {
                remoteControl_ = v == 1;
                return "A";
            }
            if (name == "BR" && v >= 0 && v < static_cast<int>(std::size(kConverterSpeeds))) {
                baud_ = kConverterSpeeds[v];
                return "A";
            }
            return "C";
        }
        default: return "C";
    }
}

}  // namespace tools
