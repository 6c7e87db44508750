/*
 * Tests how a guarded call turns an exception into a fallback result plus an error stored for the
 * calling thread, and how request ids are handed out. The stored error stays until it is taken or
 * until the next guarded call on that thread clears it, so it must be read before calling anything
 * else. The ids run from 1 to a last value and then start again, also under concurrent callers.
 */
#include "framework/Un_MrapiErrors.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/Un_MrapiStrings.h"
#include "framework/Un_RequestIdCounter.h"

using namespace mrapi;

TEST(ErrorChannel, KeepsClassAndMessageUntilTaken) {
    const std::int32_t r = GuardExport<std::int32_t>(-1, []() -> std::int32_t {
        throw EMRAPIChannelSetupParamError("Setup must be filled");
    });
    EXPECT_EQ(r, -1);
    std::int32_t cls = 0;
    std::vector<char16_t> msg(kMrapiSetupBufferUnits);
    EXPECT_TRUE(TakeLastError(&cls, msg.data()));
    EXPECT_EQ(cls, ecChannelSetupParamError);
    EXPECT_EQ(ReadSetupText(msg.data()), "Setup must be filled");
    // The first take emptied the store; a second one reports false and still writes the class, as
    // ecNone.
    EXPECT_FALSE(TakeLastError(&cls, msg.data()));
    EXPECT_EQ(cls, ecNone);
}

TEST(ErrorChannel, EveryClassRoundTrips) {
    // The loop relies on the error classes being consecutive numbers.
    for (std::int32_t cls = ecGeneral; cls <= ecListError; ++cls) {
        SCOPED_TRACE(cls);
        GuardExportVoid([cls] { RaiseErrorOfClass(cls, "m"); });
        EXPECT_EQ(PeekLastError().first, cls);
        EXPECT_EQ(PeekLastError().second, "m");
    }
}

TEST(ErrorChannel, AnExportClearsTheErrorOnEntryAndErrorsArePerThread) {
    GuardExportVoid([] { throw EMrapiError("File amrmtp.rof is corrupted."); });
    std::thread other([] { EXPECT_EQ(PeekLastError().first, ecNone); });
    other.join();
    EXPECT_EQ(GuardExport<int>(0, [] { return 7; }), 7);
    EXPECT_EQ(PeekLastError().first, ecNone);
}

TEST(RequestIdCounter, StartsAtOneAndWrapsToOne) {
    TRequestIdCounter ids;
    EXPECT_EQ(ids.Next(), 1);
    EXPECT_EQ(ids.Next(), 2);
    TRequestIdCounter nearEnd(kMrapiLastRequestId - 1);
    EXPECT_EQ(nearEnd.Next(), kMrapiLastRequestId);
    EXPECT_EQ(nearEnd.Next(), 1);
}

TEST(RequestIdCounter, ConcurrentCallersGetDistinctIds) {
    TRequestIdCounter ids;
    std::vector<std::vector<std::int32_t>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&ids, &g] {
            for (int i = 0; i < 1000; ++i) g.push_back(ids.Next());
        });
    for (auto& t : threads) t.join();
    // Four threads draw 1000 ids each, so 4000 distinct ids within 1 to 4000 leave no gap. Slot 0
    // stays unused.
    std::vector<bool> seen(4001, false);
    for (const auto& g : got)
        for (auto id : g) {
            ASSERT_TRUE(id >= 1 && id <= 4000);
            EXPECT_FALSE(seen[id]);
            seen[id] = true;
        }
}
