/*
 * Parses and writes delimiter-separated setup texts, converts their items to numbers and booleans,
 * and replaces parameter values by readable captions. A channel setup is read as pairs of id and
 * value, a meter setup as triples of group, id and value. The description functions split the
 * text, convert the ids, look up each caption and join the result again with quoting where needed.
 * The caption tables are built on first use and not changed afterwards. A malformed number or an
 * id without a caption ends the description with an exception.
 */
#include "framework/Un_ParamsDescription.h"

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "framework/Un_MrapiErrors.h"
#include "platform/Pl_IniFile.h"

namespace mrapi {
namespace {

// Covers characters 1 to 32. Zero is left out so that it ends the text rather than being skipped
// as a blank.
bool IsSeparatorBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= ' '; }

// Blanks and control characters count as well as the delimiter, because the reader ends an
// unquoted item at any of them.
bool NeedsQuotes(std::string_view item, char delimiter) {
    for (char c : item)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == delimiter) return true;
    return false;
}

using TCaptionTable = std::map<std::int64_t, std::string>;

// Each event takes five consecutive ids. With first 0x20004, "Event 2 Kind" gets 0x20004 + 5 + 1 =
// 0x2000A, and the three events end at 0x20012.
void AddEventCaptions(TCaptionTable& t, std::int64_t first) {
    static const char* const kParts[] = {"Active", "Kind", "Code", "Description", "Rate"};
    for (int e = 1; e <= 3; ++e)
        for (int p = 0; p < 5; ++p)
            t[first + (e - 1) * 5 + p] = "Event " + std::to_string(e) + " " + kParts[p];
}

// Numbers the captions upwards from the first id, so their order in the list decides their ids;
// inserting one shifts all that follow.
void AddRun(TCaptionTable& t, std::int64_t first, std::initializer_list<const char*> captions) {
    for (const char* c : captions) t[first++] = c;
}

const TCaptionTable& ChannelCaptions() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays valid for later calls.
    static const TCaptionTable table = [] {
        TCaptionTable t;
        t[0] = "Version Info";
        AddRun(t, 0x20000,
               {"Simulated delay", "Collecting of latest buffered reading supported",
                "Collecting of all buffered readings supported", "Complete run mode supported"});
        // Starts right behind the four captions of the run above, which take 0x20000 to 0x20003.
        // Lengthening that run would overlap the events, and the later assignment would win.
        AddEventCaptions(t, 0x20004);
        AddRun(t, 0x30000,
               {"Generating Frequency", "Random Variation Active", "Random Variation Rate", "Meter Rate"});
        AddEventCaptions(t, 0x30004);
        AddRun(t, 0x40000,
               {"Channel type",   "Timeout scale",    "COM number",       "Host",
                "Port",           "KT780 password",   "Use KT780",        "Baudrate",
                "Number",         "Dial mode",        "Dial count",       "Init command",
                "Hangup command", "Escape sequence",  "Modem baudrate",   "Modem parity",
                "Modem databits", "Modem stopbits",   "Predefined modem", "Use wildcard procedure",
                "Scan form",      "Scan to",          "Retry count",      "Scan baudrates",
                "Use broadcast",  "Use SND_NKE",      "Transport protocol", "Local Port",
                "Emulate parity bit", "HTTP address"});
        AddRun(t, 0x50000,
               {"Channel type",   "Timeout scale",   "Passcode",         "Baudrate",
                "COM number",     "Host",            "Port",             "KT780 password",
                "Use KT780",      "Number",          "Dial mode",        "Dial count",
                "Init command",   "Hangup command",  "Escape sequence",  "Modem baudrate",
                "Modem parity",   "Modem databits",  "Modem stopbits",   "Predefined modem",
                "Use wildcard procedure", "Scan baudrates", "Erase flash", "Buffer expiration",
                "Force rescan"});
        t[0x60000] = "Dummy Parameter";
        return t;
    }();
    return table;
}

// Parameter ids are unique only within a group: id 1 is "Version Info" in group 0 but "Module
// Type" in group 2.
const TCaptionTable& MeterCaptions(std::int64_t group) {
    static const TCaptionTable group0 = [] {
        TCaptionTable t;
        AddRun(t, 1, {"Version Info", "Meter Type No", "Address", "Site ID Identificator",
                      "Brennick Profile Day Count"});
        return t;
    }();
    static const TCaptionTable group1 = [] {
        TCaptionTable t;
        AddRun(t, 0x20001, {"Meter ID", "Fabrication No"});
        AddEventCaptions(t, 0x20003);
        AddRun(t, 0x30001, {"Meter ID", "Fabrication No"});
        AddEventCaptions(t, 0x30003);
        AddRun(t, 0x40001, {"Secondary address", "Use secondary address", "Baud rate", "Manufacturer", "Medium",
                            "tBVN Address"});
        AddRun(t, 0x50001, {"Meter ID", "Use secondary address"});
        t[0x60001] = "Dummy Parameter";
        return t;
    }();
    static const TCaptionTable group2 = [] {
        TCaptionTable t;
        AddRun(t, 1, {"Module Type", "Module ID", "Meter Offset", "Multiplier", "Pulse Offset", "Medium", "Unit"});
        return t;
    }();
    // An empty table stands for an unknown group, so the lookup reports a missing caption without
    // a special case.
    static const TCaptionTable none;
    switch (group) {
        case 0: return group0;
        case 1: return group1;
        case 2: return group2;
        default: return none;
    }
}

std::optional<std::string> Lookup(const TCaptionTable& t, std::int64_t id) {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string CountersSetupErrorText(std::string_view driverName) {
    return "Driver: " + std::string(driverName) + ". Parameter CountersSetup has invalid format";
}

// Blanks separate items just as the delimiter does, so "a b" and "a,b" both give two items. Two
// delimiters in a row enclose an empty item: "a,,b" gives three.
std::vector<std::string> ReadCommaText(std::string_view text, char delimiter) {
    std::vector<std::string> items;
    std::size_t p = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (p < n && IsSeparatorBlank(text[p])) ++p;
    };
    skipBlanks();
    // A zero character outside quotes ends the list; inside quotes it is kept as part of the item.
    while (p < n && text[p] != '\0') {
        std::string item;
        if (text[p] == '"') {
            // Quoted: a doubled quote stands for one; an unclosed quote runs to the end.
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            // May stop at once when the text stands on a delimiter, which yields an empty item;
            // the delimiter is consumed below, so the loop still advances.
            const std::size_t b = p;
            while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != delimiter) ++p;
            item.assign(text.substr(b, p - b));
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (p < n && text[p] == delimiter) {
            // The loop ends after a trailing delimiter, so the empty item behind it is added here:
            // "a," gives "a" and an empty item.
            if (p + 1 >= n || text[p + 1] == '\0') items.emplace_back();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

std::string WriteCommaText(const std::vector<std::string>& items, char delimiter) {
    // A single empty item needs quotes, or it would read back as no item at all.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += delimiter;
        const std::string& item = items[i];
        // An empty item among others is written without quotes, since the delimiters around it are
        // enough to read it back.
        if (!NeedsQuotes(item, delimiter)) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            // Doubles a quote inside the item, matching the reader: a"b is written as "a""b".
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    const auto v = platform::TIniFile::ToInteger(text);
    // Parses into a wider type first, so that values beyond 32 bits can be told apart from
    // malformed text and tested for the hexadecimal case.
    if (!v) return std::nullopt;
    if (*v >= INT32_MIN && *v <= INT32_MAX) return static_cast<std::int32_t>(*v);
    // A hexadecimal text may spell the 32-bit pattern of a negative number.
    const auto t = text.find_first_not_of(" \t");
    // Accepts the prefixes $ and 0x; setting bit 0x20 turns X into x.
    const bool hex = t != std::string_view::npos &&
                     (text[t] == '$' || (text.size() > t + 1 && text[t] == '0' && (text[t + 1] | 0x20) == 'x'));
    // $FFFFFFFF is 4294967295 and becomes -1, while the same number in decimal is rejected as out
    // of range.
    if (hex && *v > INT32_MAX && *v <= 0xFFFFFFFFLL) return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    return std::nullopt;
}

std::int32_t StrToInt(std::string_view text) {
    const auto v = TryStrToInt(text);
    if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return *v;
}

std::optional<bool> TryStrToBool(std::string_view text) {
    if (platform::SameName(text, "True")) return true;
    if (platform::SameName(text, "False")) return false;
    // Numbers count as true unless zero. Integers are tried before floating point, so the integer
    // notations are accepted here too.
    if (const auto i = platform::TIniFile::ToInteger(text)) return *i != 0;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The whole text must be consumed, so "1.5x" is refused, and the finite test rejects "inf" and
    // "nan", which from_chars accepts. "0.5" gives true.
    if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(d)) return d != 0;
    return std::nullopt;
}

bool StrToBool(std::string_view text) {
    const auto v = TryStrToBool(text);
    if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
    return *v;
}

std::optional<std::string> ChannelParamCaption(std::int64_t paramId) { return Lookup(ChannelCaptions(), paramId); }

std::optional<std::string> MeterParamCaption(std::int64_t group, std::int64_t paramId) {
    return Lookup(MeterCaptions(group), paramId);
}

std::string GetChannelSetupDescription(std::string_view channelSetup) {
    const auto items = ReadCommaText(channelSetup);
    std::vector<std::string> out;
    // Steps over id and value but reads just the id, so a last id without a value is still
    // described. For example, "131072,5" has id 0x20000 and gives 131072,"Simulated delay".
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const std::int32_t id = StrToInt(items[i]);
        const auto caption = ChannelParamCaption(id);
        // A parameter added to a driver needs its caption in the table too, or describing any
        // setup that contains it throws here.
        if (!caption)
            throw std::runtime_error(std::to_string(id) +
                                     " Mrapi description internal error. Update function "
                                     "GetChannelSetupDescription, please.");
        out.push_back(items[i]);
        out.push_back(*caption);
    }
    return WriteCommaText(out);
}

std::string GetMeterSetupDescription(std::string_view meterSetup) {
    const auto items = ReadCommaText(meterSetup);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < items.size(); i += 3) {
        // The id must be present because it is read below; a missing value at the end does no
        // harm, since values are not read.
        if (i + 1 >= items.size())
            throw EListError("List index out of bounds (" + std::to_string(i + 1) + ")");
        const std::int32_t group = StrToInt(items[i]);
        const std::int32_t id = StrToInt(items[i + 1]);
        const auto caption = MeterParamCaption(group, id);
        if (!caption)
            throw std::runtime_error(
                "Mrapi description internal error. Update function GetMeterSetupDescription, please.");
        // Keeps group and id in front of the caption, as the id alone would be ambiguous. "0,3,17"
        // becomes "0,3,Address".
        out.push_back(items[i]);
        out.push_back(items[i + 1]);
        out.push_back(*caption);
    }
    return WriteCommaText(out);
}

}  // namespace mrapi
