// The activity indicator: a low-priority thread that, every 100 ms, steps a
// short moving dash pattern through a strip of the view's status bar while
// something goes on, and clears the strip when it stops. The engine computes
// the steps; the status bar (a window, attached by the view) paints them and
// must hand the painting to its own thread. All fields are guarded by the
// indicator's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace engine {

// What an indicator paints on: filled rectangles of the strip (y 6 to 15).
class IStatusStrip {
public:
    virtual ~IStatusStrip() = default;
    virtual bool Visible() const = 0;
    // colour < 0: the status bar's own colour.
    virtual void Fill(int fromX, int toX, std::int64_t colour) = 0;
};

class TScrollThread {
public:
    TScrollThread(IStatusStrip* statusBar, int left, int width, std::uint32_t colour);
    ~TScrollThread();  // terminates and waits for the thread
    TScrollThread(const TScrollThread&) = delete;
    TScrollThread& operator=(const TScrollThread&) = delete;

    void SetActive(bool active);
    void SetDuration(int ms);
    void SetStatusBar(IStatusStrip* statusBar);
    void Terminate();

    // One step, as the thread does every 100 ms (tests call it directly).
    void Step();

    bool Active() const;
    bool Idle() const;
    int Position() const;
    int Ticks() const;
    int Duration() const;

private:
    void Run();

    mutable std::shared_mutex lock_;
    IStatusStrip* statusBar_;
    const int left_;
    const int width_;
    const std::uint32_t colour_;
    bool active_ = false;
    bool idle_ = true;
    int position_ = 0;
    int ticks_ = 0;
    int duration_ = 10;
    std::atomic<bool> terminated_{false};
    // Wakes the thread's 100 ms sleep at Terminate, so that a stop waits for
    // no tick.
    std::mutex sleepLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace engine
