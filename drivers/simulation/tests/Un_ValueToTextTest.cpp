/*
 * Runs one table of type codes, texts and numbers through ValueToText: numeric, boolean and date
 * types format the number, while the others pass the text through.
 */
#include "drivers/simulation/Un_ValueToText.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/Un_MrapiDateTime.h"

using sml::ValueToText;

TEST(ValueToText, RendersEveryValueType) {
    mrapi::TDateTimeParts p;
    p.year = 2026;
    p.month = 3;
    p.day = 7;
    p.hour = 14;
    p.minute = 5;
    p.second = 9;
    // One moment feeds all date and time types, so the rows differ in format only.
    const double t = mrapi::EncodeDateTime(p);
    // The tests run in the C locale: "." and two decimals, no grouping.
    const struct {
        std::uint8_t type;
        const char* text;
        double number;
        const char* expected;
    } cases[] = {{0, "", 1234.5678, "1234.57"},   {0, "", -0.004, "-0.00"},
                 {1, "", 41.5, "41"},              {1, "", -2.7, "-2"},
                 {2, "abc", 5, "abc"},             {3, "", 0.1, "True"},
                 {3, "", 0, "False"},              {4, "", t, "03/07/26 14:05:09"},
                 {5, "", t, "14:05:09"},           {6, "", t, "03/07/26"},
                 {7, "", t, "07/03"},              {8, "", t, "03/2026"},
                 {9, "", t, "14:05"},              {10, "raw", 1, "raw"},
                 {4, "", 1e300, ""},               {4, "", std::floor(t), "03/07/26"},
                 {0x81, "high bit", 3, "high bit"}, {1, "", 1e20, "100000000000000000000"}};
    // Type 1 cuts toward zero (41.5 gives 41, -2.7 gives -2) and copes with 1e20, beyond 64 bits.
    // A number outside the date range gives an empty text. 0x81 is not reduced to type 1: its text
    // is returned.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.expected);
        EXPECT_EQ(ValueToText(c.type, c.text, c.number), c.expected);
    }
}
