/*
 * Runs the life of a meter from waiting through reading to fetched and freed, and keeps the lists
 * that own it. A reader claims a meter with NextMeterToRead, runs RunRead and closes with
 * ReadFinished, while clients fetch results and occurrences or abort from other threads. The flags
 * terminated_, busy_ and repeat_, guarded by the meter's lock, decide who may act and when it is
 * freed. A list locks itself first and its meters second, so a meter must not call into its lists
 * while holding its own lock.
 */
#include "framework/Un_MeterList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "framework/Un_ChannelList.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_TimeZoneYearList.h"
#include "platform/Pl_Event.h"

namespace mrapi {
namespace {

// The local date and time at the start of the end-of-reading log lines.
std::string LocalNowText() {
    const TDateTimeParts p = DecodeDateTime(UTCToLocalTime(UTCNow()));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// TMeter

TMeter::TMeter(TMeterParams params)
    : id_(params.id),
      channel_(params.channel),
      runMode_(params.channel ? params.channel->GetRunMode() : std::uint8_t{rmSinglePass}),
      setup_(std::move(params.setup)),
      counters_(params.counters ? std::move(params.counters) : std::make_unique<TCounterList>()),
      event_(params.event),
      meterType_(params.meterType),
      meterTypeName_(std::move(params.meterTypeName)),
      registry_(params.registry),
      files_(params.files),
      driverName_(std::move(params.driverName)) {
    // Without a channel the readout modes are all zero and the run mode is rmSinglePass. The meter
    // keeps its channel only weakly: the channel's list owns the meter, and a strong pointer back
    // would keep both alive forever.
    if (params.channel)
        std::memcpy(readoutModes_, params.channel->GetReadoutModes(), sizeof readoutModes_);
    else
        std::memset(readoutModes_, 0, sizeof readoutModes_);
}

// The framework's end of a reading. The decision is taken under the lock, so
// an abort or a fetch that comes during the driver's reading is never
// overtaken: such a meter ends as aborted and its event stays unset.
void TMeter::Read() {
    bool aborted = false;
    {
        std::unique_lock lock(lock_);
        // Tells RunRead that the framework's end was reached, should the driver's code throw
        // afterwards.
        readEnded_ = true;
        if (terminated_) {
            aborted = true;
            state_ = msReadoutAborted;
        } else {
            // Only the first result decides, and a reading without results counts as a success.
            const bool success = results_.Count() == 0 || results_.GetResult(0).failed == 0;
            if (runMode_ != rmCompleteRun || success) {
                terminated_ = true;
                state_ = success ? msProcessingResults : msReadoutError;
                SignalLocked();
            } else {
                // A failed meter in a complete run is not finished: it drops its data, stays
                // unterminated and sets no event, so the client goes on waiting while repeat_
                // holds the meter back for the next round.
                counters_->Clear();
                results_.Clear();
                state_ = msReadoutError;
                repeat_ = true;
            }
        }
    }
    // Logged after the lock is released, so the channel is never entered from here with the meter
    // locked.
    Log(LocalNowText() + ", " + driverName_ + ", " + (aborted ? "reading aborted" : "reading finished"));
    Log(std::string(36, '-'));
}

std::uint8_t TMeter::GetRunMode() const {
    std::shared_lock lock(lock_);
    return runMode_;
}

void TMeter::SetRunMode(std::uint8_t runMode) {
    std::unique_lock lock(lock_);
    runMode_ = runMode;
}

std::uint8_t TMeter::GetState() const {
    std::shared_lock lock(lock_);
    return state_;
}

void TMeter::SetState(std::uint8_t state) {
    std::unique_lock lock(lock_);
    state_ = state;
}

bool TMeter::IsTerminated() const {
    std::shared_lock lock(lock_);
    return terminated_;
}

bool TMeter::IsAborted() const {
    std::shared_lock lock(lock_);
    return aborted_;
}

bool TMeter::IsBusy() const {
    std::shared_lock lock(lock_);
    return busy_;
}

bool TMeter::IsRepeatPending() const {
    std::shared_lock lock(lock_);
    return repeat_ && !terminated_;
}

void TMeter::Log(std::string_view text) const {
    if (auto channel = channel_.lock()) channel->Log(text);
}

std::int32_t TMeter::NewResult() {
    if (files_ == nullptr) throw EMrapiError("The definition files are not open");
    std::unique_lock lock(lock_);
    // The qualifier reaches the free function; the bare name would find this member and not fit
    // its arguments.
    return mrapi::NewResult(*files_, meterType_, *counters_, events_, results_);
}

void TMeter::ApplyCountersSetup(std::int32_t resultIndex) {
    std::unique_lock lock(lock_);
    mrapi::ApplyCountersSetup(*counters_, events_, results_.GetResult(resultIndex));
}

TMrapiReadoutResult TMeter::GetReadout(TMrapiMeterReadout& readout) {
    TMrapiReadoutResult answer = rrNoneLeft;
    bool freeNow = false;
    {
        std::unique_lock lock(lock_);
        readout.meterId.length = 0;
        readout.meterEventsPending = events_.Count() > 0 ? 1 : 0;
        const auto channel = channel_.lock();
        readout.channelEventState = channel ? channel->GetChannelEvents().GetStatus() : cesNone;
        bool copied = false;
        if (results_.Count() > 0) {
            const TMrapiResult& result = results_.GetResult(0);
            result.CopyTo(readout);
            answer = result.failed != 0 ? rrCopiedFailed : rrCopied;
            // Results leave from the front, one per call. A meter with one result and no
            // occurrences answers rrCopied first and stays; the next call answers rrNoneLeft and
            // frees it.
            results_.Delete(0);
            copied = true;
        }
        // A waiting meter is thereby cancelled; a reading in progress ends
        // as aborted at the driver's next abort test.
        terminated_ = true;
        if (results_.Count() == 0 && events_.Count() == 0) {
            if (state_ == msProcessingResults) state_ = msReadoutFinished;
            if (!copied) {
                // While the reader is still inside the meter, freeing is left to ReadFinished.
                if (busy_)
                    freeAfterRead_ = true;
                else
                    freeNow = true;
            }
        }
    }
    // Must come after the lock: Free takes the list locks, which rank before the meter's, and may
    // drop a last reference, destroying the mutex. Callers therefore hold a shared_ptr of their
    // own during the call.
    if (freeNow) Free();
    return answer;
}

bool TMeter::GetNextEvent(TMrapiEvent& event) {
    bool more = false;
    bool freeNow = false;
    {
        std::unique_lock lock(lock_);
        // The answer tells whether more remain, so two occurrences give true, then false. With
        // none waiting, event is left untouched and the answer is also false.
        if (auto first = events_.TakeFirst()) {
            event = *first;
            more = events_.Count() > 0;
        }
        // Taking the last occurrence frees the meter at once if no result is left, unlike
        // GetReadout, which frees only on a call that copies nothing.
        if (results_.Count() == 0 && events_.Count() == 0) {
            terminated_ = true;
            if (busy_)
                freeAfterRead_ = true;
            else
                freeNow = true;
        }
    }
    if (freeNow) Free();
    return more;
}

void TMeter::Abort() {
    bool freeNow = false;
    {
        std::unique_lock lock(lock_);
        // Kept apart from terminated_ because it also silences the event and makes ReadFinished
        // free the meter.
        aborted_ = true;
        terminated_ = true;
        freeNow = !busy_;
    }
    if (freeNow) Free();
}

bool TMeter::TryBeginRead() {
    std::unique_lock lock(lock_);
    // busy_ is not tested, so a meter may be offered again only after its reading has ended; by
    // then RunRead has left it either terminated or marked for repeat.
    if (terminated_ || repeat_) return false;
    busy_ = true;
    readEnded_ = false;
    state_ = msBeingRead;
    return true;
}

void TMeter::ClearRepeat() {
    std::unique_lock lock(lock_);
    repeat_ = false;
}

void TMeter::RunRead() {
    std::string failure;
    try {
        Read();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unknown error";
    }
    // The driver's reading broke off before the framework's end: the
    // reading fails with the reason as an occurrence, and ends as usual.
    bool ended = false;
    {
        std::unique_lock lock(lock_);
        ended = readEnded_;
        if (!ended) {
            // Partial results go, so that the failed one stands first, where TMeter::Read looks
            // for the outcome. If the end had already been reached, its results stay and only the
            // occurrence is added.
            results_.Clear();
            results_.Add(nullptr, 0, "", "", UTCNow(), true);
        }
    }
    // Added before the end of the reading, so a client woken by the event already finds the
    // reason.
    events_.Add(ooMeter, otError, 0, failure, UTCNow());
    // The qualified call runs only the framework's end, not the driver's override. In a complete
    // run the failed result leads to a repeat, otherwise to msReadoutError and the event.
    if (!ended) TMeter::Read();
}

void TMeter::ReadFinished() {
    bool freeNow = false;
    {
        std::unique_lock lock(lock_);
        busy_ = false;
        // Carries out the freeing that Abort, GetReadout or GetNextEvent put off while the meter
        // was busy.
        freeNow = aborted_ || freeAfterRead_;
    }
    if (freeNow) Free();
}

void TMeter::FailByChannel() {
    std::unique_lock lock(lock_);
    // A meter being read reports its own outcome, and a terminated one already has its end, so
    // neither gets a second failure.
    if (terminated_ || busy_) return;
    state_ = msChannelError;
    results_.Add(nullptr, 0, "", "", UTCNow(), true);
    terminated_ = true;
    SignalLocked();
}

void TMeter::Terminate() {
    std::unique_lock lock(lock_);
    // Neither sets the event nor frees the meter; a reading in progress then ends as aborted.
    terminated_ = true;
}

// Once per meter, never for an aborted one. After a full fetch the meter is
// terminated and freed, so no reading of it can get here again.
void TMeter::SignalLocked() {
    // The caller must hold lock_ exclusively, since both flags are tested and changed here.
    if (signalled_ || aborted_) return;
    signalled_ = true;
    platform::SetEventHandle(event_);
}

void TMeter::Free() {
    // A second call does no harm, as both removals ignore a meter that is not listed. Once the
    // lists have let go the meter may be gone, so callers touch no member afterwards.
    if (registry_ != nullptr) registry_->Remove(this);
    if (auto channel = channel_.lock()) channel->GetMeters().Remove(this);
}

// ---------------------------------------------------------------------------
// TMeterList

void TMeterList::Add(std::shared_ptr<TMeter> meter) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(meter));
}

bool TMeterList::Remove(const TMeter* meter) {
    std::shared_ptr<TMeter> gone;  // let go after the lock
    std::unique_lock lock(lock_);
    const auto it = std::find_if(items_.begin(), items_.end(), [meter](const auto& m) { return m.get() == meter; });
    if (it == items_.end()) return false;
    gone = std::move(*it);
    items_.erase(it);
    lock.unlock();
    return true;
}

std::int32_t TMeterList::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

std::shared_ptr<TMeter> TMeterList::GetMeter(std::int32_t index) const {
    std::shared_lock lock(lock_);
    if (index < 0 || index >= static_cast<std::int32_t>(items_.size()))
        throw EListError("Readout index is out of range");
    return items_[static_cast<std::size_t>(index)];
}

std::shared_ptr<TMeter> TMeterList::NextMeterToRead(bool& repeatDue) const {
    std::shared_lock lock(lock_);
    repeatDue = false;
    bool anyRepeat = false;
    for (const auto& meter : items_) {
        // The meter comes back already claimed, so the caller must follow with RunRead and
        // ReadFinished.
        if (meter->TryBeginRead()) return meter;
        if (meter->IsRepeatPending()) anyRepeat = true;
    }
    // Repeats wait until no other meter can be started. With A failed and B waiting, the first
    // call gives B, the next gives null with repeatDue set, and the one after gives A again, which
    // leaves the caller room to act between rounds.
    if (anyRepeat) {
        for (const auto& meter : items_) meter->ClearRepeat();
        repeatDue = true;
    }
    return nullptr;
}

bool TMeterList::AllTerminated() const {
    std::shared_lock lock(lock_);
    // True for an empty list as well.
    return std::all_of(items_.begin(), items_.end(), [](const auto& m) { return m->IsTerminated(); });
}

void TMeterList::SetAllStates(std::uint8_t state) {
    std::unique_lock lock(lock_);
    for (const auto& meter : items_) meter->SetState(state);
}

std::vector<std::shared_ptr<TMeter>> TMeterList::Snapshot() const {
    std::shared_lock lock(lock_);
    return items_;
}

void TMeterList::Clear() {
    std::vector<std::shared_ptr<TMeter>> gone;
    std::unique_lock lock(lock_);
    // Swapped out so that the meters are released after the unlock, and no destructor runs under
    // the list's lock.
    gone.swap(items_);
    lock.unlock();
}

// ---------------------------------------------------------------------------
// TPendingMeters

void TPendingMeters::Add(std::shared_ptr<TMeter> meter) {
    std::unique_lock lock(lock_);
    items_.push_back(std::move(meter));
}

void TPendingMeters::Remove(const TMeter* meter) {
    std::shared_ptr<TMeter> gone;
    std::unique_lock lock(lock_);
    const auto it = std::find_if(items_.begin(), items_.end(), [meter](const auto& m) { return m.get() == meter; });
    if (it == items_.end()) return;
    gone = std::move(*it);
    items_.erase(it);
    lock.unlock();
}

std::shared_ptr<TMeter> TPendingMeters::Find(std::int32_t id) const {
    std::shared_lock lock(lock_);
    // The returned reference keeps the meter alive even if the client's call on it ends by freeing
    // it. Of equal ids the one added first is found.
    for (const auto& meter : items_)
        if (meter->Id() == id) return meter;
    return nullptr;
}

std::int32_t TPendingMeters::Count() const {
    std::shared_lock lock(lock_);
    return static_cast<std::int32_t>(items_.size());
}

void TPendingMeters::Clear() {
    std::vector<std::shared_ptr<TMeter>> gone;
    std::unique_lock lock(lock_);
    gone.swap(items_);
    lock.unlock();
}

}  // namespace mrapi
