/*
 * Runs the modem communicator through whole calls against a fake modem mapped to COM7. Connect
 * sends the init commands, dials with pauses between attempts and waits for a quiet line.
 * Transfers then reach a meter behind the modem, and Disconnect escapes to command mode, sends the
 * hang-up command and drops DTR. Refusals, silence, noise and aborts break this chain at several
 * stages, and the tests check the error text, the time taken and that the port ends up closed. The
 * waits are real but shortened.
 */
#include "drivers/mbus/un_cmm_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/FakeModem.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kComNumber = 7;
// The fourth byte is a checksum: 40 + FE = 13E, of which the low byte 3E is kept.
const std::string kSndNke("\x10\x40\xFE\x3E\x16", 5);

// A meter behind the modem: acknowledges SND_NKE with E5.
std::string AckingMeter(std::string& pending) {
    // A frame that has arrived in part stays in pending until the rest comes. Bytes ahead of a
    // complete frame are dropped with it, and one call acknowledges one frame, so a second one
    // waits for the next call.
    const auto at = pending.find(kSndNke);
    if (at == std::string::npos) return {};
    pending.erase(0, at + kSndNke.size());
    return "\xE5";
}

// Ties a fake modem, the COM number that leads to it and a configured communicator together.
// Nothing is connected yet, so a test can still change parameters, times or the modem's replies
// before it calls Connect.
class ModemLine : public ::testing::Test {
protected:
    void SetUp() override {
        SetComPortDevice(kComNumber, modem_.DevicePath());
        modem_.SetMeter(&AckingMeter);
        cmm_.SetParam("ComNumber", std::to_string(kComNumber));
        cmm_.SetParam("BaudRate", "9600");
        cmm_.SetParam("Number", "5551234");
        // The comma separates commands: this string is sent as ATZ and then as AT&F.
        cmm_.SetParam("InitCommand", "ATZ,AT&F");
        cmm_.SetParam("HangupCommand", "ATH0");
        cmm_.SetParam("EscapeSeq", "+++");
        // The modem dialogue at a tenth of its real pace, or less.
        cmm_.Times = TModemTimes{500, 1000, 400, 150, 100, 200};
        cmm_.OnLog = [this](const std::string& line) {
            std::lock_guard lock(logLock_);
            log_.push_back(line);
        };
    }
    // The port mapping lives outside the fixture, so without this it would still name the device
    // of a modem that is gone.
    void TearDown() override { SetComPortDevice(kComNumber, ""); }

    std::vector<std::string> Log() {
        std::lock_guard lock(logLock_);
        return log_;
    }
    bool Logged(const std::string& line, std::size_t since = 0) {
        const auto log = Log();
        // Looks for the whole line from index since onwards. The index is capped at the size of
        // the log, so a value that is too large searches an empty range instead of moving the
        // iterator past the end.
        return std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(since, log.size())), log.end(), line) !=
               log.end();
    }
    std::vector<std::string> Dials() const {
        std::vector<std::string> dials;
        // Picks the dial commands out of the full history, which also holds init and hang-up
        // commands. The count covers the modem's whole life, not the latest Connect.
        for (const auto& c : modem_.Commands())
            if (c.rfind("ATD", 0) == 0) dials.push_back(c);
        return dials;
    }
    // Connect must fail; returns the error and how long it took.
    EComException FailingConnect(Clock::duration& took) {
        const auto start = Clock::now();
        try {
            cmm_.Connect();
        } catch (const EComException& e) {
            took = Clock::now() - start;
            return e;
        }
        took = Clock::now() - start;
        // Connect went through although it should not have. The empty exception lets the caller
        // carry on, and its own text check then fails as well.
        ADD_FAILURE() << "connected";
        return EComException("", false);
    }
    std::string Setup() const { return " Source: Modem, Current setup: " + cmm_.GetDescription(); }

    tools::TFakeModem modem_;
    TModemCommunicator cmm_;
    std::mutex logLock_;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(ModemLine, DialsExchangesOverTheCallAndHangsUp) {
    cmm_.Connect();
    EXPECT_TRUE(cmm_.IsConnected());
    EXPECT_TRUE(cmm_.ModemConnected());
    EXPECT_TRUE(modem_.InDataMode());
    EXPECT_EQ(cmm_.MonitorFormat, mfBytes);
    EXPECT_EQ(cmm_.GetDescription(), "COM7, 9600 bps, 8N1, number 5551234");
    EXPECT_TRUE(Logged("Initializing modem..."));
    EXPECT_TRUE(Logged("Dialing number 5551234 (attempt 1)..."));
    EXPECT_FALSE(Logged("Dialing number 5551234 (attempt 2)..."));

    std::string data = kSndNke;
    cmm_.ReplyTimeout = 2000;
    cmm_.TransferUntilChar(data, "\xE5");
    EXPECT_EQ(data, "\xE5");
    EXPECT_TRUE(Logged("<< E5"));

    // Hang-up lines are searched from here on, so that lines logged earlier cannot satisfy the
    // checks.
    const std::size_t before = Log().size();
    cmm_.Disconnect();
    EXPECT_FALSE(cmm_.IsConnected());
    EXPECT_FALSE(cmm_.ModemConnected());
    EXPECT_EQ(modem_.EscapeCount(), 1);
    EXPECT_FALSE(modem_.InDataMode());
    // The complete history in order. The escape sequence is counted separately and does not show
    // up among the commands.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATDT5551234", "ATH0"}));
    for (const char* line : {"Hanging up...", "Sending escape sequence...", "Clearing DTR...", "Modem disconnected."}) {
        EXPECT_TRUE(Logged(line, before)) << line;
    }
    // The port is free again: the next call dials anew.
    cmm_.SetParam("DialCount", "1");
    cmm_.Connect();
    // With a single permitted attempt the line carries no attempt number.
    EXPECT_TRUE(Logged("Dialing number 5551234..."));
    cmm_.Disconnect();
}

TEST_F(ModemLine, RedialsWithPausesAndFailsAfterTheLastAttempt) {
    // Three results for the three attempts that DialCount allows by default.
    modem_.SetDialResults({"BUSY", "NO CARRIER", "BUSY"});
    Clock::duration took{};
    const EComException e = FailingConnect(took);
    EXPECT_EQ(std::string(e.what()), "Modem connection error." + Setup());
    // The modem did answer, if only with a refusal, so this is not a missing answer.
    EXPECT_FALSE(e.NoAnswer());
    EXPECT_EQ(Dials().size(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_TRUE(Logged("Dialing number 5551234 (attempt " + std::to_string(attempt) + ")...")) << attempt;
    }
    // Two pauses between three attempts, none after the last.
    EXPECT_GE(took, milliseconds(2 * 400));
    // The pauses take 800 ms, and 1500 ms are left for the dialogue of all three attempts, 2300 ms
    // together.
    EXPECT_LT(took, milliseconds(2 * 400 + 1500));
    // The qualified call asks the serial base class, so it tells about the port and not about the
    // call.
    EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());

    // The port was closed: a later connect opens it again and may succeed on a retry.
    modem_.SetDialResults({"BUSY", "CONNECT"});
    cmm_.Connect();
    EXPECT_TRUE(cmm_.IsConnected());
    // The count goes on from the first Connect: three dials there and two here.
    EXPECT_EQ(Dials().size(), 5u);
    cmm_.Disconnect();
}

TEST_F(ModemLine, DialogueFailuresGiveTheirTexts) {
    const struct {
        const char* name;
        void (*arrange)(tools::TFakeModem&);
        std::string message;  // without the setup part
        bool withSetup;
        bool noAnswer;
    } cases[] = {
        {"init command refused", [](tools::TFakeModem& m) { m.SetCommandReply("AT&F", "ERROR"); },
         "Error executing modem command (AT&F).", true, false},
        {"modem silent", [](tools::TFakeModem& m) { m.SetSilent(true); }, "Timeout expired.", true, true},
        {"dial unanswered", [](tools::TFakeModem& m) { m.SetDialResults({""}); }, "Timeout expired.", true, true},
        {"line never quiet", [](tools::TFakeModem& m) { m.SetNoiseAfterConnect(-1); }, "Line is not quiet.", true,
         false},
    };
    // One attempt, so that no redial pause adds to the time limit below.
    cmm_.SetParam("DialCount", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new modem for each row keeps one row's replies out of the next. The COM number has to
        // be pointed at it before Connect, in place of the fixture's modem.
        tools::TFakeModem modem;
        SetComPortDevice(kComNumber, modem.DevicePath());
        c.arrange(modem);
        Clock::duration took{};
        const EComException e = FailingConnect(took);
        EXPECT_EQ(std::string(e.what()), c.message + (c.withSetup ? Setup() : ""));
        // Silence counts as a missing answer; a refused command or a noisy line does not.
        EXPECT_EQ(e.NoAnswer(), c.noAnswer);
        EXPECT_LT(took, milliseconds(3000));
        EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());
    }
}

TEST_F(ModemLine, LineThatSettlesWithinTheQuietCheckConnects) {
    modem_.SetNoiseAfterConnect(15);  // 300 ms of noise, two quiet steps and a bit
    cmm_.SetParam("DialCount", "1");
    const auto start = Clock::now();
    cmm_.Connect();
    // Connect must not return while the noise lasts, as its bytes would mix with the first answer.
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_TRUE(cmm_.IsConnected());
    cmm_.Disconnect();
}

TEST_F(ModemLine, AbortDuringTheRedialPauseEndsDialling) {
    modem_.SetDialResults({"BUSY"});
    std::atomic<bool> abort{false};
    cmm_.OnAbortQuery = [&] { return abort.load(); };
    // Far above the 3000 ms limit below, so the pause has to be cut short for the test to pass.
    cmm_.Times.RedialPause = 20000;
    std::thread aborter([&] {
        // Polls for up to 2 s until the first dial is seen. The further 300 ms give the BUSY time
        // to arrive, so the abort falls into the pause.
        for (int i = 0; i < 200 && Dials().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(300));
        abort = true;
    });
    Clock::duration took{};
    const EComException e = FailingConnect(took);
    aborter.join();
    EXPECT_EQ(std::string(e.what()), "Communication terminated.");
    // No second dial: the abort ends the whole series and not just the pause.
    EXPECT_EQ(Dials().size(), 1u);
    EXPECT_LT(took, milliseconds(3000));
    EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());
}

TEST_F(ModemLine, AbortEndsTheWaitOfASilentModem) {
    modem_.SetDialResults({""});
    // The dial gets no reply here. With a limit of a minute, the wait can only end within 3000 ms
    // through the abort.
    cmm_.Times.DialTimeout = 60000;
    std::atomic<bool> abort{false};
    cmm_.OnAbortQuery = [&] { return abort.load(); };
    std::thread aborter([&] {
        for (int i = 0; i < 200 && Dials().empty(); ++i) std::this_thread::sleep_for(milliseconds(10));
        std::this_thread::sleep_for(milliseconds(200));
        abort = true;
    });
    Clock::duration took{};
    const EComException e = FailingConnect(took);
    aborter.join();
    EXPECT_EQ(std::string(e.what()), "Communication terminated.");
    EXPECT_LT(took, milliseconds(3000));
}

TEST_F(ModemLine, HangUpWithoutCommandsOnlyDropsDTR) {
    cmm_.SetParam("HangupCommand", "");
    cmm_.Connect();
    const std::size_t before = Log().size();
    const auto start = Clock::now();
    cmm_.Disconnect();
    // Nothing is sent to the modem, yet the call takes at least 200 ms, because DTR has to stay
    // low for a while.
    EXPECT_GE(Clock::now() - start, milliseconds(200));
    EXPECT_EQ(modem_.EscapeCount(), 0);
    // The dial is still the last command, so no hang-up command followed it.
    EXPECT_EQ(modem_.Commands().back(), "ATDT5551234");
    EXPECT_TRUE(Logged("Clearing DTR...", before));
    EXPECT_FALSE(Logged("Sending escape sequence..."));
    EXPECT_FALSE(cmm_.IsConnected());
}

TEST_F(ModemLine, PendingAbortStopsTheHangUpButClosesThePort) {
    cmm_.Connect();
    // The abort is pending before Disconnect starts, so the dialogue stops ahead of the escape
    // sequence. The exception must not skip the cleanup: the call counts as ended and the port is
    // closed all the same.
    std::atomic<bool> abort{true};
    cmm_.OnAbortQuery = [&] { return abort.load(); };
    try {
        cmm_.Disconnect();
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()), "Communication terminated.");
    }
    EXPECT_EQ(modem_.EscapeCount(), 0);
    EXPECT_FALSE(cmm_.ModemConnected());
    EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());  // the port itself is closed
}

TEST_F(ModemLine, EscapeAnsweredWithErrorStillHangsUpAndSilenceFails) {
    cmm_.Connect();
    // The refusal is reported only after the port has been closed, which is what lets the same
    // communicator connect again below.
    modem_.SetCommandReply("ATH0", "ERROR");
    try {
        cmm_.Disconnect();
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()), "Error executing modem command (ATH0)." + Setup());
    }
    EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());

    modem_.SetCommandReply("ATH0", "OK");
    cmm_.Connect();
    // Set after Connect, which needs the modem's replies itself.
    modem_.SetSilent(true);
    try {
        cmm_.Disconnect();
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_EQ(std::string(e.what()), "Timeout expired." + Setup());
    }
    EXPECT_FALSE(cmm_.TSerialCommunicator::IsConnected());
}

TEST(ModemTiming, FollowsTheFarLine) {
    TModemCommunicator cmm;
    cmm.SetParam("RemoteParity", "E");
    cmm.TimeoutScale = 3.0;
    // 5 + 261 characters of 11 bits at 2400 baud take 1219.17 ms. Three times that is 3657.5,
    // rounded to 3658, and 5300 ms on top make 8958. For the 5 sent characters alone it is 22.92 *
    // 3 = 68.75, so 69 + 5300 = 5369.
    EXPECT_EQ(cmm.ExchangeTime(5, 261), 8958);
    EXPECT_EQ(cmm.SendTime(5, 0), 5369);
    cmm.SetParam("BaudRate", "300");  // the local port does not count
    EXPECT_EQ(cmm.ExchangeTime(5, 261), 8958);
    cmm.SetParam("RemoteBaudRate", "x");
    // SetParam accepts the bad value without complaint; the error appears when a time is
    // calculated from it.
    EXPECT_THROW(cmm.SendTime(1, 0), std::runtime_error);
}

TEST(ModemParams, DefaultsBehindTheSerialOnes) {
    TModemCommunicator cmm;
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"Number", "1"},       {"dialmode", "T"},      {"DialCount", "3"}, {"InitCommand", ""},
                 {"RemoteBaudRate", "2400"}, {"BaudRate", "2400"}, {"ComNumber", "1"}};
    // The lower-case "dialmode" shows that names are matched without regard to case. The local and
    // the remote speed are separate parameters that happen to share their default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmm.GetParam(c.name), c.value);
    }
    cmm.SetParam("Number", "0043 1 234");
    EXPECT_EQ(cmm.GetDescription(), "COM1, 2400 bps, 8N1, number 0043 1 234");
}
