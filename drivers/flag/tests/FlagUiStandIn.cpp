// A module with the FLAG driver's export table and windows, for the window
// tests while the driver module itself is not built: its contract decodes
// and summarises the FLAG setups and shows the dialogs through the window
// hooks; it makes no channels or meters.
#include <memory>

#include "drivers/flag/Un_SetupUtils.h"
#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"

namespace {

class TStandInContract final : public mrapi::TDriverContract {
public:
    std::int32_t DriverNumber() const override { return flag::kDriverNumber; }
    std::string IdentificationName() const override { return "Channel Driver FLAG"; }
    std::string Description() const override { return "Stand-in of the FLAG driver for its window tests."; }

    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        flag::TDrvChannelSetup setup;
        flag::StrToChannelSetup(text, setup);
        return mrapi::TDrvSetup(setup);
    }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        flag::TDrvMeterSetup setup;
        flag::StrToMeterSetup(text, setup);
        return mrapi::TDrvSetup(setup);
    }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup& s) const override {
        return flag::ChannelSetupToStr("", std::any_cast<const flag::TDrvChannelSetup&>(s));
    }
    std::string MeterSetupToStr(const mrapi::TDrvSetup& s) const override {
        return flag::MeterSetupToStr("", std::any_cast<const flag::TDrvMeterSetup&>(s));
    }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup& s) const override {
        return flag::ChannelSetupSummary(std::any_cast<const flag::TDrvChannelSetup&>(s));
    }
    std::string MeterSetupSummary(const mrapi::TDrvSetup& s) const override {
        return flag::MeterSetupSummary(std::any_cast<const flag::TDrvMeterSetup&>(s), "");
    }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup& s) const override {
        return std::any_cast<const flag::TDrvMeterSetup&>(s).MeterType;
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
