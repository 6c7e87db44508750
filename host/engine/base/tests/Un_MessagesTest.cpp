#include "host/engine/base/Un_Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

using namespace engine;

namespace {

// Records posts as a queue, as the main form's event queue would hold them.
class TRecordingNotifier : public IMainFormNotifier {
public:
    struct TMsg {
        std::uint32_t msg;
        std::intptr_t w, l;
    };
    void PostMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        std::lock_guard g(lock);
        queue.push_back({msg, w, l});
    }
    void RemovePendingMessages(TWindowHandle, std::uint32_t msg) override {
        std::lock_guard g(lock);
        std::erase_if(queue, [&](const TMsg& m) { return m.msg == msg; });
    }
    std::mutex lock;
    std::vector<TMsg> queue;
};

}  // namespace

TEST(Messages, Numbers) {
    const struct {
        std::uint32_t value, number;
    } cases[] = {{WM_AMR_DATACHANGED, 1025},        {WM_AMR_AFTERREFRESH, 1029},
                 {WM_AMR_SELECTFOLDER, 1034},       {WM_AMR_COUNTERNAMESCHANGED, 1040},
                 {WM_AMR_ARCHIVETABLESDROPPED, 1044}, {WM_AMR_UNREADCOUNTSCHANGED, 1046},
                 {WM_AMR_METERADDED, 1054},         {WM_AMR_REFRESHGROUPS, 1064},
                 {WM_AMR_REFRESHRECEIVERS, 1068},   {WM_AMR_TASKPROGRESS, 1075},
                 {WM_AMR_RUNNINGTASKCOUNT, 1079},   {WM_AMR_GLOBALRESULTSLOGRESET, 1083},
                 {WM_AMR_ARCHIVEDAYMOVED, 1084},    {WM_AMR_TASKMETERSTATUS, 1094}};
    for (const auto& c : cases) EXPECT_EQ(c.value, c.number);
    EXPECT_EQ(okTours, -31);
    EXPECT_EQ(okMetersWithoutReading, -26);
}

TEST(Messages, PostingWithoutAMainFormLosesTheMessage) {
    SetMainFormNotifier(nullptr);
    EXPECT_FALSE(PostMainFormMessage(WM_AMR_DATACHANGED, okMeters, -1));
    RemovePendingMessages(nullptr, WM_AMR_DATACHANGED);

    TRecordingNotifier n;
    SetMainFormNotifier(&n);
    EXPECT_TRUE(PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, 17));
    SetMainFormNotifier(nullptr);
    EXPECT_FALSE(PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, 18));
    ASSERT_EQ(n.queue.size(), 1u);
    EXPECT_EQ(n.queue[0].w, okReadings);
    EXPECT_EQ(n.queue[0].l, 17);
}

TEST(Messages, ABurstFromThreadsIsHandledOnceAfterRemovingPendingOnes) {
    TRecordingNotifier n;
    SetMainFormNotifier(&n);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) PostMainFormMessage(WM_AMR_DATACHANGED, okMeters, t * 100 + i);
        });
    for (auto& t : threads) t.join();
    PostMainFormMessage(WM_AMR_OPTIONSCHANGED, 0, 0);
    ASSERT_EQ(n.queue.size(), 151u);

    // The handler takes the first one, then drops the queued duplicates.
    int handled = 0;
    while (!n.queue.empty()) {
        const auto m = n.queue.front();
        n.queue.erase(n.queue.begin());
        if (m.msg == WM_AMR_DATACHANGED) {
            RemovePendingMessages(nullptr, WM_AMR_DATACHANGED);
            ++handled;
        }
    }
    EXPECT_EQ(handled, 1);
    SetMainFormNotifier(nullptr);
}
