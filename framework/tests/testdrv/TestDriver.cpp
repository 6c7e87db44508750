// A driver built on the framework for the framework's own tests. Its
// channels and meters do what their setup texts tell them, so that every
// export and every path of the channel threads can be driven through dlopen.
//
// Channel setup, pairs ParamID,value: 0 version (required), 1 line number
// (the channel's identity), 2 opening delay in ms, 3 opening fails (1),
// 4 Run throws (1), 5 setup invalid (1), 6 CanStart refuses (1), 7 pause
// between passes of a complete run in ms, 8 a text logged after opening,
// 9 closing delay in ms (after the meter loop or a failed opening), 10 the first N requests for
// this line are refused (counted over the driver's life).
//
// Meter setup, triples group,ParamID,value: group 0: 1 version (required),
// 2 meter type, 3 address; group 1: 1 reading delay in ms, 2 always fails
// (1), 3 number of readouts, 4 Read throws (1), 5 number of occurrences,
// 6 the first N readings fail, 7 setup invalid (1), 8 longest duration in ms,
// 9 results prefilled from the definition files (1), 10 the request is
// refused (1), 11 a second meter id: every readout after the first of a
// reading carries it (a meter exchange), 12 the first N requests for this
// address fail (counted over the driver's life, so a host's retries see it).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/Un_ChannelList.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_MeterList.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_TimeZoneYearList.h"

namespace testdrv {

using namespace mrapi;

// The defaults describe a line that opens at once and works; DecodeChannel changes only what the
// setup text names.
struct TChannelSetup {
    std::int32_t line = 0;
    std::int32_t openDelayMs = 0;
    bool failOpen = false;
    bool throwInRun = false;
    bool invalid = false;
    bool refuseStart = false;
    std::int32_t repeatDelayMs = TChannel::kRepeatDelayMs;
    std::string logText;
    std::int32_t closeDelayMs = 0;
    std::int32_t refuseFirst = 0;
};

// The defaults describe a meter that answers at once with one good readout, so a test's setup text
// only has to name the deviations.
struct TMeterSetup {
    std::int32_t meterType = 0;
    std::int32_t address = 0;
    std::int32_t readDelayMs = 0;
    bool fail = false;
    std::int32_t results = 1;
    bool throwInRead = false;
    std::int32_t occurrences = 0;
    std::int32_t failFirst = 0;
    bool invalid = false;
    std::int32_t maxDurationMs = 60000;
    bool prefilled = false;
    bool refuseRequest = false;
    std::int32_t exchangedId = 0;
    std::int32_t failFirstRequests = 0;
};

// Requests seen per line and per meter address since the driver was loaded.
std::mutex scriptLock;
// Both maps are changed only through CountRequest, under scriptLock. Entries are never removed, so
// a later test that reuses a line or address continues the old count.
std::map<std::int32_t, int> channelRequests;
std::map<std::int32_t, int> meterRequests;

// Returns the number of this request, counting from 1, because a new key starts at 0 and is
// incremented before the return.
int CountRequest(std::map<std::int32_t, int>& counts, std::int32_t key) {
    std::lock_guard lock(scriptLock);
    return ++counts[key];
}

std::optional<TChannelSetup> DecodeChannel(std::string_view text) {
    const auto items = ReadCommaText(text);
    if (items.empty() || items.size() % 2 != 0) return std::nullopt;
    TChannelSetup s;
    bool version = false;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const std::int32_t id = StrToInt(items[i]);
        const std::string& v = items[i + 1];
        switch (id) {
            // The version pair may stand anywhere in the text. If an id is repeated, the last
            // value counts, for the version too.
            case 0: version = StrToInt(v) == 1; break;
            case 1: s.line = StrToInt(v); break;
            case 2: s.openDelayMs = StrToInt(v); break;
            case 3: s.failOpen = StrToInt(v) != 0; break;
            case 4: s.throwInRun = StrToInt(v) != 0; break;
            case 5: s.invalid = StrToInt(v) != 0; break;
            case 6: s.refuseStart = StrToInt(v) != 0; break;
            case 7: s.repeatDelayMs = StrToInt(v); break;
            // The one parameter kept as text; the others go through StrToInt.
            case 8: s.logText = v; break;
            case 9: s.closeDelayMs = StrToInt(v); break;
            case 10: s.refuseFirst = StrToInt(v); break;
            // Unknown ids are skipped and do not make the text invalid.
            default: break;
        }
    }
    if (!version) return std::nullopt;
    return s;
}

// Works like DecodeChannel, but on triples: "0,1,1,0,3,42,1,3,2" is version 1, address 42 and two
// readouts. Unknown groups and ids are ignored.
std::optional<TMeterSetup> DecodeMeter(std::string_view text) {
    const auto items = ReadCommaText(text);
    if (items.empty() || items.size() % 3 != 0) return std::nullopt;
    TMeterSetup s;
    bool version = false;
    for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
        const std::int32_t group = StrToInt(items[i]);
        const std::int32_t id = StrToInt(items[i + 1]);
        // Converted before group and id are looked at, so a meter setup can carry numbers only.
        const std::int32_t v = StrToInt(items[i + 2]);
        if (group == 0) {
            if (id == 1) version = v == 1;
            if (id == 2) s.meterType = v;
            if (id == 3) s.address = v;
        } else if (group == 1) {
            switch (id) {
                case 1: s.readDelayMs = v; break;
                case 2: s.fail = v != 0; break;
                case 3: s.results = v; break;
                case 4: s.throwInRead = v != 0; break;
                case 5: s.occurrences = v; break;
                case 6: s.failFirst = v; break;
                case 7: s.invalid = v != 0; break;
                case 8: s.maxDurationMs = v; break;
                case 9: s.prefilled = v != 0; break;
                case 10: s.refuseRequest = v != 0; break;
                case 11: s.exchangedId = v; break;
                case 12: s.failFirstRequests = v; break;
                default: break;
            }
        }
    }
    if (!version) return std::nullopt;
    return s;
}

// Wraps the scripted delays and failures around the base class's Run, which does the actual work
// on the meters. The line number alone decides whether two setups mean the same channel.
class TTestChannel : public TChannel {
public:
    // params has been moved into the base class by the time setup_ is initialised, so the setup is
    // fetched from there and copied. The any_cast throws if the setup holds another type.
    explicit TTestChannel(TChannelParams params)
        : TChannel(std::move(params)), setup_(std::any_cast<const TChannelSetup&>(TChannel::GetSetup())) {
        SetRepeatDelay(setup_.repeatDelayMs);
    }

    // Setups that differ only in delays or failures still share the line and therefore the medium.
    bool UsesSameMedium(const TDrvSetup& setup) const override {
        return std::any_cast<const TChannelSetup&>(setup).line == setup_.line;
    }
    bool IsSameSetup(const TDrvSetup& setup) const override { return UsesSameMedium(setup); }
    bool CanStart() const override { return !setup_.refuseStart; }

    // The steps run in a fixed order: opening state, opening delay, extra log text, failed
    // opening, exception, base loop, closing delay. A failed opening therefore wins over a
    // scripted exception when both are set.
    void Run() override {
        const std::string line = std::to_string(setup_.line);
        Log("Opening line " + line);
        // Meters that are already terminated keep the state they have.
        for (const auto& meter : GetMeters().Snapshot())
            if (!meter->IsTerminated()) meter->SetState(msOpeningChannel);
        if (setup_.openDelayMs > 0) Thread().Sleep(std::chrono::milliseconds(setup_.openDelayMs));
        if (!setup_.logText.empty()) Log(setup_.logText);
        if (setup_.failOpen) {
            GetChannelEvents().Add(ooChannel, otError, 202, "Line " + line + " does not answer", UTCNow());
            // The meters are failed before the closing delay, so their outcome does not wait for
            // the line to close. The return then skips the base loop and the closing message.
            FailAllMeters();
            if (setup_.closeDelayMs > 0) Thread().Sleep(std::chrono::milliseconds(setup_.closeDelayMs));
            return;
        }
        // Leaves Run without failing the meters here and without the closing delay, so whatever
        // follows is up to the caller of Run.
        if (setup_.throwInRun) throw std::runtime_error("Line " + line + " broke down");
        TChannel::Run();
        if (setup_.closeDelayMs > 0) Thread().Sleep(std::chrono::milliseconds(setup_.closeDelayMs));
        Log("Line " + line + " closed");
    }

private:
    const TChannelSetup setup_;
};

// Plays one scripted outcome per reading: an exception, a failure, a result prefilled from the
// definition files, or a series of readouts built here.
class TTestMeter : public TMeter {
public:
    // The request is counted in the constructor, so every reading of this object has the same
    // request number. Members are initialised in the order of their declaration, so setup_ must
    // stay declared before request_, which needs the address.
    explicit TTestMeter(TMeterParams params)
        : TMeter(std::move(params)),
          setup_(GetSetupAs<TMeterSetup>()),
          request_(CountRequest(meterRequests, setup_.address)) {}

    std::int32_t MaxDuration() const override { return setup_.maxDurationMs; }

    // Waits, adds the occurrences, then stores results. Occurrences come before the outcome is
    // chosen, so a failed reading has them too, but one that throws does not.
    void Read() override {
        const std::string address = std::to_string(setup_.address);
        Log("Reading meter " + address);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_.readDelayMs);
        // Short sleeps let a termination end the wait within a few milliseconds. The rest of the
        // reading still runs afterwards and leaves its results.
        while (std::chrono::steady_clock::now() < until && !IsTerminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Counted ahead of the throw, so a reading that throws also uses up one of the first N
        // failures.
        ++reads_;
        if (setup_.throwInRead) throw std::runtime_error("Meter " + address + " broke the reading");
        for (int i = 0; i < setup_.occurrences; ++i)
            GetEvents().Add(ooMeter, otInfo, static_cast<std::uint8_t>(i + 1),
                            "Occurrence " + std::to_string(i + 1) + " of meter " + address, UTCNow());
        // reads_ counts within this object, request_ across all objects with the address. With
        // failFirst at 2 the readings 1 and 2 fail and 3 succeeds, but a new object starts over;
        // with failFirstRequests at 2 the third object succeeds.
        if (setup_.fail || reads_ <= setup_.failFirst || request_ <= setup_.failFirstRequests) {
            GetEvents().Add(ooMeter, otError, 11, "Meter " + address + " does not answer", UTCNow());
            // A failed reading still leaves one result, with the address but no counters.
            GetResults().Add(nullptr, 0, address, "", UTCNow(), true);
        } else if (setup_.prefilled) {
            const std::int32_t index = NewResult();
            {
                // Held while the result is filled through the reference. The inner block ends
                // before ApplyCountersSetup, so the lock is already released for that call.
                std::unique_lock lock(Lock());
                TMrapiResult& result = GetResults().GetResult(index);
                result.meterId = address;
                // Gives 100, 101, 102 and so on, so each counter can be told from its neighbours.
                for (std::int32_t i = 0; i < result.count; ++i) result.counters[i].value.number = 100.0 + i;
            }
            ApplyCountersSetup(index);
        } else {
            // A count of 0 adds no result, yet the reading does not take the failure path.
            for (int r = 0; r < setup_.results; ++r) {
                TMrapiCounter slot{};
                slot.info.counterType = 8;
                slot.value.number = r;
                WriteShortString(slot.unit, "kWh");
                // With address 42 and second id 43, three readouts carry 42, 43 and 43.
                const std::string id = r > 0 && setup_.exchangedId != 0 ? std::to_string(setup_.exchangedId) : address;
                // r / 86400.0 is r seconds as a fraction of a day, which spaces the readouts about
                // one second apart.
                GetResults().Add(&slot, 1, id, "F" + id, UTCNow() + r / 86400.0, false);
            }
        }
        // Called last, once the results are stored, for failed readings as well as good ones; only
        // the exception above bypasses it.
        TMeter::Read();
    }

private:
    const TMeterSetup setup_;
    const int request_;
    int reads_ = 0;  // the channel thread only
};

// Translates between setup texts and the two setup structs, which travel inside TDrvSetup, and
// creates the channels and meters. Each any_cast relies on being given the setup kind its method
// is meant for.
class TTestContract : public TDriverContract {
public:
    std::int32_t DriverNumber() const override { return 9; }
    std::string IdentificationName() const override { return "Channel Driver Test"; }
    std::string Description() const override { return "This driver is designed to test the driver framework."; }

    // A setup flagged invalid still decodes; IsChannelSetupValid is what turns it down. Only text
    // that cannot be decoded gives no value.
    std::optional<TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        auto s = DecodeChannel(text);
        if (!s) return std::nullopt;
        return TDrvSetup(*s);
    }
    std::optional<TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        auto s = DecodeMeter(text);
        if (!s) return std::nullopt;
        return TDrvSetup(*s);
    }
    std::string ChannelSetupToStr(const TDrvSetup& setup) const override {
        return "0,1,1," + std::to_string(std::any_cast<const TChannelSetup&>(setup).line);
    }
    // Keeps version, type and address; the whole behaviour group 1 is left out.
    std::string MeterSetupToStr(const TDrvSetup& setup) const override {
        const auto& s = std::any_cast<const TMeterSetup&>(setup);
        return "0,1,1,0,2," + std::to_string(s.meterType) + ",0,3," + std::to_string(s.address);
    }
    std::string ChannelSetupSummary(const TDrvSetup& setup) const override {
        return "Line " + std::to_string(std::any_cast<const TChannelSetup&>(setup).line);
    }
    std::string MeterSetupSummary(const TDrvSetup& setup) const override {
        return "Meter " + std::to_string(std::any_cast<const TMeterSetup&>(setup).address);
    }
    std::int32_t MeterTypeOf(const TDrvSetup& setup) const override {
        return std::any_cast<const TMeterSetup&>(setup).meterType;
    }
    bool IsChannelSetupValid(const TDrvSetup& setup) const override {
        return !std::any_cast<const TChannelSetup&>(setup).invalid;
    }
    bool IsMeterSetupValid(const TDrvSetup& setup) const override {
        return !std::any_cast<const TMeterSetup&>(setup).invalid;
    }
    std::shared_ptr<TChannel> CreateChannel(TChannelParams params) const override {
        const auto& setup = std::any_cast<const TChannelSetup&>(params.setup);
        // The request is counted even when it is refused. With refuseFirst at 2, requests 1 and 2
        // return null and the third gets a channel. The setup reference points into params, so it
        // must be used before the move below.
        if (CountRequest(channelRequests, setup.line) <= setup.refuseFirst) return nullptr;
        return std::make_shared<TTestChannel>(std::move(params));
    }
    std::shared_ptr<TMeter> CreateMeter(TMeterParams params) const override {
        // A refusal here creates no meter, so it does not advance the count that failFirstRequests
        // looks at.
        if (std::any_cast<const TMeterSetup&>(params.setup).refuseRequest) return nullptr;
        return std::make_shared<TTestMeter>(std::move(params));
    }
    bool DriverInfo(std::uint8_t query) const override { return query == dqChannelSearch || query == dqActiveMode; }
    bool ChannelInfo(const TDrvSetup& setup, std::uint8_t query) const override {
        // The only answer that depends on the setup; the other queries get the same reply for
        // every channel.
        if (query == cqSetupValid) return IsChannelSetupValid(setup);
        return query == cqCurrentReading || query == cqStandardRunMode || query == cqCompleteRunMode;
    }
};

}  // namespace testdrv

mrapi::TDriverContract& mrapi::DriverContract() {
    // Built on the first call, and only once even if several threads arrive together. Every caller
    // gets the same object.
    static testdrv::TTestContract contract;
    return contract;
}
