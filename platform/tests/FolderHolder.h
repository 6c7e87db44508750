// A child process that holds a folder's lock, for tests of what others see.
#pragma once

#include "platform/Pl_FolderLock.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace platformtest {

// Forks a child that takes the lock and waits to be killed; its pid once
// it holds the lock, -1 when it could not take it.
inline pid_t StartFolderHolder(const std::filesystem::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        platform::TFolderLock lock;
        platform::TFolderHolder holder;
        std::string reason;
        const char answer = lock.TryAcquire(folder, holder, reason) ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    const bool got = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (got && answer == 'y') return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// Kills the holder at once (no clean-up of its own) and reaps it.
inline void KillFolderHolder(pid_t holder) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

}  // namespace platformtest
