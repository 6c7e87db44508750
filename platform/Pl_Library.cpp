#include "platform/Pl_Library.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

TLibrary::TLibrary(const std::filesystem::path& file) {
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        throw ELibraryError("Cannot load library " + file.string() + ": " + (why ? why : "unknown reason"));
    }
}

TLibrary::~TLibrary() { Close(); }

TLibrary::TLibrary(TLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

TLibrary& TLibrary::operator=(TLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* TLibrary::Symbol(const char* name) const { return LibrarySymbol(handle_, name); }

bool TLibrary::Close() { return FreeLibraryHandle(std::exchange(handle_, nullptr)); }

void* TLibrary::Release() { return std::exchange(handle_, nullptr); }

bool FreeLibraryHandle(void* handle) { return handle == nullptr || ::dlclose(handle) == 0; }

void* LibrarySymbol(void* handle, const char* name) {
    if (handle == nullptr) return nullptr;
    return ::dlsym(handle, name);
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {
std::once_flag mainOnce;
std::atomic<bool> mainMarked{false};
std::thread::id mainThreadId;
}  // namespace

void MarkMainThread() {
    std::call_once(mainOnce, [] {
        mainThreadId = std::this_thread::get_id();
        mainMarked.store(true, std::memory_order_release);
    });
}

bool IsMainThread() {
    return mainMarked.load(std::memory_order_acquire) && std::this_thread::get_id() == mainThreadId;
}

}  // namespace platform
