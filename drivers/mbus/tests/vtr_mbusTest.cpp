// The M-Bus driver end to end: the real vtr_mbus.so loaded with dlopen, the
// shipped definition files beside it, the M-Bus slave emulator behind a
// pseudo-terminal, a loopback TCP or UDP port, the fake modem and the
// loopback data concentrator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

#include "drivers/mbus/tests/MBusDriverHost.h"
#include "framework/Un_TimeZoneYearList.h"
#include "tools/ConcentratorServer.h"
#include "tools/FakeModem.h"
#include "tools/MBusSlaves.h"

using namespace mbustest;
using tools::HexToBytes;

namespace {

// Energy 12345 kWh (BCD), volume 10000 l, a customer location text, the end.
const std::string kEnergy = HexToBytes("0C 06 45 23 01 00");
// Both records send their bytes lowest first. 10 27 00 00 is 0x2710 = 10000 litres, which the
// driver reports as 10, and the energy digits 45 23 01 00 read back to front as 00012345 kWh,
// reported as 12345000 Wh. The tests compare against these scaled figures.
const std::string kVolume = HexToBytes("04 13 10 27 00 00");
// Each letter takes five bits with A as 1: 1 * 1024 + 2 * 32 + 3 = 1091 = 0x0443.
constexpr std::uint16_t kMan = 0x0443;  // "ABC"

// The ident is written as hex so that its digits are the printed meter number: 0x11111111 is
// expected back as meter id "11111111". The slave gets a single telegram; a test that needs a
// fault, fixed speeds or another telegram changes the returned setup before AddSlave.
tools::TMBusSlaveSetup Slave(std::uint8_t primary, std::uint32_t ident,
                             std::string records = kEnergy + kVolume) {
    tools::TMBusSlaveSetup s;
    s.primary = primary;
    s.ident = ident;
    s.manufacturer = kMan;
    s.version = 1;
    s.medium = 4;
    s.telegrams = {tools::TMBusTelegram::Records(std::move(records))};
    return s;
}

// Type 0 is the generic meter. The address is the primary one, and the speed belongs to the meter,
// so meters on one channel can ask for different speeds.
mbus::TDrvMeterSetup MeterAt(int address, int type = 0, int baud = 2400) {
    mbus::TDrvMeterSetup m;
    m.MeterType = type;
    m.Address = address;
    m.BaudRate = baud;
    return m;
}

// The frame is stored as hex text and is turned into bytes only after the whole file has been
// read. A file that cannot be opened leaves the stream empty, so HexToBytes then gets an empty
// text.
std::string ReadFrameFile(const char* name) {
    std::ifstream in(fs::path(VTR_TEST_SOURCE_DIR) / "drivers/mbus/tests/frames" / name);
    std::stringstream s;
    s << in.rdbuf();
    return HexToBytes(s.str());
}

// Gives each test its own folder, pseudo-terminal and bus line. The driver is created in the test
// body, so it is destroyed before these members, and the recorders and the terminal outlive every
// callback and exchange of the driver.
class MBusDriver : public ::testing::Test {
protected:
    // SetUp, TearDown and SerialChannel must agree on this number: the environment variable
    // VTR_COM11 leads the driver from COM11 to the pseudo-terminal.
    static constexpr int kCom = 11;
    void SetUp() override { setenv(("VTR_COM" + std::to_string(kCom)).c_str(), pty.DevicePath().c_str(), 1); }
    // The variable belongs to the whole process, so it is removed again; otherwise a later test
    // would find COM11 pointing at a terminal that is gone.
    void TearDown() override { unsetenv(("VTR_COM" + std::to_string(kCom)).c_str()); }

    // The reference stays valid when further recorders are added, because a std::list does not
    // move its elements. A test can therefore hold one recorder for a scan and take another for a
    // readout.
    TRecorder& NewRecorder() { return recorders_.emplace_back(); }
    static mbus::TDrvChannelSetup SerialChannel() {
        mbus::TDrvChannelSetup c;
        c.ComNumber = kCom;
        c.TimeoutScale = 1.0;
        return c;
    }

    TTempFolder root;
    std::list<TRecorder> recorders_;
    tools::TPtyMeter pty;
    tools::TMBusLine line;  // after the peer: stops first
};

}  // namespace

// Calls the exports that need no bus: no line is served here, so everything checked must come from
// the driver itself and its definition files.
TEST_F(MBusDriver, IdentityInformationAndExportTable) {
    TDriver d(root.Path());
    std::int32_t number = 0;
    std::vector<char16_t> name(kMrapiSetupBufferUnits, 0);
    d.Fn<TMrapiIdentifyDriver>("MRAPI_IDENTIFY_DRIVER")(&number, name.data());
    EXPECT_EQ(number, 4);
    EXPECT_EQ(U(name.data()), "Channel Driver MBus");
    for (const char* e : {"MRAPI_INIT",
                          "MRAPI_DONE",
                          "MRAPI_DRIVER_VERSION",
                          "MRAPI_IDENTIFY_DRIVER",
                          "MRAPI_DESCRIBE_DRIVER",
                          "MRAPI_ABOUT_DRIVER",
                          "MRAPI_GET_DRIVER_INFO",
                          "MRAPI_GET_CHANNEL_INFO",
                          "MRAPI_GET_METER_INFO",
                          "MRAPI_GET_COUNTER_LIST",
                          "MRAPI_SETUP_CHANNEL",
                          "MRAPI_SETUP_METER",
                          "MRAPI_GET_EXTENDED_FUNCTIONS",
                          "MRAPI_CHANNEL_READOUT_REQUEST",
                          "MRAPI_CHANNEL_READOUT_REQUEST_COMPLETED",
                          "MRAPI_CHANNEL_READOUT_REQUEST_DONE",
                          "MRAPI_GET_CHANNEL_EVENT",
                          "MRAPI_METER_READOUT_REQUEST",
                          "MRAPI_GET_METER_STATE",
                          "MRAPI_GET_METER_READOUT",
                          "MRAPI_GET_METER_EVENT",
                          "MRAPI_ABORT_METER_READOUT",
                          "MRAPI_RUN_SCAN_OF_METERS",
                          "MRAPI_STOP_SCAN_OF_METERS",
                          "MRAPI_RUN_SCAN_OF_CHANNELS",
                          "MRAPI_STOP_SCAN_OF_CHANNELS",
                          "MRAPI_GET_LAST_ERROR",
                          "EXTENDED_TESTMODE"})
        EXPECT_TRUE(d.Has(e)) << e;
    std::vector<char16_t> description(kMrapiSetupBufferUnits, 0);
    d.Fn<TMrapiDescribeDriver>("MRAPI_DESCRIBE_DRIVER")(name.data(), description.data());
    EXPECT_EQ(U(description.data()), "This driver is designed for reading meters using MBus protocol.");

    // The argument numbers a question. 0 and 1 are answered yes, and 2 stands for a number to
    // which the answer is no.
    auto driverInfo = d.Fn<TMrapiGetDriverInfo>("MRAPI_GET_DRIVER_INFO");
    EXPECT_TRUE(driverInfo(0));
    EXPECT_TRUE(driverInfo(1));
    EXPECT_FALSE(driverInfo(2));
    auto channelInfo = d.Fn<TMrapiGetChannelInfo>("MRAPI_GET_CHANNEL_INFO");
    // A foreign pair in front of the driver's own ones does not hinder decoding.
    const std::u16string text = W("99,abc," + mbus::ChannelSetupToStr("", SerialChannel()));
    // The index is the question number passed to the export, so the order of this table matters:
    // questions 4, 8 and 9 are answered no, the others yes.
    const bool expected[10] = {true, true, true, true, false, true, true, true, false, false};
    for (int q = 0; q < 10; ++q) EXPECT_EQ(channelInfo(text.c_str(), q) != 0, expected[q]) << q;
    // A text that does not decode answers false even to question 0, which a valid channel answers
    // with true.
    EXPECT_FALSE(channelInfo(W("262144,x").c_str(), 0));

    // No dialogs yet: both setup exports answer false and leave the buffers.
    std::vector<char16_t> setup(kMrapiSetupBufferUnits, 0), display(kMrapiSetupBufferUnits, 0);
    TMrapiShortString<127> summary{};
    // A value the driver would not produce by clearing the variable, so the check after the
    // refused call shows that it was left alone.
    std::int32_t type = 7;
    EXPECT_FALSE(d.Fn<TMrapiSetupChannel>("MRAPI_SETUP_CHANNEL")(setup.data(), display.data(), &summary));
    EXPECT_FALSE(d.Fn<TMrapiSetupMeter>("MRAPI_SETUP_METER")(setup.data(), display.data(), &type, &summary));
    EXPECT_EQ(type, 7);

    // The month-end meter's counters, from the shipped definition files.
    auto meterInfo = d.Fn<TMrapiGetMeterInfo>("MRAPI_GET_METER_INFO");
    // The last field of the text is the meter type, 419. The same questions are put to a meter
    // text here as to a channel text above, but with their own numbering.
    EXPECT_TRUE(meterInfo(W("0,2,419").c_str(), 0));
    EXPECT_FALSE(meterInfo(W("0,2,419").c_str(), 1));
    std::vector<TMrapiCounterInfo> counters(kMrapiMaxCounters);
    std::int32_t count = 0;
    EXPECT_TRUE(
        d.Fn<TMrapiGetCounterList>("MRAPI_GET_COUNTER_LIST")(W("0,2,419").c_str(), counters.data(), &count));
    EXPECT_EQ(count, 13);
    EXPECT_EQ(counters[0].counterType, 1);

    // Filled with x rather than zeros, so the driver has to write the terminator itself; without
    // one the text read back would run on into the x characters and the comparison would fail.
    std::vector<char16_t> list(kMrapiExtendedListUnits, u'x');
    EXPECT_TRUE(d.Fn<TMrapiGetExtendedFunctions>("MRAPI_GET_EXTENDED_FUNCTIONS")(0, list.data()));
    EXPECT_EQ(U(list.data()), "\"Run driver in test mode\",EXTENDED_TESTMODE");
}

// A refused channel request returns -1 and leaves its reason in the last error, while a refused
// meter request returns false on a channel that stays usable.
TEST_F(MBusDriver, SetupTextsThatDoNotDecodeOrAreInvalidAreRefused) {
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    struct TCase {
        const char* text;
        const char* error;
    } cases[] = {
        {"262144,abc", "abc"},             // ChannelType not a number
        {"262144,9", "Setup is invalid"},  // no such channel type
        {"262146,0", "Setup is invalid"},  // ComNumber 0
    };
    // The two kinds of refusal are told apart by the message: a value that cannot be decoded is
    // quoted in the error, and a value that decodes but is not allowed gives the general text.
    for (const TCase& c : cases) {
        EXPECT_EQ(d.Channel(c.text, MrapiPackReadoutModes(1, 0, 0), r), -1) << c.text;
        EXPECT_NE(d.LastError().second.find(c.error), std::string::npos) << c.text;
    }
    // A valid request after three refused ones must still get a channel, as a refusal may not
    // leave anything behind that blocks the next.
    const std::int32_t ch =
        d.Channel(mbus::ChannelSetupToStr("", SerialChannel()), MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_GT(ch, 0);
    // The event and the id are shared by the refused calls and the accepted one; only the accepted
    // call's id is used afterwards.
    platform::TEvent event;
    std::int32_t id = 0;
    for (const char* meter : {"0,3,253", "0,3,251", "0,1,2", "0,x,5"})
        EXPECT_FALSE(d.Meter(ch, meter, event, id)) << meter;
    // A text where the address belongs reads as 254, which is valid.
    EXPECT_TRUE(d.Meter(ch, "0,3,x", event, id));
    // No slave is served in this test, so the accepted meter is withdrawn before Complete closes
    // the channel's meter list. The other order could start a readout that has to run into its
    // timeouts.
    d.Fn<TMrapiAbortMeterReadout>("MRAPI_ABORT_METER_READOUT")(id);
    d.Complete(ch);
}

// A generic meter, a silent one, one at 300 baud only and one at 2400
// only: counters and units, code 1 for the silent one, the line switched
// for the slow meters and back, log lines as the channel writes them.
TEST_F(MBusDriver, SerialChannelReadsEveryMeterAndSurvivesASilentOne) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x11111111));
    // This slave is on the bus but never answers, so the driver meets a real timeout and not a
    // missing line.
    auto silent = Slave(6, 0x22222222);
    silent.fault = tools::TSlaveFault::Silent;
    line.AddSlave(silent);
    auto slow = Slave(7, 0x33333333);
    // The slave answers at 300 baud only, so a result from meter 7 proves that the driver switched
    // the line before asking.
    slow.speeds = {300};
    line.AddSlave(slow);
    auto fast = Slave(8, 0x44444444, kVolume);
    fast.speeds = {2400};
    line.AddSlave(fast);

    // The silent meter is asked at 300 baud: the line comes back to 2400
    // after its failure, or meter 8 would not answer.
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    // The order of the meters is the point of the test: 2400, then a failure at 300, a success at
    // 300, and 2400 again. The results come back in the same order, so out[1] is the silent meter
    // and out[3] the fast one.
    const auto out = d.Read(SerialChannel(), {MeterAt(5), MeterAt(6, 0, 300), MeterAt(7, 0, 300), MeterAt(8)},
                            MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_EQ(out.size(), 4u);

    // Only meters 5 and 7 have the standard pair of records. Index 1 is the silent meter and index
    // 3 sends a volume alone, so both are checked separately.
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].state, msProcessingResults);
        ASSERT_EQ(out[i].readouts.size(), 1u);
        const TMrapiMeterReadout& ro = out[i].readouts[0].second;
        EXPECT_EQ(out[i].readouts[0].first, rrCopied);
        ASSERT_EQ(ro.count, 2);
        EXPECT_DOUBLE_EQ(ro.counters[0].value.number, 12345000);
        EXPECT_EQ(Unit(ro.counters[0]), "Wh");
        EXPECT_DOUBLE_EQ(ro.counters[1].value.number, 10);
        EXPECT_EQ(mrapi::ReadShortString(ro.meterId), i == 0 ? "11111111" : "33333333");
        // Times are counted in days, so 60.0 / 86400 is one minute: the reading time must lie
        // within a minute of now.
        EXPECT_LT(std::fabs(ro.readingTime - mrapi::UTCNow()), 60.0 / 86400);
    }
    EXPECT_EQ(out[1].state, msReadoutError);
    // A failed meter still delivers exactly one readout, marked rrCopiedFailed, so the host gets
    // an answer for each meter it asked for.
    ASSERT_EQ(out[1].readouts.size(), 1u);
    EXPECT_EQ(out[1].readouts[0].first, rrCopiedFailed);
    ASSERT_EQ(out[1].events.size(), 1u);
    EXPECT_EQ(out[1].events[0].code, 1);
    EXPECT_EQ(out[1].events[0].type, otError);
    const std::string silentText = out[1].EventText(0);
    // Either wording may open the message, and find(...) == 0 demands that it stands at the very
    // start.
    EXPECT_TRUE(silentText.find("Timeout expired.") == 0 || silentText.find("Device is not responding.") == 0)
        << silentText;
    // The slow meter's volume record is the only energy-less one: volume first.
    EXPECT_EQ(out[3].readouts.at(0).second.count, 1);

    const auto speeds = pty.SpeedsSeen();
    // The search for 2400 starts from the first 300, because the line already ran at 2400 for
    // meter 5. A search from the beginning would succeed even if the line never came back.
    const auto first300 = std::find(speeds.begin(), speeds.end(), 300u);
    ASSERT_NE(first300, speeds.end());
    EXPECT_NE(std::find(first300, speeds.end(), 2400u), speeds.end()) << "the line stayed at 300";

    EXPECT_EQ(r.Count(": Channel setup: COM11"), 1u);
    EXPECT_EQ(r.Count("Meter setup: MBus Generic Meter, 005 (05H)"), 1u);
    EXPECT_EQ(r.Count("Channel Driver MBus, reading started"), 4u);
    // The closing line of 54 dashes may be logged after the last result has been delivered, so it
    // is waited for instead of checked at once.
    EXPECT_TRUE(r.WaitFor(
        [&] { return !r.lines.empty() && r.lines.back().find(std::string(54, '-')) != std::string::npos; },
        10s));
}

// The failure belongs to the channel, yet each meter has to be answered: both get the state
// msChannelError and one failed readout, and nothing is left waiting for a result.
TEST_F(MBusDriver, APortThatCannotOpenFailsTheChannelAndEveryMeter) {
    setenv("VTR_COM12", "/nonexistent/vtr_tty", 1);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    auto c = SerialChannel();
    // A number of its own, so that the broken path does not touch the COM11 variable that TearDown
    // removes.
    c.ComNumber = 12;
    const auto out = d.Read(c, {MeterAt(1), MeterAt(2)}, MrapiPackReadoutModes(1, 0, 0), r);
    unsetenv("VTR_COM12");
    ASSERT_EQ(out.size(), 2u);
    for (const auto& o : out) {
        EXPECT_EQ(o.state, msChannelError);
        ASSERT_EQ(o.readouts.size(), 1u);
        EXPECT_EQ(o.readouts[0].first, rrCopiedFailed);
    }
    // The event with code 200 has the origin ooChannel and names the port, which sets it apart
    // from the timeout event of a single silent meter.
    ASSERT_EQ(out[0].channelEvents.size(), 1u);
    EXPECT_EQ(out[0].channelEvents[0].code, 200);
    EXPECT_EQ(out[0].channelEvents[0].origin, ooChannel);
    EXPECT_NE(mrapi::ReadShortString(out[0].channelEvents[0].message).find("COM12"), std::string::npos);
    EXPECT_TRUE(r.WaitFor(
        [&] { return !r.lines.empty() && r.lines.back().find(std::string(54, '-')) != std::string::npos; },
        10s));
}

// The abort has to break into a wait that is already running. Three things are set up for that: a
// slave that never answers, a long timeout, and a pause that lets the request go out first.
TEST_F(MBusDriver, AnAbortEndsTheRunningExchangeAtOnce) {
    line.ServeOn(pty);
    auto silent = Slave(6, 0x22222222);
    silent.fault = tools::TSlaveFault::Silent;
    line.AddSlave(silent);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    auto c = SerialChannel();
    c.TimeoutScale = 20;  // the wait alone would take many seconds
    // The steps are done one by one and not through d.Read, because the test needs the meter id
    // while the readout is still running.
    const std::int32_t ch = d.Channel(mbus::ChannelSetupToStr("", c), MrapiPackReadoutModes(1, 0, 0), r);
    platform::TEvent event;
    std::int32_t id = 0;
    ASSERT_TRUE(d.Meter(ch, mbus::MeterSetupToStr("", MeterAt(6)), event, id));
    d.Complete(ch);
    // Waits for the log line that shows the exchange has begun; an abort before it would only
    // remove a meter that is still queued.
    ASSERT_TRUE(r.WaitFor([&] {
        for (const auto& l : r.lines)
            if (l.find("reading started") != std::string::npos) return true;
        return false;
    }));
    // The log line comes at the start of the reading, so half a second more puts the driver well
    // inside its wait for the answer.
    std::this_thread::sleep_for(500ms);
    // The clock starts before the call, so the measured time covers both Abort itself and the way
    // to the "reading aborted" line.
    const auto start = std::chrono::steady_clock::now();
    d.Abort(id);
    ASSERT_TRUE(r.WaitFor(
        [&] {
            for (const auto& l : r.lines)
                if (l.find("reading aborted") != std::string::npos) return true;
            return false;
        },
        10s));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The limit is five times the expected 200 ms, which leaves room for a loaded machine and is
    // still far below the stretched timeout.
    EXPECT_LT(took.count(), 1000) << "about 200 ms expected";
    std::cout << "abort took " << took.count() << " ms\n";
    // A wait of 0 ms only looks at the event: an aborted meter must not signal a finished readout
    // to the host.
    EXPECT_FALSE(event.Wait(0ms));
}

TEST_F(MBusDriver, TcpAndUdpChannelsReadTheBus) {
    for (const std::uint8_t transport : {mbus::tpTcp, mbus::tpUdp}) {
        SCOPED_TRACE(int(transport));
        std::unique_ptr<tools::TTcpMeter> tcp;
        std::unique_ptr<tools::TUdpMeter> udp;
        // Declared after the two peers, so at the end of each pass the bus is destroyed before the
        // peer it serves on.
        tools::TMBusLine bus;
        mbus::TDrvChannelSetup c;
        c.ChannelType = mbus::ctTcpIp;
        c.Host = "127.0.0.1";
        c.TimeoutScale = 1.0;
        c.TransportProtocol = transport;
        if (transport == mbus::tpTcp) {
            tcp = std::make_unique<tools::TTcpMeter>();
            bus.ServeOn(*tcp);
            c.Port = tcp->Port();
        } else {
            udp = std::make_unique<tools::TUdpMeter>();
            bus.ServeOn(*udp);
            c.Port = udp->Port();
            // Only UDP is given a local port here; for TCP the field keeps its default, as it does
            // not count there.
            c.LocalPort = tools::UnusedTcpPort();
        }
        bus.AddSlave(Slave(5, 0x11111111));
        // Created inside the loop, so the UDP pass starts with a fresh driver and cannot reuse
        // anything from the TCP pass.
        TDriver d(root.Path());
        TRecorder& r = NewRecorder();
        const auto out = d.Read(c, {MeterAt(5)}, MrapiPackReadoutModes(1, 0, 0), r);
        ASSERT_EQ(out.at(0).readouts.size(), 1u);
        EXPECT_EQ(out[0].readouts[0].first, rrCopied);
        EXPECT_DOUBLE_EQ(out[0].readouts[0].second.counters[0].value.number, 12345000);
        EXPECT_EQ(r.Count("Channel setup: Host 127.0.0.1,  port " + std::to_string(c.Port)), 1u);
        bus.Quiet();
    }
}

// Type 419 with modes 1 and 2: one exchange, two results, the second at the
// end of the last month with only its seven buffered counters read.
TEST_F(MBusDriver, MonthEndMeterGivesTwoResultsFromOneExchange) {
    line.ServeOn(pty);
    tools::TMBusSlaveSetup s;
    s.primary = 9;
    s.ident = 0x66666602;
    // A recorded frame is replayed whole here, in contrast to Records, which is given the data
    // records only.
    s.telegrams = {tools::TMBusTelegram::FromFrame(ReadFrameFile("landis+gyr_ultraheat_t230.hex"))};
    const std::size_t slave = line.AddSlave(s);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    // The modes 1 and 2 apply to the channel, so the generic meter is asked for the buffered
    // reading as well. Both entries use address 9 and thus the same slave, which is why the
    // answers can be counted in one place.
    const auto out =
        d.Read(SerialChannel(), {MeterAt(9, 419), MeterAt(9, 0)}, MrapiPackReadoutModes(1, 2, 0), r);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].readouts.size(), 2u);
    // A separate exchange per mode would give three answers or more. Two means that both results
    // of the month-end meter were taken from one telegram.
    EXPECT_EQ(line.Answers(slave), 2) << "one telegram for the month-end meter, one for the generic one";
    const TMrapiMeterReadout& current = out[0].readouts[0].second;
    const TMrapiMeterReadout& monthEnd = out[0].readouts[1].second;
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    EXPECT_EQ(out[0].readouts[1].first, rrCopied);
    EXPECT_LT(std::fabs(current.readingTime - mrapi::UTCNow()), 60.0 / 86400);
    // This time is calculated and not taken from the clock, so it is compared for equality and
    // without the one-minute margin.
    EXPECT_DOUBLE_EQ(monthEnd.readingTime, mrapi::LastMonthEndUTC());
    // Seven counters have month-end records; one of them (record 37) lies
    // beyond this meter's answer and is not read.
    int read = 0;
    // Counters without a value stay in the list and are marked notRead, so count alone does not
    // tell how many were read. Seven have month-end records and one is missing from the answer: 7
    // - 1 = 6.
    for (int i = 0; i < monthEnd.count; ++i) read += monthEnd.counters[i].info.notRead == 0 ? 1 : 0;
    EXPECT_EQ(read, 6);
    EXPECT_EQ(mrapi::ReadShortString(current.meterId), mrapi::ReadShortString(monthEnd.meterId));
    // The generic meter has no buffered reading: a log line and no result.
    EXPECT_EQ(out[1].readouts.size(), 1u);
    EXPECT_EQ(r.Count("Buffered readings for this meter type are not supported."), 1u);
}

TEST_F(MBusDriver, ModemChannelReadsThroughTheCall) {
    tools::TFakeModem modem;
    // The fixture's line answers behind the modem here and not on the pseudo-terminal. The modem
    // is a local object, so it is gone before the line whose handler it was given.
    modem.SetMeter(line.Handler());
    line.AddSlave(Slave(5, 0x11111111));
    setenv("VTR_COM13", modem.DevicePath().c_str(), 1);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    mbus::TDrvChannelSetup c;
    c.ChannelType = mbus::ctModem;
    c.ComNumber = 13;
    c.DialNumber = "555";
    c.TimeoutScale = 1.0;
    const auto out = d.Read(c, {MeterAt(5)}, MrapiPackReadoutModes(1, 0, 0), r);
    unsetenv("VTR_COM13");
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    EXPECT_DOUBLE_EQ(out[0].readouts[0].second.counters[0].value.number, 12345000);
    const auto commands = modem.Commands();
    // The dial command proves that the data came through a call; the reading alone would not show
    // that the number was used.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "ATDT555"), commands.end());
    EXPECT_EQ(r.Count("Channel setup: Dial Number 555, COM13"), 1u);
}

TEST_F(MBusDriver, ConcentratorChannelReadsTheRawTelegram) {
    // The server hands out one ready telegram, so no slave emulator takes part. The ident 78 56 34
    // 12 is sent lowest byte first and gives 12345678, and 43 04 is the manufacturer code 0x0443,
    // "ABC".
    tools::TConcentratorServer server(
        tools::ConcentratorAnswer::Good,
        HexToBytes("1E 44 01 06 78 56 34 12 01 04 72 78 56 34 12 43 04 01 04 01 00 00 00") + kEnergy +
            kVolume);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    mbus::TDrvChannelSetup c;
    c.ChannelType = mbus::ctConcentrator;
    c.HttpAddress = server.BaseAddress();
    auto m = MeterAt(5);
    // On this channel the meter is asked for by this text; the last check finds it in the address
    // that the driver requested from the server.
    m.ConcentratorAddress = "12345678";
    m.Manufacturer = "ABC";
    m.Medium = 7;
    const auto out = d.Read(c, {m}, MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    EXPECT_DOUBLE_EQ(out[0].readouts[0].second.counters[0].value.number, 12345000);
    EXPECT_EQ(mrapi::ReadShortString(out[0].readouts[0].second.meterId), "12345678");
    EXPECT_NE(server.LastTarget().find("12345678"), std::string::npos);
}

// A primary scan over two speeds finds the meter once, at the first speed,
// and its reported setup then reads the meter.
TEST_F(MBusDriver, PrimaryScanReportsAMeterOnceAndItsSetupReads) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x12345678));
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    // The range 4 to 6 places an address without a meter on either side of address 5, so the scan
    // has to get past silence both before and after its find.
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = 4;
    c.ScanTo = 6;
    c.ScanBaudRates = "2400,300";
    ASSERT_GT(d.RunMeterScan(c, r), 0) << d.LastError().second;
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 120s));
    // The callbacks write to the recorder from the driver's side, so its lists are read under the
    // lock once the scan has ended.
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
    ASSERT_EQ(r.meters.size(), 1u);
    EXPECT_EQ(r.meters[0].meterId, "12345678");
    EXPECT_EQ(r.meters[0].meterType, 0);
    EXPECT_EQ(r.meters[0].summary, "MBus Generic Meter, 005 (05H)");
    mbus::TDrvMeterSetup found;
    mbus::StrToMeterSetup(r.meters[0].setup, found);
    EXPECT_EQ(found.Address, 5);
    EXPECT_FALSE(found.UseSecondaryAddress);
    // The meter was found at 2400 baud, but its setup carries 0, so the readout below has to work
    // without a speed stored for the meter.
    EXPECT_EQ(found.BaudRate, 0);
    ASSERT_EQ(r.readouts.size(), 1u);
    EXPECT_DOUBLE_EQ(r.readouts[0].second.counters[0].value.number, 12345000);
    bool statusLine = false;
    for (const auto& s : r.states) statusLine = statusLine || s.second == "  005 (05H), MBus Generic Meter";
    EXPECT_TRUE(statusLine);
    // The lock is not held across the second readout, so a callback to this recorder cannot block
    // it. It has to be taken again afterwards, because the lock_guard unlocks the mutex at the end
    // of the test and must then own it.
    r.lock.unlock();
    const auto out = d.Read(SerialChannel(), {found}, MrapiPackReadoutModes(1, 0, 0), NewRecorder());
    r.lock.lock();
    EXPECT_EQ(out.at(0).readouts.at(0).first, rrCopied);
}

// Found by its secondary address, the meter gets address 254 with the
// selection, which the readout then uses.
TEST_F(MBusDriver, SecondaryScanSetupReadsByTheSelection) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x12345678));
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    // The wildcard search is not switched off here, unlike in the primary scans, and no address
    // range is set.
    auto c = SerialChannel();
    c.ScanBaudRates = "2400";
    ASSERT_GT(d.RunMeterScan(c, r), 0);
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 120s));
    mbus::TDrvMeterSetup found;
    {
        std::lock_guard g(r.lock);
        ASSERT_EQ(r.meters.size(), 1u);
        mbus::StrToMeterSetup(r.meters[0].setup, found);
        bool statusLine = false;
        for (const auto& s : r.states)
            statusLine = statusLine || s.second == "  12345678, 254 (FEH), MBus Generic Meter";
        EXPECT_TRUE(statusLine);
    }
    EXPECT_EQ(found.Address, 254);
    EXPECT_TRUE(found.UseSecondaryAddress);
    // The mask keeps the low 32 bits, which hold the eight ident digits; the rest of the secondary
    // address is not compared.
    EXPECT_EQ(found.SecondaryAddress & 0xFFFFFFFF, 0x12345678);
    // The scan has sent selections of its own. Without clearing the journal here, the check below
    // would find one of those and prove nothing about the readout.
    line.ClearJournal();
    const auto out = d.Read(SerialChannel(), {found}, MrapiPackReadoutModes(1, 0, 0), NewRecorder());
    EXPECT_EQ(out.at(0).readouts.at(0).first, rrCopied);
    bool selected = false;
    // In a long frame (68 L L 68 C A CI) the control information byte has index 6, and 0x52 there
    // selects a slave by its secondary address. The size check skips short frames, which have five
    // bytes.
    for (const auto& f : line.MasterFrames())
        selected = selected || (f.size() > 6 && static_cast<std::uint8_t>(f[6]) == 0x52);
    EXPECT_TRUE(selected) << "the readout selects the meter";
}

// A stopped scan ends silently: the host gets no end status, not even one for a scan that was cut
// short.
TEST_F(MBusDriver, AStoppedScanReportsNothingMore) {
    line.ServeOn(pty);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = 0;
    // With 251 addresses and nobody to answer, the scan is still busy when the stop comes after
    // 400 ms; a short range could end by itself and send its end status.
    c.ScanTo = 250;
    const std::int32_t id = d.RunMeterScan(c, r);
    ASSERT_GT(id, 0);
    std::this_thread::sleep_for(400ms);
    d.StopMeterScan(id);
    // A wait for something that must not happen: late callbacks get 1.5 s to arrive before the
    // recorder is checked.
    std::this_thread::sleep_for(1500ms);
    std::lock_guard g(r.lock);
    EXPECT_FALSE(r.EndedLocked());
    EXPECT_TRUE(r.meters.empty());
}

// Reuse follows the medium: under TCP the local port does not count, under
// UDP it does, and a TCP request never takes a UDP channel.
TEST_F(MBusDriver, ChannelRequestsShareAChannelOnlyOnTheSameMedium) {
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    const auto modes = MrapiPackReadoutModes(1, 0, 0);
    mbus::TDrvChannelSetup tcp;
    tcp.ChannelType = mbus::ctTcpIp;
    tcp.Host = "127.0.0.1";
    tcp.Port = 5000;
    tcp.LocalPort = 6000;
    // Differs from tcp in the local port only, 6001 against 6000, so the pair shows whether that
    // port counts under each transport.
    auto otherLocal = tcp;
    otherLocal.LocalPort = 6001;
    auto udp = tcp;
    udp.TransportProtocol = mbus::tpUdp;
    auto udpOtherLocal = otherLocal;
    udpOtherLocal.TransportProtocol = mbus::tpUdp;

    const std::int32_t first = d.Channel(mbus::ChannelSetupToStr("", tcp), modes, r);
    ASSERT_GT(first, 0);
    // Held: the same channel, still collecting its meters.
    EXPECT_EQ(d.Channel(mbus::ChannelSetupToStr("", otherLocal), modes, r), -1);
    // Host, port and local port equal those of the held TCP channel, so only the transport can
    // give this request a channel of its own.
    const std::int32_t u = d.Channel(mbus::ChannelSetupToStr("", udp), modes, r);
    EXPECT_GT(u, 0);
    EXPECT_NE(u, first);
    const std::int32_t u2 = d.Channel(mbus::ChannelSetupToStr("", udpOtherLocal), modes, r);
    EXPECT_GT(u2, 0);
    EXPECT_NE(u2, u);
    EXPECT_EQ(d.Channel(mbus::ChannelSetupToStr("", udp), modes, r), -1);
}

TEST_F(MBusDriver, WakeUpCharactersGoBeforeTheRequest) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x11111111));
    // Works on a copy of the driver with changed definitions. The part [^\[]* cannot cross the
    // next opening bracket, so only the entry in the section of meter type 0 changes, and $1 puts
    // back the text in front of it.
    const fs::path module = CopyDriver(
        root.Path() / "drv", {{"(\\[Meter_\\$0000\\][^\\[]*)Gnr_WakeUpCount=0", "$1Gnr_WakeUpCount=10"}});
    TDriver d(root.Path(), module);
    TRecorder& r = NewRecorder();
    const auto out = d.Read(SerialChannel(), {MeterAt(5)}, MrapiPackReadoutModes(1, 0, 0), r);
    EXPECT_EQ(out.at(0).readouts.at(0).first, rrCopied);
    const std::string received = pty.Received();
    const std::size_t wake = received.find(std::string(10, '\x55'));
    ASSERT_NE(wake, std::string::npos);
    // The rest of the traffic is searched, not just the next byte. That works with address 5,
    // whose first frame 10 40 05 has the checksum 0x40 + 0x05 = 0x45; an address that put 0x55
    // into a frame would fail here.
    EXPECT_EQ(received.find('\x55', wake + 10), std::string::npos) << "ten characters, no more";
    // The first frame has to follow the tenth character directly, with nothing in between.
    EXPECT_EQ(received.find("\x10\x40\x05"), wake + 10);
}

// A record whose value is text gets a text slot; the numbers are stored
// as usual, and the scan takes the customer location as customer id.
TEST_F(MBusDriver, GenericMeterKeepsATextRecordInATextSlot) {
    line.ServeOn(pty);
    // The text record stands between the two numbers, so it also shows that the record after a
    // text is found in the right place. Its length is 04 and its characters are sent last first:
    // 44 43 42 41 is "DCBA" on the wire and "ABCD" when read.
    line.AddSlave(Slave(5, 0x11111111, kEnergy + HexToBytes("0D FD 10 04 44 43 42 41") + kVolume));
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    const auto out = d.Read(SerialChannel(), {MeterAt(5)}, MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    const TMrapiMeterReadout& ro = out[0].readouts[0].second;
    ASSERT_EQ(ro.count, 3);
    EXPECT_DOUBLE_EQ(ro.counters[0].value.number, 12345000);
    // The kind of value is in the low four bits of valueType; the mask drops whatever the upper
    // bits carry.
    EXPECT_EQ(ro.counters[1].info.valueType & 0x0F, vtText);
    EXPECT_EQ(CounterText(ro.counters[1]), "ABCD");
    EXPECT_DOUBLE_EQ(ro.counters[2].value.number, 10);

    // The scan gets a recorder of its own, so the lines and results of the readout before it do
    // not mix with what is checked here.
    TRecorder& s = NewRecorder();
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = c.ScanTo = 5;
    c.ScanBaudRates = "2400";
    ASSERT_GT(d.RunMeterScan(c, s), 0);
    ASSERT_TRUE(s.WaitFor([&] { return s.EndedLocked(); }, 60s));
    std::lock_guard g(s.lock);
    ASSERT_EQ(s.meters.size(), 1u);
    EXPECT_EQ(s.meters[0].customerId, "ABCD");
}

// A scan that recognises type 358 reports the meter first, then reads it
// with its own exchange (the record selection).
TEST_F(MBusDriver, ScanReadsARecordSelectionMeterAfterItsReport) {
    line.ServeOn(pty);
    auto s = Slave(5, 0x11111111);
    const std::size_t slave = line.AddSlave(s);
    // The section number is the meter type in hex: 0x0166 = 358. The two replacements make the
    // type take part in the scan and tie it to the manufacturer, and "abc" still matches the
    // slave's "ABC".
    const fs::path module =
        CopyDriver(root.Path() / "drv",
                   {{"(\\[Meter_\\$0166\\][^\\[]*)Scn_ThisMeterType=0", "$1Scn_ThisMeterType=1"},
                    {"(\\[Meter_\\$0166\\][^\\[]*)Scn_MeterManufacturer=", "$1Scn_MeterManufacturer=abc"}});
    TDriver d(root.Path(), module);
    TRecorder& r = NewRecorder();
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = c.ScanTo = 5;
    c.ScanBaudRates = "2400";
    ASSERT_GT(d.RunMeterScan(c, r), 0);
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
    std::lock_guard g(r.lock);
    ASSERT_EQ(r.meters.size(), 1u);
    EXPECT_EQ(r.meters[0].meterType, 358);
    EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
    const auto writes = line.Writes(slave);
    // The writes are counted on the slave's side, so this checks what really went over the bus for
    // the record selection: two messages, the first compared by its opening three bytes and the
    // second in full.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].ci, 0x51);
    EXPECT_EQ(writes[0].data.substr(0, 3), HexToBytes("0F 07 4D"));
    EXPECT_EQ(writes[1].data, HexToBytes("0F 07 55 4D"));
}

// The speed loop runs on a serial line; a modem or a TCP link without an
// active converter cannot change the far line's speed and scans once.
TEST_F(MBusDriver, ScanRunsOncePerSpeedOnlyWhereTheSpeedCanChange) {
    tools::TFakeModem modem;
    tools::TMBusLine modemLine;
    modem.SetMeter(modemLine.Handler());
    modemLine.AddSlave(Slave(5, 0x11111111));
    tools::TTcpMeter tcp;
    tools::TMBusLine tcpLine;
    tcpLine.ServeOn(tcp);
    tcpLine.AddSlave(Slave(5, 0x11111111));
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x11111111));
    setenv("VTR_COM13", modem.DevicePath().c_str(), 1);

    auto serial = SerialChannel();
    // The other two setups are copies of the serial one, so they differ from it only in the fields
    // set below.
    auto viaModem = serial;
    viaModem.ChannelType = mbus::ctModem;
    viaModem.ComNumber = 13;
    viaModem.DialNumber = "555";
    auto viaTcp = serial;
    viaTcp.ChannelType = mbus::ctTcpIp;
    viaTcp.Host = "127.0.0.1";
    viaTcp.Port = tcp.Port();
    const struct {
        const char* name;
        mbus::TDrvChannelSetup setup;
        // The expected number of passes over the address range, counted by the log line that opens
        // a pass. With "2400,300" the serial line makes two.
        std::size_t scans;
    } cases[] = {{"serial", serial, 2}, {"modem", viaModem, 1}, {"tcp", viaTcp, 1}};
    TDriver d(root.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorder& r = NewRecorder();
        auto s = c.setup;
        s.UseWildcardScan = false;
        s.ScanFrom = s.ScanTo = 5;
        s.ScanBaudRates = "2400,300";
        ASSERT_GT(d.RunMeterScan(s, r), 0);
        ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
        EXPECT_EQ(r.Count("Scanning primary addresses..."), c.scans);
        std::lock_guard g(r.lock);
        EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
        // One meter in every case, the serial one included, although its address range is scanned
        // twice.
        EXPECT_EQ(r.meters.size(), 1u);
    }
    unsetenv("VTR_COM13");
}

TEST_F(MBusDriver, AnErrorInTheStatusByteIsAWarningOfASuccessfulReadout) {
    line.ServeOn(pty);
    auto s = Slave(5, 0x11111111);
    // The second argument is the status byte of the telegram header. The records are sound, so the
    // values are delivered as a success and the status only adds an event.
    s.telegrams = {tools::TMBusTelegram::Records(kEnergy, 0x08)};
    line.AddSlave(s);
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    const auto out = d.Read(SerialChannel(), {MeterAt(5)}, MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    ASSERT_EQ(out[0].events.size(), 1u);
    EXPECT_EQ(out[0].events[0].type, otWarning);
    EXPECT_EQ(out[0].events[0].code, 3);
    // rfind with position 0 can match at the start only, so this is a prefix check; the message
    // may continue after the closing space.
    EXPECT_EQ(out[0].EventText(0).rfind("Meter reports error in it's MBus status info. (08) ", 0), 0u)
        << out[0].EventText(0);
    EXPECT_EQ(r.Count("Meter reports error in it's MBus status info. (08) "), 1u);
}

TEST_F(MBusDriver, ASpeedThatIsNoNumberEndsTheScanWithItsError) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x11111111));
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = c.ScanTo = 5;
    // The speeds are taken one after the other: 2400 is scanned and its meter reported before
    // "fast" is converted and fails. A check of the whole list in advance would leave no meter to
    // report.
    c.ScanBaudRates = "2400,fast";
    ASSERT_GT(d.RunMeterScan(c, r), 0);
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.meters.size(), 1u) << "the first speed was scanned";
    EXPECT_EQ(r.states.back().first, ssEndedWithError);
    EXPECT_NE(r.states.back().second.find("fast"), std::string::npos) << r.states.back().second;
}

namespace {

// Stops the scan from inside the host's meter-found callback.
struct TStopOnFound {
    TRecorder* recorder = nullptr;
    TDriver* driver = nullptr;
    // Atomic because the test thread stores the id while the callback, on the driver's side, reads
    // it. 0 means not known yet, as valid ids are above 0.
    std::atomic<std::int32_t> scan{0};
    // The driver takes a plain function and a context pointer, so the method is static and gets
    // its object back through self. Its parameters must match the meter-found callback exactly.
    static void Found(void* self, const char16_t* setup, const char16_t* description, std::int32_t type,
                      const std::uint8_t* id, const std::uint8_t* customer, const std::uint8_t* summary,
                      const char16_t* site) {
        auto* s = static_cast<TStopOnFound*>(self);
        // The report is passed on before the stop, so the test can wait for the meter and count
        // it.
        TRecorder::MeterFound(s->recorder, setup, description, type, id, customer, summary, site);
        // The callback can run before MRAPI_RUN_SCAN_OF_METERS has returned the id to the test. It
        // waits for it in steps of 1 ms, and the limit of 1000 steps keeps a scan that never gets
        // an id from hanging here for ever.
        for (int guard = 0; guard < 1000 && s->scan.load() == 0; ++guard) std::this_thread::sleep_for(1ms);
        // The stop is called while the driver is still inside its own callback, so it must not
        // wait for that callback to return.
        s->driver->StopMeterScan(s->scan.load());
    }
};

}  // namespace

// The meter whose report went out just before the stop is aborted: no
// readout of it, no end status, and the scan goes no further.
TEST_F(MBusDriver, AStopRightAfterAReportSendsNoReadout) {
    line.ServeOn(pty);
    line.AddSlave(Slave(5, 0x11111111));
    line.AddSlave(Slave(6, 0x22222222));
    TDriver d(root.Path());
    TRecorder& r = NewRecorder();
    TStopOnFound stop;
    stop.recorder = &r;
    stop.driver = &d;
    auto c = SerialChannel();
    c.UseWildcardScan = false;
    c.ScanFrom = 5;
    // The second meter lies inside the range, so a scan that carried on after the stop would
    // report it and be noticed.
    c.ScanTo = 6;
    const std::u16string text = W(mbus::ChannelSetupToStr("", c));
    // The export is called directly because the meter-found callback has to be the stopping one;
    // states, readouts and log lines still go to the recorder.
    const std::int32_t id = d.Fn<TMrapiRunScanOfMeters>("MRAPI_RUN_SCAN_OF_METERS")(
        text.c_str(), {&TStopOnFound::Found, &stop}, r.StateCallback(), {&TRecorder::Readout, &r},
        r.LogCallback());
    ASSERT_GT(id, 0);
    // Releases the callback, which may already be waiting for this id.
    stop.scan = id;
    ASSERT_TRUE(r.WaitFor([&] { return !r.meters.empty(); }, 30s));
    // Leaves time for a readout, a second meter or an end status to turn up before their absence
    // is checked.
    std::this_thread::sleep_for(1500ms);
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.meters.size(), 1u);
    EXPECT_TRUE(r.readouts.empty());
    EXPECT_FALSE(r.EndedLocked());
}
