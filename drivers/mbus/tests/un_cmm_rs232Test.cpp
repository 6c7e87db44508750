// The serial communicator against a meter on a real pseudo-terminal.
#include "drivers/mbus/un_cmm_rs232.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tools/CommPeers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const TByteString kSndNke("\x10\x40\xFE\x3E\x16", 5);

// Cuts off to whole milliseconds. The steady clock keeps the result independent of changes to the
// system time.
long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// COM7 points at the meter's pseudo-terminal for the test's life.
class SerialCommunicator : public ::testing::Test {
protected:
    static constexpr int kCom = 7;
    // The meter is built first, because its device path is what COM7 is pointed at. The mapping
    // has to stand before a test calls Connect; building the communicator does not need it yet.
    SerialCommunicator() : meter(tools::ReplyTo(kSndNke, "\xE5")) {
        SetComPortDevice(kCom, meter.DevicePath());
        comm.SetParam("ComNumber", std::to_string(kCom));
        comm.OnLog = [this](const std::string& line) { log.push_back(line); };
        comm.ReplyTimeout = 1000;
    }
    // Runs before the members are destroyed, so COM7 stops naming the pseudo-terminal while that
    // still exists.
    ~SerialCommunicator() override { SetComPortDevice(kCom, ""); }

    // Turns an expected EComException into its text, so that a test can compare it in one line.
    // noAnswer is written only when such an exception comes, and other exception types pass
    // through to the test.
    std::string Fails(const std::function<void()>& call, bool* noAnswer = nullptr) {
        try {
            call();
        } catch (const EComException& e) {
            if (noAnswer) *noAnswer = e.NoAnswer();
            return e.what();
        }
        return "no error";
    }

    tools::TPtyMeter meter;
    TSerialCommunicator comm;
    std::vector<std::string> log;
};

TEST_F(SerialCommunicator, ExchangesAFrameForItsAcknowledgement) {
    comm.Connect();
    EXPECT_TRUE(comm.IsConnected());
    TByteString data = kSndNke;
    // The string holds the frame on entry and the answer on return, up to and including the
    // awaited character.
    comm.TransferUntilChar(data, "\xE5");
    EXPECT_EQ(data, "\xE5");
    EXPECT_EQ(meter.Received(), kSndNke);
    EXPECT_NE(std::find(log.begin(), log.end(), ">> 10|40|FE|3E|16"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "<< E5"), log.end());
    comm.Disconnect();
    EXPECT_FALSE(comm.IsConnected());
}

TEST_F(SerialCommunicator, SpeedSwitchDuringAConnectionReachesTheLine) {
    comm.Connect();
    EXPECT_EQ(meter.LineFormat().baudRate, 2400u);
    TByteString data = kSndNke;
    comm.TransferUntilChar(data, "\xE5");
    comm.SetBaudRate(9600);
    EXPECT_EQ(comm.GetDescription(), "COM7, 9600 bps, 8N1");
    data = kSndNke;
    comm.TransferUntilChar(data, "\xE5");
    // The meter lists the speeds it met in order, so the second exchange really ran at 9600 and
    // not just the description changed.
    EXPECT_EQ(meter.SpeedsSeen(), (std::vector<std::uint32_t>{2400, 9600}));
    EXPECT_NE(std::find(log.begin(), log.end(), "Changing baudrate to 9600 bps..."), log.end());
    const auto lines = log.size();
    comm.SetBaudRate(9600);  // the same speed: nothing at all
    EXPECT_EQ(log.size(), lines);
    comm.SetParam("Parity", "E");
    // SetParam by itself only stores the value; this call carries it over to the open port.
    comm.ApplyLinkSettings();
    EXPECT_EQ(comm.GetDescription(), "COM7, 9600 bps, 8E1");
    // The speed set during the connection survives, and the port does not fall back to the 2400 it
    // was opened with.
    EXPECT_EQ(meter.LineFormat().baudRate, 9600u);
}

TEST_F(SerialCommunicator, PeerFaultsGiveTheWaitFailuresAndTheLineStaysUsable) {
    // Without character watching, silence runs into the ReplyTimeout of 1000 ms. With it, the
    // first character is missed after 400 ms and the text differs. The endless peer keeps the gaps
    // between characters short, so there the ReplyTimeout is again what ends the wait.
    const struct {
        tools::TPeerFault fault;
        bool watchChars;
        const char* text;
    } cases[] = {
        {tools::TPeerFault::Silent, false, "Timeout expired."},
        {tools::TPeerFault::Silent, true, "Device is not responding."},
        {tools::TPeerFault::Garbage, false, "Timeout expired."},
        {tools::TPeerFault::Endless, true, "Timeout expired."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        meter.SetFault(c.fault);
        comm.WatchCharTimeouts = c.watchChars;
        comm.FirstCharTimeout = comm.InterCharTimeout = 400;
        comm.Connect();
        TByteString data = kSndNke;
        bool noAnswer = false;
        const auto start = Clock::now();
        EXPECT_EQ(Fails([&] { comm.TransferUntilChar(data, "\xE5"); }, &noAnswer),
                  std::string(c.text) + " Source: COM port, Current setup: COM7, 2400 bps, 8N1");
        // True for garbage and endless data as well: bytes without the awaited end do not count as
        // an answer.
        EXPECT_TRUE(noAnswer);
        // The longest wait is the ReplyTimeout of 1000 ms, with 600 ms to spare.
        EXPECT_LE(MsSince(start), 1600);
        comm.Disconnect();
        meter.SetFault(tools::TPeerFault::None);
        comm.Connect();  // a fresh connection drops what the faulty peer left on the line
        data = kSndNke;
        comm.TransferUntilChar(data, "\xE5");
        EXPECT_EQ(data, "\xE5");
        comm.Disconnect();
    }
}

TEST_F(SerialCommunicator, BytesBetweenTransfersCountForTheNextAnswer) {
    comm.Connect();
    // Two bytes that nobody asked for. The transfer must not clear the input before it sends, so
    // they come out ahead of the 16 that answers the frame. Clearing belongs to Connect, as the
    // test above relies on.
    meter.Send("\x68\x03");
    // Gives the bytes time to reach the input side, so that they are there before the transfer
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    meter.SetHandler(tools::ReplyTo(kSndNke, "\x16"));
    TByteString data = kSndNke;
    comm.TransferUntilChar(data, "\x16");
    EXPECT_EQ(data, "\x68\x03\x16");
}

TEST_F(SerialCommunicator, AbortEndsTheWaitPromptly) {
    std::atomic<bool> abort{false};
    comm.OnAbortQuery = [&] { return abort.load(); };
    meter.SetFault(tools::TPeerFault::Silent);
    comm.Connect();
    // A wait of 20 s that has to end within 600 ms. The abort comes after about 200 ms, which
    // leaves some 400 ms for noticing it.
    comm.ReplyTimeout = 20000;
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    TByteString data = kSndNke;
    const auto start = Clock::now();
    EXPECT_EQ(Fails([&] { comm.TransferUntilChar(data, "\xE5"); }), "Communication terminated.");
    aborter.join();
    EXPECT_LT(MsSince(start), 600);
}

TEST_F(SerialCommunicator, SevenDataBitsClearTheHighBit) {
    comm.SetParam("DataBits", "7");
    comm.SetParam("Parity", "E");
    // AF without its high bit is 2F, the "/" in the expected text; 41 has no high bit and stays
    // "A". The received line has to be cleaned this way before it is handed over.
    meter.SetHandler(tools::ReplyTo("/?!\r\n", "\xAF\x41\r\n"));
    comm.Connect();
    TByteString data = "/?!\r\n";
    comm.TransferUntilText(data, "\r\n");
    EXPECT_EQ(data, "/A\r\n");
}

TEST_F(SerialCommunicator, WrongSettingsAndPortsFailWithClearTexts) {
    // The values are checked by Connect, not by SetParam. Parity is case-sensitive, so "e" is
    // refused, and a port number that is not numeric is reported as COM0.
    const struct {
        const char* name;
        const char* value;
        const char* message;
        bool withSetup;  // the description itself needs the data bits
    } cases[] = {
        {"BaudRate", "2401", "Invalid baudrate (2401).", true},
        {"Parity", "e", "Invalid parity (e).", true},
        {"DataBits", "9", "Invalid databits (9).", false},
        {"StopBits", "3", "Invalid stopbits (3).", true},
        {"ComNumber", "x", "Invalid port number (COM0)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSerialCommunicator bad;
        bad.SetParam("ComNumber", std::to_string(kCom));
        bad.SetParam(c.name, c.value);
        const std::string text = Fails([&] { bad.Connect(); });
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        EXPECT_EQ(text.find(" Source: COM port, Current setup: COM") != std::string::npos, c.withSetup) << text;
        EXPECT_FALSE(bad.IsConnected());
    }
    // 1.5 is refused with a text of its own, unlike the unknown value 3 above.
    TSerialCommunicator oneAndHalf;
    oneAndHalf.SetParam("ComNumber", std::to_string(kCom));
    oneAndHalf.SetParam("StopBits", "1.5");
    EXPECT_NE(Fails([&] { oneAndHalf.Connect(); }).find("1.5 stop bits"), std::string::npos);
    // The communicator is not connected here, so a wrong speed is refused even without an open
    // port.
    EXPECT_THROW(comm.SetBaudRate(1234), std::runtime_error);
}

TEST(SerialCommunicatorTimes, FollowTheLineFormat) {
    TSerialCommunicator c;
    EXPECT_EQ(c.GetDescription(), "COM1, 2400 bps, 8N1");
    // A character of 10 bits at 2400 baud takes 4.17 ms, rounded up to 5.
    EXPECT_EQ(c.CharTime(1), 5);
    c.SetParam("Parity", "E");
    c.TimeoutScale = 3.0;
    // Even parity makes it 11 bits: 266 * 11 / 2400 s is 1219.17 ms, rounded up to 1220. The scale
    // is not part of this value.
    EXPECT_EQ(c.CharTime(266), 1220);
    // 5 + 261 = 266 characters, so 1220 * 3 + 300 = 3960.
    EXPECT_EQ(c.ExchangeTime(5, 261), 3960);
    // The expected length of the answer plays no part: the 5 sent characters give 23 * 3 + 300 =
    // 369.
    EXPECT_EQ(c.SendTime(5, 261), static_cast<std::int32_t>(RoundHalfEven(c.CharTime(5) * 3.0)) + 300);
}

TEST(SerialPortMap, PointsNumbersAtDevicesAndListsWhatOpens) {
    tools::TPtyMeter one, three;
    // The pattern receives the port number less one, so COM2 becomes tty1. Numbers with a device
    // of their own do not use it.
    SetComPortPattern("/nonexistent/tty%d");
    SetComPortDevice(1, one.DevicePath());
    SetComPortDevice(3, three.DevicePath());
    EXPECT_EQ(ComPortDevice(2), "/nonexistent/tty1");
    TSerialCommunicator c;
    // The old entry has to disappear, so ListPorts replaces the list instead of adding to it. COM2
    // is missing because its device cannot be opened.
    std::vector<std::string> ports{"stale"};
    c.ListPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"1", "3"}));
    SetComPortPattern("");
    SetComPortDevice(1, "");
    SetComPortDevice(3, "");
    // Without an override or a mapped device, COM n is ttyS<n - 1> as ever.
    const fs::path empty = fs::temp_directory_path() / ("vtr-nodev-" + std::to_string(::getpid()));
    // Points the search at a folder without devices, so the ports of the machine that runs the
    // test have no influence.
    SetComPortRoots({{empty, empty}, empty / "comports.ini"});
    EXPECT_EQ(ComPortDevice(1), (empty / "ttyS0").string());
    SetComPortRoots({});
    fs::remove_all(empty);
}

// A fake device folder: links named like the kernel's nodes (and by-id names
// leading to them) that point at pseudo-terminals, a sysfs tree beside it,
// and the COM number file of the test.
class FakeDeviceFolder : public ::testing::Test {
protected:
    FakeDeviceFolder() {
        // mkdtemp replaces the six X in place, so the string has to be writable and the folder
        // name is unique to this object.
        std::string pattern = (fs::temp_directory_path() / "vtr-dev-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        dev = root / "dev";
        sys = root / "sys";
        map = root / "comports.ini";
        fs::create_directories(dev / "serial" / "by-id");
        SetComPortRoots({{dev, sys}, map});
    }
    ~FakeDeviceFolder() override {
        // The roots are shared by the whole process and have to be reset before the folder they
        // name is deleted.
        SetComPortRoots({});
        fs::remove_all(root);
    }
    void Plug(const std::string& name, const std::string& target, const std::string& byId = "") {
        fs::create_symlink(target, dev / name);
        // The link is relative, like those of udev: two levels up from serial/by-id is the device
        // folder itself.
        if (!byId.empty()) fs::create_symlink("../../" + name, dev / "serial" / "by-id" / byId);
    }
    void Unplug(const std::string& name, const std::string& byId = "") {
        // Removes the link and leaves the pseudo-terminal it points to alone, so the same device
        // can be plugged in again under another name.
        fs::remove(dev / name);
        if (!byId.empty()) fs::remove(dev / "serial" / "by-id" / byId);
    }
    // An on-board UART as sysfs shows it; type 0 means no hardware behind it.
    void Uart(const std::string& name, const char* type) {
        fs::create_directories(sys / "class" / "tty" / name / "device");
        std::ofstream(sys / "class" / "tty" / name / "type") << type << "\n";
    }
    std::map<int, std::string> Numbers() {
        std::map<int, std::string> out;
        // Keeps just number and node name, which lets a test compare the whole numbering at once.
        for (const auto& [n, d] : NumberedSerialDevices()) out[n] = d.name;
        return out;
    }

    fs::path root, dev, sys, map;
};

TEST_F(FakeDeviceFolder, DevicesKeepTheirNumbersAcrossAReplugAndOpenByThem) {
    const std::string converterId = "usb-Acme_MBus_Converter_A1B2-if00-port0";
    const std::string headId = "usb-Acme_Optical_Head_77-if00";
    tools::TPtyMeter converter(tools::ReplyTo(kSndNke, "\xE5")), head, uart, idle, other;
    Plug("ttyUSB0", converter.DevicePath(), converterId);
    Plug("ttyACM1", head.DevicePath(), headId);
    Plug("ttyS0", uart.DevicePath());
    Uart("ttyS0", "4");
    Plug("ttyS1", idle.DevicePath());  // a node without a UART is no port
    Uart("ttyS1", "0");
    Plug("ttyX0", idle.DevicePath());  // no serial kind

    // The on-board port keeps the number it had before any map; the others follow.
    EXPECT_EQ(Numbers(), (std::map<int, std::string>{{1, "ttyS0"}, {2, "ttyUSB0"}, {3, "ttyACM1"}}));
    const auto devices = NumberedSerialDevices();
    EXPECT_EQ(devices.at(2).stableName, converterId);
    EXPECT_EQ(devices.at(2).Caption(), "ttyUSB0, " + converterId);

    // Replugged under a new kernel name, after another adapter took the old one.
    Unplug("ttyUSB0", converterId);
    Plug("ttyUSB0", other.DevicePath(), "usb-Other_Adapter_9-if00-port0");
    Plug("ttyUSB3", converter.DevicePath(), converterId);
    // The converter is recognised by its by-id name and keeps 2 under its new node name. The other
    // adapter does not inherit that number along with ttyUSB0; it gets 4, the next free one.
    EXPECT_EQ(Numbers(),
              (std::map<int, std::string>{{1, "ttyS0"}, {2, "ttyUSB3"}, {3, "ttyACM1"}, {4, "ttyUSB0"}}));
    // A restart reads the same numbers from the file.
    EXPECT_EQ(platform::TComPortMap(map).Stored(),
              (std::map<int, std::string>{{1, "ttyS0"},
                                          {2, "by-id/" + converterId},
                                          {3, "by-id/" + headId},
                                          {4, "by-id/usb-Other_Adapter_9-if00-port0"}}));

    // A channel set up for COM2 reaches the converter where it is now.
    TSerialCommunicator c;
    c.SetParam("ComNumber", "2");
    c.ReplyTimeout = 1000;
    c.Connect();
    TByteString data = kSndNke;
    c.TransferUntilChar(data, "\xE5");
    EXPECT_EQ(data, "\xE5");
    // Shows that the frame went to the converter's own terminal and not to the adapter that now is
    // ttyUSB0.
    EXPECT_EQ(converter.Received(), kSndNke);
    c.Disconnect();
    // Unplugged, its number stays reserved and opens nothing.
    Unplug("ttyUSB3", converterId);
    // Only the list of present devices loses the entry.
    EXPECT_EQ(Numbers().count(2), 0u);
    EXPECT_THROW(c.Connect(), EComException);
}

TEST_F(FakeDeviceFolder, AStoredNumberWithoutMappingOpensThroughTheOverride) {
    tools::TPtyMeter meter(tools::ReplyTo(kSndNke, "\xE5"));
    TSerialCommunicator c;
    c.SetParam("ComNumber", "12");
    c.ReplyTimeout = 1000;
    EXPECT_THROW(c.Connect(), EComException);  // nothing is COM12 here
    ::setenv("VTR_COM12", meter.DevicePath().c_str(), 1);
    // The same object failed a moment ago, so the environment variable is looked up at each
    // Connect and not remembered from construction.
    c.Connect();
    TByteString data = kSndNke;
    c.TransferUntilChar(data, "\xE5");
    EXPECT_EQ(data, "\xE5");
    c.Disconnect();
    ::unsetenv("VTR_COM12");
    // Opening through the override must not write a number into the map file.
    EXPECT_TRUE(platform::TComPortMap(map).Stored().empty());
}

}  // namespace
