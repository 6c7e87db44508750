/*
 * Writes files by replacing them whole, works out the permissions they get, and creates folders
 * and reads files under ownership or mode rules. WriteFileAtomic fills a temporary file, takes its
 * mode from ReplacementFileMode, and renames it last, so readers find either the old content or
 * the new.
 */
#include "platform/Pl_File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {

void WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
    // The error is dropped here; if the folder is missing, mkstemp fails and reports it.
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw EFileError("Cannot write file " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    int err = 0;
    while (err == 0 && done < data.size()) {
        // A write may take only part of the data, so the loop resumes at the count done so far.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = errno ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the final mode is set before the file gets its
    // real name.
    if (err == 0 && ::fchmod(fd, ReplacementFileMode(path)) != 0) err = errno;
    // The data must reach the disk before the rename, or a crash could leave the name on
    // incomplete content.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw EFileError("Cannot write file " + path.string() + ": " + std::strerror(err));
    }
}

unsigned NewFileMode() {
    // Reading the umask through umask() would change it for every thread for
    // a moment; the kernel also shows it here.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            // The value is octal: a umask of 0022 gives 0644.
            return 0666u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            break;
        }
    }
    return 0600;
}

unsigned ReplacementFileMode(const std::filesystem::path& path) {
    struct stat st {};
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    return NewFileMode();
}

void CreatePrivateDirectory(const std::filesystem::path& folder) {
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path());
    // Only the last folder gets 0700; parents get the default mode. An existing entry counts as
    // success and keeps its mode.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return;
    throw std::filesystem::filesystem_error("Cannot create folder", folder,
                                            std::error_code(errno, std::generic_category()));
}

std::optional<std::string> ReadOwnRegularFile(const std::filesystem::path& path, std::string& refusal) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refusal = errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    refusal.clear();
    // The checks use the open descriptor, so they apply to the very file that is read below, even
    // if the path changes meanwhile.
    if (::fstat(fd, &st) != 0) refusal = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) refusal = "it is not a regular file";
    else if (st.st_uid != ::geteuid()) refusal = "it belongs to another user";
    if (!refusal.empty()) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buffer[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A failed read throws, whereas a refused file returns nothing with the reason in refusal; an
    // empty file gives an empty string.
    if (err != 0) throw EFileError("Cannot read file " + path.string() + ": " + std::strerror(err));
    return data;
}

}  // namespace platform
