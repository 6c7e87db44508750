/*
 * Tests the channel search that runs on its own thread, and the splitting of its log text into
 * lines. A factory builds the search object, RunScanOfChannels starts it, and log lines and states
 * come back through callbacks while the test thread watches. A search ends by a stop request, by
 * an exception or through EndChannelScans, which must return only when the search object is gone.
 */
#include "framework/Un_ScanChannelsAncestor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pl_Utf.h"

using namespace mrapi;
using namespace std::chrono_literals;

namespace {

// Collects what the callbacks deliver. They are static functions that get the object back through
// self. The lock is needed because the search thread appends while the test thread reads.
struct TLines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> states;
    static void Log(void* self, const char16_t* text) {
        auto* l = static_cast<TLines*>(self);
        std::lock_guard g(l->lock);
        l->lines.push_back(platform::Utf16ToUtf8(text));
    }
    static void State(void* self, std::uint8_t state, const char16_t* text) {
        auto* l = static_cast<TLines*>(self);
        std::lock_guard g(l->lock);
        l->states.emplace_back(state, platform::Utf16ToUtf8(text));
    }
    // Takes the lock itself, so it must not be called while holding it: std::mutex is not
    // recursive.
    bool HasState(int state) {
        std::lock_guard g(lock);
        for (const auto& s : states)
            if (s.first == state) return true;
        return false;
    }
};

// A search that reports, then waits for its stop (bounded), or throws.
class TWaitingSearch : public TScanChannelsAncestor {
public:
    // Counts the living searches through alive, raised here and lowered in the destructor, so that
    // a test can see when the object has been freed.
    TWaitingSearch(TMrapiScanStateCallback state, TMrapiLogCallback log, bool fail, std::atomic<int>* alive)
        : TScanChannelsAncestor(4, {}, state, log), fail_(fail), alive_(alive) {
        ++*alive_;
    }
    ~TWaitingSearch() override { --*alive_; }
    void Scan() override {
        Log("searching");
        if (fail_) throw std::runtime_error("port gone");
        // Up to 500 waits of 10 ms, about 5 seconds. The final state tells the two ends apart:
        // ssProgress after a stop, ssEnded when the time ran out.
        for (int i = 0; i < 500 && !IsStopRequested(); ++i) std::this_thread::sleep_for(10ms);
        ReportStatus(IsStopRequested() ? ssProgress : ssEnded, IsStopRequested() ? "stopped" : "timed out");
    }

private:
    bool fail_;
    std::atomic<int>* alive_;
};

// Polls for about 5 seconds and checks once more after the last wait. The condition must not keep
// a lock between calls, or the search thread could not go on.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

}  // namespace

TEST(ChannelLogLines, SplitCleanAndPrefix) {
    const std::string long300(300, 'x');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {{"CR ends, LF dropped", "a\r\nb\rc", {"040: a", "040: b", "040: c"}},
                 {"255 then the rest", long300, {"040: " + long300.substr(0, 255), "040: " + long300.substr(255)}},
                 {"only blanks and controls", " \t\x01 \r\n  ", {}},
                 {"controls become blanks, trailing cut", "x\ty\x02  ", {"040: x y"}},
                 {"a character is never split", std::string(254, 'y') + "\xC3\xA9z", {"040: " + std::string(254, 'y') + "\xC3\xA9", "040: z"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLines l;
        // The limit of 255 counts characters, not bytes: 254 'y' and a two-byte character take 256
        // bytes and still fill one line, leaving "z" for the next.
        SendLogLines({&TLines::Log, &l}, LogPrefix(4, 0), c.text);
        EXPECT_EQ(l.lines, c.lines);
    }
    // The first number is written with two digits, the second in hexadecimal: 2 and 26 give "02"
    // and "1A".
    EXPECT_EQ(LogPrefix(2, 26), "021A");
    SendLogLines({}, "02", "no callback: nothing happens");
}

TEST(ChannelSearch, StopsTheCurrentSearchAndEndsWithTheDriver) {
    std::atomic<int> alive{0};
    TLines l;
    StopScanOfChannels();  // none running
    const auto factory = [&](TMrapiChannelFoundCallback, TMrapiScanStateCallback state, TMrapiLogCallback log) {
        return std::make_unique<TWaitingSearch>(state, log, false, &alive);
    };
    ASSERT_TRUE(RunScanOfChannels(factory, {}, {&TLines::State, &l}, {&TLines::Log, &l}));
    // Waiting for the first log line makes sure the stop meets a search that is already running.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard g(l.lock);
        return !l.lines.empty();
    }));
    StopScanOfChannels();
    ASSERT_TRUE(WaitUntil([&] { return alive == 0; }));  // the thread freed its search
    // ssEnded would mean the search ran out its time and did not notice the stop.
    EXPECT_FALSE(l.HasState(ssEnded));
    EXPECT_EQ(l.lines.front(), "040: searching");

    // A search still running when the driver ends is stopped and joined.
    ASSERT_TRUE(RunScanOfChannels(factory, {}, {&TLines::State, &l}, {&TLines::Log, &l}));
    const auto start = std::chrono::steady_clock::now();
    // No waiting follows, so alive can be 0 only if this call returns after the search was freed.
    // The 2-second limit lies below the search's own 5 seconds, which rules out a plain timeout.
    EndChannelScans();
    EXPECT_EQ(alive, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ChannelSearch, AFailingSearchEndsWithAnErrorState) {
    std::atomic<int> alive{0};
    TLines l;
    const auto factory = [&](TMrapiChannelFoundCallback, TMrapiScanStateCallback state, TMrapiLogCallback log) {
        return std::make_unique<TWaitingSearch>(state, log, true, &alive);
    };
    ASSERT_TRUE(RunScanOfChannels(factory, {}, {&TLines::State, &l}, {&TLines::Log, &l}));
    ASSERT_TRUE(WaitUntil([&] { return l.HasState(ssEndedWithError); }));
    // The search thread holds pointers to l and alive, both local here, so it has to be finished
    // before the test returns.
    EndChannelScans();
    EXPECT_EQ(alive, 0);
    std::lock_guard g(l.lock);
    // The text of the exception thrown in Scan() arrives as the text of the last state.
    EXPECT_EQ(l.states.back().second, "port gone");

    const auto none = [](TMrapiChannelFoundCallback, TMrapiScanStateCallback, TMrapiLogCallback) {
        return std::unique_ptr<TScanChannelsAncestor>();
    };
    // A factory that returns no search makes the start report false.
    EXPECT_FALSE(RunScanOfChannels(none, {}, {}, {}));
}
