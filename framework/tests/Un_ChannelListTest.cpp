// Channel requests through dlopen of the test driver: the channel limit,
// reuse, the channel log, channel failures, delayed freeing and the races
// between a channel thread that ends and a host that queues more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "framework/tests/TestDriverHost.h"
#include "platform/Pl_Event.h"

using namespace testhost;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kGone = 0xEE;
const std::uint32_t kModes = MrapiPackReadoutModes(1, 0, 0);

std::string Line(int line, const std::string& more = "") {
    return "0,1,1," + std::to_string(line) + (more.empty() ? "" : "," + more);
}
std::string MeterSetup(int address, const std::string& group1 = "") {
    return "0,1,1,0,3," + std::to_string(address) + (group1.empty() ? "" : "," + group1);
}
TDefinitions Limit(int limit) {
    return {"[Driver_$0009]\ngnr_MaxActiveChannels=" + std::to_string(limit) + "\n", "", ""};
}
std::string Prefix(std::int32_t channel) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "09%X: ", static_cast<unsigned>(channel));
    return buf;
}

// Reads a meter to the end and fetches everything it holds.
void FetchAll(TTestDriverHost& host, std::int32_t meter) {
    auto readout = NewReadout();
    while (host.Readout(meter, *readout) <= rrCopiedFailed) {
    }
    TMrapiEvent e{};
    while (host.MeterEvent(meter, e)) {
    }
}

}  // namespace

// The limit counts every channel object, finished ones not yet freed
// included, and also holds for a request that would reuse a channel.
TEST(ChannelList, LimitCountsEveryChannelUntilItIsFreed) {
    TTestDriverHost host(Limit(2));
    host.Init();
    platform::TEvent event;
    const std::int32_t first = host.RequestChannel(Line(1));
    const std::int32_t meter = host.Meter(first, MeterSetup(1), event.Handle());
    host.Completed(first);
    const std::int32_t second = host.RequestChannel(Line(2));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(host.RequestChannel(Line(3)), -1);
    ASSERT_TRUE(event.Wait(10s));
    EXPECT_EQ(host.RequestChannel(Line(2), rmSinglePass, kModes), -1) << "reuse is refused too";
    // Finished but its readout is not fetched: never freed.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(host.RequestChannel(Line(3)), -1);
    FetchAll(host, meter);
    EXPECT_TRUE(WaitFor([&] { return host.RequestChannel(Line(3)) > 0; }, 5s)) << "freed 1 to 2 s later";
}

TEST(ChannelList, ChannelWithUndeliveredOccurrencesIsNotFreed) {
    TTestDriverHost host(Limit(1));
    host.Init();
    const std::int32_t failing = host.RequestChannel(Line(1, "3,1"));
    ASSERT_GT(failing, 0);
    host.Completed(failing);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(host.RequestChannel(Line(2)), -1);
    TMrapiEvent e{};
    EXPECT_FALSE(host.ChannelEvent(failing, e));
    EXPECT_EQ(e.code, 202);
    EXPECT_TRUE(WaitFor([&] { return host.RequestChannel(Line(2)) > 0; }, 5s));
}

// A channel that failed its meters is ending, also while its thread still
// releases the medium: a request for the same line gets a channel of its
// own, whose meter is read, instead of joining one that reads no more.
TEST(ChannelList, AFailedChannelTakesNoFurtherMeters) {
    TTestDriverHost host;
    host.Init();
    const std::string failing = Line(1, "3,1,9,1000");
    platform::TEvent first, second;
    const std::int32_t channel = host.RequestChannel(failing);
    host.Meter(channel, MeterSetup(1), first.Handle());
    host.Completed(channel);
    ASSERT_TRUE(first.Wait(10s));
    const std::int32_t next = host.RequestChannel(failing);
    ASSERT_GT(next, 0);
    EXPECT_NE(next, channel);
    const std::int32_t meter = host.Meter(next, MeterSetup(1), second.Handle());
    host.Completed(next);
    ASSERT_TRUE(second.Wait(10s));
    EXPECT_EQ(host.State(meter), msChannelError);
}

TEST(ChannelList, NoLimitStartsEveryChannelAtOnce) {
    TTestDriverHost host(Limit(0));
    host.Init();
    std::vector<std::unique_ptr<platform::TEvent>> events;
    for (int line = 0; line < 40; ++line) {
        // CanStart refuses: without a limit it is not asked.
        const std::int32_t channel = host.RequestChannel(Line(line, "6,1"));
        ASSERT_GT(channel, 0) << line;
        events.push_back(std::make_unique<platform::TEvent>());
        host.Meter(channel, MeterSetup(line, "1,1,200"), events.back()->Handle());
        host.Completed(channel);
    }
    for (auto& e : events) EXPECT_TRUE(e->Wait(10s));
}

TEST(ChannelList, CanStartRefusalKeepsTheChannelWaiting) {
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1, "6,1"));
    const std::int32_t meter = host.Meter(channel, MeterSetup(1));
    host.Completed(channel);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.State(meter), msWaiting);
    // Still completed and waiting: a new request for it collects again.
    EXPECT_EQ(host.RequestChannel(Line(1, "6,1")), channel);
}

TEST(ChannelList, ReuseRules) {
    TLogSink log;
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1), rmSinglePass, kModes, log.Callback());
    EXPECT_EQ(host.RequestChannel(Line(1)), -1) << "held while it collects";
    const std::int32_t otherModes = host.RequestChannel(Line(1), rmSinglePass, MrapiPackReadoutModes(2, 0, 0));
    const std::int32_t otherRun = host.RequestChannel(Line(1), rmCompleteRun, kModes);
    EXPECT_GT(otherModes, 0);
    EXPECT_GT(otherRun, 0);
    EXPECT_NE(otherModes, channel);
    EXPECT_NE(otherRun, otherModes);

    // Reading: a new request reopens it and its thread reads the new meters
    // without opening the medium again.
    const std::int32_t slow = host.Meter(channel, MeterSetup(1, "1,1,300"));
    host.Completed(channel);
    ASSERT_TRUE(host.WaitState(slow, [](std::uint8_t s) { return s == msBeingRead; }));
    ASSERT_EQ(host.RequestChannel(Line(1), rmSinglePass, kModes, log.Callback()), channel);
    platform::TEvent event;
    const std::int32_t later = host.Meter(channel, MeterSetup(2), event.Handle());
    host.Completed(channel);
    ASSERT_TRUE(event.Wait(10s));
    EXPECT_EQ(host.State(later), msProcessingResults);
    EXPECT_EQ(log.CountContaining("Opening line 1"), 1u);
    EXPECT_EQ(log.CountContaining("Reading meter 2"), 1u);
    // Finished now: the next request gets a new channel.
    EXPECT_TRUE(WaitFor([&] { return log.CountContaining("Line 1 closed") == 1; }));
    std::this_thread::sleep_for(50ms);
    const std::int32_t fresh = host.RequestChannel(Line(1), rmSinglePass, kModes);
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, channel);
}

// A channel reused by a second request logs to that request, and after
// MRAPI_CHANNEL_READOUT_REQUEST_DONE to nobody; its meters are still read.
TEST(ChannelList, ReusedChannelLogsToTheLaterRequest) {
    TLogSink first, second;
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1), rmSinglePass, kModes, first.Callback());
    const std::int32_t slow = host.Meter(channel, MeterSetup(1, "1,1,300"));
    host.Completed(channel);
    ASSERT_TRUE(host.WaitState(slow, [](std::uint8_t s) { return s == msBeingRead; }));
    host.RequestDone(channel);  // the first request's host object goes away
    ASSERT_EQ(host.RequestChannel(Line(1), rmSinglePass, kModes, second.Callback()), channel);
    platform::TEvent event;
    host.Meter(channel, MeterSetup(2), event.Handle());
    host.Completed(channel);
    ASSERT_TRUE(event.Wait(10s));
    EXPECT_EQ(first.CountContaining("Reading meter 2"), 0u);
    EXPECT_EQ(second.CountContaining("Reading meter 2"), 1u);

    // Detached: nothing more reaches the callback, the meters are delivered.
    const std::int32_t third = host.RequestChannel(Line(3), rmSinglePass, kModes, second.Callback());
    host.RequestDone(third);
    platform::TEvent done;
    const std::int32_t meter = host.Meter(third, MeterSetup(3), done.Handle());
    host.Completed(third);
    ASSERT_TRUE(done.Wait(10s));
    EXPECT_EQ(second.CountContaining("Reading meter 3"), 0u);
    auto readout = NewReadout();
    EXPECT_EQ(host.Readout(meter, *readout), rrCopied);
}

TEST(ChannelList, LogLines) {
    const struct {
        const char* name;
        std::string text;  // quoted into the setup, logged after opening
        std::vector<std::string> lines;
    } cases[] = {
        {"carriage returns end lines, line feeds drop", "a\r\nb\rc", {"a", "b", "c"}},
        {"control characters become blanks, trailing blanks go", "x\ty  \x01", {"x y"}},
        {"300 characters", std::string(300, 'z'), {std::string(255, 'z'), std::string(45, 'z')}},
        {"only blanks and controls", " \t \x02 ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLogSink log;
        TTestDriverHost host;
        host.Init();
        const std::int32_t channel =
            host.RequestChannel(Line(1, "8,\"" + c.text + "\""), rmSinglePass, kModes, log.Callback());
        ASSERT_GT(channel, 0);
        host.Completed(channel);
        ASSERT_TRUE(WaitFor([&] { return log.CountContaining("Line 1 closed") == 1; }));
        auto lines = log.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), Prefix(channel) + "Opening line 1");
        lines.erase(lines.begin());
        lines.pop_back();
        std::vector<std::string> expected;
        for (const auto& l : c.lines) expected.push_back(Prefix(channel) + l);
        EXPECT_EQ(lines, expected);
    }
}

TEST(ChannelList, FailureWhileOpeningFailsEveryMeter) {
    TLogSink log;
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1, "3,1"), rmSinglePass, kModes, log.Callback());
    std::vector<std::unique_ptr<platform::TEvent>> events;
    std::vector<std::int32_t> meters;
    for (int m = 0; m < 3; ++m) {
        events.push_back(std::make_unique<platform::TEvent>());
        meters.push_back(host.Meter(channel, MeterSetup(m), events.back()->Handle()));
    }
    host.Abort(meters[2]);
    host.Completed(channel);
    auto readout = NewReadout();
    for (int m = 0; m < 2; ++m) {
        ASSERT_TRUE(events[m]->Wait(10s));
        std::string text;
        EXPECT_EQ(host.State(meters[m], &text), msChannelError);
        EXPECT_EQ(text, "Channel error");
        EXPECT_EQ(host.Readout(meters[m], *readout), rrCopiedFailed);
        EXPECT_EQ(readout->count, 0);
        EXPECT_EQ(host.Readout(meters[m], *readout), rrNoneLeft);
    }
    EXPECT_FALSE(events[2]->Wait(100ms)) << "aborted: not woken";
    EXPECT_EQ(log.CountContaining(std::string(54, '-')), 1u);

    // Every readout reported the channel's undelivered occurrence.
    EXPECT_EQ(readout->channelEventState, cesUndelivered);
    TMrapiEvent e{};
    EXPECT_FALSE(host.ChannelEvent(channel, e));
    EXPECT_EQ(e.origin, ooChannel);
    EXPECT_EQ(e.code, 202);
    EXPECT_EQ(Text(e.message), "Line 1 does not answer");
    e.code = 0;
    EXPECT_FALSE(host.ChannelEvent(channel, e));
    EXPECT_EQ(e.code, 0) << "nothing new: untouched";
}

// An exception leaving the channel body ends the thread; the meters it
// never read fail at once rather than after their longest duration.
TEST(ChannelList, ExceptionInTheChannelBodyFailsItsMeters) {
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1, "4,1"));
    platform::TEvent event;
    const std::int32_t meter = host.Meter(channel, MeterSetup(1), event.Handle());
    host.Completed(channel);
    ASSERT_TRUE(event.Wait(10s));
    EXPECT_EQ(host.State(meter), msChannelError);
    TMrapiEvent e{};
    host.ChannelEvent(channel, e);
    EXPECT_EQ(Text(e.message), "Line 1 broke down");
}

// A host that reopens a channel after its thread has left the meter loop
// (closing the medium) and queues on it never loses a meter: the request
// gets a new channel that reads it.
TEST(ChannelList, MeterQueuedWhileTheThreadEndsIsNotLost) {
    TLogSink log;
    TTestDriverHost host;
    host.Init();
    const std::string setup = Line(1, "9,300");
    const std::int32_t channel = host.RequestChannel(setup, rmSinglePass, kModes, log.Callback());
    platform::TEvent first;
    const std::int32_t a = host.Meter(channel, MeterSetup(1), first.Handle());
    host.Completed(channel);
    ASSERT_TRUE(first.Wait(10s));
    std::this_thread::sleep_for(100ms);  // the loop has ended; the medium is being closed
    ASSERT_EQ(log.CountContaining("Line 1 closed"), 0u);
    const std::int32_t again = host.RequestChannel(setup);
    ASSERT_GT(again, 0);
    EXPECT_NE(again, channel);
    platform::TEvent second;
    const std::int32_t b = host.Meter(again, MeterSetup(2), second.Handle());
    host.Completed(again);
    EXPECT_TRUE(second.Wait(10s)) << "meter lost";
    FetchAll(host, a);
    FetchAll(host, b);
}

// The same race without a pause, many times over.
TEST(ChannelList, ReopeningRacesWithTheEndOfTheThread) {
    TTestDriverHost host(Limit(0));
    host.Init();
    for (int round = 0; round < 200; ++round) {
        const std::int32_t channel = host.RequestChannel(Line(1));
        ASSERT_GT(channel, 0) << round;
        platform::TEvent first;
        const std::int32_t a = host.Meter(channel, MeterSetup(1), first.Handle());
        host.Completed(channel);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
        const std::int32_t again = host.RequestChannel(Line(1));
        ASSERT_GT(again, 0) << round;
        platform::TEvent second;
        const std::int32_t b = host.Meter(again, MeterSetup(2), second.Handle());
        host.Completed(again);
        ASSERT_TRUE(first.Wait(10s)) << round;
        ASSERT_TRUE(second.Wait(10s)) << "meter lost in round " << round;
        FetchAll(host, a);
        FetchAll(host, b);
    }
}

// When MRAPI_CHANNEL_READOUT_REQUEST_DONE returns, no call of the log
// callback is running, so the host may free what the callback uses.
TEST(ChannelList, RequestDoneWaitsForALogCallInProgress) {
    struct TSlowSink {
        std::atomic<bool> inCall{false};
        std::atomic<int> calls{0};
        static void Code(void* object, const char16_t*) {
            auto* self = static_cast<TSlowSink*>(object);
            self->inCall = true;
            ++self->calls;
            std::this_thread::sleep_for(300ms);
            self->inCall = false;
        }
    } sink;
    TTestDriverHost host;
    host.Init();
    const std::int32_t channel = host.RequestChannel(Line(1), rmSinglePass, kModes, {&TSlowSink::Code, &sink});
    host.Meter(channel, MeterSetup(1));
    host.Completed(channel);
    ASSERT_TRUE(WaitFor([&] { return sink.inCall.load(); }));
    host.RequestDone(channel);
    EXPECT_FALSE(sink.inCall.load());
    const int calls = sink.calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.calls, calls) << "nothing after it was cleared";
}
