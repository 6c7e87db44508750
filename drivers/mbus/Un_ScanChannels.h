// The M-Bus driver's channel search: M-Bus level converters on the local
// COM ports (a link reset to the broadcast address, at 2400 and then at 300
// baud), then serial/TCP converters in the network of the driver section's
// scn_ keys (a ping and the converter's echo request); with no network set
// the network part is skipped. Each find is reported as a complete channel
// setup. Runs on the search thread; the stop flag ends
// the running exchange and every loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/un_cmm_rs232.h"
#include "drivers/mbus/un_cmm_tcp.h"
#include "drivers/mbus/un_kt780.h"
#include "framework/Un_ScanChannelsAncestor.h"

namespace mbus {

inline constexpr const char* kNoNetworkText =
    "No network is set for the KT780 converter search: set scn_NetAddress (and scn_NetMask) in the section "
    "[Driver_$0004] of amrmtp.rof to search one.";

class TScanChannels : public mrapi::TScanChannelsAncestor {
public:
    TScanChannels(TMrapiChannelFoundCallback channelFound, TMrapiScanStateCallback scanState,
                  TMrapiLogCallback log);
    void Scan() override;

    // The host addresses of a network, ascending; none for a mask that
    // leaves fewer than two host bits or a text that is no address.
    static std::vector<std::string> NetworkHosts(const std::string& net, const std::string& mask);

private:
    void SearchComPorts();
    void TryComPort(int n);
    bool ProbeMBus();
    void SearchNetwork();
    void TryNetworkHost(const std::string& address, bool ping);
    void ReportChannel(const TDrvChannelSetup& setup);
    std::int64_t DriverInteger(const char* key, std::int64_t def) const;
    std::string DriverString(const char* key, const std::string& def) const;

    std::unique_ptr<TSerialCommunicator> serial_;
    std::unique_ptr<TTCPCommunicator> tcp_;
    std::unique_ptr<TKT780Protocol> kt780_;
};

}  // namespace mbus
