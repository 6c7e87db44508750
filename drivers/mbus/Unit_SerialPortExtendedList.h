// The serial ports of the computer with a caption each, for the COM lists of
// the channel setup dialogs. The kernel's tty class in sysfs tells which
// ports exist and what they are; the serial communicator's COM mapping
// (VTR_COM<n>, VTR_COM_PATTERN) says which COM number each one is. Never
// throws: whatever cannot be read is left out. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

struct TSerialPortExtendedInfo {
    bool Present = false;
    std::string DeviceID;  // "COM" and the number
    std::int32_t PortNumber = 0;
    std::string Caption;   // product name, else the kernel driver's name
};

// Entry n - 1 for COM n.
using TSerialPortExtendedList = std::array<TSerialPortExtendedInfo, 256>;

// Marks the ports found under sysfsRoot/class/tty whose device node (DEVNAME
// of its uevent, under devRoot) is the device of a COM number. Entries with
// no hardware behind them (no device link, or a serial port of type 0) are
// skipped.
void GetSerialPortExtendedList(TSerialPortExtendedList& ports, const std::filesystem::path& sysfsRoot = "/sys",
                               const std::filesystem::path& devRoot = "/dev");

// "COMn - caption" for a present entry, else "COMn".
std::string SerialPortListItem(const TSerialPortExtendedList& ports, int n);
