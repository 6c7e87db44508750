// The delayed-freeing thread of a channel list.
//
// Once a second it walks the list from the last channel to the first; a
// channel that is ready (finished, no meter left, occurrences delivered or
// none) is remembered on the first walk that sees it and removed from the
// list on the next one, so a finished channel is freed 1 to 2 seconds after
// it became ready. It wakes every 100 ms only to see whether it must end.
// Owned by the channel list, which stops and joins it before it frees its
// channels; it keeps no reference that outlives a walk except the addresses
// of channels still listed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mrapi {

class TChannel;
class TChannelList;

class TGarbageThread {
public:
    explicit TGarbageThread(TChannelList& list);
    ~TGarbageThread();  // asks to end and joins
    TGarbageThread(const TGarbageThread&) = delete;
    TGarbageThread& operator=(const TGarbageThread&) = delete;

    // One walk (the thread calls it once a second).
    void Walk();

private:
    void Main();

    TChannelList& list_;
    std::vector<const TChannel*> seen_;  // touched by the thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    bool end_ = false;
    std::thread thread_;
};

}  // namespace mrapi
