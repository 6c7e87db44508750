/*
 * Turns one byte string into a setup buffer and hands it to the shared round-trip check twice,
 * once with the channel codec and once with the meter codec, so both must cope with the same text.
 */
#include "drivers/flag/fuzz/flag_setup_one.h"

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/fuzz/setup_round_trip.h"

namespace flag {

void CheckFlagSetupCodecs(std::string_view bytes) {
    const mbus::TSetupBuffer text = mbus::SetupBufferOf(bytes);
    mbus::CheckSetupRoundTrip<TDrvChannelSetup>(
        "FLAG channel", text, [](const char16_t* t, TDrvChannelSetup& s) { StrToChannelSetup(t, s); },
        [](char16_t* b, const TDrvChannelSetup& s) { ChannelSetupToStr(b, s); });
    mbus::CheckSetupRoundTrip<TDrvMeterSetup>(
        "FLAG meter", text, [](const char16_t* t, TDrvMeterSetup& s) { StrToMeterSetup(t, s); },
        [](char16_t* b, const TDrvMeterSetup& s) { MeterSetupToStr(b, s); });
}

}  // namespace flag
