/*
 * Passes window messages to the one registered notifier; with none set, a post returns false and a
 * removal does nothing.
 */
#include "host/engine/Un_Messages.h"

#include <mutex>
#include <shared_mutex>

namespace engine {

namespace {

std::shared_mutex& NotifierLock() {
    static std::shared_mutex lock;
    return lock;
}

IMainFormNotifier* gNotifier = nullptr;

}  // namespace

void SetMainFormNotifier(IMainFormNotifier* notifier) {
    std::unique_lock lock(NotifierLock());
    gNotifier = notifier;
}

bool PostMainFormMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    // The shared lock spans the call, so SetMainFormNotifier(nullptr) returns only after running
    // posts have left the notifier.
    std::shared_lock lock(NotifierLock());
    if (!gNotifier) return false;
    gNotifier->PostMessage(msg, wParam, lParam);
    return true;
}

void RemovePendingMessages(TWindowHandle window, std::uint32_t msg) {
    std::shared_lock lock(NotifierLock());
    if (gNotifier) gNotifier->RemovePendingMessages(window, msg);
}

}  // namespace engine
