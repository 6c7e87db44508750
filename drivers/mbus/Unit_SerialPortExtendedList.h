// The serial ports of the computer with a caption each, for the COM lists of
// the channel setup dialogs: every serial device of the machine under the
// COM number the COM port map gives it (un_cmm_rs232.h), and the devices
// that the overrides (VTR_COM<n>, VTR_COM_PATTERN) point COM numbers at,
// as the kernel's tty class in sysfs describes them. Never throws: whatever
// cannot be read is left out. Any thread.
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

// Marks the numbered devices of the machine (the folders of ComPortRoots),
// then the ports found under the sysfs folder's class/tty whose device node
// (DEVNAME of its uevent, under the device folder) is the override of a COM
// number. Entries with no hardware behind them (no device link, or a serial
// port of type 0) are skipped.
void GetSerialPortExtendedList(TSerialPortExtendedList& ports);

// "COMn - caption" for a present entry, else "COMn".
std::string SerialPortListItem(const TSerialPortExtendedList& ports, int n);
