/*
 * Tests the generator of simulated counter values and the file that remembers the last value and
 * date of each counter. A cumulative value grows from its stored predecessor by an amount that
 * depends on elapsed time, month and weekday, so tests fix the clock and often plant a stored
 * value first. The store is shared state of the process: each test points it at its own temporary
 * folder and closes it before deleting that folder. Naming the file again stands for a reload of
 * the driver. Values must be flushed before a test reads the file directly.
 */
#include "drivers/simulation/un_simul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Pl_IniFile.h"

using namespace sml;
namespace fs = std::filesystem;

namespace {

// Local time equal to UTC keeps the expected figures readable.
TSimulationTime At(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    mrapi::TDateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    p.second = s;
    const double t = mrapi::EncodeDateTime(p);
    // The same number serves as UTC and local time, in that order.
    return {t, t};
}

// Times are counted in days, so an hour is 1/24.
TSimulationTime HoursLater(TSimulationTime t, double hours) { return {t.utc + hours / 24, t.local + hours / 24}; }

TMrapiCounter Slot(int position) {
    TMrapiCounter c{};
    c.info.position = position;
    return c;
}

class ValueStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sml_simul_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ / "vtr_sml.val";
        SetValueStoreFile(file_);
    }
    // The store is closed before its folder goes and the path is reset, so nothing of this test
    // reaches the next one.
    void TearDown() override {
        CloseValueStore();
        SetValueStoreFile({});
        fs::remove_all(dir_);
    }
    double Value(int type, int position, std::int64_t number, const TSimulationTime& t,
                 std::vector<TSimulationNotice>* notices = nullptr) {
        // A fresh slot for each call; whatever the simulation writes into the slot is dropped, so
        // tests that need it make their own.
        TMrapiCounter slot = Slot(position);
        return SimulateCounterValue(type, slot, number, t, notices);
    }
    // Replaces the whole file behind the store's back, which is why the store has to be opened
    // again.
    void WriteFile(const std::string& text) {
        std::ofstream(file_, std::ios::binary) << text;
        SetValueStoreFile(file_);  // reopen as a new load would
    }
    fs::path dir_, file_;
};

}  // namespace

TEST_F(ValueStoreTest, CumulativeStartsAtZeroThenGrowsAndSurvivesReopening) {
    // 2026-03-02 was a Monday: E = 2/3; March: F2 = 3/6 + 0.2.
    const auto t0 = At(2026, 3, 2, 8);
    std::vector<TSimulationNotice> notices;
    EXPECT_EQ(Value(2, 0, 7, t0, &notices), 0.0);
    EXPECT_TRUE(notices.empty());  // no store yet: the first start, nothing to tell

    SetValueStoreFile(file_);  // a new load of the driver
    notices.clear();
    // One hour at 0.89 * 1000, times the weekday factor 2/3 and the March factor 0.7, gives about
    // 415.33.
    const double expected = 1 * (0.07 + 0.82) * 1000 * (2.0 / 3) * (0.5 + 0.2);
    EXPECT_NEAR(Value(2, 0, 7, HoursLater(t0, 1), &notices), expected, 1e-6);
    EXPECT_TRUE(notices.empty());

    FlushValueStore();  // values reach the file at most once a second

    const auto ini = platform::TIniFile::Load(file_);
    // The section number is the counter type plus one, here 2 + 1, and the key begins with the
    // meter's number 07.
    EXPECT_NEAR(ini.ReadFloat("$00000003_001", "07_VALUE", -1), expected, 1e-6);
    EXPECT_NEAR(ini.ReadFloat("$00000003_001", "07_DATE", -1), HoursLater(t0, 1).utc, 1e-9);
}

TEST_F(ValueStoreTest, MeterIdOfLettersUsesTheSharedNumber) {
    // Ids without a usable number, empty ones included, share 11111111, which is stored under key
    // 11. Leading zeros don't matter: "00000105" is 105.
    EXPECT_EQ(MeterNumberOfId("ABC"), 11111111);
    EXPECT_EQ(MeterNumberOfId(""), 11111111);
    EXPECT_EQ(MeterNumberOfId("00000105"), 105);
    Value(1, 0, MeterNumberOfId("ABC"), At(2026, 1, 5, 10));
    FlushValueStore();  // values reach the file at most once a second
    const auto ini = platform::TIniFile::Load(file_);
    EXPECT_TRUE(ini.HasKey("$00000002_001", "11_DATE"));
    EXPECT_TRUE(ini.HasKey("$00000002_001", "11_VALUE"));
}

TEST_F(ValueStoreTest, SeasonalAndWeekdayStandstills) {
    const struct {
        const char* name;
        int type;
        TSimulationTime t;
    } cases[] = {{"heating in July", 1, At(2026, 7, 15, 10)},
                 {"volume on a Wednesday", 2, At(2026, 3, 4, 10)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int position = c.type == 1 ? 0 : 0;
        // Creates the entry; the next line then overwrites it with 1234.5 at the same moment. Five
        // hours later the value must be exactly that, since growth is zero in these cases.
        Value(c.type, position, 42, c.t);
        WriteLastCounterValue(c.type, position, 42, 1234.5, c.t.utc);
        EXPECT_DOUBLE_EQ(Value(c.type, position, 42, HoursLater(c.t, 5)), 1234.5);
    }
}

TEST_F(ValueStoreTest, TariffSharesUseTheTotalJustStored) {
    const auto t = At(2026, 1, 5, 10);  // a Monday in January
    EXPECT_EQ(Value(3, 1, 3, t), 0.0);  // nothing stored for the total yet
    EXPECT_EQ(Value(3, 2, 3, t), 0.0);
    // Gives the total a known start of 900; two hours on a January Monday then make it grow.
    WriteLastCounterValue(3, 0, 3, 900, t.utc);
    const auto later = HoursLater(t, 2);
    // The order matters: reading the total stores it, and both shares are computed from the stored
    // total. Swapped, they would be shares of 900.
    const double total = Value(3, 0, 3, later);
    const double share1 = Value(3, 1, 3, later);
    const double share2 = Value(3, 2, 3, later);
    EXPECT_GT(total, 900);
    EXPECT_NEAR(share1 + share2, total, 1e-6);
    EXPECT_NEAR(share1, total * 2 / 3, 1e-6);
}

TEST_F(ValueStoreTest, RandomCountersAndDatesOfTypeFive) {
    const auto t = At(2024, 3, 15, 10);
    for (int i = 0; i < 20; ++i) {
        // Random values lie between 0 and 99.99 with two decimals, so a hundred times the value is
        // a whole number, apart from rounding.
        const double v = Value(9, i % 4, 1, t);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 99.99);
        EXPECT_NEAR(v * 100, std::round(v * 100), 1e-6);
    }
    const struct {
        int position, storage;
        int year, month, day;  // 0: a random value
    } cases[] = {{4, 1, 0, 0, 0},      {5, 1, 2024, 2, 29}, {6, 1, 0, 0, 0},     {7, 2, 2024, 1, 31},
                 {9, 3, 2023, 12, 31}, {14, 5, 0, 0, 0},    {15, 6, 2023, 9, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        TMrapiCounter slot = Slot(c.position);
        // The call also writes the storage number into the slot. The dates are month ends, counted
        // back by that number: from 15 March 2024, storage 1 gives 29 February and storage 6 gives
        // 30 September 2023.
        const double v = SimulateCounterValue(5, slot, 1, t, nullptr);
        EXPECT_EQ(slot.info.storage, c.storage);
        if (c.year == 0) {
            EXPECT_LE(v, 99.99);
            continue;
        }
        const auto parts = mrapi::DecodeDateTime(v);
        EXPECT_EQ(parts.year, c.year);
        EXPECT_EQ(parts.month, c.month);
        EXPECT_EQ(parts.day, c.day);
        // A date without a time of day is a whole number of days.
        EXPECT_EQ(v, std::floor(v));
    }
}

TEST_F(ValueStoreTest, AfternoonBranchOfTheLoadCurve) {
    // 2026-03-02 is a Monday: peak 6, width 3, amplitude 7; k = 0 gives 0.5.
    const double morning = Value(1, 1, 100, At(2026, 3, 2, 12));
    EXPECT_NEAR(morning, 7 * 0.5 * 1000 * DailyLoadCurve(12, 6, 3), 1e-9);
    const double afternoon = Value(1, 1, 100, At(2026, 3, 2, 12, 0, 1));
    const double h = 12 + 1.0 / 3600;
    EXPECT_NEAR(afternoon, 3 * 7 * 0.5 * 1000 * DailyLoadCurve(h, 18, 6), 1e-6);
    EXPECT_NEAR(TwoPeakProfile(0), 1.005, 0.01);
}

TEST_F(ValueStoreTest, DamagedEntriesRestartWithANoticeAndAFutureDateNeverGoesBack) {
    const auto t = At(2026, 1, 5, 10);
    // Two separate faults: a value that isn't a number for counter type 1, and a date far ahead of
    // the test's clock for counter type 4.
    WriteFile("[$00000002_001]\n05_DATE=46000\n05_VALUE=garbage\n[$00000005_001]\n05_DATE=99999\n05_VALUE=500\n");
    std::vector<TSimulationNotice> notices;
    EXPECT_EQ(Value(1, 0, 5, t, &notices), 0.0);
    ASSERT_EQ(notices.size(), 1u);
    // The notice names both the key and the text found there, so a user can find the entry in the
    // file.
    EXPECT_EQ(notices[0].kind, otWarning);
    EXPECT_NE(notices[0].message.find("05_VALUE"), std::string::npos);
    EXPECT_NE(notices[0].message.find("garbage"), std::string::npos);
    // The restarted counter then grows normally.
    EXPECT_GT(Value(1, 0, 5, HoursLater(t, 3)), 0.0);
    // Stored in the "future" (clock set back): stays where it was.
    EXPECT_DOUBLE_EQ(Value(4, 0, 5, t), 500.0);
}

TEST_F(ValueStoreTest, UnreadableFileIsKeptAsideAndStartsAnew) {
    WriteFile(std::string("\x01\x02garbage without structure\n\xff\xfe\n[$00000003_001]\n07_DATE=46000\n07_VALUE=10\n"));
    std::vector<TSimulationNotice> notices;
    const double v = Value(2, 0, 7, At(2026, 1, 5, 10), &notices);
    ASSERT_EQ(notices.size(), 1u);
    // The two lines are the one before the first line break and the one with bytes ff fe. The
    // section below them is still read, so the counter continues from 10 or more.
    EXPECT_NE(notices[0].message.find("damaged (2 unreadable lines"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "vtr_sml.val.damaged"));
    EXPECT_GE(v, 10.0);  // what was readable is kept
    // The store file is now clean.
    SetValueStoreFile(file_);
    notices.clear();
    Value(2, 0, 7, At(2026, 1, 5, 11), &notices);
    // No second notice: the first opening left a readable file in place of the damaged one.
    EXPECT_TRUE(notices.empty());
}

TEST_F(ValueStoreTest, ConcurrentThreadsNeverLoseAWrite) {
    const auto t = At(2026, 1, 5, 10);
    // A start value of 1, dated one day earlier, gives the threads something to grow from.
    WriteLastCounterValue(4, 0, 1, 1, t.utc - 1);
    std::vector<std::thread> threads;
    for (int th = 0; th < 4; ++th)
        threads.emplace_back([&, th] {
            for (int i = 0; i < 10; ++i) Value(4, 0, th * 100 + 1, HoursLater(t, i));
        });
    // All writers must have ended before the flush, or the file and the value in memory could
    // differ in the comparison below.
    for (auto& th : threads) th.join();
    FlushValueStore();  // values reach the file at most once a second
    const auto ini = platform::TIniFile::Load(file_);
    const double last = ini.ReadFloat("$00000005_001", "01_VALUE", -1);
    EXPECT_GT(last, 1.0);
    EXPECT_DOUBLE_EQ(ReadLastCounterValue(4, 0, 1).value, last);
}
