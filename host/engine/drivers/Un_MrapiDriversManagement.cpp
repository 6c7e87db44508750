/*
 * Finds driver libraries in a folder, keeps them in one list for the whole program and loads them
 * on demand. DiscoverDrivers opens each candidate just long enough to ask for its id and name, so
 * a listed driver has no handle until AcquireDriver loads it for good. ReleaseDriver lowers a
 * count but unloads nothing; that is left to UnloadAllDrivers and Clear. Two locks are involved:
 * the load lock is held across whole load and unload sequences, the list's own lock only for
 * single accesses. Where both are needed, the load lock is taken first.
 */
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Library.h"
#include "platform/Pl_Utf.h"

namespace engine {
namespace {

// Guards driverDataFolder, which can't be read while another thread assigns it. The window handle
// is a single number, so an atomic is enough there.
std::mutex folderLock;
std::filesystem::path driverDataFolder;
std::atomic<std::intptr_t> applicationWindowHandle{0};

std::string HexId(std::int32_t id) {
    char buf[16];
    // At least four hex digits, more if the id needs them: 26 gives "$001A". The cast makes a
    // negative id print as eight digits, which still fits the buffer.
    std::snprintf(buf, sizeof buf, "$%.4X", static_cast<unsigned>(id));
    return buf;
}

// A picture file beside a library or program, with its base name: ELF
// files carry no resources.
std::vector<std::uint8_t> PictureBeside(const std::filesystem::path& file) {
    for (const char* extension : {".png", ".bmp"}) {
        std::filesystem::path picture = file;
        picture.replace_extension(extension);
        std::ifstream in(picture, std::ios::binary);
        if (!in) continue;
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An empty file counts as no picture, so an empty .png still lets the .bmp be tried.
        if (!bytes.empty()) return bytes;
    }
    return {};
}

double LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    // The tm fields count years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    return mrapi::EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec, 0});
}

// A driver answers errors of its exports through MRAPI_GET_LAST_ERROR.
bool DriverFailed(TModuleHandle handle) {
    auto lastError = reinterpret_cast<TMrapiGetLastError>(platform::LibrarySymbol(handle, "MRAPI_GET_LAST_ERROR"));
    // A driver without this export can't report errors, so it is taken to have succeeded.
    if (lastError == nullptr) return false;
    std::int32_t cls = 0;
    std::vector<char16_t> message(kMrapiSetupBufferUnits, 0);
    return lastError(&cls, message.data()) != 0 && cls != ecNone;
}

// MRAPI_DONE when exported, then unload; false when unloading failed.
bool EndDriver(TModuleHandle handle) {
    // MRAPI_DONE is code inside the library, so it has to run before the library is unloaded.
    if (auto done = reinterpret_cast<TMrapiDone>(platform::LibrarySymbol(handle, "MRAPI_DONE"))) done();
    return platform::FreeLibraryHandle(handle);
}

}  // namespace

// ---------------------------------------------------------------------------

TDriverList::~TDriverList() {
    // An exception leaving a destructor would terminate the program.
    try {
        Clear();
    } catch (const std::exception&) {
        // At program end a driver that refuses to unload goes with the process.
    }
}

// Takes no lock itself: callers already hold lock_, which can't be locked a second time by the
// same thread.
void TDriverList::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EDriversManagmentError("Channel driver index is out of range");
}

void TDriverList::Add(TDriverItem item) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(item));
}

TDriverItem TDriverList::GetItem(int index) const {
    std::shared_lock lock(lock_);
    CheckIndex(index);
    // The copy is made while the lock is held, so it stays valid when a later Add moves the
    // vector's storage. It is a snapshot: later changes to the handle or use count don't show in
    // it.
    return items_[static_cast<std::size_t>(index)];
}

int TDriverList::GetCount() const {
    std::shared_lock lock(lock_);
    return static_cast<int>(items_.size());
}

int TDriverList::IndexOfID(std::int32_t id) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id) return static_cast<int>(i);
    return -1;
}

int TDriverList::IndexOfFileName(const std::filesystem::path& fileName) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].fileName == fileName) return static_cast<int>(i);
    return -1;
}

int TDriverList::IndexOfHandle(TModuleHandle handle) const {
    std::shared_lock lock(lock_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].handle == handle) return static_cast<int>(i);
    return -1;
}

void TDriverList::IncUseCount(int index) {
    std::unique_lock lock(lock_);
    CheckIndex(index);
    ++items_[static_cast<std::size_t>(index)].useCount;
}

void TDriverList::DecUseCount(int index) {
    std::unique_lock lock(lock_);
    CheckIndex(index);
    --items_[static_cast<std::size_t>(index)].useCount;
}

void TDriverList::SetHandle(int index, TModuleHandle handle) {
    std::unique_lock lock(lock_);
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].handle = handle;
}

void TDriverList::SetLastRelease(int index, double when) {
    std::unique_lock lock(lock_);
    CheckIndex(index);
    items_[static_cast<std::size_t>(index)].lastRelease = when;
}

void TDriverList::Clear() {
    // Waits for a load in progress, so no driver is unloaded halfway through its initialisation. A
    // caller that already holds LoadLock must not call Clear, since the mutex is not recursive.
    std::lock_guard load(loadLock_);
    std::vector<TDriverItem> items;
    {
        std::unique_lock lock(lock_);
        // The entries are moved out first so that the drivers' own code runs without lock_ held,
        // and other threads see an empty list meanwhile.
        items.swap(items_);
    }
    for (const auto& item : items)
        if (item.handle != nullptr) EndDriver(item.handle);
}

TDriverList& DriverList() {
    static TDriverList list;
    return list;
}

void SetDriverDataFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(folderLock);
    driverDataFolder = folder;
}

std::filesystem::path DriverDataFolder() {
    std::lock_guard lock(folderLock);
    return driverDataFolder;
}

void SetApplicationWindowHandle(std::intptr_t handle) { applicationWindowHandle = handle; }
std::intptr_t ApplicationWindowHandle() { return applicationWindowHandle; }

// ---------------------------------------------------------------------------

bool DiscoverDrivers() { return DiscoverDrivers(platform::ExecutableFolder()); }

bool DiscoverDrivers(const std::filesystem::path& folder) {
    TDriverList& list = DriverList();
    bool found = false;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty walk and the result false,
    // not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Six characters is the length of "vtr" plus ".so", so prefix and suffix can't overlap.
        // The comparison is case-sensitive.
        if (name.size() < 6 || name.rfind("vtr", 0) != 0 || name.substr(name.size() - 3) != ".so") continue;
        const std::filesystem::path file = std::filesystem::absolute(entry.path());
        // A driver listed earlier is kept as it is, with its handle and use count, so discovery
        // can be repeated. The path is made absolute so that the comparison doesn't depend on how
        // the folder was given.
        if (list.IndexOfFileName(file) >= 0) {
            found = true;
            continue;
        }
        platform::TLibrary library;
        try {
            library = platform::TLibrary(file);
        } catch (const platform::ELibraryError&) {
            continue;  // not a loadable library: skipped without a message
        }
        auto identify = reinterpret_cast<TMrapiIdentifyDriver>(library.Symbol("MRAPI_IDENTIFY_DRIVER"));
        if (identify == nullptr) continue;
        std::int32_t id = 0;
        std::vector<char16_t> buffer(kMrapiSetupBufferUnits, 0);
        identify(&id, buffer.data());
        // Leaving the iteration unloads the library through its object, here as well as after a
        // successful listing. MRAPI_INIT is not called during discovery.
        if (DriverFailed(library.Handle())) continue;
        TDriverItem item;
        item.id = id;
        item.name = mrapi::ReadSetupText(buffer.data());
        item.banner = PictureBeside(file);
        if (item.banner.empty()) item.banner = PictureBeside(platform::ExecutablePath());
        item.fileName = file;
        list.Add(std::move(item));
        found = true;
    }
    return found;
}

TModuleHandle AcquireDriver(std::intptr_t appHandle, std::int32_t driverId, std::int32_t reserved) {
    TDriverList& list = DriverList();
    // Held to the end of the function: a second thread asking for the same driver waits here and
    // then finds the handle set. It also keeps Clear from emptying the list, so the index stays
    // valid.
    std::lock_guard load(list.LoadLock());
    const int index = list.IndexOfID(driverId);
    if (index < 0) throw EDriversManagmentError(HexId(driverId) + " is unknown driver ID.");
    const TDriverItem item = list.GetItem(index);
    if (item.handle != nullptr) {
        list.IncUseCount(index);
        return item.handle;
    }
    platform::TLibrary library;
    try {
        library = platform::TLibrary(item.fileName);
    } catch (const platform::ELibraryError&) {
        // Nothing in the list has changed yet, so a failed load takes no use count and the next
        // call tries again.
        return nullptr;
    }
    // The export is optional; a driver without it is used straight after loading.
    if (auto init = reinterpret_cast<TMrapiInit>(library.Symbol("MRAPI_INIT"))) {
        const std::u16string fileName = platform::Utf8ToUtf16(item.fileName.string());
        const std::u16string dataRoot = platform::Utf8ToUtf16(DriverDataFolder().string());
        init(appHandle, fileName.c_str(), dataRoot.c_str(), reserved);
        if (DriverFailed(library.Handle())) return nullptr;  // unloaded with the library object
    }
    // Takes the handle away from the library object, whose destructor would otherwise unload the
    // driver on return.
    TModuleHandle handle = library.Release();
    list.IncUseCount(index);
    list.SetHandle(index, handle);
    return handle;
}

bool ReleaseDriver(TModuleHandle handle) {
    TDriverList& list = DriverList();
    // Drivers that aren't loaded have a null handle in the list, so searching for null would match
    // one of them.
    const int index = handle == nullptr ? -1 : list.IndexOfHandle(handle);
    if (index < 0) return false;
    // A count of 1 means this release brings it to 0, which is the moment to record; going from 3
    // to 2 leaves the time alone. The library stays loaded either way.
    if (list.GetItem(index).useCount == 1) list.SetLastRelease(index, LocalNow());
    list.DecUseCount(index);
    return true;
}

void UnloadAllDrivers() {
    TDriverList& list = DriverList();
    std::lock_guard load(list.LoadLock());
    for (int i = 0; i < list.GetCount(); ++i) {
        const TDriverItem item = list.GetItem(i);
        if (item.handle == nullptr) continue;
        const bool unloaded = EndDriver(item.handle);
        // Cleared before the failure is reported, so a driver that won't unload isn't ended a
        // second time. The exception stops the loop, and drivers further on stay loaded. Unlike
        // Clear, the entries remain listed and can be acquired again.
        list.SetHandle(i, nullptr);
        if (!unloaded)
            throw EDriversManagmentError("Channel driver with name " + item.name + " (" + item.fileName.string() +
                                         ") cannot be unloaded");
    }
}

}  // namespace engine
