/*
 * Guards a folder by holding flock on a file inside it, and turns a refusal into a sentence for
 * the user. TryAcquire opens the lock file, tries the lock without waiting and, once it has it,
 * records this process in the file; when refused, it parses the text found there into a
 * TFolderHolder. FolderInUseText then words that holder or the reason. The open descriptor is the
 * lock, so fd_ and folder_ are set and cleared together.
 */
#include "platform/Pl_FolderLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "platform/Pl_Library.h"

namespace platform {
namespace {

constexpr const char* kLockFileName = ".vtr.lock";

std::string UserName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    return std::to_string(uid);
}

// Takes at most 16 reads of 256 bytes, so 4096 bytes however long the file is; a failed read just
// ends the text early.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    ::lseek(fd, 0, SEEK_SET);
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// "pid=..\nprogram=..\nuser=..\n"
TFolderHolder ParseHolder(const std::string& text) {
    // A line splits at its first "="; lines without one and unknown keys are skipped. A pid that
    // is no number becomes 0, which FolderInUseText treats as unknown.
    TFolderHolder h;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pid") h.pid = std::strtol(value.c_str(), nullptr, 10);
        if (key == "program") h.program = value;
        if (key == "user") h.user = value;
    }
    return h;
}

void WriteHolder(int fd) {
    const std::string text = "pid=" + std::to_string(::getpid()) + "\nprogram=" +
                             ExecutablePath().filename().string() + "\nuser=" + UserName(::getuid()) + "\n";
    if (::ftruncate(fd, 0) != 0) return;  // a read-only lock file keeps the old text
    if (::pwrite(fd, text.data(), text.size(), 0) < 0) return;
}

}  // namespace

std::filesystem::path FolderLockFile(const std::filesystem::path& folder) { return folder / kLockFileName; }

TFolderLock::~TFolderLock() { Release(); }

void TFolderLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);  // the lock goes with the descriptor; the file stays for the next holder
    fd_ = -1;
    folder_.clear();
}

void TFolderLock::Swap(TFolderLock& other) noexcept {
    std::swap(fd_, other.fd_);
    folder_.swap(other.folder_);
}

bool TFolderLock::TryAcquire(const std::filesystem::path& folder, TFolderHolder& holder, std::string& reason) {
    // A flock lock belongs to the open file description, so opening the same lock file again would
    // be refused by this object's own lock. Releasing first avoids that, and a failed attempt
    // leaves no lock held.
    Release();
    holder = {};
    reason.clear();
    const std::filesystem::path file = FolderLockFile(folder);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // flock also works on a read-only descriptor, so an existing lock file that may not be written
    // can still be locked.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = "the lock file " + file.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because reading the holder's text can change errno.
        const int error = errno;
        holder = ParseHolder(ReadAll(fd));
        if (error != EWOULDBLOCK) reason = std::string("the lock cannot be taken: ") + std::strerror(error);
        ::close(fd);
        return false;
    }
    WriteHolder(fd);
    fd_ = fd;
    folder_ = folder;
    return true;
}

std::string FolderInUseText(const std::filesystem::path& folder, const TFolderHolder& holder,
                            const std::string& reason) {
    if (!reason.empty()) return "The database folder " + folder.string() + " cannot be taken: " + reason + ".";
    std::string text = "The database folder " + folder.string() + " is in use";
    if (holder.pid > 0) {
        text += " by " + (holder.program.empty() ? std::string("another program") : holder.program) +
                " (process " + std::to_string(holder.pid);
        if (!holder.user.empty()) text += " of user " + holder.user;
        text += ")";
    } else {
        text += " by another process";
    }
    return text + ". Only one program at a time can open it.";
}

}  // namespace platform
