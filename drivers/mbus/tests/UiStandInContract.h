// The contract of a stand-in module for the window tests of a driver whose
// module is not built: it decodes, writes and summarises the driver's setups
// (through the codec functions of the setups' namespace) and shows the
// dialogs through the window hooks; it makes no channels or meters.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/Un_DriverContract.h"
#include "framework/Un_ExtendedFunctions.h"
#include "framework/Un_MrapiExports.h"

namespace standin {

// The codec of the setup's own namespace, found by its argument.
template <class Setup>
Setup DecodedChannel(std::string_view text) {
    Setup setup;
    // The codec's bool answer is not passed on: after a false the caller gets the record as the
    // codec left it, while an exception goes through.
    StrToChannelSetup(text, setup);
    return setup;
}

template <class Setup>
Setup DecodedMeter(std::string_view text) {
    Setup setup;
    StrToMeterSetup(text, setup);
    return setup;
}

template <class Setup>
std::string ChannelText(const Setup& setup) {
    // The empty base text means there are no foreign pairs to keep, so the result holds just the
    // driver's own.
    return ChannelSetupToStr("", setup);
}

template <class Setup>
std::string MeterText(const Setup& setup) {
    return MeterSetupToStr("", setup);
}

template <class Setup>
std::string ChannelSummary(const Setup& setup) {
    return ChannelSetupSummary(setup);
}

template <class Setup>
std::string MeterSummary(const Setup& setup) {
    // No meter type name is known here; the M-Bus summary then starts with its comma, as in ", 254
    // (FEH)".
    return MeterSetupSummary(setup, "");
}

// Ties a driver's free codec functions to the type-erased records of the contract. Its members
// bear the same names as those functions, and a member found first would stop the lookup by
// argument, so the calls go through the templates above instead of being made here directly.
template <class ChannelSetup, class MeterSetup>
class TUiStandInContract final : public mrapi::TDriverContract {
public:
    TUiStandInContract(std::int32_t number, std::string name, std::string description)
        : number_(number), name_(std::move(name)), description_(std::move(description)) {}

    std::int32_t DriverNumber() const override { return number_; }
    std::string IdentificationName() const override { return name_; }
    std::string Description() const override { return description_; }

    std::optional<mrapi::TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        // Never nullopt: a text that cannot be decoded shows as the codec's exception.
        return mrapi::TDrvSetup(DecodedChannel<ChannelSetup>(text));
    }
    std::optional<mrapi::TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        return mrapi::TDrvSetup(DecodedMeter<MeterSetup>(text));
    }
    std::string ChannelSetupToStr(const mrapi::TDrvSetup& s) const override {
        // The record must hold exactly ChannelSetup; any other content, an empty one included,
        // throws std::bad_any_cast. The casts below follow the same rule with their own types.
        return ChannelText(std::any_cast<const ChannelSetup&>(s));
    }
    std::string MeterSetupToStr(const mrapi::TDrvSetup& s) const override {
        return MeterText(std::any_cast<const MeterSetup&>(s));
    }
    std::string ChannelSetupSummary(const mrapi::TDrvSetup& s) const override {
        return ChannelSummary(std::any_cast<const ChannelSetup&>(s));
    }
    std::string MeterSetupSummary(const mrapi::TDrvSetup& s) const override {
        return MeterSummary(std::any_cast<const MeterSetup&>(s));
    }
    std::int32_t MeterTypeOf(const mrapi::TDrvSetup& s) const override {
        return std::any_cast<const MeterSetup&>(s).MeterType;
    }
    // False for every record, even one the driver's own check accepts, in keeping with the null
    // channels and meters below.
    bool IsChannelSetupValid(const mrapi::TDrvSetup&) const override { return false; }
    bool IsMeterSetupValid(const mrapi::TDrvSetup&) const override { return false; }
    // Callers must be ready for a null pointer here and from CreateMeter.
    std::shared_ptr<mrapi::TChannel> CreateChannel(mrapi::TChannelParams) const override { return nullptr; }
    std::shared_ptr<mrapi::TMeter> CreateMeter(mrapi::TMeterParams) const override { return nullptr; }
    bool DriverInfo(std::uint8_t) const override { return false; }
    bool ChannelInfo(const mrapi::TDrvSetup&, std::uint8_t) const override { return false; }

    bool SetupChannel(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                      std::string& summary) const override {
        // The hook is fetched at each call, so one set after this contract was built still counts.
        // Without a hook the answer is false and the caller's strings stay as they were.
        const auto show = mrapi::DriverWindows().setupChannel;
        return show != nullptr && show(hostWindow, setupText, description, summary);
    }
    bool SetupMeter(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                    std::int32_t& meterType, std::string& summary) const override {
        const auto show = mrapi::DriverWindows().setupMeter;
        return show != nullptr && show(hostWindow, setupText, description, meterType, summary);
    }

private:
    std::int32_t number_;
    std::string name_;
    std::string description_;
};

}  // namespace standin
