// The FLAG telegrams byte for byte, and the protocol exchanges against the
// FLAG meter emulator on a pseudo-terminal, a loopback TCP port and the
// loopback data concentrator.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/flag/Unit_FlagProtocol.h"
#include "drivers/mbus/un_cmm_http.h"
#include "drivers/mbus/un_cmm_modem.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_kt780.h"
#include "tools/ConcentratorServer.h"
#include "tools/FakeModem.h"
#include "tools/FlagMeter.h"

using namespace flag;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// Turns the outcome of a call into text, so a test can compare the exact message, its beginning,
// or just check that something failed. The literal "no error" marks success, which means no tested
// error may use that wording. Only exceptions derived from std::exception are caught; anything
// else ends the test.
std::string Fails(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The cast truncates: 999.9 ms becomes 999.
long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Binding to port 0 lets the system choose an unused port. The socket is local to this function,
// so the number is handed out for the communicator to bind itself afterwards.
std::uint16_t FreeUdpPort() {
    platform::TUdpSocket s;
    s.Bind("", 0);
    return s.LocalPort();
}

// Exclusive-or over the listed bytes, the expected block check worked out apart from the code
// under test. For 'B', '0', ETX it is 0x42 ^ 0x30 ^ 0x03 = 0x71.
char X(std::initializer_list<char> bytes) {
    char x = 0;
    for (char b : bytes) x ^= b;
    return x;
}

// --- telegrams ---

TEST(FlagTelegrams, ByteForByte) {
    // Several literals are split after a hex escape because a following hex digit would be read as
    // part of it: "\x06" "040" must not become one long escape. The bytes given to X show where
    // the check begins: the leading SOH, or the STX of the framed sign-on, is left out, while the
    // STX inside the P1 command and the closing ETX are counted.
    const struct {
        const char* name;
        std::string built;
        std::string bytes;
    } cases[] = {
        {"sign-on", BuildSignOnRequest("12345678"), "/?12345678!\r\n"},
        {"empty address", BuildSignOnRequest(""), "/?!\r\n"},
        {"blank address", BuildSignOnRequest("   "), "/?!\r\n"},
        {"blanks inside kept", BuildSignOnRequest(" 12 "), "/? 12 !\r\n"},
        {"40 characters cut at 31", BuildSignOnRequest(std::string(40, '9')), "/?" + std::string(31, '9') + "!\r\n"},
        {"framed", BuildFramedSignOnRequest("1"),
         "/#\x02" "1!\r\n\x03"s + X({'1', '!', '\r', '\n', '\x03'})},
        {"option select 4800 readout", BuildAckOptionSelect('4', '0'), "\x06" "040\r\n"},
        {"option select 2400 programming", BuildAckOptionSelect('3', '1'), "\x06" "031\r\n"},
        {"B0 without data", BuildCommand("B0", ""), "\x01" "B0\x03"s + X({'B', '0', '\x03'})},
        {"P1 with password", BuildCommand("P1", "(123456)"),
         "\x01P1\x02(123456)\x03"s + X({'P', '1', '\x02', '(', '1', '2', '3', '4', '5', '6', ')', '\x03'})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.bytes) << c.name;
}

TEST(FlagTelegrams, BlockChecks) {
    const std::string block = "\x02" "1.8.0(1)\r\n!\r\n\x03";
    // Positions count from 1, so 2 skips the STX. Below, position 3 of "abc" is the last character
    // and gives 'c' itself, and position 4 lies past the end and gives 0.
    const std::uint8_t bcc = BccOfRange(block, 2);
    EXPECT_EQ(CalcBcc(block, false), bcc);
    // With true, the last character is taken as the received check and left out of the sum, so the
    // result equals the one for the bare block. Inputs too short to hold any data give 0 instead
    // of reading outside the string.
    EXPECT_EQ(CalcBcc(block + static_cast<char>(bcc), true), bcc);
    EXPECT_EQ(tools::TFlagMeter::Bcc(block.substr(1)), bcc);  // the emulator's own check agrees
    EXPECT_EQ(CalcBcc("", true), 0);
    EXPECT_EQ(CalcBcc("\x02", true), 0);
    EXPECT_EQ(BccOfRange("abc", 3), 'c');
    EXPECT_EQ(BccOfRange("abc", 4), 0);
}

TEST(FlagTelegrams, EndTests) {
    // An identification needs the leading slash, CR LF at the end and a minimum length: the 10
    // characters of "/ABC5DEF\r\n" pass, the 7 of "/ABC5\r\n" do not. An answer is complete as a
    // lone ACK or NAK, or as a block whose last character but one is ETX or EOT. A block ending in
    // ETX is still incomplete because its check character has to follow, and "\x03" "X" is too
    // short to be a block.
    const struct {
        std::string text;
        bool identification;
        bool answer;
    } cases[] = {
        {"/ABC5DEF\r\n", true, false},
        {"/ABC5\r\n", false, false},
        {"ABC5DEFGH\r\n", false, false},
        {"/ABC5DEFGH\n", false, false},
        {"/ABC5DEFGH\r", false, false},
        {"\x06", false, true},
        {"\x15", false, true},
        {"\x02" "data\x03", false, false},
        {"\x02" "data\x03" "B", false, true},
        {"\x03", false, false},
        {"\x03" "X", false, false},
        {"\x02" "data\x04" "B", false, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIdentificationComplete(c.text), c.identification) << c.text;
        EXPECT_EQ(IsAnswerComplete(c.text), c.answer) << c.text;
    }
}

TEST(FlagTelegrams, Manufacturer) {
    EXPECT_EQ(ParseManufacturerId("/ABC5DEF\r\n"), "ABC");
    EXPECT_EQ(ParseManufacturerId("xx/LGZ"), "LGZ");
    EXPECT_EQ(ParseManufacturerId("ABC5DEF\r\n"), "???");
    EXPECT_EQ(ParseManufacturerId("/AB"), "???");
}

TEST(FlagProtocol, NeedsACommunicator) {
    TFlagProtocol protocol;
    TByteString answer;
    // The protocol object is usable without a communicator only for its static helpers; an
    // exchange throws before anything is sent.
    EXPECT_EQ(Fails([&] { protocol.ReceiveBlock(answer); }), "Communicator not assigned.");
    EXPECT_EQ(TFlagProtocol::ConcentratorMediumLetter(11), "w");
    EXPECT_EQ(TFlagProtocol::ReactionDelay(1.0), 0);
    EXPECT_EQ(TFlagProtocol::ReactionDelay(3.0), 10);
}

// --- exchanges ---

tools::TFlagMeterSetup Meter() {
    tools::TFlagMeterSetup s;
    s.address = "12345678";
    // Only four registers are sent, yet a readout still yields 17 records: the record list is
    // fixed, and registers the meter lacks become records with an error text. The serial number
    // has ten digits here, of which the last eight are kept, matching the address.
    s.registers = {{"C.1.0", "0012345678"}, {"1.8.0", "001234.5*kWh"}, {"21.6.1", "1.25*kW"}, {"C.7.0", "0003"}};
    s.setsPerLine = 2;
    return s;
}

// A serial line at the sign-on format to the emulator. The meter is declared
// after the pty and the communicator last, so they stop in the right order.
class FlagOverPty : public ::testing::Test {
protected:
    static constexpr int kCom = 21;

    // The COM number must be mapped to the pty's device path before Connect opens it. The line
    // starts at 300 Bd, 7 data bits, even parity, the format in which the emulated meter expects
    // the sign-on.
    FlagOverPty() : meter(Meter()) {
        meter.ServeOn(pty);
        SetComPortDevice(kCom, pty.DevicePath());
        comm.SetParam("ComNumber", std::to_string(kCom));
        comm.SetParam("BaudRate", "300");
        comm.SetParam("DataBits", "7");
        comm.SetParam("Parity", "E");
        comm.MonitorFormat = mfText;
        comm.OnLog = [this](const std::string& l) { log.push_back(l); };
        // The predicate is looked up on every call, so a test can assign it after the connection
        // is up. While it is empty the query is never aborted.
        comm.OnAbortQuery = [this] { return abortWhen && abortWhen(); };
        comm.Connect();
        protocol.SetCommunicator(&comm);
    }

    // Sign-on at 300 Bd, switch, readout.
    void ReadOut(char z, std::int32_t baud, double scale = 1.0) {
        // SignOnAndRead ends with the option select, after which the meter changes speed. The line
        // therefore has to be switched between the two calls, and the baud rate must agree with
        // the speed character: '3' for 2400, '4' for 4800, '5' for 9600.
        protocol.SignOnAndRead("12345678", scale, z, header);
        comm.SetBaudRate(baud);
        protocol.ReadAfterBaudSwitch(810, "12345678", true, results);
    }

    // Compares whole lines, so a message with extra text around it does not count.
    bool Logged(const std::string& line) const {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }

    tools::TPtyMeter pty;
    tools::TFlagMeter meter;
    TSerialCommunicator comm;
    TFlagProtocol protocol;
    std::vector<std::string> log;
    std::function<bool()> abortWhen;
    mbus::TMBusDataHeader header;
    TCounterList results;
};

TEST_F(FlagOverPty, SignOnAtThreeHundredThenReadoutAtTheNewSpeed) {
    ReadOut('4', 4800);
    EXPECT_EQ(header.ManufacturerText, "EMU");
    EXPECT_EQ(protocol.SerialNumber, "12345678");
    ASSERT_EQ(results.size(), 17u);
    EXPECT_DOUBLE_EQ(results[0].Value, 1234.5);
    EXPECT_DOUBLE_EQ(results[1].Value, 1.25);
    // Record 16 is the last of the 17 and comes from C.7.0, whose "0003" reads as 3.
    EXPECT_DOUBLE_EQ(results[16].Value, 3);

    const auto journal = meter.Journal();
    // Stops the test here if entries are missing, since the checks below index the journal
    // directly. The order is sign-on, identification, option select, readout.
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0].bytes, "/?12345678!\r\n");
    EXPECT_EQ(journal[0].format.baud, 300u);
    EXPECT_FALSE(journal[1].fromDriver);  // the identification
    EXPECT_EQ(journal[1].bytes, "/EMU5FLAG100\r\n");
    EXPECT_EQ(journal[2].bytes, "\x06" "040\r\n");
    EXPECT_EQ(journal[3].format.baud, 4800u);  // the readout went out after the line switched
    EXPECT_FALSE(journal[3].garbled);
    EXPECT_TRUE(Logged("Reading meter with address 12345678... (Sign On)"));
    EXPECT_TRUE(Logged("Command executed successfully."));
    // Character timeout watching is needed only during the exchange. Left switched on, it would
    // affect whatever uses the communicator next, so the failure tests check it too.
    EXPECT_FALSE(comm.WatchCharTimeouts);
}

TEST_F(FlagOverPty, TwoIgnoredSignOnsThenSuccess) {
    meter.Update([](tools::TFlagMeterSetup& s) { s.ignoreSignOns = 2; });
    ReadOut('5', 9600);
    // Two unanswered sign-ons plus the answered one. Three is also the limit, as the silent meter
    // shows, so this is the last attempt that can succeed.
    EXPECT_EQ(meter.SignOnsSeen(), 3);
    EXPECT_EQ(results.size(), 17u);
}

TEST_F(FlagOverPty, SilenceFailsAfterThreeAttempts) {
    meter.Update([](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::Silent; });
    // Written out instead of using Fails because the exception type and its NoAnswer flag matter
    // here, not just the text.
    try {
        protocol.SignOnAndRead("12345678", 1.0, '4', header);
        FAIL() << "a silent meter signed on";
    } catch (const EComException& e) {
        EXPECT_TRUE(e.NoAnswer());
        // rfind with position 0 tests for a prefix, so details appended to the message are
        // allowed.
        EXPECT_EQ(std::string(e.what()).rfind(kDeviceNotResponding, 0), 0u) << e.what();
    }
    EXPECT_EQ(meter.SignOnsSeen(), 3);
    EXPECT_FALSE(comm.WatchCharTimeouts);
}

TEST_F(FlagOverPty, OtherAddressOrWrongSpeedIsNotAnswered) {
    // The meter listens at 300 Bd, so a sign-on sent at 2400 arrives garbled. It is journalled but
    // not counted in SignOnsSeen, which stays 0.
    comm.SetBaudRate(2400);
    EXPECT_NE(Fails([&] { protocol.SignOnAndRead("12345678", 1.0, '4', header); }), "no error");
    for (const auto& e : meter.Journal()) EXPECT_TRUE(e.garbled && e.fromDriver);
    EXPECT_EQ(meter.SignOnsSeen(), 0);

    comm.SetBaudRate(300);
    EXPECT_NE(Fails([&] { protocol.SignOnAndRead("87654321", 1.0, '4', header); }), "no error");
    // At the right speed the sign-ons are readable and counted, though the meter leaves them
    // unanswered for the foreign address. The three are the attempts of this one call.
    EXPECT_EQ(meter.SignOnsSeen(), 3);
    // An empty address reaches the meter whatever its own.
    TByteString identification;
    protocol.SignOnIdentify("", identification);
    EXPECT_EQ(identification, "/EMU5FLAG100\r\n");
}

TEST_F(FlagOverPty, AnAbortIsNotRetried) {
    meter.Update([](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::Silent; });
    // Becomes true as soon as the meter has seen the first sign-on, so the abort falls into the
    // wait for its answer. A retry would raise the count to 2.
    abortWhen = [this] { return meter.SignOnsSeen() >= 1; };
    const auto start = Clock::now();
    EXPECT_EQ(Fails([&] { protocol.SignOnAndRead("12345678", 1.0, '4', header); }), kCommunicationTerminated);
    EXPECT_EQ(meter.SignOnsSeen(), 1);
    // The abort has to cut the wait short rather than be noticed once the timeouts have run out.
    EXPECT_LT(Ms(Clock::now() - start), 1000);
}

TEST_F(FlagOverPty, ReactionDelayFollowsTheTimeoutScale) {
    const auto gap = [this](double scale) {
        // Clearing first makes index 1 the identification and index 2 the option select of this
        // exchange, not of the one before.
        meter.ClearJournal();
        protocol.SignOnAndRead("12345678", scale, '0', header);
        const auto journal = meter.Journal();
        EXPECT_GE(journal.size(), 3u);
        // EXPECT_GE does not stop the lambda, and ASSERT cannot be used in one that returns a
        // value, so the short journal is handled here before it is indexed.
        return journal.size() < 3 ? 0L : Ms(journal[2].time - journal[1].time);
    };
    const long unscaled = gap(1.0);
    comm.SetBaudRate(300);
    // Takes the readout that the first option select requested off the line. Otherwise it would
    // still be arriving when the second sign-on goes out. Speed character '0' keeps 300 Bd, so no
    // switch is needed.
    protocol.ReadAfterBaudSwitch(810, "12345678", false, results);
    const long scaled = gap(3.0);
    // The delay lies between the sign-on and the option select the meter sees;
    // the rest of the gap is line time and scheduling, too noisy to compare.
    EXPECT_EQ(flag::TFlagProtocol::ReactionDelay(1.0), 0);
    EXPECT_EQ(flag::TFlagProtocol::ReactionDelay(3.0), 10);
    // Only a lower bound can be relied on: the measured gap holds the delay of 10 ms plus
    // transmission and scheduling time.
    EXPECT_GE(scaled, flag::TFlagProtocol::ReactionDelay(3.0));
    EXPECT_GE(unscaled, 0);
}

TEST_F(FlagOverPty, ReadoutFaults) {
    // Damage that makes the data doubtful is an error, and so is a block that never ends. Noise
    // ahead of the STX and an absent check character are tolerated and still give all 17 records.
    const struct {
        tools::TFlagFault fault;
        const char* error;  // nullptr: read
    } cases[] = {
        {tools::TFlagFault::BadBcc, "Meter response damaged"},
        {tools::TFlagFault::MissingEtx, kDeviceNotResponding},
        {tools::TFlagFault::DropMidReadout, kDeviceNotResponding},
        {tools::TFlagFault::MissingStx, "Meter response damaged (no STX)"},
        {tools::TFlagFault::GarbageBeforeStx, nullptr},
        {tools::TFlagFault::NoBcc, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        meter.Update([&](tools::TFlagMeterSetup& s) { s.fault = c.fault; });
        results.clear();
        log.clear();
        // The previous case left the line at 4800 Bd, while each sign-on has to start at 300
        // again.
        comm.SetBaudRate(300);
        const std::string error = Fails([&] { ReadOut('4', 4800); });
        if (c.error) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            // A failed readout must not hand over part of its records.
            EXPECT_TRUE(results.empty());
        } else {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(results.size(), 17u);
        }
        EXPECT_FALSE(comm.WatchCharTimeouts);
    }
    // The log is cleared in each round, so it now holds only the lines of the last case. NoBcc has
    // to stay last in the table for this check to work.
    EXPECT_TRUE(Logged("Data readout without block check character."));
}

TEST_F(FlagOverPty, ReadoutAtASpeedTheLineWasNotSetToArrivesGarbled) {
    protocol.SignOnAndRead("12345678", 1.0, '4', header);
    // The option select asked for 4800 Bd but the line was left at 300, so the block cannot be
    // read.
    EXPECT_NE(Fails([&] { protocol.ReadAfterBaudSwitch(810, "12345678", false, results); }), "no error");
    // The driver may give up before the emulator has journalled its readout, so the fourth entry
    // is awaited for up to 50 x 100 ms, or 5 seconds.
    for (int i = 0; i < 50 && meter.Journal().size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto journal = meter.Journal();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_TRUE(journal[3].garbled);
    EXPECT_TRUE(results.empty());
}

TEST_F(FlagOverPty, EchoOfASendIsNotTakenForTheAnswer) {
    meter.Update([](tools::TFlagMeterSetup& s) { s.echo = true; });
    // The emulator sends back whatever it receives. Unless the communicator strips that, the
    // identification would begin with the sign-on request itself.
    comm.EchoRemoval = true;
    TByteString identification, block;
    protocol.SignOnIdentify("12345678", identification);
    EXPECT_EQ(identification, "/EMU5FLAG100\r\n");
    // The steps are made one by one here so that the raw block can be examined. It must begin with
    // STX, not with the echoed option select.
    protocol.SendOptionSelect('4', kModeReadout, 1.0);
    comm.SetBaudRate(4800);
    comm.ReplyTimeout = 5000;
    protocol.ReceiveBlock(block);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0], kStx);
    EXPECT_EQ(block.back(), static_cast<char>(CalcBcc(block, true)));
}

TEST_F(FlagOverPty, FramedSignOnGetsTheReadoutBlock) {
    TByteString answer;
    comm.ReplyTimeout = 5000;
    // A framed sign-on is answered with the data block straight away: there is no identification,
    // no option select and no change of speed.
    protocol.SignOnWaitAnswer("12345678", true, answer);
    EXPECT_EQ(meter.DriverTelegrams().front(), BuildFramedSignOnRequest("12345678"));
    ASSERT_GT(answer.size(), 2u);
    EXPECT_EQ(answer[0], kStx);
    EXPECT_EQ(answer.back(), static_cast<char>(CalcBcc(answer, true)));
    EXPECT_EQ(FindRegisterValue(answer, "1.8.0"), "001234.5*kWh");
}

TEST_F(FlagOverPty, ProgrammingModeCommands) {
    TByteString identification, answer;
    protocol.SignOnIdentify("12345678", identification);
    protocol.SendOptionSelect('3', kModeProgramming, 1.0);
    comm.SetBaudRate(2400);
    comm.ReplyTimeout = 5000;
    protocol.ReceiveBlock(answer);
    // On entering programming mode the meter speaks first, with a P0 command block. It has to be
    // read before a command is sent, or it would be taken for that command's answer.
    EXPECT_EQ(answer.substr(0, 4), "\x01P0\x02");
    EXPECT_EQ(answer.back(), static_cast<char>(CalcBcc(answer, true)));

    // A wrong password gets a NAK and leaves the session open, so the right one can follow and
    // gets an ACK. Both are valid one-character answers and do not throw.
    protocol.SendCommand("P1", "(00000001)", answer, true);
    EXPECT_EQ(answer, "\x15");
    protocol.SendCommand("P1", "(00000000)", answer, true);
    EXPECT_EQ(answer, "\x06");

    protocol.SendCommand("R3", "9000(260101261231)", answer, true);
    ASSERT_GT(answer.size(), 6u);
    EXPECT_EQ(answer.substr(0, 6), "\x02" "9000(");
    EXPECT_EQ(answer.back(), static_cast<char>(CalcBcc(answer, true)));
    // 1 + 4 + 160 + 3 + 2 = 170 characters, beginning with the STX and the four of "9000".
    EXPECT_EQ(answer.size(), 1 + 4 + 8 * 20 + 3 + 2u);  // 8 records of 20 characters

    protocol.SendCommand("R6", "P.01(02601010000;;96)", answer, true);
    int blocks = 1;
    // EOT before the check character means another block follows, ETX marks the last. SendAck
    // requests the next block and puts it into answer, replacing the previous one. The size test
    // protects the index, and the limit of 10 ends the loop if the emulator never sends ETX.
    while (answer.size() > 2 && answer[answer.size() - 2] == kEot && blocks < 10) {
        EXPECT_EQ(answer.back(), static_cast<char>(CalcBcc(answer, true)));
        protocol.SendAck(answer);
        ++blocks;
    }
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(answer[answer.size() - 2], kEtx);
    EXPECT_EQ(answer.back(), static_cast<char>(CalcBcc(answer, true)));
    // The request starts at 0000 and each block covers 4 x 15 minutes, one hour. The three blocks
    // thus start at 0000, 0100 and 0200, and the last one is held here.
    EXPECT_EQ(answer.substr(1, 17), "P.01(02601010200)");  // 4 rows of 15 minutes to a block

    // The meter does not reply to B0, so the final false keeps the call from waiting, and answer
    // is emptied of the previous block.
    protocol.SendCommand("B0", "", answer, false);
    EXPECT_TRUE(answer.empty());
    // The meter checked every block check: none of the commands got a NAK for it.
    const auto telegrams = meter.DriverTelegrams();
    ASSERT_FALSE(telegrams.empty());
    const std::string b0 = "\x01" "B0\x03"s + X({'B', '0', '\x03'});
    // Nothing was awaited after B0, so the emulator may not have read it yet. Up to 20 x 20 ms are
    // allowed for it to arrive.
    for (int i = 0; i < 20 && meter.DriverTelegrams().back() != b0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(meter.DriverTelegrams().back(), b0);
    int commandLines = 0;
    for (const auto& l : log) commandLines += l.rfind("SendCommand IN: ", 0) == 0;
    // P1 twice, R3, R6 and B0. The acknowledgements between the R6 blocks and the option select
    // are not logged as commands.
    EXPECT_EQ(commandLines, 5);
}

// --- over TCP, with the parity carried in bit 7 ---

TEST(FlagOverTcp, EvenParityInBitSeven) {
    tools::TTcpMeter tcp;
    tools::TFlagMeter meter(Meter());
    meter.ServeOn(tcp, true);
    TTCPCommunicator comm;
    comm.SetParam("Host", "127.0.0.1");
    comm.SetParam("Port", std::to_string(tcp.Port()));
    comm.Connect();
    TFlagProtocol protocol;
    protocol.SetCommunicator(&comm);
    mbus::TMBusDataHeader header;
    TCounterList results;

    // The emulator is served with parity in bit 7, so bytes sent without it are not recognised and
    // no sign-on is counted.
    comm.EmulateParity = false;  // 8N1 bytes do not reach a 7E1 meter
    EXPECT_NE(Fails([&] { protocol.SignOnAndRead("12345678", 1.0, '0', header); }), "no error");
    EXPECT_EQ(meter.SignOnsSeen(), 0);

    comm.EmulateParity = true;
    protocol.SignOnAndRead("12345678", 1.0, '0', header);
    // The socket has no speed to switch, so the readout follows the option select directly, with
    // speed character '0'.
    protocol.ReadAfterBaudSwitch(810, "12345678", false, results);
    EXPECT_EQ(header.ManufacturerText, "EMU");
    EXPECT_EQ(results.size(), 17u);
}

TEST(FlagOverUdp, ReadoutInDatagrams) {
    tools::TUdpMeter udp;
    tools::TFlagMeter meter(Meter());
    meter.ServeOn(udp, true);
    TTCPCommunicator comm;
    // The value "1" selects UDP. The communicator then also needs a local port for the answers,
    // which is picked at run time to avoid a clash.
    comm.SetParam("Transport protocol", "1");
    comm.SetParam("Host", "127.0.0.1");
    comm.SetParam("Port", std::to_string(udp.Port()));
    comm.SetParam("Local port", std::to_string(FreeUdpPort()));
    comm.SetParam("Emulate parity bit", "True");
    comm.Connect();
    TFlagProtocol protocol;
    protocol.SetCommunicator(&comm);
    mbus::TMBusDataHeader header;
    TCounterList results;
    protocol.SignOnAndRead("", 1.0, '0', header);
    protocol.ReadAfterBaudSwitch(810, "", false, results);
    EXPECT_EQ(results.size(), 17u);
    // No address was given, so the serial number can only come from C.1.0 in the readout.
    EXPECT_EQ(protocol.SerialNumber, "12345678");
}

// --- through the serial/TCP converter, which sets the line format ---

TEST(FlagOverConverter, SignOnAtThreeHundredEvenThenTheConvertersNewSpeed) {
    tools::TKT780Emulator converter;
    tools::TFlagMeter meter(Meter());
    meter.ServeOn(converter);
    TTCPCommunicator control;
    // Two connections are used: this one carries the converter's commands over UDP, the one below
    // carries the meter data over TCP.
    control.SetParam("Transport protocol", "1");
    control.SetParam("Host", "127.0.0.1");
    control.SetParam("Port", std::to_string(converter.ControlPort()));
    control.SetParam("Local port", std::to_string(FreeUdpPort()));
    control.EchoRemoval = true;
    control.Connect();
    TKT780Protocol kt(&control);
    kt.Login("KT780");
    kt.SetRemoteControl(true);
    // Login and remote control come before the line settings. Parity and the 300 Bd must be in
    // force before the sign-on, because the data connection itself carries no line format.
    kt.SetParity('E');
    kt.SetSessionBaudRate(300);
    ASSERT_EQ(converter.Parity(), 'E');

    TTCPCommunicator data;
    data.SetParam("Host", "127.0.0.1");
    data.SetParam("Port", std::to_string(converter.DataPort()));
    data.Connect();
    TFlagProtocol protocol;
    protocol.SetCommunicator(&data);
    mbus::TMBusDataHeader header;
    TCounterList results;
    protocol.SignOnAndRead("12345678", 1.0, '4', header);
    // Takes the place of SetBaudRate on a serial communicator: the speed changes through the
    // control connection, between the option select and the readout.
    kt.SetSessionBaudRate(4800);
    protocol.ReadAfterBaudSwitch(810, "12345678", false, results);
    EXPECT_EQ(results.size(), 17u);
    const auto journal = meter.Journal();
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0].format, (tools::TFlagLineFormat{300, 7, 'E'}));
    // The switch must alter the speed alone; 7 data bits and even parity stay as they were.
    EXPECT_EQ(journal[3].format, (tools::TFlagLineFormat{4800, 7, 'E'}));
    EXPECT_FALSE(journal[3].garbled);
}

// --- through a modem call ---

TEST(FlagOverModem, ReadoutAtTheSignOnSpeed) {
    constexpr int kModemCom = 22;
    tools::TFakeModem modem;
    tools::TFlagMeter meter(Meter());
    meter.ServeOn(modem);
    SetComPortDevice(kModemCom, modem.DevicePath());
    TModemCommunicator comm;
    comm.SetParam("ComNumber", std::to_string(kModemCom));
    // This is the speed of the port to the modem. It does not change during the call, so the meter
    // is asked for '0' and no speed switch follows.
    comm.SetParam("BaudRate", "9600");
    comm.SetParam("Number", "5551234");
    comm.Times = TModemTimes{500, 1000, 400, 150, 100, 200};
    comm.Connect();
    TFlagProtocol protocol;
    protocol.SetCommunicator(&comm);
    mbus::TMBusDataHeader header;
    TCounterList results;
    protocol.SignOnAndRead("", 1.0, '0', header);
    protocol.ReadAfterBaudSwitch(810, "", false, results);
    EXPECT_EQ(header.ManufacturerText, "EMU");
    EXPECT_EQ(results.size(), 17u);
    comm.Disconnect();
}

// --- through the data concentrator ---

TEST(FlagConcentrator, QueriesEachMediumAndParsesTheRawData) {
    tools::TFlagMeter meter(Meter());
    // The meter is not attached to any line here. It only supplies the readout text, which the
    // server returns as raw data.
    tools::TConcentratorServer server(tools::ConcentratorAnswer::Good, meter.DataReadout());
    TtBVNHTTPCommunicator comm;
    comm.SetParam("Address", server.BaseAddress());
    comm.ReplyTimeout = 2000;
    std::vector<std::string> log;
    comm.OnLog = [&log](const std::string& l) { log.push_back(l); };
    comm.Connect();
    TFlagProtocol protocol;
    protocol.SetCommunicator(&comm);
    const struct {
        int medium;
        // Expected MEDIUM letter for each medium number; 0 has none of its own and is sent as "X".
        const char* letter;
    } cases[] = {{7, "H"}, {8, "E"}, {11, "w"}, {0, "X"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        log.clear();
        TCounterList results;
        protocol.ReadThroughConcentrator("12345678", "EMU", true, results, 810, c.medium);
        EXPECT_EQ(server.LastTarget(),
                  std::string("/current?METER-ADDR=12345678&MFCT=EMU&MEDIUM=") + c.letter + "&RAW=base64&MODE=Last");
        EXPECT_EQ(results.size(), 17u);
        EXPECT_EQ(protocol.SerialNumber, "12345678");
        EXPECT_EQ(log.front(), "Reading meter with address 12345678...");
        EXPECT_EQ(log.back(), "Command executed successfully.");
    }
    TCounterList results;
    protocol.ReadThroughConcentrator("1&MODE=All", "A B", false, results, 810, 8);
    // Reserved characters must be escaped: '&' becomes %26, '=' becomes %3D and a blank %20.
    // Unescaped, the address "1&MODE=All" would end at the '&' and add a second MODE parameter to
    // the query.
    EXPECT_EQ(server.LastTarget(), "/current?METER-ADDR=1%26MODE%3DAll&MFCT=A%20B&MEDIUM=E&RAW=base64&MODE=Last");
}

}  // namespace
