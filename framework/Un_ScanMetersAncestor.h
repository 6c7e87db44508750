// The base of a driver's meter-scan channel.
//
// A meter scan is a channel of the channel list (id, thread, meter queue,
// log) created by MRAPI_RUN_SCAN_OF_METERS with run mode 0 and readout modes
// 1, 0, 0. It derives from the driver's own channel class, given as the
// template argument, and adds the host's three scan callbacks and a stop flag.
// The driver's TScanningChannel implements the scan in Run, on the channel's
// thread. Callbacks run on that thread under the scan's read lock; the stop
// flag is set by host threads (MRAPI_STOP_SCAN_OF_METERS) under its write lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string_view>

#include "framework/Mrapi.h"
#include "framework/Un_ChannelList.h"
#include "framework/Un_DriverContract.h"

namespace mrapi {

// The callbacks and the stop flag, apart from the channel class.
class TMeterScanReports {
public:
    explicit TMeterScanReports(const TMeterScanCallbacks& callbacks) : callbacks_(callbacks) {}

    void ReportStatus(std::uint8_t state, std::string_view text) const;
    void ReportMeterFound(std::string_view meterSetup, std::string_view meterSetupDescription,
                          std::int32_t meterType, std::string_view meterId, std::string_view customerId,
                          std::string_view summary, std::string_view siteFields) const;
    void ReportMeterReadout(std::int32_t meterRequestId, const TMrapiMeterReadout& readout) const;
    bool IsStopRequested() const;
    void SetStopRequested();

private:
    mutable std::shared_mutex lock_;
    const TMeterScanCallbacks callbacks_;
    // Atomic, not under the lock: a host may ask to stop from inside one
    // of its callbacks, which run under the read lock.
    std::atomic<bool> stop_{false};
};

template <class TDriverChannel>
class TScanningChannelAncestor : public TDriverChannel, public TMeterScanReports {
public:
    TScanningChannelAncestor(TChannelParams params, const TMeterScanCallbacks& callbacks)
        : TDriverChannel(ScanParams(std::move(params))), TMeterScanReports(callbacks) {}

    // The scan body.
    void Run() override = 0;
    void RequestScanStop() override { SetStopRequested(); }

    // A scan always reads current values once.
    static TChannelParams ScanParams(TChannelParams params) {
        params.runMode = rmSinglePass;
        params.readoutModes[0] = romCurrentValues;
        params.readoutModes[1] = romNone;
        params.readoutModes[2] = romNone;
        return params;
    }
};

}  // namespace mrapi
