/*
 * Checks how GetCounterList fills a caller's array from three definition files written into a
 * temporary folder. A meter type's list in amrmtp.rof names counters, amrcnd.rof describes those
 * counters, and amrmdm.rof turns a counter's medium into a value type. Tests first write the
 * files, then call Open to build the readers, and only then List, because Files dereferences the
 * reader pointers. The last test points the same readers at the data folder of the source tree
 * instead.
 */
#include "framework/Un_CounterIniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"

using namespace mrapi;

namespace {

class CounterList : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the string must be writable and dir_ may
        // take its value only after the call.
        std::string t = (std::filesystem::temp_directory_path() / "vtr_counters_XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const char* name, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a reader opens the file. Truncation makes a second Write replace the earlier
        // text.
        std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    void Open(const std::filesystem::path& dir, std::int32_t driver = 2) {
        types_ = std::make_unique<TIniFileTypes>(dir / "amrmtp.rof", driver);
        mediums_ = std::make_unique<TMediumIniFile>(dir / "amrmdm.rof");
        counters_ = std::make_unique<TCounterIniFile>(dir / "amrcnd.rof");
    }
    TDefinitionFiles Files() const { return {*types_, *mediums_, *counters_}; }
    std::int32_t List(std::int32_t meterType) {
        // The 0xAB pattern makes fields that GetCounterList leaves alone recognisable, and keeps
        // results of an earlier List from passing as new ones.
        std::memset(items_, 0xAB, sizeof items_);
        return GetCounterList(Files(), meterType, items_);
    }
    // Only EMrapiError is turned into text. Another exception type escapes and fails the test, so
    // a wrong kind of error can't pass as a reported corruption.
    std::string CorruptionOf(std::int32_t meterType) {
        try {
            List(meterType);
        } catch (const EMrapiError& e) {
            return e.what();
        }
        return "no error";
    }

    std::filesystem::path dir_;
    std::unique_ptr<TIniFileTypes> types_;
    std::unique_ptr<TMediumIniFile> mediums_;
    std::unique_ptr<TCounterIniFile> counters_;
    TMrapiCounterInfo items_[kMrapiMaxCounters];
};

const char* const kMediums = "[Mediums]\n$0007=Energy\n$000B=Volume\n[ValueType]\n$0007=0\n$000B=1\n";
// The values exercise limits: the first name exceeds 63 bytes, the code EHEAT1 is cut to EHEAT,
// and the medium appears both as hexadecimal $0007 and as decimal 11, which matches the key $000B.
// Counter 3 leaves out Device, which then reads as 0.
const char* const kCounters =
    "[Counters]\n$0001=\n$0003=\n"
    "[Counter_$0001]\nName=Energy (heat) with a name that is far longer than the sixty-three bytes a name holds\n"
    "Code=EHEAT1\nDescription=Heat energy\nMedium=$0007\nDevice=1\nTariff=2\nStorage=3\n"
    "[Counter_$0003]\nName=Volume\nCode=V\nMedium=11\n";

}  // namespace

TEST_F(CounterList, FillsItemsFromTheThreeFiles) {
    Write("amrmtp.rof", "[Meter_$0001]\nCounters=$0001;$0003\nSetups=5\n");
    Write("amrmdm.rof", kMediums);
    Write("amrcnd.rof", kCounters);
    Open(dir_);
    ASSERT_EQ(List(1), 2);
    const TMrapiCounterInfo& heat = items_[0];
    EXPECT_EQ(heat.counterType, 1);
    EXPECT_EQ(heat.position, 0);
    EXPECT_EQ(heat.setupEntry, 5);
    EXPECT_EQ(ReadShortString(heat.name).size(), 63u);
    EXPECT_EQ(ReadShortString(heat.code), "EHEAT");
    EXPECT_EQ(ReadShortString(heat.description), "Heat energy");
    EXPECT_EQ(heat.medium, 7);
    EXPECT_EQ(heat.valueType, 0);
    EXPECT_EQ(heat.device, 1);
    EXPECT_EQ(heat.tariff, 2);
    EXPECT_EQ(heat.storage, 3);
    EXPECT_EQ(heat.notRead, 0xAB);  // left as the caller had it
    const TMrapiCounterInfo& volume = items_[1];
    EXPECT_EQ(volume.counterType, 3);
    EXPECT_EQ(volume.setupEntry, 1);  // Setups list shorter: the position
    EXPECT_EQ(volume.valueType, 1);
    EXPECT_EQ(volume.device, 0);
    EXPECT_EQ(List(2), 0);  // a meter type without a section
}

TEST_F(CounterList, CorruptDefinitionsAreReported) {
    // Four different faults, one for each meter type: a counter that is no number, a setup that is
    // no number, a counter without a section, and a counter whose Medium is no number. The last
    // bad value stands in amrcnd.rof, yet the message still names amrmtp.rof.
    Write("amrmtp.rof",
          "[Meter_$0001]\nCounters=$0001;heat\n[Meter_$0002]\nCounters=$0001\nSetups=x\n"
          "[Meter_$0003]\nCounters=$0099\n[Meter_$0004]\nCounters=$0005\n");
    Write("amrmdm.rof", kMediums);
    Write("amrcnd.rof", std::string(kCounters) + "[Counter_$0005]\nName=Bad\nMedium=energy\n");
    Open(dir_);
    for (std::int32_t type : {1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(CorruptionOf(type), "File amrmtp.rof is corrupted.");
    }
}

TEST_F(CounterList, MissingFiles) {
    Write("amrmtp.rof", "[Meter_$0001]\nCounters=$0001\n");
    Open(dir_);  // no amrcnd.rof: the counter has no Medium
    EXPECT_EQ(CorruptionOf(1), "File amrmtp.rof is corrupted.");
    Write("amrcnd.rof", kCounters);
    Open(dir_);  // no amrmdm.rof: value type 0
    ASSERT_EQ(List(1), 1);
    EXPECT_EQ(items_[0].valueType, 0);
}

TEST_F(CounterList, AtMost256Items) {
    std::string list;
    // The same counter is listed 300 times. Duplicates are kept as separate items with their own
    // positions, so the result stops at 256 because of the limit and not because entries were
    // merged.
    for (int i = 0; i < 300; ++i) list += (i ? ";" : "") + std::string("$0003");
    Write("amrmtp.rof", "[Meter_$0001]\nCounters=" + list + "\n");
    Write("amrcnd.rof", kCounters);
    Open(dir_);
    ASSERT_EQ(List(1), 256);
    EXPECT_EQ(items_[255].position, 255);
    EXPECT_EQ(items_[255].setupEntry, 255);
}

TEST_F(CounterList, ShippedFilesDescribeEveryMeterType) {
    const std::filesystem::path shipped = VTR_TEST_SOURCE_DIR "/data";
    const std::set<std::int32_t> names = [] {
        std::set<std::int32_t> s;
        for (const auto& [code, name] : CounterTypeTable()) s.insert(code);
        return s;
    }();
    Open(shipped, 2);
    ASSERT_GT(types_->MeterTypeCount(), 0);
    // Collected over all meter types of driver 2, since the comparison below wants the union to be
    // exactly 0 to 9. A missing value type fails it, and so does an additional one.
    std::set<int> valueTypes;
    bool multiCounter = false;
    for (std::int32_t i = 0; i < types_->MeterTypeCount(); ++i) {
        const std::int32_t type = types_->MeterTypeId(i);
        SCOPED_TRACE(type);
        EXPECT_FALSE(types_->MeterTypeName(i).empty());
        const std::int32_t n = List(type);
        EXPECT_GT(n, 0);
        multiCounter = multiCounter || n > 1;
        for (std::int32_t j = 0; j < n; ++j) {
            EXPECT_FALSE(ReadShortString(items_[j].name).empty());
            EXPECT_FALSE(mediums_->GetMediumName(items_[j].medium).empty());
            valueTypes.insert(items_[j].valueType);
        }
    }
    EXPECT_TRUE(multiCounter);
    EXPECT_EQ(valueTypes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Every counter type of the vocabulary has its definition.
    for (std::int32_t code : names) {
        SCOPED_TRACE(code);
        // The empty default makes a counter without a definition differ from its vocabulary name,
        // so a gap shows up as a mismatch traced to its code.
        EXPECT_EQ(counters_->ReadString(TIniFileTypes::MeterSuffix(code), "Name", ""), CounterTypeName(code));
    }
}
