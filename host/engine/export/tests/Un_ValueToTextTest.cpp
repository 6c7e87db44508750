// Value texts by value type, in the C locale the test program runs in.
#include <gtest/gtest.h>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/export/Un_ValueToText.h"

using engine::ValueToText;

TEST(ValueToText, RendersEachValueTypeByItsLowSevenBits) {
    // One moment serves the date formats 7, 8 and 9. Day 5 and month 3 differ, so swapped parts
    // would show.
    const double date = mrapi::EncodeDateTime({2024, 3, 5, 13, 45, 30, 0});
    const struct {
        const char* name;
        std::uint8_t type;
        const char* text;
        double value;
        // Worked through for 0.1 + 0.2: the sum is 0.30000000000000004, which 15 significant
        // digits turn into 0.300000000000000. Without trailing zeros that is 0.3, and the minimum
        // of two decimals makes it 0.30. 123456789012345.67 has 15 digits before the point
        // already, so it is rounded to a whole number and gets no decimals at all. Type 0x81 is 1
        // once the top bit is gone, hence an integer.
        const char* expected;
    } cases[] = {
        {"number with two decimals where the locale names none", 0, "", 1234.5, "1234.50"},
        {"negative number with the decimals it carries", 0, "", -0.125, "-0.125"},
        {"a meter's third decimal kept", 0, "", 0.332, "0.332"},
        {"a whole number with the locale's decimals", 0, "", 12, "12.00"},
        {"binary noise past 15 significant digits dropped", 0, "", 0.1 + 0.2, "0.30"},
        {"at most 15 significant digits", 0, "", 1.0 / 3.0, "0.333333333333333"},
        {"a small value keeps its digits", 0, "", 0.000012345, "0.000012345"},
        {"big number: 15 significant digits leave no decimals", 0, "", 123456789012345.67, "123456789012346"},
        {"number cut to 15 significant digits", 0, "", 1e20, "100000000000000000000"},
        {"zero", 0, "", -0.0, "0.00"},
        {"integer truncated toward zero", 1, "", 2.9, "2"},
        {"negative integer", 1, "", -2.9, "-2"},
        {"top bit ignored: integer", 0x81, "", 2.4, "2"},
        {"text", 2, "abc", 7, "abc"},
        {"top bit ignored: text", 0x82, "xyz", 7, "xyz"},
        {"Boolean above zero", 3, "", 0.1, "True"},
        {"Boolean zero", 3, "", 0, "False"},
        {"day and month", 7, "", date, "05/03"},
        {"month and year", 8, "", date, "03/2024"},
        {"hour and minute", 9, "", date, "13:45"},
        {"above 9: the text", 10, "raw", 1, "raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValueToText(c.type, c.text, c.value), c.expected);
    }
}

TEST(ValueToText, DateAndTimeShowsTheTimeOnlyWhenTheDayHasOne) {
    const double midnight = mrapi::EncodeDateTime({2024, 3, 5, 0, 0, 0, 0});
    const double afternoon = mrapi::EncodeDateTime({2024, 3, 5, 13, 45, 30, 0});
    // Type 4 is checked against types 6 and 5 instead of fixed strings, because the look of a date
    // depends on the locale.
    EXPECT_EQ(ValueToText(4, "", midnight), ValueToText(6, "", midnight));
    EXPECT_EQ(ValueToText(4, "", afternoon),
              ValueToText(6, "", afternoon) + " " + ValueToText(5, "", afternoon));
    // This fixed text makes sure that type 5 is not empty, which the comparison above would let
    // pass.
    EXPECT_EQ(ValueToText(5, "", afternoon), "13:45:30");
}
