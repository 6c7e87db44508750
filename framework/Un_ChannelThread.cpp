/*
 * Runs one body on a worker thread and passes it start, pause and end signals through one mutex
 * and condition variable. Start creates the thread or leaves startToken_ for WaitStart, while
 * RequestEnd sets end_, which stays set and wakes both WaitStart and Sleep. The body has to return
 * by itself once these answer false, because Join only waits for it.
 */
#include "framework/Un_ChannelThread.h"

#include <utility>

namespace mrapi {

TChannelThread::TChannelThread(std::function<void()> body) : body_(std::move(body)) {}

TChannelThread::~TChannelThread() {
    RequestEnd();
    Join();
}

void TChannelThread::Start() {
    std::lock_guard lock(mutex_);
    if (end_) return;
    if (status_ == TStatus::Created) {
        status_ = TStatus::Running;
        // Main begins by taking mutex_ in EndRequested, so the new thread cannot reach body_
        // before its handle is stored in thread_ and Start lets go of the lock.
        thread_ = std::thread([this] { Main(); });
    } else if (status_ == TStatus::Paused) {
        status_ = TStatus::Running;
        startToken_ = true;
        wake_.notify_all();
    }
}

TChannelThread::TStatus TChannelThread::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool TChannelThread::WasPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void TChannelThread::MarkPausing() {
    std::lock_guard lock(mutex_);
    if (status_ == TStatus::Running) status_ = TStatus::Paused;
    paused_ = true;
}

bool TChannelThread::WaitStart() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return startToken_ || end_; });
    startToken_ = false;
    return !end_;
}

bool TChannelThread::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return end_; });
}

void TChannelThread::RequestEnd() {
    std::lock_guard lock(mutex_);
    end_ = true;
    wake_.notify_all();
}

bool TChannelThread::EndRequested() const {
    std::lock_guard lock(mutex_);
    return end_;
}

void TChannelThread::Join() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        // The handle is moved out and the lock dropped before joining, because Main needs mutex_
        // to set Ended; joining under the lock would deadlock.
        t = std::move(thread_);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();  // only the owner's last reference dropped on its own thread
    else
        t.join();
}

void TChannelThread::Main() {
    if (!EndRequested()) body_();
    std::lock_guard lock(mutex_);
    status_ = TStatus::Ended;
}

}  // namespace mrapi
