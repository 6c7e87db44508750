// Value information of single records: scaling, units, quantities, value
// types, descriptions and the manufacturer-specific corrections.
#include "drivers/mbus/un_mbusvif.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace mbus;

namespace {

// Decodes bare record bytes, with no frame or data header around them, and expects exactly one
// record.
TCounterResult One(const TOctets& bytes) {
    TCounterList records;
    bool more = false;
    DecodeVariableRecords(bytes, false, 0, records, more);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The next line
    // therefore has to keep an empty list from being indexed.
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? TCounterResult{} : records[0];
}

// Midnight of a date as the day count that record texts carry: 30 December 2009 is 40177.
double Day(int y, int m, int d) { return mrapi::EncodeDateTime({y, m, d, 0, 0, 0, 0}); }

// The one record of an answer: a long frame with a variable data header
// (ident 12345678, manufacturer KAM, water) around the record's bytes.
TCounterResult OneInFrame(const TOctets& record) {
    // Fields go lowest byte first: identification, manufacturer 0x2C2D, version 1, medium 7,
    // access number 1, status 0 and two signature bytes, twelve bytes in all before the first
    // record.
    TOctets data = {0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x07, 0x01, 0x00, 0x00, 0x00};
    data.insert(data.end(), record.begin(), record.end());
    // CI field 0x72 announces the variable data structure with the low byte first. ParseLongFrame
    // reads the byte order back from the frame, and its flag goes on to the decoder.
    TOctets frame = BuildLongFrame(0x08, 0x05, 0x72, data);
    const TLongFrameInfo info = ParseLongFrame(frame);
    TMBusDataHeader header;
    TCounterList records;
    bool more = false;
    DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, records, more);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? TCounterResult{} : records[0];
}

}  // namespace

// Each row is a whole record: DIF, VIF with its VIFEs, then the data, lowest byte first. In 0C 13
// 00 10 00 00 the DIF 0C means eight BCD digits and 13 means volume in 10^-3 m3; the digits read
// 00001000, so the text is 1 and the unit m3.
TEST(MBusVif, DecodesRecordsByTheirValueInformation) {
    const struct {
        const char* name;
        TOctets bytes;
        // The scaled value, compared character for character. 02 5A 88 12 holds 0x1288 = 4744
        // tenths of a degree, hence 474.4. A record without data gives "No data", and a real that
        // is not a number gives "NAN".
        const char* valueText;
        // Prefixes are resolved into the value: 5 MWh under FB 01 becomes 5000000 Wh. Units such
        // as t, feet3 and F stay as they were sent.
        const char* unit;
        // The FD codes in these rows share quantity 21 and differ by ext; an FB code outside the
        // table gets 0.
        int quantity;
        // Tells the quantities under 21 apart and is 0 for the others. Under 21 a 0 is not unique:
        // FD 02, credit, has it, and so has the unlisted FD 7C.
        int ext;
        // Type 0 is a number, 1 an integer, 2 a text, 4 a date. It depends on the VIF as well as
        // on the data: a storage interval in days (FD 27) is 0, one in months (FD 28) is 1.
        int valueType;
        // Also carries the notes for VIFEs that follow an FF: FF 81 00 names EMU and keeps the
        // reading, while FF 81 01 and FF 81 02 mark it as not valid, which turns the voltage into
        // NAN and the power into 0.
        const char* description;
    } cases[] = {
        // primary table
        {"volume 10^-3, BCD 1000", {0x0C, 0x13, 0x00, 0x10, 0x00, 0x00}, "1", "m3", 2, 0, 0, ""},
        {"energy 10^1", {0x04, 0x04, 0xD2, 0x04, 0, 0}, "12340", "Wh", 1, 0, 0, ""},
        {"energy 10^3", {0x04, 0x06, 0xD2, 0x04, 0, 0}, "1234000", "Wh", 1, 0, 0, ""},
        {"energy in J", {0x01, 0x0A, 0x03}, "300", "J", 1, 0, 0, ""},
        {"mass", {0x01, 0x1B, 0x07}, "7", "kg", 3, 0, 0, ""},
        {"on time in hours", {0x01, 0x22, 0x5A}, "90", "h", 4, 0, 0, ""},
        {"operating time in days", {0x01, 0x27, 0x02}, "2", "day", 5, 0, 0, ""},
        {"power 10^-1 W, negative", {0x02, 0x2A, 0xFE, 0xFF}, "-0.2", "W", 6, 0, 0, ""},
        {"power J/h", {0x01, 0x31, 0x02}, "20", "J/h", 6, 0, 0, ""},
        {"volume flow m3/h", {0x02, 0x3B, 0xE8, 0x03}, "1", "m3/h", 7, 0, 0, ""},
        {"volume flow m3/min", {0x01, 0x47, 0x05}, "5", "m3/min", 7, 0, 0, ""},
        {"volume flow m3/s", {0x01, 0x4F, 0x05}, "0.05", "m3/s", 7, 0, 0, ""},
        {"mass flow", {0x01, 0x53, 0x05}, "5", "kg/h", 8, 0, 0, ""},
        {"flow temperature 10^-1", {0x02, 0x5A, 0x88, 0x12}, "474.4", "C", 9, 0, 0, ""},
        {"return temperature", {0x01, 0x5F, 0x2B}, "43", "C", 10, 0, 0, ""},
        {"temperature difference", {0x01, 0x61, 0x02}, "0.02", "K", 11, 0, 0, ""},
        {"external temperature", {0x01, 0x67, 0x09}, "9", "C", 12, 0, 0, ""},
        {"pressure", {0x01, 0x6A, 0x0F}, "1.5", "bar", 13, 0, 0, ""},
        {"units for H.C.A.", {0x02, 0x6E, 0x10, 0x00}, "16", "", 15, 0, 0, ""},
        {"averaging duration", {0x01, 0x70, 0x03}, "3", "s", 16, 0, 0, ""},
        {"actuality duration", {0x01, 0x75, 0x03}, "3", "min", 17, 0, 0, ""},
        {"fabrication number", {0x0C, 0x78, 0x61, 0x15, 0x01, 0x24}, "24011561", "", 18, 0, 1, ""},
        {"enhanced id", {0x01, 0x79, 0x05}, "5", "", 19, 0, 1, ""},
        {"bus address read unsigned", {0x01, 0x7A, 0xFE}, "254", "", 20, 0, 1, ""},
        {"date", {0x02, 0x6C, 0x3E, 0x1C}, "40177", "", 14, 0, 4, ""},
        {"text of a variable-length record", {0x0D, 0x78, 0x03, 0x43, 0x42, 0x41}, "ABC", "", 18, 0, 2, ""},
        {"no data", {0x00, 0x13}, "No data", "m3", 2, 0, 2, ""},
        {"real", {0x05, 0x5B, 0x00, 0x00, 0xB8, 0x42}, "92", "C", 9, 0, 0, ""},
        {"real NaN stays a number", {0x05, 0x5B, 0x00, 0x00, 0xC0, 0x7F}, "NAN", "C", 9, 0, 0, ""},
        {"negative BCD by LVAR D2", {0x0D, 0x13, 0xD2, 0x00, 0x10}, "-1", "m3", 2, 0, 0, ""},
        {"binary by LVAR E2", {0x0D, 0x13, 0xE2, 0xE8, 0x03}, "1", "m3", 2, 0, 0, ""},
        // combinable VIFEs describe, never scale
        {"accumulation only if positive", {0x04, 0x96, 0x3B, 1, 0, 0, 0}, "1", "m3", 2, 0, 0,
         "Accumulation only if positive contributions"},
        {"correction factor described only", {0x04, 0x84, 0x7D, 1, 0, 0, 0}, "10", "Wh", 1, 0, 0,
         "Multiplicative correction factor 10^3"},
        {"error notification", {0x04, 0x84, 0x05, 1, 0, 0, 0}, "10", "Wh", 1, 0, 0, "Slave to master error notification"},
        {"per hour", {0x01, 0x93, 0x22, 1}, "0.001", "m3", 2, 0, 0, "per hour"},
        {"input channel", {0x01, 0x93, 0x29, 1}, "0.001", "m3", 2, 0, 0, "increment per input pulse on input channel #1"},
        {"upper limit", {0x01, 0x93, 0x48, 1}, "0.001", "m3", 2, 0, 0, "upper limit value"},
        {"exceeds of lower limit", {0x01, 0x93, 0x41, 1}, "0.001", "m3", 2, 0, 0, "Number of exceeds of lower limit"},
        {"date of limit exceed", {0x01, 0x93, 0x4F, 1}, "0.001", "m3", 2, 0, 0,
         "Date/time of end of last upper limit exceed"},
        {"duration of limit exceed", {0x01, 0x93, 0x56, 1}, "0.001", "m3", 2, 0, 0,
         "Duration of last lower limit exceed (2)"},
        {"duration of", {0x01, 0x93, 0x65, 1}, "0.001", "m3", 2, 0, 0, "Duration of last (1)"},
        {"date of", {0x01, 0x93, 0x6E, 1}, "0.001", "m3", 2, 0, 0, "Date/time of begin of last"},
        {"correction 10^-6", {0x01, 0x93, 0x70, 1}, "0.001", "m3", 2, 0, 0, "Multiplicative correction factor 10^-6"},
        {"additive constant", {0x01, 0x93, 0x7B, 1}, "0.001", "m3", 2, 0, 0, "Additive correction constant 10^0 * unit"},
        {"future value", {0x01, 0x93, 0x7E, 1}, "0.001", "m3", 2, 0, 0, "future value"},
        {"VIFE without description", {0x01, 0x93, 0x3D, 1}, "0.001", "m3", 2, 0, 0, ""},
        // FB table
        {"FB energy MWh", {0x01, 0xFB, 0x01, 0x05}, "5000000", "Wh", 1, 0, 0, ""},
        {"FB energy GJ", {0x01, 0xFB, 0x08, 0x05}, "500000000", "J", 1, 0, 0, ""},
        {"FB power MW", {0x01, 0xFB, 0x29, 0x05}, "5000000", "W", 6, 0, 0, ""},
        {"FB power GJ/h", {0x01, 0xFB, 0x31, 0x02}, "2000000000", "J/h", 6, 0, 0, ""},
        {"FB volume", {0x01, 0xFB, 0x11, 0x02}, "2000", "m3", 2, 0, 0, ""},
        {"FB mass t", {0x01, 0xFB, 0x18, 0x02}, "200", "t", 3, 0, 0, ""},
        {"FB feet3", {0x01, 0xFB, 0x21, 0x02}, "0.2", "feet3", 2, 0, 0, ""},
        {"FB gallon/h", {0x01, 0xFB, 0x26, 0x02}, "2", "gallon/h", 2, 0, 0, ""},
        {"FB Fahrenheit unconverted", {0x01, 0xFB, 0x5A, 0x64}, "10", "F", 9, 0, 0, ""},
        {"FB warm limit C", {0x01, 0xFB, 0x77, 0x02}, "2", "C", 21, 46, 0, ""},
        {"FB max power count", {0x01, 0xFB, 0x7B, 0x02}, "2", "W", 21, 47, 0, ""},
        {"FB not listed: the raw number", {0x01, 0xFB, 0x40, 0x02}, "2", "", 0, 0, 0, ""},
        // FD table
        {"FD credit", {0x01, 0xFD, 0x02, 0x05}, "0.5", "", 21, 0, 0, ""},
        {"FD access number", {0x01, 0xFD, 0x08, 0x05}, "5", "", 21, 2, 0, ""},
        {"FD firmware", {0x01, 0xFD, 0x0E, 0x05}, "5", "", 21, 8, 0, ""},
        {"FD error flags", {0x01, 0xFD, 0x17, 0x05}, "5", "", 21, 17, 0, ""},
        {"FD digital input", {0x01, 0xFD, 0x1B, 0x02}, "2", "", 21, 20, 0, ""},
        {"FD first storage", {0x01, 0xFD, 0x20, 0x02}, "2", "", 21, 24, 0, ""},
        {"FD storage interval days", {0x01, 0xFD, 0x27, 0x02}, "2", "day", 21, 27, 0, ""},
        {"FD storage interval months", {0x01, 0xFD, 0x28, 0x02}, "2", "month", 21, 27, 1, ""},
        {"FD period of tariff years", {0x01, 0xFD, 0x39, 0x02}, "2", "year", 21, 31, 1, ""},
        {"FD dimensionless", {0x01, 0xFD, 0x3A, 0x07}, "7", "", 21, 32, 2, ""},
        {"FD voltage 10^-1", {0x02, 0xFD, 0x48, 0xFC, 0x08}, "230", "V", 21, 33, 0, ""},
        {"FD current 10^-3", {0x02, 0xFD, 0x59, 0xE8, 0x03}, "1", "A", 21, 34, 0, ""},
        {"FD reset counter", {0x01, 0xFD, 0x60, 0x03}, "3", "", 21, 35, 0, ""},
        {"FD battery operating time", {0x01, 0xFD, 0x6C, 0x03}, "3", "h", 21, 44, 0, ""},
        {"FD date of start of tariff", {0x02, 0xFD, 0x30, 0x3E, 0x1C}, "40177", "", 21, 29, 4, ""},
        {"FD 75 integer", {0x01, 0xFD, 0x75, 0x03}, "3", "", 21, 0, 1, ""},
        {"FD not listed: the raw number", {0x01, 0xFD, 0x7C, 0x01}, "1", "", 21, 0, 0, ""},
        // manufacturer specific
        {"manufacturer VIF", {0x01, 0xFF, 0xFF, 0x00, 0x05}, "5", "", 35, 0, 0, "Manufacturer specific VIF"},
        {"EMU voltage", {0x02, 0xFD, 0xC9, 0xFF, 0x81, 0x00, 0xE6, 0x00}, "230", "V", 21, 33, 0,
         "Manufacturer specific VIF (EMU) Voltage"},
        {"EMU current", {0x03, 0xFD, 0xD9, 0xFF, 0x82, 0x00, 0x10, 0x27, 0x00}, "10", "A", 21, 34, 0,
         "Manufacturer specific VIF (EMU) Current"},
        {"EMU power factor", {0x01, 0xFF, 0xE1, 0xFF, 0x83, 0x00, 0x5F}, "0.95", "", 35, 0, 0,
         "Manufacturer specific VIF (EMU) Power Factor x 0.01"},
        {"EMU power", {0x04, 0xAB, 0xFF, 0x81, 0x00, 0x10, 0, 0, 0}, "16", "W", 6, 0, 0,
         "Manufacturer specific VIF (EMU) Power"},
        {"EMU voltage not valid", {0x02, 0xFD, 0xC9, 0xFF, 0x81, 0x01, 0xE6, 0x00}, "NAN", "V", 21, 33, 0,
         "Manufacturer specific VIF The M-BUS ELM Data are faulty/not valid."},
        {"EMU power not valid", {0x04, 0xAB, 0xFF, 0x81, 0x02, 0x10, 0, 0, 0}, "0", "W", 6, 0, 0,
         "Manufacturer specific VIF The M-BUS ELM Data are faulty/not valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterResult r = One(c.bytes);
        // Missing data, NAN and the EMU notes on data that is not valid do not count as record
        // errors, so this text is empty for them too.
        EXPECT_EQ(r.ErrorText, "");
        EXPECT_EQ(r.ValueText, c.valueText);
        EXPECT_EQ(r.UnitText, c.unit);
        EXPECT_EQ(r.Quantity, c.quantity);
        EXPECT_EQ(r.ExtQuantity, c.ext);
        EXPECT_EQ(r.ValueType, c.valueType);
        EXPECT_EQ(r.Description, c.description);
    }
}

// Value is the number before scaling: 0x04D2 is 1234 here, while ValueText of the same record is
// 12340.
TEST(MBusVif, ValueKeepsTheRawNumber) {
    const TCounterResult r = One({0x04, 0x04, 0xD2, 0x04, 0, 0});
    EXPECT_DOUBLE_EQ(r.Value, 1234);
    // A text has no number, and Value says so with NaN, which an equality check would not find.
    EXPECT_TRUE(std::isnan(One({0x0D, 0x78, 0x01, 0x41}).Value));
}

// Failures show in two ways. Codes 6D, 6C and FD 30 turn the record into the text "Invalid Value".
// With FD 70 the failure is passed on, and the record is left with an empty text and the date-time
// type 5. ErrorText is set in both cases.
TEST(MBusVif, DateAndTimeFailures) {
    const struct {
        const char* name;
        TOctets bytes;
        const char* valueText;
        int valueType;
        const char* error;
    } cases[] = {
        {"date-time with invalid bit", {0x04, 0x6D, 0x80, 0x00, 0x21, 0x1C}, "Invalid Value", 2, "Invalid Value"},
        {"date with day 0", {0x02, 0x6C, 0x00, 0x00}, "Invalid Value", 2, "Invalid Value"},
        {"date cut short", {0x01, 0x6C, 0x01}, "Invalid Value", 2, "Invalid Value"},
        {"FD 30 as date-time", {0x04, 0xFD, 0xB0, 0x00, 0x80, 0x00, 0x21, 0x1C}, "Invalid Value", 2, "Invalid Value"},
        {"FD 70 passes the failure on", {0x04, 0xFD, 0x70, 0x80, 0x00, 0x21, 0x1C}, "", 5, "Invalid Value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterResult r = One(c.bytes);
        EXPECT_EQ(r.ValueText, c.valueText);
        EXPECT_EQ(r.ValueType, c.valueType);
        EXPECT_EQ(r.ErrorText, c.error);
    }
    // 1E is minute 30, the low five bits of 8E are hour 14, and 3E 1C is 2009-12-30. The top bit
    // of 8E, summer time, does not move the clock.
    const TCounterResult dateTime = One({0x04, 0x6D, 0x1E, 0x8E, 0x3E, 0x1C});
    EXPECT_EQ(dateTime.ValueType, 5);
    // The tolerance is in days, so 1e-9 is less than a tenth of a millisecond.
    EXPECT_NEAR(std::stod(dateTime.ValueText), Day(2009, 12, 30) + 14.5 / 24, 1e-9);
    EXPECT_EQ(dateTime.Quantity, 14);
}

// An F in the topmost digit of the record's own width is a minus sign and not a digit. The bytes
// 34 F2 read F234, which gives -234, and 10^-3 m3 makes that -0.234. In a lower place F counts as
// 15.
TEST(MBusVif, BcdWithTheSignNibbleIsNegativeInEveryWidth) {
    const struct {
        const char* name;
        TOctets record;
        const char* valueText;
        // The signed number before scaling, so it differs from valueText by the VIF's power of
        // ten.
        double value;
    } cases[] = {
        {"1 byte, temperature difference 10^-1", {0x09, 0x62, 0xF5}, "-0.5", -5},
        {"2 bytes, volume 10^-3", {0x0A, 0x13, 0x34, 0xF2}, "-0.234", -234},
        {"3 bytes, -0.2 K", {0x0B, 0x62, 0x02, 0x00, 0xF0}, "-0.2", -2},
        {"4 bytes, energy kWh", {0x0C, 0x06, 0x78, 0x56, 0x34, 0xF2}, "-2345678000", -2345678},
        {"6 bytes, energy 10 Wh", {0x0E, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF0}, "-10", -1},
        {"F below the top digit counts 15", {0x0A, 0x13, 0xF1, 0x00}, "0.151", 151},
        {"top digit 9 is positive", {0x0B, 0x62, 0x02, 0x00, 0x90}, "90000.2", 900002},
        {"error state with plain digits is a reading", {0x3A, 0x13, 0x12, 0x00}, "0.012", 12},
        {"error state, sign nibble only", {0x3A, 0x13, 0x12, 0xF0}, "-0.012", -12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterResult r = OneInFrame(c.record);
        EXPECT_EQ(r.ErrorText, "");
        EXPECT_EQ(r.ValueType, vtNumber);
        EXPECT_EQ(r.ValueText, c.valueText);
        EXPECT_DOUBLE_EQ(r.Value, c.value);
    }
    EXPECT_DOUBLE_EQ(SignedBcdToFloat(TOctets{0x02, 0x00, 0xF0}), -2);
    // Without bytes there is no top digit to look at, and the result is 0.
    EXPECT_DOUBLE_EQ(SignedBcdToFloat(TOctets{}), 0);
    // F00002 has its F in the 10^5 place: 15 * 100000 + 2.
    EXPECT_DOUBLE_EQ(BcdToFloat(TOctets{0x02, 0x00, 0xF0}), 1500002);  // the plain reading keeps its rule
}

// Bits 4 and 5 of DIFs 3A, 3C and 3D are both set, which marks a value during error state. There,
// digits such as A, B or E turn the record into an error, while plain digits and a leading sign
// nibble still make a reading, as the test above shows.
TEST(MBusVif, ErrorDigitsOfAValueDuringErrorStateAreTheRecordsError) {
    const struct {
        const char* name;
        TOctets record;
        // Printed from the highest byte down at full width: EE 00 becomes 00EE, with its leading
        // zeros.
        const char* digits;
    } cases[] = {
        {"2-byte BCD", {0x3A, 0x13, 0xEE, 0x00}, "00EE"},
        {"4-byte BCD, one digit A", {0x3C, 0x62, 0x0A, 0x00, 0x00, 0x00}, "0000000A"},
        {"variable-length BCD", {0x3D, 0x13, 0xC2, 0xB0, 0x01}, "01B0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterResult r = OneInFrame(c.record);
        EXPECT_EQ(r.ValueFunction, vfError);
        EXPECT_EQ(r.ErrorText, std::string("Value during error state: ") + c.digits);
        EXPECT_EQ(r.ValueText, c.digits);
        // The digits stay available as text, and Value is NaN so that they cannot pass for a
        // measurement.
        EXPECT_EQ(r.ValueType, vtText);
        EXPECT_TRUE(std::isnan(r.Value));
    }
    // The same digits in an instantaneous value stay a number, as ever.
    const TCounterResult plain = OneInFrame({0x0A, 0x13, 0xEE, 0x00});
    EXPECT_EQ(plain.ErrorText, "");
    // Outside the error state E counts 14: 14 * 10 + 14 = 154, times 10^-3 m3.
    EXPECT_EQ(plain.ValueText, "0.154");
}

// For a point in time the data length chooses the layout: two bytes are a date of type G, three a
// time of day J, four a date-time F and six a date-time I.
TEST(MBusVif, TimePointsByTheirDataLength) {
    // 2024-03-05 07:08:09 (a Tuesday, week 10) as type I; 07:08:09 as type J
    const TOctets typeI = {0x09, 0x08, 0x47, 0x05, 0x33, 0x0A};
    // The calendar form of the bytes above: second 9, minute 8, hour 7 in the low five bits of 47,
    // day 5, month 3 in the low half of 33; the upper half of 33 is 3, and 3 * 8 gives year 24.
    const double at = Day(2024, 3, 5) + (7 * 3600 + 8 * 60 + 9) / 86400.0;
    // The head is taken by value, so each call extends its own copy and typeI can serve many rows.
    auto with = [](TOctets head, const TOctets& data) {
        head.insert(head.end(), data.begin(), data.end());
        return head;
    };
    // The second byte holds the minute in six bits with two flags above it: bit 6 is summer time,
    // bit 7 invalid. 0x3C puts 60 into the six bits, which is out of range for a minute.
    TOctets summer = typeI;
    summer[1] |= 0x40;
    TOctets invalid = typeI;
    invalid[1] |= 0x80;
    TOctets minute60 = typeI;
    minute60[1] = 0x3C;
    const struct {
        const char* name;
        TOctets record;
        int valueType;
        double value;  // 0: "Invalid Value"
        // A VIFE that makes the value the date of an event replaces the VIF's quantity and unit:
        // power AB with 6F becomes quantity 14 without a unit. The data must be long enough for a
        // time point; the one-byte record 01 93 6E 01 in the first table stays 0.001 m3.
        int quantity;
        const char* description;
    } cases[] = {
        {"6D, 6 bytes: type I", with({0x06, 0x6D}, typeI), vtDateTime, at, 14, ""},
        {"6D, type I in summer time", with({0x06, 0x6D}, summer), vtDateTime, at, 14, ""},
        {"6D, type I with the invalid bit", with({0x06, 0x6D}, invalid), vtText, 0, 14, ""},
        {"6D, type I at minute 60", with({0x06, 0x6D}, minute60), vtText, 0, 14, ""},
        {"6D, 3 bytes: type J time of day", {0x03, 0x6D, 0x09, 0x08, 0x07}, vtTime, at - Day(2024, 3, 5), 14, ""},
        {"6D, 4 bytes: type F as before", {0x04, 0x6D, 0x1E, 0x8E, 0x3E, 0x1C}, vtDateTime,
         Day(2009, 12, 30) + 14.5 / 24, 14, ""},
        {"FD 30, 6 bytes: type I", with({0x06, 0xFD, 0x30}, typeI), vtDateTime, at, 21, ""},
        {"FD 70, 6 bytes: type I", with({0x06, 0xFD, 0x70}, typeI), vtDateTime, at, 21, ""},
        // a VIFE saying the value is the date of an event of the VIF's quantity
        {"power maximum, date/time of end of last (F)", {0x14, 0xAB, 0x6F, 0x0B, 0x0B, 0xCD, 0x13}, vtDateTime,
         Day(2014, 3, 13) + (11 * 60 + 11) / 1440.0, 14, "Date/time of end of last"},
        {"volume, date of begin of first (G)", {0x02, 0x93, 0x6A, 0x3E, 0x1C}, vtDate, Day(2009, 12, 30), 14,
         "Date/time of begin of first"},
        {"flow, date/time of first lower limit exceed (I)", with({0x06, 0xBB, 0x42}, typeI), vtDateTime, at, 14,
         "Date/time of begin of first lower limit exceed"},
        {"energy, start date/time of (J)", {0x03, 0x84, 0x39, 0x09, 0x08, 0x07}, vtTime, at - Day(2024, 3, 5), 14,
         "start date/time of"},
        {"date of end of last, not set", {0x14, 0xAB, 0x6F, 0x00, 0x00, 0x00, 0x00}, vtText, 0, 14,
         "Date/time of end of last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterResult r = OneInFrame(c.record);
        EXPECT_EQ(r.ValueType, c.valueType);
        EXPECT_EQ(r.Quantity, c.quantity);
        EXPECT_EQ(r.UnitText, "");
        EXPECT_EQ(r.Description, c.description);
        // A 0 marks a row whose time is refused. Quantity and description are checked before this,
        // so they have to survive the refusal.
        if (c.value == 0) {
            EXPECT_EQ(r.ValueText, "Invalid Value");
            EXPECT_EQ(r.ErrorText, "Invalid Value");
        } else {
            EXPECT_EQ(r.ErrorText, "");
            EXPECT_NEAR(std::stod(r.ValueText), c.value, 1e-9);
        }
    }
    // After a manufacturer-specific VIF no VIFE is one of the standard's.
    const TCounterResult manufacturer = OneInFrame({0x04, 0xFF, 0x6F, 0x0B, 0x0B, 0xCD, 0x13});
    // The data bytes are those of the power row above, where 6F made them a date; behind VIF FF
    // they are a plain number.
    EXPECT_EQ(manufacturer.Quantity, qFloat);
    EXPECT_EQ(manufacturer.ValueType, vtNumber);
    EXPECT_EQ(manufacturer.Description, "Manufacturer specific VIF");

    // Starts as false, so the true expected below can only come from the decoder.
    bool summerTime = false;
    EXPECT_TRUE(TryDecodeDateTimeI(summer, summerTime));
    EXPECT_TRUE(summerTime);
    std::string error;
    EXPECT_FALSE(TryDecodeTimeJ(TOctets{0x09, 0x3C, 0x07}, &error));
    EXPECT_EQ(error, "Invalid time 07:60:09");
}

// Each row goes through both entry points: DecodeDataRecord raises, TryDecodeDataRecord returns
// false with the same text. Both must leave the same partly filled record behind.
TEST(MBusVif, DecodeDataRecordRaisesWhatTheRecordLoopKeeps) {
    // VIB, data (LVAR first for field 13), field: the text and the class of the failure
    const struct {
        const char* name;
        // In the 30 February row 5E holds day 30 and the low year bits 2, and 02 is month 2, hence
        // 2002-02-30.
        TOctets vib, data;
        std::uint8_t field;
        const char* error;
        // True where the bytes make no possible value, false where the data format itself is not
        // supported.
        bool valueError;
    } cases[] = {
        {"long real numbers", {0x13}, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 13,
         "Feature is not currently supported. (Long real numbers)", false},
        {"FD 70 with the invalid bit", {0xFD, 0x70}, {0x80, 0x00, 0x21, 0x1C}, 4, "Invalid Value", true},
        {"FD 70 on 30 February", {0xFD, 0x70}, {0x00, 0x00, 0x5E, 0x02}, 4, "Invalid date 2002-02-30", true},
        {"FD 70 at minute 60", {0xFD, 0x70}, {0x3C, 0x0E, 0x3E, 0x1C}, 4, "Invalid time 14:60", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TSplitVif split = SplitVif(c.vib);
        TCounterResult raised;
        // The handler for value errors stands first, so that the general one cannot take them and
        // hide the difference in class.
        try {
            DecodeDataRecord(c.vib, c.data, c.field, split.Vif, split.FirstVife, raised);
            // ADD_FAILURE does not leave the loop body, so the Try variant below is still checked
            // for this row.
            ADD_FAILURE() << "accepted";
        } catch (const EMBusValueError& e) {
            EXPECT_TRUE(c.valueError);
            EXPECT_STREQ(e.what(), c.error);
        } catch (const EMBusException& e) {
            EXPECT_FALSE(c.valueError);
            EXPECT_STREQ(e.what(), c.error);
        }
        TCounterResult kept;
        std::string error;
        EXPECT_FALSE(TryDecodeDataRecord(c.vib, c.data, c.field, split.Vif, split.FirstVife, kept, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kept.ValueText, raised.ValueText);
        EXPECT_EQ(kept.Quantity, raised.Quantity);
    }
    EXPECT_FALSE(TrySplitVif(TOctets{0xFC, 0x00}));
    EXPECT_EQ(TrySplitVif(TOctets{0x93, 0x3B})->FirstVife, 0x3B);
}

// SplitVif returns codes without their extension bit: 93 becomes 13 and BB becomes 3B.
TEST(MBusVif, SplitVifRefusesVifInStringAndAnyVif) {
    EXPECT_EQ(SplitVif(TOctets{0x93, 0x3B}).Vif, 0x13);
    EXPECT_EQ(SplitVif(TOctets{0x93, 0xBB, 0x01}).FirstVife, 0x3B);
    // A FirstVife of 0 is also what a VIF without any VIFE gives.
    EXPECT_EQ(SplitVif(TOctets{0x13}).FirstVife, 0);
    // Both codes come with bit 7 clear and set, since the refusal must not depend on the extension
    // bit.
    for (std::uint8_t vif : {0x7C, 0xFC, 0x7E, 0xFE}) {
        SCOPED_TRACE(vif);
        try {
            SplitVif(TOctets{vif, 0x00});
            FAIL() << "accepted";
        } catch (const EMBusException& e) {
            EXPECT_STREQ(e.what(), "Feature is not currently supported. (Unknown VIF)");
        }
    }
}

// Numbers just past the last text, 48 and 36, give an empty string. The combinable texts have an
// index of their own: VIFE 05 in the first table yields the text that is number 36 here.
TEST(MBusVif, TextTables) {
    EXPECT_EQ(MBusExtendedVifText(0), "Credit");
    EXPECT_EQ(MBusExtendedVifText(47), "Cumul. count max power");
    EXPECT_EQ(MBusExtendedVifText(48), "");
    EXPECT_EQ(MBusCombinableVifeText(36), "Slave to master error notification");
    EXPECT_EQ(MBusQuantityText(35), "Float");
    EXPECT_EQ(MBusQuantityText(36), "");
}
