/*
 * Runs a thread that calls Step about every 100 ms until Terminate. Step paints the next dash or
 * clears the strip, and counts ticks until the indicator goes idle; SetActive restarts that count.
 * Two locks are used: lock_ for the painting state, sleepLock_ for the wait between steps.
 */
#include "host/engine/tasks/Un_ThreadScroll.h"

#include <chrono>
#include <cmath>
#include <mutex>

namespace engine {

TScrollThread::TScrollThread(IStatusStrip* statusBar, int left, int width, std::uint32_t colour)
    : statusBar_(statusBar), left_(left), width_(width), colour_(colour), thread_([this] { Run(); }) {}

TScrollThread::~TScrollThread() {
    Terminate();
    if (thread_.joinable()) thread_.join();
}

void TScrollThread::Terminate() {
    {
        // Setting the flag under the sleep lock keeps it from falling between the thread's check
        // and its wait, where the wake-up would be lost.
        std::lock_guard lock(sleepLock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TScrollThread::Run() {
    using namespace std::chrono_literals;
    std::unique_lock lock(sleepLock_);
    while (!terminated_) {
        if (wake_.wait_for(lock, 100ms, [this] { return terminated_.load(); })) break;
        // Released during the step so that Terminate need not wait for painting.
        lock.unlock();
        Step();
        lock.lock();
    }
}

void TScrollThread::Step() {
    std::unique_lock lock(lock_);
    if (idle_) return;
    const int c = width_ / 10;
    if (statusBar_ != nullptr && statusBar_->Visible()) {
        // With a width of 100, c is 10: each step fills 5 units and moves on by 10. Past the right
        // end the strip is cleared and the dash starts again at left_.
        if (active_ && left_ <= position_ && position_ <= left_ + width_) {
            statusBar_->Fill(position_ + c / 2, position_ + c, colour_);
            position_ += c;
        } else {
            statusBar_->Fill(left_, left_ + width_ + c, -1);
            position_ = left_;
        }
    }
    ++ticks_;
    if (ticks_ > duration_) idle_ = true;
}

void TScrollThread::SetActive(bool active) {
    std::unique_lock lock(lock_);
    active_ = active;
    idle_ = false;
    ticks_ = 0;
}

void TScrollThread::SetDuration(int ms) {
    std::unique_lock lock(lock_);
    // Converts to ticks of 100 ms, so 1000 becomes 10.
    duration_ = static_cast<int>(std::lround(ms / 100.0));
}

void TScrollThread::SetStatusBar(IStatusStrip* statusBar) {
    std::unique_lock lock(lock_);
    if (statusBar_ != nullptr && statusBar_->Visible()) statusBar_->Fill(left_, left_ + width_ + width_ / 10, -1);
    position_ = left_;
    statusBar_ = statusBar;
}

bool TScrollThread::Active() const {
    std::shared_lock lock(lock_);
    return active_;
}
bool TScrollThread::Idle() const {
    std::shared_lock lock(lock_);
    return idle_;
}
int TScrollThread::Position() const {
    std::shared_lock lock(lock_);
    return position_;
}
int TScrollThread::Ticks() const {
    std::shared_lock lock(lock_);
    return ticks_;
}
int TScrollThread::Duration() const {
    std::shared_lock lock(lock_);
    return duration_;
}

}  // namespace engine
