/*
 * Passes messages to the installed notifier, or parks them in the calling thread's innermost
 * TPostHold until its Release. The notifier pointer is shared by threads under a reader-writer
 * lock, while the chain of holds is per thread and needs none.
 */
#include "host/engine/base/Un_Messages.h"

#include <mutex>
#include <set>
#include <tuple>
#include <shared_mutex>

namespace engine {

namespace {

std::shared_mutex& NotifierLock() {
    static std::shared_mutex lock;
    return lock;
}

IMainFormNotifier* gNotifier = nullptr;
thread_local TPostHold* tHold = nullptr;

bool Deliver(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    // Held across PostMessage, so the notifier cannot be replaced during the call. A notifier must
    // therefore not call SetMainFormNotifier from its PostMessage.
    std::shared_lock lock(NotifierLock());
    if (!gNotifier) return false;
    gNotifier->PostMessage(msg, wParam, lParam);
    return true;
}

}  // namespace

void SetMainFormNotifier(IMainFormNotifier* notifier) {
    std::unique_lock lock(NotifierLock());
    gNotifier = notifier;
}

bool PostMainFormMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (tHold != nullptr) {
        const TPostHold::TPost post{msg, wParam, lParam};
        // A burst of the same notice (one per readout) is handled once anyway.
        if (tHold->posts_.empty() || !(tHold->posts_.back() == post)) tHold->posts_.push_back(post);
        return true;
    }
    return Deliver(msg, wParam, lParam);
}

TPostHold::TPostHold() : outer_(tHold) { tHold = this; }

TPostHold::~TPostHold() {
    if (tHold == this) tHold = outer_;
}

void TPostHold::Release() {
    if (tHold != this) return;
    // Unhooked before posting, or PostMainFormMessage would put the messages back into this hold.
    tHold = outer_;
    std::vector<TPost> posts;
    posts.swap(posts_);
    // Catches repeats that were not adjacent when held: A, B, A goes out as A, B.
    std::set<std::tuple<std::uint32_t, std::intptr_t, std::intptr_t>> seen;
    for (const TPost& p : posts)
        if (seen.emplace(p.msg, p.wParam, p.lParam).second) PostMainFormMessage(p.msg, p.wParam, p.lParam);
}

void RemovePendingMessages(TWindowHandle window, std::uint32_t msg) {
    std::shared_lock lock(NotifierLock());
    if (gNotifier) gNotifier->RemovePendingMessages(window, msg);
}

}  // namespace engine
