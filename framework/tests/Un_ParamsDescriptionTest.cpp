/*
 * Covers the comma text that carries setups and lists, the conversions of its items, and the
 * descriptions built from it. A description call splits a setup text into items, reads the ids as
 * integers and puts a caption where each value stood. The tests therefore build on one another:
 * ReadCommaText is checked first and then used to take the descriptions apart. Malformed input
 * must end in a specific error type, since callers can tell the cases apart only by that and the
 * message.
 */
#include "framework/Un_ParamsDescription.h"

#include <gtest/gtest.h>

#include "framework/Un_MrapiErrors.h"

using namespace mrapi;
using Items = std::vector<std::string>;

TEST(CommaText, ReadsTheListConvention) {
    const struct {
        const char* name;
        const char* text;
        Items items;
    } cases[] = {
        {"empty", "", {}},
        {"blanks only", "  \t ", {}},
        {"plain", "1,2,3", {"1", "2", "3"}},
        {"blanks separate", "a b\tc", {"a", "b", "c"}},
        {"blanks around commas", " a , b ", {"a", "b"}},
        {"empty inner item", "a,,b", {"a", "", "b"}},
        {"empty last item", "a,", {"a", ""}},
        {"empty first item", ",a", {"", "a"}},
        {"quoted with comma and blank", "\"a, b\",c", {"a, b", "c"}},
        {"doubled quote", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"empty quoted", "\"\"", {""}},
        {"unclosed quote runs to the end", "\"abc, d", {"abc, d"}},
        {"text after closing quote is a new item", "\"ab\"cd", {"ab", "cd"}},
        {"utf-8 is not a blank", "W\xC3\xA4rme,x", {"W\xC3\xA4rme", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text gives no items, but a lone pair of quotes gives one empty item, and a
        // comma at the end adds an empty last item. Blanks separate items as commas do, so a value
        // containing one has to be quoted.
        EXPECT_EQ(ReadCommaText(c.text), c.items);
    }
    // With another separator the same rules hold: the blank after ';' is skipped, and a quoted ';'
    // stays part of its item.
    EXPECT_EQ(ReadCommaText("$0001; $0002;\"a;b\"", ';'), (Items{"$0001", "$0002", "a;b"}));
}

TEST(CommaText, RoundTripsAnyItems) {
    // The pair to keep apart is no item and one empty item. Written alike, they could not be told
    // apart when read back.
    const Items lists[] = {
        {},
        {""},
        {"", ""},
        {"a", "", "b", ""},
        {"with blank", "with,comma", "with \"quotes\"", "tab\there", "line\r\nbreak"},
        {"\"", ",", " ", "\"\""},
        {"plain", "131072", "W\xC3\xA4rme"},
    };
    for (const auto& items : lists) {
        const std::string text = WriteCommaText(items);
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadCommaText(text), items);
        EXPECT_EQ(ReadCommaText(WriteCommaText(items, ';'), ';'), items);
    }
    // An empty item between others needs no quotes because its commas already mark it. The quote
    // inside d"e is doubled and the item quoted.
    EXPECT_EQ(WriteCommaText({"a b", "c", "", "d\"e"}), "\"a b\",c,,\"d\"\"e\"");
}

// The texts of both users of the comma text: setup and list texts that are
// stored (channel and meter setups, counter lists, database folders), and
// the parameter names the grid's column choice gets from its query, which
// live only between the query and the dialog.
TEST(CommaText, WritesAndReadsTheStoredTextsAndTheGridsNames) {
    const struct {
        const char* name;
        Items items;
        const char* text;
    } cases[] = {
        {"channel setup", {"0", "1", "131072", "500"}, "0,1,131072,500"},
        {"meter setup with a quoted id", {"0", "1", "1", "0", "2", "5", "1", "131073", "id 7"},
         "0,1,1,0,2,5,1,131073,\"id 7\""},
        {"database folders", {"/home/a b/db", "/srv/db"}, "\"/home/a b/db\",/srv/db"},
        {"a list with empty items", {"a", "", "b", ""}, "a,,b,"},
        {"one empty item", {""}, "\"\""},
        {"grid names with blanks, commas and quotes", {"gamma", "Alpha, \"quoted\"", "Site no"},
         "gamma,\"Alpha, \"\"quoted\"\"\",\"Site no\""},
        {"grid names with blanks around them", {" lead", "trail ", "W\xC3\xA4rme"},
         "\" lead\",\"trail \",W\xC3\xA4rme"},
        {"grid names with a tab and a line break", {"tab\there", "two\nlines"}, "\"tab\there\",\"two\nlines\""},
        {"no names", {}, ""},
    };
    // Checking both directions against a literal text fixes the stored form itself. A round trip
    // alone would still pass if writer and reader changed together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteCommaText(c.items), c.text);
        EXPECT_EQ(ReadCommaText(c.text), c.items);
    }
}

TEST(Conversions, IntegersAndBooleans) {
    EXPECT_EQ(StrToInt("$0010"), 16);
    EXPECT_EQ(StrToInt(" -12 "), -12);
    // A hexadecimal text is taken as a 32-bit pattern, so all bits set give -1. The decimal
    // 2147483648, one above the largest value, is refused below.
    EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
    for (const char* bad : {"", "12a", "2147483648", "$", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TryStrToInt(bad));
    }
    try {
        StrToInt("x1");
        // Reached only if nothing was thrown; FAIL() then records the failure and returns from the
        // test.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
    EXPECT_TRUE(StrToBool("TRUE"));
    EXPECT_FALSE(StrToBool("false"));
    EXPECT_TRUE(StrToBool("-1"));
    EXPECT_FALSE(StrToBool("0"));
    // A number counts as true when it is not zero, fractions included, so the text is not read as
    // an integer.
    EXPECT_TRUE(StrToBool("0.5"));
    EXPECT_THROW(StrToBool("yes"), EConvertError);
    EXPECT_THROW(StrToBool("nan"), EConvertError);
}

TEST(SetupDescription, ChannelPairsGetTheirCaptions) {
    EXPECT_EQ(GetChannelSetupDescription(""), "");
    // Items go in pairs of id and value. The id stays and the value gives way to the caption:
    // 131072 is 0x20000, so 500 becomes "Simulated delay".
    EXPECT_EQ(ReadCommaText(GetChannelSetupDescription("0,1,131072,500")),
              (Items{"0", "Version Info", "131072", "Simulated delay"}));
    // The ParamID item is kept as it was written.
    EXPECT_EQ(ReadCommaText(GetChannelSetupDescription("$20000,500")), (Items{"$20000", "Simulated delay"}));
    const struct {
        std::int64_t id;
        const char* caption;
    } captions[] = {
        {0x20012, "Event 3 Rate"},        {0x20007, "Event 1 Description"}, {0x30002, "Random Variation Rate"},
        {0x40014, "Scan form"},           {0x4001D, "HTTP address"},        {0x50002, "Passcode"},
        {0x50018, "Force rescan"},        {0x60000, "Dummy Parameter"},
    };
    for (const auto& c : captions) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(ChannelParamCaption(c.id), c.caption);
    }
    // 0x4001D is a known id and the next one is not; the lookup answers with a value that tests as
    // false and does not throw.
    EXPECT_FALSE(ChannelParamCaption(0x4001E));
    try {
        // The pair 0,1 is fine; 99 is a number without a caption, and the message begins with that
        // id.
        GetChannelSetupDescription("0,1,99,x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "99 Mrapi description internal error. Update function GetChannelSetupDescription, please.");
    }
    EXPECT_THROW(GetChannelSetupDescription("abc,1"), EConvertError);
}

TEST(SetupDescription, MeterTriplesGetTheirCaptions) {
    // Meter setups go in threes: group, id, value. Here 0,2,5 becomes 0,2,"Meter Type No"; group
    // and id stay as they are.
    EXPECT_EQ(ReadCommaText(GetMeterSetupDescription("0,1,1,0,2,5,1,131073,\"id 7\"")),
              (Items{"0", "1", "Version Info", "0", "2", "Meter Type No", "1", "131073", "Meter ID"}));
    EXPECT_EQ(MeterParamCaption(0, 5), "Brennick Profile Day Count");
    EXPECT_EQ(MeterParamCaption(1, 0x40006), "tBVN Address");
    EXPECT_EQ(MeterParamCaption(1, 0x30011), "Event 3 Rate");
    EXPECT_EQ(MeterParamCaption(2, 7), "Unit");
    // One unknown group, then two ids unknown in their group. Id 1 exists in group 0 but not in
    // group 1, so the lookup must use both numbers.
    const char* const faulty[] = {"3,1,1", "1,1,1", "0,6,1"};
    for (const char* text : faulty) {
        SCOPED_TRACE(text);
        try {
            GetMeterSetupDescription(text);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Mrapi description internal error. Update function GetMeterSetupDescription, please.");
        }
    }
    EXPECT_THROW(GetMeterSetupDescription("0,x,1"), EConvertError);
    // The fourth item opens a second triple that has neither id nor value.
    EXPECT_THROW(GetMeterSetupDescription("0,1,1,0"), EListError);
}
