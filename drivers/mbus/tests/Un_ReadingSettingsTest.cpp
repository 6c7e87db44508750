// The meter-type reading settings both meter drivers apply, from an
// amrmtp.rof written per case (the reader sees every edit).
#include "drivers/mbus/Un_ReadingSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"

namespace fs = std::filesystem;
using mbus::TWakeUpCharDigits;

namespace {

// Must match the section name that Write puts into the file, $001A; kType + 1 therefore stands for
// a type without a section.
constexpr std::int32_t kType = 0x1A;

class ReadingSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("vtr_reading_settings_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // The types file exists before its reader is made; the medium and counter files are not
        // written at all.
        Write("");
        types_ = std::make_unique<mrapi::TIniFileTypes>(folder_ / "amrmtp.rof", 1);
        mediums_ = std::make_unique<mrapi::TMediumIniFile>(folder_ / "amrmdm.rof");
        counters_ = std::make_unique<mrapi::TCounterIniFile>(folder_ / "amrcnd.rof");
        files_ = std::make_unique<mrapi::TDefinitionFiles>(mrapi::TDefinitionFiles{*types_, *mediums_, *counters_});
    }
    void TearDown() override { fs::remove_all(folder_); }

    void Write(const std::string& keys) {
        // Opening the stream truncates the file, so keys of an earlier case are gone, and the
        // temporary closes it before the next read.
        std::ofstream(folder_ / "amrmtp.rof") << "[Meter_$001A]\n" << keys;
    }

    fs::path folder_;
    std::unique_ptr<mrapi::TIniFileTypes> types_;
    std::unique_ptr<mrapi::TMediumIniFile> mediums_;
    std::unique_ptr<mrapi::TCounterIniFile> counters_;
    std::unique_ptr<mrapi::TDefinitionFiles> files_;
};

}  // namespace

TEST_F(ReadingSettings, WakeUpCharactersByEitherDigitRule) {
    // The two rules part at more than two digits: 155 gives 0x15 from its first two, but 0x55, the
    // letter U, from the low byte of 0x155. A single A is 0x0A, a line feed. Without a character
    // the string consists of zero bytes, built by count because a literal would end at the first
    // one.
    struct Case {
        const char* keys;
        std::string firstTwo, lowByte;
    } cases[] = {
        {"", "", ""},
        {"Gnr_WakeUpCount=3\n", std::string(3, '\0'), std::string(3, '\0')},
        {"Gnr_WakeUpCount=3\nGnr_WakeUpChar=55\n", "UUU", "UUU"},
        {"Gnr_WakeUpCount=2\nGnr_WakeUpChar=A\n", "\n\n", "\n\n"},
        {"Gnr_WakeUpCount=2\nGnr_WakeUpChar=155\n", "\x15\x15", "UU"},
        {"Gnr_WakeUpCount=0\nGnr_WakeUpChar=55\n", "", ""},
        {"Gnr_WakeUpCount=-4\nGnr_WakeUpChar=55\n", "", ""},
        {"Gnr_WakeUpCount=2\nGnr_WakeUpChar=ZZ\n", "", ""},
        {"Gnr_WakeUpCount=9\nGnr_WakeUpChar=55\n", "UUUUU", "UUUUU"},  // at most 5
    };
    for (const auto& c : cases) {
        Write(c.keys);
        EXPECT_EQ(mbus::WakeUpString(files_.get(), kType, TWakeUpCharDigits::FirstTwo, 5), c.firstTwo) << c.keys;
        EXPECT_EQ(mbus::WakeUpString(files_.get(), kType, TWakeUpCharDigits::LowByte, 5), c.lowByte) << c.keys;
    }
    Write("Gnr_WakeUpCount=3\nGnr_WakeUpChar=55\n");
    // An unknown type and missing definition files both give no wake-up string.
    EXPECT_EQ(mbus::WakeUpString(files_.get(), kType + 1, TWakeUpCharDigits::FirstTwo, 5), "");
    EXPECT_EQ(mbus::WakeUpString(nullptr, kType, TWakeUpCharDigits::FirstTwo, 5), "");
}

TEST_F(ReadingSettings, ReplyDelayWithItsDefault) {
    // The section exists but has no keys yet, so the default applies.
    EXPECT_EQ(mbus::ReplyDelay(files_.get(), kType), 300);
    EXPECT_EQ(mbus::ReplyDelay(nullptr, kType), 300);
    Write("Gnr_ReplyDelay=1250\n");
    EXPECT_EQ(mbus::ReplyDelay(files_.get(), kType), 1250);
    EXPECT_EQ(mbus::ReplyDelay(files_.get(), kType + 1), 300);
}
