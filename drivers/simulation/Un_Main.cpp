/*
 * Plays out a meter readout without hardware. A channel run draws its configured events first; if
 * an error comes up, it fails its meters and skips the base class run, otherwise it lets that run
 * proceed and flushes the value store behind it. A meter read picks one readout mode and makes one
 * or more passes, each drawing the meter's occurrences, filling a new result with generated
 * values, stamping it and logging it at the pace set by the channel's delay. CreateSimulatedMeter
 * settles the meter type beforehand, because type and setup go to the base class at construction.
 */
#include "drivers/simulation/Un_Main.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <thread>
#include <vector>

#include "drivers/simulation/Un_ValueToText.h"
#include "drivers/simulation/un_simul.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MediumIniFile.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_TimeZoneYearList.h"

namespace sml {
namespace {

constexpr std::uint8_t kCodeCompleteRunUnsupported = 210;

// Pads but does not cut: a text longer than width comes back whole and shifts the columns after
// it.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string OccurrenceLine(const char* what, double daysBack, const std::string& message) {
    return std::string(what) + " (" + LocalDateTimeText(daysBack) + "): " + message + ".";
}

// Picks the readout mode of one reading from the three requested.
std::uint8_t ChooseMode(const std::uint8_t* modes) {
    // The first mode stands alone when the second is romNone. With two modes a draw below 60 takes
    // the first; with three, a draw below 50 takes the first, 50 to 74 the second and the rest the
    // third, so a draw of 60 gives modes[1] in both cases.
    if (modes[1] == romNone) return modes[0];
    const int d = RandomDraw(100);
    if (modes[2] == romNone) return d < 60 ? modes[0] : modes[1];
    if (d < 50) return modes[0];
    return d < 75 ? modes[1] : modes[2];
}

}  // namespace

std::string LocalDateTimeText(double daysBack) {
    // The days are subtracted after the conversion to local time, so the UTC offset of the present
    // moment also applies to the earlier time.
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(mrapi::UTCToLocalTime(mrapi::UTCNow()) - daysBack);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

// ---------------------------------------------------------------------------

TMrapiChannel::TMrapiChannel(mrapi::TChannelParams params)
    : TChannel(params), setup_(std::any_cast<const TDrvChannelSetup&>(params.setup)) {}

bool TMrapiChannel::IsSameSetup(const mrapi::TDrvSetup& setup) const {
    // The pointer form of any_cast answers null for a setup of another type, where the reference
    // form would throw; such a setup counts as different.
    const auto* other = std::any_cast<TDrvChannelSetup>(&setup);
    return other != nullptr && *other == setup_;
}

void TMrapiChannel::Run() {
    Log("Channel setup: " + ChannelSetupSummary(setup_));
    Log("Connecting...");
    GetMeters().SetAllStates(msOpeningChannel);

    if (GetRunMode() == rmCompleteRun && !setup_.completeRunSupported) {
        const std::string message = "Complete run mode isn't supported";
        GetChannelEvents().Add(ooChannel, otError, kCodeCompleteRunUnsupported, message, mrapi::UTCNow());
        Log(OccurrenceLine("Channel occurrence", 0, message));
        // The run is not refused: the meters drop to a single pass, which also makes
        // TMrapiMeter::Read keep the error occurrences it would leave out in a complete run.
        for (const auto& meter : GetMeters().Snapshot()) meter->SetRunMode(rmSinglePass);
    }

    bool failed = false;
    // Every active event gets its own draw, even after an error, so one run can raise several.
    // With an incidence of 10, a draw of 9 raises the event and a draw of 10 does not.
    for (const TDrvOccurrence& e : setup_.events) {
        if (!e.active || RandomDraw(100) >= e.incidence) continue;
        if (e.kind == otError) failed = true;
        GetChannelEvents().Add(ooChannel, e.kind, e.code, e.message, mrapi::UTCNow());
        Log(OccurrenceLine("Channel occurrence", 0, e.message));
    }
    // Decided after the loop so that warnings and infos next to the error are still recorded. This
    // exit passes over the flush and the closing log lines as well.
    if (failed) {
        FailAllMeters();
        return;
    }
    TChannel::Run();
    FlushValueStore();
    Log("Disconnecting...");
    Log(std::string(54, '-'));
}

// ---------------------------------------------------------------------------

TMrapiMeter::TMrapiMeter(mrapi::TMeterParams params, const mrapi::TDefinitionFiles* files, bool requestedTypeZero,
                         std::string summary)
    : TMeter(std::move(params)), requestedTypeZero_(requestedTypeZero), summary_(std::move(summary)), files_(files) {}

// Simulated delay plus five minutes, in milliseconds: the default delay of 500 gives 300500. A
// channel of another class contributes no delay.
std::int32_t TMrapiMeter::MaxDuration() const {
    const auto channel = GetChannel();
    const auto* sim = dynamic_cast<const TMrapiChannel*>(channel.get());
    return (sim != nullptr ? sim->Setup().simulatedDelay : 0) + 300000;
}

// Sleeps in slices of at most 20 ms and looks at the termination flag between them, so an abort
// need not sit out a long delay. The steady clock keeps changes of the system time from stretching
// or shortening the wait.
void TMrapiMeter::Wait(std::int64_t ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!IsTerminated()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

void TMrapiMeter::Read() {
    const auto channel = GetChannel();
    const auto* sim = dynamic_cast<const TMrapiChannel*>(channel.get());
    const std::int32_t delay = sim != nullptr ? sim->Setup().simulatedDelay : 0;
    const TDrvMeterSetup& setup = GetSetupAs<TDrvMeterSetup>();

    Log(LocalDateTimeText() + ", " + kDriverName + ", reading started");
    Log("Meter setup: " + summary_);

    const std::uint8_t mode = ChooseMode(GetReadoutModes());
    // Only the all-buffered mode reads more than once: a draw of 2 gives 3 passes, which lie 0.2,
    // 0.1 and 0 days back.
    const int passes = (mode == romAllBuffered ? RandomDraw(10) : 0) + 1;
    const int last = passes - 1;
    const std::int64_t meterNumber = MeterNumberOfId(setup.meterId);
    const auto& runtime = mrapi::TDriverRuntime::Get();
    // The store is named after the driver file, with the extension .val, and has to be set before
    // the passes generate values; TMrapiChannel::Run flushes it after the base run.
    UseValueStoreFile(std::filesystem::path(runtime.DataFolder()) /
                      (runtime.DriverPath().stem().string() + ".val"));

    for (int i = 0; i < passes && !IsTerminated(); ++i) {
        const double back = (last - i) * 0.1;  // days: the first pass the oldest
        if (mode == romAllBuffered) Log("Log reading number " + std::to_string(i + 1));
        const std::int32_t index = NewResult();
        mrapi::TMrapiResult& result = GetResults().GetResult(index);
        result.failed = 0;
        bool passFailed = false;
        for (const TDrvOccurrence& o : setup.occurrences) {
            if (!o.active || RandomDraw(100) >= o.incidence) continue;
            if (o.kind == otError) {
                result.failed = 1;
                passFailed = true;
            }
            // In a complete run a failed pass is repeated; its error is not kept.
            if (!(o.kind == otError && GetRunMode() == rmCompleteRun))
                GetEvents().Add(ooMeter, o.kind, o.code, o.message, mrapi::UTCNow() - back);
            Log(OccurrenceLine("Meter occurrence", back, o.message));
        }
        // The result of a failed pass stays in the list, marked failed and without generated
        // values; later passes still run.
        if (passFailed) continue;

        std::vector<TSimulationNotice> notices;
        for (std::int32_t j = 0; j < result.count; ++j) {
            TMrapiCounter& slot = result.counters[j];
            const double value = SimulateCounterValue(MeterType(), slot, meterNumber, &notices);
            // Generated values are numbers, so a text counter gets its number rendered as text.
            if (slot.info.valueType == vtText) mrapi::WriteCounterText(slot, ValueToText(vtFloat, "", value));
            else slot.value.number = value;
            if (files_ != nullptr) mrapi::WriteShortString(slot.unit, files_->mediums.GetSelectedUnit(slot.info.medium));
        }
        for (const TSimulationNotice& n : notices) {
            GetEvents().Add(ooMeter, n.kind, n.code, n.message, mrapi::UTCNow());
            Log(OccurrenceLine("Meter occurrence", 0, n.message));
        }

        const double now = mrapi::UTCNow();
        if (mode == romCurrentValues) result.time = now;
        else if (mode == romLatestBuffered) result.time = now - (RandomDraw(100) + 1) / 1440.0;
        else if (mode == romAllBuffered) result.time = now - (RandomDraw(100) + 1) / 1440.0 - back;
        result.meterId = setup.meterId;
        result.fabricationNumber = setup.fabricationNumber;

        Log("Simulated delay...");
        Log("Counters: ");
        const std::int32_t count = result.count;
        for (std::int32_t j = 0; j < count; ++j) {
            // The delay is shared among all values of all passes, in whole milliseconds: 500 ms
            // over 7 counters and 2 passes gives 35 ms each, 490 in total.
            Wait(count > 0 ? delay / count / passes : 0);
            const TMrapiCounter& slot = result.counters[j];
            char number[16];
            std::snprintf(number, sizeof number, "%.3d:", j + 1);
            Log(std::string(number) + Padded("Value", 15) + "Device #: " +
                Padded(std::to_string(slot.info.device), 20) + "Tariff #: " +
                Padded(std::to_string(slot.info.tariff), 20) + "Storage #: " +
                Padded(std::to_string(slot.info.storage), 20));
            const std::string medium = files_ != nullptr ? files_->mediums.GetMediumName(slot.info.medium) : "";
            const std::string unit = mrapi::ReadShortString(slot.unit);
            const std::string description = mrapi::ReadShortString(slot.info.description);
            const std::string text =
                ValueToText(slot.info.valueType, mrapi::ReadCounterText(slot), slot.value.number);
            Log("  " + medium + " = " + (slot.info.valueType == vtText ? mrapi::ReadCounterText(slot) : text) +
                (unit.empty() ? "" : " [" + unit + "]") + (description.empty() ? "" : " (" + description + ")"));
            if (IsTerminated()) break;
        }
        if (IsTerminated()) break;
        // Reached only by a pass that neither failed nor was cut short, and placed after the
        // logging, so the log shows the counters as they were generated.
        if (requestedTypeZero_) ApplyCountersSetup(index);
    }
    // Runs after an early end of the loop too, whether through termination or failed passes.
    TMeter::Read();
}

std::shared_ptr<TMrapiMeter> CreateSimulatedMeter(mrapi::TMeterParams params) {
    TDrvMeterSetup setup = std::any_cast<const TDrvMeterSetup&>(params.setup);
    // Built before type 0 is replaced, so the log shows the setup as it was configured.
    const std::string summary = MeterSetupSummary(setup, params.meterTypeName);
    const bool typeZero = setup.meterType == 0;
    if (typeZero) {
        // A meter without a type reads as the generic type 5.
        setup.meterType = 5;
        params.setup = setup;
        params.meterType = 5;
    }
    const mrapi::TDefinitionFiles* files = params.files;
    return std::make_shared<TMrapiMeter>(std::move(params), files, typeZero, summary);
}

}  // namespace sml
