/*
 * Moves values between setup texts and the records behind a field table, the kind of each field
 * choosing the conversion in both directions. Reading splits the comma text, lets the walker pair
 * items with table rows by group and id, and stores each pair; writing lists the keys of the rows
 * with their values as text. Store and ValueText have to stay in step: a new kind needs a case in
 * both, using the same C++ type.
 */
#include "drivers/mbus/Un_SetupFields.h"

#include <string>

#include "drivers/mbus/un_mbus.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace mbus {
namespace {

using Kind = TSetupFieldKind;

// The limit is in bytes, so a text with multi-byte characters keeps fewer characters than
// maxBytes.
std::string CutText(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, platform::Utf8CutLength(text, maxBytes)));
}

// Takes at most one quote from each end, independently of the other end. A text that is a single
// quote is empty after the first step, so the second emptiness test is what keeps back() valid.
std::string StripQuotes(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

// The cast is unchecked: T must be the real type of the object behind target, which the table
// promises through kind.
template <class T>
T& As(const TSetupField& f) {
    return *static_cast<T*>(f.target);
}

void Store(const TSetupField& f, std::string_view item) {
    switch (f.kind) {
        case Kind::Int:
            As<std::int32_t>(f) = mrapi::StrToInt(item);
            break;
        case Kind::Int64:
            As<std::int64_t>(f) = mrapi::StrToInt64(item);
            break;
        case Kind::Byte:
            As<std::uint8_t>(f) = mrapi::StrToSetupByte(item, f.name);
            break;
        case Kind::LowByte:
            // Wraps instead of refusing: 300 is stored as 44 and -1 as 255.
            As<std::uint8_t>(f) = static_cast<std::uint8_t>(mrapi::StrToInt(item) & 0xFF);
            break;
        case Kind::Float:
            As<double>(f) = mrapi::StrToSetupFloat(item);
            break;
        case Kind::Bool:
            As<bool>(f) = mrapi::StrToBool(item);
            break;
        case Kind::Char:
            As<char32_t>(f) = mrapi::SetupCharOf(item, f.name);
            break;
        case Kind::Text:
            As<std::string>(f) = CutText(item, f.maxLen);
            break;
        // The quotes go before the cut: a command of the full length keeps its last character.
        case Kind::Quoted:
            As<std::string>(f) = CutText(StripQuotes(std::string(item)), f.maxLen);
            break;
        case Kind::String:
            As<std::string>(f) = std::string(item);
            break;
        case Kind::Address:
            // Only text that is not an integer falls back to broadcast; an integer is stored
            // without a range check here.
            As<std::int32_t>(f) = mrapi::TryStrToInt(item).value_or(std::int32_t{kAddressBroadcast});
            break;
    }
}

std::string ValueText(const TSetupField& f) {
    switch (f.kind) {
        case Kind::Int:
        case Kind::Address:
            return std::to_string(As<std::int32_t>(f));
        case Kind::Int64:
            return std::to_string(As<std::int64_t>(f));
        case Kind::Byte:
        case Kind::LowByte:
            return std::to_string(static_cast<unsigned>(As<std::uint8_t>(f)));
        case Kind::Float:
            return mrapi::SetupFloatToStr(As<double>(f));
        case Kind::Bool:
            return mrapi::SetupBoolToStr(As<bool>(f));
        case Kind::Char:
            return mrapi::SetupCharToStr(As<char32_t>(f));
        case Kind::Text:
        case Kind::String:
            return As<std::string>(f);
        case Kind::Quoted:
            return "\"" + As<std::string>(f) + "\"";
    }
    // Reached only if kind holds none of the listed values; without a default case, compilers can
    // warn when a new kind is not handled.
    return {};
}

// Keeps the table's order, so the key index that the walker reports also selects the field in the
// table.
std::vector<mrapi::TSetupParamKey> KeysOf(const TSetupFields& fields) {
    std::vector<mrapi::TSetupParamKey> keys;
    keys.reserve(fields.size());
    for (const TSetupField& f : fields) keys.push_back({f.group, f.id});
    return keys;
}

}  // namespace

// A field the walker does not report keeps its present value, which is how a record's defaults
// survive a short text. If a conversion throws, earlier fields are already changed;
// TSetupRecordCodec therefore decodes into a temporary record.
void ReadSetupFields(std::string_view text, const TSetupFields& fields, mrapi::TSetupTextShape shape) {
    const std::vector<std::string> items = mrapi::ReadCommaText(text);
    mrapi::WalkSetupItems(items, KeysOf(fields), shape,
                          [&](std::size_t f, std::size_t v) { Store(fields[f], items[v]); });
}

std::string SetupBufferText(const char16_t* buffer) {
    return buffer == nullptr ? std::string() : mrapi::ReadSetupText(buffer);
}

// Reads through the target pointers, so the record the table was made for must still be alive.
std::vector<mrapi::TSetupParamValue> SetupFieldValues(const TSetupFields& fields) {
    std::vector<mrapi::TSetupParamValue> values;
    values.reserve(fields.size());
    for (const TSetupField& f : fields) values.push_back({{f.group, f.id}, ValueText(f)});
    return values;
}

}  // namespace mbus
