// Shared libraries loaded at run time, and where this program lives.
//
// TLibrary owns one dlopen handle (RTLD_NOW | RTLD_LOCAL) and closes it in its
// destructor. Symbol() resolves an export by name; nullptr when missing.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

class ELibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLibrary {
public:
    TLibrary() = default;
    // Throws ELibraryError with the loader's reason, or when an ELF file is
    // shorter than its own headers say (an interrupted copy), before loading.
    explicit TLibrary(const std::filesystem::path& file);
    ~TLibrary();
    TLibrary(TLibrary&& other) noexcept;
    TLibrary& operator=(TLibrary&& other) noexcept;
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    void* Handle() const { return handle_; }
    void* Symbol(const char* name) const;
    // Closes now; false when the loader refused.
    bool Close();
    // Gives up ownership of the handle.
    void* Release();

private:
    void* handle_ = nullptr;
};

// Raw handles for lists that keep a library loaded across calls: Release()
// hands the handle over, FreeLibraryHandle() closes it (false when refused).
void* LibrarySymbol(void* handle, const char* name);
bool FreeLibraryHandle(void* handle);

// Full path of the running executable, and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// Lets the process hold as many descriptors as its hard limit allows (every
// meter being read holds an event descriptor).
void RaiseOpenFileLimit();

// The thread that called MarkMainThread() first (at program start).
void MarkMainThread();
bool IsMainThread();

}  // namespace platform
