/*
 * Turns two keys of a meter type's section into ready values for a communicator, the run of
 * wake-up bytes and the extra reply time. The two functions share no state, and both find the
 * section through MeterSuffix. A std::exception thrown on the way ends in the default, so a bad
 * entry does not reach the caller as an error.
 */
#include "drivers/mbus/Un_ReadingSettings.h"

#include <algorithm>

#include "drivers/mbus/un_cmm.h"
#include "framework/Un_IniFileTypes.h"

namespace mbus {
namespace {

constexpr std::int64_t kDefaultReplyDelay = 300;

}  // namespace

std::string WakeUpString(const mrapi::TDefinitionFiles* files, std::int32_t meterType, TWakeUpCharDigits digits,
                         std::size_t maxCount) {
    if (files == nullptr) return {};
    try {
        const std::string suffix = mrapi::TIniFileTypes::MeterSuffix(meterType);
        const std::int64_t count = files->meterTypes.ReadMeterInteger(suffix, "Gnr_WakeUpCount", 0);
        if (count <= 0) return {};
        const std::string text = files->meterTypes.ReadMeterString(suffix, "Gnr_WakeUpChar", "0");
        // For the text "155", FirstTwo takes "15" and gives 15h, while LowByte takes 155h and
        // keeps 55h.
        const std::uint8_t value = digits == TWakeUpCharDigits::FirstTwo
                                       ? HexToByte(std::string_view(text).substr(0, 2))
                                       : static_cast<std::uint8_t>(HexToCardinal(text) & 0xFF);
        // The count is above 0 here, so the cast to an unsigned size cannot wrap.
        return std::string(std::min(static_cast<std::size_t>(count), maxCount), static_cast<char>(value));
    } catch (const std::exception&) {
        return {};
    }
}

std::int32_t ReplyDelay(const mrapi::TDefinitionFiles* files, std::int32_t meterType) {
    if (files == nullptr) return kDefaultReplyDelay;
    try {
        return static_cast<std::int32_t>(files->meterTypes.ReadMeterInteger(
            mrapi::TIniFileTypes::MeterSuffix(meterType), "Gnr_ReplyDelay", kDefaultReplyDelay));
    } catch (const std::exception&) {
        return kDefaultReplyDelay;
    }
}

}  // namespace mbus
