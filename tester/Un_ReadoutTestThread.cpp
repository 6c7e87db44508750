/*
 * Runs one meter request on its own thread: it polls the meter's state while waiting for the
 * driver's event, then hands over to PrintMeterReadouts. Start launches Execute, which wraps Run
 * so that its early returns and its exceptions alike lead to the dash line, the driver release and
 * the finished callback. Terminate only sets a flag, which Run notices at its next Aborted call.
 */
#include "tester/Un_ReadoutTestThread.h"

#include <exception>

#include "framework/Un_MrapiStrings.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"

namespace tester {

TReadoutTestThread::TReadoutTestThread(TRequest request, platform::TEvent event, TLineSink sink,
                                       std::function<void(const std::string&)> status,
                                       std::function<void()> finished)
    : request_(std::move(request)),
      event_(std::move(event)),
      sink_(std::move(sink)),
      status_(std::move(status)),
      finished_(std::move(finished)) {}

// The join keeps the worker off members being destroyed. The finished callback runs on that
// worker, so it must not destroy this object.
TReadoutTestThread::~TReadoutTestThread() {
    Terminate();
    WaitFor();
}

void TReadoutTestThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TReadoutTestThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

int TReadoutTestThread::WaitCount(std::int32_t maxDuration) {
    // A duration of 0 or below would count down past 0 and wait forever.
    if (maxDuration <= 0) return 1;
    // Rounds up to whole slices: 100 gives 1, 101 gives 2, 250 gives 3.
    return (maxDuration - 1) / 100 + 1;
}

bool TReadoutTestThread::Aborted() {
    if (!terminated_) return false;
    engine::MrapiAbortMeterReadout(request_.module, request_.meterRequestId);
    return true;
}

void TReadoutTestThread::ShowState() {
    std::uint8_t state = 0;
    TMrapiShortString<63> text{};
    engine::MrapiGetMeterState(request_.module, request_.meterRequestId, &state, &text);
    status_(mrapi::ReadShortString(text));
}

void TReadoutTestThread::Run() {
    sink_("Reading in progress ", clWindowText);
    int waits = WaitCount(request_.maxDuration);
    bool signalled = false;
    for (;;) {
        if (Aborted()) return;
        ShowState();
        signalled = event_.Wait(std::chrono::milliseconds(100));
        if (signalled) break;
        if (--waits == 0) break;
    }
    ShowState();
    if (!signalled) {
        // Asked before the timeout is reported, so a stop by the user is not shown as a driver
        // that doesn't work.
        if (Aborted()) return;
        engine::MrapiAbortMeterReadout(request_.module, request_.meterRequestId);
        sink_(DriverNotWorkingText(request_.driverName), clWindowText);
        return;
    }
    PrintMeterReadouts(request_.module, request_.channelRequestId, request_.meterRequestId, nullptr,
                       request_.driverName, sink_, [this] { return Aborted(); });
}

void TReadoutTestThread::Execute() {
    try {
        Run();
    } catch (const std::exception& e) {
        sink_(e.what(), clRed);
    } catch (...) {
        sink_("Unknown error in the reading thread", clRed);
    }
    sink_(Dashes(54), clWindowText);
    // Comes after Run's last driver call, since the module may not be used once released.
    engine::ReleaseDriver(request_.module);
    if (finished_) finished_();
}

}  // namespace tester
