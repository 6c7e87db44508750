// The meter scan's recognition of meter types from the Scn_ keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "drivers/mbus/Un_ScanMeters.h"
#include "framework/Un_IniFileTypes.h"

using mbus::TScanningChannel;

// Both ends of a range belong to it: "4-7" takes 7 but not 8. An item that is no number reads as
// -1, so "x" matches -1 and "a-5" starts at -1, while later items such as the 2 in "x,2" still
// count. An empty list matches nothing, not even 0.
TEST(ScanNumberList, ItemsAndRangesInOrder) {
    struct TCase {
        const char* list;
        long value;
        bool match;
    } cases[] = {
        {"4", 4, true},       {"4", 5, false},   {"4-7", 6, true},  {"4-7", 7, true}, {"4-7", 8, false},
        {"1,4-7,9", 9, true}, {"1, 3", 3, true}, {"x,2", 2, true},  {"x", -1, true},  {"38-60", 37, false},
        {"38-60", 60, true},  {"", 0, false},    {"a-5", -1, true}, {"5-", 6, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TScanningChannel::NumberListMatches(c.list, c.value), c.match)
            << c.list << " / " << c.value;
}

TEST(ScanMeterType, FirstTypeWhoseKeysAllPassElseGeneric) {
    char tmpl[] = "/tmp/vtr_scn_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path file = std::filesystem::path(tmpl) / "amrmtp.rof";
    // Type 1 would fit medium 6, but Scn_ThisMeterType=0 takes it out of the search, so type 2 is
    // found.
    std::ofstream(file) << "[Driver_$0004]\nMeters=$0001;$0002;$0003\n"
                           "[Meters]\n$0001=A\n$0002=B\n$0003=C\n"
                           "[Meter_$0001]\nScn_ThisMeterType=0\nScn_MeasuredMedium=6\n"
                           "[Meter_$0002]\nScn_ThisMeterType=1\nScn_AnswerType=Variable\n"
                           "Scn_MeterManufacturer=xyz,abc\nScn_MeasuredMedium=4-7\n"
                           "[Meter_$0003]\nScn_ThisMeterType=1\nScn_AnswerType=Fixed\nScn_CounterCount=2\n";
    const mrapi::TIniFileTypes types(file, 4);
    mbus::TMBusDataHeader h;
    h.ManufacturerText = "ABC";
    h.Medium = 6;
    // "ABC" passes the list "xyz,abc", so case does not matter.
    EXPECT_EQ(TScanningChannel::FindMeterType(types, h, 10, false), 2);
    h.Medium = 8;
    EXPECT_EQ(TScanningChannel::FindMeterType(types, h, 10, false), 0);
    // Type 3 has no medium or manufacturer key, so medium 8 does not stop it; a count of 3 instead
    // of 2 does.
    EXPECT_EQ(TScanningChannel::FindMeterType(types, h, 2, true), 3);
    EXPECT_EQ(TScanningChannel::FindMeterType(types, h, 3, true), 0);
    h.Medium = 6;
    h.ManufacturerText = "ABD";
    EXPECT_EQ(TScanningChannel::FindMeterType(types, h, 10, false), 0);
    std::filesystem::remove_all(tmpl);
}
