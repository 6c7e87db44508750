// Log lines and display values of decoded M-Bus answers.
#include "drivers/mbus/un_mbustexts.h"

#include <gtest/gtest.h>

using namespace mbus;

namespace {

TCounterResult Number(const char* text, const char* unit) {
    TCounterResult r;
    r.ValueText = text;
    r.UnitText = unit;
    r.ValueType = vtNumber;
    return r;
}

}  // namespace

// Values go in and come out as text. A magnitude strictly above a step moves to the larger unit:
// 1500000 Wh is above 10^6 and becomes 1.5 MWh, while 1000 W stays. The sign is kept, and a zero
// or a text that is no number passes unchanged.
TEST(MBusTexts, ScalesUnitPrefixes) {
    const struct {
        const char* value;
        const char* unit;
        const char* shownValue;
        const char* shownUnit;
    } cases[] = {
        {"1500000", "Wh", "1.5", "MWh"},
        {"1000000", "Wh", "1000", "kWh"},  // exactly 10^6 is not above it
        {"2500000000", "J", "2.5", "GJ"},
        {"-1500", "W", "-1.5", "kW"},
        {"1000", "W", "1000", "W"},
        {"0.25", "W", "250", "mW"},
        {"0", "W", "0", "W"},
        {"0.5", "V", "500", "mV"},
        {"0.5", "J", "0.5", "J"},
        {"0.0005", "m3", "0.5", "l"},
        {"0.002", "m3", "0.002", "m3"},
        {"0.0000005", "m3", "0.5", "cm3"},
        {"5E-10", "m3", "0.5", "mm3"},
        {"21.5", "C", "21.5", "C"},
        {"No data", "m3", "No data", "m3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + c.unit);
        const TDisplayValue shown = FormatRecordValue(Number(c.value, c.unit));
        EXPECT_EQ(shown.Value, c.shownValue);
        EXPECT_EQ(shown.Unit, c.shownUnit);
    }
}

TEST(MBusTexts, ShowsDatesTimesAndTextsByValueType) {
    TCounterResult r;
    // ValueText holds a date as a day count in decimal text, whole days before the point and the
    // time of day after it; ValueType decides how it is shown.
    r.ValueText = MBusFloatToStr(mrapi::EncodeDateTime({2010, 3, 1, 0, 0, 0, 0}));
    r.ValueType = vtDate;
    EXPECT_EQ(FormatRecordValue(r).Value, "2010-03-01");
    r.ValueText = MBusFloatToStr(mrapi::EncodeDateTime({2010, 3, 1, 14, 30, 0, 0}));
    r.ValueType = vtDateTime;
    EXPECT_EQ(FormatRecordValue(r).Value, "2010-03-01 14:30:00");
    // 0.75 of a day is 18 hours.
    r.ValueText = MBusFloatToStr(0.75);
    r.ValueType = vtTime;
    EXPECT_EQ(FormatRecordValue(r).Value, "18:00:00");
    r.ValueText = "Invalid Value";
    r.ValueType = vtText;
    r.UnitText = "kg";
    EXPECT_EQ(FormatRecordValue(r).Value, "Invalid Value");
    EXPECT_EQ(FormatRecordValue(r).Unit, "kg");
    // As vtNumber this pair would be shown as 1.5 MWh; vtInteger keeps every digit.
    r.ValueText = "1500000";
    r.UnitText = "Wh";
    r.ValueType = vtInteger;
    EXPECT_EQ(FormatRecordValue(r).Value, "1500000");
}

TEST(MBusTexts, HeaderLines) {
    TMBusDataHeader h;
    // The identification is BCD, so its hexadecimal digits are already the decimal digits that are
    // printed.
    h.IdentNumber = 0x14839120;
    // In groups of five bits 0x2C2D is 11, 1, 13, the letters K, A, M, in agreement with the text
    // set next.
    h.ManufacturerCode = 0x2C2D;
    h.ManufacturerText = "KAM";
    h.Version = 1;
    h.Medium = 2;
    h.Status = 0x10;
    std::vector<std::string> lines;
    HeaderToLines(h, false, 5, lines);
    const std::vector<std::string> expected = {
        "Primary m-bus address    : 5 05H",
        "Meter ID                 : 14839120",
        "Manufacturer             : KAM 2C2DH ",
        "Meter Version            : 1 01H",
        "Measured Medium          :2 02H Electricity",
        "Status                   :16 10H",
    };
    EXPECT_EQ(lines, expected);

    lines.clear();
    // With the flag set only the identification is left; the address 254 and the other fields do
    // not appear.
    HeaderToLines(h, true, 254, lines);
    EXPECT_EQ(lines, std::vector<std::string>{"Meter ID                 : 14839120"});
    EXPECT_EQ(MBusMediumText(200), "Unknown medium");
    // Medium 16 gives an empty text where 200 gives "Unknown medium", so a caller has to expect
    // both.
    EXPECT_EQ(MBusMediumText(16), "");
}

TEST(MBusTexts, RecordLines) {
    TCounterList records;
    bool more = false;
    // energy with tariff 1 and device 1, then a fabrication number
    DecodeVariableRecords(TOctets{0x84, 0x50, 0x06, 0x10, 0x00, 0x00, 0x00, 0x0C, 0x78, 0x20, 0x91, 0x83, 0x14}, false,
                          2, records, more);
    std::vector<std::string> lines;
    RecordsToLines(records, false, lines);
    // DIFE 50 carries tariff 1 in bits 4 and 5 and device 1 in bit 6. VIF 06 counts kWh, so 0x10
    // becomes 16000 Wh and is scaled to 16 kWh for display. The BCD bytes 20 91 83 14 come lowest
    // first and read 14839120.
    const std::vector<std::string> expected = {
        "Counters: ",
        "001:Inst. Value              Device #: 1    Tariff #: 1    Storage #: 0    ",
        "  DIB=84|50       VIB=06         DATA=10|00|00|00",
        "  Energy = 16 [kWh]",
        "002:Inst. Value              Device #: 0    Tariff #: 0    Storage #: 0    ",
        "  DIB=0C          VIB=78         DATA=20|91|83|14",
        "  Fabrication Number = 14839120",
    };
    EXPECT_EQ(lines, expected);

    lines.clear();
    records.resize(1);
    records[0].ValueFunction = vfHistoric;
    // The short form shows the medium given to the decoder, 2, in place of device, tariff and
    // storage, and takes three lines for one record where the full form takes four.
    RecordsToLines(records, true, lines);
    EXPECT_EQ(lines[1], "001:Historic value           Measured Medium: Electricity");
    EXPECT_EQ(lines.size(), 3u);
}

TEST(MBusTexts, ValueByQuantityText) {
    TCounterList records;
    bool more = false;
    DecodeVariableRecords(
        TOctets{0x04, 0x06, 0x10, 0, 0, 0, 0x04, 0x06, 0x20, 0, 0, 0, 0x0C, 0x78, 0x20, 0x91, 0x83, 0x14, 0x02, 0xFD,
                0xBA, 0x00, 0x05, 0x00},
        false, 2, records, more);
    EXPECT_EQ(RecordValueByQuantityText("Fabrication Number", 1, records), "14839120");
    // The number counts from 1 among the records of that quantity: the second Energy holds 0x20,
    // 32 kWh. Past the last match, or without a match, the result is empty.
    EXPECT_EQ(RecordValueByQuantityText("Energy", 2, records), "32 kWh");
    EXPECT_EQ(RecordValueByQuantityText("Energy", 3, records), "");
    EXPECT_EQ(RecordValueByQuantityText("Volume", 1, records), "");
    EXPECT_EQ(RecordQuantityText(records[3]), "dimensinless / no VIF");
}
