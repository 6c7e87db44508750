// The host's list of meter drivers: discovery of the driver libraries beside
// the executable, and reference-counted loading. A driver is loaded and
// initialised (MRAPI_INIT) on its first acquisition and stays loaded until
// UnloadAllDrivers (database switch, program end), which calls MRAPI_DONE.
//
// Threads: every list operation takes the list's lock and reads entries as
// copies; loading an unloaded driver is serialised so that two threads
// acquiring it at once load and initialise it once. Shared by the main program
// and the driver tester.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class EDriversManagmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded driver library; nullptr for none.
using TModuleHandle = void*;

struct TDriverItem {
    std::int32_t id = 0;
    std::string name;
    // The picture file beside the library with its base name (.png, then
    // .bmp), else the program's own beside the executable; may be empty.
    std::vector<std::uint8_t> banner;
    std::filesystem::path fileName;
    TModuleHandle handle = nullptr;
    std::int32_t useCount = 0;
    double lastRelease = 0;  // local date-time of the last release to 0
};

class TDriverList {
public:
    TDriverList() = default;
    ~TDriverList();  // ends and unloads every loaded driver
    TDriverList(const TDriverList&) = delete;
    TDriverList& operator=(const TDriverList&) = delete;

    void Add(TDriverItem item);
    TDriverItem GetItem(int index) const;  // "Channel driver index is out of range" below 0 or past the end
    int GetCount() const;
    int IndexOfID(std::int32_t id) const;
    int IndexOfFileName(const std::filesystem::path& fileName) const;
    int IndexOfHandle(TModuleHandle handle) const;
    void IncUseCount(int index);
    void DecUseCount(int index);
    void SetHandle(int index, TModuleHandle handle);
    void SetLastRelease(int index, double when);
    void Clear();

    // Serialises the loading of unloaded drivers.
    std::mutex& LoadLock() { return loadLock_; }

private:
    void CheckIndex(int index) const;

    std::vector<TDriverItem> items_;
    mutable std::shared_mutex lock_;
    std::mutex loadLock_;
};

// The one list of the program.
TDriverList& DriverList();

// The data root handed to MRAPI_INIT: the current database folder.
void SetDriverDataFolder(const std::filesystem::path& folder);
std::filesystem::path DriverDataFolder();

// The main window handle handed to MRAPI_INIT (0 when there is none).
void SetApplicationWindowHandle(std::intptr_t handle);
std::intptr_t ApplicationWindowHandle();

// Lists every "vtr*.so" of the folder (default: the executable's) that answers
// MRAPI_IDENTIFY_DRIVER. True when at least one matching file is listed.
bool DiscoverDrivers();
bool DiscoverDrivers(const std::filesystem::path& folder);

// Loads (and initialises) the driver on first use; nullptr when it cannot be
// loaded or initialised. Unknown id: "$%.4x is unknown driver ID.".
TModuleHandle AcquireDriver(std::intptr_t appHandle, std::int32_t driverId, std::int32_t reserved);
bool ReleaseDriver(TModuleHandle handle);
void UnloadAllDrivers();

}  // namespace engine
