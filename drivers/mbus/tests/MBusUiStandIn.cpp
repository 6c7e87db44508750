// A module with the M-Bus driver's export table and windows, for the window
// tests while the driver module itself is not built: its contract decodes
// and summarises the M-Bus setups and shows the dialogs through the window
// hooks; it makes no channels or meters.
#include <memory>

#include "drivers/mbus/Un_DrvSetup.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"

namespace {

class TStandInContract final : public mrapi::TDriverContract {
public:
    std::int32_t DriverNumber() const override { return mbus::kDriverNumber; }
    std::string IdentificationName() const override { return mbus::kDriverName; }
    std::string Description() const override { return mbus::kDriverDescription; }

    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        mbus::TDrvChannelSetup setup;
        mbus::StrToChannelSetup(text, setup);
        return mrapi::TDrvSetup(setup);
    }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        mbus::TDrvMeterSetup setup;
        mbus::StrToMeterSetup(text, setup);
        return mrapi::TDrvSetup(setup);
    }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup& s) const override {
        return mbus::ChannelSetupToStr("", std::any_cast<const mbus::TDrvChannelSetup&>(s));
    }
    std::string MeterSetupToStr(const mrapi::TDrvSetup& s) const override {
        return mbus::MeterSetupToStr("", std::any_cast<const mbus::TDrvMeterSetup&>(s));
    }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup& s) const override {
        return mbus::ChannelSetupSummary(std::any_cast<const mbus::TDrvChannelSetup&>(s));
    }
    std::string MeterSetupSummary(const mrapi::TDrvSetup& s) const override {
        return mbus::MeterSetupSummary(std::any_cast<const mbus::TDrvMeterSetup&>(s), "");
    }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup& s) const override {
        return std::any_cast<const mbus::TDrvMeterSetup&>(s).MeterType;
    }
    bool IsChannelSetupValid(const mrapi::TDrvSetup&) const override { return false; }
    bool IsMeterSetupValid(const mrapi::TDrvSetup&) const override { return false; }
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams) const override { return nullptr; }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams) const override { return nullptr; }
    bool DriverInfo(std::uint8_t) const override { return false; }
    bool ChannelInfo(const mrapi::TDrvSetup&, std::uint8_t) const override { return false; }

    bool SetupChannel(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                      std::string& summary) const override {
        const auto show = mrapi::DriverWindows().setupChannel;
        return show != nullptr && show(hostWindow, setupText, description, summary);
    }
    bool SetupMeter(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                    std::int32_t& meterType, std::string& summary) const override {
        const auto show = mrapi::DriverWindows().setupMeter;
        return show != nullptr && show(hostWindow, setupText, description, meterType, summary);
    }
};

}  // namespace

mrapi::TDriverContract& mrapi::DriverContract() {
    static TStandInContract contract;
    return contract;
}
