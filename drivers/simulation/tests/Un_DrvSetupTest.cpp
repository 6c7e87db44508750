/*
 * Checks the conversion between setup structs and their comma-separated texts, for channels and
 * for meters, along with the validity limits and one-line summaries. Channel texts are id,value
 * pairs and meter texts are group,id,value triples. Encoding merges into an earlier text, so
 * entries of other owners keep their place, while decoding starts from defaults and returns
 * whether the text was complete. A false result still leaves a usable struct, whereas an item that
 * can't be converted throws. Most tests therefore go round from struct to text and back, then
 * compare.
 */
#include "drivers/simulation/Un_DrvSetup.h"

#include <gtest/gtest.h>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

using namespace sml;

namespace {

// Twenty pairs, forty items. After the version and the delay come three support flags, then five
// ids for each of three events: active, kind, code, message, incidence. The second event thus
// starts at 131081 and the third at 131086.
const std::string kDefaultChannelText =
    "0,1,131072,500,131073,False,131074,False,131075,False,"
    "131076,False,131077,0,131078,200,131079,,131080,0,"
    "131081,False,131082,1,131083,205,131084,,131085,0,"
    "131086,False,131087,2,131088,211,131089,,131090,0";

}  // namespace

TEST(SimulationChannelSetup, EmptyTextDecodesIncompleteWithDefaultsAndEncodesInTableOrder) {
    TDrvChannelSetup s;
    // A value other than the default, to prove that decoding resets the struct before it reads
    // anything.
    s.simulatedDelay = 1;
    EXPECT_FALSE(StrToChannelSetup(std::string_view(), s));
    EXPECT_EQ(s, TDrvChannelSetup{});
    EXPECT_EQ(s.events[1].kind, 1);
    EXPECT_EQ(s.events[2].code, 211);
    EXPECT_EQ(ChannelSetupToStr("", s), kDefaultChannelText);
    TDrvChannelSetup back;
    EXPECT_TRUE(StrToChannelSetup(kDefaultChannelText, back));
    EXPECT_EQ(back, s);
}

TEST(SimulationChannelSetup, ForeignPairsCountAndStayInPlace) {
    // Id 99 belongs to no field of the channel setup. Its quoted value must come back unchanged
    // and still in front.
    const std::string text = "99,\"x y\"," + kDefaultChannelText;
    TDrvChannelSetup s;
    ASSERT_TRUE(StrToChannelSetup(text, s));
    s.simulatedDelay = 700;
    const std::string merged = ChannelSetupToStr(text, s);
    // The first 21 characters end in the first digit of the new delay 700, so the old 500 was
    // replaced in place and not appended.
    EXPECT_EQ(merged.substr(0, 21), "99,\"x y\",0,1,131072,7");
    TDrvChannelSetup back;
    EXPECT_TRUE(StrToChannelSetup(merged, back));
    EXPECT_EQ(back.simulatedDelay, 700);
}

// Completeness goes by the number of items, not by which ids are present. Cutting four characters
// removes "0,1," and the appended delay pair brings the count back to forty; version then keeps
// its default of 1.
TEST(SimulationChannelSetup, DuplicateInPlaceOfMissingStillCompleteLaterWins) {
    // Delay given twice, the version pair missing: still forty items.
    std::string text = kDefaultChannelText.substr(4) + ",131072,900";
    TDrvChannelSetup s;
    EXPECT_TRUE(StrToChannelSetup(text, s));
    EXPECT_EQ(s.simulatedDelay, 900);
    EXPECT_EQ(s.version, 1);
}

TEST(SimulationChannelSetup, ValueFormsAndMessagesRoundTrip) {
    TDrvChannelSetup s;
    s.events[0].active = true;
    // Holds both a comma and quotes, the characters that force quoting and doubled quotes in a
    // comma-separated text.
    s.events[0].message = "Power, \"cut\" here";
    s.events[0].incidence = 100;
    s.events[1].code = 255;
    const std::string text = ChannelSetupToStr("", s);
    TDrvChannelSetup back;
    ASSERT_TRUE(StrToChannelSetup(text, back));
    EXPECT_EQ(back, s);

    // Booleans as integers or in any case, bytes keep their low 8 bits, hex ids.
    ASSERT_TRUE(StrToChannelSetup("$20004,tRUE,131077,258,131081,7,131079,\"a\"\"b\"", back) == false);
    // $20004 is hexadecimal for 131076, the first event's active flag. In the same text 258
    // becomes kind 2 (258 - 256), and 7 counts as true because it is not zero. The result is false
    // only because most pairs are absent.
    EXPECT_TRUE(back.events[0].active);
    EXPECT_EQ(back.events[0].kind, 2);
    EXPECT_TRUE(back.events[1].active);
    EXPECT_EQ(back.events[0].message, "a\"b");
}

TEST(SimulationChannelSetup, UnconvertibleItemsRaise) {
    const struct {
        const char* text;
        bool convert;  // else a list error
    } cases[] = {{"abc,1", true}, {"131072,5x", true}, {"131073,maybe", true}, {"0,1,131072", false}};
    // The first three cases fail on an id, an integer and a boolean that don't convert. The last
    // ends on a known id without a value, which raises the list error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDrvChannelSetup s;
        if (c.convert) EXPECT_THROW(StrToChannelSetup(c.text, s), mrapi::EConvertError);
        else EXPECT_THROW(StrToChannelSetup(c.text, s), mrapi::EListError);
    }
    // A foreign id at the end without its value is just foreign.
    TDrvChannelSetup s;
    EXPECT_FALSE(StrToChannelSetup("0,1,99", s));
}

TEST(SimulationChannelSetup, ValidityAndSummary) {
    TDrvChannelSetup s;
    EXPECT_TRUE(IsChannelSetupValid(s));
    s.simulatedDelay = 50000;
    // The upper limit itself is allowed: 50000 passes and 50001 fails.
    EXPECT_TRUE(IsChannelSetupValid(s));
    s.simulatedDelay = 50001;
    EXPECT_FALSE(IsChannelSetupValid(s));
    // Each bad value is put back before the next one is set, so every refusal has a single cause.
    s.simulatedDelay = 500;
    s.events[2].incidence = 101;
    EXPECT_FALSE(IsChannelSetupValid(s));
    s.events[2].incidence = 0;
    s.version = 2;
    EXPECT_FALSE(IsChannelSetupValid(s));
    s.version = 1;
    EXPECT_EQ(ChannelSetupSummary(s), "Simulated delay 500 ms, no occurrence(s)");
    s.events[1].active = true;
    EXPECT_EQ(ChannelSetupSummary(s), "Simulated delay 500 ms, occurrence(s)");
}

TEST(SimulationChannelSetup, OverlongMergeIsRefusedWithoutTouchingTheBuffer) {
    std::u16string big = u"99,\"" + std::u16string(5200, u'x') + u"\"";
    // Made one unit shorter than the buffer, so the last unit stays zero as the terminator and no
    // room is left for the channel's own pairs.
    big.resize(kMrapiSetupBufferUnits - 1);
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
    std::copy(big.begin(), big.end(), buffer.begin());
    EXPECT_THROW(ChannelSetupToStr(buffer.data(), TDrvChannelSetup{}), mrapi::EMrapiError);
    // Index 4 is the first x, after 99, the comma and the quote. The merge has to be measured
    // before anything is written, or the caller's text would be lost along with the exception.
    EXPECT_EQ(buffer[4], u'x');
    EXPECT_EQ(buffer[kMrapiSetupBufferUnits - 1], 0);

    std::vector<char16_t> empty(kMrapiSetupBufferUnits, 0);
    // This overload writes its result back into the buffer it reads from.
    ChannelSetupToStr(empty.data(), TDrvChannelSetup{});
    EXPECT_EQ(mrapi::ReadSetupText(empty.data()), kDefaultChannelText);
}

TEST(SimulationMeterSetup, EncodesTriplesDecodesDefaultsAndCuts) {
    TDrvMeterSetup s;
    s.meterType = 3;
    s.address = 10;
    s.meterId = "12345678";
    const std::string text = MeterSetupToStr("", s);
    // Group 0 carries version, type and address; group 1 carries this driver's own fields. A
    // fabrication number that was never set is written as "Unknown".
    EXPECT_EQ(text.substr(0, 64), "0,1,1,0,2,3,0,3,10,1,131073,12345678,1,131074,Unknown,1,131075,F");
    TDrvMeterSetup back;
    ASSERT_TRUE(StrToMeterSetup(text, back));
    EXPECT_EQ(back, s);

    // Fabrication number missing; meter id too long; a foreign group and a
    // group-0 id of another driver are foreign.
    std::string partial = "2,7,x,0,4,site,0,1,1,0,2,1,0,3,0,1,131073,123456789012";
    // Adds ids 131075 to 131089, fifteen occurrence fields, so 131074, the fabrication number, is
    // the only own field missing.
    for (int id = 0x20003; id <= 0x20011; ++id) partial += ",1," + std::to_string(id) + ",0";
    EXPECT_FALSE(StrToMeterSetup(partial, back));
    EXPECT_EQ(back.fabricationNumber, "Unknown");
    EXPECT_EQ(back.meterId, "12345678");
    // Adding that one triple completes the text, although foreign triples are mixed in and the
    // meter id was cut from twelve characters to eight.
    EXPECT_TRUE(StrToMeterSetup(partial + ",1,131074,FN1", back));
    EXPECT_EQ(back.fabricationNumber, "FN1");
}

TEST(SimulationMeterSetup, ValidityAndSummary) {
    TDrvMeterSetup s;
    s.address = 10;
    s.meterId = "00000100";
    EXPECT_TRUE(IsMeterSetupValid(s));
    // The address appears as three decimal digits and as two hexadecimal digits with an H: 10
    // gives 010 (0AH).
    EXPECT_EQ(MeterSetupSummary(s, "Heat meter"), "Heat meter, 010 (0AH), 00000100, no occurrence(s)");
    s.occurrences[0].active = true;
    EXPECT_EQ(MeterSetupSummary(s, ""), ", 010 (0AH), 00000100, occurrence(s)");
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(TDrvMeterSetup&);
    } refused[] = {{"address 256", [](TDrvMeterSetup& m) { m.address = 256; }},
                   {"address -1", [](TDrvMeterSetup& m) { m.address = -1; }},
                   {"incidence 101", [](TDrvMeterSetup& m) { m.occurrences[1].incidence = 101; }},
                   {"meter type -1", [](TDrvMeterSetup& m) { m.meterType = -1; }},
                   {"version 0", [](TDrvMeterSetup& m) { m.version = 0; }}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Works on a copy of the valid setup, so each case breaks exactly one field.
        TDrvMeterSetup m = s;
        c.change(m);
        EXPECT_FALSE(IsMeterSetupValid(m));
    }
}
