// The FLAG driver's answers to the framework: identity, setup codecs, the
// factories of its channel and meter classes, the information queries and
// the dialogs (through the window hooks the FLAG dialogs fill in).
#include <memory>

#include "drivers/flag/Un_Main.h"
#include "drivers/flag/Un_SetupUtils.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"
#include "framework/Un_SetupCodecContract.h"

namespace flag {
namespace {

// Binds the two FLAG setup structs to the shared codec base, which learns from the member pointer
// which field holds the meter type. The class has no fields of its own and its methods are const.
class TFlagContract final
    : public mrapi::TSetupCodecContract<TDrvChannelSetup, TDrvMeterSetup, &TDrvMeterSetup::MeterType> {
public:
    std::int32_t DriverNumber() const override { return kDriverNumber; }
    std::string IdentificationName() const override { return kDriverName; }
    std::string Description() const override { return kDriverDescription; }

    bool IsChannelSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiChannel::IsSetupValid(Channel(setup));
    }
    bool IsMeterSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiMeter::IsSetupValid(Meter(setup));
    }
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams params) const override {
        return std::make_shared<TMrapiChannel>(std::move(params));
    }
    // The summary has to be built before params is moved from, because m refers into params.setup.
    // A setup of another type makes any_cast throw std::bad_any_cast.
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams params) const override {
        const TDrvMeterSetup& m = std::any_cast<const TDrvMeterSetup&>(params.setup);
        std::string summary = Cut127(flag::MeterSetupSummary(m, params.meterTypeName));
        return std::make_shared<TMrapiMeter>(std::move(params), std::move(summary));
    }

    bool DriverInfo(std::uint8_t query) const override { return query == dqActiveMode; }
    // The setup is ignored: the answer depends on the query code alone, so it is the same for each
    // channel type. Codes outside the list give false.
    bool ChannelInfo(const mrapi::TDrvSetup&, std::uint8_t query) const override {
        switch (query) {
            case cqSetupValid:
            case cqCurrentReading:
            case cqAllBuffered:
            case cqStandardRunMode:
            case cqCompleteRunMode:
            case cqActiveMode: return true;
            default: return false;
        }
    }

    void AboutDriver(std::intptr_t hostWindow) const override {
        mrapi::ShowAboutWithMeterTypes(*this, hostWindow);
    }

    std::vector<std::pair<std::string, std::string>> ExtendedFunctions(std::uint8_t group) const override {
        return mrapi::FrameworkExtendedFunctions(group);
    }
};

}  // namespace
}  // namespace flag

mrapi::TDriverContract& mrapi::DriverContract() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Initialising a function-local static is thread-safe in C++.
    static flag::TFlagContract contract;
    return contract;
}
