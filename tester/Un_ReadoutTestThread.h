// The worker of the tester's readout test: waits for the driver to finish
// one meter request (showing the meter's state every 100 ms), fetches and
// prints its readouts, then its channel and meter occurrences. Terminate()
// makes it abort the request at its next step. It owns the request's event
// and the driver use taken by the start command, and ends that use when it
// ends. No windows: lines go to the sink, states to the status callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "platform/Pl_Event.h"
#include "tester/Un_TesterPrint.h"

namespace tester {

class TReadoutTestThread {
public:
    struct TRequest {
        engine::TModuleHandle module = nullptr;
        std::int32_t channelRequestId = -1;
        std::int32_t meterRequestId = -1;
        std::int32_t maxDuration = 0;  // ms
        std::string driverName;        // for "Driver "%s" doesn't work properly"
    };
    // finished runs last on the worker, after the closing dash line.
    TReadoutTestThread(TRequest request, platform::TEvent event, TLineSink sink,
                       std::function<void(const std::string&)> status, std::function<void()> finished);
    ~TReadoutTestThread();  // terminates and waits
    TReadoutTestThread(const TReadoutTestThread&) = delete;
    TReadoutTestThread& operator=(const TReadoutTestThread&) = delete;

    void Start();
    void Terminate() { terminated_ = true; }
    void WaitFor();

    // (maxDuration - 1) div 100 + 1, at least one wait of 100 ms.
    static int WaitCount(std::int32_t maxDuration);

private:
    void Execute();
    void Run();
    bool Aborted();  // aborts the request when termination was asked for
    void ShowState();

    TRequest request_;
    platform::TEvent event_;
    TLineSink sink_;
    std::function<void(const std::string&)> status_;
    std::function<void()> finished_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

}  // namespace tester
