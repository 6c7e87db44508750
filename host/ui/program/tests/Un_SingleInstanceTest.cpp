/*
 * Checks how a start recognises a running instance: by counting processes of the same user,
 * program name and display, and by asking the instance over a Unix socket to come forward. The
 * first tests count in a proc folder built by hand, so their numbers do not depend on what the
 * machine runs. The later ones use real processes, a forked child under another user and a second
 * thread.
 */
#include "host/ui/program/Un_SingleInstance.h"

#include "host/ui/tests/UiTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

using namespace ui;
using namespace std::string_literals;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// Writes no exe link, so the entry can be recognised only by its command name.
void Comm(const fs::path& proc, const char* pid, const char* name) {
    fs::create_directories(proc / pid);
    std::ofstream(proc / pid / "comm") << name << "\n";
}

// The target need not exist, since a link can be read without it.
void Exe(const fs::path& proc, const char* pid, const char* target) {
    fs::create_directories(proc / pid);
    fs::create_symlink(target, proc / pid / "exe");
}

// Uses the test's own user, who also owns the folders made by hand.
TInstanceKey Key(const std::string& name, const std::string& display = "") {
    return {name, ::getuid(), display};
}

void Environ(const fs::path& proc, const char* pid, const std::string& entries) {
    // Needs the process folder made by Exe or Comm before it, as a stream creates no folders.
    std::ofstream(proc / pid / "environ", std::ios::binary) << entries;
}

TEST(SingleInstance, CountsProcessesByExecutableFileNameOnly) {
    TempDir dir;
    const fs::path proc = dir.path / "proc";
    Exe(proc, "10", "/opt/a/vtrremote");
    Exe(proc, "11", "/home/b/VTRREMOTE");        // another folder, other case
    Exe(proc, "12", "/opt/a/vtrremote.old");
    Exe(proc, "13", "/opt/a/vtrremote (deleted)");  // replaced while running
    Comm(proc, "20", "vtrremote");                  // link not readable: the command name
    Comm(proc, "21", "averyverylongpr");            // the kernel cuts it to 15 bytes
    Comm(proc, "self", "vtrremote");                // not a process number
    fs::create_directories(proc / "30");            // a process that just ended

    // These are 10, 11, 13 and 20.
    EXPECT_EQ(CountInstances(Key("vtrremote"), proc, 100), 4);
    // The last argument caps the count, so 2 is returned although four match.
    EXPECT_EQ(CountInstances(Key("vtrremote"), proc, 2), 2);
    // The wanted name is compared by its first 15 bytes, averyverylongpr, when only the command
    // name is known.
    EXPECT_EQ(CountInstances(Key("averyverylongprogram"), proc, 100), 1);
    EXPECT_EQ(CountInstances(Key("vtrremote"), dir.path / "missing", 100), 0);
    // Processes of another user are never this user's instance.
    EXPECT_EQ(CountInstances({"vtrremote", ::getuid() + 1, ""}, proc, 100), 0);
}

TEST(SingleInstance, OnlyProcessesOnTheSameDisplayCount) {
    TempDir dir;
    const fs::path proc = dir.path / "proc";
    for (const char* pid : {"10", "11", "12", "13"}) Exe(proc, pid, "/opt/a/vtrremote");
    // The s suffix keeps the zero bytes between the entries; a plain literal would end at the
    // first one.
    Environ(proc, "10", "HOME=/h\0DISPLAY=:5\0"s);
    Environ(proc, "11", "DISPLAY=:6\0"s);
    Environ(proc, "12", "DISPLAY=:5\0WAYLAND_DISPLAY=wayland-0\0"s);
    // 13 has no readable environment: it may be on this display.
    EXPECT_EQ(CountInstances(Key("vtrremote", ":5"), proc, 100), 2);
    // 11 matches and 13 is counted because its display is unknown. 12 counts for wayland-0 and not
    // for :5, so WAYLAND_DISPLAY goes before DISPLAY.
    EXPECT_EQ(CountInstances(Key("vtrremote", ":6"), proc, 100), 2);
    EXPECT_EQ(CountInstances(Key("vtrremote", "wayland-0"), proc, 100), 2);
    // The name must match from the start of an entry, so XDISPLAY is not taken.
    EXPECT_EQ(DisplayOfEnvironment("DISPLAY=:1\0XDISPLAY=:9"s), ":1");
    EXPECT_EQ(DisplayOfEnvironment(""), "");
}

// Without XDG_RUNTIME_DIR the socket lies in a private folder of each user:
// another user's start finds another name and cannot reach this folder.
TEST(SingleInstance, WithoutARuntimeFolderNoStartReachesAnotherUsersInstance) {
    const passwd* other = ::getpwnam("nobody");
    // Only root can turn the child into another user.
    if (::geteuid() != 0 || other == nullptr) GTEST_SKIP() << "needs root and the user nobody";
    App();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because the pointer from getenv may not outlive unsetenv.
    const std::string keptRuntime = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const TInstanceKey mine = Key("vtrremote", ":77");
    const std::string socket = ActivationSocketName(mine);
    EXPECT_EQ(fs::status(fs::path(socket).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    TInstanceServer server(socket, [] {});
    ASSERT_TRUE(server.Listening());

    // The child leaves only through _exit, so it runs none of the test's cleanup; its codes 10 to
    // 13 tell which step failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed first, since after setuid the right to do so is gone.
    if (child == 0) {
        // The other user: its own name, and no way into this user's folder.
        if (::setgid(other->pw_gid) != 0 || ::setuid(other->pw_uid) != 0) ::_exit(10);
        std::string theirs;
        try {
            theirs = ActivationSocketName({"vtrremote", other->pw_uid, ":77"});
        } catch (...) {
            ::_exit(11);
        }
        if (theirs == socket) ::_exit(12);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field, which was zeroed, keeps the path terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::_exit(13);
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    // Put back before the child's result is asserted, so a failure there does not leave later
    // tests without it.
    if (!keptRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SingleInstance, FindsTwoCopiesStartedFromDifferentFolders) {
    App();
    TempDir dir;
    const char* sleepBin = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    // The process id keeps copies from another test run out of the count.
    const std::string name = "vtrtwin" + std::to_string(::getpid());
    QProcess copies[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = dir.path / ("copy" + std::to_string(i));
        fs::create_directories(folder);
        fs::copy_file(sleepBin, folder / name);
        copies[i].start(QString::fromStdString((folder / name).string()), {"20"});
        ASSERT_TRUE(copies[i].waitForStarted(5000));
    }
    // Counts in the real process list; the copies inherit this process's environment and so its
    // display.
    EXPECT_EQ(CountInstances(Key(name, CurrentInstanceKey().display)), 2);
    for (auto& p : copies) {
        p.kill();
        p.waitForFinished(5000);
    }
    EXPECT_EQ(CountInstances(Key(name, CurrentInstanceKey().display)), 0);
}

TEST(SingleInstance, ASecondStartBringsTheRunningInstanceForward) {
    App();
    TempDir dir;
    const std::string socket = (dir.path / "vtrremote.activate").string();
    int activated = 0;
    TInstanceServer server(socket, [&] { ++activated; });
    ASSERT_TRUE(server.Listening());

    // -1 means no answer yet.
    std::atomic<int> answer{-1};
    // Asked from a second thread because the request waits for its answer while this thread has to
    // process the server's events.
    std::thread second([&] { answer = RequestActivation(socket, 5000) ? 1 : 0; });
    ASSERT_TRUE(ProcessUntil([&] { return answer != -1 && activated == 1; }, 8000));
    second.join();
    EXPECT_EQ(answer, 1);
    Drain();
    // Looked at again after a drain to catch a second activation from one request.
    EXPECT_EQ(activated, 1);

    // Nobody listening (an instance under another login): no answer.
    EXPECT_FALSE(RequestActivation((dir.path / "nobody.activate").string(), 500));
}

}  // namespace
