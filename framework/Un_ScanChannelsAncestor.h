// The base of a driver's channel search and the thread it runs on.
//
// A search is started by MRAPI_RUN_SCAN_OF_CHANNELS: the driver's factory
// creates its TScanChannelsAncestor descendant, which runs its Scan on a
// TChannelScanThread of its own; the thread owns the search and frees it when
// Scan returns. The driver keeps one reference to the current search, which
// MRAPI_STOP_SCAN_OF_CHANNELS asks to stop. Callbacks run on the search
// thread under the search's read lock; the stop flag is an atomic that host
// threads set, also from inside a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "framework/Mrapi.h"

namespace mrapi {

class TScanChannelsAncestor {
public:
    TScanChannelsAncestor(std::int32_t driverNumber, TMrapiChannelFoundCallback channelFound,
                          TMrapiScanStateCallback scanState, TMrapiLogCallback log);
    virtual ~TScanChannelsAncestor() = default;
    TScanChannelsAncestor(const TScanChannelsAncestor&) = delete;
    TScanChannelsAncestor& operator=(const TScanChannelsAncestor&) = delete;

    // The search body, on the search thread.
    virtual void Scan() = 0;

    void ReportStatus(std::uint8_t state, std::string_view text);
    void ReportChannelFound(std::string_view channelSetup, std::string_view channelSetupDescription,
                            std::string_view title);
    // Channel log rules with channel id 0: lines begin "<driver>0: ".
    void Log(std::string_view text);
    bool IsStopRequested() const;
    void SetStopRequested();

private:
    const std::int32_t driverNumber_;
    mutable std::shared_mutex lock_;
    TMrapiChannelFoundCallback channelFound_;
    TMrapiScanStateCallback scanState_;
    TMrapiLogCallback log_;
    // Atomic, not under the lock: a host may ask to stop from inside one
    // of its callbacks, which run under the read lock.
    std::atomic<bool> stop_{false};
};

using TScanChannelsFactory = std::function<std::unique_ptr<TScanChannelsAncestor>(
    TMrapiChannelFoundCallback, TMrapiScanStateCallback, TMrapiLogCallback)>;

// The bodies of the two exports. Run answers false when the search could not
// be created or started.
bool RunScanOfChannels(const TScanChannelsFactory& factory, TMrapiChannelFoundCallback channelFound,
                       TMrapiScanStateCallback scanState, TMrapiLogCallback log);
void StopScanOfChannels();
// Asks every running search to stop and waits until their threads have
// ended (MRAPI_DONE: no search thread may outlive the library).
void EndChannelScans();

// Sends text through a log callback as channel log lines: a carriage return
// ends a line, line feeds are dropped, other control characters become
// blanks, lines hold at most 255 characters, trailing blanks are cut, empty
// lines are not sent, each line begins with `prefix` and ": ". Exceptions of
// the callback are swallowed.
void SendLogLines(const TMrapiLogCallback& log, std::string_view prefix, std::string_view text);
// "<driver number, 2 hex digits><channel id, hex>"
std::string LogPrefix(std::int32_t driverNumber, std::int32_t channelId);

}  // namespace mrapi
