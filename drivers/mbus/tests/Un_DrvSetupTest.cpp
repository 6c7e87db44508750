/*
 * Pins down the text format, the validity rules, the summaries and the comparisons of the M-Bus
 * channel and meter setups. Channel texts are lists of id and value, meter texts lists of group,
 * id and value. The tests decode a text into a record, encode records over empty or foreign texts,
 * and compare the result with literal strings, so a change of order, quoting or default shows up
 * at once. Tables of cases cover the errors and the limits. The overloads that write into a
 * char16_t buffer are checked as well, above all for leaving it alone when they throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/tests/SetupCodecTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

using namespace mbus;

namespace {

// Values with quotes or commas are quoted for the list and their inner quotes doubled. The six
// quotes after 262155 thus stand for a value of two quotes, an empty command inside quotes of its
// own, and 262167 holds "2400,300" with its quotes. The last comma belongs to 262173, whose value
// is empty.
const std::string kDefaultChannelText =
    "0,1,262144,0,262145,3,262146,1,262147,,262148,1001,262149,,262150,0,262151,2400,262152,,262153,T,"
    "262154,1,262155,\"\"\"\"\"\",262156,\"\"\"\"\"\",262157,+++,262158,2400,262159,E,262160,8,262161,1,"
    "262162,0,262163,-1,262164,0,262165,250,262166,1,262167,\"\"\"2400,300\"\"\",262168,-1,262169,-1,"
    "262170,0,262171,1001,262172,0,262173,";

// Read in threes: 0,1,1 then 0,2,0 then 0,3,254, after which group 1 runs from 262145 to 262150.
// The final value is empty, hence the comma at the end.
const std::string kDefaultMeterText =
    "0,1,1,0,2,0,0,3,254,1,262145,-1,1,262146,0,1,262147,2400,1,262148,,"
    "1,262149,0,1,262150,";

// These three fix the record type of the shared helpers. A codec that answers false is reported as
// a failure, but the test goes on with the record.
TDrvChannelSetup Decoded(std::string_view text) { return setuptest::DecodedChannel<TDrvChannelSetup>(text); }
TDrvMeterSetup DecodedMeter(std::string_view text) { return setuptest::DecodedMeter<TDrvMeterSetup>(text); }
TDrvChannelSetup Unusual() { return setuptest::UnusualChannelSetup<TDrvChannelSetup>(); }

}  // namespace

TEST(MBusChannelSetup, EmptyTextGivesTheDefaultsWhichAreValidAndEncodeInParamIdOrder) {
    const TDrvChannelSetup s = Decoded("");
    TDrvChannelSetup expected;
    // Set by hand, so the decoder has to supply 1001 for an empty text whatever a fresh record
    // holds.
    expected.LocalPort = 1001;
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.ScanBaudRates, "2400,300");
    EXPECT_TRUE(IsChannelSetupValid(s));
    EXPECT_EQ(ChannelSetupSummary(s), "COM1");
    EXPECT_EQ(ChannelSetupToStr("", s), kDefaultChannelText);
    EXPECT_EQ(Decoded(kDefaultChannelText), s);
}

TEST(MBusChannelSetup, RoundTripsAndEncodesTheSameTextTwice) {
    const TDrvChannelSetup s = Unusual();
    const std::string text = ChannelSetupToStr("", s);
    EXPECT_EQ(Decoded(text), s);
    // Encoding over its own output must replace each value where it stands; appending instead
    // would make the text grow with every save.
    EXPECT_EQ(ChannelSetupToStr(text, s), text);
    // The command contains a comma. It is first put in quotes of its own, and the list quoting
    // then doubles these and adds an outer pair, which gives three on either side.
    EXPECT_NE(text.find("262155,\"\"\"AT&FU1,ATE0\"\"\""), std::string::npos);
    EXPECT_NE(text.find("262145,2.5,"), std::string::npos);
    EXPECT_NE(text.find("262153,P,"), std::string::npos);

    // A command of the full 31 characters keeps all of them.
    TDrvChannelSetup full;
    // The encoder's own quotes make the stored value 33 characters long, so the limit of 31 must
    // apply to the command without them.
    full.InitCommand = std::string(30, 'A') + "Z";
    EXPECT_EQ(Decoded(ChannelSetupToStr("", full)).InitCommand, full.InitCommand);
}

TEST(MBusChannelSetup, ForeignPairStaysFirstAndUnchanged) {
    // A value with a comma and quotes: it has to come back in its original quoting, not split or
    // quoted anew.
    const std::string foreign = "999,\"keep, me\"";
    const std::string text = ChannelSetupToStr(foreign, Unusual());
    EXPECT_EQ(text.substr(0, foreign.size() + 1), foreign + ",");
    // The driver's own pairs start right after the foreign one, with id 0 and the version 1.
    EXPECT_EQ(text.substr(foreign.size() + 1, 4), "0,1,");
    EXPECT_EQ(Decoded(text), Unusual());

    // Known pairs are updated where they stand, between foreign ones.
    const std::string mixed = "999,a,262148,5,998,b";
    const std::string merged = ChannelSetupToStr(mixed, Decoded(""));
    // The 5 after 262148 becomes the record's 1001 in place, 998,b keeps its position, and the ids
    // not yet in the text follow from 0 on. The 26 characters end just after that first appended
    // id.
    EXPECT_EQ(merged.substr(0, 26), "999,a,262148,1001,998,b,0,");
}

TEST(MBusChannelSetup, DecodingRules) {
    EXPECT_EQ(Decoded("262148,1024").LocalPort, 1024);
    // 262171 wins over 262148 when both are there, unless it is 0, as the next line shows.
    EXPECT_EQ(Decoded("262148,1024,262171,5000").LocalPort, 5000);
    EXPECT_EQ(Decoded("262148,1024,262171,0").LocalPort, 1024);
    // The command is accepted with or without quotes of its own; both forms give ATZ.
    EXPECT_EQ(Decoded("262155,ATZ").InitCommand, "ATZ");
    EXPECT_EQ(Decoded("262155,\"\"\"ATZ\"\"\"").InitCommand, "ATZ");
    // The host is cut to 15 characters without an error.
    EXPECT_EQ(Decoded("262147,a.very.long.host.name").Host, "a.very.long.hos");
    // Of two pairs with the same id the later one counts, and $ marks a hexadecimal number: $10 is
    // 16.
    EXPECT_EQ(Decoded("262146,2,262146,$10").ComNumber, 16);
    // Just the low byte is kept, 257 - 256 = 1, whereas 262144 with 300 is a range error in the
    // next test.
    EXPECT_EQ(Decoded("262170,257").TransportProtocol, 1);
    // The first character decides; the rest of the word is dropped.
    EXPECT_EQ(Decoded("262153,Pulse").DialMode, U'P');
    // Case does not matter for the word, and the numbers 0 and 5 are accepted for 262168 and
    // 262172, where the default text has -1 and 0.
    EXPECT_EQ(Decoded("262150,tRuE,262168,0,262172,5").UseConverter, true);
    EXPECT_EQ(Decoded("262145,1e1").TimeoutScale, 10.0);
    // A foreign ParamID at the end without its value is skipped.
    EXPECT_EQ(Decoded("262146,4,777").ComNumber, 4);

    // An unknown channel type still decodes and is kept as it is. It is the validity check that
    // turns it down, and the summary is empty.
    const TDrvChannelSetup four = Decoded("262144,4");
    EXPECT_EQ(four.ChannelType, 4);
    EXPECT_FALSE(IsChannelSetupValid(four));
    EXPECT_EQ(ChannelSetupSummary(four), "");
}

TEST(MBusChannelSetup, DecodingErrors) {
    // Convert means the id or value cannot be read as its type, Range that it can be read but does
    // not fit the field or has no character to take, List that a known id is the last item and has
    // no value.
    enum Error { Convert, Range, List };
    const struct {
        const char* text;
        // Near misses worth keeping apart: "262159," has an empty value and is a Range error,
        // while "262146" has none at all and is a List error. 9999999999 is too large for 32 bits
        // yet counts as Convert, not Range. The quoted "3,5" is one value, refused because the
        // decimal sign is a point.
        Error error;
    } cases[] = {{"abc,1", Convert},
                 {"262146,x", Convert},
                 {"262145,\"3,5\"", Convert},
                 {"262150,maybe", Convert},
                 {"262144,300", Range},
                 {"262160,-1", Range},
                 {"262153,\"\"", Range},
                 {"262159,", Range},
                 {"262146", List},
                 {"0,1,262148", List},
                 {"262164,9999999999", Convert}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh record per case, since a throw may leave it half filled.
        TDrvChannelSetup s;
        switch (c.error) {
            case Convert:
                EXPECT_THROW(StrToChannelSetup(c.text, s), mrapi::EConvertError);
                break;
            case Range:
                EXPECT_THROW(StrToChannelSetup(c.text, s), std::range_error);
                break;
            case List:
                EXPECT_THROW(StrToChannelSetup(c.text, s), mrapi::EListError);
                break;
        }
    }
}

TEST(MBusChannelSetup, ValidityRules) {
    const TDrvChannelSetup base = Decoded("");
    TDrvChannelSetup modem = Unusual();
    // The modem cases each spoil one field of this record. Were it invalid to begin with, all
    // those expecting false would pass without testing anything.
    ASSERT_TRUE(IsChannelSetupValid(modem));
    // Each row changes a copy of a valid record, so the named field alone decides the outcome. The
    // rows mark the limits: scale from 1 up, modem data bits 7 but not 0 or 9, scan addresses up
    // to 250 with the start not above the end. A host is demanded for TCP/IP but not for the
    // concentrator, and a negative port is refused even on the default COM1 record.
    const struct {
        const char* name;
        TDrvChannelSetup setup;
        void (*change)(TDrvChannelSetup&);
        bool valid;
    } cases[] = {
        {"version 2", base, [](TDrvChannelSetup& s) { s.Version = 2; }, false},
        {"scale below 1", base, [](TDrvChannelSetup& s) { s.TimeoutScale = 0.99; }, false},
        {"scale 1", base, [](TDrvChannelSetup& s) { s.TimeoutScale = 1.0; }, true},
        {"serial on COM0", base, [](TDrvChannelSetup& s) { s.ComNumber = 0; }, false},
        {"TCP without host", base, [](TDrvChannelSetup& s) { s.ChannelType = ctTcpIp; }, false},
        {"TCP with host", base,
         [](TDrvChannelSetup& s) {
             s.ChannelType = ctTcpIp;
             s.Host = "127.0.0.1";
         },
         true},
        {"concentrator", base, [](TDrvChannelSetup& s) { s.ChannelType = ctConcentrator; }, true},
        {"modem data bits 0", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 0; }, false},
        {"modem data bits 9", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 9; }, false},
        {"modem data bits 7", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 7; }, true},
        {"modem without number", modem, [](TDrvChannelSetup& s) { s.DialNumber.clear(); }, false},
        {"modem dial mode X", modem, [](TDrvChannelSetup& s) { s.DialMode = U'X'; }, false},
        {"modem parity S", modem, [](TDrvChannelSetup& s) { s.ModemParity = U'S'; }, true},
        {"modem parity x", modem, [](TDrvChannelSetup& s) { s.ModemParity = U'x'; }, false},
        {"modem stop bits 3", modem, [](TDrvChannelSetup& s) { s.ModemStopBits = "3"; }, false},
        {"modem stop bits 2", modem, [](TDrvChannelSetup& s) { s.ModemStopBits = "2"; }, true},
        {"modem dial count 0", modem, [](TDrvChannelSetup& s) { s.DialCount = 0; }, false},
        {"modem speed 0", modem, [](TDrvChannelSetup& s) { s.ModemBaudRate = 0; }, false},
        {"scan to 251", base, [](TDrvChannelSetup& s) { s.ScanTo = 251; }, false},
        {"scan 5 to 4", base,
         [](TDrvChannelSetup& s) {
             s.ScanFrom = 5;
             s.ScanTo = 4;
         },
         false},
        {"scan 250 to 250", base,
         [](TDrvChannelSetup& s) {
             s.ScanFrom = 250;
             s.ScanTo = 250;
         },
         true},
        {"no retry", base, [](TDrvChannelSetup& s) { s.RetryCount = 0; }, false},
        {"negative port", base, [](TDrvChannelSetup& s) { s.Port = -1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The change works on a copy, which leaves the table row as written.
        TDrvChannelSetup s = c.setup;
        c.change(s);
        EXPECT_EQ(IsChannelSetupValid(s), c.valid);
    }
}

TEST(MBusChannelSetup, Summaries) {
    TDrvChannelSetup s = Unusual();
    // The speed shown is BaudRate, 9600, not the 19200 of ModemBaudRate.
    EXPECT_EQ(ChannelSetupSummary(s), "Dial Number 0049 30 1234, COM7, 9600 bps");
    // Changing the type alone is enough: the record keeps the fields of all types, and the summary
    // picks those of the current one.
    s.ChannelType = ctTcpIp;
    EXPECT_EQ(ChannelSetupSummary(s), "Host 10.1.2.3,  port 4001");
    s.ChannelType = ctConcentrator;
    EXPECT_EQ(ChannelSetupSummary(s), "tBVN http://127.0.0.1:8080/mbus?x=1");
}

// One field changed on the other side; the parity emulation counts only when asked.
TEST(MBusChannelSetup, SameChannelAndSameMedium) {
    TDrvChannelSetup tcp;
    tcp.ChannelType = ctTcpIp;
    tcp.Host = "127.0.0.1";
    TDrvChannelSetup udp = tcp;
    udp.TransportProtocol = tpUdp;
    TDrvChannelSetup modem;
    modem.ChannelType = ctModem;
    TDrvChannelSetup concentrator;
    concentrator.ChannelType = ctConcentrator;
    // The scan range counts in the comparison only while the wildcard scan is off, so that case
    // needs a base record of its own.
    TDrvChannelSetup fixedScan;
    fixedScan.UseWildcardScan = false;
    struct Case {
        const char* name;
        TDrvChannelSetup own;
        void (*change)(TDrvChannelSetup&);
        // Expected answers of IsSameChannelSetup without and with the parity emulation, then of
        // UsesSameMedium. A field matters only where the channel uses it: LocalPort tells UDP
        // channels apart but not TCP ones. The medium is the narrower question, settled in these
        // rows by the COM number, the host or the UDP local port. So a serial and a modem channel
        // both on COM1 share one although their setups differ.
        bool same, sameWithParity, sameMedium;
    } cases[] = {
        {"unchanged", tcp, [](TDrvChannelSetup&) {}, true, true, true},
        {"timeout scale", tcp, [](TDrvChannelSetup& s) { s.TimeoutScale = 2; }, false, false, true},
        {"serial COM", {}, [](TDrvChannelSetup& s) { s.ComNumber = 2; }, false, false, false},
        {"serial speed", {}, [](TDrvChannelSetup& s) { s.BaudRate = 9600; }, true, true, true},
        {"host", tcp, [](TDrvChannelSetup& s) { s.Host = "127.0.0.2"; }, false, false, false},
        {"TCP to UDP", tcp, [](TDrvChannelSetup& s) { s.TransportProtocol = tpUdp; }, false, false, true},
        {"TCP local port", tcp, [](TDrvChannelSetup& s) { s.LocalPort = 7; }, true, true, true},
        {"UDP local port", udp, [](TDrvChannelSetup& s) { s.LocalPort = 7; }, false, false, false},
        {"converter password", tcp, [](TDrvChannelSetup& s) { s.ConverterPassword = "x"; }, false, false,
         true},
        {"parity emulation", tcp, [](TDrvChannelSetup& s) { s.EmulateParityBit = true; }, true, false, true},
        {"modem init", modem, [](TDrvChannelSetup& s) { s.InitCommand = "ATZ"; }, false, false, true},
        {"modem COM", modem, [](TDrvChannelSetup& s) { s.ComNumber = 3; }, false, false, false},
        {"concentrator address", concentrator, [](TDrvChannelSetup& s) { s.HttpAddress = "x"; }, false, false,
         true},
        {"wildcard scan", {}, [](TDrvChannelSetup& s) { s.UseWildcardScan = false; }, false, false, true},
        {"scan range, wildcard", {}, [](TDrvChannelSetup& s) { s.ScanTo = 5; }, true, true, true},
        {"scan range, fixed", fixedScan, [](TDrvChannelSetup& s) { s.ScanTo = 5; }, false, false, true},
        {"scan speeds", {}, [](TDrvChannelSetup& s) { s.ScanBaudRates = "300"; }, false, false, true},
        {"channel type", {}, [](TDrvChannelSetup& s) { s.ChannelType = ctModem; }, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDrvChannelSetup other = c.own;
        c.change(other);
        EXPECT_EQ(IsSameChannelSetup(c.own, other, false), c.same);
        EXPECT_EQ(IsSameChannelSetup(c.own, other, true), c.sameWithParity);
        EXPECT_EQ(UsesSameMedium(c.own, other), c.sameMedium);
    }
}

TEST(MBusChannelSetup, BufferEncoderRefusesAnOverlongTextAndKeepsTheBuffer) {
    // Zero-filled, so the text copied in below is already terminated.
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
    // The foreign pair takes 4906 units and fits by itself. With a comma and some 310 units of the
    // driver's own pairs the result would be over 5200, more than the buffer takes.
    const std::u16string foreign = u"999,\"" + std::u16string(4900, u'x') + u"\"";
    std::copy(foreign.begin(), foreign.end(), buffer.begin());
    const auto before = buffer;
    EXPECT_THROW(ChannelSetupToStr(buffer.data(), Decoded("")), mrapi::EMrapiError);
    // The whole buffer is compared, not just its text: the length has to be checked before the
    // first unit is written.
    EXPECT_EQ(buffer, before);

    std::vector<char16_t> empty(kMrapiSetupBufferUnits, 0);
    // A buffer starting with zero reads as an empty text, so the result must equal that of the
    // string overload.
    ChannelSetupToStr(empty.data(), Decoded(""));
    EXPECT_EQ(mrapi::ReadSetupText(empty.data()), kDefaultChannelText);
    TDrvChannelSetup back;
    EXPECT_TRUE(StrToChannelSetup(empty.data(), back));
    EXPECT_EQ(back, Decoded(""));
}

TEST(MBusMeterSetup, DefaultsRoundTripAndForeignTriples) {
    const TDrvMeterSetup d = DecodedMeter("");
    EXPECT_EQ(d, TDrvMeterSetup{});
    EXPECT_EQ(d.Address, 254);
    EXPECT_TRUE(IsMeterSetupValid(d));
    EXPECT_EQ(MeterSetupToStr("", d), kDefaultMeterText);

    TDrvMeterSetup s;
    s.MeterType = 419;
    s.Address = 5;
    // Needs more than 32 bits, so a narrower step anywhere on the way would lose digits. The text
    // below has it in decimal.
    s.SecondaryAddress = 0x0704'2C2D'1234'5678LL;
    s.UseSecondaryAddress = true;
    s.BaudRate = 300;
    s.ConcentratorAddress = "A 1";
    s.Manufacturer = "ABC";
    s.Medium = 7;
    // One triple has the driver's group 0 but an id it does not know, the other a foreign group.
    // Both must survive, and in front.
    const std::string foreign = "0,4,site,2,1,x";
    const std::string text = MeterSetupToStr(foreign, s);
    EXPECT_EQ(text.substr(0, foreign.size() + 1), foreign + ",");
    EXPECT_EQ(DecodedMeter(text), s);
    EXPECT_EQ(MeterSetupToStr(text, s), text);
    EXPECT_NE(text.find("1,262145,505577630262908536,"), std::string::npos);
}

TEST(MBusMeterSetup, DecodingRulesAndErrors) {
    // An unreadable address falls back to 254 instead of throwing, unlike the meter type in
    // "0,2,z" below.
    EXPECT_EQ(DecodedMeter("0,3,x").Address, 254);
    EXPECT_EQ(DecodedMeter("0,3,7,0,3,9").Address, 9);
    // Sixteen hexadecimal F fill all 64 bits, which as a signed number is -1, the value the
    // default text has for this id.
    EXPECT_EQ(DecodedMeter("1,262145,$FFFFFFFFFFFFFFFF").SecondaryAddress, -1);
    // Group-0 ids of other drivers and other groups are skipped, also cut short.
    EXPECT_EQ(DecodedMeter("0,5,1,3,2,9,0,2,7,0,4").MeterType, 7);

    enum Error { Convert, List };
    const struct {
        const char* text;
        // Group, id and value each have to be readable. "0,2" ends before the value of a known id,
        // "0,1,1,1" and "5" end after a group without an id; that is an error even for the unknown
        // group 5.
        Error error;
    } cases[] = {{"x,1,1", Convert},       {"0,y,1", Convert}, {"0,2,z", Convert}, {"1,262145,1.5", Convert},
                 {"1,262146,no", Convert}, {"0,2", List},      {"0,1,1,1", List},  {"5", List}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDrvMeterSetup s;
        if (c.error == Convert)
            EXPECT_THROW(StrToMeterSetup(c.text, s), mrapi::EConvertError);
        else
            EXPECT_THROW(StrToMeterSetup(c.text, s), mrapi::EListError);
    }
}

TEST(MBusMeterSetup, EncoderRefusesABufferWithABadGroupAndKeepsIt) {
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
    const std::u16string bad = u"x,1,1";
    std::copy(bad.begin(), bad.end(), buffer.begin());
    // Merging reads the old text first, and x is no group number. The exception must come before
    // anything is written, so the text is found unchanged below.
    EXPECT_THROW(MeterSetupToStr(buffer.data(), TDrvMeterSetup{}), mrapi::EConvertError);
    EXPECT_EQ(mrapi::ReadSetupText(buffer.data()), "x,1,1");
}

TEST(MBusMeterSetup, ValidityAndSummary) {
    // Valid are 0 to 250 and 254; the rows stand on both sides of each limit.
    for (const auto& [address, valid] : std::vector<std::pair<int, bool>>{{0, true},
                                                                          {250, true},
                                                                          {251, false},
                                                                          {252, false},
                                                                          {253, false},
                                                                          {254, true},
                                                                          {255, false},
                                                                          {-1, false}}) {
        SCOPED_TRACE(address);
        TDrvMeterSetup s;
        s.Address = address;
        EXPECT_EQ(IsMeterSetupValid(s), valid);
    }
    TDrvMeterSetup s;
    s.Version = 0;
    EXPECT_FALSE(IsMeterSetupValid(s));
    // Decoding lets 251 through without an error, so callers must ask for validity separately.
    s = DecodedMeter("0,3,251");
    EXPECT_FALSE(IsMeterSetupValid(s));
    s.Address = 5;
    // The address appears with three decimal digits and two hexadecimal ones, zeros in front: 5
    // gives 005 and 05H.
    EXPECT_EQ(MeterSetupSummary(s, "Water"), "Water, 005 (05H)");
    s.Address = 254;
    // An empty type name leaves the comma and blank in place.
    EXPECT_EQ(MeterSetupSummary(s, ""), ", 254 (FEH)");
}
