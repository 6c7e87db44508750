// The simulation driver's answers to the framework: identity, setup codecs,
// factories of its channel, meter, scan and search classes, and the
// information queries, the dialogs (through the window hooks the module's
// Qt side fills in) and the extended functions.
#include <memory>

#include "drivers/simulation/Un_DrvSetup.h"
#include "drivers/simulation/Un_Main.h"
#include "drivers/simulation/Un_ScanChannels.h"
#include "drivers/simulation/Un_ScanMeters.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_SetupCodecContract.h"

namespace sml {
namespace {

// Maps the framework's general calls to this driver's own classes. Setups arrive wrapped as
// mrapi::TDrvSetup, and Channel() and Meter() unwrap them to the typed records. The class holds no
// data of its own and its methods are const, so one instance serves all callers.
class TSimulationContract final
    : public mrapi::TSetupCodecContract<TDrvChannelSetup, TDrvMeterSetup, &TDrvMeterSetup::meterType> {
public:
    std::int32_t DriverNumber() const override { return kDriverNumber; }
    std::string IdentificationName() const override { return kDriverName; }
    std::string Description() const override { return kDriverDescription; }

    // The rules live with the channel class, so the answer here and the class itself cannot
    // disagree.
    bool IsChannelSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiChannel::IsSetupValid(Channel(setup));
    }
    bool IsMeterSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiMeter::IsSetupValid(Meter(setup));
    }
    // The parameters are taken by value and moved on, which spares a second copy.
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams params) const override {
        return std::make_shared<TMrapiChannel>(std::move(params));
    }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams params) const override {
        return CreateSimulatedMeter(std::move(params));
    }

    // Any query other than these two is answered with false, including numbers unknown to this
    // driver.
    bool DriverInfo(std::uint8_t query) const override {
        return query == dqChannelSearch || query == dqActiveMode;
    }
    // Some abilities are fixed, while three are simulated and follow the flags in the setup. With
    // allBufferedSupported cleared, cqAllBuffered gives false while cqCurrentReading still gives
    // true. Unknown queries give false.
    bool ChannelInfo(const mrapi::TDrvSetup& setup, std::uint8_t query) const override {
        const TDrvChannelSetup& c = Channel(setup);
        switch (query) {
            case cqSetupValid:
            case cqMeterScanning:
            case cqCurrentReading:
            case cqStandardRunMode:
            case cqActiveMode: return true;
            case cqLatestBuffered: return c.latestBufferedSupported;
            case cqAllBuffered: return c.allBufferedSupported;
            case cqCompleteRunMode: return c.completeRunSupported;
            default: return false;
        }
    }

    void AboutDriver(std::intptr_t hostWindow) const override { mrapi::ShowAboutWithMeterTypes(*this, hostWindow); }

    // Groups other than 0 and 3 get an empty list. Each pair holds a caption and the name of the
    // export behind it.
    std::vector<std::pair<std::string, std::string>> ExtendedFunctions(std::uint8_t group) const override {
        if (group != 0 && group != 3) return {};
        return {{mrapi::kTestModeCaption, mrapi::kTestModeExport}, {"Calculator", "EXTENDED_CALCULATOR"}};
    }

    bool HasMeterScan() const override { return true; }
    // Scanning has its own check, separate from IsChannelSetupValid, because a different channel
    // class will run the setup.
    bool IsScanSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TScanningChannel::IsSetupValid(Channel(setup));
    }
    std::shared_ptr<mrapi::TChannel> CreateScanningChannel(mrapi::TChannelParams params,
                                                           const mrapi::TMeterScanCallbacks& callbacks) const override {
        return std::make_shared<TScanningChannel>(std::move(params), callbacks);
    }
    // The search object belongs to the caller alone, unlike channels and meters, which are handed
    // out as shared pointers.
    std::unique_ptr<mrapi::TScanChannelsAncestor> CreateChannelSearch(TMrapiChannelFoundCallback channelFound,
                                                                      TMrapiScanStateCallback scanState,
                                                                      TMrapiLogCallback log) const override {
        return std::make_unique<TScanChannels>(channelFound, scanState, log);
    }
};

}  // namespace
}  // namespace sml

// The framework reaches the driver through this function, so a program can link only one
// definition of it. The contract is built on the first call, which C++ makes safe across threads,
// and stays until the program exits.
mrapi::TDriverContract& mrapi::DriverContract() {
    static sml::TSimulationContract contract;
    return contract;
}
