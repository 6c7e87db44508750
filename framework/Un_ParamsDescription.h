// Comma texts and the captions of setup parameters.
//
// Every list text of the system (setup texts, their display texts, counter
// selections, the extended-function list, the ";" lists of the definition
// files) follows one convention: items are separated by the delimiter; on
// reading, blanks and control characters outside double quotes also separate
// items; a quoted item may hold anything, an inner quote being doubled; on
// writing, an item holding a blank, a control character, the delimiter or a
// quote is quoted; an empty item is nothing between two delimiters.
//
// The display texts name each parameter of a setup by its caption from one
// table shared by every driver. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrapi {

// Texts of the setup errors that leave an export.
inline constexpr const char* kSetupMustBeFilled = "Setup must be filled";  // text not decodable
inline constexpr const char* kSetupIsInvalid = "Setup is invalid";          // refused by the driver
std::string CountersSetupErrorText(std::string_view driverName);

std::vector<std::string> ReadCommaText(std::string_view text, char delimiter = ',');
std::string WriteCommaText(const std::vector<std::string>& items, char delimiter = ',');

// The integer conversion of every list and identifier: decimal or "$"/"0x"
// hexadecimal, 32 bits. Throws EConvertError "'x' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::optional<std::int32_t> TryStrToInt(std::string_view text);
// "True"/"False" in any case, or a number (0 false, anything else true).
// Throws EConvertError "'x' is not a valid boolean value".
bool StrToBool(std::string_view text);
std::optional<bool> TryStrToBool(std::string_view text);

// Caption of a channel setup parameter, of a meter setup parameter.
std::optional<std::string> ChannelParamCaption(std::int64_t paramId);
std::optional<std::string> MeterParamCaption(std::int64_t group, std::int64_t paramId);

// Display texts: ParamID and caption per channel pair; group, ParamID and
// caption per meter triple. A parameter without a caption raises
// std::runtime_error with the system's internal-error text; an identifier
// that is not an integer raises EConvertError; a meter triple cut short
// before its ParamID raises EListError.
std::string GetChannelSetupDescription(std::string_view channelSetup);
std::string GetMeterSetupDescription(std::string_view meterSetup);

}  // namespace mrapi
