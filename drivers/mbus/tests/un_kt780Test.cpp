// The converter's control protocol against the converter emulator on loopback.
#include "drivers/mbus/un_kt780.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tools/CommPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::uint16_t FreeUdpPort() {
    platform::TUdpSocket s;
    s.Bind("", 0);
    return s.LocalPort();
}

// A control link configured as a channel configures it.
class KT780Protocol : public ::testing::Test {
protected:
    // The address is a parameter so that a derived fixture can move the converter. Parameters are
    // set before Connect, and the protocol gets the link once it is open.
    explicit KT780Protocol(const std::string& address = "127.0.0.1") : converter(address) {
        link.SetParam("Transport protocol", "1");
        link.SetParam("Host", address);
        link.SetParam("Port", std::to_string(converter.ControlPort()));
        // A fresh local port for each test, so it does not meet a listener left by an earlier one.
        link.SetParam("Local port", std::to_string(FreeUdpPort()));
        link.EchoRemoval = true;
        // Deliberately not mfBytes: the tests check that a command leaves the monitor in mfBytes,
        // which would prove nothing if it started there.
        link.MonitorFormat = mfChars;
        // Together with the scale below this lengthens the waits; the silent converter test relies
        // on the resulting 485 and 332 ms.
        link.ExtraTime = 200;
        link.TimeoutScale = 3.0;
        link.OnLog = [this](const std::string& line) { log.push_back(line); };
        link.Connect();
        protocol.SetCommunicator(&link);
    }
    // The tail that communication errors get from the protocol. It names the converter as source,
    // where the bare communicator says "Ethernet".
    std::string Setup() const {
        return " Source: Converter KT780, Current setup: " + link.GetDescription();
    }
    // The prefix "plain: " marks errors of type EKT780Error, which come without the setup tail; so
    // a test sees the type as well as the text.
    std::string Fails(const std::function<void()>& call) {
        try {
            call();
        } catch (const EComException& e) {
            return e.what();
        } catch (const EKT780Error& e) {
            return std::string("plain: ") + e.what();
        }
        return "no error";
    }

    // Order matters: the link needs the converter's port when it is set up, and members are
    // destroyed in reverse, so protocol goes before the link it points to, and the link before the
    // log it writes.
    tools::TKT780Emulator converter;
    std::vector<std::string> log;
    TTCPCommunicator link;
    TKT780Protocol protocol;
};

TEST_F(KT780Protocol, ChannelSequenceReachesTheConverterInOrder) {
    EXPECT_TRUE(protocol.Echo());
    protocol.Login("KT780");
    protocol.SetRemoteControl(true);
    protocol.Logout();
    // Works after the logout because remote control outlasts the session.
    protocol.SetParity('E');
    protocol.SetBaudRate(300);
    protocol.SetBaudRate(1200);
    // S commands belong to the session, P commands to remote control, and the lone E is the
    // logout. The digits are codes: parity 'E' is 1, 300 baud is 9, 1200 baud is 0.
    EXPECT_EQ(converter.Journal(),
              (std::vector<std::string>{"X", "LKT780", "SRC1", "E", "PPR1", "PBR9", "PBR0"}));
    EXPECT_EQ(converter.BaudRate(), 1200);
    EXPECT_EQ(converter.Parity(), 'E');
    EXPECT_TRUE(converter.RemoteControl());
    EXPECT_FALSE(converter.SessionOpen());
    for (const char* line : {"KT780 sending echo request...", "KT780 logged in.", "KT780 setting remote control...",
                             "KT780 logged out.", "KT780 setting parity...", "KT780 setting baudrate to 300 bps...",
                             "KT780 setting value (BR = 9)...", "KT780 command executed successfully."})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    EXPECT_EQ(link.MonitorFormat, mfBytes);  // after any command, whatever it was
}

TEST_F(KT780Protocol, RefusalsRaiseTheConverterTexts) {
    // The order of these calls is part of the test: each refusal needs the state before it. First
    // there is neither remote control nor session, then a failed login, then a session, then
    // remote control.
    EXPECT_EQ(Fails([&] { protocol.SetParity('E'); }), "Remote control is not set." + Setup());
    EXPECT_EQ(Fails([&] { protocol.SetRemoteControl(true); }), "Session is not open." + Setup());
    EXPECT_EQ(Fails([&] { protocol.Login("wrong"); }), "Login incorrect." + Setup());
    protocol.Login("KT780");
    EXPECT_EQ(Fails([&] { protocol.SetSessionValue("XX", "1"); }), "Incorrect param name or invalid value." + Setup());
    protocol.SetRemoteControl(true);
    // 11 is one above 10, the highest speed code in the table of the next test.
    EXPECT_EQ(Fails([&] { protocol.SetParameter("BR", "11"); }), "Incorrect param name or invalid value." + Setup());
    // A logout that gets an answer counts as a failure; with the emulator's default it passes, as
    // the sequence test shows.
    converter.SetAnswerLogout(true);
    EXPECT_EQ(Fails([&] { protocol.Logout(); }), "KT780 internal error." + Setup());
    converter.SetInternalError(true);
    EXPECT_EQ(Fails([&] { protocol.Login("KT780"); }), "KT780 internal error." + Setup());
    EXPECT_EQ(Fails([&] { protocol.SetRemoteControl(false); }), "KT780 internal error." + Setup());
}

TEST_F(KT780Protocol, CodesAreCheckedBeforeAnythingIsSent) {
    const struct {
        std::int32_t baud;
        int code;
    } speeds[] = {{1200, 0}, {2400, 1}, {9600, 3}, {115200, 7}, {150, 8}, {300, 9}, {600, 10}};
    // The codes do not rise with the speed: 1200 baud is 0, while the slower 150, 300 and 600 come
    // last as 8 to 10.
    for (const auto& s : speeds) EXPECT_EQ(TKT780Protocol::BaudRateCode(s.baud), s.code) << s.baud;
    EXPECT_EQ(TKT780Protocol::ParityCode('N'), 0);
    EXPECT_EQ(TKT780Protocol::ParityCode('O'), 2);
    EXPECT_EQ(Fails([&] { protocol.SetBaudRate(14400); }), "plain: Invalid baudrate.");
    EXPECT_EQ(Fails([&] { protocol.SetParity('e'); }), "plain: Invalid parity.");
    // Both calls above threw before sending; otherwise the converter would have noted a command.
    EXPECT_TRUE(converter.Journal().empty());
    TKT780Protocol unassigned;
    // Arrives as an EComException, hence no "plain: ", and without a setup tail because there is
    // no link to describe.
    EXPECT_EQ(Fails([&] { unassigned.Echo(); }), "Communicator not assigned.");
}

TEST_F(KT780Protocol, SilentConverterIsNoErrorForTheEchoButTimesOutACommand) {
    converter.SetSilent(true);
    auto start = Clock::now();
    // The echo is a question whether the converter is there, so silence gives false. A command in
    // the same situation throws.
    EXPECT_FALSE(protocol.Echo());
    const long echoMs = MsSince(start);
    EXPECT_GE(echoMs, 450);  // ExchangeTime(1, 255) = 485 ms on this link
    EXPECT_LE(echoMs, 1200);
    start = Clock::now();
    EXPECT_EQ(Fails([&] { protocol.Login("KT780"); }), "Timeout expired." + Setup());
    EXPECT_LE(MsSince(start), 1000);  // 332 ms for A, D or F
    // The monitor format is set back on the failure path too.
    EXPECT_EQ(link.MonitorFormat, mfBytes);
    converter.SetSilent(false);
    protocol.Login("KT780");  // the link is usable again
}

TEST_F(KT780Protocol, EchoedRequestsAreRemovedFromTheAnswers) {
    // The converter now sends each request back before its answer. EchoRemoval, set in the
    // fixture, has to strip it, or the echo would be read as the answer.
    converter.SetEchoCommands(true);
    EXPECT_TRUE(protocol.Echo());
    protocol.Login("KT780");
    EXPECT_TRUE(converter.SessionOpen());
    protocol.SetSessionBaudRate(300);
    // The session variant sends the same code 9 as SetBaudRate(300), but with S in place of P.
    EXPECT_EQ(converter.Journal().back(), "SBR9");
    EXPECT_EQ(converter.BaudRate(), 300);
}

TEST_F(KT780Protocol, SpeedSwitchReachesTheMeterBehindTheConverter) {
    converter.SetMeter(tools::ReplyTo(std::string("\x10\x5B\x01\x5C\x16", 5), "\xE5"));
    // A second link to the converter's data port. It sets no transport and so uses TCP, while
    // control runs over UDP.
    TTCPCommunicator data;
    data.SetParam("Host", "127.0.0.1");
    data.SetParam("Port", std::to_string(converter.DataPort()));
    data.ReplyTimeout = 1000;
    data.Connect();
    protocol.Login("KT780");
    protocol.SetRemoteControl(true);
    protocol.Logout();
    TByteString request("\x10\x5B\x01\x5C\x16", 5);
    TByteString answer = request;
    data.TransferUntilChar(answer, "\xE5");
    protocol.SetBaudRate(9600);
    // Changing the converter does not tell the data link; its time calculation needs the new speed
    // separately.
    data.ConverterBaudRate = 9600;
    // The transfer replaced the request with the answer, so it is loaded again.
    answer = request;
    data.TransferUntilChar(answer, "\xE5");
    EXPECT_EQ(answer, "\xE5");
    // The first exchange ran at the emulator's initial 2400 baud, the second at the speed just
    // set.
    EXPECT_EQ(converter.DataSpeeds(), (std::vector<std::int32_t>{2400, 9600}));
}

TEST_F(KT780Protocol, NoiseBeforeTheAnswerLetterIsASuccessfulLogin) {
    // Takes the converter's place and puts a stray character before the letter A, which must still
    // be found.
    tools::TUdpMeter noisy(tools::ReplyTo("LKT780", "?A"));
    link.Disconnect();
    link.SetParam("Port", std::to_string(noisy.Port()));
    link.Connect();
    protocol.Login("KT780");
    EXPECT_NE(std::find(log.begin(), log.end(), "KT780 logged in."), log.end());
}

TEST(KT780ControlPort, DefaultsToTheConverterPortUnlessSet) {
    EXPECT_EQ(KT780ControlPort(), 65535);
    SetKT780ControlPort(40001);
    EXPECT_EQ(KT780ControlPort(), 40001);
    // Zero restores the default. The setting is global, so the test also has to leave it this way
    // for others.
    SetKT780ControlPort(0);
    EXPECT_EQ(KT780ControlPort(), 65535);
}

class KT780ProtocolOnSecondAddress : public KT780Protocol {
protected:
    KT780ProtocolOnSecondAddress() : KT780Protocol("127.0.0.2") {}
};

TEST_F(KT780ProtocolOnSecondAddress, AnswersFromItsOwnAddressOnASharedControlPort) {
    // The same port number on another address: only the address separates the two converters, and
    // the empty journal of the first shows that no command went astray.
    tools::TKT780Emulator first("127.0.0.1", "KT780", converter.ControlPort());
    EXPECT_EQ(first.ControlPort(), converter.ControlPort());
    EXPECT_TRUE(protocol.Echo());
    protocol.Login("KT780");
    EXPECT_EQ(converter.Journal(), (std::vector<std::string>{"X", "LKT780"}));
    EXPECT_TRUE(first.Journal().empty());
}

}  // namespace
