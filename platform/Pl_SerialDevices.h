// The serial devices of the machine: the on-board ports (ttyS*) that have a
// UART behind them, USB serial adapters (ttyUSB*) and modem-class devices
// (ttyACM*), each with its stable name under serial/by-id when the system
// gives one and a readable description from sysfs. The device and sysfs
// folders are parameters, so that a fake tree can stand in for them. Never
// throws: what cannot be read is left out. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct TSerialDeviceRoots {
    std::filesystem::path dev = "/dev";
    std::filesystem::path sys = "/sys";
};

struct TSerialDevice {
    std::string name;          // kernel name: "ttyUSB0"
    std::filesystem::path path;  // the node under the device folder
    std::string stableName;    // the serial/by-id link that names it, else empty
    std::string description;   // product or kernel driver name, else empty

    // What identifies the device across replugging: its stable name when it
    // has one, else its kernel name.
    std::string Identity() const { return stableName.empty() ? name : "by-id/" + stableName; }
    // "FT232R USB UART (ttyUSB0, usb-FTDI_...)".
    std::string Caption() const;
};

// ttyS* (only those sysfs shows with hardware), then ttyUSB* and ttyACM*,
// each group by number.
std::vector<TSerialDevice> ListSerialDevices(const TSerialDeviceRoots& roots = {});

// The description of a tty class entry of sysfs (sys/class/tty/NAME): the
// product of a USB adapter (a level or two above its device), else the
// kernel driver's name, else empty.
std::string SerialDeviceDescription(const std::filesystem::path& ttyClassEntry);

// The device node of a tty class entry, relative to the device folder (DEVNAME
// of its uevent: "ttyUSB0", "pts/3"), else the entry's name.
std::string SerialDeviceNodeName(const std::filesystem::path& ttyClassEntry);

// Whether a tty class entry has hardware behind it: a device link, and for a
// UART a type other than 0.
bool SerialDeviceHasHardware(const std::filesystem::path& ttyClassEntry);

}  // namespace platform
