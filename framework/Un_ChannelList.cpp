/*
 * Runs channels from request to release. RequestChannel reuses a matching channel or creates one,
 * meters are queued on it, and SetState(csCompleted) leads through TryStart and StartReading to
 * the worker thread. That thread loops in Run, pauses while the host is still collecting, and ends
 * in ThreadMain, which sets csFinished; Finished then returns the slot in the running count and
 * tries a waiting channel. The list lock is taken before a channel lock, so code holding a
 * channel's lock must not call list methods that lock the list.
 */
#include "framework/Un_ChannelList.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "framework/Un_GarbageThread.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ScanChannelsAncestor.h"
#include "framework/Un_TimeZoneYearList.h"

namespace mrapi {

// ---------------------------------------------------------------------------
// TRunningReadouts

std::int32_t TRunningReadouts::Value() const {
    std::shared_lock lock(lock_);
    return count_;
}

void TRunningReadouts::Add(std::int32_t delta) {
    std::unique_lock lock(lock_);
    count_ += delta;
}

// ---------------------------------------------------------------------------
// TChannel

TChannel::TChannel(TChannelParams params)
    : list_(params.list),
      id_(params.list->NextChannelId()),
      setup_(std::move(params.setup)),
      runMode_(params.runMode),
      log_(params.log),
      thread_([this] { ThreadMain(); }) {
    // Runs after thread_ is constructed, which is fine because the worker waits for Start, and
    // StartReading calls that only once the channel is completed.
    std::memcpy(readoutModes_, params.readoutModes, sizeof readoutModes_);
}

TChannel::~TChannel() {
    // Normally the thread has ended long before; at the end of the driver
    // the list has joined it. Either way it must not run on past us.
    thread_.RequestEnd();
    thread_.Join();
}

TDrvSetup TChannel::GetSetup() const {
    std::shared_lock lock(lock_);
    return setup_;
}

std::uint8_t TChannel::GetState() const {
    std::shared_lock lock(lock_);
    return state_;
}

bool TChannel::HasThread() const {
    std::shared_lock lock(lock_);
    return hasThread_;
}

void TChannel::SetState(std::uint8_t state) {
    {
        // The lock ends with this block because TryStart and Finished take it again, and a
        // shared_mutex must not be locked twice by one thread.
        std::unique_lock lock(lock_);
        state_ = state;
    }
    if (state == csCompleted) TryStart();
    if (state == csFinished) Finished();
}

// Starts only a thread that is new or paused and a channel the host has
// completed. Under the limit a new start takes a slot of the running count
// when the driver agrees (CanStart); without a limit, with the count already
// at the limit, or for a thread that paused before, it starts uncounted.
void TChannel::TryStart() {
    std::lock_guard start(startLock_);
    if (list_->Closing()) return;
    bool wasPaused = false;
    {
        std::shared_lock lock(lock_);
        if (!hasThread_ || ending_ || state_ != csCompleted) return;
        const auto status = thread_.Status();
        if (status != TChannelThread::TStatus::Created && status != TChannelThread::TStatus::Paused) return;
        // Read under the same lock as the status, then used after the lock is dropped;
        // StartReading checks the state and status again for that reason.
        wasPaused = thread_.WasPaused();
    }
    const std::int32_t limit = list_->Limit();
    // With a limit of 2 and one counted channel, a new channel goes on to CanStart and raises the
    // count to 2. The next one finds 2 >= 2 and starts here without CanStart being asked.
    if (limit == 0 || list_->Running().Value() >= limit || wasPaused) {
        StartReading(false);
        return;
    }
    // Called without the channel's lock, since a driver may ask the list here, for example through
    // IsMediumFree, which locks the list and then other channels. On false the state stays
    // csCompleted, so FindWaitingChannel can still find this channel when another one finishes.
    if (!CanStart()) return;
    StartReading(true);
}

void TChannel::StartReading(bool counted) {
    {
        std::unique_lock lock(lock_);
        const auto status = thread_.Status();
        // Between TryStart's check and this lock the host may have reopened the channel or the
        // worker may have ended, so every condition is tested once more before anything changes.
        if (!hasThread_ || ending_ || state_ != csCompleted ||
            (status != TChannelThread::TStatus::Created && status != TChannelThread::TStatus::Paused))
            return;
        state_ = csReading;
        // An uncounted start leaves counted_ as it was. A channel that took a slot, paused and
        // resumed therefore still holds that one slot and gives it back once in Finished.
        if (counted) {
            counted_ = true;
            list_->Running().Add(1);
        }
        thread_.Start();
    }
}

void TChannel::Finished() {
    bool wasCounted = false;
    {
        std::unique_lock lock(lock_);
        wasCounted = counted_;
        // Cleared while it is read, so a second call to Finished cannot lower the count twice.
        counted_ = false;
    }
    if (wasCounted) list_->Running().Add(-1);
    // Runs on the ending channel's thread with no channel lock held, because the search locks the
    // list and then each channel. The shared_ptr keeps the found channel alive during TryStart.
    if (auto waiting = list_->FindWaitingChannel()) waiting->TryStart();
}

void TChannel::ThreadMain() {
    try {
        Run();
    } catch (const std::exception& e) {
        // The channel ends; its meters that were never read fail now instead
        // of leaving the host waiting for their longest duration.
        events_.Add(ooChannel, otError, 0, e.what(), UTCNow());
        FailAllMeters();
    } catch (...) {
        events_.Add(ooChannel, otError, 0, "Unknown error", UTCNow());
        FailAllMeters();
    }
    {
        // Set before csFinished is published: ReadyForFreeing wants both, and from here on
        // AppendMeter and Reuse refuse the channel.
        std::unique_lock lock(lock_);
        hasThread_ = false;
        ending_ = true;
    }
    SetState(csFinished);
}

void TChannel::Run() {
    enum class TNext { Read, Pause, Repeat, End };
    for (;;) {
        std::shared_ptr<TMeter> meter;
        TNext next;
        {
            // The decision and the state it rests on are one step: a request
            // that reopens the channel, a start and a queued meter all take
            // this lock, so none of them falls between decision and action.
            std::unique_lock lock(lock_);
            bool repeatDue = false;
            // Queued meters come before every other case, even an end request, so RequestEnd alone
            // does not drop them. Shutdown calls Terminate on the meters first.
            meter = meters_.NextMeterToRead(repeatDue);
            if (meter) {
                next = TNext::Read;
            } else if (thread_.EndRequested()) {
                ending_ = true;
                next = TNext::End;
            } else if (state_ == csCollecting || state_ == csReadingReopened) {
                // Marked while the lock is still held, so a start that gets the lock before
                // WaitStart is reached already sees the pause.
                thread_.MarkPausing();
                next = TNext::Pause;
            } else if (runMode_ == rmCompleteRun && repeatDue) {
                // Reached only when the host is not collecting, so a reopened channel pauses for
                // its new meters before another pass is considered.
                next = TNext::Repeat;
            } else {
                ending_ = true;
                next = TNext::End;
            }
        }
        switch (next) {
            case TNext::Read:
                meter->RunRead();
                meter->ReadFinished();
                break;
            case TNext::Pause:
                // Waits without the lock, as StartReading needs it to wake this thread. A false
                // result means the thread is to end, and ending_ is set so that no further meter
                // is queued.
                if (!thread_.WaitStart()) {
                    std::unique_lock lock(lock_);
                    ending_ = true;
                    return;
                }
                break;
            case TNext::Repeat:
                // An interrupted sleep ends the channel in the same way as an interrupted pause;
                // otherwise the loop asks the queue again after the delay.
                if (!thread_.Sleep(std::chrono::milliseconds(repeatDelayMs_.load()))) {
                    std::unique_lock lock(lock_);
                    ending_ = true;
                    return;
                }
                break;
            case TNext::End:
                return;
        }
    }
}

void TChannel::Log(std::string_view text) const {
    // Held during the whole output, so ClearLog and SetLog return only after a running callback is
    // done. A callback must not call either of them for this channel.
    std::shared_lock lock(lock_);
    if (log_.code == nullptr) return;
    SendLogLines(log_, LogPrefix(list_->Services().contract->DriverNumber(), id_), text);
}

void TChannel::FailAllMeters() {
    {
        // A failed channel takes no further meters: a request that comes
        // while its thread ends gets a channel of its own.
        std::unique_lock lock(lock_);
        ending_ = true;
    }
    // With ending_ already set, AppendMeter can add nothing behind this snapshot, so each queued
    // meter is either in it or was refused. The loop runs without the channel's lock.
    for (const auto& meter : meters_.Snapshot()) meter->FailByChannel();
    Log(std::string(54, '-'));
}

bool TChannel::AllMetersTerminated() const { return meters_.AllTerminated(); }

void TChannel::ClearLog() {
    std::unique_lock lock(lock_);
    log_ = {};
}

void TChannel::SetLog(TMrapiLogCallback log) {
    std::unique_lock lock(lock_);
    log_ = log;
}

bool TChannel::AppendMeter(const std::shared_ptr<TMeter>& meter) {
    std::unique_lock lock(lock_);
    // Tested under the lock that Run holds for its decision: a meter is either queued before the
    // loop decides to end, and gets read, or it is refused.
    if (ending_ || !hasThread_ || state_ == csFinished) return false;
    meters_.Add(meter);
    return true;
}

// A reused channel logs to the request that reused it: the earlier
// request's callback may belong to a host object that is gone by now.
TChannel::TReuse TChannel::Reuse(TMrapiLogCallback log) {
    std::unique_lock lock(lock_);
    if (ending_ || !hasThread_ || state_ == csFinished) return TReuse::Ended;
    switch (state_) {
        // Reopening a completed channel stops a start that has not happened yet, because
        // StartReading insists on csCompleted. A channel that is already reading keeps on and
        // pauses once its queue is empty.
        case csCompleted:
            state_ = csCollecting;
            log_ = log;
            return TReuse::Reused;
        case csReading:
            state_ = csReadingReopened;
            log_ = log;
            return TReuse::Reused;
        default:
            return TReuse::Held;
    }
}

bool TChannel::GetNextEvent(TMrapiEvent& event) {
    std::unique_lock lock(lock_);
    // The write lock keeps two callers of this method from taking the same last occurrence. With
    // two undelivered, the first call returns true, the second fills event but returns false, and
    // a third returns false and leaves event untouched.
    if (events_.GetStatus() != cesUndelivered) return false;
    events_.GetNextNew(event);
    return events_.GetStatus() == cesUndelivered;
}

bool TChannel::ReadyForFreeing() const {
    std::shared_lock lock(lock_);
    if (state_ != csFinished || hasThread_) return false;
    // The worker sets csFinished and then still runs Finished, so the state alone does not show
    // that the thread is done.
    if (thread_.Status() == TChannelThread::TStatus::Running) return false;
    return meters_.Count() == 0 && events_.GetStatus() != cesUndelivered;
}

void TChannel::Shutdown() {
    // Terminated before the join, because the loop would otherwise go on reading queued meters.
    // The caller must not hold the list's lock, which the ending thread needs in Finished.
    for (const auto& meter : meters_.Snapshot()) meter->Terminate();
    thread_.RequestEnd();
    thread_.Join();
}

// ---------------------------------------------------------------------------
// TChannelList

TChannelList::TChannelList(TDriverServices services, std::int32_t limit)
    : services_(services), limit_(limit < 0 ? 0 : limit) {
    // Started last, when the members it walks through the list reference are ready. A negative
    // limit has become 0 by then, which means no limit.
    garbage_ = std::make_unique<TGarbageThread>(*this);
}

TChannelList::~TChannelList() {
    // Set first, so that TryStart, RequestChannel and FindWaitingChannel decline from now on and
    // no channel is started while the others are being joined.
    closing_ = true;
    garbage_.reset();
    std::vector<std::shared_ptr<TChannel>> all;
    {
        std::unique_lock lock(lock_);
        all.swap(items_);
    }
    // Joined without the list's lock: an ending thread still looks for a
    // waiting channel.
    for (const auto& channel : all) channel->Shutdown();
}

std::int32_t TChannelList::RequestChannel(const TDrvSetup& setup, std::uint8_t runMode,
                                          const std::uint8_t readoutModes[3], TMrapiLogCallback log) {
    std::unique_lock lock(lock_);
    if (closing_) return kMrapiNoRequest;
    // Checked before the search for a match, so a full list refuses even a request that could have
    // reused a channel.
    if (!BelowChannelLimitLocked()) return kMrapiNoRequest;
    // The first matching channel that is not ending decides; a finished one
    // stays behind for freeing and a new channel is made.
    for (const auto& channel : items_) {
        if (channel->GetRunMode() != runMode ||
            std::memcmp(channel->GetReadoutModes(), readoutModes, 3) != 0 || !channel->IsSameSetup(setup))
            continue;
        switch (channel->Reuse(log)) {
            case TChannel::TReuse::Reused: return channel->Id();
            case TChannel::TReuse::Held: return kMrapiNoRequest;
            // Leaves only the switch; the loop goes on to look for a later match.
            case TChannel::TReuse::Ended: break;
        }
    }
    TChannelParams params;
    params.list = this;
    params.setup = setup;
    params.runMode = runMode;
    std::memcpy(params.readoutModes, readoutModes, 3);
    params.log = log;
    // The driver creates the channel while the list's write lock is held, so its constructor must
    // not call list methods that lock. NextChannelId takes no list lock.
    auto channel = services_.contract->CreateChannel(std::move(params));
    if (!channel) return kMrapiNoRequest;
    items_.push_back(channel);
    return channel->Id();
}

void TChannelList::Append(std::shared_ptr<TChannel> channel) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(channel));
}

std::int32_t TChannelList::IndexOfSetupLocked(const TDrvSetup& setup, std::uint8_t runMode,
                                              const std::uint8_t readoutModes[3]) const {
    // The caller holds the list's lock. Unlike RequestChannel, this also matches finished channels
    // that are still listed.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& channel = items_[i];
        if (channel->GetRunMode() == runMode && std::memcmp(channel->GetReadoutModes(), readoutModes, 3) == 0 &&
            channel->IsSameSetup(setup))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t TChannelList::IndexOfSetup(const TDrvSetup& setup, std::uint8_t runMode,
                                        const std::uint8_t readoutModes[3]) const {
    std::shared_lock lock(lock_);
    return IndexOfSetupLocked(setup, runMode, readoutModes);
}

std::shared_ptr<TChannel> TChannelList::FindChannel(std::int32_t id) const {
    std::shared_lock lock(lock_);
    for (const auto& channel : items_)
        if (channel->Id() == id) return channel;
    return nullptr;
}

std::shared_ptr<TChannel> TChannelList::FindWaitingChannel() const {
    if (closing_) return nullptr;
    std::shared_lock lock(lock_);
    // The earliest listed channel wins, so waiting channels are tried in the order they were
    // added.
    for (const auto& channel : items_)
        if (channel->GetState() == csCompleted) return channel;
    return nullptr;
}

bool TChannelList::BelowChannelLimitLocked() const {
    // Finished channels count until they are deleted. With a limit of 32, the 32nd channel is
    // accepted at size 31 and the next is refused at size 32.
    return limit_ == 0 || static_cast<std::int64_t>(items_.size()) < limit_;
}

bool TChannelList::BelowChannelLimit() const {
    std::shared_lock lock(lock_);
    return BelowChannelLimitLocked();
}

bool TChannelList::IsMediumFree(const TChannel& channel) const {
    std::shared_lock lock(lock_);
    for (const auto& other : items_) {
        if (other.get() == &channel) continue;
        const std::uint8_t state = other->GetState();
        // GetState and GetSetup lock the other channel briefly, one at a time, so the answer
        // describes a moment and reserves nothing.
        if ((state == csReading || state == csReadingReopened) && channel.UsesSameMedium(other->GetSetup()))
            return false;
    }
    return true;
}

std::int32_t TChannelList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

std::shared_ptr<TChannel> TChannelList::GetChannel(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || index >= static_cast<std::int32_t>(items_.size()))
        throw EListError("Channel index is out of range");
    return items_[static_cast<std::size_t>(index)];
}

void TChannelList::Delete(std::int32_t index) {
    std::shared_ptr<TChannel> gone;  // freed after the lock is released
    std::unique_lock lock(lock_);
    if (index < 0 || index >= static_cast<std::int32_t>(items_.size()))
        throw EListError("Channel index is out of range");
    // If this is the last reference, the channel's destructor joins its thread, and that thread
    // may be waiting for the list's lock in FindWaitingChannel. Destroying it under the lock could
    // therefore block both for good.
    gone = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    lock.unlock();
}

void TChannelList::Delete(const TChannel* channel) {
    std::shared_ptr<TChannel> gone;
    std::unique_lock lock(lock_);
    // The pointer is only compared, not followed, so a channel that has already been removed
    // simply gives no match.
    const auto it = std::find_if(items_.begin(), items_.end(), [channel](const auto& c) { return c.get() == channel; });
    if (it == items_.end()) return;
    gone = std::move(*it);
    items_.erase(it);
    lock.unlock();
}

std::vector<std::shared_ptr<TChannel>> TChannelList::Snapshot() const {
    std::shared_lock lock(lock_);
    // The copied shared_ptrs keep the channels alive, so the caller can walk them without the lock
    // while others are added or deleted.
    return items_;
}

}  // namespace mrapi
