// Channels: the channel object every driver's channel class derives from, with
// its meter queue, occurrences, log and worker thread, and the driver-wide
// channel list with the channel limit, channel reuse and delayed freeing.
//
// Ownership: the list holds its channels by shared_ptr; lookups hand out
// shared_ptrs, so a host call or another channel's thread that still uses a
// channel keeps it alive after the list let go of it. A channel owns its meter
// queue, its occurrences and its thread, and joins the thread when it is
// destroyed: no channel thread outlives its channel. Only the delayed-freeing
// thread and the list's destructor remove channels.
//
// Threads: host threads call the exports, each channel runs its meter loop on
// its own thread, the delayed-freeing thread walks the list. The list, each
// channel, each queue and the running-channel count carry their own
// multi-reader/single-writer locks. Lock order: list, channel, queue, meter.
// No lock is held while a thread pauses or sleeps, nor while the driver's
// Run, Read or CanStart runs. The log callback runs under the channel's read
// lock, so clearing it (write lock) waits for a call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Mrapi.h"
#include "framework/Un_ChannelEventList.h"
#include "framework/Un_ChannelThread.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_MeterList.h"
#include "framework/Un_RequestIdCounter.h"

namespace mrapi {

class TChannelList;
class TGarbageThread;
struct TDefinitionFiles;

// The driver-wide things channels and meters use.
struct TDriverServices {
    const TDriverContract* contract = nullptr;
    TRequestIdCounter* channelIds = nullptr;
    TRequestIdCounter* meterIds = nullptr;
    TPendingMeters* pending = nullptr;
    const TDefinitionFiles* files = nullptr;  // may be null (no definition files)
};

// What a channel is created with (MRAPI_CHANNEL_READOUT_REQUEST, meter scans).
struct TChannelParams {
    TChannelList* list = nullptr;  // the channel takes its id from the list
    TDrvSetup setup;
    std::uint8_t runMode = rmSinglePass;
    std::uint8_t readoutModes[3] = {0, 0, 0};
    TMrapiLogCallback log{};
};

// The running-channel count.
class TRunningReadouts {
public:
    std::int32_t Value() const;
    void Add(std::int32_t delta);

private:
    mutable std::shared_mutex lock_;
    std::int32_t count_ = 0;
};

class TChannel : public std::enable_shared_from_this<TChannel> {
public:
    explicit TChannel(TChannelParams params);
    virtual ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // True when a decoded setup uses the same physical medium as this channel.
    virtual bool UsesSameMedium(const TDrvSetup& setup) const = 0;
    // Starts the thread when it may (see the limit rules in the .cpp).
    virtual void TryStart();
    // State 3 reached: frees a slot of the limit and tries the first waiting channel.
    virtual void Finished();
    // True when a decoded setup addresses the same channel as this one.
    virtual bool IsSameSetup(const TDrvSetup& setup) const = 0;
    // True when the channel may start reading now.
    virtual bool CanStart() const = 0;
    // The channel body on the channel thread. Drivers open their medium,
    // call TChannel::Run (the meter loop) and close the medium.
    virtual void Run();
    // Meter scans override it to set their stop flag; plain channels ignore it.
    virtual void RequestScanStop() {}

    std::int32_t Id() const { return id_; }
    TDrvSetup GetSetup() const;
    template <class T>
    T GetSetupAs() const {
        std::shared_lock lock(lock_);
        return std::any_cast<const T&>(setup_);
    }
    std::uint8_t GetState() const;
    std::uint8_t GetRunMode() const { return runMode_; }
    const std::uint8_t* GetReadoutModes() const { return readoutModes_; }
    TMeterList& GetMeters() { return meters_; }
    TChannelEventList& GetChannelEvents() { return events_; }
    TChannelList& List() const { return *list_; }
    bool HasThread() const;

    // Sends text to the host's log callback line by line.
    void Log(std::string_view text) const;
    // Channel failure before or while opening the medium: every queued meter
    // ends with "Channel error" and a failed readout, and the host is woken;
    // the channel is ending from now on and takes no further meters.
    void FailAllMeters();
    bool AllMetersTerminated() const;

    // Exports and the list.
    void SetState(std::uint8_t state);
    void ClearLog();
    void SetLog(TMrapiLogCallback log);
    // Queues a meter unless the thread has decided to end or has ended (it
    // would never be read); false then.
    bool AppendMeter(const std::shared_ptr<TMeter>& meter);
    // Reuse by a new request: collecting again, or reading and reopened;
    // false when the channel cannot be reused (held by another request, or
    // its thread is ending).
    enum class TReuse { Reused, Held, Ended };
    TReuse Reuse(TMrapiLogCallback log);
    // Copies the next undelivered occurrence; true when more remain.
    bool GetNextEvent(TMrapiEvent& event);
    // Ready for freeing: finished, no meter, occurrences delivered or none.
    bool ReadyForFreeing() const;
    // The end at MRAPI_DONE: terminates every meter and joins the thread.
    void Shutdown();

    // The pause between two passes of a complete run.
    static constexpr std::int32_t kRepeatDelayMs = 8000;

protected:
    // For test drivers: a shorter pause between passes.
    void SetRepeatDelay(std::int32_t ms) { repeatDelayMs_ = ms; }
    std::shared_mutex& Lock() const { return lock_; }
    TChannelThread& Thread() { return thread_; }

private:
    void ThreadMain();
    void StartReading(bool counted);

    TChannelList* const list_;
    const std::int32_t id_;
    const TDrvSetup setup_;
    const std::uint8_t runMode_;
    std::uint8_t readoutModes_[3];
    std::atomic<std::int32_t> repeatDelayMs_{kRepeatDelayMs};

    mutable std::shared_mutex lock_;
    std::uint8_t state_ = csCollecting;
    TMrapiLogCallback log_{};
    bool hasThread_ = true;
    bool ending_ = false;   // the meter loop decided to end, or the channel failed; nothing more is queued
    bool counted_ = false;  // the start took a slot of the running-channel count

    std::mutex startLock_;  // one TryStart at a time
    TMeterList meters_;
    TChannelEventList events_;
    TChannelThread thread_;
};

class TChannelList {
public:
    // Reads the channel limit and starts the delayed-freeing thread.
    TChannelList(TDriverServices services, std::int32_t limit);
    // Stops the delayed-freeing thread, ends every channel thread and frees
    // every channel with its meters.
    ~TChannelList();
    TChannelList(const TChannelList&) = delete;
    TChannelList& operator=(const TChannelList&) = delete;

    static constexpr std::int32_t kDefaultLimit = 32;

    const TDriverServices& Services() const { return services_; }
    std::int32_t Limit() const { return limit_; }
    TRunningReadouts& Running() { return running_; }
    std::int32_t NextChannelId() { return services_.channelIds->Next(); }

    // The channel request: -1 when the limit is reached or the channel is
    // held by another request; else the id of the new or reused channel.
    std::int32_t RequestChannel(const TDrvSetup& setup, std::uint8_t runMode, const std::uint8_t readoutModes[3],
                                TMrapiLogCallback log);
    // Appends a channel made elsewhere (meter scans), ignoring the limit.
    void Append(std::shared_ptr<TChannel> channel);
    std::int32_t IndexOfSetup(const TDrvSetup& setup, std::uint8_t runMode, const std::uint8_t readoutModes[3]) const;
    std::shared_ptr<TChannel> FindChannel(std::int32_t id) const;
    std::shared_ptr<TChannel> FindWaitingChannel() const;
    bool BelowChannelLimit() const;
    // False while another channel that shares channel's medium is reading
    // (states 2 and 4).
    bool IsMediumFree(const TChannel& channel) const;
    std::int32_t Count() const;
    // EListError "Channel index is out of range" outside 0..Count()-1.
    std::shared_ptr<TChannel> GetChannel(std::int32_t index) const;
    void Delete(std::int32_t index);
    // Removes that channel, when still listed; it is freed once unused.
    void Delete(const TChannel* channel);
    std::vector<std::shared_ptr<TChannel>> Snapshot() const;
    bool Closing() const { return closing_.load(); }

private:
    std::int32_t IndexOfSetupLocked(const TDrvSetup& setup, std::uint8_t runMode,
                                    const std::uint8_t readoutModes[3]) const;
    bool BelowChannelLimitLocked() const;

    TDriverServices services_;
    const std::int32_t limit_;
    TRunningReadouts running_;
    std::atomic<bool> closing_{false};
    mutable std::shared_mutex lock_;
    std::vector<std::shared_ptr<TChannel>> items_;
    std::unique_ptr<TGarbageThread> garbage_;
};

}  // namespace mrapi
