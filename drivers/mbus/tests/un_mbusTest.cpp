// Frames, number formats and the record loop of the M-Bus layers.
#include "drivers/mbus/un_mbus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace mbus;

namespace {

// An answer from address 5 with control field 08h, as a slave sends it. The CI field is left to
// the caller because it selects the structure and the byte order.
TOctets Frame(std::uint8_t ci, const TOctets& data) { return BuildLongFrame(0x08, 0x05, ci, data); }

// Gives the message of an EMBusException, or "" when the call returns normally, so a table can
// hold good and bad cases side by side. Other exceptions pass through and fail the test.
std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const EMBusException& e) {
        return e.what();
    }
    return "";
}

// Runs the record loop alone, without frame or header. Medium 7 stands in for what a header would
// supply, and the tests look for it in the records.
TCounterList Records(const TOctets& bytes, bool* more = nullptr, bool highByteFirst = false) {
    TCounterList records;
    bool follows = false;
    DecodeVariableRecords(bytes, highByteFirst, 7, records, follows);
    if (more) *more = follows;
    return records;
}

double Day(int y, int m, int d) { return mrapi::EncodeDateTime({y, m, d, 0, 0, 0, 0}); }

}  // namespace

TEST(MBusFrames, BuildsTheTelegramsOfTheMaster) {
    // The last byte but one is the sum of the bytes from the control field on, modulo 256: 40h +
    // FEh = 13Eh gives 3E. The frame count bit adds 20h to the control field, so 5B becomes 7B and
    // 53 becomes 73. L counts control, address, CI and data: 3 + 8 = 0Bh for the secondary
    // address.
    const struct {
        const char* name;
        TOctets frame, expected;
    } cases[] = {
        {"short", BuildShortFrame(0x5B, 5), {0x10, 0x5B, 0x05, 0x60, 0x16}},
        {"SND_NKE 254, checksum wraps", BuildSndNkeFrame(254), {0x10, 0x40, 0xFE, 0x3E, 0x16}},
        {"REQ_UD2 with FCB", BuildReqUd2Frame(1, true), {0x10, 0x7B, 0x01, 0x7C, 0x16}},
        {"REQ_UD2 without FCB", BuildReqUd2Frame(1, false), {0x10, 0x5B, 0x01, 0x5C, 0x16}},
        {"SND_UD with FCB", BuildSndUdFrame(3, 0x51, true, TOctets{0x01}), {0x68, 4, 4, 0x68, 0x73, 3, 0x51, 1, 0xC8, 0x16}},
        {"selection by secondary address",
         BuildSndUdFrame(kAddressSelected, kCiSelectSecondary, false,
                         SecondaryAddressToBytes(MakeSecondaryAddress(0x12345678, 0x2C2D, 0x01, 0x07))),
         {0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x07, 0x17, 0x16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame, c.expected);
    }
}

// L must fit in one byte and counts three fields besides the data: 3 + 252 = 255. The whole frame
// adds six more bytes, 261 in all; 253 data bytes would need L = 256.
TEST(MBusFrames, LongFrameHoldsZeroTo252DataBytes) {
    const TOctets empty = Frame(0x72, {});
    EXPECT_EQ(empty.size(), 9u);
    EXPECT_EQ(empty[1], 3);
    const TOctets full = Frame(0x72, TOctets(252, 0xAA));
    EXPECT_EQ(full.size(), 261u);
    EXPECT_EQ(full[1], 0xFF);
    EXPECT_NO_THROW(CheckLongFrame(full));
    EXPECT_EQ(ErrorOf([] { Frame(0x72, TOctets(253, 0)); }), "Data too long.");
}

TEST(MBusFrames, CheckRefusesWhatIsNoIntactLongFrame) {
    const TOctets good = Frame(0x72, {1, 2, 3});
    // Copies the intact frame and replaces one byte, so each case has a single fault and good
    // itself stays unchanged.
    auto with = [&](std::size_t i, std::uint8_t v) {
        TOctets f = good;
        f[i] = v;
        return f;
    };
    // Start and stop bytes are set right, so that the size alone is left to make this no long
    // frame.
    TOctets tooLong(262, 0);
    tooLong[0] = tooLong[3] = 0x68;
    tooLong.back() = 0x16;
    TOctets lCopy = with(2, 7);  // checksum still right
    // Two kinds of refusal: a wrong size, start or stop byte means it is no long frame at all,
    // while differing lengths or a wrong checksum mean a damaged one. 8 bytes is one below the
    // shortest frame. The true checksum of good is 85h, so writing 0 does break it.
    const struct {
        const char* name;
        TOctets frame;
        const char* error;
    } cases[] = {
        {"intact", good, ""},
        {"8 bytes", TOctets{0x68, 2, 2, 0x68, 8, 5, 0x72, 0x16}, "Not a MBus long frame."},
        {"262 bytes", tooLong, "Not a MBus long frame."},
        {"wrong start", with(0, 0x10), "Not a MBus long frame."},
        {"wrong second start", with(3, 0x10), "Not a MBus long frame."},
        {"wrong stop", with(good.size() - 1, 0x17), "Not a MBus long frame."},
        {"L copies differ", lCopy, "Frame is damaged."},
        {"checksum", with(good.size() - 2, 0), "Frame is damaged."},
        {"data byte flipped", with(8, 0x12), "Frame is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { CheckLongFrame(c.frame); }), c.error);
    }
}

TEST(MBusFrames, SaysWhenAnAnswerIsCompleteAndHowMuchIsMissing) {
    const TOctets frame = Frame(0x72, {1, 2, 3});  // 12 bytes
    // Missing is what the reader should still wait for. Before L can be used the count runs to the
    // first six bytes: 6 for nothing, 2 after four bytes. Later it runs to L + 6, here 12, so 11
    // bytes lack one. No value means the input cannot become a long frame, whatever follows.
    const struct {
        const char* name;
        TOctets in;
        bool complete;
        std::optional<std::size_t> missing;
    } cases[] = {
        {"nothing yet", {}, false, 6},
        {"ack", {0xE5}, false, std::nullopt},
        {"short frame", BuildShortFrame(0x08, 1), false, std::nullopt},
        {"four bytes of a long frame", TOctets(frame.begin(), frame.begin() + 4), false, 2},
        {"all but the stop byte", TOctets(frame.begin(), frame.end() - 1), false, 1},
        {"complete", frame, true, 0},
        {"one byte too many", [&] { TOctets f = frame; f.push_back(0x16); return f; }(), false, std::nullopt},
        {"complete length, checksum not yet tested", [&] { TOctets f = frame; f[f.size() - 2] ^= 1; return f; }(),
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Complete speaks of shape and length only. The last case has a wrong checksum and still
        // counts as complete, so a caller must check the frame before using it.
        EXPECT_EQ(IsLongFrameComplete(c.in), c.complete);
        EXPECT_EQ(LongFrameBytesMissing(c.in), c.missing);
    }
}

TEST(MBusFrames, ParseTakesAddressFlagsAndUserData) {
    // Bit 0 of the CI field selects the fixed structure and bit 2 the high byte first: 72h has
    // neither, 73h the first, 76h the second, 77h both.
    const struct {
        std::uint8_t ci;
        bool fixed, highByteFirst;
    } cases[] = {{0x72, false, false}, {0x73, true, false}, {0x76, false, true}, {0x77, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ci);
        TOctets frame = Frame(c.ci, {0xAA, 0xBB});
        // This overload changes its argument: the 11-byte frame is replaced by its two data bytes,
        // which the last check of the block confirms.
        const TLongFrameInfo info = ParseLongFrame(frame);
        EXPECT_EQ(info.Address, 5);
        EXPECT_EQ(info.FixedDataFlag, c.fixed);
        EXPECT_EQ(info.HighByteFirstFlag, c.highByteFirst);
        EXPECT_EQ(frame, (TOctets{0xAA, 0xBB}));

        // A named frame and not a temporary, because userData will point into it and is valid only
        // as long as it lives.
        const TOctets received = Frame(c.ci, {0xAA, 0xBB});
        TBytes userData;
        EXPECT_EQ(ParseLongFrame(received, userData).FixedDataFlag, c.fixed);
        EXPECT_EQ(userData.data(), received.data() + 7);  // a view, no copy
        EXPECT_EQ(TOctets(userData.begin(), userData.end()), (TOctets{0xAA, 0xBB}));
    }
    TBytes userData;
    // The sum 08h + 05h + 72h is 7Fh, but the frame carries 0, so this overload must check the
    // frame as the other one does.
    EXPECT_EQ(ErrorOf([&] { ParseLongFrame(TOctets{0x68, 3, 3, 0x68, 8, 5, 0x72, 0, 0x16}, userData); }),
              "Frame is damaged.");
}

// Each letter takes five bits and counts from 64: K = 11, A = 1, M = 13 gives 11 * 1024 + 1 * 32 +
// 13 = 2C2Dh. Code 0 therefore reads "@@@", character 64 three times. Of a longer text only the
// first three letters count.
TEST(MBusFrames, SecondaryAddressAndManufacturerTexts) {
    EXPECT_EQ(SecondaryAddressToText(MakeSecondaryAddress(0x12345678, 0x2C2D, 0x01, 0x07)), "12345678-2C2D-01-07");
    EXPECT_EQ(SecondaryAddressToText(MakeSecondaryAddress(0xFFFFFFFF, 0xFFFF, 0xFF, 0xFF)), "FFFFFFFF-FFFF-FF-FF");
    EXPECT_EQ(ManufacturerCodeToText(0x2C2D), "KAM");
    EXPECT_EQ(ManufacturerCodeToText(0), "@@@");
    EXPECT_EQ(TextToManufacturerCode("KAM"), 0x2C2D);
    EXPECT_EQ(TextToManufacturerCode("KAMSTRUP"), 0x2C2D);
}

TEST(MBusNumbers, ConvertsTheDataTypes) {
    // The bytes come lowest first. The BCD nibble A is not refused but weighs 10, so 1Ah is 1 * 10
    // + 10 = 20. The bytes 00 80 are 8000h, which is -32768 signed and 32768 unsigned; the sixth
    // byte alone set to 1 gives 2 to the power of 40.
    const struct {
        const char* name;
        double value, expected;
    } cases[] = {
        {"BCD", BcdToFloat(TOctets{0x78, 0x56, 0x34, 0x12}), 12345678},
        {"BCD nibble A counts 10", BcdToFloat(TOctets{0x1A}), 20},
        {"BCD empty", BcdToFloat(TOctets{}), 0},
        {"signed -1", SignedBinaryToFloat(TOctets{0xFF, 0xFF}), -1},
        {"signed -32768", SignedBinaryToFloat(TOctets{0x00, 0x80}), -32768},
        {"signed positive", SignedBinaryToFloat(TOctets{0x34, 0x12}), 0x1234},
        {"signed 64 bits", SignedBinaryToFloat(TOctets{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -2},
        {"unsigned 32768", UnsignedBinaryToFloat(TOctets{0x00, 0x80}), 32768},
        {"unsigned 48 bits", UnsignedBinaryToFloat(TOctets{0, 0, 0, 0, 0, 1}), 1099511627776.0},
        {"real 1.5", RealToFloat(TOctets{0x00, 0x00, 0xC0, 0x3F}), 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
    // A real needs all four bytes; with three the result is NaN instead of an exception.
    EXPECT_TRUE(std::isnan(RealToFloat(TOctets{0x00, 0x00, 0xC0})));
    EXPECT_EQ(LowBits(0xFF, 3), 7u);
}

TEST(MBusNumbers, DatesOfTypeGAndF) {
    // 3Eh holds day 30 in its low five bits and the year's low bits 1 above them; 1Ch holds month
    // 12 and the year's high bits 1. The year is 1 * 8 + 1 = 9, thus 2009.
    EXPECT_DOUBLE_EQ(DecodeDateG(TOctets{0x3E, 0x1C}), Day(2009, 12, 30));
    // year 60 (low bits 4, high bits 7) is 2060, year 61 is 1961
    EXPECT_DOUBLE_EQ(DecodeDateG(TOctets{0x81, 0x71}), Day(2060, 1, 1));
    // A1h gives day 1 and low year bits 5, so the year is 7 * 8 + 5 = 61, the first that belongs
    // to the 1900s.
    EXPECT_DOUBLE_EQ(DecodeDateG(TOctets{0xA1, 0x71}), Day(1961, 1, 1));
    EXPECT_THROW(DecodeDateG(TOctets{0x00, 0x00}), EMBusValueError);  // day 0
    // Day 30, month 2, year 1 * 8 + 0 = 2008. Even in a leap year the day does not exist, so the
    // calendar has to be checked and not just the bit ranges.
    EXPECT_THROW(DecodeDateG(TOctets{0x1E, 0x12}), EMBusValueError);  // 30 February
    EXPECT_THROW(DecodeDateG(TOctets{0x1E}), EMBusValueError);

    // The first two bytes hold the time, the last two a type G date. 1Eh is minute 30; 8Eh is hour
    // 14 with the top bit set for summer time.
    bool summer = false;
    // 14:30 summer time, 30 December 2009
    EXPECT_DOUBLE_EQ(DecodeDateTimeF(TOctets{0x1E, 0x8E, 0x3E, 0x1C}, summer), Day(2009, 12, 30) + 14.5 / 24);
    EXPECT_TRUE(summer);
    try {
        // 9Eh is minute 30 with the top bit set, which marks the whole value as invalid although
        // time and date would be readable.
        DecodeDateTimeF(TOctets{0x9E, 0x0E, 0x3E, 0x1C}, summer);
        FAIL() << "invalid bit accepted";
    } catch (const EMBusValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid Value");
    }
    EXPECT_THROW(DecodeDateTimeF(TOctets{0x3C, 0x0E, 0x3E, 0x1C}, summer), EMBusValueError);  // minute 60
    // Three bytes instead of four are refused too.
    EXPECT_THROW(DecodeDateTimeF(TOctets{0x1E, 0x0E, 0x3E}, summer), EMBusValueError);

    // Without raising: the same dates and the same messages.
    std::string error;
    // Dereferencing is right only because this date is valid; for a bad one the optional is empty
    // and the reason is in error.
    EXPECT_DOUBLE_EQ(*TryDecodeDateG(TOctets{0x3E, 0x1C}, &error), Day(2009, 12, 30));
    EXPECT_FALSE(TryDecodeDateG(TOctets{0x1E, 0x12}, &error));
    EXPECT_EQ(error, "Invalid date 2008-02-30");
    // The error pointer may be left out when just the outcome matters.
    EXPECT_FALSE(TryDecodeDateG(TOctets{0x1E}));
    EXPECT_FALSE(TryDecodeDateTimeF(TOctets{0x9E, 0x0E, 0x3E, 0x1C}, summer, &error));
    EXPECT_EQ(error, "Invalid Value");
    EXPECT_FALSE(TryDecodeDateTimeF(TOctets{0x3C, 0x0E, 0x3E, 0x1C}, summer, &error));
    // The message shows the fields as decoded, hour 14 and minute 60, and not a time carried over
    // to 15:00.
    EXPECT_EQ(error, "Invalid time 14:60");
}

TEST(MBusNumbers, GeneralNumberFormat) {
    // At most 15 significant digits, so 0.1 + 0.2 loses its rounding tail and reads 0.3. Plain
    // notation runs from 0.00001 up to 15 digits before the point; 1E-6 and 1E15 are the first
    // numbers on either side to take an exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},           {1, "1"},         {-1234, "-1234"},        {1.234, "1.234"},
        {0.1 + 0.2, "0.3"}, {1e-5, "0.00001"}, {1e-6, "1E-6"},          {1.5e-7, "1.5E-7"},
        {123456789012345, "123456789012345"}, {1e15, "1E15"},     {2.5e20, "2.5E20"},
        {NAN, "NAN"},       {0.000707039117813110, "0.00070703911781311"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MBusFloatToStr(c.value), c.text);
        // NaN is unequal to itself, so comparing it here would fail whatever the text.
        if (!std::isnan(c.value)) {
            EXPECT_DOUBLE_EQ(*MBusStrToFloat(c.text), std::stod(MBusFloatToStr(c.value)));
        }
    }
    // Text that is no number gives an empty optional, so it cannot be taken for 0.
    EXPECT_FALSE(MBusStrToFloat("No data"));
    EXPECT_FALSE(MBusStrToFloat(""));
}

namespace {

// The general number format as printf's %.14e rounds a number to 15
// significant digits, trailing zeros dropped: the texts of the formatter
// that came before, byte for byte.
std::string PrintfNumberText(double value) {
    // The special values come first because printf writes them differently from platform to
    // platform. The test for 0 also catches negative zero, which would otherwise get a minus sign.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    char buffer[40];
    // One digit, the point, 14 digits and the exponent: 54.321 becomes "5.43210000000000e+01". The
    // rounding happens here, before the notation is chosen.
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    std::string text = buffer;
    const bool negative = text[0] == '-';
    // With the sign gone, the first digit is always at index 0 and the point at index 1, which the
    // cutting below relies on.
    if (negative) text.erase(0, 1);
    const auto e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    // Joins the digits without the point. For 54.321 this is "543210000000000", and with the
    // trailing zeros dropped "54321"; the first digit stays in any case.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    // The exponent is that of the rounded number: 999999999999999.9 has rounded up to exponent 15
    // and is written 1E15.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        // to_string writes neither a plus sign nor leading zeros, so the "e-06" of printf becomes
        // "E-6".
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // One zero fewer than the exponent says, as the one before the point counts too: exponent
        // -5 gives "0." + "0000" + "1".
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // The digits before the point are exponent + 1. 100 has the single digit "1" and whole =
        // 3, so two zeros are appended; 54.321 has whole = 2 and is split into "54" and "321".
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        out += digits.size() <= whole ? digits + std::string(whole - digits.size(), '0')
                                      : digits.substr(0, whole) + "." + digits.substr(whole);
    }
    return out;
}

}  // namespace

TEST(MBusNumbers, NumberTextsAreThoseOfTheFormerFormatter) {
    // zero, integers, powers of ten, the exponent form's edges, rounding at
    // the 15th digit (ties to even), 4-byte reals, subnormals, NaN, infinities
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // clang-format off
        {0.0, "0"}, {-0.0, "0"}, {1, "1"}, {-1, "-1"}, {7, "7"}, {42, "42"}, {1234, "1234"}, {-1234, "-1234"},
        {100, "100"}, {1000000, "1000000"}, {999999999999999, "999999999999999"},
        {-999999999999999, "-999999999999999"}, {9999999999999999.0, "1E16"},
        {123456789012345678.0, "1.23456789012346E17"}, {9007199254740993.0, "9.00719925474099E15"},
        {1000000000000005.0, "1E15"}, {1000000000000015.0, "1.00000000000002E15"},
        {1000000000000025.0, "1.00000000000002E15"}, {1e-15, "1E-15"}, {1e-14, "1E-14"}, {1e-13, "1E-13"},
        {1e-12, "1E-12"}, {1e-11, "1E-11"}, {1e-10, "1E-10"}, {1e-9, "1E-9"}, {1e-8, "1E-8"}, {1e-7, "1E-7"},
        {1e-6, "1E-6"}, {1e-5, "0.00001"}, {1e-4, "0.0001"}, {1e-3, "0.001"}, {1e-2, "0.01"}, {1e-1, "0.1"},
        {1e1, "10"}, {1e2, "100"}, {1e3, "1000"}, {1e4, "10000"}, {1e5, "100000"}, {1e6, "1000000"},
        {1e7, "10000000"}, {1e8, "100000000"}, {1e9, "1000000000"}, {1e10, "10000000000"},
        {1e11, "100000000000"}, {1e12, "1000000000000"}, {1e13, "10000000000000"}, {1e14, "100000000000000"},
        {1e15, "1E15"}, {-1e15, "-1E15"}, {1e16, "1E16"}, {1e22, "1E22"}, {1e23, "1E23"}, {1.5e-7, "1.5E-7"},
        {-2.5e-6, "-2.5E-6"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"}, {-2.0 / 3, "-0.666666666666667"},
        {0.000707039117813110, "0.00070703911781311"}, {54.321, "54.321"},
        {41711.4659722222222, "41711.4659722222"}, {0.123456789012345, "0.123456789012345"},
        {0.1234567890123456, "0.123456789012346"}, {1.0000000000000002, "1"}, {0.9999999999999999, "1"},
        {99999999999999.99, "100000000000000"}, {999999999999999.9, "1E15"},
        {9.999999999999995e-6, "0.00001"},
        {9.9999999999999995e-6, "0.00001"}, {0.00001, "0.00001"}, {0.0000099999, "9.9999E-6"},
        {123.456e10, "1234560000000"}, {static_cast<double>(0.1f), "0.100000001490116"},
        {static_cast<double>(3.4028235e38f), "3.40282346638529E38"},
        {static_cast<double>(1.4e-45f), "1.40129846432482E-45"},
        {1.7976931348623157e308, "1.79769313486232E308"}, {-1.7976931348623157e308, "-1.79769313486232E308"},
        {2.2250738585072014e-308, "2.2250738585072E-308"}, {4.9406564584124654e-324, "4.94065645841247E-324"},
        {1e-310, "9.99999999999997E-311"}, {12345678.9, "12345678.9"}, {0.5, "0.5"}, {2.5, "2.5"},
        {INFINITY, "INF"}, {-INFINITY, "-INF"}, {NAN, "NAN"}, {-NAN, "NAN"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PrintfNumberText(c.value));
        EXPECT_EQ(MBusFloatToStr(c.value), c.text);
        // The printf version is held to the same table, so that the comparison over many numbers
        // below rests on a reference that has been tested itself.
        EXPECT_EQ(PrintfNumberText(c.value), c.text);
        // The string passed in is longer than any result, so characters left over from its former
        // content would show.
        std::string reused = "a text longer than any number text";
        MBusFloatToStr(c.value, reused);
        EXPECT_EQ(reused, c.text);
    }
}

TEST(MBusNumbers, NumberTextsAgreeWithPrintfOverManyNumbers) {
    // A fixed seed, so that a number reported once comes up again in the next run with the same
    // library.
    std::mt19937_64 random(20261227);
    std::uniform_int_distribution<std::uint64_t> bits;
    // From eight digits negative to twelve digits positive; together with the exponents from -12
    // to 9 this gives both notations.
    std::uniform_int_distribution<std::int64_t> counter(-99999999, 999999999999);
    std::uniform_int_distribution<int> exponent(-12, 9);
    int differ = 0;
    auto check = [&](double value) {
        const std::string ours = MBusFloatToStr(value), theirs = PrintfNumberText(value);
        // The right side is evaluated only for differing texts, so differ counts all of them while
        // just the first ten are reported.
        if (ours != theirs && ++differ <= 10)
            ADD_FAILURE() << value << ": " << ours << " instead of " << theirs;
    };
    for (int i = 0; i < 100000; ++i) {
        // Any 64 bits form some double. NaNs do no harm here since the texts are compared and not
        // the numbers.
        check(std::bit_cast<double>(bits(random)));  // every exponent, subnormals, NaNs
        check(ScaledByPowerOfTen(static_cast<double>(counter(random)), exponent(random)));  // meter readings
        check(std::bit_cast<float>(static_cast<std::uint32_t>(bits(random))));  // 4-byte reals
        check(static_cast<double>(counter(random)) / 86400.0 + 40000);  // day counts with a time
        // Integers below 10 to the power of 15, divided by powers from 0 to 21: the 15 digits can
        // all be significant, with the point in any place.
        check(static_cast<double>(bits(random) % 1000000000000000) / std::pow(10.0, exponent(random) + 12));
    }
    EXPECT_EQ(differ, 0);
}

TEST(MBusRecords, DibGivesFunctionStorageTariffDevice) {
    // The DIF holds storage bit 0 in bit 6 and the function in bits 4 and 5. Each DIFE adds four
    // storage bits, two tariff bits and one device bit above the earlier ones. In C4|8F|61 the
    // storage is 1, then Fh shifted by one, then 1 shifted by five; the last DIFE gives tariff 2
    // << 2 = 8 and device 1 << 1 = 2. Ten DIFEs make 1 + 10 * 4 = 41 storage bits, hence the
    // 64-bit field.
    const struct {
        const char* name;
        TOctets bytes;
        std::uint8_t function;
        std::int64_t storage;
        std::int32_t tariff, device;
        const char* difText;
    } cases[] = {
        {"DIF 84 DIFE 50", {0x84, 0x50, 0x13, 0, 0, 0, 0}, 0, 0, 1, 1, "84|50"},
        {"storage bit 0 and maximum", {0x54, 0x13, 0, 0, 0, 0}, 1, 1, 0, 0, "54"},
        {"two DIFEs", {0xC4, 0x8F, 0x61, 0x13, 0, 0, 0, 0}, 0, 0x1F + (1 << 5), 2 << 2, 2, "C4|8F|61"},
        {"value during error", {0x32, 0x13, 0, 0}, 3, 0, 0, 0, "32"},
        {"ten DIFEs, storage of 41 bits",
         {0xC1, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x0F, 0x13, 0},
         0, (std::int64_t{1} << 41) - 1, 0, 0, "C1|8F|8F|8F|8F|8F|8F|8F|8F|8F|0F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterList records = Records(c.bytes);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].ValueFunction, c.function);
        EXPECT_EQ(records[0].Storage, c.storage);
        EXPECT_EQ(records[0].Tariff, c.tariff);
        EXPECT_EQ(records[0].Device, c.device);
        EXPECT_EQ(records[0].DifText, c.difText);
        EXPECT_EQ(records[0].Medium, 7);
        EXPECT_EQ(records[0].ErrorText, "");
    }
}

TEST(MBusRecords, SpecialFunctionsEndOrSkip) {
    const TOctets volume = {0x04, 0x13, 0xE8, 0x03, 0, 0};
    // Puts the special code behind one whole record, so a count of 1 means the list ended there
    // and 2 that the decoder went on.
    auto then = [&](TOctets tail) {
        TOctets all = volume;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    bool more = true;
    // 0Fh and 1Fh both end the records, and the bytes behind them are not read as records even
    // where they look like one. They differ in more: only 1Fh says that another telegram follows.
    EXPECT_EQ(Records(then({0x0F, 0x04, 0x13, 1, 2, 3, 4}), &more).size(), 1u);
    EXPECT_FALSE(more);
    EXPECT_EQ(Records(then({0x1F, 0x04, 0x13}), &more).size(), 1u);
    EXPECT_TRUE(more);
    // 2Fh and 3Fh are passed over as single bytes, and the record behind them is decoded as usual.
    EXPECT_EQ(Records(then({0x2F, 0x2F, 0x04, 0x13, 1, 2, 3, 4}), &more).size(), 2u);
    EXPECT_EQ(Records(then({0x3F, 0x04, 0x13, 1, 2, 3, 4})).size(), 2u);

    TCounterList records;
    EXPECT_EQ(ErrorOf([&] { DecodeVariableRecords(then({0x7F, 0x04, 0x13, 1, 2, 3, 4}), false, 0, records, more); }),
              "Feature is not currently supported. (Global readout request)");
    EXPECT_EQ(records.size(), 1u);  // the records before the error stay
}

TEST(MBusRecords, RecordErrorsStayInTheRecord) {
    // Where the length of the bad record is known, its data are skipped and the next record is
    // read, so count is 2; where the data run out the list ends with it. A null dataText is not
    // compared. LVAR C2h announces two BCD bytes, and DataText keeps the LVAR in front of them.
    const struct {
        const char* name;
        TOctets bytes;
        std::size_t count;
        const char* error;       // of the first record
        const char* dataText;    // of the first record
    } cases[] = {
        {"selection for readout", {0x08, 0x13, 0x04, 0x13, 1, 0, 0, 0}, 2,
         "Feature is not currently supported. (Selection for readout)", ""},
        {"VIB ends the data", {0x04, 0x13}, 1, "Frame is damaged.", ""},
        {"VIB runs past the end", {0x04, 0x93, 0xBB}, 1, "Frame is damaged.", ""},
        {"fewer data bytes than the code needs", {0x04, 0x13, 0x01, 0x02}, 1, "Frame is damaged.", ""},
        {"LVAR C2 takes two bytes", {0x0D, 0x13, 0xC2, 0x34, 0x12, 0x04, 0x13, 1, 0, 0, 0}, 2, "", "C2|34|12"},
        {"LVAR announces more than is left", {0x0D, 0x78, 0x05, 0x41, 0x42}, 1, "Frame is damaged.", ""},
        {"long real numbers take 16 bytes after LVAR F0",
         {0x0D, 0x13, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x04, 0x13, 1, 0, 0, 0}, 2,
         "Feature is not currently supported. (Long real numbers)", nullptr},
        {"VIF 7C with an unknown unit string, the data passed over",
         {0x02, 0x7C, 0x02, 0x48, 0x52, 0x10, 0x00, 0x04, 0x13, 1, 0, 0, 0}, 2,
         "Feature is not currently supported. (Unknown VIF)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterList records = Records(c.bytes);
        ASSERT_EQ(records.size(), c.count);
        EXPECT_EQ(records[0].ErrorText, c.error);
        if (c.dataText) {
            EXPECT_EQ(records[0].DataText, c.dataText);
        }
        // The record behind a bad one must be free of errors, which shows that the decoder stepped
        // over exactly the right number of bytes.
        if (c.count == 2) {
            EXPECT_EQ(records[1].ErrorText, "");
        }
    }
}

namespace {

// Decodes a whole answer as a readout does: frame, header, records.
TCounterList AnswerRecords(std::uint8_t ci, const TOctets& records) {
    // A full 12-byte header with identification 12345678 and medium 7 precedes the records, as the
    // variable structure demands.
    TOctets data = {0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x07, 0x01, 0x00, 0x00, 0x00};
    data.insert(data.end(), records.begin(), records.end());
    // The frame is built around the bytes as given, so its length and checksum are right even when
    // the last record is cut short. The frame check lets it pass, and the record loop has to
    // notice.
    TOctets frame = Frame(ci, data);
    const TLongFrameInfo info = ParseLongFrame(frame);
    TMBusDataHeader header;
    TCounterList decoded;
    bool more = false;
    DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, decoded, more);
    return decoded;
}

// 65792 litres in either byte order.
const TOctets kVolume = {0x04, 0x13, 0x00, 0x01, 0x01, 0x00};

// Takes the first part by value, so constants such as kVolume can be extended without being
// changed.
TOctets Then(TOctets first, const TOctets& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

}  // namespace

TEST(MBusRecords, RecordCutShortByTheFrameEndIsDamagedAndHasNoValue) {
    // Each last record announces more data than are left. The whole volume record in front shows
    // that a cut at the end does not harm what came before it.
    const struct {
        const char* name;
        std::uint8_t ci;
        TOctets last;
        const char* vifText;
    } cases[] = {
        {"32-bit integer, 2 of 4 bytes", 0x72, {0x04, 0x13, 0x01, 0x02}, "13"},
        {"the same sent high byte first", 0x76, {0x04, 0x13, 0x01, 0x02}, "13"},
        {"64-bit integer, 7 of 8 bytes", 0x72, {0x07, 0x03, 1, 2, 3, 4, 5, 6, 7}, "03"},
        {"12 BCD digits, 5 of 6 bytes", 0x72, {0x0E, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55}, "06"},
        {"4-byte real, 3 of 4 bytes", 0x72, {0x05, 0x2B, 0x00, 0x00, 0x80}, "2B"},
        {"fabrication number, 1 of 4 BCD bytes", 0x72, {0x0C, 0x78, 0x12}, "78"},
        {"LVAR text, 2 of 5 characters", 0x72, {0x0D, 0xFD, 0x11, 0x05, 0x41, 0x42}, "FD|11"},
        {"LVAR BCD, 1 of 2 bytes", 0x72, {0x0D, 0x13, 0xC2, 0x12}, "13"},
        {"type F date-time, 3 of 4 bytes", 0x72, {0x04, 0x6D, 0x0B, 0x0B, 0xCD}, "6D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterList records = AnswerRecords(c.ci, Then(kVolume, c.last));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].ValueText, "65.792");
        EXPECT_EQ(records[0].ErrorText, "");
        const TCounterResult& cut = records[1];
        EXPECT_EQ(cut.ErrorText, "Frame is damaged.");
        EXPECT_EQ(cut.ValueText, "");
        // NaN and the empty text keep the bytes that did arrive from being taken for a smaller
        // reading.
        EXPECT_TRUE(std::isnan(cut.Value));
        EXPECT_EQ(cut.UnitText, "");
        EXPECT_EQ(cut.Quantity, qUnknown);
        EXPECT_EQ(cut.DataText, "");
        // DIF and VIF were complete before the data ran out, so their texts stay and tell which
        // record was cut, while unit, quantity and data remain unset.
        EXPECT_EQ(cut.VifText, c.vifText);
        EXPECT_EQ(cut.DifText, BytesToBarText(TBytes(c.last).first(1)));
    }
    // A record that ends exactly with the frame is whole.
    const TCounterList whole = AnswerRecords(0x72, Then(kVolume, {0x02, 0x13, 0x01, 0x02}));
    // 01 02 is 0201h = 513 litres, shown as 0.513 cubic metres. It is the counterpart to the cut
    // records: needing exactly the bytes that are left is no error.
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[1].ErrorText, "");
    EXPECT_EQ(whole[1].ValueText, "0.513");
}

TEST(MBusRecords, OverlongVibEndsTheRecordList) {
    // VIF 93h and ten VIFEs with the extension bit: the eleventh VIFE would
    // be one too many. Behind it lie bytes that read like records.
    const TOctets chain = {0x93, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
    // 3Bh has no extension bit and would end the chain if one more VIFE were let in; four data
    // bytes and a complete record follow. A decoder that read on would therefore return a value or
    // a third record.
    const TOctets behind = {0x3B, 0x01, 0x00, 0x00, 0x00, 0x04, 0x13, 0x02, 0x00, 0x00, 0x00};
    const struct {
        const char* name;
        TOctets record;
    } cases[] = {
        {"VIF and VIFEs", Then(Then({0x04}, chain), behind)},
        {"plain-text unit and VIFEs",
         Then(Then({0x04, 0xFC, 0x02, 0x48, 0x52}, TOctets(chain.begin() + 1, chain.end())),
              Then({0xBB}, behind))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCounterList records = AnswerRecords(0x72, Then(kVolume, c.record));
        // Exactly the volume and the failed record: once the VIB is too long, the start of the
        // next record is unknown, so nothing behind it may be decoded.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].ValueText, "65.792");
        EXPECT_EQ(records[1].DifText, "04");
        EXPECT_EQ(records[1].ErrorText, "Frame is damaged.");
        EXPECT_EQ(records[1].ValueText, "");
        EXPECT_TRUE(std::isnan(records[1].Value));
    }
    // The most a record may have: the VIF and ten VIFEs, the last one ending the VIB.
    TOctets longest = Then({0x04}, TOctets(chain.begin(), chain.end() - 1));
    // Replaces the last link of the chain by one without the extension bit: VIF 93h, nine times
    // BBh and 3Bh, which makes ten VIFEs.
    longest.push_back(0x3B);
    const TCounterList records =
        AnswerRecords(0x72, Then(longest, {0x01, 0x00, 0x00, 0x00, 0x04, 0x13, 0x02, 0, 0, 0}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ErrorText, "");
    // Eleven bytes of two hex digits each with ten bars between them: 11 * 3 - 1 = 32 characters.
    EXPECT_EQ(records[0].VifText.size(), 11u * 3 - 1);
    EXPECT_EQ(records[1].ValueText, "0.002");
}

TEST(MBusRecords, DibErrorsEndTheDecoding) {
    // Twenty bytes with the extension bit set: a DIF and 19 DIFEs, more than the ten that are
    // accepted.
    TOctets endless(20, 0x84);  // DIFEs that never end
    TCounterList records;
    bool more = false;
    EXPECT_EQ(ErrorOf([&] { DecodeVariableRecords(endless, false, 0, records, more); }), "Frame is damaged.");
    EXPECT_EQ(ErrorOf([&] { DecodeVariableRecords(TOctets{0x84, 0x80}, false, 0, records, more); }),
              "Frame is damaged.");
    // Both calls share this list. Unlike a fault in the VIB, one in the DIB is raised before a
    // record is added, so not even a failed record appears.
    EXPECT_TRUE(records.empty());
}

TEST(MBusRecords, BrokenRecordDoesNotShowThePreviousValue) {
    // The first record is 03E8h = 1000 litres, thus "1" in cubic metres; the second breaks off
    // within its VIF. If the results were not reset for each record, the 1 and its unit would show
    // up again in the second.
    const TCounterList records = Records({0x04, 0x13, 0xE8, 0x03, 0, 0, 0x04, 0x93});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ValueText, "1");
    EXPECT_EQ(records[1].ErrorText, "Frame is damaged.");
    EXPECT_EQ(records[1].ValueText, "");
    EXPECT_EQ(records[1].UnitText, "");
    EXPECT_TRUE(std::isnan(records[1].Value));
}

// DataText shows the bytes lowest first whichever way they were sent, so 00 00 03 E8 reads
// E8|03|00|00. The LVAR C2h is a length and not part of the number: it stays in front, and only 12
// 34 behind it is turned round.
TEST(MBusRecords, HighByteFirstReversesValuesButNotTheLvar) {
    const TCounterList records =
        Records({0x04, 0x13, 0, 0, 0x03, 0xE8, 0x0D, 0x78, 0xC2, 0x12, 0x34}, nullptr, true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ValueText, "1");
    EXPECT_EQ(records[0].DataText, "E8|03|00|00");
    EXPECT_EQ(records[1].DataText, "C2|34|12");
    EXPECT_EQ(records[1].ValueText, "1234");
}

TEST(MBusStructures, VariableHeader) {
    // Identification in bytes 0 to 3 and manufacturer in 4 and 5, low byte first, then version,
    // medium, 2Ah as a byte not checked here, status, and two more bytes. The records start at
    // index 12.
    const TOctets data = {0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x04, 0x2A, 0x10, 0, 0,
                          0x04, 0x13, 0xE8, 0x03, 0, 0};
    TMBusDataHeader header;
    TCounterList records;
    // Starts as true, so that the false expected below must have been written by the decoder.
    bool more = true;
    DecodeVariableDataStructure(data, false, header, records, more);
    EXPECT_EQ(header.IdentNumber, 0x12345678u);
    EXPECT_EQ(header.ManufacturerCode, 0x2C2D);
    EXPECT_EQ(header.ManufacturerText, "KAM");
    EXPECT_EQ(header.Version, 1);
    EXPECT_EQ(header.Medium, 4);
    EXPECT_EQ(header.Status, 0x10);
    ASSERT_EQ(records.size(), 1u);
    // A record has no medium of its own in these bytes; it gets the one from the header.
    EXPECT_EQ(records[0].Medium, 4);
    EXPECT_FALSE(more);

    // Only fields of more than one byte depend on the byte order, so the four identification bytes
    // and the two of the manufacturer are turned round and the rest stays.
    TOctets swapped = data;
    std::swap(swapped[0], swapped[3]);
    std::swap(swapped[1], swapped[2]);
    std::swap(swapped[4], swapped[5]);
    // Just the 12 header bytes: an answer without any record is valid, while the 11 bytes below
    // are one too few.
    DecodeVariableDataStructure(TOctets(swapped.begin(), swapped.begin() + 12), true, header, records, more);
    EXPECT_EQ(header.IdentNumber, 0x12345678u);
    EXPECT_EQ(header.ManufacturerCode, 0x2C2D);

    EXPECT_EQ(ErrorOf([&] { DecodeVariableDataStructure(TOctets(11, 0), false, header, records, more); }),
              "Frame is damaged.");
}

TEST(MBusStructures, FixedStructure) {
    const double today = Day(2026, 6, 15);
    // status 00: BCD values, current; unit 5 counts kWh, unit 41 litres
    const TOctets data = {0x93, 0x92, 0x91, 0x90, 0x10, 0x00, 0x05, 0x29, 0x31, 0x65, 0x00, 0x00, 0x69, 0x00, 0x00, 0x00};
    TMBusDataHeader header;
    TCounterList records;
    DecodeFixedDataStructure(data, false, header, records, today);
    // The identification is BCD, so its digits are read as hex: 93 92 91 90, low byte first, is
    // 90919293.
    EXPECT_EQ(header.IdentNumber, 0x90919293u);
    // Both unit bytes have their top two bits clear, which makes medium code 0. The header reports
    // 15 for it, while the records keep the 0, as checked further down.
    EXPECT_EQ(header.Medium, 15);
    EXPECT_EQ(header.ManufacturerText, "");
    ASSERT_EQ(records.size(), 2u);
    // 31 65 is BCD 6531; counted in kWh and given in Wh this is 6531000. The 69 litres of the
    // second counter become 0.069 cubic metres in the same way.
    EXPECT_EQ(records[0].ValueText, "6531000");
    EXPECT_EQ(records[0].UnitText, "Wh");
    EXPECT_EQ(records[0].Quantity, qEnergy);
    EXPECT_EQ(records[0].ValueFunction, vfCurrent);
    EXPECT_EQ(records[1].ValueText, "0.069");
    EXPECT_EQ(records[1].UnitText, "m3");
    EXPECT_EQ(records[1].Quantity, qVolume);
    EXPECT_EQ(records[0].Medium, 0);

    // The structure has exactly 16 bytes: eight in front and two counters of four. One byte less
    // is already refused.
    EXPECT_EQ(ErrorOf([&] { DecodeFixedDataStructure(TOctets(15, 0), false, header, records, today); }),
              "Frame is damaged.");
    EXPECT_EQ(ErrorOf([&] { DecodeFixedDataStructure(TOctets(5, 0), false, header, records, today); }),
              "Frame is damaged.");
}

TEST(MBusStructures, FixedCountersByStatusAndUnit) {
    const double today = Day(2026, 6, 15);
    // Builds the 16 bytes from the fields that vary. Each counter must be given with four bytes,
    // otherwise the total length is wrong and the decoder raises.
    auto decode = [&](std::uint8_t status, std::uint8_t mu1, std::uint8_t mu2, TOctets c1, TOctets c2) {
        TOctets data = {1, 0, 0, 0, 0, status, mu1, mu2};
        data.insert(data.end(), c1.begin(), c1.end());
        data.insert(data.end(), c2.begin(), c2.end());
        TMBusDataHeader header;
        TCounterList records;
        DecodeFixedDataStructure(data, false, header, records, today);
        return records;
    };
    // Binary values (status bit 0), at a fixed date (bit 1); counter 2 historic in the same unit.
    auto r = decode(0x03, 0x02, 62, {0xE8, 0x03, 0, 0}, {0xD0, 0x07, 0, 0});
    // E8 03 read as binary is 1000; as BCD it would be something else, so this also shows that
    // status bit 0 is obeyed.
    EXPECT_EQ(r[0].ValueText, "1000");
    EXPECT_EQ(r[0].ValueFunction, vfFixedDate);
    EXPECT_EQ(r[1].ValueText, "2000");
    // Unit code 62 names no unit but says that the second counter is a historic value in the unit
    // of the first, here Wh.
    EXPECT_EQ(r[1].UnitText, "Wh");
    EXPECT_EQ(r[1].ValueFunction, vfHistoric);

    // Medium bits: both bytes' top bits form the code (2 + 4 * 1 = 6, hot water).
    r = decode(0x00, 0x80 | 56, 0x40 | 57, {0x50, 0x21, 0, 0}, {0x12, 0, 0, 0});
    // The unit code is in the low six bits, the medium bits lie above it: B8h is unit 56 with
    // medium bits 2, 79h is unit 57 with medium bits 1.
    EXPECT_EQ(r[0].Medium, 6);
    // 50 21 is BCD 2150, and unit 56 counts thousandths, hence 2.15.
    EXPECT_EQ(r[0].ValueText, "2.15");
    EXPECT_EQ(r[0].Quantity, qTemperature);
    EXPECT_EQ(r[1].Quantity, qHcaUnits);
    EXPECT_EQ(r[1].ValueType, vtInteger);

    // Time and date without a year: a date after today lies in the year before.
    r = decode(0x00, 0x00, 0x01, {0x56, 0x34, 0x12, 0}, {0x24, 0x12, 0, 0});
    EXPECT_EQ(r[0].ValueType, vtTime);
    // A time is given as a fraction of a day; 56 34 12 holds seconds, minutes and hours as BCD,
    // that is 12:34:56.
    EXPECT_DOUBLE_EQ(std::stod(r[0].ValueText), (12 * 3600 + 34 * 60 + 56) / 86400.0);
    EXPECT_EQ(r[1].ValueType, vtDate);
    // 24 12 is 24 December. Seen from 15 June 2026 that day is still to come, so the reading must
    // be from 2025; 1 June below has passed and stays in 2026.
    EXPECT_DOUBLE_EQ(std::stod(r[1].ValueText), Day(2025, 12, 24));
    r = decode(0x00, 0x01, 0x01, {0x01, 0x06, 0, 0}, {0x00, 0x05, 0, 0});
    EXPECT_DOUBLE_EQ(std::stod(r[0].ValueText), Day(2026, 6, 1));
    // Day 00 keeps the type of a date with a fixed value and puts the message in ErrorText.
    // Impossible dates and times such as 31 February below put the message in ValueText, and that
    // date becomes a text.
    EXPECT_EQ(r[1].ErrorText, "Invalid Value");  // day 00
    EXPECT_DOUBLE_EQ(std::stod(r[1].ValueText), Day(1899, 12, 31));
    EXPECT_EQ(r[1].ValueType, vtDate);
    r = decode(0x00, 0x00, 0x01, {0x00, 0x61, 0x25, 0}, {0x31, 0x02, 0, 0});
    EXPECT_EQ(r[0].ValueText, "Invalid Value");  // 25:61
    EXPECT_EQ(r[1].ValueText, "Invalid Value");  // 31 February
    EXPECT_EQ(r[1].ValueType, vtText);
}

TEST(MBusRecords, FindRecordByPattern) {
    // Two records that begin with the same DIF and VIF but have chains of different length: AB FF
    // 81 00 against AB 00.
    TCounterList records = Records({0x04, 0xAB, 0xFF, 0x81, 0x00, 1, 0, 0, 0, 0x04, 0xAB, 0x00, 2, 0, 0, 0});
    ASSERT_EQ(records.size(), 2u);
    // The first record also begins with 04|AB but has three bytes behind it where the pattern
    // allows one, so the match must cover the whole chain and the second record is found.
    EXPECT_EQ(FindRecordByPattern(records, 12), 1);  // "04|AB" plus one byte
    EXPECT_EQ(FindRecordByPattern(records, 9), 0);   // "04|AB|FF|81" plus one byte
    // The result is an index into the list, so 0 is a match and -1 says there is none. A negative
    // pattern number gives -1 as well.
    EXPECT_EQ(FindRecordByPattern(records, 0), -1);
    EXPECT_EQ(FindRecordByPattern(records, 27), -1);
    EXPECT_EQ(FindRecordByPattern(records, -1), -1);
}
