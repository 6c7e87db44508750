/*
 * Checks how the channel's event list hands out its occurrences: in order of arrival, by index,
 * and while another thread adds more. The status tells a reader whether to fetch: undelivered
 * events are waiting, delivered ones are still held, or the list is empty.
 */
#include "framework/Un_ChannelEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

using namespace mrapi;

namespace {

// GetNextNew throws when nothing is new, and the exception passes through to the caller.
std::string NextMessage(TChannelEventList& list) {
    TMrapiEvent e;
    list.GetNextNew(e);
    return ReadShortString(e.message);
}

}  // namespace

TEST(ChannelEventList, NewOccurrenceMakesTheWholeListDueAgain) {
    TChannelEventList list;
    EXPECT_EQ(list.GetStatus(), cesNone);
    for (const char* m : {"a", "b", "c"}) list.Add(ooChannel, otError, 200, m, 1.0);
    EXPECT_EQ(list.GetStatus(), cesUndelivered);
    EXPECT_EQ(NextMessage(list), "a");
    EXPECT_EQ(NextMessage(list), "b");
    EXPECT_EQ(NextMessage(list), "c");
    EXPECT_EQ(list.GetStatus(), cesDeliveredHeld);
    try {
        NextMessage(list);
        FAIL();
    } catch (const EChannelEventListError& e) {
        EXPECT_STREQ(e.what(), "This method cannot be called. No new events are available.");
    }

    list.Add(ooChannel, otInfo, 211, "d", 2.0);
    EXPECT_EQ(list.GetStatus(), cesUndelivered);
    // The first three were delivered before, yet adding "d" makes them due again ahead of it.
    for (const char* m : {"a", "b", "c", "d"}) EXPECT_EQ(NextMessage(list), m);
    EXPECT_EQ(list.GetStatus(), cesDeliveredHeld);
}

TEST(ChannelEventList, GetEventMarksDelivered) {
    TChannelEventList list;
    list.Add(ooChannel, otError, 1, "x", 1.0);
    list.Add(ooChannel, otError, 2, "y", 1.0);
    TMrapiEvent e;
    // Fetching index 1 marks "y" as delivered, so "x" is the only new event left.
    list.GetEvent(1, e);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(NextMessage(list), "x");
    EXPECT_EQ(list.GetStatus(), cesDeliveredHeld);
    // Two events have the indexes 0 and 1, so these are the nearest values outside on either side.
    for (int index : {-1, 2}) {
        try {
            list.GetEvent(index, e);
            FAIL();
        } catch (const EListError& err) {
            EXPECT_STREQ(err.what(), "Channel event index is out of range");
        }
    }
    list.Clear();
    EXPECT_EQ(list.GetStatus(), cesNone);
}

TEST(ChannelEventList, EveryOccurrenceIsDeliveredAtLeastOnceUnderConcurrentAdds) {
    TChannelEventList list;
    std::atomic<bool> done{false};
    // A set, because each add can make earlier events due again and codes then repeat. The main
    // thread reads it only after join, so it needs no lock.
    std::set<int> seen;
    std::thread fetcher([&] {
        for (;;) {
            // Read before the list is drained: if done was already set, no add can follow, so this
            // pass sees the last event. Read afterwards, an event added in between could be
            // missed.
            const bool finished = done;
            while (list.GetStatus() == cesUndelivered) {
                TMrapiEvent e;
                list.GetNextNew(e);
                seen.insert(e.code);
            }
            if (finished) break;
        }
    });
    for (int i = 0; i < 200; ++i) list.Add(ooChannel, otInfo, static_cast<std::uint8_t>(i), "x", 1.0);
    done = true;
    fetcher.join();
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(list.GetStatus(), cesDeliveredHeld);
}
