// The simulation driver's meter scan: one generated meter per meter type of
// the driver, each reported to the host and read at once with the simulated
// meter read. Runs on the scanning channel's thread.
#pragma once

#include <memory>
#include <mutex>

#include "drivers/simulation/Un_Main.h"
#include "framework/Un_ScanMetersAncestor.h"

namespace sml {

class TScanningChannel : public mrapi::TScanningChannelAncestor<TMrapiChannel> {
public:
    TScanningChannel(mrapi::TChannelParams params, const mrapi::TMeterScanCallbacks& callbacks);
    void Run() override;
    // Also aborts the meter being read, so the stop is not held up by its delay.
    void RequestScanStop() override;

private:
    std::mutex currentLock_;
    std::shared_ptr<mrapi::TMeter> current_;
};

}  // namespace sml
