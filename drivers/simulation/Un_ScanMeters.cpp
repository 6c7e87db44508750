/*
 * Walks through the driver's meter types and for each one makes up a setup, reports the meter,
 * reads it through the ordinary simulated read and passes its readouts to the host. The meter
 * being read is shared with RequestScanStop through current_, guarded by currentLock_, so a stop
 * can abort a read in progress. Once a stop is seen, the ended status is not reported.
 */
#include "drivers/simulation/Un_ScanMeters.h"

#include <cstdio>
#include <string>

#include "framework/Un_CounterIniFile.h"
#include "framework/Un_CounterList.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Event.h"
#include "platform/Pl_Utf.h"

namespace sml {
namespace {

std::string Cut(std::string text, std::size_t maxBytes) {
    text.resize(platform::Utf8CutLength(text, maxBytes));
    return text;
}

}  // namespace

TScanningChannel::TScanningChannel(mrapi::TChannelParams params, const mrapi::TMeterScanCallbacks& callbacks)
    : TScanningChannelAncestor(std::move(params), callbacks) {}

void TScanningChannel::RequestScanStop() {
    // The flag goes up before the lock is taken, while Run publishes the meter before testing the
    // flag. Whichever side comes first, either Run sees the stop and skips the read or the meter
    // is found here and aborted; swapping either order would open a gap.
    SetStopRequested();
    std::lock_guard lock(currentLock_);
    if (current_) current_->Abort();
}

void TScanningChannel::Run() {
    ReportStatus(ssProgress, kDriverName);
    ReportStatus(ssProgress, ChannelSetupSummary(Setup()));
    const mrapi::TDriverServices& services = List().Services();
    // Without definition files there are no types to walk, and the scan simply ends.
    const int count = services.files != nullptr ? services.files->meterTypes.MeterTypeCount() : 0;
    for (int i = 0; i < count; ++i) {
        if (IsStopRequested()) break;
        const int n = i + 1;
        TDrvMeterSetup setup;
        setup.meterType = services.files->meterTypes.MeterTypeId(i);
        setup.address = n;
        char id[16], fabrication[24];
        // The first type gives id 00000100, exactly the 8 bytes a meter id may have, and
        // fabrication number FN00000101.
        std::snprintf(id, sizeof id, "%.8d", 100 + i);
        std::snprintf(fabrication, sizeof fabrication, "FN%.8d", 101 + i);
        setup.meterId = id;
        setup.fabricationNumber = fabrication;
        const std::string typeName = services.files->meterTypes.MeterTypeNameOfId(setup.meterType);
        const std::string site = mrapi::WriteCommaText(
            {"STREET", "Site address" + std::to_string(n), "CSTNAM", "Customer" + std::to_string(n)});

        char head[40];
        // Address 10 appears as "010 (0AH), ".
        std::snprintf(head, sizeof head, "%.3d (%.2XH), ", setup.address, static_cast<unsigned>(setup.address));
        ReportStatus(ssProgress, "  " + Cut(head + typeName + ", " + setup.meterId + ", " +
                                                OccurrencesText(setup.occurrences),
                                            250));
        const std::string text = MeterSetupToStr("", setup);
        ReportMeterFound(text, mrapi::GetMeterSetupDescription(text), setup.meterType, setup.meterId,
                         setup.fabricationNumber, Cut(MeterSetupSummary(setup, typeName), 255), site);

        // Declared ahead of the meter, which receives just the handle, so the event outlives this
        // reference to the meter.
        platform::TEvent event;
        mrapi::TMeterParams params;
        params.channel = shared_from_this();
        params.id = services.meterIds->Next();
        params.setup = setup;
        params.counters = std::make_unique<mrapi::TCounterList>();
        params.event = event.Handle();
        params.meterType = setup.meterType;
        params.meterTypeName = typeName;
        params.files = services.files;
        params.driverName = kDriverName;
        const std::shared_ptr<mrapi::TMeter> meter = CreateSimulatedMeter(std::move(params));
        {
            std::lock_guard lock(currentLock_);
            current_ = meter;
        }
        if (!IsStopRequested() && meter->TryBeginRead()) {
            meter->RunRead();
            meter->ReadFinished();
        }
        {
            // Cleared under the lock, so a later stop does not reach for a meter whose read is
            // over.
            std::lock_guard lock(currentLock_);
            current_.reset();
        }
        if (IsStopRequested()) {
            meter->Abort();
            return;
        }
        auto readout = std::make_unique<TMrapiMeterReadout>();
        // Drains the meter's readouts into a buffer cleared before each call. A rrCopiedFailed
        // readout is passed over without a report, any other answer than rrCopied ends the loop,
        // and the guard caps it at 1001 calls.
        for (int guard = 0; guard <= 1000; ++guard) {
            *readout = TMrapiMeterReadout{};
            const TMrapiReadoutResult r = meter->GetReadout(*readout);
            if (r == rrCopied) ReportMeterReadout(meter->Id(), *readout);
            else if (r != rrCopiedFailed) break;
        }
    }
    if (!IsStopRequested()) ReportStatus(ssEnded, "");
}

}  // namespace sml
