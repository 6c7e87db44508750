/*
 * Puts the input bytes into one setup buffer and runs that text through the channel codec and then
 * the meter codec. A codec that refuses the text just returns, so the other still gets its turn.
 */
#include "drivers/mbus/fuzz/mbus_setup_one.h"

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/fuzz/setup_round_trip.h"

namespace mbus {

void CheckMBusSetupCodecs(std::string_view bytes) {
    const TSetupBuffer text = SetupBufferOf(bytes);
    CheckSetupRoundTrip<TDrvChannelSetup>(
        "M-Bus channel", text, [](const char16_t* t, TDrvChannelSetup& s) { StrToChannelSetup(t, s); },
        [](char16_t* b, const TDrvChannelSetup& s) { ChannelSetupToStr(b, s); });
    CheckSetupRoundTrip<TDrvMeterSetup>(
        "M-Bus meter", text, [](const char16_t* t, TDrvMeterSetup& s) { StrToMeterSetup(t, s); },
        [](char16_t* b, const TDrvMeterSetup& s) { MeterSetupToStr(b, s); });
}

}  // namespace mbus
