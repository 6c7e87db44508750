/*
 * Checks that running copies of a program are counted by executable name and that a later start
 * can wake the first one through a socket. Counting is tried on a made-up process tree, which pins
 * the name rules, and then on real child processes. In the socket test the server lives on the
 * main thread, whose events must keep running while a second thread waits for the reply.
 */
#include "host/ui/Un_SingleInstance.h"

#include "host/ui/tests/UiTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace ui;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

// Writes no exe link, which leaves the command name as the only clue.
void Comm(const fs::path& proc, const char* pid, const char* name) {
    fs::create_directories(proc / pid);
    std::ofstream(proc / pid / "comm") << name << "\n";
}

// The target need not exist: the link may dangle, as only its text matters.
void Exe(const fs::path& proc, const char* pid, const char* target) {
    fs::create_directories(proc / pid);
    fs::create_symlink(target, proc / pid / "exe");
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

    // The four are 10, 11, 13 and 20.
    EXPECT_EQ(CountProcessesNamed("vtrremote", proc, 100), 4);
    // The last argument caps the count, so four matches are reported as 2.
    EXPECT_EQ(CountProcessesNamed("vtrremote", proc, 2), 2);
    // The 20-byte name matches through its first 15 bytes, all that comm holds.
    EXPECT_EQ(CountProcessesNamed("averyverylongprogram", proc, 100), 1);
    EXPECT_EQ(CountProcessesNamed("vtrremote", dir.path / "missing", 100), 0);
}

TEST(SingleInstance, FindsTwoCopiesStartedFromDifferentFolders) {
    App();
    TempDir dir;
    const char* sleepBin = fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
    // The process id keeps parallel test runs from counting each other's copies.
    const std::string name = "vtrtwin" + std::to_string(::getpid());
    QProcess copies[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path folder = dir.path / ("copy" + std::to_string(i));
        fs::create_directories(folder);
        // A real copy is needed: through a symlink, the exe entry would name the original binary.
        fs::copy_file(sleepBin, folder / name);
        copies[i].start(QString::fromStdString((folder / name).string()), {"20"});
        ASSERT_TRUE(copies[i].waitForStarted(5000));
    }
    EXPECT_EQ(CountProcessesNamed(name), 2);
    for (auto& p : copies) {
        p.kill();
        // Waiting reaps the child, so its process entry is gone before the second count.
        p.waitForFinished(5000);
    }
    EXPECT_EQ(CountProcessesNamed(name), 0);
}

TEST(SingleInstance, ASecondStartBringsTheRunningInstanceForward) {
    App();
    TempDir dir;
    const std::string socket = (dir.path / "vtrremote.activate").string();
    int activated = 0;
    TInstanceServer server(socket, [&] { ++activated; });
    ASSERT_TRUE(server.Listening());

    std::atomic<int> answer{-1};
    // The request blocks, so it runs off the main thread; -1 means no result yet.
    std::thread second([&] { answer = RequestActivation(socket, 5000) ? 1 : 0; });
    ASSERT_TRUE(ProcessUntil([&] { return answer != -1 && activated == 1; }, 8000));
    second.join();
    EXPECT_EQ(answer, 1);
    // Gives a repeated activation the chance to arrive, so the next check proves exactly one.
    Drain();
    EXPECT_EQ(activated, 1);

    // Nobody listening (an instance under another login): no answer.
    EXPECT_FALSE(RequestActivation((dir.path / "nobody.activate").string(), 500));
}

}  // namespace
