// The parameters of setup texts, shared by every driver's setup codecs: the
// walk over a text's pairs (channel texts: ParamID, value) or triples (meter
// texts: group, ParamID, value), the in-place update that writes a record
// back into a text while keeping every parameter it does not know, and the
// value forms that more than one driver reads.
//
// Items are those of ReadCommaText (Un_ParamsDescription.h). Errors:
// EConvertError for a group, ParamID or value that does not convert,
// EListError for a known parameter whose value item is missing,
// std::range_error for a value outside its field's range, EMrapiError for an
// updated text that would not fit a setup buffer. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mrapi {

enum class TSetupTextShape : std::uint8_t {
    Pairs,    // ParamID, value
    Triples,  // group, ParamID, value; the ParamID of every triple is read
    // As Triples, but the ParamID of a group that no known parameter belongs
    // to is not read: such a triple is foreign whatever follows its group.
    TriplesOfKnownGroups,
};

struct TSetupParamKey {
    std::int32_t group = 0;  // 0 for channel parameters
    std::int32_t id = 0;
    bool operator==(const TSetupParamKey&) const = default;
};

// Walks items parameter by parameter from the first. For each parameter
// whose key is in keys, onKnown(index into keys, index of its value item)
// is called; a later pair of the same key comes later. Answers the number
// of foreign pairs or triples. A foreign ParamID without its value, or a
// foreign triple cut short after its ParamID, is just foreign.
std::size_t WalkSetupItems(const std::vector<std::string>& items, std::span<const TSetupParamKey> keys,
                           TSetupTextShape shape,
                           const std::function<void(std::size_t, std::size_t)>& onKnown);

struct TSetupParamValue {
    TSetupParamKey key;
    std::string value;  // the value item as it is to stand in the text
};

// Every pair (triple) of a listed parameter gets the new value item where it
// stands, every other pair (triple) stays as it is, and the listed
// parameters that the text lacks are appended in list order, before a
// foreign pair (triple) cut short at the end, which stays last.
std::string UpdateSetupText(std::string_view text, std::span<const TSetupParamValue> params,
                            TSetupTextShape shape);
// The same on a setup buffer of 5,121 units in place. A result that would
// not fit with its terminating zero, or any error of the update, leaves the
// buffer as it was.
void UpdateSetupBuffer(char16_t* buffer, std::span<const TSetupParamValue> params, TSetupTextShape shape);

// 64-bit integers: decimal, or "$"/"0x" hexadecimal of up to 16 digits (the
// bit pattern, so "$FFFFFFFFFFFFFFFF" is -1).
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
// Floating-point values with "." as separator whatever the locale.
std::optional<double> TryStrToSetupFloat(std::string_view text);
double StrToSetupFloat(std::string_view text);
// The shortest general form that reads back to the same value: "3", "2.5".
std::string SetupFloatToStr(double value);
// A one-byte field: an integer in 0..255, else std::range_error naming the field.
std::uint8_t StrToSetupByte(std::string_view text, std::string_view field);
// A character field: the first character of the item; an empty item is a
// std::range_error naming the field.
char32_t SetupCharOf(std::string_view text, std::string_view field);
std::string SetupCharToStr(char32_t c);  // empty for 0
// Booleans as the setup texts of the meter drivers write them.
inline std::string SetupBoolToStr(bool value) { return value ? "-1" : "0"; }

}  // namespace mrapi
