// A host meter job: one metering point of a task run, from its driver
// request to the storing of what came back. It owns the completion event that
// the driver sets and holds its driver acquired while it lives. Used by the
// scheduler thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Mrapi.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "platform/Pl_Event.h"

namespace engine {

class TDbConnection;

class EMeterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run's row of one metering point.
struct TMeterRow {
    std::int64_t idMst = 0;
    std::int64_t idChn = 0;
    std::int32_t driverId = 0;
    std::string driverName;
    std::string site;
    std::string customerName;
};

class TMeter {
public:
    // Acquires the driver; EMrapiError "Driver "%s" is not completely
    // installed. Contact driver supplier." when it cannot be had.
    TMeter(const TMeterRow& row, std::int64_t taskId, std::int32_t retryCount);
    ~TMeter();  // releases the driver
    TMeter(const TMeter&) = delete;
    TMeter& operator=(const TMeter&) = delete;

    // One attempt: meter setup, counters selection, then the driver request
    // on the job's channel request.
    void RequestReadout(TDbConnection& db);

    std::int64_t IdMst() const { return row_.idMst; }
    std::int64_t IdChn() const { return row_.idChn; }
    std::int32_t DriverID() const { return row_.driverId; }
    const std::string& DriverName() const { return row_.driverName; }
    const std::string& Site() const { return row_.site; }
    const std::string& CustomerName() const { return row_.customerName; }
    std::int64_t TaskId() const { return taskId_; }
    TModuleHandle Module() const { return module_; }
    // The completion event the driver sets; made with the first request, so
    // only meters being read hold a descriptor.
    const platform::TEvent& Event() const { return *event_; }

    std::int32_t retry;
    std::int32_t channelRequest = -1;
    std::int32_t requestId = -1;
    double maxDuration = 0;  // days
    double startTime = 0;    // local
    bool requested = false;

private:
    TMeterRow row_;
    std::int64_t taskId_;
    TModuleHandle module_ = nullptr;
    std::unique_ptr<platform::TEvent> event_;
};

// The jobs of a run, owning them; removing an entry frees the job.
using TMeterList = std::vector<std::unique_ptr<TMeter>>;

}  // namespace engine
