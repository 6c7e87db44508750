// TCP and UDP sockets on loopback, ports chosen by the kernel.
#include "platform/Pl_Event.h"
#include "platform/Pl_Socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Collects up to the wanted number of bytes in at most 50 waits of 20 ms. The result of the last
// Receive goes to lastResult, which lets a caller tell an orderly end (0) from an error (-1); it
// stays untouched if no Receive took place.
std::string ReceiveSome(TTcpClient& c, std::size_t want, long* lastResult = nullptr) {
    std::string got;
    for (int i = 0; i < 50 && got.size() < want; ++i) {
        if (c.WaitReadable(20ms) != TSocketWait::Ready) continue;
        char buf[256];
        const long n = c.Receive(buf, sizeof buf);
        if (lastResult) *lastResult = n;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

struct TConnectedPair {
    TTcpListener listener;
    TTcpClient client;
    TTcpClient server;
    TConnectedPair() {
        listener.Listen("127.0.0.1", 0);
        // One thread can play both sides because the kernel completes the handshake from the
        // listen queue before Accept is called.
        EXPECT_TRUE(client.StartConnect("127.0.0.1", listener.Port()));
        EXPECT_EQ(client.WaitConnected(1000ms), TSocketWait::Ready);
        auto accepted = listener.Accept(1000ms);
        EXPECT_TRUE(accepted.has_value());
        // The expectations in this constructor do not stop a test, so after a failed accept the
        // server member simply stays unopened.
        if (accepted) server = std::move(*accepted);
    }
};

TEST(TcpSocket, ExchangesBytesAndSeesAnOrderlyEnd) {
    TConnectedPair p;
    ASSERT_TRUE(p.server.IsOpen());
    EXPECT_EQ(p.server.PeerAddress(), "127.0.0.1");
    EXPECT_TRUE(p.client.Send(std::string("\x10\x5B\x01\x5C\x16", 5)));
    EXPECT_EQ(ReceiveSome(p.server, 5), std::string("\x10\x5B\x01\x5C\x16", 5));
    EXPECT_TRUE(p.server.Send("\xE5"));
    EXPECT_EQ(ReceiveSome(p.client, 1), "\xE5");
    char buf[4];
    EXPECT_EQ(p.client.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(p.client.LastError(), EAGAIN);  // nothing waits
    p.server.Close();
    // Starts at 1, which is neither an end nor an error, so a Receive that never ran cannot pass
    // for an orderly end.
    long last = 1;
    ReceiveSome(p.client, 1, &last);
    EXPECT_EQ(last, 0);
}

TEST(TcpSocket, ReportsRefusalResetAndAClosedPeerWithoutSignal) {
    std::uint16_t unused;
    {
        // The listener obtains a free port from the kernel and gives it up at the end of the
        // block, which leaves a port number that refuses connections.
        TTcpListener l;
        l.Listen("127.0.0.1", 0);
        unused = l.Port();
    }
    TTcpClient refused;
    ASSERT_TRUE(refused.StartConnect("127.0.0.1", unused));
    EXPECT_EQ(refused.WaitConnected(1000ms), TSocketWait::Error);
    EXPECT_EQ(refused.LastError(), ECONNREFUSED);

    TConnectedPair p;
    EXPECT_TRUE(p.server.Send("\x68\x1F\x1F"));
    p.server.CloseWithReset();
    long last = 1;
    // Asks for 100 bytes although 3 were sent, so the loop goes on past any data until it meets
    // the reset.
    const std::string got = ReceiveSome(p.client, 100, &last);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(p.client.LastError(), ECONNRESET);
    // Writing into a reset connection fails with an error, not SIGPIPE.
    bool failed = false;
    for (int i = 0; i < 5 && !failed; ++i) failed = !p.client.Send("more");
    EXPECT_TRUE(failed);
}

TEST(TcpSocket, UnresolvableNameFailsToStart) {
    // The .invalid top-level domain is reserved and never resolves.
    TTcpClient c;
    EXPECT_FALSE(c.StartConnect("no-such-host.invalid", 1024));
}

TEST(UdpSocket, DatagramsCarryTheirSenderAndErrorsTheirDestination) {
    TUdpSocket a, b;
    a.Bind("", 0);
    b.Bind("127.0.0.2", 0);
    a.SendTo("127.0.0.2", b.LocalPort(), "X");
    TDatagram d;
    ASSERT_EQ(b.Receive(d, 1000ms), TUdpReceive::Datagram);
    EXPECT_EQ(d.bytes, "X");
    EXPECT_EQ(d.port, a.LocalPort());
    b.SendTo(d.host, d.port, "A");
    ASSERT_EQ(a.Receive(d, 1000ms), TUdpReceive::Datagram);
    EXPECT_EQ(d.bytes, "A");
    EXPECT_EQ(d.host, "127.0.0.2");

    const std::uint16_t gone = b.LocalPort();
    b.Close();
    // Nobody listens on that port now; the kernel's refusal comes back to the sender, and Receive
    // reports it with the address the datagram was sent to.
    a.SendTo("127.0.0.2", gone, "X");
    ASSERT_EQ(a.Receive(d, 1000ms), TUdpReceive::Error);
    EXPECT_EQ(d.host, "127.0.0.2");
    EXPECT_EQ(d.error, ECONNREFUSED);

    TEvent wake;
    wake.Set();
    EXPECT_EQ(a.Receive(d, 5000ms, wake.Handle()), TUdpReceive::Woken);
    // Without a wake handle and with nothing queued, time alone can end the wait.
    EXPECT_EQ(a.Receive(d, 20ms), TUdpReceive::Timeout);
}

TEST(Addresses, ParseResolveAndPrint) {
    EXPECT_EQ(ParseIPv4("127.0.0.2"), (TIPv4{127, 0, 0, 2}));
    EXPECT_FALSE(ParseIPv4("localhost"));
    EXPECT_EQ(ResolveIPv4("127.0.0.1"), (TIPv4{127, 0, 0, 1}));
    EXPECT_FALSE(ResolveIPv4(""));
    EXPECT_EQ(IPv4ToText({10, 0, 0, 254}), "10.0.0.254");
}

}  // namespace
