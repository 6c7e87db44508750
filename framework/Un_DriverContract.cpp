#include "framework/Un_DriverContract.h"

#include "framework/Un_ChannelList.h"
#include "framework/Un_ScanChannelsAncestor.h"

namespace mrapi {

bool TDriverContract::SetupChannel(std::intptr_t, std::string&, std::string&, std::string&) const { return false; }

bool TDriverContract::SetupMeter(std::intptr_t, std::string&, std::string&, std::int32_t&, std::string&) const {
    return false;
}

void TDriverContract::AboutDriver(std::intptr_t) const {}

std::vector<std::pair<std::string, std::string>> TDriverContract::ExtendedFunctions(std::uint8_t) const { return {}; }

bool TDriverContract::IsScanSetupValid(const TDrvSetup&) const { return false; }

std::shared_ptr<TChannel> TDriverContract::CreateScanningChannel(TChannelParams, const TMeterScanCallbacks&) const {
    return nullptr;
}

std::unique_ptr<TScanChannelsAncestor> TDriverContract::CreateChannelSearch(TMrapiChannelFoundCallback,
                                                                            TMrapiScanStateCallback,
                                                                            TMrapiLogCallback) const {
    return nullptr;
}

}  // namespace mrapi
