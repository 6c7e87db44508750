// The communicator base over a small scripted medium whose bytes arrive on a
// thread of their own, as a serial port's event thread delivers them.
#include "drivers/mbus/un_cmm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so the time limits in the tests
// hold.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// afterMs counts from the moment the chunk before it was due, not from the start: two chunks of 50
// arrive about 50 and 100 ms after the write.
struct TChunk {
    int afterMs;
    TByteString bytes;
};

// Writes are recorded, and the answer is fed to ReceiveChunk from a second thread while the
// calling thread sits in WaitForAnswer. It also opens the protected monitor functions and buffer
// to the tests.
class TScriptedMedium : public TCommunicator {
public:
    TScriptedMedium() {
        MediumName = "Test medium";
        SetParam("Name", "scripted");
        OnLog = [this](const std::string& line) { log.push_back(line); };
        OnStatus = [this](const std::string& text) { status.push_back(text); };
    }
    // Destroying a std::thread that is still joinable ends the program, so the peer is stopped and
    // joined before the members go.
    ~TScriptedMedium() override { StopPeer(); }

    std::vector<TChunk> answer;  // delivered after each write
    int repeatEveryMs = 0;       // > 0: the last chunk repeats for ever
    bool failConnect = false;
    int disconnects = 0;
    std::vector<TByteString> written;
    std::vector<std::string> log;
    std::vector<std::string> status;

    using TCommunicator::FlushMonitor;
    using TCommunicator::LogMonitorHeader;
    void SetMonitorBuffer(const TByteString& bytes) { MonitorBuffer = bytes; }
    TByteString MonitorBytes() const { return MonitorBuffer; }

protected:
    // It throws a plain runtime_error on purpose: turning that into an EComException is the base
    // class's work, which FailedConnectClosesTheMediumAgain checks.
    void DoConnect() override {
        if (failConnect) throw std::runtime_error("No such medium");
    }
    void DoDisconnect() override { ++disconnects; }
    void DoWrite(const TByteString& bytes) override {
        // Empty writes are not recorded, so an empty list means that no byte was sent.
        if (!bytes.empty()) written.push_back(bytes);
    }
    void DoTransfer(const TByteString& request) override {
        HeaderPending = true;
        // The events are reset before the peer starts. The other way round, an early answer could
        // be wiped and the wait would run into its timeout.
        ResetWaitEvents();
        DoWrite(request);
        StartPeer();
        // WaitForAnswer leaves by an exception on a timeout or abort. The guard joins the peer on
        // that path too; otherwise the next StartPeer would assign to a running thread, which ends
        // the program.
        struct Stop {
            TScriptedMedium& m;
            ~Stop() { m.StopPeer(); }
        } stop{*this};
        WaitForAnswer();
    }

private:
    void StartPeer() {
        // StopPeer left this true after the last transfer; without the reset a second transfer on
        // the same medium would get no answer.
        stop_ = false;
        peer_ = std::thread([this] {
            // Due times are added to next and not taken from the current time, so delays in
            // delivery do not add up over many chunks.
            auto next = Clock::now();
            for (std::size_t i = 0; !stop_;) {
                // Past the last chunk the thread ends, or steps back to that chunk and waits
                // repeatEveryMs. One chunk "x" after 50 ms with a repeat of 50 arrives at 50, 100,
                // 150 ms and so on until stopped.
                if (i >= answer.size()) {
                    if (repeatEveryMs <= 0 || answer.empty()) return;
                    next += std::chrono::milliseconds(repeatEveryMs);
                    i = answer.size() - 1;
                } else {
                    next += std::chrono::milliseconds(answer[i].afterMs);
                }
                while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The sleep loop ends either at the due time or on a stop. Asking again keeps a
                // chunk from reaching a transfer that is already over.
                if (stop_) return;
                ReceiveChunk(answer[i].bytes, true);
                ++i;
            }
        });
    }
    // It may be called more than once, as the guard in DoTransfer and the destructor both do:
    // after the join the thread is no longer joinable.
    void StopPeer() {
        stop_ = true;
        if (peer_.joinable()) peer_.join();
    }
    std::atomic<bool> stop_{false};
    std::thread peer_;
};

// The whole line must match; a part of it does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(CommunicatorHelpers, ConvertBytesAndHexTexts) {
    EXPECT_EQ(ControlCharName(0), "<NUL>");
    EXPECT_EQ(ControlCharName(13), "<CR>");
    EXPECT_EQ(ControlCharName(31), "<US>");
    EXPECT_EQ(ControlCharName(32), "<SP>");
    EXPECT_EQ(ControlCharName(127), "<DEL>");
    EXPECT_EQ(ControlCharName('A'), "A");
    EXPECT_EQ(ControlCharName(0xE5), "\xC3\xA5");  // U+00E5
    EXPECT_EQ(ByteToHex(0x0F), "0F");
    EXPECT_EQ(WordToHex(0x1F2E), "1F2E");
    EXPECT_EQ(CardinalToHex(0x0102A0FF), "0102A0FF");
    EXPECT_EQ(HexToByte("A"), 10);
    EXPECT_EQ(HexToByte("1F"), 31);
    EXPECT_EQ(HexToByte("1Fxyz"), 31);  // only two digits are read
    EXPECT_EQ(HexToWord("1F"), 31);
    // The readers take at most their own width, two, four or eight digits, in either case, and
    // ignore what follows.
    EXPECT_EQ(HexToWord("abcd9"), 0xABCD);
    EXPECT_EQ(HexToCardinal("123456789"), 0x12345678u);
    // Padding only lengthens; a text that is already too long is not cut.
    EXPECT_EQ(PadRight("ab", 4), "ab  ");
    EXPECT_EQ(PadRight("abcde", 4), "abcde");
    EXPECT_EQ(PadNumber3("7"), "007");
    TByteString bytes = "abc";
    ReverseBytes(bytes);
    EXPECT_EQ(bytes, "cba");
}

TEST(CommunicatorHelpers, HexReadersNameTheFaultyText) {
    // Digits are read in pairs, and the message names the faulty pair, not the whole text: "12X4"
    // fails at "X4". An odd count is filled with a leading zero, so "z" is reported as "0z".
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { HexToByte(""); }, "Error converting hexadecimal value."},
        {[] { HexToByte("G1"); }, "Error converting hexadecimal value. (G1)"},
        {[] { HexToWord("12X4"); }, "Error converting hexadecimal value. (X4)"},
        {[] { HexToCardinal("z"); }, "Error converting hexadecimal value. (0z)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The EComException handler stands first so that an error of that type fails the test
        // instead of being taken for the expected one.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const EComException&) {
            ADD_FAILURE() << "a hex error is no communication error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CommunicatorHelpers, RoundsHalvesToEvenAndSplitsCommaTexts) {
    // A half goes to the even neighbour, so 2.5 gives 2 and not 3.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(97.083), 97);
    // Splitting breaks at commas only, so "NO CARRIER" stays whole without quotes, although
    // joining does quote an item with a space.
    EXPECT_EQ(SplitCommaText("OK,ERROR,NO CARRIER"), (std::vector<std::string>{"OK", "ERROR", "NO CARRIER"}));
    EXPECT_EQ(SplitCommaText("\"a,b\",c,\"say \"\"x\"\"\""), (std::vector<std::string>{"a,b", "c", "say \"x\""}));
    EXPECT_TRUE(SplitCommaText("").empty());
    EXPECT_EQ(JoinCommaText({"Host=1.2.3.4", "Transport protocol=1"}), "Host=1.2.3.4,\"Transport protocol=1\"");
}

TEST(Communicator, ParamsReplaceRemoveAndDescribe) {
    TScriptedMedium m;
    m.SetParam("Port", "1024");
    m.SetParam("port", "2000");  // names match without regard to case
    EXPECT_EQ(m.GetParam("PORT"), "2000");
    m.SetParam("Gone", "");  // an empty value never adds a line
    // The two lines counted below are Name, set by the constructor, and Port.
    EXPECT_EQ(m.Params().size(), 2u);
    m.SetParam("Port", "");
    EXPECT_EQ(m.GetParam("Port"), "");
    EXPECT_EQ(m.GetDescription(), "Name=scripted");
}

TEST(Communicator, TimesFollowScaleAndExtraTime) {
    TScriptedMedium m;
    // For the same arguments the whole exchange is given 10000 more than the sending alone.
    EXPECT_EQ(m.ExchangeTime(5, 261), 20300);
    EXPECT_EQ(m.SendTime(5, 261), 10300);
    m.TimeoutScale = 0.5;
    m.ExtraTime = 0;
    EXPECT_EQ(m.ExchangeTime(1, 1), 10000);
}

TEST(Communicator, MonitorWritesEachFormat) {
    // Bytes are logged in hex and numbers as three decimal digits, so 0xC8 becomes 200. The text
    // format has no header and starts a new line after each CR LF. A line holds 16 bytes, so 17 of
    // them need two. The unfinished "rest" appears as well, because Send leaves nothing in the
    // buffer.
    const struct {
        std::uint8_t format;
        TByteString bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {mfBytes, TByteString("\x10\x40\xFE\x3E\x16", 5), {"Sending bytes:", ">> 10|40|FE|3E|16"}},
        {mfNumbers, TByteString("\x05\xC8", 2), {"Sending numbers:", ">> 005|200"}},
        {mfChars, TByteString("/?!\r\n", 5), {"Sending chars:", ">> /?!<CR><LF>"}},
        {mfText, TByteString("AT\r\nOK\r\nrest", 12), {">> AT<CR><LF>", ">> OK<CR><LF>", ">> rest"}},
        {mfOff, "abc", {}},
        {mfBytes, TByteString(17, 'A'),
         {"Sending bytes:", ">> 41|41|41|41|41|41|41|41|41|41|41|41|41|41|41|41", ">> 41"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TScriptedMedium m;
        m.MonitorFormat = c.format;
        m.Send(c.bytes);
        EXPECT_EQ(m.log, c.lines);
    }
}

TEST(Communicator, MonitorKeepsAnUnfinishedLineUntilForced) {
    TScriptedMedium m;
    // 15 bytes are one short of a full line, so without force nothing is logged; the sixteenth
    // completes the line and the buffer empties.
    m.SetMonitorBuffer(TByteString(15, '\x01'));
    m.FlushMonitor(TMonitorDirection::Received, false);
    EXPECT_TRUE(m.log.empty());
    m.SetMonitorBuffer(TByteString(16, '\x01'));
    m.FlushMonitor(TMonitorDirection::Received, false);
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0], "<< 01|01|01|01|01|01|01|01|01|01|01|01|01|01|01|01");
    EXPECT_TRUE(m.MonitorBytes().empty());
    m.MonitorFormat = mfText;
    // In text format the line end decides instead of the count: "line" goes out and "more" waits
    // for its own CR LF.
    m.SetMonitorBuffer("line\r\nmore");
    m.FlushMonitor(TMonitorDirection::Received, false);
    EXPECT_EQ(m.log.back(), "<< line<CR><LF>");
    EXPECT_EQ(m.MonitorBytes(), "more");
}

TEST(Communicator, AnswerThatPassesTheEndTestEndsTheWait) {
    TScriptedMedium m;
    m.answer = {{50, "\x68\x03"}, {50, "\xE5"}};
    TByteString data = "\x10\x40\xFE\x3E\x16";
    const auto start = Clock::now();
    // data carries the request in and the answer out. The end character comes in the second chunk
    // at about 100 ms, and the limit of 600 shows that the wait ends there and not at a timeout.
    m.TransferUntilChar(data, "\xE5");
    EXPECT_LT(MsSince(start), 600);
    EXPECT_EQ(data, "\x68\x03\xE5");
    EXPECT_TRUE(Contains(m.log, "Bytes received:"));
    EXPECT_TRUE(Contains(m.log, "<< 68|03|E5"));
    EXPECT_TRUE(Contains(m.status, "Sending..."));
    EXPECT_EQ(m.status.back(), "Disconnected.");
    EXPECT_FALSE(m.Busy());
}

TEST(Communicator, EmptyRequestSendsNothingAndStillWaits) {
    TScriptedMedium m;
    m.answer = {{50, "OK\r\n"}};
    TByteString data;
    // The end texts are a comma list, and any one of them ends the wait. The answer comes back
    // with its CR LF.
    m.TransferUntilText(data, "OK,ERROR");
    EXPECT_EQ(data, "OK\r\n");
    EXPECT_TRUE(m.written.empty());
    EXPECT_FALSE(Contains(m.status, "Sending..."));
    EXPECT_FALSE(Contains(m.log, "Sending bytes:"));
}

TEST(Communicator, SilenceEndsWithTheTimeoutTexts) {
    // The limits tell the timeouts apart. The character timeouts of 300 ms must end the wait
    // before the reply timeout of 600 could: a lone "x" at 50 ms leads to an end near 350. In the
    // last case an "x" every 50 ms keeps the character timeout from expiring, so only the reply
    // timeout stops it.
    const struct {
        const char* name;
        bool watchChars;
        std::vector<TChunk> answer;
        int repeatMs;
        const char* text;
        long minMs, maxMs;
    } cases[] = {
        {"reply timeout", false, {}, 0, "Timeout expired.", 550, 1500},
        {"first character", true, {}, 0, "Device is not responding.", 250, 520},
        {"inter character", true, {{50, "x"}}, 0, "Device is not responding.", 250, 560},
        {"never-ending answer", true, {{50, "x"}}, 50, "Timeout expired.", 550, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedMedium m;
        m.ReplyTimeout = 600;
        m.FirstCharTimeout = 300;
        m.InterCharTimeout = 300;
        m.WatchCharTimeouts = c.watchChars;
        m.answer = c.answer;
        m.repeatEveryMs = c.repeatMs;
        TByteString data = "?";
        const auto start = Clock::now();
        try {
            m.TransferUntilChar(data, "!");
            ADD_FAILURE() << "no error";
        } catch (const EComException& e) {
            // The exception and the log carry the same facts, but the log line puts source and
            // setup in brackets.
            EXPECT_EQ(std::string(e.what()),
                      std::string(c.text) + " Source: Test medium, Current setup: Name=scripted");
            // NoAnswer() is true for each timeout, even when some characters did arrive.
            EXPECT_TRUE(e.NoAnswer());
            EXPECT_TRUE(Contains(m.log, std::string(c.text) + " (Source: Test medium, Current setup: Name=scripted)"));
        }
        const long ms = MsSince(start);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        EXPECT_FALSE(m.Busy());
    }
}

TEST(Communicator, FixedTimeReturnsWhatCameAndKeepsTheTime) {
    TScriptedMedium m;
    m.answer = {{50, "ab"}, {50, "c"}};
    TByteString data = "X";
    // Here the end of the time is the normal end and raises no error. The time given stays behind
    // as ReplyTimeout, while TimeoutErrors is true again afterwards.
    m.TransferFixedTime(data, 400);
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(m.ReplyTimeout, 400);
    EXPECT_TRUE(m.TimeoutErrors);
    m.answer.clear();
    data = "X";
    // With no answer data comes back empty; the request "X" must not be left in it and pass for a
    // reply.
    m.TransferFixedTime(data, 300);
    EXPECT_EQ(data, "");
}

TEST(Communicator, AbortEndsWaitsAndDelaysPromptly) {
    TScriptedMedium m;
    // The flag is set by one thread and read by another, so it has to be atomic.
    std::atomic<bool> abort{false};
    m.OnAbortQuery = [&] { return abort.load(); };
    m.ReplyTimeout = 10000;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        abort = true;
    });
    TByteString data = "?";
    auto start = Clock::now();
    try {
        m.TransferFixedTime(data, 10000);
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_STREQ(e.what(), "Communication terminated.");
        EXPECT_FALSE(e.NoAnswer());
    }
    aborter.join();
    // The abort comes at about 150 ms, so the wait must ask the query at short intervals instead
    // of sleeping through its 10 seconds.
    EXPECT_LT(MsSince(start), 500);
    // The exception must not leave the timeout errors switched off for later transfers.
    EXPECT_TRUE(m.TimeoutErrors);
    start = Clock::now();
    EXPECT_THROW(m.Delay(5000), EComException);
    EXPECT_LT(MsSince(start), 200);
    m.Disconnecting = true;  // a disconnect's waits ignore the query, its delays do not
    EXPECT_THROW(m.Delay(5000), EComException);
    data = "?";
    // The query still says abort, yet this wait runs its 200 ms and returns; an exception here
    // would fail the test.
    m.TransferFixedTime(data, 200);
}

TEST(Communicator, EchoIsRemovedOnlyWhenTheWholeRequestComesBack) {
    const struct {
        TByteString echo;
        TByteString answer;
    } cases[] = {{"L1234A", "A"}, {"L12A", "L12A"}, {"A", "A"}};
    // The request is "L1234". Only "L1234A" begins with all of it and is cut to "A"; "L12A"
    // matches in part and is kept whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        TScriptedMedium m;
        m.EchoRemoval = true;
        m.answer = {{30, c.echo}};
        TByteString data = "L1234";
        m.TransferFixedTime(data, 300);
        EXPECT_EQ(data, c.answer);
    }
}

TEST(Communicator, WaitErrorEndsTheWaitWithTheSetup) {
    // This medium never delivers a byte. Its thread reports a fault through AbortWait, as a medium
    // does when its connection breaks during the wait.
    class TFailingMedium : public TScriptedMedium {
    protected:
        void DoTransfer(const TByteString&) override {
            ResetWaitEvents();
            std::thread peer([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                AbortWait("Connection reset by peer.");
            });
            // WaitForAnswer is expected to throw, so the join sits in a destructor; a plain join
            // after the call would be skipped.
            struct Join {
                std::thread& t;
                ~Join() { t.join(); }
            } join{peer};
            WaitForAnswer();
        }
    } m;
    TByteString data = "?";
    try {
        m.TransferUntilChar(data, "!");
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        EXPECT_STREQ(e.what(), "Connection reset by peer. Source: Test medium, Current setup: Name=scripted");
        // A broken connection gets the source and setup added like a timeout, but does not count
        // as a missing answer.
        EXPECT_FALSE(e.NoAnswer());
    }
}

TEST(Communicator, FailedConnectClosesTheMediumAgain) {
    TScriptedMedium m;
    m.failConnect = true;
    try {
        m.Connect();
        ADD_FAILURE() << "no error";
    } catch (const EComException& e) {
        // Unlike errors during a wait, a connect error keeps its text as it is, without source and
        // setup.
        EXPECT_STREQ(e.what(), "No such medium");
        EXPECT_FALSE(e.NoAnswer());
    }
    // DoDisconnect runs once although the connect never succeeded, so whatever DoConnect had
    // opened by then gets closed.
    EXPECT_EQ(m.disconnects, 1);
    EXPECT_FALSE(m.IsConnected());
    EXPECT_EQ(m.status.back(), "Disconnected.");
    // A failed connect leaves the object usable, and the next Connect on it succeeds.
    m.failConnect = false;
    m.Connect();
    EXPECT_TRUE(m.IsConnected());
    EXPECT_TRUE(Contains(m.log, "Connected to Name=scripted"));
    m.Disconnect();
    EXPECT_FALSE(m.IsConnected());
    EXPECT_TRUE(Contains(m.log, "Disconnected from Name=scripted"));
}

TEST(Communicator, FailingLogCallbackDoesNotEndTheExchange) {
    TScriptedMedium m;
    // Received bytes may be logged on the peer's thread, where an exception leaving the thread
    // function would end the whole program, so errors of the callback have to be caught inside the
    // communicator.
    m.OnLog = [](const std::string&) { throw std::runtime_error("log sink gone"); };
    m.answer = {{20, "!"}};
    TByteString data = "?";
    EXPECT_NO_THROW(m.TransferUntilChar(data, "!"));
    EXPECT_EQ(data, "!");
}

}  // namespace
