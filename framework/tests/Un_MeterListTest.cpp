// Meter requests through dlopen of the test driver: states, delivery of
// readouts and occurrences, cancelling, aborting, refusals, and host threads
// calling the library at once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "framework/tests/TestDriverHost.h"
#include "platform/Pl_Event.h"

using namespace testhost;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kGone = 0xEE;  // GET_METER_STATE left the byte alone: no such request

// MeterSetup(5, "1,1,300") gives "0,1,1,0,3,5,1,1,300". With no group, nothing follows the
// address, not even a comma. The tests append settings in threes, so "1,3,3,1,5,3" carries two of
// them.
std::string MeterSetup(int address, const std::string& group1 = "") {
    return "0,1,1,0,3," + std::to_string(address) + (group1.empty() ? "" : "," + group1);
}

// gtest builds a new fixture object for each test, so each one calls Init on a host of its own.
// Tests that need special definitions or a complete run build their host themselves.
class MeterRequests : public ::testing::Test {
protected:
    void SetUp() override { host_.Init(); }

    // A channel of its own line, with the meters queued and completed.
    std::int32_t Run(int line, const std::vector<std::pair<std::string, std::int32_t>>& meters,
                     std::vector<std::int32_t>& ids, std::uint8_t runMode = rmSinglePass) {
        const std::int32_t channel = host_.RequestChannel("0,1,1," + std::to_string(line) + ",7,50", runMode,
                                                          MrapiPackReadoutModes(1, 0, 0), log_.Callback());
        // This is EXPECT because gtest's ASSERT macros only work in functions returning void.
        // After a refused channel the helper therefore carries on, and the caller's own checks
        // fail too.
        EXPECT_GT(channel, 0);
        // Ids are appended in the order of the meters, so ids[i] belongs to meters[i] as long as
        // the caller passes an empty vector. Every meter must be queued before Completed, which
        // lets the reading start.
        for (const auto& [setup, event] : meters) ids.push_back(host_.Meter(channel, setup, event));
        host_.Completed(channel);
        return channel;
    }

    // Keep this above host_: members are destroyed in reverse order of declaration.
    TLogSink log_;  // outlives the driver, whose threads log into it
    TTestDriverHost host_;
};

}  // namespace

TEST_F(MeterRequests, StatesFromWaitingToReadoutFinished) {
    platform::TEvent event;
    const std::int32_t channel = host_.RequestChannel("0,1,1,1");
    // The setting 1,1,300 slows the reading down, so that msBeingRead can be observed and the
    // event can still be found unset a moment later.
    const std::int32_t meter = host_.Meter(channel, MeterSetup(5, "1,1,300"), event.Handle());
    std::string text;
    // Asking for the state has no side effect on a waiting request, whereas fetching its readout
    // at this point would cancel it.
    EXPECT_EQ(host_.State(meter, &text), msWaiting);
    EXPECT_EQ(text, "Waiting for reading");
    host_.Completed(channel);
    EXPECT_TRUE(host_.WaitState(meter, [](std::uint8_t s) { return s == msBeingRead; }));
    EXPECT_FALSE(event.Wait(0ms));
    ASSERT_TRUE(event.Wait(10s));
    EXPECT_EQ(host_.State(meter, &text), msProcessingResults);
    EXPECT_EQ(text, "Processing results");

    auto readout = NewReadout();
    // Three fetches take the request to its end: the first copies the only readout and turns the
    // state to finished, the second answers rrNoneLeft, and later ones answer rrNoSuchRequest once
    // the request is freed.
    ASSERT_EQ(host_.Readout(meter, *readout), rrCopied);
    EXPECT_EQ(Text(readout->meterId), "5");
    EXPECT_EQ(readout->count, 1);
    EXPECT_EQ(readout->meterEventsPending, 0);
    EXPECT_EQ(readout->channelEventState, cesNone);
    EXPECT_EQ(host_.State(meter, &text), msReadoutFinished);
    EXPECT_EQ(text, "Readout finished");
    EXPECT_EQ(host_.Readout(meter, *readout), rrNoneLeft);
    // The rrNoneLeft answer blanks the meter id, so the text of the previous readout cannot be
    // mistaken for a new one. An unknown request leaves the buffer alone instead.
    EXPECT_EQ(Text(readout->meterId), "");
    // Fully fetched: freed (once the channel thread has let go of it).
    EXPECT_TRUE(WaitFor([&] { return host_.Readout(meter, *readout) == rrNoSuchRequest; }));
    EXPECT_EQ(host_.State(meter), kGone);
}

TEST_F(MeterRequests, ReadoutsAndOccurrencesComeOldestFirst) {
    platform::TEvent event;
    std::vector<std::int32_t> ids;
    // The setting 1,3,3 yields three readouts and 1,5,3 yields three occurrences. Both are
    // produced before the event is set, so one wait covers them all.
    Run(1, {{MeterSetup(5, "1,3,3,1,5,3"), event.Handle()}}, ids);
    ASSERT_TRUE(event.Wait(10s));
    auto readout = NewReadout();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host_.Readout(ids[0], *readout), rrCopied);
        // The test driver numbers its readouts from 0 in this counter, so the values 0, 1, 2 prove
        // the order of delivery.
        EXPECT_EQ(readout->counters[0].value.number, i);
        // This works as a flag, not a count: it is 1 although three occurrences are held.
        EXPECT_EQ(readout->meterEventsPending, 1);
    }
    // Running out of readouts does not free the request while occurrences remain. Its state also
    // stays at msProcessingResults until they are fetched.
    EXPECT_EQ(host_.Readout(ids[0], *readout), rrNoneLeft);
    EXPECT_EQ(host_.State(ids[0]), msProcessingResults) << "occurrences still held";
    TMrapiEvent e{};
    for (int code = 1; code <= 3; ++code) {
        // The result tells whether more occurrences follow, not whether one was delivered. For
        // codes 1, 2, 3 it is true, true, false, and the last call still fills e.
        EXPECT_EQ(host_.MeterEvent(ids[0], e), code < 3);
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.origin, ooMeter);
        EXPECT_EQ(Text(e.message), "Occurrence " + std::to_string(code) + " of meter 5");
    }
    EXPECT_TRUE(WaitFor([&] { return host_.Readout(ids[0], *readout) == rrNoSuchRequest; }));
}

// In a single pass a failure is final, so the host's event is set just as for a success. The host
// learns the difference from the state and from rrCopiedFailed, and finds the cause in an
// occurrence.
TEST_F(MeterRequests, FailedReadingInSinglePass) {
    platform::TEvent event;
    std::vector<std::int32_t> ids;
    Run(1, {{MeterSetup(5, "1,2,1"), event.Handle()}}, ids);
    ASSERT_TRUE(event.Wait(10s));
    std::string text;
    EXPECT_EQ(host_.State(ids[0], &text), msReadoutError);
    EXPECT_EQ(text, "Readout error");
    auto readout = NewReadout();
    EXPECT_EQ(host_.Readout(ids[0], *readout), rrCopiedFailed);
    EXPECT_EQ(readout->meterEventsPending, 1);
    EXPECT_EQ(host_.Readout(ids[0], *readout), rrNoneLeft);
    TMrapiEvent e{};
    EXPECT_FALSE(host_.MeterEvent(ids[0], e));
    EXPECT_EQ(e.code, 11);
    EXPECT_EQ(e.type, otError);
}

// A reading that breaks off with an exception still ends: failed readout,
// the reason as an occurrence, and the host's event.
TEST_F(MeterRequests, ExceptionDuringAReadingDoesNotLeaveTheHostWaiting) {
    platform::TEvent broken, next;
    std::vector<std::int32_t> ids;
    // The setting 1,4,1 makes the first reading throw. The second meter has no extra setting and
    // sits behind it in the same queue, so it can only finish if the channel thread survived the
    // exception.
    Run(1, {{MeterSetup(5, "1,4,1"), broken.Handle()}, {MeterSetup(6), next.Handle()}}, ids);
    ASSERT_TRUE(broken.Wait(10s));
    EXPECT_EQ(host_.State(ids[0]), msReadoutError);
    auto readout = NewReadout();
    EXPECT_EQ(host_.Readout(ids[0], *readout), rrCopiedFailed);
    TMrapiEvent e{};
    EXPECT_FALSE(host_.MeterEvent(ids[0], e));
    EXPECT_EQ(Text(e.message), "Meter 5 broke the reading");
    ASSERT_TRUE(next.Wait(10s)) << "the channel goes on with the next meter";
    EXPECT_EQ(host_.Readout(ids[1], *readout), rrCopied);
}

TEST_F(MeterRequests, FetchOfAWaitingMeterCancelsIt) {
    const std::int32_t channel = host_.RequestChannel("0,1,1,1", rmSinglePass, MrapiPackReadoutModes(1, 0, 0),
                                                      log_.Callback());
    platform::TEvent event;
    // Completed has not been called yet, so this meter is certain to be still waiting when it is
    // fetched below.
    const std::int32_t cancelled = host_.Meter(channel, MeterSetup(5), event.Handle());
    const std::int32_t other = host_.Meter(channel, MeterSetup(6));
    auto readout = NewReadout();
    // The answer is rrNoneLeft because the request existed at the time of the call. The same call
    // removes it, which the next line confirms.
    EXPECT_EQ(host_.Readout(cancelled, *readout), rrNoneLeft);
    EXPECT_EQ(host_.State(cancelled), kGone);
    host_.Completed(channel);
    // Wait until the channel has worked through its queue. Only then does the missing log line for
    // meter 5 show that it was skipped and not merely delayed.
    ASSERT_TRUE(host_.WaitState(other, [](std::uint8_t s) { return s == msProcessingResults; }));
    EXPECT_EQ(log_.CountContaining("Reading meter 5"), 0u);
    EXPECT_FALSE(event.Wait(100ms));
}

TEST_F(MeterRequests, AbortDuringAReading) {
    platform::TEvent event;
    std::vector<std::int32_t> ids;
    // The delay of 60000 keeps the reading from ending by itself, so its end must come from the
    // abort.
    Run(1, {{MeterSetup(5, "1,1,60000"), event.Handle()}}, ids);
    // The abort has to hit a running reading. If it came earlier, the meter would still be waiting
    // and be freed at once, which is a different path.
    ASSERT_TRUE(host_.WaitState(ids[0], [](std::uint8_t s) { return s == msBeingRead; }));
    host_.Abort(ids[0]);
    // Freed when the reading returns, which ends as aborted without an event.
    EXPECT_TRUE(host_.WaitState(ids[0], [](std::uint8_t s) { return s == kGone; }));
    EXPECT_TRUE(WaitFor([&] { return log_.CountContaining("Channel Driver Test, reading aborted") == 1; }));
    EXPECT_FALSE(event.Wait(200ms));
    auto readout = NewReadout();
    EXPECT_EQ(host_.Readout(ids[0], *readout), rrNoSuchRequest);
}

// No wait is needed before the state check: without Completed no reading holds the request, so
// Abort removes it within the call.
TEST_F(MeterRequests, AbortOfAWaitingMeterFreesItAtOnce) {
    const std::int32_t channel = host_.RequestChannel("0,1,1,1");
    const std::int32_t meter = host_.Meter(channel, MeterSetup(5));
    host_.Abort(meter);
    EXPECT_EQ(host_.State(meter), kGone);
}

TEST_F(MeterRequests, RefusedRequestsLeaveNoTrace) {
    const std::int32_t channel = host_.RequestChannel("0,1,1,1");
    const std::int32_t first = host_.Meter(channel, MeterSetup(1));
    // Each case breaks one thing only. A counters setup consists of pairs, an index and a Boolean,
    // so "0,True,1" is refused for its missing half while "0,True,1,False" is accepted further
    // down.
    const struct {
        const char* name;
        std::int32_t channel;
        std::string setup;
        std::string counters;
    } cases[] = {
        {"no such channel", channel + 100, MeterSetup(2), ""},
        {"meter setup refused", channel, MeterSetup(2, "1,7,1"), ""},
        {"odd counters setup", channel, MeterSetup(2), "0,True,1"},
        {"counters setup not a Boolean", channel, MeterSetup(2), "0,maybe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value -77 marks both outputs, so any write to them during a refused request would
        // show.
        std::int32_t id = -77, duration = -77;
        EXPECT_FALSE(host_.RequestMeter(c.channel, c.setup, c.counters, -1, id, duration));
        EXPECT_EQ(id, -77);
        EXPECT_EQ(duration, -77);
        EXPECT_EQ(host_.LastError().first, 0) << "an answer, not an error";
    }
    std::int32_t id = 0, duration = 0;
    ASSERT_TRUE(host_.RequestMeter(channel, MeterSetup(3, "1,8,1234"), "0,True,1,False", -1, id, duration));
    // Four refusals lie between the two accepted requests, yet the ids are consecutive: a refused
    // request uses up no id.
    EXPECT_EQ(id, first + 1);
    EXPECT_EQ(duration, 1234);
}

// The preset values 9 and 99 must survive, because a call with an unknown id returns before it
// writes to the caller's buffers. Abort has no result to check, so it only has to return.
TEST_F(MeterRequests, UnknownIdsChangeNothing) {
    auto readout = NewReadout();
    readout->meterId.length = 9;
    EXPECT_EQ(host_.Readout(4711, *readout), rrNoSuchRequest);
    EXPECT_EQ(readout->meterId.length, 9);
    TMrapiEvent e{};
    e.code = 99;
    EXPECT_FALSE(host_.MeterEvent(4711, e));
    EXPECT_EQ(e.code, 99);
    EXPECT_EQ(host_.State(4711), kGone);
    host_.Abort(4711);
}

// A complete run reads a failed meter again in a later pass, without its
// counter selection, until it succeeds; meters that succeeded are read once
// and every host event is set once.
TEST(MeterRequestsCompleteRun, FailedMeterIsReadAgainWithoutItsSelection) {
    // The key $0101 is hexadecimal for 257, the number in the meter setups below. That type has
    // the counters 8, 64 and 65, which get the indexes 0, 1 and 2.
    TDefinitions defs;
    defs.meterTypes =
        "[Driver_$0009]\nMeters=$0101\n[Meters]\n$0101=Test meter\n[Meter_$0101]\nCounters=8;64;65\n";
    defs.counters = "[Counter_8]\nName=Energy\nMedium=1\n[Counter_64]\nName=T1\nMedium=1\n"
                    "[Counter_65]\nName=T2\nMedium=1\n";
    TLogSink log;
    TTestDriverHost host(defs);
    host.Init();
    const std::int32_t channel =
        host.RequestChannel("0,1,1,1,7,100", rmCompleteRun, MrapiPackReadoutModes(1, 0, 0), log.Callback());
    platform::TEvent failing, good;
    std::int32_t failingId = 0, goodId = 0, duration = 0;
    // The setting 1,6,2 makes the first two passes fail, so meter 5 succeeds in the third. The
    // selection switches off index 2, which leaves two of the three counters.
    ASSERT_TRUE(host.RequestMeter(channel, "0,1,1,0,2,257,0,3,5,1,6,2,1,9,1", "0,True,1,True,2,False",
                                  failing.Handle(), failingId, duration));
    ASSERT_TRUE(host.RequestMeter(channel, "0,1,1,0,2,257,0,3,6,1,9,1", "0,True,1,True,2,False", good.Handle(),
                                  goodId, duration));
    host.Completed(channel);
    ASSERT_TRUE(good.Wait(10s));
    ASSERT_TRUE(failing.Wait(10s));
    // The successful wait above has reset the event, so a second signal would be seen here.
    EXPECT_FALSE(failing.Wait(300ms)) << "set once";
    EXPECT_EQ(log.CountContaining("Reading meter 5"), 3u);
    // Meter 6 succeeded in the first pass and is left out of the two passes that follow for meter
    // 5.
    EXPECT_EQ(log.CountContaining("Reading meter 6"), 1u);

    auto readout = NewReadout();
    ASSERT_EQ(host.Readout(goodId, *readout), rrCopied);
    EXPECT_EQ(readout->count, 2) << "selection applied";
    // The first fetch already returns the successful readout and the next one rrNoneLeft, so the
    // failed readouts of the earlier passes are not handed to the host.
    ASSERT_EQ(host.Readout(failingId, *readout), rrCopied);
    EXPECT_EQ(readout->count, 3) << "the repeat reads every counter";
    EXPECT_EQ(readout->counters[2].info.counterType, 65);
    EXPECT_EQ(readout->counters[2].value.number, 102.0);
    EXPECT_EQ(host.Readout(failingId, *readout), rrNoneLeft);
    // The failed passes' occurrences stay; no counter occurrence 6 or 7.
    TMrapiEvent e{};
    bool more = true;
    int n = 0;
    // The bound of 10 ends the loop with a failed count if the export kept reporting more. Two
    // occurrences are expected, one from each failed pass.
    while (more && n < 10) {
        more = host.MeterEvent(failingId, e);
        EXPECT_EQ(e.code, 11);
        ++n;
    }
    EXPECT_EQ(n, 2);
}

// A meter that keeps failing is repeated until the host aborts it; no
// failed pass wakes the host.
TEST(MeterRequestsCompleteRun, RepeatsUntilAborted) {
    TLogSink log;
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel =
        host.RequestChannel("0,1,1,1,7,50", rmCompleteRun, MrapiPackReadoutModes(1, 0, 0), log.Callback());
    platform::TEvent event;
    const std::int32_t meter = host.Meter(channel, MeterSetup(5, "1,2,1"), event.Handle());
    host.Completed(channel);
    // A third reading shows that at least two passes have failed by now, which makes the check of
    // the unset event below meaningful.
    ASSERT_TRUE(WaitFor([&] { return log.CountContaining("Reading meter 5") >= 3; }));
    EXPECT_FALSE(event.Wait(0ms));
    host.Abort(meter);
    EXPECT_TRUE(host.WaitState(meter, [](std::uint8_t s) { return s == kGone; }));
    // With its last meter aborted the channel has nothing left to repeat, so it ends and closes
    // the line.
    EXPECT_TRUE(WaitFor([&] { return log.CountContaining("Line 1 closed") == 1; }));
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(MeterRequestsCompleteRun, PassesAreEightSecondsApart) {
    TLogSink log;
    TTestDriverHost host;
    host.Init();
    // This setup leaves out the trailing "7,50" or "7,100" of the other complete runs, and so gets
    // the long gap between passes.
    const std::int32_t channel =
        host.RequestChannel("0,1,1,1", rmCompleteRun, MrapiPackReadoutModes(1, 0, 0), log.Callback());
    platform::TEvent event;
    host.Meter(channel, MeterSetup(5, "1,6,1"), event.Handle());
    host.Completed(channel);
    ASSERT_TRUE(WaitFor([&] { return log.CountContaining("Reading meter 5") == 1; }));
    // The clock starts when the log line is noticed, slightly after the reading began. The
    // measured gap can thus fall just short of eight seconds, hence the lower limit of 7900ms.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(event.Wait(20s));
    const auto gap = std::chrono::steady_clock::now() - first;
    EXPECT_GE(gap, 7900ms);
    EXPECT_LT(gap, 12s);
    EXPECT_EQ(log.CountContaining("Reading meter 5"), 2u);
}

// The host's main thread and its scheduler thread read many channels at
// once, over the same lines, while a third thread polls states: every
// readout and occurrence arrives exactly once.
TEST(MeterRequestsConcurrency, TwoHostThreadsManyChannelsNoLostOrDuplicatedReadout) {
    TTestDriverHost host;
    host.Init();
    // Together this makes 2 * 6 * 5 = 60 meters, the number of distinct entries expected at the
    // end.
    constexpr int kThreads = 2, kRounds = 6, kMetersPerChannel = 5, kLines = 3;
    // seenLock guards the two maps and idsLock guards allIds, which the poller reads while the
    // host threads add to it.
    std::mutex seenLock;
    std::map<std::string, int> readouts, occurrences;
    std::atomic<bool> done{false};
    std::mutex idsLock;
    std::vector<std::int32_t> allIds;

    auto hostThread = [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const int line = (round + t) % kLines;
            std::int32_t channel = -1;
            // The line may be held by the other thread's request: wait for it.
            ASSERT_TRUE(WaitFor([&] {
                channel = host.RequestChannel("0,1,1," + std::to_string(line));
                return channel > 0;
            }));
            // The unique_ptr keeps each event in place while the vector grows, since the driver
            // holds its handle until the meter is read.
            std::vector<std::unique_ptr<platform::TEvent>> events;
            std::vector<std::pair<std::int32_t, std::string>> meters;
            for (int m = 0; m < kMetersPerChannel; ++m) {
                // Addresses are unique because m stays below 10 and round * 10 below 1000: thread
                // 1, round 2, meter 3 gives 1023. The maps rely on this, as they are keyed by
                // texts containing the address.
                const int address = (t * 1000) + round * 10 + m;
                events.push_back(std::make_unique<platform::TEvent>());
                const std::int32_t id =
                    host.Meter(channel, MeterSetup(address, "1,1,2,1,3,2,1,5,1"), events.back()->Handle());
                meters.emplace_back(id, std::to_string(address));
                std::lock_guard lock(idsLock);
                allIds.push_back(id);
            }
            host.Completed(channel);
            auto readout = NewReadout();
            for (std::size_t m = 0; m < meters.size(); ++m) {
                // Wait before fetching: a fetch of a meter that is still waiting would cancel it.
                ASSERT_TRUE(events[m]->Wait(20s)) << meters[m].second;
                std::uint8_t r;
                while ((r = host.Readout(meters[m].first, *readout)) == rrCopied) {
                    std::lock_guard lock(seenLock);
                    ++readouts[Text(readout->meterId)];
                }
                EXPECT_EQ(r, rrNoneLeft);
                TMrapiEvent e{};
                bool more = true;
                while (more) {
                    more = host.MeterEvent(meters[m].first, e);
                    std::lock_guard lock(seenLock);
                    ++occurrences[Text(e.message)];
                }
                // Freed at once, or when the channel thread lets go of it.
                EXPECT_TRUE(WaitFor([&] { return host.Readout(meters[m].first, *readout) == rrNoSuchRequest; }));
            }
        }
    };
    std::thread poller([&] {
        while (!done) {
            std::vector<std::int32_t> ids;
            {
                // Copy the ids under the lock and query them outside it, so that the poller does
                // not hold up the host threads during its library calls.
                std::lock_guard lock(idsLock);
                ids = allIds;
            }
            // The results do not matter. Ids stay in the list after their requests are freed, so
            // these calls also run against requests that are just disappearing.
            for (auto id : ids) host.State(id);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(hostThread, t);
    for (auto& th : threads) th.join();
    // Stop the poller only after the host threads have finished, so that it polls during their
    // whole run.
    done = true;
    poller.join();

    EXPECT_EQ(readouts.size(), static_cast<std::size_t>(kThreads * kRounds * kMetersPerChannel));
    for (const auto& [meter, n] : readouts) EXPECT_EQ(n, 2) << meter;
    EXPECT_EQ(occurrences.size(), readouts.size());
    for (const auto& [text, n] : occurrences) EXPECT_EQ(n, 1) << text;
}
