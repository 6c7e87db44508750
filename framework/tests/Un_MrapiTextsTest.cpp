/*
 * Pins the display texts looked up for numeric codes: meter states, counter types, mediums and
 * counter slots. Expected texts are written out at the ends and gaps of the tables, where a
 * shifted or missing entry would show. Codes without an entry must give a fallback text instead of
 * failing.
 */
#include "framework/Un_MrapiTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "framework/Mrapi.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiStrings.h"

using namespace mrapi;

TEST(MeterStateToStr, TextsOfEveryCodeAndBeyond) {
    // The lookup uses the low seven bits: 0x85 becomes 5, "Readout error", while 0xFF becomes
    // 0x7F, which has no text of its own.
    const struct {
        std::uint8_t state;
        const char* text;
    } cases[] = {
        {0, "Waiting for reading"},
        {1, "Opening channel"},
        {2, "Being read"},
        {3, "Processing results"},
        {4, "Readout finished"},
        {5, "Readout error"},
        {6, "Readout aborted"},
        {7, "Channel is blocked by another channel"},
        {8, "Channel error"},
        {9, "Meter setup is invalid"},
        {10, "Unknown error"},
        {0x85, "Readout error"},  // top bit ignored
        {0x7F, "Unknown error"},
        {0xFF, "Unknown error"},
    };
    for (const auto& c : cases) {
        // Without the cast the byte would be printed as a character, mostly an unreadable one.
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(MeterStateToStr(c.state), c.text);
    }
}

TEST(CounterTypeName, NamesOfTheVocabulary) {
    const struct {
        std::int32_t code;
        const char* name;
    } cases[] = {
        {1, "Energy (heat)"},
        {8, "Active Energy Total"},
        {64, "Active Energy Tariff 1"},
        {67, "Active Energy Tariff 4"},
        {96, "Power, Min"},
        {97, "Unknown (New?)"},
        {411, "Mass Flow Difference"},
        {4096, "Fabrication Number"},
        {4133, "Max. Power L1"},
        {4134, "Unknown (New?)"},
        {4144, "Max. Power L2"},
        {4145, "Max. Power L3"},
        {4162, "Power Factor L3"},
        {30000, "Constant S0 (imp/kWh)"},
        {30001, "CT Factor"},
        {0, "Unknown (New?)"},
        {-1, "Unknown (New?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CounterTypeName(c.code), c.name);
    }
}

TEST(CounterTypeName, ACodeOutsideTheTableTakesItsDefinitionsName) {
    // The second argument is a fallback name. It counts only when the code is not in the table,
    // and an empty one leads on to the unknown text.
    EXPECT_EQ(CounterTypeName(30100, "Alarm State"), "Alarm State");
    EXPECT_EQ(CounterTypeName(30100, ""), "Unknown (New?)");
    EXPECT_EQ(CounterTypeName(1, "Heat"), "Energy (heat)") << "the fixed table wins";
}

TEST(CounterTypeName, TableHasEveryCodeOnce) {
    const auto table = CounterTypeTable();
    EXPECT_EQ(table.size(), 66u);
    std::set<std::int32_t> codes;
    for (const auto& [code, name] : table) {
        // insert() reports false for a code that is already in the set, so a duplicate entry fails
        // here and is named.
        EXPECT_TRUE(codes.insert(code).second) << code;
        // Looking up each listed code must lead back to its own row, which ties the table and the
        // lookup together.
        EXPECT_EQ(CounterTypeName(code), name);
    }
}

TEST(MediumCodeName, BothEndsOfTheTableAndBeyond) {
    const std::pair<std::int32_t, const char*> cases[] = {{0, "Unknown"},
                                                          {8, "Energy (electricity)"},
                                                          {30, "Apparent energy"},
                                                          {31, "Unknown (New?)"},
                                                          {-1, "Unknown (New?)"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(MediumCodeName(code), name) << code;
}

TEST(CounterSlotName, AGenericRecordByItsNameAnyOtherByItsType) {
    TMrapiCounterInfo info{};
    WriteShortString(info.name, "Volume (001)");
    info.counterType = GenericCounterType(11, 0);
    EXPECT_EQ(CounterSlotName(info), "Volume (001)");
    // The record still holds "Volume (001)", yet type 3 is not generic, so the stored name is
    // passed over.
    info.counterType = 3;
    EXPECT_EQ(CounterSlotName(info), CounterTypeName(3));
    info.counterType = GenericCounterType(11, 1);
    // With its name emptied, even a generic record falls back to the name of its type.
    WriteShortString(info.name, "");
    EXPECT_EQ(CounterSlotName(info), CounterTypeName(info.counterType));
}
