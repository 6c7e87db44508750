// The M-Bus setup codecs write back what they read: every seed text and every
// text kept from the fuzzer, and bounded mutations of them, decode, encode in
// place and decode again to the same setup.
#include <gtest/gtest.h>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/fuzz/mbus_setup_one.h"
#include "drivers/mbus/fuzz/setup_inputs.h"

using namespace mbus;

namespace {

const std::vector<std::filesystem::path> kFolders = {VTR_MBUS_FUZZ_DIR "/setup_corpus",
                                                     VTR_MBUS_FUZZ_DIR "/setup_regressions"};

}  // namespace

TEST(SetupRoundTrip, EveryKeptTextAndItsMutationsComeBackTheSame) {
    const auto files = SetupTextFiles(kFolders);
    ASSERT_FALSE(files.empty());
    std::mt19937 random(44);
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(CheckMBusSetupCodecs(text));
        for (int i = 0; i < 300; ++i) {
            const std::string mutated = MutateSetupText(text, random);
            EXPECT_NO_THROW(CheckMBusSetupCodecs(mutated)) << mutated;
        }
    }
}

TEST(SetupRoundTrip, AForeignParamIdWithoutValueStaysLastAndTheSetupKeepsItsMeaning) {
    TDrvChannelSetup read;
    ASSERT_TRUE(StrToChannelSetup("0,1,262144,2,77", read));
    EXPECT_EQ(read.ChannelType, ctModem);
    const std::string written = ChannelSetupToStr("0,1,262144,2,77", read);
    EXPECT_EQ(written.rfind("0,1,262144,2,262145,3,", 0), 0u) << written;
    EXPECT_EQ(written.substr(written.size() - 3), ",77") << written;
    TDrvChannelSetup again;
    ASSERT_TRUE(StrToChannelSetup(written, again));
    EXPECT_EQ(again, read);
    EXPECT_EQ(ChannelSetupToStr(written, again), written);

    // The same for a meter triple cut short after a foreign ParamID.
    TDrvMeterSetup meter;
    ASSERT_TRUE(StrToMeterSetup("0,1,1,0,3,7,0,77", meter));
    const std::string meterText = MeterSetupToStr("0,1,1,0,3,7,0,77", meter);
    EXPECT_EQ(meterText.substr(meterText.size() - 5), ",0,77") << meterText;
    TDrvMeterSetup meterAgain;
    ASSERT_TRUE(StrToMeterSetup(meterText, meterAgain));
    EXPECT_EQ(meterAgain, meter);
}

TEST(SetupRoundTrip, ATextWrittenByTheEncoderIsWrittenAgainByteForByte) {
    TDrvChannelSetup setup;
    ASSERT_TRUE(StrToChannelSetup("", setup));
    setup.ChannelType = ctTcpIp;
    setup.Host = "10.0.0.5";
    setup.InitCommand = "AT&FU1,ATE0";
    const std::string stored = "999,abc," + ChannelSetupToStr("", setup);
    TDrvChannelSetup read;
    ASSERT_TRUE(StrToChannelSetup(stored, read));
    EXPECT_EQ(ChannelSetupToStr(stored, read), stored);
}
