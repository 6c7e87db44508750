/*
 * Removes finished channels from a channel list on a background thread, in two passes: one walk
 * notes the address of a ready channel, a later one deletes it. The mutex guards only the end
 * flag, and a walk runs without it.
 */
#include "framework/Un_GarbageThread.h"

#include <algorithm>
#include <chrono>

#include "framework/Un_ChannelList.h"

namespace mrapi {

TGarbageThread::TGarbageThread(TChannelList& list) : list_(list) { thread_ = std::thread([this] { Main(); }); }

TGarbageThread::~TGarbageThread() {
    {
        // Setting the flag under the mutex keeps the wake-up from slipping in between the thread's
        // test and its wait.
        std::lock_guard lock(mutex_);
        end_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TGarbageThread::Main() {
    using namespace std::chrono_literals;
    for (;;) {
        for (int step = 0; step < 10; ++step) {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, 100ms, [this] { return end_; })) return;
        }
        Walk();
    }
}

void TGarbageThread::Walk() {
    // The snapshot holds the channels alive, so deleting from the list disturbs neither this loop
    // nor the pointers in it.
    const auto channels = list_.Snapshot();
    // Forget channels no longer listed, so a reused address is never taken
    // for one seen before.
    std::erase_if(seen_, [&](const TChannel* c) {
        return std::none_of(channels.begin(), channels.end(), [c](const auto& ch) { return ch.get() == c; });
    });
    for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
        TChannel* channel = it->get();
        if (!channel->ReadyForFreeing()) continue;
        const auto pos = std::find(seen_.begin(), seen_.end(), channel);
        if (pos == seen_.end()) {
            seen_.push_back(channel);
        } else {
            seen_.erase(pos);
            list_.Delete(channel);
        }
    }
}

}  // namespace mrapi
