/*
 * Loads shared libraries after checking that the file is complete, and answers a few questions
 * about the running process. A TLibrary owns one loader handle; closing, moving and Release all
 * swap it for null, so one object cannot close it twice. The main thread mark is process-wide
 * state that IsMainThread reads from any thread.
 */
#include "platform/Pl_Library.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

// The loader maps every loadable segment of an ELF file; a segment that
// reaches past the end of a file cut short faults on first touch (SIGBUS),
// so such a file is refused before dlopen sees it. Files that are no 64-bit
// ELF are left to the loader, which refuses them safely.
void CheckElfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened is left to dlopen, whose error text then becomes the message.
    if (!in) return;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return;
    const auto refuse = [&](const std::string& why) {
        throw ELibraryError("Cannot load library " + file.string() + ": the file is cut short (" + why + ", " +
                            std::to_string(size) + " bytes)");
    };
    if (header.e_phentsize != sizeof(Elf64_Phdr)) refuse("unknown program header size");
    const std::uint64_t tableEnd = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    // Nine headers of 56 bytes at offset 64 end at byte 568 and fit a file of 1000 bytes. The
    // offset is also tested alone, because a huge one could make the sum wrap round to a small
    // number.
    if (header.e_phoff > size || tableEnd > size) refuse("its program headers end past the file");
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) refuse("its program headers cannot be read");
        if (ph.p_type != PT_LOAD) continue;
        // Comparing with the remaining size avoids an overflowing sum. In a file of 1000 bytes, a
        // segment at 900 with 200 bytes is refused, since only 100 remain.
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            refuse("segment " + std::to_string(i) + " ends at byte " + std::to_string(ph.p_offset + ph.p_filesz));
    }
}

}  // namespace

TLibrary::TLibrary(const std::filesystem::path& file) {
    CheckElfFile(file);
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* why = ::dlerror();
        throw ELibraryError("Cannot load library " + file.string() + ": " + (why ? why : "unknown reason"));
    }
}

TLibrary::~TLibrary() { Close(); }

TLibrary::TLibrary(TLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

TLibrary& TLibrary::operator=(TLibrary&& other) noexcept {
    if (this != &other) {
        // The old library is closed before the new handle is taken. Without the self check,
        // assigning an object to itself would close its own library.
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* TLibrary::Symbol(const char* name) const { return LibrarySymbol(handle_, name); }

// The handle is given up even when the loader refuses, so a second Close finds null and returns
// true.
bool TLibrary::Close() { return FreeLibraryHandle(std::exchange(handle_, nullptr)); }

void* TLibrary::Release() { return std::exchange(handle_, nullptr); }

bool FreeLibraryHandle(void* handle) { return handle == nullptr || ::dlclose(handle) == 0; }

void* LibrarySymbol(void* handle, const char* name) {
    if (handle == nullptr) return nullptr;
    return ::dlsym(handle, name);
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    // With the error code, a failure gives an empty path instead of an exception; ExecutableFolder
    // is then empty too.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

void RaiseOpenFileLimit() {
    rlimit limit{};
    // Raises only the soft limit, up to the hard one, which needs no privilege.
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
        // The id is stored before the flag is released, and IsMainThread acquires the flag before
        // reading the id, so it never sees a half-written id. Until the mark is set, it returns
        // false on every thread.
        mainThreadId = std::this_thread::get_id();
        mainMarked.store(true, std::memory_order_release);
    });
}

bool IsMainThread() {
    return mainMarked.load(std::memory_order_acquire) && std::this_thread::get_id() == mainThreadId;
}

}  // namespace platform
