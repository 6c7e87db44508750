// The FLAG setup codecs write back what they read, over the same seed texts,
// kept texts and mutations as the M-Bus codecs.
#include <gtest/gtest.h>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/flag/fuzz/flag_setup_one.h"
#include "drivers/mbus/fuzz/setup_inputs.h"

TEST(FlagSetupRoundTrip, EveryKeptTextAndItsMutationsComeBackTheSame) {
    const auto files = mbus::SetupTextFiles({VTR_MBUS_FUZZ_DIR "/setup_corpus", VTR_MBUS_FUZZ_DIR "/setup_regressions"});
    // Without this a wrong directory would let the loop pass on nothing.
    ASSERT_FALSE(files.empty());
    // A fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    std::mt19937 random(47);
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // The kept text itself goes first, then 300 mutations, each made from that text and not
        // from the previous mutation.
        EXPECT_NO_THROW(flag::CheckFlagSetupCodecs(text));
        for (int i = 0; i < 300; ++i) {
            const std::string mutated = mbus::MutateSetupText(text, random);
            EXPECT_NO_THROW(flag::CheckFlagSetupCodecs(mutated)) << mutated;
        }
    }
}

TEST(FlagSetupRoundTrip, TheHostsProfileDaysStayWhenTheMeterIsWrittenBack) {
    // The 40 profile days sit in the middle, and the text ends in 0,77, an entry without a value.
    const std::string stored = "0,1,1,0,2,810,0,3,12345678,0,5,40,0,77";
    flag::TDrvMeterSetup read;
    ASSERT_TRUE(flag::StrToMeterSetup(stored, read));
    EXPECT_EQ(read.ProfileDays, 40);
    const std::string written = flag::MeterSetupToStr(stored, read);
    flag::TDrvMeterSetup again;
    ASSERT_TRUE(flag::StrToMeterSetup(written, again));
    EXPECT_EQ(again, read);
    // The last five characters show that the incomplete entry is still at the end.
    EXPECT_EQ(written.substr(written.size() - 5), ",0,77") << written;
}
