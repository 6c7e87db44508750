/*
 * Checks the reader of the meter type definitions, which is bound to one file and one driver
 * number. The constructor picks the driver's section and builds the list of meter types from it,
 * while the other settings are looked up in the file when they are asked for. Tests therefore
 * write the file before they create the reader, and one rewrites it afterwards to show the
 * difference.
 */
#include "framework/Un_IniFileTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "framework/Un_MrapiErrors.h"

using namespace mrapi;

namespace {

class IniFileTypes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "vtr_types_XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
        // Only the path is set here. The file exists once a test calls Write, so a test can also
        // run without it.
        file_ = dir_ / "amrmtp.rof";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& text) { std::ofstream(file_, std::ios::binary | std::ios::trunc) << text; }

    std::filesystem::path dir_, file_;
};

}  // namespace

TEST_F(IniFileTypes, ReadsTheDriversMeterTypes) {
    // Driver 10 is section $000A. Its list mixes plain, padded and quoted entries, and $0010 is
    // hexadecimal, so the id at index 1 is 16.
    Write("[Driver_$000A]\nMeters=$0001; $0010 ;\"$0003\"\ngnr_MaxActiveChannels=16\n"
          "[Meters]\n$0001=Heat meter\n$0010=Water meter\n"
          "[Meter_$0010]\nCounters=$0003;$0004\nSetups=7;8\nGnr_Baudrate=9600\n");
    const TIniFileTypes types(file_, 10);
    EXPECT_EQ(types.DriverSection(), "Driver_$000A");
    ASSERT_EQ(types.MeterTypeCount(), 3);
    EXPECT_EQ(types.MeterTypeId(1), 16);
    EXPECT_EQ(types.MeterTypeName(1), "Water meter");
    EXPECT_EQ(types.MeterTypeName(2), "");  // listed without a name
    // Names are compared without regard to case. An unknown name gives -1 and an unknown id an
    // empty name, whereas an index out of range throws.
    EXPECT_EQ(types.MeterTypeIdOfName("water METER"), 16);
    EXPECT_EQ(types.MeterTypeIdOfName("Gas meter"), -1);
    EXPECT_EQ(types.MeterTypeNameOfId(1), "Heat meter");
    EXPECT_EQ(types.MeterTypeNameOfId(2), "");
    EXPECT_THROW(types.MeterTypeName(3), EListError);
    EXPECT_THROW(types.MeterTypeId(-1), EListError);

    EXPECT_EQ(TIniFileTypes::MeterSection(0x1A), "Meter_$001A");
    EXPECT_EQ(types.GetCounters(TIniFileTypes::MeterSection(16)), (std::vector<std::string>{"$0003", "$0004"}));
    // The section is found although its name is written in lower case here.
    EXPECT_EQ(types.GetSetups("meter_$0010"), (std::vector<std::string>{"7", "8"}));
    EXPECT_TRUE(types.GetSetups("Meter_$0001").empty());
    EXPECT_EQ(types.ReadMeterInteger("$0010", "Gnr_Baudrate", 2400), 9600);
    // The section exists but lacks this key, so the caller's default comes back.
    EXPECT_EQ(types.ReadMeterInteger("$0010", "Gnr_ReplyDelay", 300), 300);
    EXPECT_EQ(types.ReadDriverInteger("gnr_MaxActiveChannels", 32), 16);
    EXPECT_EQ(types.ReadDriverString("scn_Port", "1001"), "1001");
}

TEST_F(IniFileTypes, RereadsTheFileOnEveryCall) {
    Write("[Driver_$0002]\nMeters=$0001\ngnr_MaxActiveChannels=4\n");
    const TIniFileTypes types(file_, 2);
    EXPECT_EQ(types.ReadDriverInteger("gnr_MaxActiveChannels", 32), 4);
    Write("[Driver_$0002]\nMeters=$0001;$0002\ngnr_MaxActiveChannels=0\n[Meter_$0001]\nCounters=8\n");
    // A stored 0 is a value and must not be replaced by the default 32.
    EXPECT_EQ(types.ReadDriverInteger("gnr_MaxActiveChannels", 32), 0);
    EXPECT_EQ(types.GetCounters("Meter_$0001"), std::vector<std::string>{"8"});
    EXPECT_EQ(types.MeterTypeCount(), 1);  // the list itself is built once
}

TEST_F(IniFileTypes, MissingFileHasNoMeterTypesAndDefaultLimits) {
    const TIniFileTypes types(file_, 4);
    EXPECT_EQ(types.MeterTypeCount(), 0);
    EXPECT_EQ(types.ReadDriverInteger("gnr_MaxActiveChannels", 32), 32);
}

TEST_F(IniFileTypes, MeterTypeThatIsNotAnIntegerFailsCreation) {
    Write("[Driver_$0004]\nMeters=$0001;water\n");
    // The list is built during construction, so one bad entry prevents the object from being
    // created, even after the valid $0001.
    EXPECT_THROW(TIniFileTypes(file_, 4), EConvertError);
}
