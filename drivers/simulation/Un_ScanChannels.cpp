/*
 * Generates channel setups and reports each as setup text, description and summary, with progress
 * lines in between. The setup text is what the host gets to keep, so it is encoded from the same
 * record as the summary.
 */
#include "drivers/simulation/Un_ScanChannels.h"

#include <string>

#include "drivers/simulation/Un_DrvSetup.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace sml {

TScanChannels::TScanChannels(TMrapiChannelFoundCallback channelFound, TMrapiScanStateCallback scanState,
                             TMrapiLogCallback log)
    : TScanChannelsAncestor(kDriverNumber, channelFound, scanState, log) {}

void TScanChannels::Scan() {
    ReportStatus(ssProgress, kDriverName);
    for (int i = 0; i < 2; ++i) {
        Log("Generating channel ...");
        TDrvChannelSetup setup;
        const bool capable = i == 1;
        setup.latestBufferedSupported = capable;
        setup.allBufferedSupported = capable;
        setup.completeRunSupported = capable;
        if (capable) {
            setup.events[0].active = true;
            setup.events[0].message = "Channel error";
            setup.events[0].incidence = 10;
        }
        std::string summary = ChannelSetupSummary(setup);
        // The summary is held to 127 bytes before both the status line and the channel report use
        // it.
        summary.resize(platform::Utf8CutLength(summary, 127));
        // A stop leaves without the ended status and without the closing log line.
        if (IsStopRequested()) return;
        ReportStatus(ssProgress, "  " + summary);
        const std::string text = ChannelSetupToStr("", setup);
        ReportChannelFound(text, mrapi::GetChannelSetupDescription(text), summary);
    }
    if (!IsStopRequested()) ReportStatus(ssEnded, "");
    Log(std::string(54, '-'));
}

}  // namespace sml
