/*
 * Gives each serial device a lasting number by matching its identity against an INI file read
 * afresh on each call. Assign takes the lock, loads the map, numbers the unknown devices and
 * saves, so two processes cannot hand out the same number while both hold their turn.
 * MappedComPort runs Assign first and falls back to the stored entries for a device that is away.
 */
#include "platform/Pl_ComPortMap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

#include "platform/Pl_IniFile.h"
#include "platform/Pl_Process.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr const char* kSection = "COM ports";

// Holds the lock file beside the map for the time of one read and update.
class TMapTurn {
public:
    // Blocks until the other holder is done. When the lock file cannot be opened, the work goes on
    // without a lock.
    explicit TMapTurn(const fs::path& file) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~TMapTurn() {
        // Closing the descriptor releases the lock, so a turn lasts as long as the object's scope.
        if (fd_ >= 0) ::close(fd_);
    }
    TMapTurn(const TMapTurn&) = delete;
    TMapTurn& operator=(const TMapTurn&) = delete;

private:
    int fd_ = -1;
};

std::map<int, std::string> ReadMap(const TIniFile& ini) {
    std::map<int, std::string> numbers;
    for (const std::string& key : ini.Keys(kSection)) {
        // A key needs at least one character after the prefix, which is all upper or all lower
        // case: "COM5" and "com5" both give 5, "Com5" is skipped.
        if (key.size() < 4 || (key.compare(0, 3, "COM") != 0 && key.compare(0, 3, "com") != 0)) continue;
        const auto n = TIniFile::ToInteger(key.substr(3));
        const std::string identity = ini.ReadString(kSection, key, "");
        if (n && *n >= 1 && *n <= kComPortCount && !identity.empty()) numbers[static_cast<int>(*n)] = identity;
    }
    return numbers;
}

// ttySn: n + 1; any other kind none.
int PreferredNumber(const TSerialDevice& d) {
    // ttyS0 gives 1 and ttyS255 gives 256; ttyS256 would pass the limit and gives 0, which callers
    // read as no preference.
    if (d.name.compare(0, 4, "ttyS") != 0) return 0;
    const auto n = TIniFile::ToInteger(d.name.substr(4));
    return n && *n + 1 <= kComPortCount ? static_cast<int>(*n + 1) : 0;
}

}  // namespace

fs::path DefaultComPortMapFile() { return ConfigHomeFolder() / "vantor" / "comports.ini"; }

std::map<int, std::string> TComPortMap::Stored() const {
    try {
        return ReadMap(TIniFile::Load(file_));
    } catch (const EIniFileError&) {
        return {};
    }
}

std::map<int, TSerialDevice> TComPortMap::Assign(const std::vector<TSerialDevice>& devices) const {
    TMapTurn turn(file_);
    TIniFile ini;
    bool readable = true;
    try {
        ini = TIniFile::Load(file_);
    } catch (const EIniFileError&) {
        readable = false;  // an unreadable file is never overwritten
    }
    std::map<int, std::string> numbers = ReadMap(ini);
    std::map<std::string, int> byIdentity;
    // Numbers come in ascending order and emplace keeps the first, so an identity listed under two
    // numbers gets the lower one.
    for (const auto& [n, identity] : numbers) byIdentity.emplace(identity, n);

    // Collected before any number is given, so the order of the devices does not matter: with an
    // empty map, ttyUSB0 listed ahead of ttyS0 skips 1 and gets 2, leaving 1 for ttyS0.
    std::set<int> wanted;  // numbers that present on-board ports would take
    for (const auto& d : devices)
        if (!byIdentity.count(d.Identity()))
            if (const int p = PreferredNumber(d); p > 0 && !numbers.count(p)) wanted.insert(p);

    std::map<int, TSerialDevice> present;
    bool changed = false;
    for (const auto& d : devices) {
        int n = 0;
        if (auto it = byIdentity.find(d.Identity()); it != byIdentity.end()) {
            n = it->second;
        } else {
            const int preferred = PreferredNumber(d);
            if (preferred > 0 && !numbers.count(preferred)) {
                n = preferred;
            } else {
                for (int c = 1; c <= kComPortCount && n == 0; ++c)
                    if (!numbers.count(c) && !wanted.count(c)) n = c;
            }
            if (n == 0) continue;  // every number is taken
            wanted.erase(n);
            // Both maps are updated at once so that later devices in this loop see the number as
            // taken.
            numbers[n] = d.Identity();
            byIdentity[d.Identity()] = n;
            ini.Write(kSection, "COM" + std::to_string(n), d.Identity());
            changed = true;
        }
        present.emplace(n, d);
    }
    if (changed && readable) {
        try {
            ini.Save(file_);
        } catch (const EIniFileError&) {
            // The numbers hold for this call; the next one assigns them again.
        }
    }
    return present;
}

std::optional<fs::path> MappedComPort(int n, const TSerialDeviceRoots& roots, const fs::path& mapFile) {
    const TComPortMap map(mapFile);
    const auto present = map.Assign(ListSerialDevices(roots));
    if (auto it = present.find(n); it != present.end()) return it->second.path;
    // Read after Assign, whose result holds only present devices; the file also has the absent
    // ones.
    const auto stored = map.Stored();
    if (auto it = stored.find(n); it != stored.end()) {
        const std::string& identity = it->second;
        // An identity "by-id/x" lies under dev/serial/by-id/x, any other directly under dev.
        if (identity.rfind("by-id/", 0) == 0) return roots.dev / "serial" / identity;
        return roots.dev / identity;
    }
    return std::nullopt;
}

}  // namespace platform
