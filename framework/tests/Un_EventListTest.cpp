/*
 * Checks the event list as a first-in, first-out queue that can also be read, searched and deleted
 * by index. Add returns the index of the new event, and removing the oldest one moves the later
 * ones down. The last test shares one list between four adding threads and one taking thread
 * without a lock of its own.
 */
#include "framework/Un_EventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

using namespace mrapi;

TEST(EventList, KeepsOccurrencesOldestFirst) {
    TEventList list;
    EXPECT_EQ(list.Add(ooMeter, otError, 3, "first", 45000.5), 0);
    // The message has 300 characters but only 250 are kept, as the comparison below shows.
    EXPECT_EQ(list.Add(ooMeter, otInfo, 13, std::string(300, 'x'), 45001.0), 1);
    TMrapiEvent e;
    list.GetEvent(1, e);
    EXPECT_EQ(e.origin, ooMeter);
    EXPECT_EQ(e.type, otInfo);
    EXPECT_EQ(e.code, 13);
    EXPECT_EQ(ReadShortString(e.message), std::string(250, 'x'));
    EXPECT_EQ(e.time, 45001.0);
    EXPECT_EQ(list.IndexOfOriginCode(ooMeter, 13), 1);
    EXPECT_EQ(list.IndexOfOriginCode(ooChannel, 13), -1);

    const auto first = list.TakeFirst();
    ASSERT_TRUE(first);
    EXPECT_EQ(ReadShortString(first->message), "first");
    EXPECT_EQ(list.Count(), 1);
    // TakeFirst has removed "first", so index 0 now holds the event that was added at index 1.
    list.Delete(0);
    EXPECT_FALSE(list.TakeFirst());
    EXPECT_EQ(list.IndexOfOriginCode(ooMeter, 13), -1);
}

TEST(EventList, AddRecordCopiesAndIndexesAreChecked) {
    TEventList list;
    list.AddRecord(MakeEvent(ooChannel, otWarning, 210, "Complete run mode isn't supported", 1.25));
    TMrapiEvent e;
    list.GetEvent(0, e);
    EXPECT_EQ(ReadShortString(e.message), "Complete run mode isn't supported");
    EXPECT_EQ(e.code, 210);
    for (int index : {-1, 1}) {
        try {
            list.GetEvent(index, e);
            FAIL();
        } catch (const EListError& err) {
            EXPECT_STREQ(err.what(), "Event index is out of range");
        }
    }
    EXPECT_THROW(list.Delete(1), EListError);
}

TEST(EventList, ThreadsAddWhileAnotherTakes) {
    TEventList list;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread taker([&] {
        // done is read before Count. It is set only after the adders are joined, so once it reads
        // true nothing more can arrive and a count of zero means the list is drained. In the other
        // order, events added between the two reads could be left behind.
        while (!done || list.Count() > 0)
            if (list.TakeFirst()) ++taken;
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&list, t] {
            for (int i = 0; i < 500; ++i) list.Add(ooMeter, otInfo, static_cast<std::uint8_t>(t), "x", 1.0);
        });
    for (auto& a : adders) a.join();
    done = true;
    taker.join();
    EXPECT_EQ(taken, 2000);
}
