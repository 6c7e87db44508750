// The FLAG driver's answers to the framework: identity, setup codecs, the
// factories of its channel and meter classes, the information queries and
// the dialogs (through the window hooks the FLAG dialogs fill in).
#include <memory>

#include "drivers/flag/Un_Main.h"
#include "drivers/flag/Un_SetupUtils.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiExports.h"
#include "platform/Pl_Utf.h"

namespace flag {
namespace {

class TFlagContract final : public mrapi::TDriverContract {
public:
    std::int32_t DriverNumber() const override { return kDriverNumber; }
    std::string IdentificationName() const override { return kDriverName; }
    std::string Description() const override { return kDriverDescription; }

    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        TDrvChannelSetup setup;
        if (!flag::StrToChannelSetup(text, setup)) return std::nullopt;
        return mrapi::TDrvSetup(setup);
    }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        TDrvMeterSetup setup;
        if (!flag::StrToMeterSetup(text, setup)) return std::nullopt;
        return mrapi::TDrvSetup(setup);
    }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup& setup) const override {
        return flag::ChannelSetupToStr("", Channel(setup));
    }
    std::string MeterSetupToStr(const mrapi::TDrvSetup& setup) const override {
        return flag::MeterSetupToStr("", Meter(setup));
    }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup& setup) const override {
        return Cut127(flag::ChannelSetupSummary(Channel(setup)));
    }
    std::string MeterSetupSummary(const mrapi::TDrvSetup& setup) const override {
        const TDrvMeterSetup& m = Meter(setup);
        return Cut127(flag::MeterSetupSummary(m, MeterTypeName(m.MeterType)));
    }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup& setup) const override { return Meter(setup).MeterType; }

    bool IsChannelSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiChannel::IsSetupValid(Channel(setup));
    }
    bool IsMeterSetupValid(const mrapi::TDrvSetup& setup) const override {
        return TMrapiMeter::IsSetupValid(Meter(setup));
    }
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams params) const override {
        return std::make_shared<TMrapiChannel>(std::move(params));
    }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams params) const override {
        const TDrvMeterSetup& m = std::any_cast<const TDrvMeterSetup&>(params.setup);
        std::string summary = Cut127(flag::MeterSetupSummary(m, params.meterTypeName));
        return std::make_shared<TMrapiMeter>(std::move(params), std::move(summary));
    }

    bool DriverInfo(std::uint8_t query) const override { return query == dqActiveMode; }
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

    void AboutDriver(std::intptr_t hostWindow) const override { mrapi::ShowAboutWithMeterTypes(*this, hostWindow); }

private:
    static const TDrvChannelSetup& Channel(const mrapi::TDrvSetup& s) {
        return std::any_cast<const TDrvChannelSetup&>(s);
    }
    static const TDrvMeterSetup& Meter(const mrapi::TDrvSetup& s) { return std::any_cast<const TDrvMeterSetup&>(s); }
    static std::string Cut127(std::string text) {
        text.resize(platform::Utf8CutLength(text, 127));
        return text;
    }
    static std::string MeterTypeName(std::int32_t meterType) {
        const auto& rt = mrapi::TDriverRuntime::Get();
        return rt.Initialised() ? rt.MeterTypes().MeterTypeNameOfId(meterType) : std::string();
    }
};

}  // namespace
}  // namespace flag

mrapi::TDriverContract& mrapi::DriverContract() {
    static flag::TFlagContract contract;
    return contract;
}
