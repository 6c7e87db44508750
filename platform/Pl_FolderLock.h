// A folder held by one process at a time: an advisory lock (flock) on a file
// in it, which the kernel releases when the holder ends in any way. The
// holder writes its process id, program and user into the file, so that a
// refused process can say who holds the folder. One thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Who holds a folder, as the holder wrote it; empty fields when unknown.
struct TFolderHolder {
    long pid = 0;
    std::string program;
    std::string user;
};

class TFolderLock {
public:
    TFolderLock() = default;
    ~TFolderLock();  // releases
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Takes the lock of the folder (releasing one held before); false when
    // another process (or another lock of this one) holds it, with the holder
    // in holder. A lock file that cannot be opened at all counts as taken, so
    // the folder is never opened unguarded; holder then stays empty and
    // reason says why.
    bool TryAcquire(const std::filesystem::path& folder, TFolderHolder& holder, std::string& reason);
    void Release();
    void Swap(TFolderLock& other) noexcept;
    bool Held() const { return fd_ >= 0; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    int fd_ = -1;
    std::filesystem::path folder_;
};

// The lock file of a folder.
std::filesystem::path FolderLockFile(const std::filesystem::path& folder);

// "The database folder F is in use by P (process N of user U). ..." or, with
// a reason, why the folder cannot be taken.
std::string FolderInUseText(const std::filesystem::path& folder, const TFolderHolder& holder,
                            const std::string& reason);

}  // namespace platform
