/*
 * Checks that an event's signal lasts until one wait takes it, that it can be set through the bare
 * handle from another thread, and that a handle of -1 is harmless.
 */
#include "platform/Pl_Event.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using platform::TEvent;

TEST(Event, WaitTimesOutWhenNotSet) {
    TEvent e;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(50ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Slightly under 50 ms, to tolerate timer rounding.
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 2s);
}

TEST(Event, SetWakesOneWaitAndResetsItself) {
    TEvent e;
    e.Set();
    e.Set();  // two sets before a wait are one signal
    EXPECT_TRUE(e.Wait(0ms));
    EXPECT_FALSE(e.Wait(10ms));
}

TEST(Event, SetFromAnotherThreadThroughTheHandle) {
    TEvent e;
    std::thread t([h = e.Handle()] {
        std::this_thread::sleep_for(20ms);
        platform::SetEventHandle(h);
    });
    EXPECT_TRUE(e.Wait(5s));
    t.join();
    // The successful wait has already taken the signal, so nothing is left to reset.
    EXPECT_FALSE(e.Reset());
}

TEST(Event, NoHandleIsIgnored) {
    platform::SetEventHandle(-1);
    TEvent a;
    TEvent b(std::move(a));
    EXPECT_EQ(a.Handle(), -1);
    EXPECT_GE(b.Handle(), 0);
}
