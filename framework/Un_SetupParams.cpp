/*
 * Reads and rewrites setup texts, which are flat lists of items, and converts single items to and
 * from numbers, bytes and characters. WalkSetupItems alone knows the item layout. UpdateSetupText
 * runs it to overwrite values by position and then appends what was not found, and
 * UpdateSetupBuffer adds the UTF-16 conversion and the length check. The Try converters answer
 * nullopt for bad input, which their throwing counterparts turn into EConvertError. No state is
 * kept between calls.
 */
#include "framework/Un_SetupParams.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_IniFile.h"
#include "platform/Pl_Utf.h"

namespace mrapi {
namespace {

[[noreturn]] void RaiseListIndex(std::size_t index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

bool HasGroup(std::span<const TSetupParamKey> keys, std::int32_t group) {
    return std::any_of(keys.begin(), keys.end(),
                       [group](const TSetupParamKey& k) { return k.group == group; });
}

}  // namespace

std::size_t WalkSetupItems(const std::vector<std::string>& items, std::span<const TSetupParamKey> keys,
                           TSetupTextShape shape,
                           const std::function<void(std::size_t, std::size_t)>& onKnown) {
    const bool triples = shape != TSetupTextShape::Pairs;
    const std::size_t width = triples ? 3 : 2;
    std::size_t foreign = 0;
    for (std::size_t i = 0; i < items.size(); i += width) {
        // A pair carries no group, so the keys given for a Pairs text must have group 0; any other
        // group matches nothing.
        std::int32_t group = 0;
        std::size_t idItem = i;
        if (triples) {
            group = StrToInt(items[i]);
            if (shape == TSetupTextShape::TriplesOfKnownGroups && !HasGroup(keys, group)) {
                // Leaving before the ParamID is read means that a non-numeric ParamID in such a
                // group raises no EConvertError, as it would under Triples.
                ++foreign;
                continue;
            }
            idItem = i + 1;
            if (idItem >= items.size()) RaiseListIndex(idItem);
        }
        const std::int32_t id = StrToInt(items[idItem]);
        // The first equal key wins, so keys should be distinct: a key listed twice is reported
        // under its first index only, and UpdateSetupText would append the second.
        const auto key = std::find(keys.begin(), keys.end(), TSetupParamKey{group, id});
        if (key == keys.end()) {
            ++foreign;
            continue;
        }
        const std::size_t valueItem = idItem + 1;
        // Checked only after the key is found, because a foreign ParamID at the end may lack its
        // value while a known one may not.
        if (valueItem >= items.size()) RaiseListIndex(valueItem);
        onKnown(static_cast<std::size_t>(key - keys.begin()), valueItem);
    }
    return foreign;
}

std::string UpdateSetupText(std::string_view text, std::span<const TSetupParamValue> params,
                            TSetupTextShape shape) {
    std::vector<std::string> items = ReadCommaText(text);
    std::vector<TSetupParamKey> keys;
    keys.reserve(params.size());
    for (const auto& p : params) keys.push_back(p.key);
    std::vector<bool> written(params.size(), false);
    WalkSetupItems(items, keys, shape, [&](std::size_t k, std::size_t valueItem) {
        // Overwriting during the walk does not disturb it: the list keeps its size, and value
        // items are never read by the walk. A parameter that occurs twice in the text gets the new
        // value in both places.
        items[valueItem] = params[k].value;
        written[k] = true;
    });
    // A pair or triple cut short at the end (a foreign ParamID without its
    // value) stays last: appended behind it, every pair would shift by one.
    const std::size_t width = shape == TSetupTextShape::Pairs ? 2 : 3;
    // Five items read as pairs leave 5 % 2 = 1 item here. It is foreign, since the walk has
    // already thrown for a known parameter without its value. The items are copied because the
    // list is shortened next.
    const std::vector<std::string> cutShort(items.end() - static_cast<std::ptrdiff_t>(items.size() % width),
                                            items.end());
    items.resize(items.size() - cutShort.size());
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (written[k]) continue;
        if (shape != TSetupTextShape::Pairs) items.push_back(std::to_string(params[k].key.group));
        items.push_back(std::to_string(params[k].key.id));
        items.push_back(params[k].value);
    }
    items.insert(items.end(), cutShort.begin(), cutShort.end());
    return WriteCommaText(items);
}

void UpdateSetupBuffer(char16_t* buffer, std::span<const TSetupParamValue> params, TSetupTextShape shape) {
    if (buffer == nullptr) throw EMrapiError("No setup buffer to write the setup text into");
    const std::u16string wide = platform::Utf8ToUtf16(UpdateSetupText(ReadSetupText(buffer), params, shape));
    // The size counts UTF-16 units, so a character beyond U+FFFF takes two. Equality is refused
    // too, as one unit must remain for the terminating zero.
    if (wide.size() >= kMrapiSetupBufferUnits)
        throw EMrapiError("Setup text is too long: " + std::to_string(wide.size()) + " of at most " +
                          std::to_string(kMrapiSetupBufferUnits - 1) + " characters");
    WriteWide(buffer, wide);
}

std::optional<std::int64_t> TryStrToInt64(std::string_view text) {
    return platform::TIniFile::ToInteger(text);
}

std::int64_t StrToInt64(std::string_view text) {
    const auto v = TryStrToInt64(text);
    if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return *v;
}

std::optional<double> TryStrToSetupFloat(std::string_view text) {
    std::string_view t = text;
    // std::from_chars takes a minus sign but no plus, so one plus is removed here. Without the
    // second check "+-3" would then read as -3.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // The pointer test refuses trailing text such as "2.5x" or "1,5". The finite test is needed
    // because from_chars also accepts "inf" and "nan".
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double StrToSetupFloat(std::string_view text) {
    const auto v = TryStrToSetupFloat(text);
    if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return *v;
}

std::string SetupFloatToStr(double value) {
    char buf[64];
    // Without a format argument std::to_chars writes the shortest digits that read back exactly,
    // at most 24 characters for a double, so 64 always suffice.
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

std::uint8_t StrToSetupByte(std::string_view text, std::string_view field) {
    const std::int32_t v = StrToInt(text);
    // Tested before the cast, which would silently turn 256 into 0.
    if (v < 0 || v > 255)
        throw std::range_error("Range check error: " + std::string(field) + " " + std::to_string(v) +
                               " is not within 0..255");
    return static_cast<std::uint8_t>(v);
}

char32_t SetupCharOf(std::string_view text, std::string_view field) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    if (wide.empty())
        throw std::range_error("Range check error: " + std::string(field) + " needs a character");
    const char16_t first = wide[0];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A surrogate without its partner falls through and is returned as it stands.
    if (first >= 0xD800 && first < 0xDC00 && wide.size() > 1 && wide[1] >= 0xDC00 && wide[1] < 0xE000)
        return 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (wide[1] - 0xDC00);
    return first;
}

std::string SetupCharToStr(char32_t c) {
    if (c == 0) return {};
    std::u16string wide;
    // The reverse of the joining in SetupCharOf: the upper ten bits go into the first unit, the
    // lower ten into the second. Values above 0x10FFFF have no UTF-16 form and become U+FFFD.
    if (c >= 0x10000 && c <= 0x10FFFF) {
        wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        wide += static_cast<char16_t>(c <= 0xFFFF ? c : 0xFFFD);
    }
    return platform::Utf16ToUtf8(wide);
}

}  // namespace mrapi
