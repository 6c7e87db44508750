// The one value rendering under the rules of each of its users: the host's
// lists and exports, and the simulation driver and driver tester. Dates and
// times by the C locale the test program runs in.
#include "framework/Un_ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/Un_MrapiDateTime.h"

using namespace mrapi;

namespace {

constexpr TValueTextRules kHost{.ignoreTopBit = true, .carriedDecimals = true, .plainSpecials = true};
constexpr TValueTextRules kDriver{};

}  // namespace

TEST(ValueText, EachUsersRulesInTheCLocaleFormat) {
    const double t = EncodeDateTime({2026, 3, 7, 14, 5, 9, 0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const TNumberFormat c;  // ".", no grouping, 2 decimals
    const struct {
        std::uint8_t type;
        const char* text;
        double value;
        const char* host;
        const char* driver;
    } cases[] = {
        {0, "", 1234.5, "1234.50", "1234.50"},
        {0, "", 1234.5678, "1234.5678", "1234.57"},
        {0, "", 0.332, "0.332", "0.33"},
        {0, "", -0.004, "-0.004", "-0.00"},
        {0, "", -0.0, "0.00", "-0.00"},
        {0, "", 0.1 + 0.2, "0.30", "0.30"},
        {0, "", 1.0 / 3.0, "0.333333333333333", "0.33"},
        {0, "", 123456789012345.67, "123456789012346", "123456789012346"},
        {0, "", 1e20, "100000000000000000000", "100000000000000000000"},
        {0, "", nan, "NAN", "nan"},
        {0, "", -inf, "-INF", "-inf"},
        {1, "", -2.9, "-2", "-2"},
        {1, "", 1e20, "100000000000000000000", "100000000000000000000"},
        {2, "abc", 5, "abc", "abc"},
        {3, "", 0.1, "True", "True"},
        {3, "", 0, "False", "False"},
        {4, "", t, "03/07/26 14:05:09", "03/07/26 14:05:09"},
        {4, "", std::floor(t), "03/07/26", "03/07/26"},
        {4, "", 1e300, "", ""},
        {5, "", t, "14:05:09", "14:05:09"},
        {6, "", t, "03/07/26", "03/07/26"},
        {7, "", t, "07/03", "07/03"},
        {8, "", t, "03/2026", "03/2026"},
        {9, "", t, "14:05", "14:05"},
        {10, "raw", 1, "raw", "raw"},
        // The top bit: a flag to the host, a type above 9 to the driver.
        {0x81, "high bit", 2.4, "2", "high bit"},
        {0x80, "high bit", 2.5, "2.50", "high bit"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + " " + k.host);
        EXPECT_EQ(ValueToText(k.type, k.text, k.value, kHost, c), k.host);
        EXPECT_EQ(ValueToText(k.type, k.text, k.value, kDriver, c), k.driver);
    }
}

TEST(ValueText, NumbersTakeTheFormatsPointGroupingAndDecimals) {
    const TNumberFormat german{",", ".", 3};
    // A point of several bytes (a narrow no-break space groups, a
    // momayyez separates) is written whole.
    const TNumberFormat wide{"\xD9\xAB", "\xE2\x80\xAF", 2};
    const struct {
        const TNumberFormat& format;
        const TValueTextRules& rules;
        double value;
        const char* expected;
    } cases[] = {
        {german, kHost, 1234567.5, "1.234.567,500"},
        {german, kDriver, 1234567.5, "1.234.567,500"},
        {german, kHost, -1234.56789, "-1.234,56789"},
        {german, kDriver, -1234.56789, "-1.234,568"},
        {german, kDriver, 123, "123,000"},
        {german, kHost, 999, "999,000"},
        {wide, kHost, 1234.5, "1\xE2\x80\xAF" "234\xD9\xAB" "50"},
        {wide, kDriver, 0.125, "0\xD9\xAB" "12"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        EXPECT_EQ(ValueToText(0, "", k.value, k.rules, k.format), k.expected);
    }
}

TEST(ValueText, TheLocaleFormatOfTheCLocale) {
    const TNumberFormat f = LocaleNumberFormat();
    EXPECT_EQ(f.point, ".");
    EXPECT_EQ(f.thousands, "");
    EXPECT_EQ(f.decimals, 2);
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
}
