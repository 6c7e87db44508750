/*
 * Supplies the fallback behaviour for the optional parts of a driver contract. The two setup
 * dialogs forward to whatever DriverWindows() holds and answer false after a note on stderr when
 * it holds nothing. The scan and extended-function defaults answer false, null or an empty list,
 * so a driver overrides just what it offers.
 */
#include "framework/Un_DriverContract.h"

#include "framework/Un_ChannelList.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_ScanChannelsAncestor.h"

#include <cstdio>

namespace mrapi {

namespace {

bool NoWindows(const char* what) {
    std::fprintf(stderr, "%s: not shown: the driver was built without windows\n", what);
    return false;
}

}  // namespace

bool TDriverContract::SetupChannel(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                                   std::string& summary) const {
    // Read once, so the null check and the call use the same value. Without a window the three
    // strings stay unchanged.
    const auto show = DriverWindows().setupChannel;
    if (show == nullptr) return NoWindows("Channel setup");
    return show(hostWindow, setupText, description, summary);
}

bool TDriverContract::SetupMeter(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                                 std::int32_t& meterType, std::string& summary) const {
    const auto show = DriverWindows().setupMeter;
    if (show == nullptr) return NoWindows("Meter setup");
    return show(hostWindow, setupText, description, meterType, summary);
}

void TDriverContract::AboutDriver(std::intptr_t hostWindow) const { ShowDriverAbout(*this, hostWindow, {}); }

std::vector<std::pair<std::string, std::string>> TDriverContract::ExtendedFunctions(std::uint8_t) const { return {}; }

// A driver that overrides HasMeterScan must override this and CreateScanningChannel too; otherwise
// every scan setup counts as invalid and the factory yields null.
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
