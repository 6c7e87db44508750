#include "drivers/mbus/Unit_SerialPortExtendedList.h"

#include <fstream>
#include <map>
#include <system_error>

#include "drivers/mbus/un_cmm_rs232.h"

namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The first line of a small sysfs file, empty when it cannot be read.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return Trimmed(line);
}

std::string DevName(const fs::path& entry) {
    std::ifstream in(entry / "uevent");
    std::string line;
    while (in && std::getline(in, line))
        if (line.rfind("DEVNAME=", 0) == 0) return Trimmed(line.substr(8));
    return entry.filename().string();
}

fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

// USB adapters name their product a level or two above the tty's device.
std::string Caption(const fs::path& entry) {
    const fs::path device = entry / "device";
    for (const fs::path& dir : {device, device / "..", device / ".." / ".."}) {
        const std::string product = FirstLine(dir / "product");
        if (!product.empty()) return product;
    }
    std::error_code ec;
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    if (!ec && !driver.filename().empty()) return driver.filename().string();
    return entry.filename().string();
}

}  // namespace

void GetSerialPortExtendedList(TSerialPortExtendedList& ports, const fs::path& sysfsRoot, const fs::path& devRoot) {
    std::map<fs::path, int> numbers;
    for (int n = static_cast<int>(ports.size()); n >= 1; --n) numbers[Canonical(ComPortDevice(n))] = n;

    std::error_code ec;
    fs::directory_iterator it(sysfsRoot / "class" / "tty", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code e;
        if (!fs::exists(entry / "device", e)) continue;
        if (FirstLine(entry / "type") == "0") continue;
        const auto found = numbers.find(Canonical(devRoot / DevName(entry)));
        if (found == numbers.end()) continue;
        auto& info = ports[static_cast<std::size_t>(found->second - 1)];
        info.Present = true;
        info.PortNumber = found->second;
        info.DeviceID = "COM" + std::to_string(found->second);
        info.Caption = Caption(entry);
    }
}

std::string SerialPortListItem(const TSerialPortExtendedList& ports, int n) {
    const std::string name = "COM" + std::to_string(n);
    if (n < 1 || n > static_cast<int>(ports.size())) return name;
    const auto& info = ports[static_cast<std::size_t>(n - 1)];
    if (!info.Present || info.Caption.empty()) return name;
    return name + " - " + info.Caption;
}
