/*
 * Tests how known parameters are merged into an existing setup text without losing entries the
 * program does not know. WalkSetupItems goes through the items in pairs or triples and reports the
 * known parameters; UpdateSetupText replaces their values, keeps foreign entries and appends what
 * was absent. UpdateSetupBuffer does the same on a fixed UTF-16 buffer, which must stay unchanged
 * when an error occurs. The last test covers the conversions between single values and their text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_SetupParams.h"

using namespace mrapi;

namespace {

// Each key is a group and an id. Pairs carry only the id in the text, so these keys all use group
// 0.
const TSetupParamValue kChannel[] = {{{0, 0}, "1"}, {{0, 7}, "a b"}, {{0, 9}, ""}};
const TSetupParamValue kMeter[] = {{{0, 1}, "1"}, {{1, 5}, "x"}};

// Makes a full-size buffer with zeros behind the text. The text may have at most 5,120 units,
// since the copy does not check the length and the closing zero needs its place.
std::vector<char16_t> Buffer(const std::u16string& text) {
    std::vector<char16_t> b(kMrapiSetupBufferUnits, 0);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}

}  // namespace

TEST(Un_SetupParams, UpdateReplacesInPlaceKeepsForeignAndAppendsInListOrder) {
    const struct {
        const char* name;
        const char* text;
        TSetupTextShape shape;
        const char* expected;
    } cases[] = {
        {"empty pairs", "", TSetupTextShape::Pairs, "0,1,7,\"a b\",9,"},
        {"foreign first, known twice", "99,\"q \"\"x\"\"\",7,old,7,older", TSetupTextShape::Pairs,
         "99,\"q \"\"x\"\"\",7,\"a b\",7,\"a b\",0,1,9,"},
        // Cut short at the end: it stays last, so that no appended pair shifts.
        {"foreign id without value", "9,z,42", TSetupTextShape::Pairs, "9,,0,1,7,\"a b\",42"},
        {"empty triples", "", TSetupTextShape::Triples, "0,1,1,1,5,x"},
        {"foreign group and id", "2,7,y,0,4,site,1,5,old", TSetupTextShape::Triples,
         "2,7,y,0,4,site,1,5,x,0,1,1"},
        {"foreign triple cut short", "0,1,9,0,4", TSetupTextShape::Triples, "0,1,1,1,5,x,0,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool pairs = c.shape == TSetupTextShape::Pairs;
        // The two arrays differ in length and so in type; without the explicit spans the
        // conditional expression would have no common type.
        const std::span<const TSetupParamValue> params =
            pairs ? std::span<const TSetupParamValue>(kChannel) : std::span<const TSetupParamValue>(kMeter);
        // In "99,...,7,old,7,older" both entries for 7 get the new value in place, then the absent
        // 0 and 9 are appended in list order. An unknown id without a value moves behind the
        // appended entries, because otherwise the next id would be read as its value.
        EXPECT_EQ(UpdateSetupText(c.text, params, c.shape), c.expected);
    }
}

TEST(Un_SetupParams, TriplesOfUnknownGroupsAreForeignWithoutTheirParamId) {
    // Group 2 belongs to no known parameter: its "ParamID" is never read.
    EXPECT_EQ(UpdateSetupText("2,notanid,v", kMeter, TSetupTextShape::TriplesOfKnownGroups),
              "2,notanid,v,0,1,1,1,5,x");
    // The plain triple shape converts the id of every group, so the same text fails here.
    EXPECT_THROW(UpdateSetupText("2,notanid,v", kMeter, TSetupTextShape::Triples), EConvertError);
    // A known group cut short before its ParamID.
    EXPECT_THROW(UpdateSetupText("0", kMeter, TSetupTextShape::TriplesOfKnownGroups), EListError);
    // 5 is an unknown group, so being cut short is no error; it is kept as the last item.
    EXPECT_EQ(UpdateSetupText("5", kMeter, TSetupTextShape::TriplesOfKnownGroups), "0,1,1,1,5,x,5");
}

TEST(Un_SetupParams, WalkReportsKnownParametersAndCountsForeign) {
    const std::vector<TSetupParamKey> keys{{0, 1}, {1, 5}};
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const auto items = ReadCommaText("1,5,a,9,9,b,0,1,c");
    // The callback gets the index of the key and the index of the value item. 1,5 is the second
    // key with its value at item 2, and 0,1 is the first key with its value at item 8. The return
    // value counts the one foreign triple, 9,9.
    EXPECT_EQ(WalkSetupItems(items, keys, TSetupTextShape::Triples,
                             [&](std::size_t k, std::size_t v) { seen.emplace_back(k, v); }),
              1u);
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {0, 8}}));
}

TEST(Un_SetupParams, ErrorsOfTheWalk) {
    const struct {
        const char* text;
        TSetupTextShape shape;
        bool convert;  // else a list error
    } cases[] = {{"x,1", TSetupTextShape::Pairs, true},
                 {"0,1,7", TSetupTextShape::Pairs, false},
                 {"0,1,1,g,5,x", TSetupTextShape::Triples, true},
                 {"0,1,1,1,5", TSetupTextShape::Triples, false},
                 {"0,1,1,1", TSetupTextShape::Triples, false}};
    // An id or group that is not a number gives a conversion error. A known parameter that ends
    // before its value gives a list error, unlike a foreign one, which is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bool pairs = c.shape == TSetupTextShape::Pairs;
        const std::span<const TSetupParamValue> params =
            pairs ? std::span<const TSetupParamValue>(kChannel) : std::span<const TSetupParamValue>(kMeter);
        if (c.convert)
            EXPECT_THROW(UpdateSetupText(c.text, params, c.shape), EConvertError);
        else
            EXPECT_THROW(UpdateSetupText(c.text, params, c.shape), EListError);
    }
}

TEST(Un_SetupParams, BufferUpdateRefusesWhatDoesNotFitAndKeepsTheBuffer) {
    // A foreign pair that leaves too little room for the parameters.
    std::u16string big = u"99,\"" + std::u16string(kMrapiSetupBufferUnits - 12, u'x') + u"\"";
    auto buffer = Buffer(big);
    const auto before = buffer;
    try {
        UpdateSetupBuffer(buffer.data(), kChannel, TSetupTextShape::Pairs);
        FAIL() << "no error";
    } catch (const EMrapiError& e) {
        EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos);
    }
    // The whole buffer is compared, not just the text up to the zero, so a partly written result
    // would be noticed too.
    EXPECT_EQ(buffer, before);

    // A bad ParamID in the buffer: the same, with the conversion error.
    auto bad = Buffer(u"x,1");
    EXPECT_THROW(UpdateSetupBuffer(bad.data(), kChannel, TSetupTextShape::Pairs), EConvertError);
    EXPECT_EQ(ReadSetupText(bad.data()), "x,1");

    // Exactly fitting: 5,120 units and the zero.
    const std::size_t room = kMrapiSetupBufferUnits - 1 - std::string(",0,1,7,\"a b\",9,").size() - 5;
    auto fits = Buffer(u"99,\" " + std::u16string(room - 1, u'y') + u"\"");
    UpdateSetupBuffer(fits.data(), kChannel, TSetupTextShape::Pairs);
    EXPECT_EQ(ReadSetupText(fits.data()).size(), kMrapiSetupBufferUnits - 1);
    EXPECT_EQ(fits[kMrapiSetupBufferUnits - 1], 0);
}

TEST(Un_SetupParams, ValueForms) {
    EXPECT_EQ(StrToInt64("-1"), -1);
    // Hexadecimal text is read as a 64-bit pattern, so all bits set give -1. The same pattern
    // written in decimal is refused two lines below.
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("0x0102030405060708"), 0x0102030405060708LL);
    EXPECT_THROW(StrToInt64("18446744073709551615"), EConvertError);
    EXPECT_THROW(StrToInt64("1.5"), EConvertError);

    for (const char* t : {"3", "2.5", "+1.25", "1e3", "-0.5"}) {
        SCOPED_TRACE(t);
        const double v = StrToSetupFloat(t);
        // Writing a number and reading it back must give exactly the same double, so the text may
        // not lose digits.
        EXPECT_EQ(StrToSetupFloat(SetupFloatToStr(v)), v);
    }
    EXPECT_EQ(SetupFloatToStr(3.0), "3");
    EXPECT_EQ(SetupFloatToStr(2.5), "2.5");
    EXPECT_EQ(SetupFloatToStr(0.1), "0.1");
    // A comma is no decimal sign here, and 1e999 is refused because it is too large for a double.
    for (const char* t : {"", "3,5", "abc", "nan", "inf", "+-1", "1e999"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(StrToSetupFloat(t), EConvertError);
    }

    EXPECT_EQ(StrToSetupByte("255", "f"), 255);
    EXPECT_EQ(StrToSetupByte("$10", "f"), 16);
    // A number outside 0 to 255 gives a range error, while text that is no number gives a
    // conversion error.
    EXPECT_THROW(StrToSetupByte("256", "f"), std::range_error);
    EXPECT_THROW(StrToSetupByte("-1", "f"), std::range_error);
    EXPECT_THROW(StrToSetupByte("b", "f"), EConvertError);

    // Only the first character counts, and it is decoded as a whole: the four bytes below give one
    // code point.
    EXPECT_EQ(SetupCharOf("Tone", "f"), U'T');
    EXPECT_EQ(SetupCharOf("\xC3\xA9", "f"), U'\u00E9');
    EXPECT_EQ(SetupCharOf("\xF0\x9F\x98\x80", "f"), U'\U0001F600');
    EXPECT_THROW(SetupCharOf("", "f"), std::range_error);
    EXPECT_EQ(SetupCharToStr(U'\U0001F600'), "\xF0\x9F\x98\x80");
    EXPECT_EQ(SetupCharToStr(0), "");
    // True is written as -1, a form StrToBool reads as true because it is not zero.
    EXPECT_EQ(SetupBoolToStr(true), "-1");
}
