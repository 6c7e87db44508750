// The folder lock between processes: a holder of any kind keeps every other
// lock out until it ends, also when it is killed.
#include "platform/Pl_FolderLock.h"
#include "platform/tests/FolderHolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

struct TFolder {
    fs::path path;
    TFolder() {
        std::string tmpl = (fs::temp_directory_path() / "vtr-lock-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TFolder() { fs::remove_all(path); }
};

TEST(FolderLock, AHolderKeepsOthersOutUntilItIsKilled) {
    TFolder folder;
    const pid_t holder = platformtest::StartFolderHolder(folder.path);
    ASSERT_GT(holder, 0);

    TFolderLock lock;
    TFolderHolder who;
    std::string reason;
    EXPECT_FALSE(lock.TryAcquire(folder.path, who, reason));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(who.pid, holder);
    EXPECT_FALSE(who.program.empty());
    EXPECT_FALSE(who.user.empty());
    EXPECT_EQ(reason, "");
    const std::string text = FolderInUseText(folder.path, who, reason);
    EXPECT_NE(text.find(folder.path.string()), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(holder)), std::string::npos) << text;

    platformtest::KillFolderHolder(holder);
    ASSERT_TRUE(lock.TryAcquire(folder.path, who, reason)) << reason;
    EXPECT_TRUE(lock.Held());
    // A second lock of the same process is refused as well, and the folder
    // is free again once the lock is released.
    TFolderLock second;
    EXPECT_FALSE(second.TryAcquire(folder.path, who, reason));
    EXPECT_EQ(who.pid, ::getpid());
    lock.Release();
    EXPECT_TRUE(second.TryAcquire(folder.path, who, reason));
}

TEST(FolderLock, AFolderWhereNoLockFileCanBeMadeIsNotTaken) {
    TFolder folder;
    TFolderLock lock;
    TFolderHolder who;
    std::string reason;
    EXPECT_FALSE(lock.TryAcquire(folder.path / "missing", who, reason));
    EXPECT_NE(reason.find("cannot be opened"), std::string::npos) << reason;
    EXPECT_NE(FolderInUseText(folder.path / "missing", who, reason).find(reason), std::string::npos);
}

}  // namespace
