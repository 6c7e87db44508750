/*
 * Runs the driver side of one metering point's readout: the constructor acquires the driver,
 * RequestReadout starts an attempt, and the destructor releases the driver.
 */
#include "host/engine/tasks/Un_Meters.h"

#include "framework/Un_MrapiDateTime.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/tasks/Un_Task.h"
#include "host/engine/definitions/Unit_Counter.h"
#include "platform/Pl_Utf.h"

namespace engine {

TMeter::TMeter(const TMeterRow& row, std::int64_t taskId, std::int32_t retryCount)
    : retry(retryCount), row_(row), taskId_(taskId) {
    // When this fails the constructor throws and the destructor does not run, so a driver that was
    // never acquired is not released.
    module_ = AcquireDriver(ApplicationWindowHandle(), row_.driverId, 0);
    if (module_ == nullptr)
        throw mrapi::EMrapiError("Driver \"" + row_.driverName +
                                 "\" is not completely installed. Contact driver supplier.");
}

TMeter::~TMeter() { ReleaseDriver(module_); }

void TMeter::RequestReadout(TDbConnection& db) {
    // The budget is tested before it is spent: starting from 2, and with nobody else changing it,
    // three calls go ahead and the fourth throws. An attempt counts even if a later step of it
    // fails.
    if (retry < 0) throw std::runtime_error("Driver \"" + row_.driverName + "\" doesn't work properly");
    --retry;
    startTime = LocalNow();
    const std::u16string meterSetup = platform::Utf8ToUtf16(LoadMeterSetup(static_cast<std::int32_t>(row_.idMst), db));
    if (!MrapiGetMeterInfo(row_.driverId, 0, meterSetup.c_str(), mqSetupValid))
        throw EMeterSetupInvalid("Setup is invalid.");
    const std::u16string counters =
        platform::Utf8ToUtf16(BuildCountersSetup(static_cast<std::int32_t>(row_.idMst), db));
    if (!event_) event_ = std::make_unique<platform::TEvent>();
    // Locals take the driver's output, so a refused request leaves requestId and maxDuration as
    // they were.
    std::int32_t id = -1;
    std::int32_t ms = 0;
    if (!MrapiMeterReadoutRequest(module_, channelRequest, meterSetup.c_str(), counters.c_str(), event_->Handle(),
                                  &id, &ms))
        throw mrapi::EMrapiError("Meter with site id \"" + row_.site + "\" couldn'd be read.");
    requestId = id;
    maxDuration = ms / mrapi::kMillisecondsPerDay;
    requested = true;
}

}  // namespace engine
