/*
 * Passes a meter scan's status, found meters and readouts on to the host's callbacks, and carries
 * the flag by which the host stops the scan. Each report holds the shared lock during its callback
 * and does nothing if that callback is not set. Setting the flag interrupts nothing by itself; the
 * scan has to poll it.
 */
#include "framework/Un_ScanMetersAncestor.h"

#include <mutex>
#include <string>

#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace {

// Short strings handed to a callback: the longest a length byte can say.
TMrapiShortString<255> ShortString(std::string_view text) {
    TMrapiShortString<255> s{};
    WriteShortString(s, text);
    return s;
}

// Points into the argument, so the short string must outlive the use of the pointer.
const std::uint8_t* Bytes(const TMrapiShortString<255>& s) { return reinterpret_cast<const std::uint8_t*>(&s); }

}  // namespace

void TMeterScanReports::ReportStatus(std::uint8_t state, std::string_view text) const {
    std::shared_lock lock(lock_);
    if (callbacks_.scanState.code == nullptr) return;
    const std::u16string wide = platform::Utf8ToUtf16(text);
    callbacks_.scanState.code(callbacks_.scanState.object, state, wide.c_str());
}

void TMeterScanReports::ReportMeterFound(std::string_view meterSetup, std::string_view meterSetupDescription,
                                         std::int32_t meterType, std::string_view meterId,
                                         std::string_view customerId, std::string_view summary,
                                         std::string_view siteFields) const {
    std::shared_lock lock(lock_);
    if (callbacks_.meterFound.code == nullptr) return;
    const std::u16string setup = platform::Utf8ToUtf16(meterSetup);
    const std::u16string description = platform::Utf8ToUtf16(meterSetupDescription);
    const std::u16string site = platform::Utf8ToUtf16(siteFields);
    // Named locals, because the pointers from Bytes and c_str() must stay valid until the callback
    // returns.
    const auto id = ShortString(meterId), customer = ShortString(customerId), line = ShortString(summary);
    callbacks_.meterFound.code(callbacks_.meterFound.object, setup.c_str(), description.c_str(), meterType,
                               Bytes(id), Bytes(customer), Bytes(line), site.c_str());
}

void TMeterScanReports::ReportMeterReadout(std::int32_t meterRequestId, const TMrapiMeterReadout& readout) const {
    std::shared_lock lock(lock_);
    if (callbacks_.meterReadout.code == nullptr) return;
    // The readout is handed over by address without a copy, so it has to stay unchanged during the
    // call.
    callbacks_.meterReadout.code(callbacks_.meterReadout.object, meterRequestId, &readout);
}

bool TMeterScanReports::IsStopRequested() const { return stop_.load(); }

// The flag is never cleared again, so a stopped scan object stays stopped.
void TMeterScanReports::SetStopRequested() { stop_.store(true); }

}  // namespace mrapi
