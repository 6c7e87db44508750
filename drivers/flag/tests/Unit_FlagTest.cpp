/*
 * Checks how a meter's readout text becomes counter records, without any communication. The lower
 * steps come first: finding a data set by its code, splitting value from unit, converting numbers,
 * and looking up counter attributes and alternative codes. ParseDataReadout then combines them
 * into a serial number and a fixed list of records, and ReadRegisterAsVariant reads single
 * registers by kind. A missing or unreadable register is reported inside its own record, whereas a
 * missing or invalid serial number makes the whole parse throw. Definitions and alternatives are
 * passed in as optional sources, so each test decides which of them apply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drivers/flag/Unit_Flag.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiDateTime.h"

using namespace flag;

namespace {

// Set by the build, so the test data is found whatever the working directory.
const std::string kTestDir = VTR_FLAG_TEST_DIR;

// A readout as a three-phase meter sends it: STX, sets one or more to a line, "!", ETX, BCC.
std::string Readout(const std::string& lines) { return "\x02" + lines + "!\r\n\x03" + "X"; }

// 1.8.3 and 1.8.4 are absent on purpose, so the tariff list has two registers to report as
// missing. 1.8.2 uses '#' before its unit to cover the second separator.
const std::string kMeter = Readout(
    "C.1.0(123456789012)\r\n"
    "1.8.0(001234.5*kWh)1.8.1(000600.0*kWh)1.8.2(000634.5#kWh)\r\n"
    "21.6.1(1.25*kW)21.6.2(2.5*kW)21.6.3(0.75*kW)\r\n"
    "32.7(230.1*V)52.7(229.8*V)72.7(231.0*V)\r\n"
    "31.7(4.1*A)51.7(3.9*A)71.7(4.4*A)\r\n"
    "21.6.0(3.5*kW)41.6.0(3.25*kW)61.6.0(2.75*kW)\r\n"
    "31.6.0(10.5*A)51.6.0(11*A)71.6.0(12*A)\r\n"
    "C.7.0(0017)\r\n");

TEST(FindRegisterValue, FormsOfADataSet) {
    const std::string longValue(146, '7');
    // A code counts only directly after LF, STX or the ')' of the previous set, which keeps 1.8.0
    // from matching inside 11.8.0. The anchors are tried in order of preference, not of position:
    // the set after LF wins although the one after STX stands earlier. Content is limited to 145
    // characters. Too long, unclosed, empty and missing sets all give an empty string, so a caller
    // cannot tell them apart.
    struct Case {
        const char* name;
        std::string text;
        const char* code;
        std::string content;
    } cases[] = {
        {"after LF", "x\r\n1.8.0(001234.5*kWh)\r\n", "1.8.0", "001234.5*kWh"},
        {"after STX", "\x02" "1.8.0(5*kWh)\r\n", "1.8.0", "5*kWh"},
        {"after the previous set", "\n0.0.0(1)1.8.0(7#Wh)\r\n", "1.8.0", "7#Wh"},
        {"11.8.0 is not 1.8.0", "\n11.8.0(99*kWh)\r\n", "1.8.0", ""},
        {"first anchor wins over a later one", "\x02" "1.8.0(2)\r\n1.8.0(1)\r\n", "1.8.0", "1"},
        {"no unit", "\n0.9.1(10:20:30)\r\n", "0.9.1", "10:20:30"},
        {"missing", "\n1.8.1(1)\r\n", "1.8.0", ""},
        {"no closing parenthesis", "\n1.8.0(12", "1.8.0", ""},
        {"145 characters kept", "\n1.8.0(" + std::string(145, '7') + ")", "1.8.0", std::string(145, '7')},
        {"146 characters missing", "\n1.8.0(" + longValue + ")", "1.8.0", ""},
        {"empty content", "\n1.8.0()\r\n", "1.8.0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FindRegisterValue(c.text, c.code), c.content) << c.name;
}

TEST(SplitRegister, ValueAndUnit) {
    // '*' is looked for first and '#' only if there is none, so "12*k#Wh" has the unit "k#Wh".
    // Without a separator everything is value and the unit is empty.
    struct Case {
        const char* content;
        const char* value;
        const char* unit;
    } cases[] = {
        {"1234.56*kWh", "1234.56", "kWh"},
        {"1234.56#kWh", "1234.56", "kWh"},
        {"12*k#Wh", "12", "k#Wh"},  // the star wins
        {"12", "12", ""},
        {"1*abcdefghijklmnopqrst", "1", "abcdefghijklmnop"},  // unit cut at 16
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitRegisterValue(c.content), c.value) << c.content;
        EXPECT_EQ(SplitRegisterUnit(c.content), c.unit) << c.content;
    }
}

TEST(MeterNumbers, PointAlwaysAndOneNotationBothWays) {
    EXPECT_DOUBLE_EQ(MeterTextToFloat("001234.5"), 1234.5);
    EXPECT_DOUBLE_EQ(MeterTextToFloat(" -0.25 "), -0.25);
    EXPECT_DOUBLE_EQ(MeterTextToFloat("1e3"), 1000);
    // The entire text has to be a plain decimal number. Comma decimals, "nan", "inf", hex and an
    // unfinished exponent throw instead of giving a partial value such as 12 for "12,5".
    for (const char* bad : {"", "12,5", "abc", "1.2.3", "nan", "inf", "0x10", "1e"})
        EXPECT_THROW(MeterTextToFloat(bad), EFlagError) << bad;
    for (double v : {1234.5, 0.1, -3.0, 1e-7, 123456789.125})
        EXPECT_EQ(MeterTextToFloat(MeterFloatToText(v)), v) << MeterFloatToText(v);
    EXPECT_EQ(MeterFloatToText(1234.5), "1234.5");
    // Leading zeros do not make the number octal, which would give 15.
    EXPECT_EQ(MeterTextToInt("0017"), 17);
    EXPECT_THROW(MeterTextToInt("17.5"), EFlagError);
}

TEST(CounterSectionId, FourLowerCaseHexDigits) {
    EXPECT_EQ(CounterSectionId(0x0008), "$0008");
    // 4130 is 0x1022. The letters of the section name are lower case, as 4110 = 0x100e shows.
    EXPECT_EQ(CounterSectionId(4130), "$1022");
    EXPECT_EQ(CounterSectionId(4110), "$100e");
}

TEST(ReadCounterResult, FoundMissingAndNotANumber) {
    const mrapi::TCounterIniFile counters(kTestDir + "/amrcnd_flag.rof");
    // The first source is the alternative codes, the second the counter definitions; a null
    // pointer means the source is not used.
    const TReadoutSources sources{nullptr, &counters};
    // Value and unit come from the readout text, the quantity from the argument, and Device and
    // Storage from the section $1022 of the definitions.
    const auto found = ReadCounterResult(4130, "21.6.1", 25, kMeter, sources);
    EXPECT_EQ(found.ErrorText, "");
    EXPECT_DOUBLE_EQ(found.Value, 1.25);
    EXPECT_EQ(found.ValueText, "1.25");
    EXPECT_EQ(found.UnitText, "kW");
    EXPECT_EQ(found.Quantity, 25);
    EXPECT_EQ(found.Device, 2);
    EXPECT_EQ(found.Storage, 3);

    // Nothing is thrown for a missing register. The record carries the error with value 0, and the
    // definitions are still applied, here tariff 2 from section $0041.
    const auto missing = ReadCounterResult(0x0041, "1.8.9", 26, kMeter, sources);
    EXPECT_EQ(missing.ErrorText, "Counter can not be found. (1.8.9)");
    EXPECT_EQ(missing.Value, 0);
    EXPECT_EQ(missing.ValueText, "0");
    EXPECT_EQ(missing.UnitText, "");
    EXPECT_EQ(missing.Tariff, 2);

    const auto bad = ReadCounterResult(8, "1.8.0", 26, "\n1.8.0(12,5*kWh)\r\n", sources);
    // The message quotes the text that could not be converted, so the faulty register content can
    // be seen.
    EXPECT_NE(bad.ErrorText.find("12,5"), std::string::npos);
    EXPECT_EQ(bad.Quantity, 26);
}

TEST(AlternativeCodes, KeyNamesInFileOrder) {
    const auto codes = TAlternativeCodes::Load(kTestDir + "/flag_alternatives.ixt");
    EXPECT_EQ(codes.For("C.1.0"), (std::vector<std::string>{"0.0.0", "96.1.0"}));
    EXPECT_EQ(codes.For("1.8.0"), (std::vector<std::string>{"1.8.0.0", "1.8"}));
    // A code without alternatives and a file that does not exist both give an empty list, so the
    // alternatives are optional.
    EXPECT_TRUE(codes.For("2.8.0").empty());
    EXPECT_TRUE(TAlternativeCodes::Load(kTestDir + "/no_such.ixt").For("C.1.0").empty());
    // The name is derived from the library's own path by replacing the extension.
    EXPECT_EQ(AlternativeCodesFile("/opt/vtr/vtr_flag.so"), "/opt/vtr/vtr_flag.ixt");

    // The first alternative the meter sent is taken, not the alphabetically first.
    const TReadoutSources sources{&codes, nullptr};
    // The order of the list decides, not the order in the readout: 96.1.0 is sent first, but 0.0.0
    // is listed first, so "A" is the result.
    EXPECT_EQ(FindRegisterWithAlternatives("\n96.1.0(B)0.0.0(A)\r\n", "C.1.0", sources), "A");
    EXPECT_EQ(FindRegisterWithAlternatives("\n1.8(3)1.8.0.0(4)\r\n", "1.8.0", sources), "4");
    // The register's own code is tried before any alternative.
    EXPECT_EQ(FindRegisterWithAlternatives("\n1.8.0(5)1.8.0.0(4)\r\n", "1.8.0", sources), "5");
}

TEST(ParseDataReadout, SeventeenRecordsInOrder) {
    std::string serial, secondId = "old";
    TCounterList results;
    // The empty braces mean neither alternatives nor definitions. The serial number keeps the last
    // eight of twelve digits, and the old second identifier is cleared.
    ParseDataReadout(810, kMeter, serial, results, secondId, {});
    EXPECT_EQ(serial, "56789012");
    EXPECT_EQ(secondId, "");
    ASSERT_EQ(results.size(), 17u);
    // The order is that of the fixed counter list, not of the readout, so callers can rely on the
    // index.
    const std::vector<double> values = {1234.5, 1.25, 2.5,  0.75, 230.1, 229.8, 231.0, 4.1, 3.9,
                                        4.4,    3.5,  3.25, 2.75, 10.5,  11,    12,    17};
    const std::vector<int> quantities = {26, 25, 25, 25, 31, 31, 31, 32, 32, 32, 25, 25, 25, 32, 32, 32, 34};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_DOUBLE_EQ(results[i].Value, values[i]) << i;
        EXPECT_EQ(results[i].Quantity, quantities[i]) << i;
        EXPECT_EQ(results[i].ErrorText, "") << i;
    }
}

TEST(ParseDataReadout, TariffMeterHasTwentyOneRecords) {
    const mrapi::TCounterIniFile counters(kTestDir + "/amrcnd_flag.rof");
    std::string serial, secondId;
    TCounterList results;
    // 811 adds the four tariff registers right after 1.8.0, at index 1 to 4. What follows moves up
    // by four: 21.6.1 from 1 to 5, 61.6.0 from 12 to 16.
    ParseDataReadout(811, kMeter, serial, results, secondId, {nullptr, &counters});
    ASSERT_EQ(results.size(), 21u);
    EXPECT_DOUBLE_EQ(results[1].Value, 600.0);
    EXPECT_DOUBLE_EQ(results[2].Value, 634.5);
    EXPECT_EQ(results[2].Tariff, 2);
    EXPECT_EQ(results[3].ErrorText, "Counter can not be found. (1.8.3)");
    EXPECT_EQ(results[4].ErrorText, "Counter can not be found. (1.8.4)");
    EXPECT_EQ(results[5].Device, 2);   // 21.6.1 is counter 4130, section $1022
    EXPECT_EQ(results[16].Device, 5);  // 61.6.0 is counter 4145, section $1031
}

// Every counter of the readout list names a counter of the shipped vocabulary.
TEST(DataReadoutCounters, EachHasASectionInTheShippedDefinitions) {
    const mrapi::TCounterIniFile counters(std::string(VTR_TEST_SOURCE_DIR) + "/data/amrcnd.rof");
    ASSERT_EQ(DataReadoutCounters().size(), 21u);
    for (const auto& row : DataReadoutCounters())
        EXPECT_NE(counters.ReadString(CounterSectionId(row.counterCode), "Name", ""), "") << row.code;
    EXPECT_EQ(counters.ReadInteger(CounterSectionId(0x0041), "Tariff", 0), 2);
}

TEST(ParseDataReadout, SerialNumberForms) {
    // The last eight characters are kept, which also drops the prefix of "AB-12345678"; a shorter
    // number stays as it is. No other register is sent, yet all 17 records are present.
    struct Case {
        const char* serialSet;
        const char* serial;
    } cases[] = {{"C.1.0(123456789012)", "56789012"}, {"C.1.0(1234)", "1234"}, {"C.1.0(AB-12345678)", "12345678"}};
    for (const auto& c : cases) {
        std::string serial, secondId;
        TCounterList results;
        ParseDataReadout(810, Readout(std::string(c.serialSet) + "\r\n"), serial, results, secondId, {});
        EXPECT_EQ(serial, c.serial);
        EXPECT_EQ(results.size(), 17u);
    }
}

TEST(ParseDataReadout, ControlCharacterInTheSerialNumberIsRefused) {
    using namespace std::string_literals;
    // The s suffix keeps the text beyond the embedded NUL. The literals are split after the
    // escapes because the digits that follow would otherwise be read as part of them.
    const struct {
        std::string serialSet;
        const char* error;
    } cases[] = {
        {"C.1.0(1234\0" "5678)"s, "Invalid serial number (C.1.0): control character <NUL>"},
        {"C.1.0(12\x01" "34)", "Invalid serial number (C.1.0): control character <SOH>"},
        {"C.1.0(1234\x7F)", "Invalid serial number (C.1.0): control character <DEL>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string serial = "before", secondId;
        TCounterList results;
        try {
            ParseDataReadout(810, Readout(c.serialSet + "\r\n"), serial, results, secondId, {});
            ADD_FAILURE() << "parsed";
        } catch (const EFlagError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The check comes before any output is written, so on failure the caller's serial number
        // and results are as they were.
        EXPECT_EQ(serial, "before");
        EXPECT_TRUE(results.empty());
    }
    // Found through an alternative code: refused all the same.
    const auto codes = TAlternativeCodes::Load(kTestDir + "/flag_alternatives.ixt");
    std::string serial, secondId;
    TCounterList results;
    EXPECT_THROW(ParseDataReadout(810, Readout("0.0.0(87\0" "654321)\r\n"s), serial, results,
                                  secondId, {&codes, nullptr}),
                 EFlagError);
}

TEST(ParseDataReadout, NoSerialNumberFailsUnlessAnAlternativeWasSent) {
    const std::string text = Readout("0.0.0(87654321)\r\n1.8.0(1*kWh)\r\n");
    std::string serial, secondId;
    TCounterList results;
    // The serial number is the one register whose absence ends the parse; a missing value such as
    // 1.8.0 only marks its own record.
    try {
        ParseDataReadout(810, text, serial, results, secondId, {});
        FAIL() << "parsed without a serial number";
    } catch (const EFlagError& e) {
        EXPECT_STREQ(e.what(), "Counter can not be found. (C.1.0)");
    }
    EXPECT_TRUE(results.empty());
    const auto codes = TAlternativeCodes::Load(kTestDir + "/flag_alternatives.ixt");
    // The same text is accepted once 0.0.0 is known as an alternative to C.1.0.
    ParseDataReadout(810, text, serial, results, secondId, {&codes, nullptr});
    EXPECT_EQ(serial, "87654321");
    EXPECT_DOUBLE_EQ(results[0].Value, 1);
}

// A register that fails after one that succeeded carries nothing of it.
TEST(ParseDataReadout, EveryRecordStartsFresh) {
    std::string serial, secondId;
    TCounterList results;
    ParseDataReadout(810, Readout("C.1.0(1)\r\n1.8.0(5*kWh)21.6.1(x*kW)\r\n"), serial, results, secondId, {});
    EXPECT_EQ(results[0].UnitText, "kWh");
    EXPECT_EQ(results[1].UnitText, "");
    // A register that was sent but is not a number has an empty value text, unlike a missing one,
    // which gets "0".
    EXPECT_EQ(results[1].ValueText, "");
    EXPECT_FALSE(results[1].ErrorText.empty());
}

TEST(ReadRegisterAsVariant, EachKind) {
    const std::string text = Readout(
        "6.8(0012.345*MWh)6.31(00042*h)0.0(SN 77*x)0.9.1(10:20:30)0.9.2(13-02-28)0.1.2(26-01-31 23:45)"
        "0.9.9(99-13-40)\r\n");
    TRegisterValue value;
    std::string unit;
    ReadRegisterAsVariant(text, "6.8", rkFloat, value, unit, {});
    EXPECT_EQ(value, TRegisterValue(12.345));
    EXPECT_EQ(unit, "MWh");
    ReadRegisterAsVariant(text, "6.31", rkInteger, value, unit, {});
    EXPECT_EQ(value, TRegisterValue(std::int64_t{42}));
    EXPECT_EQ(unit, "h");
    ReadRegisterAsVariant(text, "0.0", rkText, value, unit, {});
    // As text the content is kept whole: the '*' does not split off a unit.
    EXPECT_EQ(value, TRegisterValue(std::string("SN 77*x")));
    ReadRegisterAsVariant(text, "0.9.1", rkTime, value, unit, {});
    // Times are fractions of a day: 10:20:30 is 37230 seconds, divided by 86400 about 0.4309.
    EXPECT_NEAR(std::get<TRegisterDateTime>(value).value, (10 * 3600 + 20 * 60 + 30) / 86400.0, 1e-9);
    ReadRegisterAsVariant(text, "0.9.2", rkDate, value, unit, {});
    EXPECT_EQ(mrapi::DecodeDateTime(std::get<TRegisterDateTime>(value).value),
              (mrapi::TDateTimeParts{2013, 2, 28, 0, 0, 0, 0}));
    ReadRegisterAsVariant(text, "0.1.2", rkDateTime, value, unit, {});
    EXPECT_EQ(mrapi::DecodeDateTime(std::get<TRegisterDateTime>(value).value),
              (mrapi::TDateTimeParts{2026, 1, 31, 23, 45, 0, 0}));

    // An impossible date, a fraction read as an integer, text read as a number, a register not
    // sent and a time read as a date. None of them throws: the value becomes empty, and the unit
    // is preset to "stale" to prove that it is cleared as well.
    for (const auto& [code, kind] : std::vector<std::pair<const char*, std::uint8_t>>{
             {"0.9.9", rkDate}, {"6.8", rkInteger}, {"0.0", rkFloat}, {"1.8.0", rkFloat}, {"0.9.1", rkDate}}) {
        unit = "stale";
        ReadRegisterAsVariant(text, code, kind, value, unit, {});
        EXPECT_TRUE(std::holds_alternative<std::monostate>(value)) << code;
        EXPECT_EQ(unit, "") << code;
    }
}

}  // namespace
