// The worker thread of one channel.
//
// Created suspended: no OS thread exists until the first Start. Start either
// lets a new thread run or wakes a paused one. Pausing is two steps so that a
// start is never lost: the channel marks the thread pausing while it holds its
// own lock (the same lock under which a start is decided), then waits without
// any lock; a Start that comes in between leaves a token and the wait returns
// at once. The paused flag is set by the first pause and never cleared.
//
// The owner (the channel) joins the thread in its destructor, so the thread
// never outlives the channel it runs. Every wait of the thread ends early when
// the owner asks it to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mrapi {

class TChannelThread {
public:
    enum class TStatus { Created, Running, Paused, Ended };

    explicit TChannelThread(std::function<void()> body);
    ~TChannelThread();  // asks to end and joins
    TChannelThread(const TChannelThread&) = delete;
    TChannelThread& operator=(const TChannelThread&) = delete;

    // Starts a created thread or wakes a paused one; nothing otherwise.
    void Start();
    TStatus Status() const;
    bool WasPaused() const;

    // On the thread: the first step of a pause (under the owner's lock), then
    // the wait (under no lock). WaitStart answers false when asked to end.
    void MarkPausing();
    bool WaitStart();
    // Sleeps; false when asked to end meanwhile.
    bool Sleep(std::chrono::milliseconds duration);

    void RequestEnd();
    bool EndRequested() const;
    // Waits until the thread has ended (nothing when it never started).
    void Join();

private:
    void Main();

    std::function<void()> body_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    TStatus status_ = TStatus::Created;
    bool paused_ = false;
    bool startToken_ = false;
    bool end_ = false;
    std::thread thread_;
};

}  // namespace mrapi
