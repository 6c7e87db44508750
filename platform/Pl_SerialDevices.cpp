/*
 * Finds serial devices by walking the device folder, sorting names into kinds with KindOf and
 * looking up details in sysfs. ListSerialDevices gathers the matches with a sort key, orders them,
 * and then ties by-id links to nodes by comparing resolved paths. File system errors go into error
 * codes, and a file that cannot be read counts as empty text, so one bad entry does not stop the
 * listing.
 */
#include "platform/Pl_SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string Trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return Trimmed(line);
}

// When resolving fails, the path as given still serves as a key for comparison.
fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

struct TKind {
    const char* prefix;
    bool needsHardware;
};
// The position in this table is the first part of the sort key, so reordering the entries reorders
// the list.
constexpr TKind kKinds[] = {{"ttyS", true}, {"ttyUSB", false}, {"ttyACM", false}};

// The group and the number of a kernel name, or -1 for names of no kind.
std::pair<int, long> KindOf(const std::string& name) {
    // The bound equals the number of entries in kKinds and must change with it.
    for (int k = 0; k < 3; ++k) {
        const std::string prefix = kKinds[k].prefix;
        // Refusing a bare prefix such as "ttyS" also ensures that there is a digit for stol to
        // convert.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Six digits at most keep stol within range. "ttyUSB12" gives {1, 12}, while "ttyS0a" is
        // refused.
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        return {k, std::stol(digits)};
    }
    return {-1, 0};
}

}  // namespace

std::string TSerialDevice::Caption() const {
    std::string names = name + (stableName.empty() ? "" : ", " + stableName);
    return description.empty() ? names : description + " (" + names + ")";
}

std::string SerialDeviceDescription(const fs::path& entry) {
    const fs::path device = entry / "device";
    // The nearest folder wins. The system resolves ".." after following the device link, so it
    // climbs the real device tree and not the tty class folder.
    for (const fs::path& dir : {device, device / "..", device / ".." / ".."}) {
        const std::string product = FirstLine(dir / "product");
        if (!product.empty()) return product;
    }
    std::error_code ec;
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    if (!ec && !driver.filename().empty()) return driver.filename().string();
    return {};
}

std::string SerialDeviceNodeName(const fs::path& entry) {
    std::ifstream in(entry / "uevent");
    std::string line;
    // The key with its equals sign is 8 characters long, so "DEVNAME=pts/3" gives "pts/3".
    while (in && std::getline(in, line))
        if (line.rfind("DEVNAME=", 0) == 0) return Trimmed(line.substr(8));
    return entry.filename().string();
}

bool SerialDeviceHasHardware(const fs::path& entry) {
    std::error_code ec;
    if (!fs::exists(entry / "device", ec)) return false;
    // A missing type file reads as empty, which differs from "0", so such a device counts as
    // having hardware.
    return FirstLine(entry / "type") != "0";
}

std::vector<TSerialDevice> ListSerialDevices(const TSerialDeviceRoots& roots) {
    // The key compares numbers as numbers, which puts ttyS2 before ttyS10.
    std::vector<std::pair<std::pair<int, long>, TSerialDevice>> found;
    std::error_code ec;
    for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto kind = KindOf(name);
        if (kind.first < 0) continue;
        const fs::path entry = roots.sys / "class" / "tty" / name;
        if (kKinds[kind.first].needsHardware && !SerialDeviceHasHardware(entry)) continue;
        TSerialDevice d;
        d.name = name;
        d.path = it->path();
        d.description = SerialDeviceDescription(entry);
        found.push_back({kind, std::move(d)});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::map<fs::path, std::string> stable;  // the node a by-id link leads to, and the link's name
    // A missing by-id folder sets ec and skips the loop, leaving the stable names empty.
    for (fs::directory_iterator it(roots.dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string link = it->path().filename().string();
        auto [at, added] = stable.emplace(Canonical(it->path()), link);
        if (!added && link < at->second) at->second = link;  // the same name whatever the folder order
    }

    std::vector<TSerialDevice> out;
    for (auto& [kind, d] : found) {
        if (auto s = stable.find(Canonical(d.path)); s != stable.end()) d.stableName = s->second;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace platform
