// The FLAG driver's time and profile helpers: local meter times to UTC
// across both changes of season, the profile start and its text, the OBIS
// codes of a load profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "drivers/flag/Un_Main.h"

namespace {

// Seconds and smaller parts keep the defaults of the parts record.
mrapi::TDateTime At(int y, int mo, int d, int h, int mi) {
    mrapi::TDateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    return mrapi::EncodeDateTime(p);
}

// Fixes the time zone for the conversion tests and restores it afterwards. TZ belongs to the whole
// process, so a leftover value would change later tests.
class FlagTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied at once, as setenv may invalidate the pointer getenv returned.
        saved_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library take up the changed variable.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

}  // namespace

TEST_F(FlagTime, LocalTimesBecomeUtcByTheRulesOfTheirOwnDate) {
    struct Case {
        mrapi::TDateTime local;
        // With -1 the date decides. 0 and 1 override it: noon on 1 July becomes 10:00 UTC with 1
        // and 11:00 with 0.
        int daylight;
        mrapi::TDateTime utc;
    } cases[] = {
        {At(2026, 3, 29, 1, 45), -1, At(2026, 3, 29, 0, 45)},   // before the spring change
        {At(2026, 3, 29, 3, 15), -1, At(2026, 3, 29, 1, 15)},   // after it
        {At(2026, 7, 1, 12, 0), 1, At(2026, 7, 1, 10, 0)},      // season digit 1
        {At(2026, 7, 1, 12, 0), 0, At(2026, 7, 1, 11, 0)},      // a meter that keeps standard time
        {At(2026, 10, 25, 1, 30), -1, At(2026, 10, 24, 23, 30)},  // before the autumn change
        {At(2026, 10, 25, 3, 30), -1, At(2026, 10, 25, 2, 30)},   // after it
        {At(2026, 12, 27, 8, 0), 0, At(2026, 12, 27, 7, 0)},
    };
    // Compares whole milliseconds, since a TDateTime is a fraction of days and rounding could
    // differ.
    for (const auto& c : cases)
        EXPECT_EQ(mrapi::DateTimeToMilliseconds(flag::LocalToUtc(c.local, c.daylight)),
                  mrapi::DateTimeToMilliseconds(c.utc))
            << c.local << " " << c.daylight;
}

TEST(FlagProfile, StartDaysAndText) {
    const mrapi::TDateTime now = At(2026, 5, 20, 14, 7);
    struct Case {
        int days;
        // Expected days before now: none or a negative number gives 33, fewer than 20 are raised
        // to 20, and 40 stays.
        int back;
    } cases[] = {{0, 33}, {-3, 33}, {10, 20}, {20, 20}, {40, 40}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(flag::GetProfileStart(c.days, now), now - c.back) << c.days;
    // A leading 0, then two digits each for year, month, day, hour and minute: 0 26 04 17 14 07.
    EXPECT_EQ(flag::FormatProfileStart(At(2026, 4, 17, 14, 7)), "02604171407");
}

TEST(FlagProfile, ObisCodesOfTheProfileChannels) {
    struct Case {
        const char* obis;
        std::int32_t code;
    } cases[] = {{"1.8.0", 8},      {"0.4.1", 8},       {"15.8.2", 65},   {"1.8.4.0", 67},   {"21.6.3", 4132},
                 {"32.7", 4110},    {"12.4.L3", 4112},  {"31.7", 4120},   {"71.7", 4122},    {"11.4.L2", 4121},
                 {"2.8.0", 0},      {"1.5.0", 0},       {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(flag::ObisToCounterCode(c.obis), c.code) << c.obis;
}

TEST(FlagProfile, BaudCharactersOfChannelSpeeds) {
    EXPECT_EQ(flag::RateToBaudChar(300), '0');
    EXPECT_EQ(flag::RateToBaudChar(4800), '4');
    EXPECT_EQ(flag::RateToBaudChar(19200), '6');
    // A speed without a character of its own falls back to the one for 300.
    EXPECT_EQ(flag::RateToBaudChar(57600), '0');
}
