/*
 * Drives the scroll indicator through Step() by hand, with its own thread told to stop, so each
 * result depends only on the number of steps. A recording strip stands in for the status bar and
 * keeps the painted ranges in order. SetActive() starts a new run of Duration + 1 steps, after
 * which the indicator is idle.
 */
#include "host/engine/tasks/Un_ThreadScroll.h"

#include <gtest/gtest.h>

#include <vector>

using namespace engine;

namespace {

class TRecordingStrip : public IStatusStrip {
public:
    bool Visible() const override { return true; }
    void Fill(int from, int to, std::int64_t colour) override { fills.push_back({from, to, colour}); }
    struct F {
        int from, to;
        std::int64_t colour;
    };
    std::vector<F> fills;
};

}  // namespace

TEST(ActivityIndicator, ActiveStepsDrawDashesThenClearAndStop) {
    TRecordingStrip strip;
    TScrollThread indicator(nullptr, 425, 35, 0x0000FF);
    indicator.Terminate();  // the test steps by hand
    indicator.SetStatusBar(&strip);
    indicator.SetActive(true);
    for (int i = 0; i < 11; ++i) indicator.Step();  // Duration 10: eleven steps
    EXPECT_TRUE(indicator.Idle());
    ASSERT_EQ(strip.fills.size(), 11u);
    EXPECT_EQ(strip.fills[0].from, 426);  // 2-pixel dashes, 3 pixels apart
    EXPECT_EQ(strip.fills[0].to, 428);
    EXPECT_EQ(strip.fills[1].from, 429);
    EXPECT_EQ(strip.fills[0].colour, 0x0000FF);
    // Dash i starts at 426 + 3 * i, so the eleventh, i = 10, starts at 456.
    EXPECT_EQ(strip.fills[10].from, 456);
    indicator.Step();  // idle: nothing
    EXPECT_EQ(strip.fills.size(), 11u);

    strip.fills.clear();
    indicator.SetActive(false);
    for (int i = 0; i < 20; ++i) indicator.Step();
    ASSERT_EQ(strip.fills.size(), 11u);  // cleared once per step, Duration + 1 times
    EXPECT_EQ(strip.fills[0].from, 425);
    // The cleared range 425 to 463 also covers the last dash, 456 to 458.
    EXPECT_EQ(strip.fills[0].to, 463);
    EXPECT_EQ(strip.fills[0].colour, -1);
}

TEST(ActivityIndicator, WithoutAStatusBarItCountsButPaintsNothingAndALongDurationKeepsItMoving) {
    TScrollThread indicator(nullptr, 575, 35, 0x0000FF);
    indicator.Terminate();
    indicator.SetDuration(1'000'000);
    EXPECT_EQ(indicator.Duration(), 10'000);
    indicator.SetActive(true);
    // The duration was cut to 10'000, so this many steps still leaves one to go.
    for (int i = 0; i < 10'000; ++i) indicator.Step();
    EXPECT_FALSE(indicator.Idle());
    EXPECT_EQ(indicator.Ticks(), 10'000);
    indicator.Step();
    EXPECT_TRUE(indicator.Idle());
}
