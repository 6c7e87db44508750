// The serial port list over a sysfs tree built in a temporary folder: a
// pseudo-terminal mapped to a COM number through VTR_COM<n> is listed with
// the caption its tty class entry gives, entries without hardware are not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "platform/Pl_Pty.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class SerialPortList : public ::testing::Test {
protected:
    SerialPortList() {
        char pattern[] = "/tmp/vtr_ports_XXXXXX";
        root_ = ::mkdtemp(pattern);
        tty_ = root_ / "class" / "tty";
        devices_ = root_ / "devices";
        // The COM numbers the other tests of this process do not map.
        ::setenv("VTR_COM_PATTERN", (root_ / "none%d").c_str(), 1);
        SetComPortRoots({{"/dev", root_}, root_ / "comports.ini"});
    }
    ~SerialPortList() override {
        for (int n : {3, 7, 9}) ::unsetenv(("VTR_COM" + std::to_string(n)).c_str());
        ::unsetenv("VTR_COM_PATTERN");
        SetComPortRoots({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A class entry for a device node, its device folder holding the files.
    fs::path Entry(const std::string& name, const std::string& devName) {
        const fs::path entry = tty_ / name;
        Write(entry / "uevent", "MAJOR=136\nMINOR=5\nDEVNAME=" + devName + "\n");
        return entry;
    }
    fs::path root_, tty_, devices_;
};

TEST_F(SerialPortList, MappedPseudoTerminalsAreListedWithTheirCaptions) {
    platform::TPtyPair usb, onboard, virtualTty;
    const std::string usbName = usb.SlavePath().substr(5);  // "pts/N"
    ::setenv("VTR_COM3", usb.SlavePath().c_str(), 1);
    ::setenv("VTR_COM7", onboard.SlavePath().c_str(), 1);
    ::setenv("VTR_COM9", virtualTty.SlavePath().c_str(), 1);

    // A USB adapter names its product two levels above the tty's device.
    const fs::path adapter = devices_ / "usb1" / "1-1";
    Write(adapter / "product", "M-Bus Level Converter\n");
    fs::create_directories(adapter / "1-1:1.0" / "ttyUSB0");
    fs::create_directories(devices_ / "drivers" / "ftdi_sio");
    fs::create_directory_symlink(devices_ / "drivers" / "ftdi_sio", adapter / "1-1:1.0" / "ttyUSB0" / "driver");
    fs::create_directory_symlink(adapter / "1-1:1.0" / "ttyUSB0", Entry("ttyUSB0", usbName) / "device");

    // An on-board port has only its driver's name.
    fs::create_directories(devices_ / "serial8250" / "tty" / "ttyS4");
    fs::create_directories(devices_ / "drivers" / "serial8250");
    fs::create_directory_symlink(devices_ / "drivers" / "serial8250", devices_ / "serial8250" / "driver");
    const fs::path s4 = Entry("ttyS4", onboard.SlavePath().substr(5));
    fs::create_directory_symlink(devices_ / "serial8250", s4 / "device");
    Write(s4 / "type", "4\n");

    // No hardware: a virtual terminal without a device, a UART of type 0.
    Entry("tty9", virtualTty.SlavePath().substr(5));
    const fs::path s5 = Entry("ttyS5", "ttyS5");
    fs::create_directory_symlink(devices_ / "serial8250", s5 / "device");
    Write(s5 / "type", "0\n");

    TSerialPortExtendedList ports;
    GetSerialPortExtendedList(ports);
    EXPECT_TRUE(ports[2].Present);
    EXPECT_EQ(ports[2].DeviceID, "COM3");
    EXPECT_EQ(ports[2].PortNumber, 3);
    EXPECT_EQ(ports[2].Caption, "M-Bus Level Converter");
    EXPECT_EQ(SerialPortListItem(ports, 3), "COM3 - M-Bus Level Converter");
    EXPECT_EQ(SerialPortListItem(ports, 7), "COM7 - serial8250");
    int present = 0;
    for (const auto& p : ports) present += p.Present ? 1 : 0;
    EXPECT_EQ(present, 2);
    EXPECT_EQ(SerialPortListItem(ports, 9), "COM9");
    EXPECT_EQ(SerialPortListItem(ports, 1), "COM1");
    EXPECT_EQ(SerialPortListItem(ports, 257), "COM257");
}

TEST_F(SerialPortList, AMissingTreeGivesPlainNames) {
    SetComPortRoots({{root_ / "absent", root_ / "absent"}, root_ / "comports.ini"});
    ::unsetenv("VTR_COM_PATTERN");
    TSerialPortExtendedList ports;
    GetSerialPortExtendedList(ports);
    for (int n = 1; n <= 256; ++n) EXPECT_EQ(SerialPortListItem(ports, n), "COM" + std::to_string(n));
}

}  // namespace
