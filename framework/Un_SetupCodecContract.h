// The setup-codec part of a driver contract for a driver whose setup unit
// has the usual free functions next to its records: StrToChannelSetup,
// StrToMeterSetup, ChannelSetupToStr, MeterSetupToStr, ChannelSetupSummary
// and MeterSetupSummary(meter, meterTypeName), found by the record types.
// The summaries are cut to 127 bytes; the meter type name comes from the
// runtime's amrmtp.rof, empty before MRAPI_INIT.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Un_DriverContract.h"
#include "framework/Un_IniFileTypes.h"
#include "framework/Un_MrapiExports.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace setup_codec {

// Free functions, so that the calls reach the driver's namespace and not the contract's members.
template <class Record>
bool DecodeChannel(std::string_view text, Record& setup) {
    return StrToChannelSetup(text, setup);
}
template <class Record>
bool DecodeMeter(std::string_view text, Record& setup) {
    return StrToMeterSetup(text, setup);
}
template <class Record>
std::string EncodeChannel(const Record& setup) {
    return ChannelSetupToStr("", setup);
}
template <class Record>
std::string EncodeMeter(const Record& setup) {
    return MeterSetupToStr("", setup);
}
template <class Record>
std::string SummaryOfChannel(const Record& setup) {
    return ChannelSetupSummary(setup);
}
template <class Record>
std::string SummaryOfMeter(const Record& setup, std::string_view meterTypeName) {
    return MeterSetupSummary(setup, meterTypeName);
}

}  // namespace setup_codec

template <class ChannelSetup, class MeterSetup, std::int32_t MeterSetup::*MeterTypeField>
class TSetupCodecContract : public TDriverContract {
public:
    std::optional<TDrvSetup> StrToChannelSetup(std::string_view text) const override {
        ChannelSetup setup;
        if (!setup_codec::DecodeChannel(text, setup)) return std::nullopt;
        return TDrvSetup(setup);
    }
    std::optional<TDrvSetup> StrToMeterSetup(std::string_view text) const override {
        MeterSetup setup;
        if (!setup_codec::DecodeMeter(text, setup)) return std::nullopt;
        return TDrvSetup(setup);
    }
    std::string ChannelSetupToStr(const TDrvSetup& setup) const override {
        return setup_codec::EncodeChannel(Channel(setup));
    }
    std::string MeterSetupToStr(const TDrvSetup& setup) const override {
        return setup_codec::EncodeMeter(Meter(setup));
    }
    std::string ChannelSetupSummary(const TDrvSetup& setup) const override {
        return Cut127(setup_codec::SummaryOfChannel(Channel(setup)));
    }
    std::string MeterSetupSummary(const TDrvSetup& setup) const override {
        const MeterSetup& m = Meter(setup);
        return Cut127(setup_codec::SummaryOfMeter(m, MeterTypeName(m.*MeterTypeField)));
    }
    std::int32_t MeterTypeOf(const TDrvSetup& setup) const override { return Meter(setup).*MeterTypeField; }

protected:
    static const ChannelSetup& Channel(const TDrvSetup& s) { return std::any_cast<const ChannelSetup&>(s); }
    static const MeterSetup& Meter(const TDrvSetup& s) { return std::any_cast<const MeterSetup&>(s); }
    static std::string Cut127(std::string text) {
        text.resize(platform::Utf8CutLength(text, 127));
        return text;
    }

private:
    static std::string MeterTypeName(std::int32_t meterType) {
        const auto& rt = TDriverRuntime::Get();
        return rt.Initialised() ? rt.MeterTypes().MeterTypeNameOfId(meterType) : std::string();
    }
};

}  // namespace mrapi
