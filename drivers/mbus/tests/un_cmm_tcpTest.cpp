// The TCP and UDP communicator against loopback meters (ports chosen by the kernel).
#include "drivers/mbus/un_cmm_tcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tools/CommPeers.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both telegrams hold 16h as their last byte and nowhere else, so an exchange that waits for this
// end character is complete exactly when the whole telegram is in.
const TByteString kReqUd2("\x10\x5B\x01\x5C\x16", 5);
const TByteString kAnswer("\x68\x03\x03\x68\x08\x01\x72\x7B\x16", 9);

// Measured on the steady clock, so a change of the system time cannot upset the limits; fractions
// are cut off, 999.9 ms counts as 999.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Binding to port 0 lets the kernel pick a port. The number is read while the socket still holds
// it; the socket ends with the function, before the caller binds the port itself.
std::uint16_t FreeUdpPort() {
    platform::TUdpSocket s;
    s.Bind("", 0);
    return s.LocalPort();
}

// Turns a failure into its text, so that one EXPECT_EQ covers both "it threw" and "with this
// message". noAnswer is written only when an EComException arrives, so callers preset it to the
// opposite of what they expect. Other exception types pass through and fail the test.
std::string Fails(const std::function<void()>& call, bool* noAnswer = nullptr) {
    try {
        call();
    } catch (const EComException& e) {
        if (noAnswer) *noAnswer = e.NoAnswer();
        return e.what();
    }
    return "no error";
}

// Compares whole lines; a part of a line is no match.
bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// A communicator set up through the same text parameters as a configured channel, together with
// its log. The constructor does not connect, so a test can still change timeouts and callbacks
// first.
struct TLink {
    std::vector<std::string> log;
    std::mutex logLock;
    TTCPCommunicator comm;  // last: closing it still logs
    TLink(const std::string& host, std::uint16_t port, bool udp, std::uint16_t localPort = 0) {
        comm.SetParam("Host", host);
        comm.SetParam("Port", std::to_string(port));
        comm.SetParam("Transport protocol", udp ? "1" : "0");
        if (udp) comm.SetParam("Local port", std::to_string(localPort));
        comm.ReplyTimeout = 1000;
        // The callback keeps this. The mutex member makes TLink neither copyable nor movable, so
        // the pointer stays valid as long as comm does.
        comm.OnLog = [this](const std::string& line) {
            std::lock_guard g(logLock);
            log.push_back(line);
        };
    }
    // TransferUntilChar takes the request and leaves the answer in the same string; the copy keeps
    // the caller's request intact for the next exchange.
    TByteString Exchange(const TByteString& request, std::string_view endChars = "\x16") {
        TByteString data = request;
        comm.TransferUntilChar(data, endChars);
        return data;
    }
};

TEST(TcpCommunicator, ExchangesOverTcpAndDescribesTheLink) {
    tools::TTcpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    TLink link("127.0.0.1", meter.Port(), false);
    link.comm.Connect();
    EXPECT_EQ(link.comm.GetDescription(), "127.0.0.1, port " + std::to_string(meter.Port()) + ", TCP protocol.");
    EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
    EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
    // Two exchanges must put exactly two requests on the wire, with nothing sent in addition by
    // connecting or describing the link.
    EXPECT_EQ(meter.Received(), kReqUd2 + kReqUd2);
    link.comm.Disconnect();
    EXPECT_FALSE(link.comm.IsConnected());
}

TEST(TcpCommunicator, RefusedConnectionFailsAndTheCommunicatorConnectsLater) {
    const std::uint16_t unused = tools::UnusedTcpPort();
    TLink link("127.0.0.1", unused, false);
    const auto start = Clock::now();
    // Preset to true because false is expected: a refused connection is a link failure, not a
    // silent device.
    bool noAnswer = true;
    EXPECT_EQ(Fails([&] { link.comm.Connect(); }, &noAnswer),
              "Cannot establish connection. Source: Ethernet, Current setup: 127.0.0.1, port " +
                  std::to_string(unused) + ", TCP protocol.");
    EXPECT_FALSE(noAnswer);
    // The limit equals ReplyTimeout, so the refusal itself has to end the attempt, not a timeout.
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(link.comm.IsConnected());
    tools::TTcpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    // The failed communicator is kept; a new port parameter takes effect with the next Connect.
    link.comm.SetParam("Port", std::to_string(meter.Port()));
    link.comm.Connect();
    EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
}

TEST(TcpCommunicator, PeerFaultsGiveTheirFailuresAndTheLinkIsUsableAgain) {
    // Limits follow from the timeouts set in the loop: 1000 ms for the whole reply and 400 ms per
    // character. Silence ends after about 400 ms if characters are watched, otherwise after 1000.
    // In the endless case bytes keep coming, so the character timeout does not strike and the
    // reply timeout ends the wait. A reset must end it well before either sum, within 600 ms.
    const struct {
        tools::TPeerFault fault;
        bool watchChars;
        std::string text;
        bool noAnswer;
        long maxMs;
    } cases[] = {
        {tools::TPeerFault::Silent, false, "Timeout expired.", true, 1500},
        {tools::TPeerFault::Silent, true, "Device is not responding.", true, 900},
        {tools::TPeerFault::Garbage, false, "Timeout expired.", true, 1500},
        {tools::TPeerFault::ResetMidAnswer, false, "Connection reset by peer.", false, 600},
        {tools::TPeerFault::Endless, true, "Timeout expired.", true, 1500},
    };
    tools::TTcpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TLink link("127.0.0.1", meter.Port(), false);
        // Without this flag the 400 ms below have no effect: the first row has the same values and
        // still reports "Timeout expired.".
        link.comm.WatchCharTimeouts = c.watchChars;
        link.comm.FirstCharTimeout = link.comm.InterCharTimeout = 400;
        meter.SetFault(c.fault);
        link.comm.Connect();
        // Starts as the wrong value, so the check below also proves that the exception was caught
        // and queried.
        bool noAnswer = !c.noAnswer;
        const auto start = Clock::now();
        EXPECT_EQ(Fails([&] { link.Exchange(kReqUd2); }, &noAnswer),
                  c.text + " Source: Ethernet, Current setup: 127.0.0.1, port " + std::to_string(meter.Port()) +
                      ", TCP protocol.");
        EXPECT_EQ(noAnswer, c.noAnswer);
        EXPECT_LE(MsSince(start), c.maxMs);
        // The same communicator must recover after each fault. Bytes left over from the failed
        // exchange would show up in the comparison with kAnswer.
        link.comm.Disconnect();
        // The meter serves all rows, so its fault has to be taken back before the good exchange.
        meter.SetFault(tools::TPeerFault::None);
        link.comm.Connect();
        EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
        link.comm.Disconnect();
    }
}

TEST(TcpCommunicator, WriteIntoAResetConnectionFailsAtOnceWithoutSignal) {
    tools::TTcpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    meter.SetFault(tools::TPeerFault::ResetMidAnswer);
    TLink link("127.0.0.1", meter.Port(), false);
    link.comm.Connect();
    // No Disconnect follows, so the next exchange writes into a connection that the peer has
    // already reset. On POSIX systems such a write raises SIGPIPE, which ends the process by
    // default; reaching the next checks shows that it did not.
    EXPECT_THROW(link.Exchange(kReqUd2), EComException);
    const auto start = Clock::now();
    const std::string text = Fails([&] { link.Exchange(kReqUd2); });
    // The system may report the reset at the write or at the read, hence two accepted beginnings.
    // rfind with position 0 tests for a prefix.
    EXPECT_TRUE(text.rfind("Socket error no ", 0) == 0 || text.rfind("Connection reset by peer.", 0) == 0) << text;
    // Below the ReplyTimeout of 1000 ms: the error has to end the call, not the wait for an
    // answer.
    EXPECT_LT(MsSince(start), 900);
}

TEST(TcpCommunicator, AbortEndsTheWaitPromptly) {
    tools::TTcpMeter meter;
    TLink link("127.0.0.1", meter.Port(), false);
    // Atomic because the aborter thread sets it while the waiting exchange reads it through
    // OnAbortQuery.
    std::atomic<bool> abort{false};
    link.comm.OnAbortQuery = [&] { return abort.load(); };
    link.comm.Connect();
    // Far above the 600 ms limit, so only the abort can end the wait in time: 200 ms until the
    // flag is set, the rest for noticing it.
    link.comm.ReplyTimeout = 20000;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    const auto start = Clock::now();
    // An abort carries no " Source: ..." part, unlike the timeout and connection errors.
    EXPECT_EQ(Fails([&] { link.Exchange(kReqUd2); }), "Communication terminated.");
    // A std::thread must be joined before it is destroyed, or the program terminates.
    aborter.join();
    EXPECT_LT(MsSince(start), 600);
    link.comm.Disconnect();
    EXPECT_EQ(Fails([&] { link.comm.Connect(); }), "Communication terminated.");  // also while connecting
    EXPECT_FALSE(link.comm.IsConnected());
}

TEST(TcpCommunicator, EmulatedParityBitOnTheWire) {
    // The meter answers only the request as it looks with parity bits. 01h has one bit set and
    // becomes 81h; 03h has two and stays 03h.
    tools::TTcpMeter meter(tools::ReplyTo(TByteString("\x81\x03", 2), "\xC1\x16"));
    TLink link("127.0.0.1", meter.Port(), false);
    link.comm.SetParam("Emulate parity bit", "True");
    link.comm.Connect();
    // Bit 7 is cleared on receipt without a parity check: C1h has three bits set, which is odd,
    // and still arrives as 41h.
    EXPECT_EQ(link.Exchange(TByteString("\x01\x03", 2)), "\x41\x16");
    EXPECT_EQ(meter.Received(), TByteString("\x81\x03", 2));
    EXPECT_EQ(WithEvenParity(0x01), 0x81);
    EXPECT_EQ(WithEvenParity(0x03), 0x03);
}

TEST(TcpCommunicator, TimesAndTransportChanges) {
    TTCPCommunicator c;
    EXPECT_EQ(c.ExchangeTime(5, 261), 397);
    EXPECT_EQ(c.SendTime(5, 261), 2522);
    // The times are computed from the current settings: the same 5 and 261 give 397 ms before and
    // 1755 ms after these two lines.
    c.ConverterBaudRate = 2400;
    c.TimeoutScale = 3.0;
    EXPECT_EQ(c.ExchangeTime(5, 261), 1755);
    // Host, port and protocol of a communicator that was given no parameters.
    EXPECT_EQ(c.GetDescription(), std::string(kDefaultTcpHost) + ", port 1024, TCP protocol.");

    tools::TTcpMeter meter;
    TLink link("127.0.0.1", meter.Port(), false);
    link.comm.Connect();
    // A refused change of transport must leave the very same socket object in use, which comparing
    // addresses shows.
    TVTRSocket* before = &link.comm.Socket();
    EXPECT_EQ(Fails([&] { link.comm.SetTransport(1); }), "Cannot change protocol type.");
    EXPECT_EQ(&link.comm.Socket(), before);
    EXPECT_EQ(link.comm.Transport(), 0);
}

TEST(UdpCommunicator, ExchangesThroughTheSharedListenerAndLogsItsLife) {
    tools::TUdpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    const std::uint16_t local = FreeUdpPort();
    TLink link("127.0.0.1", meter.Port(), true, local);
    link.comm.Connect();
    EXPECT_EQ(link.comm.GetDescription(), "127.0.0.1, port " + std::to_string(meter.Port()) + ", UDP protocol.");
    EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
    link.comm.Disconnect();
    const std::string port = std::to_string(local);
    EXPECT_TRUE(Logged(link.log, "Activating UDP Server on port: " + port));
    EXPECT_TRUE(Logged(link.log, "UDP Server activated on port: " + port));
    EXPECT_TRUE(Logged(link.log, "UDP Server closed on port: " + port));
    // Closing does not remove the listener from the registry; it stays there inactive. The
    // assertion guards the dereference in the next line.
    ASSERT_NE(UdpServers().Find(local), nullptr);
    EXPECT_FALSE(UdpServers().Find(local)->IsActive());
    link.comm.Connect();  // the listener of the port is activated again
    EXPECT_EQ(link.Exchange(kReqUd2), kAnswer);
}

TEST(UdpCommunicator, TwoChannelsOnOneLocalPortGetOnlyTheirOwnAnswers) {
    // The meters sit on different loopback addresses, because channels that share a local port are
    // told apart by the sender of a datagram.
    tools::TUdpMeter first(tools::ReplyTo(kReqUd2, "first\x16"), "127.0.0.1");
    tools::TUdpMeter second(tools::ReplyTo(kReqUd2, "second\x16"), "127.0.0.2");
    tools::TUdpMeter stranger({}, "127.0.0.3");
    const std::uint16_t local = FreeUdpPort();
    TLink a("127.0.0.1", first.Port(), true, local);
    TLink b("127.0.0.2", second.Port(), true, local);
    a.comm.Connect();
    b.comm.Connect();
    EXPECT_EQ(UdpServers().Find(local)->SocketCount(), 2u);
    std::string answerA, answerB, errorB;
    std::thread other([&] {
        // An exception that leaves a thread function terminates the program, so it is carried out
        // as text and checked after the join.
        try {
            for (int i = 0; i < 5; ++i) answerB += b.Exchange(kReqUd2);
        } catch (const std::exception& e) {
            errorB = e.what();
        }
    });
    for (int i = 0; i < 5; ++i) {
        // The stray text ends in 16h too, so it would complete an exchange of channel a if it were
        // delivered.
        stranger.SendTo("127.0.0.1", local, "stray\x16");  // an unknown sender is dropped
        answerA += a.Exchange(kReqUd2);
    }
    other.join();
    EXPECT_EQ(errorB, "");
    // Answers are compared as one string of five, so a lost, doubled or swapped one shows.
    std::string fiveA, fiveB;
    for (int i = 0; i < 5; ++i) {
        fiveA += "first\x16";
        fiveB += "second\x16";
    }
    EXPECT_EQ(answerA, fiveA);
    EXPECT_EQ(answerB, fiveB);

    // The listener lives until its last channel leaves: the first Disconnect neither stops nor
    // logs anything, the second one closes it and logs to that channel.
    a.comm.Disconnect();
    EXPECT_TRUE(UdpServers().Find(local)->IsActive());
    EXPECT_FALSE(Logged(a.log, "UDP Server closed on port: " + std::to_string(local)));
    EXPECT_EQ(b.Exchange(kReqUd2), "second\x16");
    b.comm.Disconnect();
    EXPECT_TRUE(Logged(b.log, "UDP Server closed on port: " + std::to_string(local)));
}

TEST(UdpCommunicator, FailuresOfTheUdpPath) {
    tools::TUdpMeter meter(tools::ReplyTo(kReqUd2, kAnswer));
    {  // a host name never matches a sender's address
        TLink byName("localhost", meter.Port(), true, FreeUdpPort());
        byName.comm.Connect();
        bool noAnswer = false;
        EXPECT_EQ(Fails([&] { byName.Exchange(kReqUd2); }, &noAnswer),
                  "Timeout expired. Source: Ethernet, Current setup: localhost, port " + std::to_string(meter.Port()) +
                      ", UDP protocol.");
        EXPECT_TRUE(noAnswer);
    }
    {  // local port 0 listens on the remote port
        const std::uint16_t remote = FreeUdpPort();
        TLink zero("127.0.0.5", remote, true, 0);
        zero.comm.Connect();
        ASSERT_NE(UdpServers().Find(remote), nullptr);
        EXPECT_TRUE(UdpServers().Find(remote)->IsActive());
    }
    {  // a port that another socket holds
        platform::TUdpSocket holder;
        holder.Bind("", 0);
        const std::string port = std::to_string(holder.LocalPort());
        TLink busy("127.0.0.1", meter.Port(), true, holder.LocalPort());
        const std::string text = Fails([&] { busy.comm.Connect(); });
        // The error names localhost and the local port, not the meter's address, since it is the
        // listener that failed.
        EXPECT_NE(text.find("Address already in use localhost, port " + port + ", UDP protocol."), std::string::npos)
            << text;
        EXPECT_FALSE(busy.comm.IsConnected());
    }
    {  // nobody at the far port: the listener's error ends that channel's wait
        platform::TUdpSocket gone;
        gone.Bind("127.0.0.1", 0);
        const std::uint16_t port = gone.LocalPort();
        // Closing the socket leaves a port number where nobody listens.
        gone.Close();
        TLink refused("127.0.0.1", port, true, FreeUdpPort());
        refused.comm.Connect();
        const auto start = Clock::now();
        EXPECT_EQ(Fails([&] { refused.Exchange(kReqUd2); }),
                  "Connection refused. Source: Ethernet, Current setup: 127.0.0.1, port " + std::to_string(port) +
                      ", UDP protocol.");
        // Less than the 1000 ms ReplyTimeout, so the reported refusal must have ended the wait.
        EXPECT_LT(MsSince(start), 700);
    }
    {  // a write before the socket is attached
        TTCPCommunicator c;
        // Accepted here because nothing is connected yet; on an open link the same call is
        // refused.
        c.SetTransport(1);
        TByteString data = kReqUd2;
        const std::string text = Fails([&] { c.TransferUntilChar(data, "\x16"); });
        EXPECT_EQ(text.rfind("UDP socket is not open.", 0), 0u) << text;
    }
}

TEST(HostNames, ResolveAndPing) {
    EXPECT_EQ(ResolveHostIPv4("127.0.0.1"), (platform::TIPv4{127, 0, 0, 1}));
    EXPECT_EQ(ResolveHostIPv4("no-such-host.invalid"), (platform::TIPv4{0, 0, 0, 0}));
    EXPECT_FALSE(PingHost("no-such-host.invalid"));
}

}  // namespace
