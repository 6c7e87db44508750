/*
 * Pins the text form of the FLAG setups down with literal texts. A channel setup is a comma list
 * of id and value pairs, a meter setup a list of triples. Decoding fills a record from the entries
 * it knows; encoding writes a record over an earlier text, so foreign entries keep their place.
 * Malformed text throws while decoding, whereas readable but unusable values are left to the
 * separate validity check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/tests/SetupCodecTest.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"

using namespace flag;

namespace {

TDrvChannelSetup Decoded(std::string_view text) { return setuptest::DecodedChannel<TDrvChannelSetup>(text); }
TDrvMeterSetup DecodedMeter(std::string_view text) { return setuptest::DecodedMeter<TDrvMeterSetup>(text); }
TDrvChannelSetup Unusual() { return setuptest::UnusualChannelSetup<TDrvChannelSetup>(); }

}  // namespace

TEST(FlagChannelSetup, EmptyTextGivesTheFlagDefaults) {
    const TDrvChannelSetup s = Decoded("");
    EXPECT_EQ(s.ChannelType, ctSerial);
    EXPECT_EQ(s.ComNumber, 4);
    EXPECT_EQ(s.TimeoutScale, 3.0);
    EXPECT_EQ(s.BaudRate, 4800);
    EXPECT_EQ(s.Port, 1001);
    EXPECT_EQ(s.LocalPort, 1001);
    EXPECT_EQ(s.ModemBaudRate, 115200);
    EXPECT_EQ(s.ModemParity, U'N');
    EXPECT_EQ(s.ModemDataBits, 8);
    EXPECT_EQ(s.ModemStopBits, "1");
    EXPECT_EQ(s.InitCommand, "ATX0,ATE0");
    EXPECT_EQ(s.HangupCommand, "ATH0");
    EXPECT_EQ(s.EscapeSequence, "+++");
    EXPECT_EQ(s.PredefinedModem, 1);
    EXPECT_TRUE(IsChannelSetupValid(s));
    // The 7,E,1 of a serial line does not come from the modem fields, which hold 8, N and 1 here.
    EXPECT_EQ(ChannelSetupSummary(s), "COM4, 4800,7,E,1");
    const std::string text = ChannelSetupToStr("", s);
    // Version 1, then channel type 0, timeout scale 3 and COM number 4, each behind its id.
    EXPECT_EQ(text.substr(0, 31), "0,1,262144,0,262145,3,262146,4,");
    // The command is quoted twice: once as a value, and again as a list item because it contains
    // quotes and a comma.
    EXPECT_NE(text.find(",262155,\"\"\"ATX0,ATE0\"\"\","), std::string::npos);
    EXPECT_EQ(Decoded(text), s);
}

TEST(FlagChannelSetup, RoundTripKeepsForeignPairs) {
    const TDrvChannelSetup s = Unusual();
    const std::string text = ChannelSetupToStr("999,\"keep, me\"", s);
    // The comma inside the quotes must not split the foreign pair, which stays at the front.
    EXPECT_EQ(text.substr(0, 15), "999,\"keep, me\",");
    EXPECT_EQ(Decoded(text), s);
    // Encoding over its own output changes nothing, so known ids are replaced in place and not
    // added a second time.
    EXPECT_EQ(ChannelSetupToStr(text, s), text);
    EXPECT_EQ(Decoded("262148,1024").LocalPort, 1024);
    // 257 is 256 + 1 and comes out as 1 without an error, unlike the channel type 300 in the next
    // test, which throws.
    EXPECT_EQ(Decoded("262170,257").TransportProtocol, 1);
    // Both layers of quotes are removed again.
    EXPECT_EQ(Decoded("262156,\"\"\"ATH\"\"\"").HangupCommand, "ATH");
}

TEST(FlagChannelSetup, DecodingErrors) {
    TDrvChannelSetup s;
    // The exception tells the cause: text that is no number, a number out of range, an empty value
    // where a character is needed, and an id with no value after it.
    EXPECT_THROW(StrToChannelSetup("262146,x", s), mrapi::EConvertError);
    EXPECT_THROW(StrToChannelSetup("262144,300", s), std::range_error);
    EXPECT_THROW(StrToChannelSetup("262159,", s), std::range_error);
    EXPECT_THROW(StrToChannelSetup("262146", s), mrapi::EListError);
}

TEST(FlagChannelSetup, Summaries) {
    TDrvChannelSetup s;
    s.ChannelType = ctTcpIp;
    s.Host = "10.0.0.5";
    EXPECT_EQ(ChannelSetupSummary(s), "Host 10.0.0.5,  port 1001");
    // A modem line shows its own speed and framing after the number and port, not the serial
    // 7,E,1.
    EXPECT_EQ(ChannelSetupSummary(Unusual()), "0049 30 1234, COM7, 19200,7,O,1.5");
    s.ChannelType = ctConcentrator;
    s.HttpAddress = "http://c";
    EXPECT_EQ(ChannelSetupSummary(s), "tBVN http://c");
    // One past the last channel type gives an empty summary and no error.
    s.ChannelType = 4;
    EXPECT_EQ(ChannelSetupSummary(s), "");
}

TEST(FlagChannelSetup, ValidityRules) {
    // Both starting setups are valid, so a refusal below can only come from the one change its
    // case makes.
    const TDrvChannelSetup base = Decoded("");
    const TDrvChannelSetup modem = Unusual();
    ASSERT_TRUE(IsChannelSetupValid(modem));
    const struct {
        const char* name;
        TDrvChannelSetup setup;
        // A plain function pointer is enough because no case captures anything.
        void (*change)(TDrvChannelSetup&);
        bool valid;
    } cases[] = {
        {"version 2", base, [](TDrvChannelSetup& s) { s.Version = 2; }, false},
        {"type 4", base, [](TDrvChannelSetup& s) { s.ChannelType = 4; }, false},
        {"scale below 1", base, [](TDrvChannelSetup& s) { s.TimeoutScale = 0.5; }, false},
        {"serial on COM0", base, [](TDrvChannelSetup& s) { s.ComNumber = 0; }, false},
        {"TCP without host", base, [](TDrvChannelSetup& s) { s.ChannelType = ctTcpIp; }, false},
        {"concentrator without address", base, [](TDrvChannelSetup& s) { s.ChannelType = ctConcentrator; }, false},
        {"concentrator with address", base,
         [](TDrvChannelSetup& s) {
             s.ChannelType = ctConcentrator;
             s.HttpAddress = "http://127.0.0.1";
         },
         true},
        {"modem data bits 0", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 0; }, false},
        {"modem data bits 9", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 9; }, false},
        {"modem data bits 7", modem, [](TDrvChannelSetup& s) { s.ModemDataBits = 7; }, true},
        {"modem parity x", modem, [](TDrvChannelSetup& s) { s.ModemParity = U'x'; }, false},
        {"modem stop bits 1.5", modem, [](TDrvChannelSetup& s) { s.ModemStopBits = "1.5"; }, true},
        {"modem without number", modem, [](TDrvChannelSetup& s) { s.DialNumber.clear(); }, false},
        {"modem after-sign-on speed 0", modem, [](TDrvChannelSetup& s) { s.BaudRate = 0; }, false},
        {"scan to below scan from", base,
         [](TDrvChannelSetup& s) {
             // Both ends are set, so that only their order is wrong.
             s.ScanFrom = 10;
             s.ScanTo = 5;
         },
         false},
        {"retry count 0", base, [](TDrvChannelSetup& s) { s.RetryCount = 0; }, false},
        {"negative port", base, [](TDrvChannelSetup& s) { s.Port = -1; }, false},
    };
    for (const auto& c : cases) {
        // Works on a copy, which keeps the case itself unchanged.
        TDrvChannelSetup s = c.setup;
        c.change(s);
        EXPECT_EQ(IsChannelSetupValid(s), c.valid) << c.name;
    }
}

TEST(FlagMeterSetup, EmptyTextAndRoundTrip) {
    const TDrvMeterSetup empty = DecodedMeter("");
    EXPECT_EQ(empty, TDrvMeterSetup{});
    EXPECT_EQ(empty.MeterType, 810);
    EXPECT_TRUE(IsMeterSetupValid(empty));
    // Triples starting with 0 hold version, type and address; those starting with 1 hold
    // manufacturer and medium. No 0,5 triple appears for the profile days.
    EXPECT_EQ(MeterSetupToStr("", empty), "0,1,1,0,2,810,0,3,,1,262148,,1,262149,0");

    TDrvMeterSetup s;
    s.MeterType = 811;
    s.Address = "12345678";
    s.Manufacturer = "EMU";
    s.Medium = 8;
    const std::string text = MeterSetupToStr("7,7,keep", s);
    EXPECT_EQ(text.substr(0, 9), "7,7,keep,");
    EXPECT_EQ(DecodedMeter(text), s);
    EXPECT_EQ(MeterSetupSummary(s, "Electricity meter"), "Electricity meter, 12345678");
    // Without a type name the separator still stands in front of the address.
    EXPECT_EQ(MeterSetupSummary(s, ""), ", 12345678");
}

TEST(FlagMeterSetup, ProfileDaysAreReadButNeverWritten) {
    EXPECT_EQ(DecodedMeter("0,5,20").ProfileDays, 20);
    TDrvMeterSetup s = DecodedMeter("0,2,810,0,5,20");
    // Changed to 40 only to show that the encoder ignores it: the text keeps 20.
    s.ProfileDays = 40;
    s.MeterType = 811;
    const std::string text = MeterSetupToStr("0,2,810,0,5,20", s);
    // The type is replaced where it stood, and the profile triple after it is not moved.
    EXPECT_EQ(text.substr(0, 15), "0,2,811,0,5,20,");
    EXPECT_EQ(DecodedMeter(text).ProfileDays, 20);
    // With no earlier text there is no triple to keep, so none is written.
    EXPECT_EQ(MeterSetupToStr("", s).find("0,5,"), std::string::npos);
}

TEST(FlagMeterSetup, AddressCutAndAnythingAccepted) {
    // 35 digits are cut to 31 without an error.
    EXPECT_EQ(DecodedMeter("0,3," + std::string(35, '7')).Address, std::string(31, '7'));
    EXPECT_EQ(DecodedMeter("0,3,\"a b,c\"").Address, "a b,c");
    EXPECT_TRUE(IsMeterSetupValid(DecodedMeter("0,3,abc")));
    // Decodes without throwing; only the validity check refuses version 2.
    EXPECT_FALSE(IsMeterSetupValid(DecodedMeter("0,1,2")));
    TDrvMeterSetup s;
    EXPECT_THROW(StrToMeterSetup("0,2,x", s), mrapi::EConvertError);
    EXPECT_THROW(StrToMeterSetup("0,2", s), mrapi::EListError);
}

TEST(FlagSetupBuffers, InPlaceUpdateKeepsTheProfileTriple) {
    // The zero fill also ends the text, since the copy below brings no terminator.
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
    const std::u16string start = u"0,5,20";
    std::copy(start.begin(), start.end(), buffer.begin());
    TDrvMeterSetup s;
    s.Address = "1";
    // The same buffer is both the earlier text and the output, so the encoder must take in the old
    // entries before it overwrites them.
    MeterSetupToStr(buffer.data(), s);
    TDrvMeterSetup back;
    ASSERT_TRUE(StrToMeterSetup(buffer.data(), back));
    EXPECT_EQ(back.Address, "1");
    EXPECT_EQ(back.ProfileDays, 20);
}
