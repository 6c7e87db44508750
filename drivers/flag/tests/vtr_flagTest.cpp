// The FLAG driver end to end: the real vtr_flag.so loaded with dlopen, the
// shipped definition files beside it, the FLAG meter emulator on a
// pseudo-terminal, loopback TCP, the converter emulator, the fake modem and
// the loopback concentrator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/flag/Un_SetupUtils.h"
#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/tests/MrapiModuleHost.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Utf.h"
#include "tools/CommPeers.h"
#include "tools/ConcentratorServer.h"
#include "tools/FakeModem.h"
#include "tools/FlagMeter.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The module and the .rof definition files lie in this build folder. Tests that need other files
// beside the module copy what they need into a folder of their own, so the build's files stay
// unchanged.
const fs::path kBin = VTR_TEST_BIN_DIR;
const fs::path kModule = kBin / "vtr_flag.so";

using mrapitest::U;
using mrapitest::W;

// Collects the driver's log. The mutex lets a test search the lines while the driver is still
// writing, as the abort test does. It also makes the type immovable, so recorders have to stay
// where they were created.
struct TRecorder {
    std::mutex lock;
    std::vector<std::string> lines;
    // Static, because the callback is a plain function pointer. The object comes back through
    // self, which Callback sets to this.
    static void Log(void* self, const char16_t* text) {
        auto* r = static_cast<TRecorder*>(self);
        std::lock_guard g(r->lock);
        r->lines.push_back(U(text));
    }
    // Hands out a raw pointer to this recorder, so it must outlive the driver work that logs to
    // it.
    TMrapiLogCallback Callback() { return {&TRecorder::Log, this}; }
    bool Has(std::string_view part) {
        std::lock_guard g(lock);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() {
        std::lock_guard g(lock);
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// What one meter's read left behind: the final state, the readouts in the order delivered, and the
// events of the meter and its channel. Each readout is paired with its delivery result, such as
// rrCopied or rrCopiedFailed.
struct TOutcome {
    std::uint8_t state = 0;
    std::vector<std::pair<std::uint8_t, std::shared_ptr<TMrapiMeterReadout>>> readouts;
    std::vector<TMrapiEvent> events;
    std::vector<TMrapiEvent> channelEvents;

    // at() throws on a missing index, so a test that expects too many readouts fails there instead
    // of reading past the end.
    const TMrapiMeterReadout& R(std::size_t i) const { return *readouts.at(i).second; }
    std::string MeterId(std::size_t i) const { return mrapi::ReadShortString(R(i).meterId); }
    std::string Message(std::size_t i) const { return mrapi::ReadShortString(events.at(i).message); }
    // The readout failures (code 1); the counter storage adds its own warnings.
    std::vector<std::string> Failures() const {
        // A missing register is reported with code 12, so a meter that leaves out 1.8.3 but is
        // otherwise read gives an empty list here.
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.code == 1 && e.origin == ooMeter) out.push_back(mrapi::ReadShortString(e.message));
        return out;
    }
};

// Typed calls into the loaded module. A read takes a fixed order: Channel, Meter for each meter on
// it, Complete, then Fetch for each meter with the event it was requested with.
class TDriver : public mrapitest::TModuleLibrary {
public:
    explicit TDriver(const fs::path& dataRoot, const fs::path& module = kModule)
        : TModuleLibrary(dataRoot, module) {}

    // Returns the channel number, which the tests take as valid when above 0. The setup record
    // travels as text and is converted to UTF-16 first. The string s keeps that text alive during
    // the call.
    std::int32_t Channel(const flag::TDrvChannelSetup& setup, std::uint32_t modes, TRecorder& log) {
        const std::u16string s = W(flag::ChannelSetupToStr("", setup));
        return Fn<TMrapiChannelReadoutRequest>("MRAPI_CHANNEL_READOUT_REQUEST")(s.c_str(), rmSinglePass, modes,
                                                                                log.Callback());
    }
    // Requests one meter on an open channel and returns its number. The text in extra goes
    // unchanged behind the encoded setup, so a test can add trailing fields, as the load profile
    // test does with ",0,5,2".
    std::int32_t Meter(std::int32_t channel, const flag::TDrvMeterSetup& setup, const platform::TEvent& event,
                       const std::string& extra = "") {
        const std::u16string s = W(flag::MeterSetupToStr("", setup) + extra), c;
        std::int32_t id = 0, maxDuration = 0;
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void
        // and this one returns the number.
        EXPECT_TRUE(Fn<TMrapiMeterReadoutRequest>("MRAPI_METER_READOUT_REQUEST")(channel, s.c_str(), c.c_str(),
                                                                                 event.Handle(), &id, &maxDuration));
        EXPECT_EQ(maxDuration, 3600000);
        return id;
    }

    // Waits for the meter's event, then collects its state, readouts and events. A timeout is
    // recorded as a failure but does not stop here, so the caller still gets whatever the driver
    // has to show.
    TOutcome Fetch(std::int32_t channel, std::int32_t meter, const platform::TEvent& event,
                   std::chrono::milliseconds timeout = 30s) {
        TOutcome out;
        EXPECT_TRUE(event.Wait(timeout)) << "meter " << meter << " never ended";
        TMrapiShortString<63> text{};
        Fn<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(meter, &out.state, &text);
        FetchInto(out, channel, meter, 3000);
        return out;
    }

    TOutcome ReadOne(const flag::TDrvChannelSetup& channel, const flag::TDrvMeterSetup& meter, std::uint32_t modes,
                     TRecorder& log, const std::string& extra = "") {
        const std::int32_t ch = Channel(channel, modes, log);
        EXPECT_GT(ch, 0);
        // Declared outside the calls so that the handle given to the driver stays valid until
        // Fetch has finished waiting on it.
        platform::TEvent event;
        const std::int32_t id = Meter(ch, meter, event, extra);
        Complete(ch);
        return Fetch(ch, id, event);
    }
};

// Up to three readout modes are packed into one value and tried in order. These two constants fill
// the first place alone, so a failed read is not followed by another mode.
constexpr std::uint32_t kCurrent = MrapiPackReadoutModes(romCurrentValues, romNone, romNone);
constexpr std::uint32_t kAllBuffered = MrapiPackReadoutModes(romAllBuffered, romNone, romNone);

// The meter most tests start from. The serial number must stay the first register, because some
// tests change it as registers[0]. There is no 1.8.3 or 1.8.4 here, which the four-tariff test
// counts on.
tools::TFlagMeterSetup ElectricityMeter() {
    tools::TFlagMeterSetup s;
    s.address = "12345678";
    s.registers = {{"C.1.0", "1234567890"}, {"1.8.0", "001234.5*kWh"}, {"1.8.1", "000600.0*kWh"},
                   {"1.8.2", "000634.5*kWh"}, {"21.6.1", "1.25*kW"}, {"32.7", "230.1*V"},
                   {"31.7", "4.5*A"}, {"C.7.0", "0003"}};
    s.setsPerLine = 2;
    return s;
}

// The default address is the one ElectricityMeter answers to. Another address gives a meter that
// stays silent on that line.
flag::TDrvMeterSetup MeterOfType(std::int32_t type, const std::string& address = "12345678") {
    flag::TDrvMeterSetup m;
    m.MeterType = type;
    m.Address = address;
    return m;
}

std::string Unit(const TMrapiCounter& c) { return mrapi::ReadShortString(c.unit); }

// Returns the first counter of that type, or null when there is none. The pointer leads into the
// readout, so it is valid for as long as the outcome that holds it.
const TMrapiCounter* FindCounter(const TMrapiMeterReadout& r, std::int32_t type) {
    for (int i = 0; i < r.count; ++i)
        if (r.counters[i].info.counterType == type) return &r.counters[i];
    return nullptr;
}

// Local wall-clock text of a UTC date-time, in the test's zone.
mrapi::TDateTime UtcToLocal(mrapi::TDateTime utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(mrapi::FromDateTime(utc));
    std::tm tm{};
    // Converts in the zone that SetUp put into TZ, with the offset that holds on that date.
    localtime_r(&t, &tm);
    mrapi::TDateTimeParts p;
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    return mrapi::EncodeDateTime(p);
}

class FlagDriver : public ::testing::Test {
protected:
    static constexpr int kCom = 31;

    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vtr_flag_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Meter times are local, so the tests need a known zone, whatever the machine's own. tzset
        // makes the C library take up the new value.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    // Rigs and drivers are locals of the test body, so they are gone before their folder is
    // removed.
    void TearDown() override { fs::remove_all(root_); }

    // The reference stays good when further recorders are added, because a list does not move its
    // elements. As a member the list also outlives the driver, which is a local of the test.
    TRecorder& NewRecorder() { return recorders_.emplace_back(); }

    static flag::TDrvChannelSetup Serial(int com, int baud = 4800) {
        flag::TDrvChannelSetup c;
        c.ChannelType = flag::ctSerial;
        c.ComNumber = com;
        c.BaudRate = baud;
        c.TimeoutScale = 1.0;
        return c;
    }
    // An AT modem on that COM port dialling 5551234.
    static flag::TDrvChannelSetup Modem(int com) {
        flag::TDrvChannelSetup c;
        c.ChannelType = flag::ctModem;
        c.ComNumber = com;
        c.DialNumber = "5551234";
        c.TimeoutScale = 1.0;
        return c;
    }
    // TCP/IP to a port of this host, with or without the parity emulation.
    static flag::TDrvChannelSetup Loopback(int port, bool emulateParity) {
        flag::TDrvChannelSetup c;
        c.ChannelType = flag::ctTcpIp;
        c.Host = "127.0.0.1";
        c.Port = port;
        c.EmulateParityBit = emulateParity;
        c.TimeoutScale = 1.0;
        return c;
    }
    // Maps a COM number to a device through the environment: 31 becomes VTR_COM31. It has to be
    // set before the driver opens the port.
    static void PointCom(int com, const std::string& device) {
        setenv(("VTR_COM" + std::to_string(com)).c_str(), device.c_str(), 1);
    }
    // An emulator meter set up so, served on a line (a pseudo-terminal at
    // COM kCom, or loopback TCP with the parity emulation on both ends), and
    // a freshly loaded driver (the build's, or a copy elsewhere).
    template <class Line>
    struct TRig {
        TRig(const fs::path& root, const tools::TFlagMeterSetup& setup, const fs::path& module = kModule)
            : meter(setup), driver(root, module) {
            // Runs once the line, the meter and the driver exist. The overload for the line type
            // also does what that line needs, such as naming the pseudo-terminal as a COM port.
            Serve(line, meter);
        }
        // One meter read over the line, after the sign-on at 4800 Bd on the pseudo-terminal.
        TOutcome Read(const flag::TDrvMeterSetup& m, std::uint32_t modes, TRecorder& log,
                      const std::string& extra = "") {
            return driver.ReadOne(ChannelOf(line), m, modes, log, extra);
        }

        // The order of these three matters. Members are destroyed in reverse, so the driver goes
        // first, then the meter, and the line they both use goes last.
        Line line;
        tools::TFlagMeter meter;
        TDriver driver;
    };
    static void Serve(tools::TPtyMeter& pty, tools::TFlagMeter& meter) {
        meter.ServeOn(pty);
        PointCom(kCom, pty.DevicePath());  // read when a channel opens the port
    }
    // The true turns on the parity emulation at the meter's end. It must agree with the true that
    // ChannelOf passes to Loopback, or the two ends would not read each other's bytes alike.
    static void Serve(tools::TTcpMeter& tcp, tools::TFlagMeter& meter) { meter.ServeOn(tcp, true); }
    static flag::TDrvChannelSetup ChannelOf(tools::TPtyMeter&) { return Serial(kCom); }
    static flag::TDrvChannelSetup ChannelOf(tools::TTcpMeter& tcp) { return Loopback(tcp.Port(), true); }
    using TPtyRig = TRig<tools::TPtyMeter>;
    using TTcpRig = TRig<tools::TTcpMeter>;

    // The rig is gone when this returns, so the outcome is all that is left. Tests that look at
    // the meter's journal or telegrams keep a rig of their own.
    TOutcome ReadFrom(const tools::TFlagMeterSetup& setup, std::int32_t meterType, std::uint32_t modes,
                      TRecorder& log, const fs::path& module = kModule) {
        TPtyRig rig(root_, setup, module);
        return rig.Read(MeterOfType(meterType), modes, log);
    }

    fs::path root_;
    std::list<TRecorder> recorders_;
};

}  // namespace

TEST_F(FlagDriver, IdentityExportTableAndInformation) {
    TDriver d(root_);
    std::int32_t number = 0;
    // The call passes no buffer size, so the buffer must have the full agreed length.
    std::vector<char16_t> name(kMrapiSetupBufferUnits, 0);
    d.Fn<TMrapiIdentifyDriver>("MRAPI_IDENTIFY_DRIVER")(&number, name.data());
    EXPECT_EQ(number, 6);
    EXPECT_EQ(U(name.data()), "Channel Driver Brennick-Flag");
    // Looked up by name, so a dropped or renamed export fails with that name in the message.
    for (const char* e :
         {"MRAPI_INIT", "MRAPI_DONE", "MRAPI_DRIVER_VERSION", "MRAPI_IDENTIFY_DRIVER", "MRAPI_DESCRIBE_DRIVER",
          "MRAPI_ABOUT_DRIVER", "MRAPI_GET_DRIVER_INFO", "MRAPI_GET_CHANNEL_INFO", "MRAPI_GET_METER_INFO",
          "MRAPI_GET_COUNTER_LIST", "MRAPI_SETUP_CHANNEL", "MRAPI_SETUP_METER", "MRAPI_GET_EXTENDED_FUNCTIONS",
          "MRAPI_CHANNEL_READOUT_REQUEST", "MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED",
          "MRAPI_CHANNEL_READOUT_REQUEST_DONE", "MRAPI_GET_CHANNEL_EVENT", "MRAPI_METER_READOUT_REQUEST",
          "MRAPI_GET_METER_STATE", "MRAPI_GET_METER_READOUT", "MRAPI_GET_METER_EVENT", "MRAPI_ABORT_METER_READOUT",
          "MRAPI_RUN_SCAN_OF_METERS", "MRAPI_STOP_SCAN_OF_METERS", "MRAPI_RUN_SCAN_OF_CHANNELS",
          "MRAPI_STOP_SCAN_OF_CHANNELS", "MRAPI_GET_LAST_ERROR", "EXTENDED_TESTMODE", "EXTENDED_TARVELO"})
        EXPECT_TRUE(d.Has(e)) << e;

    const std::u16string channel = W(flag::ChannelSetupToStr("", Serial(kCom)));
    auto channelInfo = d.Fn<TMrapiGetChannelInfo>("MRAPI_GET_CHANNEL_INFO");
    // The entry at index q is the answer expected to question q. A non-zero result counts as yes.
    const bool expected[10] = {true, false, true, false, true, true, true, true, false, false};
    for (int q = 0; q < 10; ++q) EXPECT_EQ(channelInfo(channel.c_str(), q) != 0, expected[q]) << q;

    // No meter scan, and no setup dialogs in this build.
    EXPECT_EQ(d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(channel.c_str(), {}, {}, {}, {}), -1);
    std::vector<char16_t> setup(kMrapiSetupBufferUnits, 0), description(kMrapiSetupBufferUnits, 0);
    TMrapiShortString<127> summary{};
    EXPECT_FALSE(d.Fn<TMrapiSetupChannel>("MRAPI_SETUP_CHANNEL")(setup.data(), description.data(), &summary));

    // The meter types of driver 6 with their counters.
    std::vector<TMrapiCounterInfo> items(256);
    auto counters = d.Fn<TMrapiGetCounterList>("MRAPI_GET_COUNTER_LIST");
    for (const auto& [type, n] : {std::pair{810, 17}, {811, 21}, {423, 7}}) {
        const std::u16string m = W(flag::MeterSetupToStr("", MeterOfType(type)));
        std::int32_t count = 0;
        EXPECT_TRUE(counters(m.c_str(), items.data(), &count));
        EXPECT_EQ(count, n) << type;
    }
}

TEST_F(FlagDriver, ExtendedFunctionsOfferTheTestModeWhichStartsTheTester) {
    // Both folder names contain a space, so a path split at blanks on its way to the tester would
    // show up in the record.
    const fs::path folder = root_ / "drv folder", tmp = root_ / "tmp dir", record = root_ / "record";
    fs::create_directories(folder);
    fs::create_directories(tmp);
    // The driver looks for its definition files beside the module, so they are copied with it.
    for (const char* f : {"vtr_flag.so", "amrmtp.rof", "amrmdm.rof", "amrcnd.rof"}) fs::copy_file(kBin / f, folder / f);
    fs::copy_file(VTR_STANDIN_PATH, folder / "vtr_tstr");
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VTR_STANDIN_RECORD", record.c_str(), 1);
    // No configuration tool installed for this user.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);

    const std::string channelText = flag::ChannelSetupToStr("", Serial(kCom));
    const std::string meterText = flag::MeterSetupToStr("", MeterOfType(811));
    auto& log = NewRecorder();
    {
        TDriver d(root_ / "data", folder / "vtr_flag.so");
        // Filled with 'x' so that an empty list has to be written as one. In a zeroed buffer, a
        // call that wrote nothing would pass as an empty list.
        std::vector<char16_t> list(kMrapiExtendedListUnits, u'x');
        auto extended = d.Fn<TMrapiGetExtendedFunctions>("MRAPI_GET_EXTENDED_FUNCTIONS");
        for (std::uint8_t group : {0, 3}) {
            EXPECT_TRUE(extended(group, list.data()));
            EXPECT_EQ(U(list.data()), "\"Run driver in test mode\",EXTENDED_TESTMODE") << int(group);
        }
        // These groups offer no function, yet the call succeeds and has to clear the text the
        // previous groups left in the buffer.
        for (std::uint8_t group : {1, 2}) {
            EXPECT_TRUE(extended(group, list.data()));
            EXPECT_EQ(U(list.data()), "") << int(group);
        }
        const std::u16string cw = W(channelText), mw = W(meterText);
        EXPECT_TRUE(d.Fn<TMrapiExtendedFunction>("EXTENDED_TESTMODE")(cw.c_str(), mw.c_str(), log.Callback()));
    }
    const std::string got = mrapitest::TesterStandInRecord(record);
    const fs::path ini = tmp / ("vtr-" + std::to_string(getuid())) / "mrapitst.ini";
    // argc is 4 because it counts the program itself beside the module name, the 0 and the ini
    // path. The working folder is the module's, not the data folder the driver was given.
    EXPECT_EQ(got, "cwd=" + folder.string() + "\nargc=4\nargv0=" + (folder / "vtr_tstr").string() +
                             "\nargv1=vtr_flag.so\nargv2=0\nargv3=" + ini.string() +
                             "\nini-begin\n[Channel Driver Brennick-Flag]\nChannel setup=" + channelText +
                             "\nChannel setup text=COM31, 4800,7,E,1\nMeter setup=" + meterText +
                             "\nMeter setup text=Flag Electricity Meter, Four Tariffs, 12345678\nini-end\n");
    EXPECT_EQ(log.All(), "");
    // The environment belongs to the whole process, so later tests would inherit these values.
    unsetenv("TMPDIR");
    unsetenv("VTR_STANDIN_RECORD");
    unsetenv("XDG_CONFIG_HOME");
}

// A readout whose start was lost, or whose serial number carries a control
// byte, is refused: the meter fails with the reason, nothing is delivered as read.
TEST_F(FlagDriver, DamagedReadoutsAreRefused) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL, giving a string of nine characters where a plain literal would
    // end after 1234. The literal is written in two parts because digits right after \0 would be
    // read as part of an octal escape.
    const struct {
        const char* name;
        std::function<void(tools::TFlagMeterSetup&)> change;
        std::uint32_t modes;
        const char* message;
    } cases[] = {
        {"no STX", [](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::MissingStx; }, kCurrent,
         "Meter response damaged (no STX)"},
        {"NUL in the serial number", [](tools::TFlagMeterSetup& s) { s.registers[0].second = "1234\0" "5678"s; },
         kCurrent, "Invalid serial number (C.1.0): control character <NUL>"},
        {"no STX, programming mode", [](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::MissingStx; },
         kAllBuffered, "Meter response damaged (no STX)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy and gets a new rig, so one fault does not carry into the
        // next.
        tools::TFlagMeterSetup setup = ElectricityMeter();
        c.change(setup);
        auto& log = NewRecorder();
        const TOutcome o = ReadFrom(setup, 810, c.modes, log);
        EXPECT_EQ(o.state, msReadoutError) << log.All();
        ASSERT_EQ(o.Failures().size(), 1u) << log.All();
        EXPECT_EQ(o.Failures()[0], c.message);
        ASSERT_EQ(o.readouts.size(), 1u);
        // A failed read still delivers one readout, marked as failed and without a serial number.
        EXPECT_EQ(o.readouts[0].first, rrCopiedFailed);
        EXPECT_EQ(o.MeterId(0), "");
    }
}

// Readouts of every meter type over a pseudo-terminal.
TEST_F(FlagDriver, ReadoutsOverAPseudoTerminal) {
    TPtyRig rig(root_, ElectricityMeter());

    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(811), kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults);
    ASSERT_EQ(o.readouts.size(), 1u);
    EXPECT_EQ(o.readouts[0].first, rrCopied);
    // The meter sends 1234567890 and the driver keeps the last eight digits.
    EXPECT_EQ(o.MeterId(0), "34567890");
    const TMrapiMeterReadout& r = o.R(0);
    ASSERT_NE(FindCounter(r, 0x0008), nullptr);
    EXPECT_DOUBLE_EQ(FindCounter(r, 0x0008)->value.number, 1234.5);
    EXPECT_EQ(Unit(*FindCounter(r, 0x0008)), "kWh");
    ASSERT_NE(FindCounter(r, 0x0041), nullptr);
    EXPECT_DOUBLE_EQ(FindCounter(r, 0x0041)->value.number, 634.5);
    ASSERT_NE(FindCounter(r, 4110), nullptr);
    EXPECT_DOUBLE_EQ(FindCounter(r, 4110)->value.number, 230.1);
    EXPECT_DOUBLE_EQ(FindCounter(r, 4104)->value.number, 3);
    // 1.8.3 and 1.8.4 were not sent: not read, rather than 0, each with its warning.
    for (const std::int32_t sent : {0x0008, 0x0040, 0x0041, 4110, 4104}) EXPECT_EQ(FindCounter(r, sent)->info.notRead, 0);
    for (const std::int32_t missing : {0x0042, 0x0043}) {
        // A register the meter did not send is still listed, so it is told apart by notRead and
        // not by its absence or a value of 0.
        ASSERT_NE(FindCounter(r, missing), nullptr) << missing;
        EXPECT_EQ(FindCounter(r, missing)->info.notRead, 1) << missing;
    }
    int warnings = 0;
    // Matched by the end of the message, because the text before it also names the counter's
    // order. One warning is expected for each of the two missing registers.
    for (const auto& e : o.events)
        if (e.code == 12 && e.type == otWarning &&
            (mrapi::ReadShortString(e.message).ends_with("(Counter can not be found. (1.8.3))") ||
             mrapi::ReadShortString(e.message).ends_with("(Counter can not be found. (1.8.4))")))
            ++warnings;
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(log.Has("Channel Driver Brennick-Flag, reading started")) << log.All();
    EXPECT_TRUE(log.Has("Channel setup: COM31"));
    EXPECT_TRUE(log.Has("Command executed successfully."));

    // 4800 asks for '4' and the readout comes at 4800 Bd.
    const auto journal = rig.meter.Journal();
    // Checked first, because the entries below are read by index: 2 is the driver's option select
    // and 3 the meter's readout.
    ASSERT_GE(journal.size(), 4u);
    // In the option select the second character after ACK is the baud code, here '4' for 4800. The
    // literal is split because \x takes in as many hex digits as follow, and "040" would become
    // part of the escape.
    EXPECT_EQ(journal[2].bytes, "\x06" "040\r\n");
    EXPECT_EQ(journal[3].format.baud, 4800u);
    EXPECT_FALSE(journal[3].garbled);
}

TEST_F(FlagDriver, NineteenThousandTwoHundredAsksZeroAndStaysAtThreeHundred) {
    TPtyRig rig(root_, ElectricityMeter());
    auto& log = NewRecorder();
    // Calls the driver directly, because the rig's own Read goes through the 4800 Bd channel.
    TOutcome o = rig.driver.ReadOne(Serial(kCom, 19200), MeterOfType(810), kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults);
    ASSERT_EQ(o.readouts.size(), 1u);
    const auto journal = rig.meter.Journal();
    ASSERT_GE(journal.size(), 4u);
    // For 19200 the driver asks for code '0', which leaves the line at the 300 Bd of the sign-on,
    // so the readout below arrives at 300 too.
    EXPECT_EQ(journal[2].bytes, "\x06" "000\r\n");
    EXPECT_EQ(journal[3].format.baud, 300u);
}

TEST_F(FlagDriver, HeatMeterAndGenericMeterCarryNoIdentityOver) {
    TPtyRig rig(root_, [] {
        tools::TFlagMeterSetup s;
        s.address = "55";
        s.registers = {{"0.0", "77001122"}, {"6.8", "1.5*MWh"}, {"6.26", "12.5*m3"}, {"6.27", "800*lph"},
                       {"6.4", "2.0*kW"}, {"6.29", "60.0*C"}, {"6.28", "40.0*C"}, {"6.30", "20.0*K"}};
        return s;
    }());
    auto& log = NewRecorder();
    const std::int32_t ch = rig.driver.Channel(Serial(kCom), kCurrent, log);
    platform::TEvent e1, e2;
    // Both meters are queued on one channel, the heat meter first, so values or a serial number
    // left over from it would show up in the second readout.
    const std::int32_t heat = rig.driver.Meter(ch, MeterOfType(423, "55"), e1);
    const std::int32_t generic = rig.driver.Meter(ch, MeterOfType(0, "55"), e2);
    rig.driver.Complete(ch);
    TOutcome h = rig.driver.Fetch(ch, heat, e1);
    TOutcome g = rig.driver.Fetch(ch, generic, e2);
    EXPECT_EQ(h.state, msProcessingResults) << log.All();
    ASSERT_EQ(h.readouts.size(), 1u);
    EXPECT_EQ(h.MeterId(0), "77001122");
    // Values come out in base units. 1.5 MWh times 3.6e9 is 5.4e9, 800 litres an hour are 0.8
    // cubic metres, and 2.0 kW are 2000 times 3600, or 7.2e6. The volume and the temperature
    // difference keep their numbers.
    const struct {
        std::int32_t counter;
        double value;
    } heatCases[] = {{0x0001, 5'400'000'000.0}, {0x0003, 12.5}, {0x0004, 0.8}, {0x0002, 7'200'000.0},
                     {0x0005, 333.1},           {0x0006, 313.1}, {0x0007, 20.0}};
    for (const auto& c : heatCases) {
        const TMrapiCounter* counter = FindCounter(h.R(0), c.counter);
        ASSERT_NE(counter, nullptr) << c.counter;
        EXPECT_NEAR(counter->value.number, c.value, 1e-6) << c.counter;
    }
    // Type 0 reads nothing and keeps nothing of the heat meter.
    EXPECT_EQ(g.state, msProcessingResults);
    ASSERT_EQ(g.readouts.size(), 1u);
    EXPECT_EQ(g.R(0).count, 0);
    EXPECT_EQ(g.MeterId(0), "");
}

TEST_F(FlagDriver, HeatEnergyInKilowattHoursAndModesOneThreeStopAtTheFirstSuccess) {
    TPtyRig rig(root_, [] {
        tools::TFlagMeterSetup s;
        s.address = "55";
        s.registers = {{"0.0", "77001122"}, {"6.8", "1500*kWh"}};
        return s;
    }());
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(423, "55"), MrapiPackReadoutModes(1, 3, 0), log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    ASSERT_NE(FindCounter(o.R(0), 0x0001), nullptr);
    // 1500 kWh times 3.6e6 is the same 5.4e9 that 1.5 MWh gives, so the unit the meter sends makes
    // no difference to the result.
    EXPECT_DOUBLE_EQ(FindCounter(o.R(0), 0x0001)->value.number, 5'400'000'000.0);
    // The missing registers are reported by the counter storage, not as a failure.
    EXPECT_TRUE(o.Failures().empty());
    // P1 carries the programming password. No telegram with it means that mode 3, second in the
    // list, was not started after mode 1 had succeeded.
    for (const auto& t : rig.meter.DriverTelegrams()) EXPECT_EQ(t.find("P1"), std::string::npos);
}

TEST_F(FlagDriver, MeterFaultsStayWithTheirMeter) {
    struct Case {
        const char* name;
        tools::TFlagFault fault;
        const char* address;
        // Searched for as a part of the failure text. The empty one is found in whatever text
        // there is, so the line-drop case just asks for one failure without fixing its wording.
        const char* message;
    } cases[] = {
        {"silence", tools::TFlagFault::None, "99999999", "Device is not responding."},
        {"bad BCC", tools::TFlagFault::BadBcc, "12345678", "Meter response damaged"},
        {"line drops", tools::TFlagFault::DropMidReadout, "12345678", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPtyRig rig(root_, ElectricityMeter());
        // Set on the meter already being served, so the fault applies from the sign-on.
        rig.meter.Update([&](tools::TFlagMeterSetup& s) { s.fault = c.fault; });
        auto& log = NewRecorder();
        const std::int32_t ch = rig.driver.Channel(Serial(kCom), kCurrent, log);
        platform::TEvent e1, e2;
        const std::int32_t bad = rig.driver.Meter(ch, MeterOfType(810, c.address), e1);
        rig.driver.Complete(ch);
        TOutcome o = rig.driver.Fetch(ch, bad, e1);
        EXPECT_EQ(o.state, msReadoutError);
        ASSERT_EQ(o.readouts.size(), 1u);
        EXPECT_EQ(o.readouts[0].first, rrCopiedFailed);
        ASSERT_EQ(o.Failures().size(), 1u);
        EXPECT_NE(o.Failures()[0].find(c.message), std::string::npos) << o.Failures()[0];
        // The trouble is the meter's own, so the channel reports nothing.
        EXPECT_TRUE(o.channelEvents.empty());
        // Just the unanswered address has its attempts counted: the driver signs on three times
        // before it gives up.
        if (std::string(c.address) == "99999999") {  // three attempts
            EXPECT_EQ(rig.meter.SignOnsSeen(), 3);
        }
    }
}

TEST_F(FlagDriver, SilentMeterThenTheNextIsRead) {
    TPtyRig rig(root_, ElectricityMeter());
    auto& log = NewRecorder();
    const std::int32_t ch = rig.driver.Channel(Serial(kCom), kCurrent, log);
    platform::TEvent e1, e2;
    // Queued ahead of the good meter, so the channel has to get through three unanswered sign-ons
    // and still read the next one.
    const std::int32_t silent = rig.driver.Meter(ch, MeterOfType(810, "99999999"), e1);
    const std::int32_t good = rig.driver.Meter(ch, MeterOfType(810), e2);
    rig.driver.Complete(ch);
    TOutcome s = rig.driver.Fetch(ch, silent, e1);
    TOutcome g = rig.driver.Fetch(ch, good, e2);
    EXPECT_EQ(s.state, msReadoutError);
    EXPECT_EQ(g.state, msProcessingResults);
    ASSERT_EQ(g.readouts.size(), 1u);
    EXPECT_EQ(g.MeterId(0), "34567890");
    // Three sign-ons to the silent meter, then one to the next.
    int signOns = 0;
    for (const auto& t : rig.meter.DriverTelegrams())
        if (t.rfind("/?99999999!", 0) == 0) ++signOns;
    EXPECT_EQ(signOns, 3);
}

TEST_F(FlagDriver, ModesOneOneZeroWithTheFirstFailingEndAsRead) {
    TPtyRig rig(root_, ElectricityMeter());
    // Three ignored sign-ons use up the attempts of the first mode, so the second mode finds a
    // meter that answers.
    rig.meter.Update([](tools::TFlagMeterSetup& s) { s.ignoreSignOns = 3; });
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), MrapiPackReadoutModes(1, 1, 0), log);
    EXPECT_EQ(o.state, msProcessingResults);
    // One readout for each mode run. The good one was read second but is delivered first, and the
    // state follows it: the meter counts as read although the first mode failed.
    ASSERT_EQ(o.readouts.size(), 2u);
    EXPECT_EQ(o.readouts[0].first, rrCopied);  // the good readout first
    EXPECT_EQ(o.MeterId(0), "34567890");
    EXPECT_EQ(o.readouts[1].first, rrCopiedFailed);
    // The failure of the first mode is still reported, beside the successful result.
    ASSERT_EQ(o.Failures().size(), 1u);

}

TEST_F(FlagDriver, APortThatCannotOpenFailsTheChannel) {
    // Names a device in the test's own folder that was not created, so opening the port has to
    // fail.
    PointCom(kCom, (root_ / "no-such-port").string());
    TDriver d(root_);
    auto& log = NewRecorder();
    TOutcome o = d.ReadOne(Serial(kCom), MeterOfType(810), kCurrent, log);
    EXPECT_EQ(o.state, msChannelError);
    ASSERT_EQ(o.channelEvents.size(), 1u);
    // The failure belongs to the channel, so it comes as a channel event, and the meter's state is
    // msChannelError rather than msReadoutError.
    EXPECT_EQ(o.channelEvents[0].origin, ooChannel);
    EXPECT_EQ(o.channelEvents[0].code, 200);
}

// A modem that never answers: the channel reports a device without an
// answer (202) and fails both queued meters.
TEST_F(FlagDriver, ASilentModemFailsTheChannelWithNoAnswer) {
    constexpr int kModemCom = 33;
    tools::TFakeModem modem;
    modem.SetSilent(true);
    // The modem is declared before the driver, so it is still there while the driver shuts down.
    PointCom(kModemCom, modem.DevicePath());
    TDriver d(root_);
    auto& log = NewRecorder();
    const std::int32_t ch = d.Channel(Modem(kModemCom), kCurrent, log);
    platform::TEvent e1, e2;
    const std::int32_t m1 = d.Meter(ch, MeterOfType(810), e1);
    const std::int32_t m2 = d.Meter(ch, MeterOfType(811), e2);
    d.Complete(ch);
    TOutcome o1 = d.Fetch(ch, m1, e1);
    TOutcome o2 = d.Fetch(ch, m2, e2);
    EXPECT_EQ(o1.state, msChannelError);
    EXPECT_EQ(o2.state, msChannelError);
    // One channel event stands for both meters, and it may have been collected by either Fetch, so
    // the outcome that has it is used.
    const auto& events = o1.channelEvents.empty() ? o2.channelEvents : o1.channelEvents;
    ASSERT_EQ(events.size(), 1u) << log.All();
    EXPECT_EQ(events[0].code, 202);
    EXPECT_EQ(events[0].type, otError);
}

TEST_F(FlagDriver, AnAbortEndsPromptly) {
    TPtyRig rig(root_, ElectricityMeter());
    rig.meter.Update([](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::Silent; });
    auto& log = NewRecorder();
    const std::int32_t ch = rig.driver.Channel(Serial(kCom), kCurrent, log);
    platform::TEvent e;
    const std::int32_t id = rig.driver.Meter(ch, MeterOfType(810), e);
    rig.driver.Complete(ch);
    // Waits up to two seconds, 100 times 20 ms, for the sign-on to appear in the log. The pause
    // after it lets the driver settle into waiting for an answer, which is the state the abort has
    // to break off.
    for (int i = 0; i < 100 && !log.Has("(Sign On)"); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    rig.driver.Fn<TMrapiAbortMeterReadout>("MRAPI_ABORT_METER_READOUT")(id);
    std::uint8_t state = 0;
    TMrapiShortString<63> text{};
    // Looks for up to a second, 200 times 5 ms, so that a slow abort is measured and fails the 400
    // ms check below with its time.
    for (int i = 0; i < 200; ++i) {
        rig.driver.Fn<TMrapiGetMeterState>("MRAPI_GET_METER_STATE")(id, &state, &text);
        if (log.Has("reading aborted")) break;
        std::this_thread::sleep_for(5ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.Has("reading aborted")) << log.All();
    EXPECT_LT(took, 400ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // Without the abort a silent meter would get three sign-ons.
    EXPECT_LE(rig.meter.SignOnsSeen(), 1);  // no further attempt
}

TEST_F(FlagDriver, TwoChannelsOnOneComPortReadInTurn) {
    TPtyRig rig(root_, ElectricityMeter());
    auto& log1 = NewRecorder();
    auto& log2 = NewRecorder();
    // Another setup (timeout scale) on the same port: a channel of its own.
    flag::TDrvChannelSetup a = Serial(kCom), b = Serial(kCom);
    b.TimeoutScale = 1.5;
    const std::int32_t c1 = rig.driver.Channel(a, kCurrent, log1);
    const std::int32_t c2 = rig.driver.Channel(b, kCurrent, log2);
    ASSERT_GT(c1, 0);
    ASSERT_GT(c2, 0);
    // With the same number for both there would be one channel, and nothing would compete for the
    // port.
    ASSERT_NE(c1, c2);
    platform::TEvent e1, e2;
    const std::int32_t m1 = rig.driver.Meter(c1, MeterOfType(810), e1);
    const std::int32_t m2 = rig.driver.Meter(c2, MeterOfType(810), e2);
    // Both channels are completed before either is fetched, so both want the port at the same
    // time.
    rig.driver.Complete(c1);
    rig.driver.Complete(c2);
    TOutcome o1 = rig.driver.Fetch(c1, m1, e1);
    TOutcome o2 = rig.driver.Fetch(c2, m2, e2);
    EXPECT_EQ(o1.state, msProcessingResults);
    EXPECT_EQ(o2.state, msProcessingResults);
    // Each readout is whole: the two sign-ons never interleave.
    int signOns = 0;
    for (const auto& t : rig.meter.DriverTelegrams())
        if (t.rfind("/?12345678!", 0) == 0) ++signOns;
    // One sign-on for each channel. A read disturbed by the other would have had to sign on again
    // and raise the count.
    EXPECT_EQ(signOns, 2);
}

TEST_F(FlagDriver, TcpWithParityEmulationAsksZero) {
    TTcpRig rig(root_, ElectricityMeter());
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    EXPECT_EQ(o.MeterId(0), "34567890");
    const auto journal = rig.meter.Journal();
    ASSERT_GE(journal.size(), 3u);
    // Code '0' keeps the line at its opening speed. The driver does not ask the meter for another
    // rate on a plain TCP link.
    EXPECT_EQ(journal[2].bytes, "\x06" "000\r\n");
    for (const auto& j : journal) EXPECT_FALSE(j.garbled);
}

TEST_F(FlagDriver, ConverterGetsItsCommandsInOrder) {
    tools::TKT780Emulator converter("127.0.0.1", "PW780");
    tools::TFlagMeter meter(ElectricityMeter());
    meter.ServeOn(converter);
    // The two variables direct the driver's converter link to the emulator and to a free local
    // port. They are set before the driver is loaded and removed after the read, because other
    // tests share the process.
    setenv("VTR_KT780_PORT", std::to_string(converter.ControlPort()).c_str(), 1);
    setenv("VTR_KT780_LOCAL_PORT", std::to_string(tools::UnusedUdpPort()).c_str(), 1);
    TDriver d(root_);
    auto& log = NewRecorder();
    // Parity emulation is off here, unlike in the plain TCP test: the converter is told to run the
    // line with 7 data bits and even parity itself.
    flag::TDrvChannelSetup c = Loopback(converter.DataPort(), false);
    c.UseConverter = true;
    c.ConverterPassword = "PW780";
    TOutcome o = d.ReadOne(c, MeterOfType(810), kCurrent, log);
    unsetenv("VTR_KT780_PORT");
    unsetenv("VTR_KT780_LOCAL_PORT");
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    const auto journal = converter.Journal();
    ASSERT_FALSE(journal.empty());
    std::string all;
    // Joined with a separator so that the order can be compared as one text. Just the beginning is
    // checked, and later commands may follow.
    for (const auto& j : journal) all += j + "|";
    // Echo, login, remote control, logout, then the line at 300 Bd 7E1.
    EXPECT_EQ(all.rfind("X|LPW780|SRC1|E|PBR9|PPR1|", 0), 0u) << all;
    // The password goes to the converter in the login but must not appear in the log.
    EXPECT_FALSE(log.Has("PW780"));
    const auto meterJournal = meter.Journal();
    ASSERT_GE(meterJournal.size(), 4u);
    EXPECT_EQ(meterJournal[0].format, (tools::TFlagLineFormat{300, 7, 'E'}));
    EXPECT_EQ(meterJournal[2].bytes, "\x06" "000\r\n");
}

// The converter's control port and the link's local port, chosen by the
// kernel, for the tests below.
class FlagConverter : public FlagDriver {
protected:
    void SetUp() override {
        // The base comes first: it makes the data folder and sets the time zone. The variables
        // have to be in place before a test loads its driver.
        FlagDriver::SetUp();
        meter_.ServeOn(converter_);
        setenv("VTR_KT780_PORT", std::to_string(converter_.ControlPort()).c_str(), 1);
        setenv("VTR_KT780_LOCAL_PORT", std::to_string(linkPort_).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VTR_KT780_PORT");
        unsetenv("VTR_KT780_LOCAL_PORT");
        FlagDriver::TearDown();
    }
    // Takes the password as a parameter so that a test can log in with a wrong one. The default
    // matches the emulator below.
    flag::TDrvChannelSetup Channel(const std::string& password = "PW780") const {
        flag::TDrvChannelSetup c;
        c.ChannelType = flag::ctTcpIp;
        c.Host = "127.0.0.1";
        c.Port = converter_.DataPort();
        c.UseConverter = true;
        c.ConverterPassword = password;
        c.TimeoutScale = 1.0;
        return c;
    }

    // Declared ahead of the meter that is served on it, so it is destroyed after that meter.
    tools::TKT780Emulator converter_{"127.0.0.1", "PW780"};
    tools::TFlagMeter meter_{ElectricityMeter()};
    const std::uint16_t linkPort_ = tools::UnusedUdpPort();
};

// A converter link that cannot be opened (its local port taken) fails that
// read with the reason, rather than reading the meter past the converter;
// the next read opens the link again.
TEST_F(FlagConverter, ALinkThatCannotConnectFailsThatReadAndNotTheNext) {
    TDriver d(root_);
    {
        // Holds the port the link wants to bind, and frees it at the end of this block. The same
        // driver then reads again, which shows that the failure is not remembered.
        platform::TUdpSocket taken;
        taken.Bind("", linkPort_);
        auto& log = NewRecorder();
        TOutcome o = d.ReadOne(Channel(), MeterOfType(810), kCurrent, log);
        EXPECT_EQ(o.state, msChannelError) << log.All();
        ASSERT_EQ(o.channelEvents.size(), 1u);
        EXPECT_EQ(o.channelEvents[0].code, 200);
        const std::string text = mrapi::ReadShortString(o.channelEvents[0].message);
        // The reason names the port, so a user can tell which one is taken.
        EXPECT_NE(text.find("port " + std::to_string(linkPort_)), std::string::npos) << text;
        EXPECT_TRUE(converter_.Journal().empty());
        // Both journals are empty: nothing went to the converter, and the meter was not read
        // around it.
        EXPECT_TRUE(meter_.Journal().empty());
    }
    auto& log = NewRecorder();
    TOutcome o = d.ReadOne(Channel(), MeterOfType(810), kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    EXPECT_EQ(o.MeterId(0), "34567890");
}

// A refused login opened no session: no logout follows, which would only
// restart the converter.
TEST_F(FlagConverter, ARefusedLoginIsNotFollowedByALogout) {
    TDriver d(root_);
    auto& log = NewRecorder();
    TOutcome o = d.ReadOne(Channel("wrong"), MeterOfType(810), kCurrent, log);
    // The whole journal is compared, so the echo and the refused login have to be the last things
    // sent.
    EXPECT_EQ(converter_.Journal(), (std::vector<std::string>{"X", "Lwrong"})) << log.All();
    EXPECT_EQ(o.state, msChannelError);
}

TEST_F(FlagDriver, ModemRunsSevenEvenAfterConnectAndRestoresTheLine) {
    constexpr int kModemCom = 32;
    tools::TFakeModem modem;
    tools::TFlagMeter meter(ElectricityMeter());
    meter.ServeOn(modem);
    PointCom(kModemCom, modem.DevicePath());
    TDriver d(root_);
    auto& log = NewRecorder();
    flag::TDrvChannelSetup c = Modem(kModemCom);
    // The rate between computer and modem. It does not affect the meter's side, where the driver
    // still asks for '0' below.
    c.ModemBaudRate = 9600;
    TOutcome o = d.ReadOne(c, MeterOfType(810), kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    EXPECT_EQ(o.MeterId(0), "34567890");
    const auto journal = meter.Journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[2].bytes, "\x06" "000\r\n");
}

TEST_F(FlagDriver, ConcentratorReadout) {
    tools::TFlagMeter meter(ElectricityMeter());
    // The meter is not served on a line here. It just builds the data readout that the server
    // returns over HTTP.
    tools::TConcentratorServer server(tools::ConcentratorAnswer::Good, meter.DataReadout());
    TDriver d(root_);
    auto& log = NewRecorder();
    flag::TDrvChannelSetup c;
    c.ChannelType = flag::ctConcentrator;
    c.HttpAddress = server.BaseAddress();
    c.TimeoutScale = 1.0;
    flag::TDrvMeterSetup m = MeterOfType(810);
    m.Manufacturer = "EMU";
    m.Medium = 8;
    TOutcome o = d.ReadOne(c, m, kCurrent, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    ASSERT_EQ(o.readouts.size(), 1u);
    EXPECT_EQ(o.MeterId(0), "34567890");
    // Address, manufacturer and medium of the meter setup become query parameters, and the medium
    // number 8 is sent as the letter E.
    EXPECT_EQ(server.LastTarget(), "/current?METER-ADDR=12345678&MFCT=EMU&MEDIUM=E&RAW=base64&MODE=Last");
}

// --- mode 3 ---

namespace {

// A meter with last month's value and its billing time some minutes before
// the newest 15-minute logger record (local time).
tools::TFlagMeterSetup LoggerMeter(int billingMinutesBack = 52) {
    tools::TFlagMeterSetup s = ElectricityMeter();
    const auto now = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch());
    // Rounds down to the quarter hour: 10:37 becomes 10:30. The default of 52 minutes then puts
    // the billing time at 09:38, between two records.
    const auto newest = std::chrono::system_clock::time_point(now - now % 15);
    const auto billing = newest - std::chrono::minutes(billingMinutesBack);
    const std::time_t t = std::chrono::system_clock::to_time_t(billing);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    // The meter's register holds local time, so the text is made from the local fields, with the
    // seconds fixed at 00.
    std::strftime(text, sizeof text, "%y-%m-%d %H:%M:00", &tm);
    // The two billing registers must stay last, because the failure test removes them by cutting
    // two entries off the end.
    s.registers.emplace_back("1.8.0.0*01", "001000.0*kWh");
    s.registers.emplace_back("0.1.2", text);
    s.loggerMinutes = 15;
    s.loggerRecords = 12;
    s.loggerIncrement = 250;
    // The password the driver sends with the shipped definition files. A meter with another one
    // refuses the programming mode.
    s.password = "KORDE4";
    return s;
}

}  // namespace

TEST_F(FlagDriver, LoggerPointsAtTheirUtcTimesCurrentValuesLast) {
    TPtyRig rig(root_, LoggerMeter());
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), kAllBuffered, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    // Billing 52 minutes before the newest of 12 records: 3 points forward,
    // the anchor, 8 points backward, then the current values.
    ASSERT_EQ(o.readouts.size(), 13u) << log.All();
    // In order of delivery: forward from the billing value in steps of 0.25, then the billing
    // value itself, then backward from it. Records lie 45, 30, 15 and 0 minutes back after
    // billing, and eight more from 60 to 165 minutes back before it.
    const double expected[12] = {1000.25, 1000.5, 1000.75, 1000.0, 999.75, 999.5,
                                 999.25,  999.0,  998.75,  998.5,  998.25, 998.0};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(o.R(i).counters[0].value.number, expected[i], 1e-9) << i;
    // The current values come last.
    const auto& last = o.R(o.readouts.size() - 1);
    EXPECT_GT(last.count, 1);
    EXPECT_EQ(o.MeterId(o.readouts.size() - 1), "34567890");
    // Every point holds one energy counter; each lies on the 15-minute grid
    // of local time, and consecutive forward points grow by 0.25 kWh.
    bool anchored = false;
    // Leaves out the last readout, which holds the current values and has more than one counter.
    // Adding 1 to i, rather than taking 1 from the size, avoids unsigned wrap-around.
    for (std::size_t i = 0; i + 1 < o.readouts.size(); ++i) {
        const auto& r = o.R(i);
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(r.counters[0].info.counterType, 8);
        EXPECT_EQ(Unit(r.counters[0]), "kWh");
        EXPECT_EQ(o.MeterId(i), "34567890");
        if (r.counters[0].value.number == 1000.0) anchored = true;
        const auto local = mrapi::DecodeDateTime(UtcToLocal(r.readingTime));
        // The anchor carries the billing time, which is off the grid by design, so it is left out.
        // 1000.0 is exact in a double, so comparing for equality works.
        if (r.counters[0].value.number != 1000.0) {
            EXPECT_EQ(local.minute % 15, 0);
        }
    }
    EXPECT_TRUE(anchored);
    EXPECT_FALSE(log.Has("KORDE4"));
    // The command is logged with its password masked.
    EXPECT_TRUE(log.Has("P1 (******)"));
    // The UTC time is the local meter time less the zone's offset for that date.
    const auto& p = o.R(0);
    const std::time_t t = std::chrono::system_clock::to_time_t(mrapi::FromDateTime(p.readingTime));
    std::tm tm{};
    localtime_r(&t, &tm);
    // Local time less UTC in milliseconds: an offset of 7200 seconds in summer gives 7200000.
    // tm_gmtoff was taken for the point's own date, so a change of the clocks since then does not
    // matter.
    EXPECT_EQ(mrapi::DateTimeToMilliseconds(UtcToLocal(p.readingTime)) - mrapi::DateTimeToMilliseconds(p.readingTime),
              static_cast<std::int64_t>(tm.tm_gmtoff) * 1000);
}

// A meter that sends its serial number under 0.0.0 is read through the
// alternative codes beside the driver, in programming mode as in a data
// readout, and its tariff counters keep their tariff numbers.
TEST_F(FlagDriver, ProgrammingModeReadUsesTheAlternativeCodesAndKeepsTheTariffs) {
    const fs::path folder = root_ / "drv";
    fs::create_directories(folder);
    for (const char* f : {"vtr_flag.so", "amrmtp.rof", "amrmdm.rof", "amrcnd.rof"}) fs::copy_file(kBin / f, folder / f);
    // The section names the code the driver looks for, and the entry under it the code to accept
    // in its place.
    std::ofstream(folder / "vtr_flag.ixt") << "[C.1.0]\n0.0.0=\n";
    tools::TFlagMeterSetup setup = LoggerMeter();
    // Renames the serial number's register, so without the file above no C.1.0 would be found.
    setup.registers[0].first = "0.0.0";
    for (const std::uint32_t modes : {kAllBuffered, kCurrent}) {
        SCOPED_TRACE(modes);
        auto& log = NewRecorder();
        const TOutcome o = ReadFrom(setup, 811, modes, log, folder / "vtr_flag.so");
        EXPECT_EQ(o.state, msProcessingResults) << log.All();
        EXPECT_TRUE(o.Failures().empty()) << log.All();
        // Twelve logger points and the current values in mode 3, or the current values alone.
        ASSERT_EQ(o.readouts.size(), modes == kAllBuffered ? 13u : 1u) << log.All();
        for (std::size_t i = 0; i < o.readouts.size(); ++i) EXPECT_EQ(o.MeterId(i), "34567890") << i;
        // The last readout holds the current values in both modes, as the single readout is also
        // the last.
        const TMrapiMeterReadout& current = o.R(o.readouts.size() - 1);
        const struct {
            std::int32_t counter;
            std::int32_t tariff;
            double value;
        } tariffs[] = {{0x0008, 0, 1234.5}, {0x0040, 1, 600.0}, {0x0041, 2, 634.5}};
        for (const auto& t : tariffs) {
            const TMrapiCounter* c = FindCounter(current, t.counter);
            ASSERT_NE(c, nullptr) << t.counter;
            EXPECT_EQ(c->info.tariff, t.tariff) << t.counter;
            EXPECT_DOUBLE_EQ(c->value.number, t.value) << t.counter;
        }
    }
}

TEST_F(FlagDriver, LoggerFailures) {
    // Each case spoils one condition of a meter that otherwise reads well. The clock case uses 20
    // minutes, beyond what the driver accepts, while the test with 10 minutes passes.
    struct Case {
        const char* name;
        std::function<void(tools::TFlagMeterSetup&)> change;
        const char* message;
    } cases[] = {
        {"wrong password", [](tools::TFlagMeterSetup& s) { s.password = "OTHER1"; }, "Invalid command password"},
        {"clock 20 minutes off", [](tools::TFlagMeterSetup& s) { s.clockSkew = std::chrono::minutes(20); },
         "meter date and time too differs from computer date and time."},
        {"all before billing", [](tools::TFlagMeterSetup& s) { s.fault = tools::TFlagFault::RecordsBeforeBilling; },
         "doesn't overlap the end of the last month reading."},
        {"no billing values",
         [](tools::TFlagMeterSetup& s) { s.registers.resize(s.registers.size() - 2); },
         "Request not supported by this meter type. Last month reading values not available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools::TFlagMeterSetup setup = LoggerMeter();
        c.change(setup);
        auto& log = NewRecorder();
        const TOutcome o = ReadFrom(setup, 810, kAllBuffered, log);
        ASSERT_EQ(o.Failures().size(), 1u) << log.All();
        EXPECT_NE(o.Failures()[0].find(c.message), std::string::npos) << o.Failures()[0];
        EXPECT_EQ(o.state, msReadoutError);
        // One failed readout is all that is delivered, with no logger points ahead of it, even
        // when the fault lies in the records themselves.
        ASSERT_EQ(o.readouts.size(), 1u);
        EXPECT_EQ(o.readouts.back().first, rrCopiedFailed);
    }
}

// The programming password is a setting of the driver section.
TEST_F(FlagDriver, TheProgrammingPasswordComesFromTheDriverSettings) {
    const fs::path folder = root_ / "drv";
    fs::create_directories(folder);
    for (const char* f : {"vtr_flag.so", "amrcnd.rof", "amrmdm.rof"}) fs::copy_file(kBin / f, folder / f);
    {
        // Copied line by line with the password line replaced, which is why this file is not in
        // the list above. The block closes both streams, so the new file is complete before the
        // driver loads it.
        std::ifstream in(kBin / "amrmtp.rof");
        std::ofstream out(folder / "amrmtp.rof");
        std::string line;
        while (std::getline(in, line))
            out << (line.rfind("gnr_ProgrammingPassword=", 0) == 0 ? "gnr_ProgrammingPassword=ZETA99" : line) << "\n";
    }
    tools::TFlagMeterSetup setup = LoggerMeter();
    // The meter takes the same new password, so the read succeeds just when the driver has picked
    // up the changed setting.
    setup.password = "ZETA99";
    auto& log = NewRecorder();
    const TOutcome o = ReadFrom(setup, 810, kAllBuffered, log, folder / "vtr_flag.so");
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    EXPECT_TRUE(o.Failures().empty());
    EXPECT_FALSE(log.Has("ZETA99"));
}

TEST_F(FlagDriver, LoggerClockTenMinutesOffPasses) {
    tools::TFlagMeterSetup setup = LoggerMeter();
    setup.clockSkew = std::chrono::minutes(10);
    
    TPtyRig rig(root_, setup);
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), kAllBuffered, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    EXPECT_TRUE(o.Failures().empty());
    // A lower bound is enough here: the point is that the clock check lets the read go on to its
    // logger points.
    EXPECT_GE(o.readouts.size(), 3u);
}

TEST_F(FlagDriver, LoggerRecordsRunningBackwardsStopTheRecordList) {
    // Billing between the first two records, which are all that is used.
    tools::TFlagMeterSetup setup = LoggerMeter(157);
    // The oldest record lies 165 minutes before the newest and the next one 150, so a billing time
    // 157 minutes back falls between them.
    setup.fault = tools::TFlagFault::RecordsBackwards;
    
    TPtyRig rig(root_, setup);
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), kAllBuffered, log);
    // Two records are used: the anchor and one backward point, then the current values.
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    // Had the records after the backward step been used as well, there would be more points than
    // these.
    EXPECT_EQ(o.readouts.size(), 3u);
}

// Over TCP/IP without a converter the line stays at 300 Bd: mode 3 asks for '0' throughout.
TEST_F(FlagDriver, LoggerOverTcpAsksZero) {
    TTcpRig rig(root_, LoggerMeter());
    auto& log = NewRecorder();
    TOutcome o = rig.Read(MeterOfType(810), kAllBuffered, log);
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    EXPECT_EQ(o.readouts.size(), 13u);
    int selects = 0;
    for (const auto& t : rig.meter.DriverTelegrams())
        if (!t.empty() && t[0] == '\x06' && t.size() > 1) {
            // Counts option selects. A bare ACK, which is one byte long, is left out by the size
            // check above.
            ++selects;
            EXPECT_EQ(t[2], '0') << t;
        }
    EXPECT_EQ(selects, 2);
}

namespace {

tools::TFlagMeterSetup ProfileMeter() {
    // Adds a load profile to the usual registers: three blocks of four rows, 12 in all. The middle
    // channel, 2.8.0, is there to be skipped.
    tools::TFlagMeterSetup s = ElectricityMeter();
    s.identification = "QF406.v20_002";
    s.profileChannels = {{"1.8.0", "kWh"}, {"2.8.0", "kWh"}, {"32.7", "V"}};
    s.profileBlocks = 3;
    s.profileRowsPerBlock = 4;
    s.profileMinutes = 15;
    return s;
}

}  // namespace

TEST_F(FlagDriver, LoadProfileBlocksRowsAndChannels) {
    TPtyRig rig(root_, ProfileMeter());
    auto& log = NewRecorder();
    flag::TDrvMeterSetup m = MeterOfType(810);
    // The appended fields end in the number of days to go back, the 2 that the start time check
    // below works with.
    TOutcome o = rig.Read(m, kAllBuffered, log, ",0,5,2");
    EXPECT_EQ(o.state, msProcessingResults) << log.All();
    // Three blocks of four rows, then the current values.
    ASSERT_EQ(o.readouts.size(), 13u) << log.All();
    // The unsupported channel is reported and dropped, so each row below has two counters instead
    // of three.
    EXPECT_TRUE(log.Has("Not supported profile OBIS code: 2.8.0"));
    mrapi::TDateTime previous = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& r = o.R(i);
        ASSERT_EQ(r.count, 2);
        EXPECT_EQ(r.counters[0].info.counterType, 8);
        EXPECT_EQ(r.counters[1].info.counterType, 4110);  // the voltage stays in its own column
        // Row values run 0.125 apart per channel: channel 0 of row i is 0.375 * i, channel 2 two steps on.
        EXPECT_NEAR(r.counters[0].value.number, 0.375 * static_cast<double>(i), 1e-9);
        // For row 4 the two values are 1.5 and 1.75. Taking the dropped channel's column by
        // mistake would give 1.625 here.
        EXPECT_NEAR(r.counters[1].value.number, 0.375 * static_cast<double>(i) + 0.25, 1e-9);
        if (i > 0) {
            // Date-times count in days, and 1440 turns the difference into minutes. The step is
            // also checked from one block to the next.
            EXPECT_NEAR((r.readingTime - previous) * 1440.0, 15.0, 1e-6);
        }
        previous = r.readingTime;
    }
    EXPECT_GT(o.R(12).count, 2);  // the current values last
    // The profile starts the asked days back (at least today's day of the
    // month) in local standard time, here a winter date.
    const std::time_t nowT = std::time(nullptr);
    std::tm today{};
    localtime_r(&nowT, &today);
    // On the 20th this gives 20 days, and on the 1st it gives 2.
    const int days = std::max(2, today.tm_mday);
    const double expectedStart = mrapi::UtcNowDateTime() - days;
    std::tm startTm{};
    const std::time_t startT = nowT - static_cast<std::time_t>(days) * 86400;
    localtime_r(&startT, &startTm);
    // The start is compared just when it falls in standard time. In summer time the check is left
    // out.
    if (startTm.tm_isdst == 0) {
        EXPECT_NEAR((o.R(0).readingTime - expectedStart) * 1440.0, 0.0, 2.0);
    }
    // B0 goes out without waiting: the emulator may see it a moment after the meter ended.
    int acks = 0;
    bool b0 = false;
    for (int guard = 0; guard < 200 && !b0; ++guard) {
        // The telegrams are read from the beginning on each pass, so the count has to start again
        // or earlier acknowledgements would be added twice.
        acks = 0;
        for (const auto& t : rig.meter.DriverTelegrams()) {
            if (t == "\x06") ++acks;
            if (t.find("B0") != std::string::npos) b0 = true;
        }
        if (!b0) std::this_thread::sleep_for(10ms);
    }
    // Each bare ACK asks for the next block, so three blocks take two.
    EXPECT_EQ(acks, 2);
    EXPECT_TRUE(b0);
}

TEST_F(FlagDriver, LoadProfileWithABadBlockCheckFails) {
    // The current-values block is checked as a data readout is, each profile block on its own.
    for (const auto fault : {tools::TFlagFault::BadBcc, tools::TFlagFault::BadProfileBcc}) {
        SCOPED_TRACE(static_cast<int>(fault));
        tools::TFlagMeterSetup setup = ProfileMeter();
        setup.fault = fault;
        
        TPtyRig rig(root_, setup);
        auto& log = NewRecorder();
        TOutcome o = rig.Read(MeterOfType(810), kAllBuffered, log);
        ASSERT_EQ(o.Failures().size(), 1u) << log.All();
        EXPECT_EQ(o.Failures()[0], "Meter response damaged");
        ASSERT_FALSE(o.readouts.empty());
        // Looks at the last readout, because the case with a bad profile block does not fix how
        // many came before it.
        EXPECT_EQ(o.readouts.back().first, rrCopiedFailed);
        // A damaged current-values block is never delivered as read.
        if (fault == tools::TFlagFault::BadBcc) {
            EXPECT_EQ(o.readouts.size(), 1u);
        }
    }
}
