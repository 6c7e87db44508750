// The counter mapping over real telegrams (tests/frames) and small hand-made
// record lists, with the definition files as shipped or written per test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "drivers/mbus/Un_MBusBase.h"
#include "drivers/mbus/un_mbus.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_MrapiTexts.h"
#include "framework/Un_RequestIdCounter.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;
using namespace mbus;

namespace {

// Telegrams are looked up here by bare name; DecodeFrameFile adds the .hex ending.
const fs::path kFrames = VTR_MBUS_FRAMES_DIR;
const fs::path kShipped = fs::path(VTR_TEST_SOURCE_DIR) / "data";

// Only the driver number and the identification name carry data. Setup parsing gives nullopt, the
// validity checks say yes and both Create calls give null, which is enough because the fixture's
// Meter() builds the channel and the meter itself instead of asking the contract for them.
class TStubContract final : public mrapi::TDriverContract {
public:
    std::int32_t DriverNumber() const override { return kDriverNumberMBus; }
    std::string IdentificationName() const override { return "Channel Driver MBus"; }
    std::string Description() const override { return {}; }
    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view) const override {
        return std::nullopt;
    }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view) const override { return std::nullopt; }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup&) const override { return {}; }
    std::string MeterSetupToStr(const mrapi::TDrvSetup&) const override { return {}; }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup&) const override { return {}; }
    std::string MeterSetupSummary(const mrapi::TDrvSetup&) const override { return {}; }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup&) const override { return 0; }
    bool IsChannelSetupValid(const mrapi::TDrvSetup&) const override { return true; }
    bool IsMeterSetupValid(const mrapi::TDrvSetup&) const override { return true; }
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams) const override { return nullptr; }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams) const override { return nullptr; }
    bool DriverInfo(std::uint8_t) const override { return false; }
    bool ChannelInfo(const mrapi::TDrvSetup&, std::uint8_t) const override { return false; }
};

// Leaves the inherited channel code as it is and fixes three answers: the channel can start, and
// no other setup counts as using the same medium or as being the same setup.
class TTestChannel final : public TMBusChannel {
public:
    using TMBusChannel::TMBusChannel;
    bool UsesSameMedium(const mrapi::TDrvSetup&) const override { return false; }
    bool IsSameSetup(const mrapi::TDrvSetup&) const override { return false; }
    bool CanStart() const override { return true; }
};

// The mapping methods the tests call are those inherited from TMBusMeter; only the duration limit
// is fixed here.
class TTestMeter final : public TMBusMeter {
public:
    using TMBusMeter::TMBusMeter;
    std::int32_t MaxDuration() const override { return 1000; }
};

// Collects what the channel logs, so that a test can look for a message after the call. Both
// methods take the lock before they touch lines.
struct TLogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    // Static because the log target is a plain function plus an object pointer; object must be the
    // TLogLines that was registered next to it in Meter().
    static void Add(void* object, const char16_t* text) {
        auto* self = static_cast<TLogLines*>(object);
        std::lock_guard guard(self->lock);
        self->lines.push_back(platform::Utf16ToUtf8(text));
    }
    // Matches any part of a line, so a test need not know what else the line holds, such as a
    // prefix before the message.
    bool Has(std::string_view part) {
        std::lock_guard guard(lock);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Reads the file as hex bytes separated by white space and decodes it in two steps: the long
// frame's header tells the byte order, which the record decoder then needs for multi-byte values.
// The data header and the more flag are filled but not handed on, since the mapping works on the
// records alone.
TCounterList DecodeFrameFile(const std::string& name) {
    std::ifstream in(kFrames / (name + ".hex"));
    EXPECT_TRUE(in) << name;
    TOctets frame;
    std::string byte;
    while (in >> byte) frame.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    const TLongFrameInfo info = ParseLongFrame(frame);
    TMBusDataHeader header;
    TCounterList records;
    bool more = false;
    DecodeVariableDataStructure(frame, info.HighByteFirstFlag, header, records, more);
    return records;
}

// A record with just the three fields most tests need. All others, such as ValueType, Storage,
// Tariff or ErrorText, keep the defaults of TCounterResult until the test sets them.
TCounterResult Record(std::uint8_t quantity, std::string value, std::string unit = {}) {
    TCounterResult r;
    r.Quantity = quantity;
    r.ValueText = std::move(value);
    r.UnitText = std::move(unit);
    return r;
}

// Hand-made definitions: type 1 a heat meter whose energy counter is
// defined with the electricity medium and whose inlet temperature sits at a
// record the answers never have; type 2 a broken Setups list.
const char* kTypes = R"([Driver_$0004]
Meters=$0000;$0001;$0002
[Meters]
$0000=Generic
$0001=Heat
$0002=Broken
[Meter_$0001]
Counters=$0003;$0001;$1000;$0005
Setups=0;1;2;40
[Meter_$0002]
Counters=$0003;$0001;$0005
Setups=0;-1;2
)";
// Mediums 7 and 8 are both listed because the correction test moves a counter from 8 to 7. Medium
// 2 is the only one given a value type; the fabrication number uses it and is read back as text.
const char* kMediums = R"([Mediums]
$0002=String
$0007=Energy
$0008=Energy (electricity)
$000B=Volume
$000D=Temperature
[ValueType]
$0002=2
)";
// Counter $0001 names medium $0008, while a record in Wh maps to 7. That mismatch triggers the
// "Invalid counter medium" warning, so changing it here breaks the event checks of the defined
// counters.
const char* kCounters = R"([Counters]
$0001=Energy (heat)
$0003=Volume
$0005=Temperature Inlet
$1000=Fabrication Number
[Counter_$0001]
Name=Energy (heat)
Medium=$0008
[Counter_$0003]
Name=Volume
Medium=$000B
[Counter_$0005]
Name=Temperature Inlet
Medium=$000D
[Counter_$1000]
Name=Fabrication Number
Medium=$0002
)";

// Builds a real meter on a stub environment. A test first picks its definition files with
// UseShippedFiles or UseOwnFiles, then calls Meter() for a type, then stores records, usually
// through StoreDefined, and finally inspects the slots, the events and the log. Meter() may be
// called again within a test for a fresh meter and result on the same files.
class MBusMapping : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place with a unique ending, so the template
        // has to be a writable string and not a literal.
        std::string tmpl = (fs::temp_directory_path() / "mbusmapXXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        // These pointers refer to members of the fixture and must be set before the channel list
        // is made from services_.
        services_.contract = &contract_;
        services_.channelIds = &channelIds_;
        services_.meterIds = &meterIds_;
        services_.pending = &pending_;
        list_ = std::make_unique<mrapi::TChannelList>(services_, 32);
    }
    // Goes from user to used: the meter was given the channel, and the channel was given a raw
    // pointer to the list, so the list goes last. The folder is removed after that.
    void TearDown() override {
        meter_.reset();
        channel_.reset();
        list_.reset();
        fs::remove_all(dir_);
    }

    void UseShippedFiles() { Open(kShipped, kShipped, kShipped); }
    // Each stream is a temporary that closes at the end of its statement, so the three files are
    // completely written before Open creates the readers on them.
    void UseOwnFiles() {
        std::ofstream(dir_ / "amrmtp.rof") << kTypes;
        std::ofstream(dir_ / "amrmdm.rof") << kMediums;
        std::ofstream(dir_ / "amrcnd.rof") << kCounters;
        Open(dir_, dir_, dir_);
    }
    // files_ is made last because it is built from the three readers. Meter() passes files_.get()
    // to the meter, so one of the Use methods has to run first or the meter gets a null pointer.
    void Open(const fs::path& types, const fs::path& mediums, const fs::path& counters) {
        types_ = std::make_unique<mrapi::TIniFileTypes>(types / "amrmtp.rof", kDriverNumberMBus);
        mediums_ = std::make_unique<mrapi::TMediumIniFile>(mediums / "amrmdm.rof");
        counters_ = std::make_unique<mrapi::TCounterIniFile>(counters / "amrcnd.rof");
        files_ = std::make_unique<mrapi::TDefinitionFiles>(
            mrapi::TDefinitionFiles{*types_, *mediums_, *counters_});
    }

    // A meter of the type on a channel that logs into log_, with one new result.
    TTestMeter& Meter(std::int32_t meterType) {
        mrapi::TChannelParams cp;
        cp.list = list_.get();
        cp.setup = 0;
        cp.readoutModes[0] = romCurrentValues;
        // log_ is not cleared between meters. After a second Meter() call in the same test, Has()
        // still finds lines of the first one, unlike Events(), which reads the new meter's own
        // list.
        cp.log = {&TLogLines::Add, &log_};
        channel_ = std::make_shared<TTestChannel>(cp);
        mrapi::TMeterParams mp;
        mp.channel = channel_;
        mp.id = 1;
        mp.setup = 0;
        mp.meterType = meterType;
        mp.files = files_.get();
        meter_ = std::make_shared<TTestMeter>(std::move(mp));
        // Helpers such as Result() and Slot() work on this index, so they are usable only after
        // Meter(). The new result already holds the counters defined for the type, four for type
        // 1, before any record is stored.
        result_ = meter_->NewResult();
        return *meter_;
    }
    mrapi::TMrapiResult& Result() { return meter_->GetResults().GetResult(result_); }
    // The index is checked against the size of the counters container, not against count, so a
    // slot past count can still be read without an exception. Tests therefore check count
    // separately.
    const TMrapiCounter& Slot(std::int32_t i) { return Result().counters.at(static_cast<std::size_t>(i)); }
    std::vector<TMrapiEvent> Events() {
        std::vector<TMrapiEvent> events;
        for (std::int32_t i = 0; i < meter_->GetEvents().Count(); ++i) {
            TMrapiEvent e{};
            meter_->GetEvents().GetEvent(i, e);
            events.push_back(e);
        }
        return events;
    }
    // The defined mapping of a readout: order, then every counter.
    void StoreDefined(const TCounterList& records) {
        // Position i in order belongs to slot i, and its entry comes from the Setups list of the
        // type. Type 1 gives 0, 1, 2 and 40, so the first three slots take records 0 to 2 and the
        // last one finds none.
        TIntegerArray order;
        meter_->GetMBusCounterOrder(order, result_);
        // The last argument is the index of the final order entry: 3 for the four counters of type
        // 1, and -1 for an empty order, which leaves no defined slot to fill.
        meter_->StoreMBusCounters(records, order, result_, static_cast<std::int32_t>(order.size()) - 1);
        // Called for every type, as it leaves the result of a type with its own counters unchanged
        // and fills the slots only for the generic type.
        meter_->StoreAllMBusRecords(records, order, result_);
    }
    std::string Text(const TMrapiCounter& c) { return mrapi::ReadCounterText(c); }
    std::string Name(const TMrapiCounter& c) { return mrapi::ReadShortString(c.info.name); }
    std::string Unit(const TMrapiCounter& c) { return mrapi::ReadShortString(c.unit); }

    fs::path dir_;
    TStubContract contract_;
    mrapi::TRequestIdCounter channelIds_, meterIds_;
    mrapi::TPendingMeters pending_;
    mrapi::TDriverServices services_;
    std::unique_ptr<mrapi::TChannelList> list_;
    std::unique_ptr<mrapi::TIniFileTypes> types_;
    std::unique_ptr<mrapi::TMediumIniFile> mediums_;
    std::unique_ptr<mrapi::TCounterIniFile> counters_;
    std::unique_ptr<mrapi::TDefinitionFiles> files_;
    TLogLines log_;
    std::shared_ptr<TTestChannel> channel_;
    std::shared_ptr<TTestMeter> meter_;
    // Stays -1 until Meter() has created a result.
    std::int32_t result_ = -1;
};

}  // namespace

// Both methods are called on the class itself, so this test needs no meter and no definition
// files. Medium depends on more than the quantity: qOnTime gives 6 in hours but 20 in months, and
// qExtended is split by ExtQuantity, where 33 gives 22 and 34 gives 23. The numbers 36 and 200 end
// at medium 0.
TEST(MBusRecordMedium, ByQuantityUnitAndMeterType) {
    const struct {
        std::uint8_t quantity;
        std::int32_t ext;
        const char* unit;
        std::int32_t medium;
    } cases[] = {{qUnknown, 0, "", 0},
                 {qEnergy, 0, "Wh", 7},
                 {qVolume, 0, "m3", 11},
                 {qMass, 0, "kg", 15},
                 {qOnTime, 0, "h", 6},
                 {qOnTime, 0, "month", 20},
                 {qPower, 0, "W", 9},
                 {qVolumeFlow, 0, "", 12},
                 {qMassFlow, 0, "", 16},
                 {qFlowTemperature, 0, "", 13},
                 {qExternalTemperature, 0, "", 13},
                 {qTemperatureDifference, 0, "K", 14},
                 {qPressure, 0, "bar", 17},
                 {qTimePoint, 0, "", 3},
                 {qHcaUnits, 0, "", 0},
                 {qActualityDuration, 0, "s", 6},
                 {qFabricationNumber, 0, "", 2},
                 {qBusAddress, 0, "", 1},
                 {qExtended, 24, "", 18},
                 {qExtended, 35, "", 18},
                 {qExtended, 33, "V", 22},
                 {qExtended, 34, "A", 23},
                 {qExtended, 5, "", 2},
                 {qTemperature, 0, "C", 13},
                 {23, 0, "Wh", 8},
                 {24, 0, "W", 10},
                 {25, 0, "", 25},
                 {30, 0, "", 30},
                 {31, 0, "V", 22},
                 {33, 0, "", 24},
                 {34, 0, "", 18},
                 {qFloat, 0, "", 1},
                 {36, 0, "", 0},
                 {200, 0, "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quantity) + "/" + std::to_string(c.ext) + "/" + c.unit);
        TCounterResult r = Record(c.quantity, "1", c.unit);
        r.ExtQuantity = c.ext;
        EXPECT_EQ(TMBusChannel::RecordMedium(r), c.medium);
    }

    TMrapiCounter counter{};
    // Entry 19 is special for the four types in the loop: the call returns true and sets medium 0,
    // although the same power record gets 9 from RecordMedium. Both parts of the condition count,
    // as type 264 with entry 19 and type 260 with entry 18 return false.
    counter.info.setupEntry = 19;
    TCounterResult r = Record(qPower, "1", "W");
    std::int32_t medium = -1;
    for (std::int32_t type : {260, 261, 269, 270}) {
        EXPECT_TRUE(TMBusChannel::SpecialRecordMedium(type, r, medium, counter));
        EXPECT_EQ(medium, 0);
    }
    EXPECT_FALSE(TMBusChannel::SpecialRecordMedium(264, r, medium, counter));
    counter.info.setupEntry = 18;
    EXPECT_FALSE(TMBusChannel::SpecialRecordMedium(260, r, medium, counter));

    // For the pattern type the decision rests on the raw DIF and VIF, written as hex bytes joined
    // by a bar. The record is still the power record from above, yet 86|10 with 83|00 gives 26,
    // while 84|10 with the same VIF is not special.
    const struct {
        const char* dif;
        const char* vif;
        std::int32_t medium;  // -1: no special medium
    } patterns[] = {{"86|10", "83|00", 26},    {"86|90|40", "83|00", 26},   {"86|20", "83|00", 26},
                    {"86|A0|40", "83|00", 26}, {"04", "AB|FF|81|00", 25},   {"14", "AB|00", 25},
                    {"84|10", "83|00", -1},    {"02", "FD|C9|FF|81|00", -1}};
    for (const auto& p : patterns) {
        SCOPED_TRACE(std::string(p.dif) + "|" + p.vif);
        r.DifText = p.dif;
        r.VifText = p.vif;
        // Reset for each row so that a medium left over from the row before cannot satisfy the
        // check.
        medium = -1;
        EXPECT_EQ(TMBusChannel::SpecialRecordMedium(kMeterTypePatterns, r, medium, counter), p.medium >= 0);
        // The output is compared only when the call returned true; its content after false is not
        // part of what is tested.
        if (p.medium >= 0) {
            EXPECT_EQ(medium, p.medium);
        }
    }
}

TEST_F(MBusMapping, DefinedCountersMediumCorrectedMissingRecordReportedTextWithUnit) {
    UseOwnFiles();
    Meter(1);
    TCounterList records{Record(qVolume, "12.5", "m3"), Record(qEnergy, "1500", "Wh"),
                         Record(qFabricationNumber, "1234567890123456", "unit")};
    // The record says integer, but the slot is filled as text, because the type of a defined slot
    // follows its definition and not the record.
    records[2].ValueType = mbus::vtInteger;
    records[1].Description = "positive contributions only";
    records[1].Tariff = 2;
    // Wider than 32 bits: 0x100000003 is 4294967299, and only the low part, 3, arrives in the
    // slot.
    records[1].Storage = 0x100000003LL;
    StoreDefined(records);

    ASSERT_EQ(Result().count, 4);
    // A counter without a record raises an error event, yet the result does not count as failed;
    // compare the broken definition in the next test, which does fail it.
    EXPECT_EQ(Result().failed, 0);
    EXPECT_EQ(Slot(0).value.number, 12.5);
    EXPECT_EQ(Unit(Slot(0)), "m3");
    EXPECT_EQ(Slot(0).info.medium, 11);
    EXPECT_EQ(Slot(1).value.number, 1500);
    EXPECT_EQ(Slot(1).info.medium, 7);  // corrected from the definition's 8
    EXPECT_EQ(Slot(1).info.tariff, 2);
    EXPECT_EQ(Slot(1).info.storage, 3);
    EXPECT_EQ(mrapi::ReadShortString(Slot(1).info.description), "positive contributions only");
    EXPECT_EQ(Name(Slot(1)), "Energy (heat)");  // the definition's name stays
    // A text counter has its unit appended to the text. The 16 digits, a space and "uni" make 20
    // characters, where the text is cut off, and the unit field itself stays empty.
    EXPECT_EQ(Text(Slot(2)), "1234567890123456 uni");
    EXPECT_EQ(Unit(Slot(2)), "");
    EXPECT_EQ(Slot(3).value.number, 0);  // as the framework made it, but not read
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Slot(i).info.notRead, 0) << i;
    EXPECT_EQ(Slot(3).info.notRead, 1);

    const auto events = Events();
    // Events follow the slot order: the medium warning of slot 1 comes before the missing record
    // of slot 3. The 7 in the first message is the medium found for the record, the 40 in the
    // second is the entry from Setups.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, otWarning);
    EXPECT_EQ(events[0].code, 1);
    EXPECT_EQ(mrapi::ReadShortString(events[0].message), "Invalid counter medium. (Energy (heat)-7)");
    EXPECT_EQ(events[1].type, otError);
    EXPECT_EQ(events[1].code, 1);
    EXPECT_EQ(mrapi::ReadShortString(events[1].message), "Counter can not be found. (40) Temperature Inlet");
    EXPECT_TRUE(log_.Has("Invalid counter medium. (Energy (heat)-7)"));
    EXPECT_TRUE(log_.Has("Counter can not be found. (40) Temperature Inlet"));
}

TEST_F(MBusMapping, BrokenDefinitionFailsTheResult) {
    UseOwnFiles();
    Meter(2);
    // Starts with wrong content and a wrong length to show that the call replaces the array. The
    // -1 in the Setups of type 2 belongs to its second counter, so the message names Energy
    // (heat), and all three entries come back as 0, including the third, whose own setup of 2 is
    // valid.
    TIntegerArray order{9, 9};
    meter_->GetMBusCounterOrder(order, result_);
    EXPECT_EQ(order, (TIntegerArray{0, 0, 0}));
    EXPECT_EQ(Result().failed, 1);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, otError);
    EXPECT_EQ(mrapi::ReadShortString(events[0].message), "Invalid counter definition. (Energy (heat))");
    EXPECT_TRUE(log_.Has("Invalid counter definition. (Energy (heat))"));
}

TEST_F(MBusMapping, ValueErrorsOfDefinedCounters) {
    UseOwnFiles();
    Meter(1);
    // A record that failed to decode: the value is cleared, with a warning.
    TCounterList records{Record(qVolume, "", "m3"), Record(qEnergy, "1", "Wh"),
                         Record(qFabricationNumber, "7")};
    // An error text on the record marks it as not decoded. Slot 0 then keeps its unit but is
    // flagged as not read, and the message counts from one, so slot 0 appears as counter order 1.
    records[0].ErrorText = "Frame is damaged.";
    StoreDefined(records);
    EXPECT_EQ(Slot(0).value.number, 0);
    EXPECT_EQ(Slot(0).info.notRead, 1);  // no value row, rather than a reading of 0
    EXPECT_EQ(Slot(1).info.notRead, 0);
    EXPECT_EQ(Unit(Slot(0)), "m3");
    const auto events = Events();
    // Not an exact count, because the energy medium and the missing inlet temperature of type 1
    // raise their own events after this one.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].code, 12);
    EXPECT_EQ(events[0].type, otWarning);
    EXPECT_EQ(mrapi::ReadShortString(events[0].message),
              "Invalid counter value. Counter order: 1 (Frame is damaged.)");
    EXPECT_TRUE(log_.Has("Meter occurrence ("));
    EXPECT_TRUE(log_.Has("): Invalid counter value. Counter order: 1 (Frame is damaged.)."));

    // A text where the counter wants a number fails the readout.
    Meter(1);
    // The volume counter is numeric, so "abc" cannot be stored and the exception reaches the
    // caller; this differs from a record with an error text, which costs one slot and a warning.
    TCounterList text{Record(qVolume, "abc", "m3")};
    TIntegerArray order{0};
    EXPECT_THROW(meter_->StoreMBusCounters(text, order, result_, 0), mrapi::EConvertError);

    // Bad indexes are refused with an exception and not clamped: -1 as the second argument here,
    // 256 as the fifth in the next call.
    EXPECT_THROW(meter_->StoreCounterValue(text, -1, false, false, 0, 0, result_), std::out_of_range);
    EXPECT_THROW(meter_->StoreCounterValue(text, 0, false, false, 256, 0, result_), std::out_of_range);
    // A negative order entry throws, whereas an entry past the last record, such as the 40 of type
    // 1, is reported as a missing counter.
    order = {-3};
    EXPECT_THROW(meter_->StoreMBusCounters(text, order, result_, 0), std::out_of_range);
}

TEST_F(MBusMapping, GenericMeterNumbersEveryRecordFromTheFirstMainQuantity) {
    UseOwnFiles();
    Meter(0);
    // The energy record leads although the volume comes first in the list; the volume then takes
    // slot 1 and the temperature slot 2. The three digits in each name are the slot position, and
    // without a record description the counter's description equals its name.
    StoreDefined(
        {Record(qVolume, "2.5", "m3"), Record(qEnergy, "7000", "Wh"), Record(qFlowTemperature, "55.5", "C")});
    ASSERT_EQ(Result().count, 3);
    const struct {
        const char* name;
        double value;
        const char* unit;
    } expected[] = {
        {"Energy (000)", 7000, "Wh"}, {"Volume (001)", 2.5, "m3"}, {"Flow Temperature (002)", 55.5, "C"}};
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Name(Slot(i)), expected[i].name);
        EXPECT_EQ(Slot(i).info.position, i);
        EXPECT_EQ(Slot(i).value.number, expected[i].value);
        EXPECT_EQ(Unit(Slot(i)), expected[i].unit);
        EXPECT_EQ(mrapi::ReadShortString(Slot(i).info.description), expected[i].name);
    }
    EXPECT_TRUE(Events().empty());

    // Two temperatures offer no record that can lead, so nothing is stored and the result stays
    // empty without an error.
    Meter(0);
    StoreDefined({Record(qFlowTemperature, "55.5", "C"), Record(qReturnTemperature, "40", "C")});
    EXPECT_EQ(Result().count, 0);

    // A meter type with counters is never generic.
    Meter(1);
    // StoreMBusCounters has not run for this meter, so the 4 is the count the new result started
    // with. Passing an empty order does not turn type 1 into a generic meter.
    meter_->StoreAllMBusRecords({Record(qEnergy, "1")}, {}, result_);
    EXPECT_EQ(Result().count, 4);
}

TEST_F(MBusMapping, GenericMeterRecordsGetTheTypeOfTheirMediumAndRank) {
    UseShippedFiles();
    Meter(0);
    TCounterResult dateTime = Record(qTimePoint, "45356.3", "");
    // The enumerators exist in both scopes, hence the qualifiers: mbus::vtDateTime describes the
    // decoded record, ::vtDateTime the stored counter.
    dateTime.ValueType = mbus::vtDateTime;
    TCounterResult date = Record(qTimePoint, "45352", "");
    date.ValueType = mbus::vtDate;
    TCounterResult perSecond = Record(qVolume, "0.3", "m3");
    perSecond.Description = "per second";
    StoreDefined({Record(qVolume, "0.332", "m3"), dateTime, perSecond, date, Record(qFabricationNumber, "X1")});
    ASSERT_EQ(Result().count, 5);
    // The type is 0x2000 plus sixteen times the medium plus the rank among records of that medium.
    // The "per second" volume is the third record but the second with medium 11, so it gets 0x2000
    // + 0xB0 + 1 = 0x20B1. The time points do not share ranks: the one with a time has medium 3,
    // the plain date medium 4, so both have rank 0.
    const struct {
        std::int32_t type, medium;
        std::uint8_t valueType;
        const char* code;
        const char* description;
    } expected[] = {
        {0x20B0, 11, ::vtFloat, "G0B0", "Volume (000)"},
        {0x2030, 3, ::vtDateTime, "G030", "Time Point (date-time) (001)"},
        {0x20B1, 11, ::vtFloat, "G0B1", "Volume (002), per second"},
        {0x2040, 4, ::vtDate, "G040", "Time Point (date-time) (003)"},
        {0x2020, 2, ::vtText, "G020", "Fabrication Number (004)"},
    };
    for (std::int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Slot(i).info.counterType, expected[i].type);
        EXPECT_EQ(Slot(i).info.medium, expected[i].medium);
        EXPECT_EQ(Slot(i).info.valueType, expected[i].valueType);
        EXPECT_EQ(mrapi::ReadShortString(Slot(i).info.code), expected[i].code);
        EXPECT_EQ(mrapi::ReadShortString(Slot(i).info.description), expected[i].description);
    }

    // Every type a record can get is shipped with the record's medium.
    for (std::uint8_t q = 0; q < kQuantityCount; ++q) {
        const std::int32_t medium = TMBusChannel::RecordMedium(Record(q, "1"));
        // First and last rank stand for the range between them; for medium 11 these are $20B0 and
        // $20BF. One more would run into $20C0, the first type of medium 12, which is why the
        // function returns 0 from rank 16 on.
        for (std::int32_t rank : {0, mrapi::kGenericCountersPerMedium - 1}) {
            char id[16];
            std::snprintf(id, sizeof id, "$%.4X", static_cast<unsigned>(mrapi::GenericCounterType(medium, rank)));
            // The default of -1 matches no medium, so a section or key that is absent from the
            // shipped file fails here.
            EXPECT_EQ(counters_->ReadInteger(id, "Medium", -1), medium) << id;
        }
    }
    // Past the sixteenth record of a medium the type has no definition.
    EXPECT_EQ(mrapi::GenericCounterType(11, mrapi::kGenericCountersPerMedium), 0);
}

TEST_F(MBusMapping, GenericMeterKeepsTextRecordsInTextSlots) {
    // Before, the identification "WFH21" and the invalid date failed the
    // whole readout with a conversion error.
    UseShippedFiles();
    Meter(0);
    const TCounterList records = DecodeFrameFile("siemens_wfh21");
    ASSERT_EQ(records.size(), 10u);
    // Asserted, because the slot checks below mean nothing if storing stopped halfway.
    ASSERT_NO_THROW(StoreDefined(records));
    ASSERT_EQ(Result().count, 10);
    EXPECT_EQ(Name(Slot(0)), "Volume (000)");
    EXPECT_EQ(Name(Slot(6)), "Parameter set identification (006)");
    EXPECT_EQ(Slot(6).info.valueType, ::vtText);
    EXPECT_EQ(Slot(6).info.medium, kMediumString);
    EXPECT_EQ(Text(Slot(6)), "WFH21");
    EXPECT_EQ(Slot(3).info.valueType, ::vtText);  // the invalid date, cleared and not read
    EXPECT_EQ(Text(Slot(3)), "");
    EXPECT_EQ(Slot(3).info.notRead, 1);
    EXPECT_EQ(Name(Slot(4)), "Fabrication Number (004)");
    EXPECT_EQ(Slot(4).info.valueType, ::vtText) << "the medium of a fabrication number is text";
    EXPECT_EQ(Text(Slot(4)), "8006491");
    // Whole days plus a fraction of a day: .4416666667 of 1440 minutes is 636, or 10:36.
    EXPECT_NEAR(Slot(2).value.number, 40878.4416666667, 1e-9);
    EXPECT_EQ(Slot(2).info.valueType, ::vtDateTime) << "shown as a date and time, not a day number";
    EXPECT_EQ(Slot(1).value.number, 44086);
    EXPECT_EQ(Unit(Slot(1)), "h");
    const auto events = Events();
    // The single event belongs to the invalid date in slot 3, counted from one as 4. The text
    // "WFH21" raises none, since its slot was made a text slot.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(mrapi::ReadShortString(events[0].message),
              "Invalid counter value. Counter order: 4 (Invalid Value)");

    // Records the decoder could not read: text slots with their warnings,
    // the first volume leading.
    Meter(0);
    // The new meter starts with an empty event list, so the two events counted below come from
    // this telegram alone.
    StoreDefined(DecodeFrameFile("itron_cyble_m-bus_v1.4_water"));
    ASSERT_EQ(Result().count, 7);
    EXPECT_EQ(Slot(0).value.number, 123.49);
    EXPECT_EQ(Name(Slot(1)), "Fabrication Number (001)");
    EXPECT_EQ(Slot(2).info.valueType, ::vtText);
    EXPECT_EQ(Events().size(), 2u);
}

TEST_F(MBusMapping, ShippedMeterTypesMapTheirTelegramsCleanly) {
    UseShippedFiles();
    // The same heat meter telegram is mapped as three types to show that the definition, not the
    // telegram, decides the counters: 8, 12 and 8 of them. Where text is set, value is not used.
    const struct {
        const char* frame;
        std::int32_t meterType;
        std::int32_t count;
        std::int32_t counterType;  // one counter to look at
        double value;
        const char* text;  // for a text counter
    } cases[] = {{"landis+gyr_ultraheat_t230", 260, 8, 5, 19.5, nullptr},
                 {"landis+gyr_ultraheat_t230", 260, 8, 4096, 0, "66660205"},
                 {"landis+gyr_ultraheat_t230", 261, 12, 384, 30.7, nullptr},
                 {"landis+gyr_ultraheat_t230", 269, 8, 4098, 40921.5027777778, nullptr},
                 {"itron_cf_55", 264, 9, 7, 9999.99, nullptr},
                 {"itron_cf_55", 264, 9, 4096, 0, "11127667"},
                 {"itron_cyble_m-bus_v1.4_water", 270, 3, 3, 123.49, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frame) + " as " + std::to_string(c.meterType));
        Meter(c.meterType);
        const TCounterList records = DecodeFrameFile(c.frame);
        StoreDefined(records);
        EXPECT_EQ(Result().count, c.count);
        EXPECT_EQ(Result().failed, 0);
        // Any event fails the case, warnings included, so a shipped counter whose medium had to be
        // corrected would show up here.
        for (const auto& e : Events()) ADD_FAILURE() << mrapi::ReadShortString(e.message);
        // Without this flag a counter type absent from the result would pass, as the loop would
        // compare nothing.
        bool seen = false;
        for (std::int32_t i = 0; i < Result().count; ++i) {
            const TMrapiCounter& s = Slot(i);
            if (s.info.counterType != c.counterType) continue;
            seen = true;
            if (c.text)
                EXPECT_EQ(Text(s), c.text);
            else
                EXPECT_NEAR(s.value.number, c.value, 1e-9);
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(MBusMapping, PatternMeterFindsEachCounterByItsDifVif) {
    UseShippedFiles();
    // A hand-made answer with one record per pattern, the closing VIFE 00
    // and data of the DIF's length; energies are 48-bit integers.
    const char* patterns[] = {"86 10 83",       "02 FD E0",       "02 FD C9 FF 81", "02 FD C9 FF 82",
                              "02 FD C9 FF 83", "03 FD D9 FF 81", "03 FD D9 FF 82", "03 FD D9 FF 83",
                              "03 FD D9",       "04 AB FF 81",    "04 AB FF 82",    "04 AB FF 83",
                              "04 AB",          "01 FF E1 FF 81", "01 FF E1 FF 82", "01 FF E1 FF 83",
                              "13 FD D9 FF 81", "13 FD D9 FF 82", "13 FD D9 FF 83", "14 AB FF 81",
                              "14 AB FF 82",    "14 AB FF 83",    "03 FF 91",       "02 FF 92",
                              "86 20 83",       "86 90 40 83",    "86 A0 40 83"};
    TOctets data;
    for (std::size_t p = 0; p < std::size(patterns); ++p) {
        std::istringstream in(patterns[p]);
        std::string byte;
        std::vector<std::uint8_t> bytes;
        while (in >> byte) bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        data.insert(data.end(), bytes.begin(), bytes.end());
        // The last byte of each pattern has its top bit set, which announces a further VIFE, so
        // the chain must be closed by this 00 before the data begins.
        data.push_back(0x00);
        // The low four bits of the DIF give the data length in bytes: 0x13 gives 3, 0x14 gives 4
        // and 0x86 gives 6.
        const int length = (bytes[0] & 0x0F) == 6 ? 6 : (bytes[0] & 0x0F);
        // Low byte first, so each record's value is its pattern index plus one. A slot's value
        // thus tells which pattern filled it: 13 in slot 4 means index 12, "04 AB".
        for (int i = 0; i < length; ++i) data.push_back(i == 0 ? static_cast<std::uint8_t>(p + 1) : 0);
    }
    TCounterList records;
    bool more = false;
    DecodeVariableRecords(data, false, 2, records, more);
    ASSERT_EQ(records.size(), std::size(patterns));

    Meter(kMeterTypePatterns);
    StoreDefined(records);
    // The type defines 26 counters for the 27 patterns above, so the count is not the number of
    // records.
    ASSERT_EQ(Result().count, 26);
    for (const auto& e : Events()) ADD_FAILURE() << mrapi::ReadShortString(e.message);
    EXPECT_EQ(Slot(0).info.counterType, 64);  // Active Energy Tariff 1 from pattern 0
    EXPECT_EQ(Slot(0).value.number, 1);
    EXPECT_EQ(Slot(0).info.medium, kMediumActiveEnergy);
    EXPECT_EQ(Slot(3).value.number, 27);  // tariff 2 export, pattern 26
    EXPECT_EQ(Slot(4).info.counterType, 9);
    EXPECT_EQ(Slot(4).value.number, 13);
    EXPECT_EQ(Slot(4).info.medium, kMediumActivePower);

    // The pattern needs exactly one byte more: not the bare pattern, not two.
    TCounterResult bare = records[0];
    bare.VifText = "83";
    TCounterResult longer = records[0];
    longer.VifText = "83|00|00";
    // A fresh meter, but the same log_. The message looked for below cannot stem from the first
    // run, which raised no events.
    Meter(kMeterTypePatterns);
    StoreDefined({bare, longer});
    EXPECT_TRUE(log_.Has("Counter can not be found. (0) Active Energy Tariff 1"));
    EXPECT_EQ(Slot(0).value.number, 0);
}

TEST_F(MBusMapping, ShippedDefinitionsOfTheDriverAreComplete) {
    UseShippedFiles();
    // Compared with ids as a whole, so both content and order matter; a meter type added to the
    // shipped file has to be added here too.
    const std::vector<std::int32_t> expected{0, 260, 261, 264, 269, 270, 358, 419, 421, 850, 1193};
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < types_->MeterTypeCount(); ++i) ids.push_back(types_->MeterTypeId(i));
    ASSERT_EQ(ids, expected);
    // GetCounterList writes through a bare pointer and returns the number of entries, so the
    // buffer is sized for the maximum.
    std::vector<TMrapiCounterInfo> items(kMrapiMaxCounters);
    for (std::int32_t type : ids) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(types_->MeterTypeNameOfId(type).empty());
        const std::string suffix = mrapi::TIniFileTypes::MeterSuffix(type);
        const std::int32_t n = mrapi::GetCounterList(*files_, type, items.data());
        EXPECT_EQ(n == 0, type == kMeterTypeGeneric);
        // Counters and Setups are parallel lists: one entry per counter, or the mapping cannot
        // pair them.
        EXPECT_EQ(types_->GetSetups(mrapi::TIniFileTypes::MeterSection(type)).size(),
                  static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(mrapi::ReadShortString(items[i].name), mrapi::CounterTypeName(items[i].counterType));
            EXPECT_FALSE(mediums_->GetMediumName(items[i].medium).empty());
            // A negative entry makes the definition invalid, as the -1 of type 2 does in the
            // hand-made file.
            EXPECT_GE(items[i].setupEntry, 0);
            if (type == kMeterTypePatterns) {
                // For this type the entry is an index into the record patterns and not a record
                // position, hence the upper limit.
                EXPECT_LT(items[i].setupEntry, kRecordPatternCount);
            }
        }
        for (const char* key : {"Gnr_ReplyDelay", "Gnr_WakeUpCount", "Gnr_WakeUpChar", "Gnr_Baudrate",
                                "Gnr_UseSND_NKE", "Gnr_Cfield", "Scn_ThisMeterType"})
            EXPECT_NE(types_->ReadMeterString(suffix, key, "<none>"), "<none>") << key;
    }
    // The converter search covers no network unless the installation sets one.
    EXPECT_EQ(types_->ReadDriverString("scn_NetAddress", "<none>"), "");
    // The defaults passed here and below differ from the expected values, so a missing key cannot
    // pass as a correct one.
    EXPECT_EQ(types_->ReadDriverString("scn_NetMask", ""), "255.255.255.0");
    EXPECT_EQ(types_->ReadDriverInteger("scn_Port", 0), 1001);
    EXPECT_EQ(types_->ReadDriverInteger("scn_TimeoutScale", 0), 3);
}
