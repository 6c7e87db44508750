// Meter requests: the meter object every driver's meter class derives from,
// the meter queue of a channel and the driver-wide registry of pending
// meter requests.
//
// Ownership: a meter is held by shared_ptr in its channel's queue and in the
// registry; "freeing" a meter removes it from both, and the object goes when
// the last holder (a host call or the channel thread in progress) lets go, so
// no thread ever touches a freed meter. A meter refers to its channel weakly.
//
// Threads: host threads call the Get*/Abort members through the exports while
// the channel thread reads the meter. Every meter, queue and the registry
// carries its own multi-reader/single-writer lock; the flags live under the
// meter's lock. A meter being read (busy) is never freed by a host call: a
// fetch or abort marks it, and ReadFinished frees it when the reading returns.
// Lock order: channel, queue, meter; the registry lock is never held while
// another is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_EventList.h"
#include "framework/Un_ResultList.h"

namespace mrapi {

class TChannel;
class TPendingMeters;
struct TDefinitionFiles;

// What a meter is created with (MRAPI_METER_READOUT_REQUEST).
struct TMeterParams {
    std::shared_ptr<TChannel> channel;
    std::int32_t id = 0;  // from the driver's meter id counter
    TDrvSetup setup;
    std::unique_ptr<TCounterList> counters;
    std::int32_t event = -1;  // the host's eventfd; -1 none
    std::int32_t meterType = 0;
    std::string meterTypeName;
    TPendingMeters* registry = nullptr;
    const TDefinitionFiles* files = nullptr;  // for NewResult; may be null
    std::string driverName;                   // identification name, for log lines
};

class TMeter : public std::enable_shared_from_this<TMeter> {
public:
    explicit TMeter(TMeterParams params);
    virtual ~TMeter() = default;
    TMeter(const TMeter&) = delete;
    TMeter& operator=(const TMeter&) = delete;

    // The longest reading time in milliseconds.
    virtual std::int32_t MaxDuration() const = 0;
    // The driver's reading, on the channel thread; it ends by calling
    // TMeter::Read(), the framework's end of a reading, also when it fails.
    virtual void Read();

    std::int32_t Id() const { return id_; }
    std::shared_ptr<TChannel> GetChannel() const { return channel_.lock(); }
    const TDrvSetup& GetSetup() const { return setup_; }  // never changes after creation
    template <class T>
    const T& GetSetupAs() const {
        return std::any_cast<const T&>(setup_);
    }
    std::uint8_t GetRunMode() const;
    // A driver that cannot repeat failed meters reads them once.
    void SetRunMode(std::uint8_t runMode);
    const std::uint8_t* GetReadoutModes() const { return readoutModes_; }
    std::int32_t MeterType() const { return meterType_; }
    const std::string& MeterTypeName() const { return meterTypeName_; }
    std::int32_t EventHandle() const { return event_; }

    TResultList& GetResults() { return results_; }
    TEventList& GetEvents() { return events_; }
    TCounterList& GetCounters() { return *counters_; }

    std::uint8_t GetState() const;
    void SetState(std::uint8_t state);
    // The abort test of long exchanges: aborted, fetched or finally read.
    bool IsTerminated() const;
    bool IsAborted() const;
    bool IsBusy() const;
    // Flagged for the next pass of a complete run and not ended since.
    bool IsRepeatPending() const;
    // The channel's log.
    void Log(std::string_view text) const;

    // A prefilled result of the meter type (EMrapiError for a corrupted
    // definition file); answers its index.
    std::int32_t NewResult();
    // Filters a filled result by the counters selection.
    void ApplyCountersSetup(std::int32_t resultIndex);

    // Host side (the exports).
    TMrapiReadoutResult GetReadout(TMrapiMeterReadout& readout);
    bool GetNextEvent(TMrapiEvent& event);
    void Abort();

    // Channel-thread side (the meter loop and the channel failure).
    // Marks the meter busy and "Being read" unless it is terminated or
    // flagged for repeat; false when it was not taken.
    bool TryBeginRead();
    void ClearRepeat();
    // Runs the driver's reading; an exception leaving it becomes a failed
    // reading with an error occurrence, so the host is not left waiting.
    void RunRead();
    void ReadFinished();
    // Channel failure: state 8, an empty failed result, the host's event;
    // nothing for a meter already ended or being read.
    void FailByChannel();
    // The end of the driver (MRAPI_DONE): no further reading, no event.
    void Terminate();

    // The meter's lock: a driver holds it (unique) while it fills the slots
    // of a result in place, so that a host fetch never copies half a result.
    std::shared_mutex& Lock() const { return lock_; }
    // The definition files given at creation; null where none were.
    const TDefinitionFiles* Files() const { return files_; }

private:
    void SignalLocked();
    // Removes the meter from the registry and from its channel's queue.
    void Free();

    const std::int32_t id_;
    const std::weak_ptr<TChannel> channel_;
    std::uint8_t runMode_;  // under lock_
    std::uint8_t readoutModes_[3];
    const TDrvSetup setup_;
    const std::unique_ptr<TCounterList> counters_;
    const std::int32_t event_;
    const std::int32_t meterType_;
    const std::string meterTypeName_;
    TPendingMeters* const registry_;
    const TDefinitionFiles* const files_;
    const std::string driverName_;

    TEventList events_;
    TResultList results_;

    mutable std::shared_mutex lock_;
    std::uint8_t state_ = msWaiting;
    bool terminated_ = false;
    bool busy_ = false;
    bool repeat_ = false;
    bool aborted_ = false;
    bool freeAfterRead_ = false;  // a fetch would have freed it while busy
    bool signalled_ = false;
    bool readEnded_ = false;  // the framework's end ran for the current reading
};

// The meter queue of one channel, in arrival order.
class TMeterList {
public:
    void Add(std::shared_ptr<TMeter> meter);
    bool Remove(const TMeter* meter);
    std::int32_t Count() const;
    // EListError "Readout index is out of range" outside 0..Count()-1.
    std::shared_ptr<TMeter> GetMeter(std::int32_t index) const;
    // The next meter to read, already marked busy; none when the queue holds
    // nothing to read. repeatDue: no meter left but some were flagged for a
    // repeat pass (their flags are then cleared).
    std::shared_ptr<TMeter> NextMeterToRead(bool& repeatDue) const;
    bool AllTerminated() const;
    // Sets the state of every queued meter.
    void SetAllStates(std::uint8_t state);
    std::vector<std::shared_ptr<TMeter>> Snapshot() const;
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<std::shared_ptr<TMeter>> items_;
};

// Every meter request not yet freed, in creation order.
class TPendingMeters {
public:
    void Add(std::shared_ptr<TMeter> meter);
    void Remove(const TMeter* meter);
    std::shared_ptr<TMeter> Find(std::int32_t id) const;
    std::int32_t Count() const;
    void Clear();

private:
    mutable std::shared_mutex lock_;
    std::vector<std::shared_ptr<TMeter>> items_;
};

}  // namespace mrapi
