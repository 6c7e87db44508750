// The M-Bus driver through the serial/TCP converter emulator, and its
// channel search, with the real vtr_mbus.so loaded by dlopen. The channel
// tests give the converter link a local port the kernel chose; the search
// uses the converter's control port 65535: CTest runs them one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>

#include "drivers/mbus/Un_ScanChannels.h"
#include "drivers/mbus/tests/MBusDriverHost.h"
#include "tools/MBusSlaves.h"

using namespace mbustest;
using tools::HexToBytes;

namespace {

// The eight BCD digits, lowest byte first, read 00012345, and VIF 06 counts kWh, so a reading of
// this record must give 12345000 Wh.
const std::string kEnergy = HexToBytes("0C 06 45 23 01 00");

// The speeds field keeps its default; a test that needs a meter tied to one speed sets it
// afterwards.
tools::TMBusSlaveSetup Slave(std::uint8_t primary, std::uint32_t ident) {
    tools::TMBusSlaveSetup s;
    s.primary = primary;
    s.ident = ident;
    s.manufacturer = 0x0443;
    s.version = 1;
    s.medium = 4;
    s.telegrams = {tools::TMBusTelegram::Records(kEnergy)};
    return s;
}

mbus::TDrvMeterSetup MeterAt(int address, int baud) {
    mbus::TDrvMeterSetup m;
    m.Address = address;
    m.BaudRate = baud;
    return m;
}

// The members outlive the TDriver, which is local to each test body, so a recorder still exists
// while the driver is destroyed. A std::list leaves its elements in place when another is added,
// so references from emplace_back stay valid.
class ConverterChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ports reach the driver through the environment and not through Channel(). SetUp
        // runs before the test body creates its TDriver, so they are in place in time.
        setenv("VTR_KT780_PORT", std::to_string(converter.ControlPort()).c_str(), 1);
        setenv("VTR_KT780_LOCAL_PORT", std::to_string(linkPort).c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process: left set, these would point later tests at
        // an emulator that is gone.
        unsetenv("VTR_KT780_PORT");
        unsetenv("VTR_KT780_LOCAL_PORT");
    }

    mbus::TDrvChannelSetup Channel() const {
        mbus::TDrvChannelSetup c;
        c.ChannelType = mbus::ctTcpIp;
        c.Host = "127.0.0.1";
        c.Port = converter.DataUdpPort();
        c.TransportProtocol = mbus::tpUdp;
        c.LocalPort = tools::UnusedTcpPort();
        c.UseConverter = true;
        c.ConverterPassword = "KT780";
        c.TimeoutScale = 1.0;
        return c;
    }

    TTempFolder root;
    std::list<TRecorder> recorders;
    tools::TKT780Emulator converter;
    tools::TMBusLine line;
    // Chosen once per test, so the environment variable and the socket that blocks the port in one
    // of the tests use the same number.
    const std::uint16_t linkPort = tools::UnusedUdpPort();
};

}  // namespace

// Echo, login, remote control, logout, parity; then a speed command only
// where a meter's speed differs from the line's, and back after it.
TEST_F(ConverterChannel, UdpThroughTheConverterSwitchesSpeedsPerMeter) {
    line.ServeOn(converter);
    line.AddSlave(Slave(5, 0x11111111));
    auto slow = Slave(7, 0x22222222);
    // This meter answers at 300 baud only, so reading it depends on the converter being switched.
    slow.speeds = {300};
    line.AddSlave(slow);
    TDriver d(root.Path());
    TRecorder& r = recorders.emplace_back();
    // The order 5, 7, 5 forces one switch away from 2400 and one back.
    const auto out = d.Read(Channel(), {MeterAt(5, 2400), MeterAt(7, 300), MeterAt(5, 2400)},
                            MrapiPackReadoutModes(1, 0, 0), r);
    for (const auto& o : out) {
        ASSERT_EQ(o.readouts.size(), 1u);
        EXPECT_EQ(o.readouts[0].first, rrCopied);
        EXPECT_DOUBLE_EQ(o.readouts[0].second.counters[0].value.number, 12345000);
    }
    const auto journal = converter.Journal();
    // Stops the test here if the journal is too short for begin() + 5 below.
    ASSERT_GE(journal.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 5),
              (std::vector<std::string>{"X", "LKT780", "SRC1", "E", "PPR1"}));
    std::vector<std::string> speeds(journal.begin() + 5, journal.end());
    ASSERT_EQ(speeds.size(), 3u) << "to 2400 at the first meter, to 300 and back for the slow one";
    EXPECT_EQ(speeds[0], speeds[2]);
    EXPECT_NE(speeds[1], speeds[0]);
    // The speeds seen on the data side show that the switch took effect and was not merely
    // commanded.
    const auto data = converter.DataSpeeds();
    EXPECT_NE(std::find(data.begin(), data.end(), 300), data.end());
    EXPECT_EQ(converter.BaudRate(), 2400);
}

TEST_F(ConverterChannel, ASilentConverterLeavesTheChannelWithoutControl) {
    converter.SetSilent(true);
    line.ServeOn(converter);
    line.AddSlave(Slave(5, 0x11111111));
    TDriver d(root.Path());
    TRecorder& r = recorders.emplace_back();
    const auto out = d.Read(Channel(), {MeterAt(5, 300)}, MrapiPackReadoutModes(1, 0, 0), r);
    // "X" gets no answer, so neither login nor speed command follows, although the meter asks for
    // 300 baud. The data port works without the control link, which is why the reading still
    // arrives.
    EXPECT_EQ(converter.Journal(), (std::vector<std::string>{"X"}));
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
}

// A converter link that cannot be opened (its local port taken) fails that
// read with the reason; the next read of the channel opens it again.
TEST_F(ConverterChannel, ALinkThatCannotConnectFailsThatReadAndNotTheNext) {
    line.ServeOn(converter);
    line.AddSlave(Slave(5, 0x11111111));
    TDriver d(root.Path());
    {
        // Holds the link's local port until the end of this block. Its destruction frees the port
        // for the second read, which uses the same driver.
        platform::TUdpSocket taken;
        taken.Bind("", linkPort);
        TRecorder& r = recorders.emplace_back();
        const auto out = d.Read(Channel(), {MeterAt(5, 2400)}, MrapiPackReadoutModes(1, 0, 0), r);
        EXPECT_EQ(out.at(0).state, msChannelError);
        ASSERT_EQ(out[0].channelEvents.size(), 1u);
        EXPECT_EQ(out[0].channelEvents[0].code, 200);
        const std::string text = mrapi::ReadShortString(out[0].channelEvents[0].message);
        EXPECT_NE(text.find("port " + std::to_string(linkPort)), std::string::npos) << text;
        // The failure comes before anything is sent: the converter has not even seen "X".
        EXPECT_TRUE(converter.Journal().empty());
    }
    TRecorder& r = recorders.emplace_back();
    const auto out = d.Read(Channel(), {MeterAt(5, 2400)}, MrapiPackReadoutModes(1, 0, 0), r);
    ASSERT_EQ(out.at(0).readouts.size(), 1u);
    EXPECT_EQ(out[0].readouts[0].first, rrCopied);
    // "X" at the head of the journal shows that the link was opened anew and the earlier failure
    // not remembered.
    EXPECT_EQ(converter.Journal().at(0), "X");
}

TEST_F(ConverterChannel, WithoutUseConverterNothingGoesToTheControlPort) {
    line.ServeOn(converter);
    line.AddSlave(Slave(5, 0x11111111));
    TDriver d(root.Path());
    TRecorder& r = recorders.emplace_back();
    auto c = Channel();
    c.UseConverter = false;
    const auto out = d.Read(c, {MeterAt(5, 2400)}, MrapiPackReadoutModes(1, 0, 0), r);
    // The control port is still set in the environment, so it is UseConverter that keeps the
    // journal empty.
    EXPECT_TRUE(converter.Journal().empty());
    EXPECT_EQ(out.at(0).readouts.at(0).first, rrCopied);
}

// A scan through an answering converter logs in (the scan has no queued
// meters to wait for) and runs once per speed, switching the converter.
TEST_F(ConverterChannel, AScanThroughTheConverterRunsOncePerSpeed) {
    line.ServeOn(converter);
    line.AddSlave(Slave(5, 0x11111111));
    TDriver d(root.Path());
    TRecorder& r = recorders.emplace_back();
    auto c = Channel();
    // Without the wildcard search, and with a range of one address, each pass is a primary scan of
    // address 5 alone.
    c.UseWildcardScan = false;
    c.ScanFrom = c.ScanTo = 5;
    c.ScanBaudRates = "2400,300";
    ASSERT_GT(d.RunMeterScan(c, r), 0) << d.LastError().second;
    // The scan goes on after RunMeterScan has returned, so its end has to be awaited before the
    // results are checked.
    ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
    EXPECT_EQ(r.Count("Scanning primary addresses..."), 2u);
    // Count is called before this lock is taken; from here on the recorder's members are read
    // directly.
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
    // Two passes over the same address still report a single meter.
    EXPECT_EQ(r.meters.size(), 1u);
    const auto journal = converter.Journal();
    ASSERT_GE(journal.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 5),
              (std::vector<std::string>{"X", "LKT780", "SRC1", "E", "PPR1"}));
    // Five set-up commands and two speed commands. The last speed of the list, 300, remains set at
    // the end.
    EXPECT_EQ(journal.size(), 7u) << "one speed command per listed speed";
    EXPECT_EQ(converter.BaudRate(), 300);
}

// Two emulated level converters (one answering at 300 baud only) and a
// serial/TCP converter on 127.0.0.2 in the loopback network 127.0.0.0/30.
TEST(MBusChannelSearch, FindsLevelConvertersAndTheNetworkConverter) {
    TTempFolder root;
    const fs::path module =
        CopyDriver(root.Path() / "drv", {{"scn_NetAddress=[0-9.]*", "scn_NetAddress=127.0.0.0"},
                                         {"scn_NetMask=[0-9.]*", "scn_NetMask=255.255.255.252"}});

    tools::TPtyMeter fast, slow;
    tools::TMBusLine fastLine, slowLine;
    fastLine.ServeOn(fast);
    fastLine.AddSlave(Slave(1, 0x11111111));
    slowLine.ServeOn(slow);
    auto s = Slave(1, 0x22222222);
    s.speeds = {300};
    slowLine.AddSlave(s);
    tools::TKT780Emulator converter("127.0.0.2", "KT780", 65535);

    // The emulator above listens on control port 65535, the one the search uses; a leftover
    // variable could lead it elsewhere.
    unsetenv("VTR_KT780_PORT");
    // The pattern sends COM numbers to paths that do not exist, and the two variables after it
    // give COM3 and COM5 a pseudo-terminal, so the machine's own serial ports stay out of the
    // result.
    setenv("VTR_COM_PATTERN", "/nonexistent/vtr_tty%d", 1);
    setenv("VTR_COM3", fast.DevicePath().c_str(), 1);
    setenv("VTR_COM5", slow.DevicePath().c_str(), 1);
    std::list<TRecorder> recorders;
    TRecorder& r = recorders.emplace_back();
    {
        // The driver lives in this block only: it is gone before the variables are unset and the
        // recorder is read.
        TDriver d(root.Path(), module);
        ASSERT_TRUE(d.RunChannelSearch(r));
        ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 120s));
    }
    unsetenv("VTR_COM_PATTERN");
    unsetenv("VTR_COM3");
    unsetenv("VTR_COM5");
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
    std::vector<std::string> titles;
    for (const auto& c : r.channels) titles.push_back(c.title);
    // The order is part of the check: serial ports by number, then the network converter.
    EXPECT_EQ(titles, (std::vector<std::string>{"COM3", "COM5", "Host 127.0.0.2,  port 1001"}));
    // Reads the reported set-up text back into a structure, so the check covers what a user of the
    // found channel would get and not just its title.
    mbus::TDrvChannelSetup found;
    mbus::StrToChannelSetup(r.channels.at(1).setup, found);
    EXPECT_EQ(found.ChannelType, mbus::ctSerial);
    EXPECT_EQ(found.ComNumber, 5);
    mbus::StrToChannelSetup(r.channels.at(2).setup, found);
    EXPECT_EQ(found.ChannelType, mbus::ctTcpIp);
    EXPECT_EQ(found.Host, "127.0.0.2");
    EXPECT_FALSE(found.UseConverter);
    std::size_t tried = 0;
    for (const auto& l : r.lines) tried += l.find("Trying address 127.0.0.") != std::string::npos ? 1 : 0;
    // Of the four addresses in the network, .0 names the network and .3 is its broadcast address,
    // which leaves two to try.
    EXPECT_EQ(tried, 2u);
}

// With the shipped definition files the search walks no network: its journal
// tries no address and says which key sets one.
TEST(MBusChannelSearch, ShippedDefinitionsProbeNoNetwork) {
    TTempFolder root;
    const fs::path module = CopyDriver(root.Path() / "drv", {});
    // No single COM variable is set this time, so no serial channel can turn up either.
    setenv("VTR_COM_PATTERN", "/nonexistent/vtr_tty%d", 1);
    std::list<TRecorder> recorders;
    TRecorder& r = recorders.emplace_back();
    {
        TDriver d(root.Path(), module);
        ASSERT_TRUE(d.RunChannelSearch(r));
        ASSERT_TRUE(r.WaitFor([&] { return r.EndedLocked(); }, 60s));
    }
    unsetenv("VTR_COM_PATTERN");
    std::lock_guard g(r.lock);
    EXPECT_EQ(r.states.back().first, ssEnded) << r.states.back().second;
    EXPECT_TRUE(r.channels.empty());
    // The explanation appears once for the whole search. The lock is already held here, hence
    // CountLocked.
    EXPECT_EQ(r.CountLocked(mbus::kNoNetworkText), 1u);
    for (const auto& l : r.lines) {
        EXPECT_EQ(l.find("Trying address"), std::string::npos) << l;
        EXPECT_EQ(l.find("Searching for KT780"), std::string::npos) << l;
    }
}
