// The simulation driver's channel search: reports two generated channels,
// the first with every capability off and no occurrences, the second with
// every capability on and a channel error in one run of ten. Runs on the
// search thread (see TScanChannelsAncestor).
#pragma once

#include "framework/Un_ScanChannelsAncestor.h"

namespace sml {

class TScanChannels : public mrapi::TScanChannelsAncestor {
public:
    TScanChannels(TMrapiChannelFoundCallback channelFound, TMrapiScanStateCallback scanState, TMrapiLogCallback log);
    void Scan() override;
};

}  // namespace sml
