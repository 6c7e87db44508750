// COM numbers for the serial devices of the machine, kept in a small INI
// file ([COM ports] COM5=by-id/usb-...): a device keeps its number across
// replugging (under whatever kernel name it comes back) and restarts. A new
// device gets the lowest free number; an on-board port ttySn prefers n + 1,
// the number it had before any mapping existed. Numbers of devices that are
// away stay reserved. Processes that share the file take turns on it (an
// advisory lock beside it).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pl_SerialDevices.h"

namespace platform {

inline constexpr int kComPortCount = 256;

// "<config home>/vantor/comports.ini", the config home being
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path DefaultComPortMapFile();

class TComPortMap {
public:
    explicit TComPortMap(std::filesystem::path file) : file_(std::move(file)) {}

    // Numbers every device (saving the file when a device is new) and gives
    // the present devices by number. A file that cannot be read or written
    // leaves the numbers of this call in memory only.
    std::map<int, TSerialDevice> Assign(const std::vector<TSerialDevice>& devices) const;

    // The numbers in the file as they are: number to device identity.
    std::map<int, std::string> Stored() const;

private:
    std::filesystem::path file_;
};

// The node of COM n: the present device the map numbers n; for a number
// whose device is away, the node its identity names (which does not exist
// now); nothing for a number the map does not give.
std::optional<std::filesystem::path> MappedComPort(int n, const TSerialDeviceRoots& roots,
                                                   const std::filesystem::path& mapFile);

}  // namespace platform
