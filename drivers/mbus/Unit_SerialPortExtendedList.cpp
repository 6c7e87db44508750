/*
 * Fills the port list in two passes. The first asks for an override of each COM number and marks
 * the numbered devices whose number has none. The second walks the tty class in sysfs and marks
 * the devices that overrides point at. Both write through Mark, which sets entries but resets
 * none, so ports of an earlier call stay in a reused list.
 */
#include "drivers/mbus/Unit_SerialPortExtendedList.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "drivers/mbus/un_cmm_rs232.h"
#include "platform/Pl_SerialDevices.h"

namespace fs = std::filesystem;

namespace {

// Resolves links so that an override given through a link compares equal to the real device node;
// if that fails, the path is compared as written.
fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

void Mark(TSerialPortExtendedList& ports, int n, const std::string& caption) {
    if (n < 1 || n > static_cast<int>(ports.size())) return;
    auto& info = ports[static_cast<std::size_t>(n - 1)];
    info.Present = true;
    info.PortNumber = n;
    info.DeviceID = "COM" + std::to_string(n);
    info.Caption = caption;
}

}  // namespace

void GetSerialPortExtendedList(TSerialPortExtendedList& ports) {
    const TComPortRoots roots = ComPortRoots();
    std::map<fs::path, int> overrides;  // the device an override names, and the lowest number naming it
    std::vector<bool> overridden(ports.size() + 1, false);
    // Counting down lets the lowest number win: if COM7 and COM3 name one device, 3 overwrites 7
    // in the map.
    for (int n = static_cast<int>(ports.size()); n >= 1; --n) {
        if (auto device = ComPortOverride(n)) {
            overrides[Canonical(*device)] = n;
            overridden[static_cast<std::size_t>(n)] = true;
        }
    }
    // A pattern overrides every number: the map is not asked then.
    if (std::find(overridden.begin() + 1, overridden.end(), false) != overridden.end())
        for (const auto& [n, device] : NumberedSerialDevices())
            if (n <= static_cast<int>(ports.size()) && !overridden[static_cast<std::size_t>(n)])
                Mark(ports, n, device.Caption());

    std::error_code ec;
    fs::directory_iterator it(roots.devices.sys / "class" / "tty", ec), end;
    // The error code form of increment ends the loop on a read error, where ++ would throw.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!platform::SerialDeviceHasHardware(entry)) continue;
        const auto found = overrides.find(Canonical(roots.devices.dev / platform::SerialDeviceNodeName(entry)));
        if (found == overrides.end()) continue;
        std::string caption = platform::SerialDeviceDescription(entry);
        Mark(ports, found->second, caption.empty() ? entry.filename().string() : caption);
    }
}

std::string SerialPortListItem(const TSerialPortExtendedList& ports, int n) {
    const std::string name = "COM" + std::to_string(n);
    if (n < 1 || n > static_cast<int>(ports.size())) return name;
    const auto& info = ports[static_cast<std::size_t>(n - 1)];
    if (!info.Present || info.Caption.empty()) return name;
    return name + " - " + info.Caption;
}
