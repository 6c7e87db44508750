// The simulation driver end to end: the real vtr_sml.so loaded with dlopen,
// the shipped definition files beside it, a fresh data root per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Mrapi.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/tests/MrapiModuleHost.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Utf.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The build folder holds the module together with its definition files; the fixture and the
// module's copies take both from there.
const fs::path kBin = VTR_TEST_BIN_DIR;
const fs::path kModule = kBin / "vtr_sml.so";

using mrapitest::U;
using mrapitest::W;

// Log lines and scan reports, gathered from driver threads.
struct TRecorder : mrapitest::TModuleRecorder {
    TRecorder() : TModuleRecorder(20s) {}
};

// One fetched meter request.
struct TMeterOutcome {
    std::uint8_t state = 0;
    std::string stateText;
    // In the order fetched. Tests of buffered readings rely on this being oldest first.
    std::vector<std::pair<std::uint8_t, TMrapiMeterReadout>> readouts;  // result code, record
    std::vector<TMrapiEvent> events;
    // Kept apart from the meter's events because a channel failure is reported here, even when no
    // meter was read.
    std::vector<TMrapiEvent> channelEvents;
};

class TDriver : public mrapitest::TModuleLibrary {
public:
    explicit TDriver(const fs::path& dataRoot, const fs::path& module = kModule)
        : TModuleLibrary(dataRoot, module) {
        // Loading and initialising must leave no error behind, or later checks of the last error
        // would see an old one.
        EXPECT_EQ(LastError().first, ecNone) << LastError().second;
    }

    std::int32_t Channel(const std::string& setup, std::uint8_t runMode, std::uint32_t modes, TRecorder& log) {
        // The converted text is a local that lives until the call returns. The recorder is handed
        // over by address, so it has to outlive the driver.
        const std::u16string s = W(setup);
        return Fn<TMrapiChannelReadoutRequest>("MRAPI_CHANNEL_READOUT_REQUEST")(s.c_str(), runMode, modes,
                                                                                log.LogCallback());
    }
    // Queues one meter on an open channel. The driver signals the event when this meter ends, so
    // the event must live until Fetch has waited for it. A refused request returns false and
    // leaves id as it was.
    bool Meter(std::int32_t channel, const std::string& setup, const platform::TEvent& event, std::int32_t& id,
               std::int32_t& maxDuration, const std::string& counters = "") {
        const std::u16string s = W(setup), c = W(counters);
        return Fn<TMrapiMeterReadoutRequest>("MRAPI_METER_READOUT_REQUEST")(channel, s.c_str(), c.c_str(),
                                                                            event.Handle(), &id, &maxDuration);
    }

    // Waits for the meter's event (bounded), then fetches everything as a host does.
    TMeterOutcome Fetch(std::int32_t channel, std::int32_t meter, const platform::TEvent& event,
                        std::chrono::milliseconds timeout = 20s) {
        TMeterOutcome out;
        EXPECT_TRUE(event.Wait(timeout)) << "meter " << meter << " never ended";
        // The state is asked for only after the event; before it, the reading may still be running
        // and the state could change.
        TMrapiShortString<63> text{};
        Fn<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(meter, &out.state, &text);
        out.stateText = mrapi::ReadShortString(text);
        FetchInto(out, channel, meter, 300);
        return out;
    }

    // One channel with one meter, read to the end.
    TMeterOutcome ReadOne(const sml::TDrvChannelSetup& channel, const sml::TDrvMeterSetup& meter,
                          std::uint32_t modes, TRecorder& log, std::uint8_t runMode = rmSinglePass) {
        // Fixed order: open the channel, queue the meter, declare the requests complete, then
        // wait. Completing comes after the last meter request.
        const std::int32_t ch = Channel(sml::ChannelSetupToStr("", channel), runMode, modes, log);
        EXPECT_GT(ch, 0) << LastError().second;
        platform::TEvent event;
        std::int32_t id = 0, maxDuration = 0;
        EXPECT_TRUE(Meter(ch, sml::MeterSetupToStr("", meter), event, id, maxDuration));
        // The promised upper limit is the channel's delay plus 300000, in milliseconds: a delay of
        // 600 gives 300600.
        EXPECT_EQ(maxDuration, channel.simulatedDelay + 300000);
        Complete(ch);
        return Fetch(ch, id, event);
    }
};

class SimulationDriver : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vtr_sml_XXXXXX";
        // Each test gets its own root, so the stored counter values of one test never influence
        // another.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        types_ = std::make_unique<mrapi::TIniFileTypes>(kBin / "amrmtp.rof", kDriverNumberSimulation);
        // Without meter types the loops over them would pass without checking anything, so the
        // test stops here.
        ASSERT_GT(types_->MeterTypeCount(), 0) << "the shipped amrmtp.rof lists no simulated meter types";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Recorders outlive every driver of a test: channel threads may still
    // log after the last fetch, until MRAPI_DONE has joined them.
    TRecorder& NewRecorder() { return recorders_.emplace_back(); }

    // The driver makes a folder with its own name below the data root and keeps the value store
    // there.
    fs::path ValueFile() const { return root_ / "vtr_sml" / "vtr_sml.val"; }

    // Supports all readout modes and has no active events, so a test switches on just the fault or
    // limit it is about. With the default delay of 0 a reading doesn't wait.
    static sml::TDrvChannelSetup FastChannel(int delay = 0) {
        sml::TDrvChannelSetup c;
        c.simulatedDelay = delay;
        c.latestBufferedSupported = c.allBufferedSupported = c.completeRunSupported = true;
        return c;
    }
    // The fixed fabrication number FN42 is what the readouts are later compared with.
    sml::TDrvMeterSetup MeterOfType(int type, const std::string& id = "00000042") const {
        sml::TDrvMeterSetup m;
        m.meterType = type;
        m.address = 5;
        m.meterId = id;
        m.fabricationNumber = "FN42";
        return m;
    }
    // The value of the first counter of a readout.
    static double FirstValue(const TMrapiMeterReadout& r) { return r.counters[0].value.number; }

    fs::path root_;
    std::unique_ptr<mrapi::TIniFileTypes> types_;
    // A list, since adding to it leaves references to earlier recorders valid; a vector could move
    // them while driver threads still write.
    std::list<TRecorder> recorders_;
};

// The number of counters the definition file lists for a type, which is what an unfiltered reading
// should return.
std::int32_t CountersOf(const mrapi::TIniFileTypes& types, int meterType) {
    return static_cast<std::int32_t>(types.GetCounters(mrapi::TIniFileTypes::MeterSection(meterType)).size());
}

}  // namespace

TEST_F(SimulationDriver, IdentityInformationAndExportTable) {
    TDriver d(root_);
    std::int32_t number = 0;
    std::vector<char16_t> name(kMrapiSetupBufferUnits, 0);
    d.Fn<TMrapiIdentifyDriver>("MRAPI_IDENTIFY_DRIVER")(&number, name.data());
    EXPECT_EQ(number, 2);
    EXPECT_EQ(U(name.data()), "Channel Driver Simulation");
    // The near miss of a real name: the exported one ends in COMPLETED.
    EXPECT_FALSE(d.Has("MRAPI_CHANNEL_READOUT_REQUEST_DONE"));
    // The complete table of this driver's interface.
    for (const char* name :
         {"MRAPI_INIT", "MRAPI_DONE", "MRAPI_DRIVER_VERSION", "MRAPI_IDENTIFY_DRIVER", "MRAPI_DESCRIBE_DRIVER",
          "MRAPI_ABOUT_DRIVER", "MRAPI_GET_DRIVER_INFO", "MRAPI_GET_CHANNEL_INFO", "MRAPI_GET_METER_INFO",
          "MRAPI_GET_COUNTER_LIST", "MRAPI_SETUP_CHANNEL", "MRAPI_SETUP_METER", "MRAPI_GET_EXTENDED_FUNCTIONS",
          "MRAPI_CHANNEL_READOUT_REQUEST", "MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED", "MRAPI_GET_CHANNEL_EVENT",
          "MRAPI_METER_READOUT_REQUEST", "MRAPI_GET_METER_STATE", "MRAPI_GET_METER_READOUT", "MRAPI_GET_METER_EVENT",
          "MRAPI_ABORT_METER_READOUT", "MRAPI_RUN_SCAN_OF_METERS", "MRAPI_STOP_SCAN_OF_METERS",
          "MRAPI_RUN_SCAN_OF_CHANNELS", "MRAPI_STOP_SCAN_OF_CHANNELS", "MRAPI_GET_LAST_ERROR", "EXTENDED_TESTMODE",
          "EXTENDED_CALCULATOR"})
        EXPECT_TRUE(d.Has(name)) << name;
    EXPECT_FALSE(d.Has("EXTENDED_TARVELO"));

    // Test mode and the calculator, for the groups offered everywhere only.
    std::vector<char16_t> list(kMrapiExtendedListUnits, u'x');
    auto extended = d.Fn<TMrapiGetExtendedFunctions>("MRAPI_GET_EXTENDED_FUNCTIONS");
    // Groups 0 and 3 get both functions as one list of caption and export name, in which the
    // caption with blanks is quoted.
    for (std::uint8_t group : {0, 3}) {
        EXPECT_TRUE(extended(group, list.data()));
        EXPECT_EQ(U(list.data()), "\"Run driver in test mode\",EXTENDED_TESTMODE,Calculator,EXTENDED_CALCULATOR");
    }
    for (std::uint8_t group : {1, 2}) {
        // The buffer still holds the list from the loop before, so an empty text proves that the
        // driver clears it. The call still succeeds: no functions is a valid answer.
        EXPECT_TRUE(extended(group, list.data()));
        EXPECT_EQ(U(list.data()), "");
    }
    std::vector<char16_t> description(kMrapiSetupBufferUnits, 0);
    d.Fn<TMrapiDescribeDriver>("MRAPI_DESCRIBE_DRIVER")(name.data(), description.data());
    EXPECT_EQ(U(name.data()), "Channel Driver Simulation");
    EXPECT_EQ(U(description.data()), "This driver is designed to simulate the reading of real meters.");

    auto driverInfo = d.Fn<TMrapiGetDriverInfo>("MRAPI_GET_DRIVER_INFO");
    EXPECT_TRUE(driverInfo(0));
    EXPECT_TRUE(driverInfo(1));
    EXPECT_FALSE(driverInfo(2));

    sml::TDrvChannelSetup c;
    c.allBufferedSupported = true;
    const std::u16string text = W(sml::ChannelSetupToStr("", c));
    auto channelInfo = d.Fn<TMrapiGetChannelInfo>("MRAPI_GET_CHANNEL_INFO");
    // Answers by query number for a channel where allBufferedSupported alone is on; the other two
    // support flags keep their default, false.
    const bool expected[10] = {true, true, true, false, true, true, false, true, false, false};
    for (int q = 0; q < 10; ++q) EXPECT_EQ(channelInfo(text.c_str(), q) != 0, expected[q]) << q;
    // The same query 0 that was true above is false when the setup text doesn't decode.
    EXPECT_FALSE(channelInfo(u"", 0));

    const std::u16string meter = W(sml::MeterSetupToStr("", MeterOfType(types_->MeterTypeId(0))));
    auto meterInfo = d.Fn<TMrapiGetMeterInfo>("MRAPI_GET_METER_INFO");
    EXPECT_TRUE(meterInfo(meter.c_str(), 0));
    EXPECT_FALSE(meterInfo(meter.c_str(), 1));
    // "0,1" is cut short in its first triple, so even the query that succeeds for a full setup
    // gives false.
    EXPECT_FALSE(meterInfo(u"0,1", 0));
}

// A copy of the driver in a folder with a blank, the stand-in as its tester.
TEST_F(SimulationDriver, TestModeWritesTheIniAndStartsTheTesterBesideTheDriver) {
    // The blanks in both folder names check that paths reach the started program as single
    // arguments.
    const fs::path folder = root_ / "drv folder", tmp = root_ / "tmp dir", record = root_ / "record";
    fs::create_directories(folder);
    fs::create_directories(tmp);
    for (const char* f : {"vtr_sml.so", "amrmtp.rof", "amrmdm.rof", "amrcnd.rof"}) fs::copy_file(kBin / f, folder / f);
    fs::copy_file(VTR_STANDIN_PATH, folder / "vtr_tstr");
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VTR_STANDIN_RECORD", record.c_str(), 1);

    sml::TDrvChannelSetup c;
    c.simulatedDelay = 1500;
    const sml::TDrvMeterSetup m = MeterOfType(types_->MeterTypeId(0));
    const std::string channelText = sml::ChannelSetupToStr("", c), meterText = sml::MeterSetupToStr("", m);
    TRecorder& log = NewRecorder();
    {
        TDriver d(root_ / "data", folder / "vtr_sml.so");
        const std::u16string cw = W(channelText), mw = W(meterText);
        // Both setups go in as texts, the form in which they appear again in the ini file.
        EXPECT_TRUE(d.Fn<TMrapiExtendedFunction>("EXTENDED_TESTMODE")(cw.c_str(), mw.c_str(), {&TRecorder::Log, &log}));
    }
    const std::string got = mrapitest::TesterStandInRecord(record);
    // The ini file goes into a folder named after the user id below TMPDIR, so users of one
    // machine don't overwrite each other's.
    const fs::path ini = tmp / ("vtr-" + std::to_string(getuid())) / "mrapitst.ini";
    std::string summary = sml::MeterSetupSummary(m, types_->MeterTypeName(0));
    // The meter summary is cut to 127 bytes, and on a character boundary so that no UTF-8 sequence
    // is split. The expected text is cut the same way here.
    summary.resize(platform::Utf8CutLength(summary, 127));
    EXPECT_EQ(got, "cwd=" + folder.string() + "\nargc=4\nargv0=" + (folder / "vtr_tstr").string() +
                             "\nargv1=vtr_sml.so\nargv2=0\nargv3=" + ini.string() +
                             "\nini-begin\n[Channel Driver Simulation]\nChannel setup=" + channelText +
                             "\nChannel setup text=" + sml::ChannelSetupSummary(c) + "\nMeter setup=" + meterText +
                             "\nMeter setup text=" + summary + "\nini-end\n");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SimulationDriver, CalculatorComesFromTheSettingElseFromPath) {
    // Three folders: one for the settings, one with a single program named xcalc, and one left
    // empty for searches that must find nothing.
    const fs::path config = root_ / "config", bin = root_ / "bin", empty = root_ / "empty";
    fs::create_directories(config / "vantor");
    fs::create_directories(bin);
    fs::create_directories(empty);
    fs::copy_file(VTR_STANDIN_PATH, bin / "xcalc");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("VTR_STANDIN_RECORD");
    // PATH belongs to the whole test process; it is saved here and put back after the last case.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    TDriver d(root_ / "data");
    auto calculator = d.Fn<TMrapiExtendedFunction>("EXTENDED_CALCULATOR");
    const struct {
        const char* name;
        std::string setting, path;
        bool started;
        std::string log;
    } cases[] = {
        {"set to a program", VTR_STANDIN_PATH, oldPath, true, ""},
        {"set to a name on PATH", "xcalc", bin.string(), true, ""},
        {"set to a missing folder", (root_ / "gone" / "calc").string(), oldPath, false, "Path not found."},
        {"set to an unknown name", "no-such-calculator", empty.string(), false, "File not found."},
        {"not set, one on PATH", "", bin.string(), true, ""},
        {"not set, none on PATH", "", empty.string(), false, "No calculator found"},
    };
    // The driver is loaded once for all cases, so each call has to read the setting and PATH
    // afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written new for each case. With no setting the saved file is empty, which wipes the
        // program named by the case before.
        platform::TIniFile ini;
        if (!c.setting.empty()) ini.Write("Programs", "Calculator", c.setting);
        ini.Save(config / "vantor" / "drivers.ini");
        setenv("PATH", c.path.c_str(), 1);
        TRecorder& log = NewRecorder();
        EXPECT_EQ(calculator(u"", u"", {&TRecorder::Log, &log}) != 0, c.started);
        if (c.log.empty()) {
            EXPECT_TRUE(log.lines.empty());
        } else {
            ASSERT_EQ(log.lines.size(), 1u);
            // Only the beginning is compared, because the message may go on with details such as
            // the path. rfind with position 0 tests for a prefix.
            EXPECT_EQ(log.lines[0].rfind(c.log, 0), 0u) << log.lines[0];
        }
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(SimulationDriver, ReadsAMeterOfEveryTypeWithItsCountersAndLogLines) {
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    const std::int32_t ch = d.Channel(sml::ChannelSetupToStr("", FastChannel()), rmSinglePass,
                                      MrapiPackReadoutModes(1, 0, 0), log);
    ASSERT_GT(ch, 0) << d.LastError().second;
    struct TRequest {
        int type;
        std::int32_t id = 0;
        // Held by pointer so the event keeps its address when the request moves into the vector;
        // the driver already has its handle by then.
        std::unique_ptr<platform::TEvent> event = std::make_unique<platform::TEvent>();
    };
    std::vector<TRequest> requests;
    for (int i = 0; i < types_->MeterTypeCount(); ++i) {
        TRequest r;
        r.type = types_->MeterTypeId(i);
        std::int32_t maxDuration = 0;
        // Ids start at 100 and differ per type, so no two meters of the run share a meter number.
        ASSERT_TRUE(d.Meter(ch, sml::MeterSetupToStr("", MeterOfType(r.type, std::to_string(100 + i))), *r.event,
                            r.id, maxDuration));
        requests.push_back(std::move(r));
    }
    // All meters are queued before the channel is told that no more will come; they then share one
    // connection, as the single "Connecting..." below shows.
    d.Complete(ch);
    for (auto& r : requests) {
        SCOPED_TRACE("meter type " + std::to_string(r.type));
        const TMeterOutcome out = d.Fetch(ch, r.id, *r.event);
        EXPECT_EQ(out.state, msProcessingResults) << out.stateText;
        ASSERT_EQ(out.readouts.size(), 1u);
        const TMrapiMeterReadout& readout = out.readouts[0].second;
        EXPECT_EQ(out.readouts[0].first, rrCopied);
        // Type 0 has no counters of its own and is read with those of type 5.
        EXPECT_EQ(readout.count, CountersOf(*types_, r.type == 0 ? 5 : r.type));
        EXPECT_EQ(mrapi::ReadShortString(readout.fabricationNumber), "FN42");
        // 1/24 of a day is one hour. The limit is generous for slow machines but still catches a
        // local time that is off by more.
        EXPECT_NEAR(readout.readingTime, mrapi::UtcNowDateTime(), 1.0 / 24);
        for (int j = 0; j < readout.count; ++j) {
            EXPECT_EQ(readout.counters[j].info.position, j);
            // A text counter carries no meaningful number, so only the others must be finite.
            if (readout.counters[j].info.valueType != vtText) {
                EXPECT_TRUE(std::isfinite(readout.counters[j].value.number));
            }
        }
        // Only the note of the new value store, on the first meter read.
        for (const auto& e : out.events) {
            EXPECT_EQ(e.type, otInfo);
            EXPECT_NE(mrapi::ReadShortString(e.message).find("start at 0"), std::string::npos);
        }
        // The store is new only once, so every meter after the first must end without events.
        if (&r != &requests.front()) {
            EXPECT_TRUE(out.events.empty());
        }
    }
    // The channel disconnects after its last meter has signalled, so the last fetch can return
    // before this line is logged. Counting without the wait would sometimes find none.
    ASSERT_TRUE(log.WaitFor([&] { return log.CountLocked("Disconnecting...") > 0; }));
    EXPECT_EQ(log.Count("Connecting..."), 1u);
    EXPECT_EQ(log.Count("Disconnecting..."), 1u);
    EXPECT_EQ(log.Count("reading started"), requests.size());
    EXPECT_EQ(log.Count("reading finished"), requests.size());
    EXPECT_EQ(log.Count("Counters:"), requests.size());
    EXPECT_GE(log.Count("Value"), requests.size());
    // Each line starts with 02, the channel id in hexadecimal and a colon: channel 10 logs as
    // "02A: ".
    const std::string prefix = "02" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%X", ch);
        return std::string(b);
    }() + ": ";
    // The lines are walked directly here while driver threads could still add to them, hence the
    // lock.
    std::lock_guard g(log.lock);
    ASSERT_FALSE(log.lines.empty());
    for (const auto& l : log.lines) EXPECT_EQ(l.rfind(prefix, 0), 0u) << l;
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        prefix + "Channel setup: Simulated delay 0 ms, no occurrence(s)"),
              log.lines.end());
}

TEST_F(SimulationDriver, ReadoutModesGiveTheirTimesAndCounts) {
    TDriver d(root_);
    const int type = types_->MeterTypeId(0);
    const struct {
        const char* name;
        std::uint32_t modes;
        // In days, so 1/1440 is a minute. The current reading may lie a minute either way;
        // buffered ones start at 0.9 minutes back, and the oldest of a full set may lie 0.9 days
        // and 100.1 minutes back.
        double minBack, maxBack;  // days before now of every result
        std::size_t minResults, maxResults;
    } cases[] = {{"current", MrapiPackReadoutModes(1, 0, 0), -1.0 / 1440, 1.0 / 1440, 1, 1},
                 {"latest buffered", MrapiPackReadoutModes(2, 0, 0), 0.9 / 1440, 100.1 / 1440, 1, 1},
                 {"all buffered", MrapiPackReadoutModes(3, 0, 0), 0.9 / 1440, 0.9 + 100.1 / 1440, 1, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorder& log = NewRecorder();
        const TMeterOutcome out = d.ReadOne(FastChannel(), MeterOfType(type), c.modes, log);
        ASSERT_GE(out.readouts.size(), c.minResults);
        ASSERT_LE(out.readouts.size(), c.maxResults);
        // Taken after the fetch, so a current reading lies slightly in the past and the difference
        // is small but positive.
        const double now = mrapi::UtcNowDateTime();
        double previous = 0;
        for (const auto& [code, r] : out.readouts) {
            EXPECT_EQ(code, rrCopied);
            EXPECT_GE(now - r.readingTime, c.minBack);
            EXPECT_LE(now - r.readingTime, c.maxBack);
            // Strictly later than the one before, so two results with the same time fail as well.
            EXPECT_GT(r.readingTime, previous);  // oldest first
            previous = r.readingTime;
        }
        if (c.modes == MrapiPackReadoutModes(3, 0, 0)) {
            // Each buffered result has its own log line; the other modes don't use that text.
            EXPECT_EQ(log.Count("Log reading number"), out.readouts.size());
        }
    }
}

TEST_F(SimulationDriver, ThreeRequestedModesAreAllUsed) {
    TDriver d(root_);
    bool seen[4] = {};
    // The driver picks one of the requested modes for a reading and the choice isn't fixed, so the
    // test repeats until each has shown up, with 60 runs as the limit.
    for (int run = 0; run < 60 && !(seen[1] && seen[2] && seen[3]); ++run) {
        TRecorder& log = NewRecorder();
        const TMeterOutcome out =
            d.ReadOne(FastChannel(), MeterOfType(types_->MeterTypeId(0)), MrapiPackReadoutModes(1, 2, 3), log);
        ASSERT_FALSE(out.readouts.empty());
        const double back = mrapi::UtcNowDateTime() - out.readouts[0].second.readingTime;
        // The log line marks mode 3. Of the other two, mode 2 lies at least 0.9 minutes back and
        // mode 1 almost nothing, so half a minute tells them apart.
        if (log.Count("Log reading number") > 0) seen[3] = true;
        else if (back > 0.5 / 1440) seen[2] = true;
        else seen[1] = true;
    }
    EXPECT_TRUE(seen[1] && seen[2] && seen[3]);
}

TEST_F(SimulationDriver, CumulativeValuesGrowAndSurviveAReload) {
    // Meter type 4 (if shipped) or the first type: its first counter is cumulative for types 1 to 5.
    int type = types_->MeterTypeId(0);
    for (int i = 0; i < types_->MeterTypeCount(); ++i)
        if (types_->MeterTypeId(i) == 4) type = 4;
    double first = 0, second = 0;
    {
        // The block ends the driver's life before the file is touched; unloading also sees to it
        // that the value is in the file.
        TDriver d(root_);
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(FastChannel(), MeterOfType(type), MrapiPackReadoutModes(1, 0, 0), log);
        ASSERT_EQ(out.readouts.size(), 1u);
        first = FirstValue(out.readouts[0].second);
        EXPECT_EQ(first, 0.0);  // nothing stored yet
        // A fresh data folder is the first start: no occurrence.
        EXPECT_TRUE(out.events.empty());
    }
    ASSERT_TRUE(fs::exists(ValueFile()));
    // Move the stored reading a day back so the next one has grown visibly.
    auto ini = platform::TIniFile::Load(ValueFile());
    // One meter was read, so its first section is enough to find the entries to change.
    const std::string section = ini.Sections().front();
    // Every date key moves by the same day. Six decimals of a day are about a tenth of a second,
    // exact enough here.
    for (const auto& key : ini.Keys(section))
        if (key.find("_DATE") != std::string::npos)
            ini.Write(section, key, std::to_string(ini.ReadFloat(section, key, 0) - 1));
    ini.Save(ValueFile());
    {
        // A second load with nothing in memory, so the value can only come from the edited file.
        TDriver d(root_);
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(FastChannel(), MeterOfType(type), MrapiPackReadoutModes(1, 0, 0), log);
        ASSERT_EQ(out.readouts.size(), 1u);
        second = FirstValue(out.readouts[0].second);
        EXPECT_TRUE(out.events.empty());
    }
    // Without the shifted date only moments would lie between the two readings, and the growth
    // could be too small to see.
    EXPECT_GT(second, first);
}

TEST_F(SimulationDriver, ADamagedStoreGivesAnOccurrenceAndAFreshStartAMissingOneStartsSilently) {
    const int type = types_->MeterTypeId(0);
    {
        // A first reading creates the store that the cases then damage.
        TDriver d(root_);
        TRecorder& log = NewRecorder();
        d.ReadOne(FastChannel(), MeterOfType(type), MrapiPackReadoutModes(1, 0, 0), log);
    }
    const struct {
        const char* name;
        // A std::function because the lambdas capture the fixture to reach ValueFile. The binary
        // case passes its length of 6, since its text starts with a zero byte and would otherwise
        // be empty.
        std::function<void()> damage;
        std::uint8_t kind;
        const char* says;
    } cases[] = {
        {"values not numbers",
         [&] {
             auto ini = platform::TIniFile::Load(ValueFile());
             for (const auto& s : ini.Sections())
                 for (const auto& k : ini.Keys(s)) ini.Write(s, k, "#garbage#");
             ini.Save(ValueFile());
         },
         otWarning, "is not a number"},
        {"binary garbage", [&] { std::ofstream(ValueFile(), std::ios::binary) << std::string("\x00\x01\x02\xff\n\x7f", 6); },
         otWarning, "damaged"},
        {"file deleted", [&] { fs::remove(ValueFile()); }, otInfo, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Done while no driver is loaded: the one of the previous case ended with its iteration,
        // and the next opens the file as it finds it.
        c.damage();
        TDriver d(root_);
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(FastChannel(), MeterOfType(type), MrapiPackReadoutModes(1, 0, 0), log);
        ASSERT_EQ(out.readouts.size(), 1u);
        // A damaged store costs the history but not the reading, which still succeeds from a fresh
        // start.
        EXPECT_EQ(out.readouts[0].first, rrCopied);
        // A null text stands for a silent start. A missing file can't be told from a first use, so
        // it must not raise an occurrence.
        if (c.says == nullptr) {
            EXPECT_TRUE(out.events.empty());  // a first start
            continue;
        }
        ASSERT_FALSE(out.events.empty());
        EXPECT_EQ(out.events[0].type, c.kind);
        // The store's notice reaches the host as an occurrence of the meter being read, not of the
        // channel.
        EXPECT_EQ(out.events[0].origin, ooMeter);
        EXPECT_NE(mrapi::ReadShortString(out.events[0].message).find(c.says), std::string::npos)
            << mrapi::ReadShortString(out.events[0].message);
        EXPECT_GE(log.Count("Meter occurrence"), 1u);
    }
}

TEST_F(SimulationDriver, ConfiguredOccurrencesOfMetersAndChannels) {
    TDriver d(root_);
    const int type = types_->MeterTypeId(0);
    {
        SCOPED_TRACE("meter warning on every pass");
        auto m = MeterOfType(type);
        // An incidence of 100 percent makes the outcome certain, so the test doesn't depend on
        // chance.
        m.occurrences[1] = {true, otWarning, 9, "Low battery", 100};
        TRecorder& log = NewRecorder();
        // All-buffered mode may give several results for one meter, and each counts as a pass that
        // draws its occurrences again.
        auto out = d.ReadOne(FastChannel(), m, MrapiPackReadoutModes(3, 0, 0), log);
        ASSERT_FALSE(out.readouts.empty());
        std::size_t warnings = 0;
        for (const auto& e : out.events)
            if (e.code == 9 && mrapi::ReadShortString(e.message) == "Low battery") ++warnings;
        EXPECT_EQ(warnings, out.readouts.size());
        // A warning doesn't spoil the reading; compare the error in the next block.
        for (const auto& r : out.readouts) EXPECT_EQ(r.first, rrCopied);
        EXPECT_EQ(log.Count(": Low battery."), out.readouts.size());
    }
    {
        SCOPED_TRACE("meter error on every pass");
        auto m = MeterOfType(type);
        m.occurrences[0] = {true, otError, 1, "Broken", 100};
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(FastChannel(), m, MrapiPackReadoutModes(1, 0, 0), log);
        ASSERT_EQ(out.readouts.size(), 1u);
        // With an error the host still gets a record, but marked as failed and without generated
        // values.
        EXPECT_EQ(out.readouts[0].first, rrCopiedFailed);
        const TMrapiMeterReadout& failed = out.readouts[0].second;
        EXPECT_EQ(mrapi::ReadShortString(failed.meterId), "");  // nothing was generated
        for (int j = 0; j < failed.count; ++j) EXPECT_EQ(failed.counters[j].value.number, 0.0);
        // One failed pass is enough to end the meter in the error state.
        EXPECT_EQ(out.state, msReadoutError);
        ASSERT_EQ(out.events.size(), 1u);
        EXPECT_EQ(out.events[0].type, otError);
    }
    {
        SCOPED_TRACE("channel error on every run");
        auto c = FastChannel();
        c.events[0] = {true, otError, 203, "Line dead", 100};
        // An information beside the error, to show that the channel reports both and doesn't stop
        // at the first.
        c.events[2] = {true, otInfo, 211, "Hello", 100};
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(c, MeterOfType(type), MrapiPackReadoutModes(1, 0, 0), log);
        // The channel's error takes over as the meter's state: its readout is failed too, although
        // the reading never started.
        EXPECT_EQ(out.state, msChannelError);
        ASSERT_EQ(out.readouts.size(), 1u);
        EXPECT_EQ(out.readouts[0].first, rrCopiedFailed);
        // Both arrive in table order, first event 0 with code 203, then event 2 with its "Hello".
        ASSERT_EQ(out.channelEvents.size(), 2u);
        EXPECT_EQ(out.channelEvents[0].origin, ooChannel);
        EXPECT_EQ(out.channelEvents[0].code, 203);
        EXPECT_EQ(mrapi::ReadShortString(out.channelEvents[1].message), "Hello");
        EXPECT_EQ(log.Count("Channel occurrence"), 2u);
        EXPECT_EQ(log.Count("reading started"), 0u);
    }
    {
        SCOPED_TRACE("complete run where the channel does not support it");
        auto c = FastChannel();
        // The run is requested as complete while the channel setup says no; this leaves a channel
        // event with code 210 instead of a refusal.
        c.completeRunSupported = false;
        auto m = MeterOfType(type);
        // A reading that always fails gives a complete run a reason to repeat, so a single start
        // proves that the run fell back to one pass.
        m.occurrences[0] = {true, otError, 1, "Broken", 100};
        TRecorder& log = NewRecorder();
        auto out = d.ReadOne(c, m, MrapiPackReadoutModes(1, 0, 0), log, rmCompleteRun);
        ASSERT_EQ(out.channelEvents.size(), 1u);
        EXPECT_EQ(out.channelEvents[0].code, 210);
        EXPECT_EQ(mrapi::ReadShortString(out.channelEvents[0].message), "Complete run mode isn't supported");
        EXPECT_EQ(log.Count("reading started"), 1u);  // read once, not repeated
        EXPECT_EQ(out.state, msReadoutError);
    }
}

TEST_F(SimulationDriver, SetupTextsThatDoNotDecodeOrAreInvalidAreRefused) {
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    const std::uint32_t modes = MrapiPackReadoutModes(1, 0, 0);
    sml::TDrvChannelSetup slow;
    // One above the highest valid delay. The text still decodes, so this reaches the range check
    // and not the conversion.
    slow.simulatedDelay = 50001;
    const struct {
        const char* name;
        std::string setup;
        std::int32_t errorClass;
        const char* message;
    } channels[] = {{"empty", "", ecChannelSetupParamError, "Setup must be filled"},
                    {"not a number", "0,1,131072,fast", ecConvertError, "'fast' is not a valid integer value"},
                    {"delay out of range", sml::ChannelSetupToStr("", slow), ecChannelSetupParamError,
                     "Setup is invalid"}};
    for (const auto& c : channels) {
        SCOPED_TRACE(c.name);
        // The three cases fail at different stages: an incomplete text, an item that won't convert
        // and a value out of range. Each has its own message, and only the conversion has its own
        // error class.
        EXPECT_EQ(d.Channel(c.setup, rmSinglePass, modes, log), -1);
        const auto [cls, message] = d.LastError();
        EXPECT_EQ(cls, c.errorClass);
        EXPECT_EQ(message, c.message);
        const std::u16string s = W(c.setup);
        // A meter scan checks its channel setup in the same way and before it uses a callback, so
        // empty callbacks will do.
        const auto scan = d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
            s.c_str(), {}, {}, {}, log.LogCallback());
        EXPECT_EQ(scan, -1);
        EXPECT_EQ(d.LastError().second, c.message);
    }

    const std::int32_t ch = d.Channel(sml::ChannelSetupToStr("", FastChannel()), rmSinglePass, modes, log);
    ASSERT_GT(ch, 0);
    platform::TEvent event;
    // Values the driver wouldn't hand out, to show whether a refused request touches them.
    std::int32_t id = -7, maxDuration = -7;
    // "1,2" is not even one whole triple and counts as not filled in.
    EXPECT_FALSE(d.Meter(ch, "1,2", event, id, maxDuration));
    EXPECT_EQ(d.LastError(), std::make_pair(std::int32_t{ecMeterSetupParamError}, std::string("Setup must be filled")));
    auto bad = MeterOfType(types_->MeterTypeId(0));
    bad.address = 256;
    EXPECT_FALSE(d.Meter(ch, sml::MeterSetupToStr("", bad), event, id, maxDuration));
    // Unlike a channel setup out of range, this refusal returns false without setting an error.
    EXPECT_EQ(d.LastError().first, ecNone);
    EXPECT_EQ(id, -7);
    // The channel has no meters, so it is told that none will come and can end.
    d.Complete(ch);
}

TEST_F(SimulationDriver, ChannelSearchReportsTwoChannels) {
    TDriver d(root_);
    d.Fn<TMrapiStopScanOfChannels>("MRAPI_STOP_SCAN_OF_CHANNELS")();  // none running: nothing happens
    TRecorder& r = NewRecorder();
    ASSERT_TRUE(d.Fn<TMrapiRunScanOfChannels>("MRAPI_RUN_SCAN_OF_CHANNELS")(
        {&TRecorder::ChannelFound, &r}, r.StateCallback(), r.LogCallback()));
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }));
    // The closing log line comes after the ended report, so both are awaited before the lists are
    // read.
    ASSERT_TRUE(r.WaitFor([&] { return r.CountLocked("-----") > 0; }));
    std::lock_guard g(r.lock);
    ASSERT_EQ(r.channels.size(), 2u);
    sml::TDrvChannelSetup first, second;
    // Found channels are delivered as setup texts, so the test decodes them as a host would.
    ASSERT_TRUE(sml::StrToChannelSetup(r.channels[0].setup, first));
    ASSERT_TRUE(sml::StrToChannelSetup(r.channels[1].setup, second));
    // The first channel is the plain one; the second supports every mode and has an error event
    // with an incidence of 10.
    EXPECT_FALSE(first.latestBufferedSupported || first.allBufferedSupported || first.completeRunSupported);
    EXPECT_FALSE(first.events[0].active);
    EXPECT_TRUE(second.latestBufferedSupported && second.allBufferedSupported && second.completeRunSupported);
    EXPECT_TRUE(second.events[0].active);
    EXPECT_EQ(second.events[0].message, "Channel error");
    EXPECT_EQ(second.events[0].incidence, 10);
    EXPECT_EQ(r.channels[0].title, "Simulated delay 500 ms, no occurrence(s)");
    EXPECT_EQ(r.channels[1].title, "Simulated delay 500 ms, occurrence(s)");
    // The description starts with id and caption pairs, using the same ids as the setup text.
    EXPECT_EQ(r.channels[0].description.rfind("0,\"Version Info\",131072,\"Simulated delay\",131073,", 0), 0u);
    // The driver name, one line for each of the two channels, and the end.
    ASSERT_EQ(r.states.size(), 4u);
    EXPECT_EQ(r.states[0], std::make_pair(0, std::string("Channel Driver Simulation")));
    EXPECT_EQ(r.states[1].second, "  Simulated delay 500 ms, no occurrence(s)");
    EXPECT_EQ(r.states[3].first, ssEnded);
    // A search runs without a channel, so the number after 02 in the prefix is 0.
    EXPECT_EQ(r.lines.front(), "020: Generating channel ...");
}

TEST_F(SimulationDriver, ChannelSearchStoppedFromItsOwnCallbackEndsAtOnce) {
    TDriver d(root_);
    struct TStopper {
        TRecorder* recorder;
        TMrapiStopScanOfChannels stop;
        static void Found(void* self, const char16_t* setup, const char16_t* description, const std::uint8_t* title) {
            auto* s = static_cast<TStopper*>(self);
            // The find is recorded first and the search stopped afterwards, so exactly this one
            // channel is on the list. The stop comes from inside the search's own callback; a stop
            // that waited there for the search to finish would never return.
            TRecorder::ChannelFound(s->recorder, setup, description, title);
            s->stop();
        }
    };
    TRecorder& r = NewRecorder();
    TStopper stopper{&r, d.Fn<TMrapiStopScanOfChannels>("MRAPI_STOP_SCAN_OF_CHANNELS")};
    ASSERT_TRUE(d.Fn<TMrapiRunScanOfChannels>("MRAPI_RUN_SCAN_OF_CHANNELS")({&TStopper::Found, &stopper},
                                                                             r.StateCallback(), r.LogCallback()));
    ASSERT_TRUE(r.WaitFor([&] { return r.CountLocked("-----") > 0 || r.lines.size() >= 2; }));
    // Leaves time for a second channel or an ended report to arrive, since their absence can't be
    // waited for.
    std::this_thread::sleep_for(200ms);
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.channels.size(), 1u);
    // A stopped search makes no ended report, so a host must not wait for one after stopping.
    EXPECT_FALSE(r.EndedLocked());
}

TEST_F(SimulationDriver, MeterScanReportsAndReadsOneMeterPerType) {
    TDriver d(root_);
    TRecorder& r = NewRecorder();
    const std::u16string setup = W(sml::ChannelSetupToStr("", FastChannel()));
    const std::int32_t scan = d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
        setup.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r}, r.LogCallback());
    ASSERT_GT(scan, 0) << d.LastError().second;
    // Sixty seconds, because the scan reads one meter of every shipped type in turn.
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
    std::lock_guard g(r.lock);
    const auto n = static_cast<std::size_t>(types_->MeterTypeCount());
    ASSERT_EQ(r.meters.size(), n);
    // Each meter found is also read, so both lists have one entry per type and the same order.
    ASSERT_EQ(r.readouts.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        char id[16], fab[16];
        // Zero padded to eight digits. The customer number runs one ahead of the meter id: the
        // first meter is 00000100 with FN00000101.
        std::snprintf(id, sizeof id, "%.8zu", 100 + i);
        std::snprintf(fab, sizeof fab, "FN%.8zu", 101 + i);
        EXPECT_EQ(r.meters[i].meterId, id);
        EXPECT_EQ(r.meters[i].customerId, fab);
        EXPECT_EQ(r.meters[i].meterType, types_->MeterTypeId(static_cast<int>(i)));
        EXPECT_EQ(r.meters[i].site, "STREET,\"Site address" + std::to_string(i + 1) + "\",CSTNAM,Customer" +
                                        std::to_string(i + 1));
        sml::TDrvMeterSetup m;
        ASSERT_TRUE(sml::StrToMeterSetup(r.meters[i].setup, m));
        // Addresses count from 1, while ids and list positions start from 100 and 0.
        EXPECT_EQ(m.address, static_cast<int>(i + 1));
        EXPECT_EQ(mrapi::ReadShortString(r.readouts[i].second.meterId), id);
        EXPECT_GT(r.readouts[i].second.count, 0);
    }
    EXPECT_EQ(r.states.front().second, "Channel Driver Simulation");
    EXPECT_EQ(r.states.back().first, ssEnded);
}

TEST_F(SimulationDriver, MeterScanStopsDuringTheSecondMeter) {
    if (types_->MeterTypeCount() < 2) GTEST_SKIP() << "needs two meter types";
    TDriver d(root_);
    TRecorder& r = NewRecorder();
    // A delay of 1500 ms makes each reading last long enough for the stop to arrive in the middle
    // of the second.
    const std::u16string setup = W(sml::ChannelSetupToStr("", FastChannel(1500)));
    const std::int32_t scan = d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
        setup.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r}, r.LogCallback());
    ASSERT_GT(scan, 0);
    // An ordinary channel id changes nothing.
    TRecorder& other = NewRecorder();
    const std::int32_t ch = d.Channel(sml::ChannelSetupToStr("", FastChannel()), rmSinglePass,
                                      MrapiPackReadoutModes(1, 0, 0), other);
    // The stop call takes the id of a scan. Given the id of a readout channel, it has to leave the
    // running scan alone.
    d.Fn<TMrapiStopScanOfMeters>("MRAPI_STOP_SCAN_OF_METERS")(ch);
    d.Complete(ch);
    // The second start means that the first meter is done and the second is being read, which the
    // counts below depend on.
    ASSERT_TRUE(r.WaitFor([&] { return r.CountLocked("reading started") >= 2; }, 20s));
    d.Fn<TMrapiStopScanOfMeters>("MRAPI_STOP_SCAN_OF_METERS")(scan);
    // The text after the check is built only on failure and then shows the whole log.
    ASSERT_TRUE(r.WaitFor([&] { return r.CountLocked("reading aborted") > 0; }, 20s)) << [&] {
        std::string all;
        for (const auto& l : r.lines) all += l + "\n";
        return all;
    }();
    // Time for anything that would wrongly follow the abort, such as a readout or a third meter.
    std::this_thread::sleep_for(300ms);
    std::lock_guard g(r.lock);
    // A meter is reported before it is read: two were found, but the aborted second one gave no
    // readout.
    EXPECT_EQ(r.meters.size(), 2u);
    EXPECT_EQ(r.readouts.size(), 1u);
    EXPECT_FALSE(r.EndedLocked());
}

TEST_F(SimulationDriver, MeterScanStartsAtTheChannelLimitAndLeavesNoChannelOnABadSetup) {
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    const std::uint32_t modes = MrapiPackReadoutModes(1, 0, 0);
    std::int32_t last = 0;
    for (int i = 0; i < 32; ++i) {  // the shipped limit: 32 channel objects
        // A different delay each time, so the 32 channels have 32 different setups.
        sml::TDrvChannelSetup c = FastChannel(i);
        last = d.Channel(sml::ChannelSetupToStr("", c), rmSinglePass, modes, log);
        ASSERT_GT(last, 0) << i;
    }
    // One channel beyond the limit is refused with -1, while the scan below still starts, so the
    // limit on readout channels doesn't hold for scans.
    EXPECT_EQ(d.Channel(sml::ChannelSetupToStr("", FastChannel(999)), rmSinglePass, modes, log), -1);

    EXPECT_EQ(d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(u"", {}, {}, {}, {}), -1);
    TRecorder& r = NewRecorder();
    const std::u16string setup = W(sml::ChannelSetupToStr("", FastChannel()));
    const std::int32_t scan = d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
        setup.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r}, r.LogCallback());
    // The refused 33rd channel took no id either, or the scan's id would be higher.
    EXPECT_EQ(scan, last + 1);  // the refused scan took no id, so made no channel
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
}

TEST_F(SimulationDriver, MeterScanOfADriverWithoutMeterTypesEndsAtOnce) {
    // The module beside definition files that list no simulated meter types.
    const fs::path home = root_ / "bin";
    // The driver reads the definition files beside its own module, so a copy of the module in a
    // separate folder sees the altered list.
    fs::create_directories(home);
    fs::copy_file(kModule, home / "vtr_sml.so");
    fs::copy_file(kBin / "amrmdm.rof", home / "amrmdm.rof");
    fs::copy_file(kBin / "amrcnd.rof", home / "amrcnd.rof");
    // Just the driver's own section with a channel limit, and no entry for a meter type.
    std::ofstream(home / "amrmtp.rof") << "[Driver_$0002]\ngnr_MaxActiveChannels=4\n";
    TDriver d(root_ / "data", home / "vtr_sml.so");
    TRecorder& r = NewRecorder();
    const std::u16string setup = W(sml::ChannelSetupToStr("", FastChannel()));
    ASSERT_GT(d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
                  setup.c_str(), {&TRecorder::MeterFound, &r}, r.StateCallback(), {&TRecorder::Readout, &r},
                  r.LogCallback()),
              0);
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }));
    std::lock_guard g(r.lock);
    EXPECT_TRUE(r.meters.empty());
    // The driver name, the channel summary and the end, with no meter in between.
    ASSERT_EQ(r.states.size(), 3u);
    EXPECT_EQ(r.states[1].second, "Simulated delay 0 ms, no occurrence(s)");
    EXPECT_EQ(r.states[2].first, ssEnded);
}

TEST_F(SimulationDriver, AStoreThatCannotBeWrittenFailsTheReadingWithAnOccurrence) {
    // A folder of that name can't be opened as a file for writing, whatever rights the test's user
    // has.
    fs::create_directories(ValueFile());  // a folder where the file should be
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    auto out = d.ReadOne(FastChannel(), MeterOfType(types_->MeterTypeId(0)), MrapiPackReadoutModes(1, 0, 0), log);
    ASSERT_EQ(out.readouts.size(), 1u);
    // The value was generated but couldn't be stored. Passing it on would let a later reading fall
    // behind it, so the pass counts as failed.
    EXPECT_EQ(out.readouts[0].first, rrCopiedFailed);
    EXPECT_EQ(out.state, msReadoutError);
    bool error = false;
    // Other events may come first, so any error among them will do.
    for (const auto& e : out.events) error = error || e.type == otError;
    EXPECT_TRUE(error);
}

TEST_F(SimulationDriver, OnePassSpendsAboutTheChannelDelay) {
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    const auto start = std::chrono::steady_clock::now();
    auto out = d.ReadOne(FastChannel(600), MeterOfType(types_->MeterTypeId(0)), MrapiPackReadoutModes(1, 0, 0), log);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(out.readouts.size(), 1u);
    const int counters = out.readouts[0].second.count;
    ASSERT_GT(counters, 0);
    // The delay is split evenly over the counters in whole milliseconds. With 7 counters each
    // waits 600 / 7 = 85 ms, 595 ms in total, so the full 600 can't be demanded.
    EXPECT_GE(elapsed, std::chrono::milliseconds(600 / counters * counters));
    // A loose upper limit for busy machines; it fails only if something waits far beyond the
    // delay.
    EXPECT_LT(elapsed, 10s);
}

TEST_F(SimulationDriver, MeterTypeZeroReadsTheGenericTypeAndFiltersTwice) {
    TDriver d(root_);
    TRecorder& log = NewRecorder();
    // Selection: position 0 read, 1 not; every other position is not listed.
    struct {
        int type;
        std::size_t newCounterNotes;
    } cases[] = {{0, 2}, {5, 1}};  // type 0 goes through the selection once more
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A channel for each case, as no meters can be added once it is complete.
        const std::int32_t ch = d.Channel(sml::ChannelSetupToStr("", FastChannel()), rmSinglePass,
                                          MrapiPackReadoutModes(1, 0, 0), log);
        ASSERT_GT(ch, 0);
        platform::TEvent event;
        std::int32_t id = 0, maxDuration = 0;
        // The counter list is pairs of position and flag.
        ASSERT_TRUE(d.Meter(ch, sml::MeterSetupToStr("", MeterOfType(c.type)), event, id, maxDuration, "0,True,1,False"));
        d.Complete(ch);
        const TMeterOutcome out = d.Fetch(ch, id, event);
        ASSERT_EQ(out.readouts.size(), 1u);
        const TMrapiMeterReadout& r = out.readouts[0].second;
        const int typeFive = CountersOf(*types_, 5);
        // Only position 1 is dropped; positions missing from the list are read all the same.
        EXPECT_EQ(r.count, typeFive - 1);
        for (int j = 0; j < r.count; ++j) EXPECT_NE(r.counters[j].info.position, 1);
        std::size_t notes = 0;
        // Code 6 is the note for a counter that the selection doesn't mention.
        for (const auto& e : out.events) notes += e.code == 6 ? 1 : 0;
        // Two positions are listed, so the rest raise a note. With 10 counters of type 5 that is 8
        // notes, and 16 for type 0 because of its second passage.
        EXPECT_EQ(notes, c.newCounterNotes * static_cast<std::size_t>(typeFive - 2));
    }
}
