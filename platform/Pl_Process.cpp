/*
 * Starts programs through a double fork, looks up executables on PATH and picks folders from
 * environment variables with fixed fallbacks. StartDetached learns the outcome through a pipe: the
 * children report an errno with WriteErrno, and ReadErrno in the parent collects it. The folder
 * functions build on one another: UserRuntimeFolder can fall back to PrivateTemporaryFolder, which
 * places its folder inside TemporaryFolder. No folder is cached, so a change of the environment
 * shows in the next call.
 */
#include "platform/Pl_Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Reads the whole value of a pipe end until EOF; -1 on EOF without data.
int ReadErrno(int fd) {
    int value = 0;
    std::size_t got = 0;
    // The value may arrive in pieces, so bytes are gathered until the int is full; an interrupted
    // read is simply repeated.
    while (got < sizeof value) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof value ? value : -1;
}

// Uses nothing but write and errno, because it runs in the forked children before exec.
void WriteErrno(int fd, int value) {
    const char* p = reinterpret_cast<const char*>(&value);
    std::size_t left = sizeof value;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Everything the children need is prepared here: between fork and exec
    // only async-signal-safe calls are made.
    const std::string file = program.string();
    // A bare name has an empty parent path, which chdir would refuse, so the current folder stands
    // in.
    const std::string folder =
        program.parent_path().empty() ? std::string(".") : program.parent_path().string();
    std::vector<std::string> argvText;
    argvText.push_back(file);
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The pointers lead into the strings of argvText, so that vector must be complete before they
    // are taken and must outlive execv.
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Setting the flag in pipe2 itself leaves no moment in which a fork and exec on another thread
    // could inherit the write end and hold back the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return e;
    }
    if (child == 0) {
        // The intermediate child ends at once, so the program is adopted by
        // init and never becomes a zombie of the host.
        ::close(fds[0]);
        ::setsid();
        // Forking after setsid puts the program in the new session without making it the leader,
        // so opening a terminal cannot give it a controlling one.
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            WriteErrno(fds[1], errno);
            ::_exit(1);
        }
        if (grandchild > 0) ::_exit(0);
        if (::chdir(folder.c_str()) != 0) {
            WriteErrno(fds[1], errno);
            ::_exit(127);
        }
        ::execv(file.c_str(), argv.data());
        WriteErrno(fds[1], errno);
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's own write end had to be closed first, or ReadErrno would wait for an end of
    // file that cannot come. The exit status is not examined, since failures travel through the
    // pipe.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // EOF without a value: exec succeeded and closed the pipe.
    const int e = ReadErrno(fds[0]);
    ::close(fds[0]);
    return e < 0 ? 0 : e;
}

std::filesystem::path FindExecutable(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? std::filesystem::path(name) : std::filesystem::path();
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // Running up to and including size() gives a trailing colon its empty last entry: "/bin:"
    // yields "/bin", then "" at position 5, which means the current folder.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string dir = folders.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st {};
        // X_OK on a folder means permission to search it, so access alone would accept folders
        // too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

std::filesystem::path TemporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

std::filesystem::path PrivateTemporaryFolder() {
    const std::filesystem::path folder = TemporaryFolder() / ("vtr-" + std::to_string(::getuid()));
    // EEXIST is accepted because the checks below judge an existing entry anyway.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw EProcessError("Cannot create folder " + folder.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw EProcessError("Cannot inspect folder " + folder.string() + ": " + std::strerror(errno));
    // As lstat does not follow links, a symbolic link fails S_ISDIR. The mask covers the group and
    // other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        throw EProcessError(
            "Folder " + folder.string() +
            " is not a private folder of this user (a link, another owner or open to others)");
    return folder;
}

unsigned CurrentUserId() { return static_cast<unsigned>(::getuid()); }

std::optional<unsigned> FileOwner(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_uid);
}

void ExitImmediately(int status) { ::_exit(status); }

std::filesystem::path ConfigHomeFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".config";
}

std::filesystem::path UserRuntimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') return dir;
    return PrivateTemporaryFolder();
}

}  // namespace platform
