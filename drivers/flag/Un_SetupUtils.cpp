#include "drivers/flag/Un_SetupUtils.h"

#include <vector>

#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_SetupParams.h"
#include "platform/Pl_Utf.h"

namespace flag {
namespace {

using mrapi::TSetupTextShape;

// How a field stands in a setup text.
enum class Kind {
    Int,
    Byte,     // 0..255, else a range error
    LowByte,  // the low 8 bits of any integer
    Float,    // "." as separator
    Bool,     // "-1"/"0"; read also as a number or True/False
    Char,     // the first character of the item
    Text,     // cut to maxLen bytes
    Quoted,   // cut to maxLen; written in one pair of double quotes, which the reader drops
    String,   // any length
};

struct Field {
    std::int32_t group;  // meter fields only
    std::int32_t id;
    Kind kind;
    std::size_t maxLen;
    void* target;
    const char* name;  // for range errors
};

std::string CutText(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, platform::Utf8CutLength(text, maxBytes)));
}

std::string StripQuotes(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

template <class T>
T& As(const Field& f) {
    return *static_cast<T*>(f.target);
}

void Store(const Field& f, std::string_view item) {
    switch (f.kind) {
        case Kind::Int: As<std::int32_t>(f) = mrapi::StrToInt(item); break;
        case Kind::Byte: As<std::uint8_t>(f) = mrapi::StrToSetupByte(item, f.name); break;
        case Kind::LowByte: As<std::uint8_t>(f) = static_cast<std::uint8_t>(mrapi::StrToInt(item) & 0xFF); break;
        case Kind::Float: As<double>(f) = mrapi::StrToSetupFloat(item); break;
        case Kind::Bool: As<bool>(f) = mrapi::StrToBool(item); break;
        case Kind::Char: As<char32_t>(f) = mrapi::SetupCharOf(item, f.name); break;
        case Kind::Text: As<std::string>(f) = CutText(item, f.maxLen); break;
        // The quotes go before the cut: a command of the full length keeps its last character.
        case Kind::Quoted: As<std::string>(f) = CutText(StripQuotes(std::string(item)), f.maxLen); break;
        case Kind::String: As<std::string>(f) = std::string(item); break;
    }
}

std::string ValueText(const Field& f) {
    switch (f.kind) {
        case Kind::Int: return std::to_string(As<std::int32_t>(f));
        case Kind::Byte:
        case Kind::LowByte: return std::to_string(static_cast<unsigned>(As<std::uint8_t>(f)));
        case Kind::Float: return mrapi::SetupFloatToStr(As<double>(f));
        case Kind::Bool: return mrapi::SetupBoolToStr(As<bool>(f));
        case Kind::Char: return mrapi::SetupCharToStr(As<char32_t>(f));
        case Kind::Text:
        case Kind::String: return As<std::string>(f);
        case Kind::Quoted: return "\"" + As<std::string>(f) + "\"";
    }
    return {};
}

// In ParamID order, which is also the order in which missing pairs are appended.
std::vector<Field> ChannelFields(TDrvChannelSetup& s) {
    const std::int32_t b = kChnFirst;
    return {{0, kChnVersion, Kind::Int, 0, &s.Version, "Version Info"},
            {0, b + 0x00, Kind::Byte, 0, &s.ChannelType, "Channel type"},
            {0, b + 0x01, Kind::Float, 0, &s.TimeoutScale, "Timeout scale"},
            {0, b + 0x02, Kind::Int, 0, &s.ComNumber, "COM number"},
            {0, b + 0x03, Kind::Text, 15, &s.Host, "Host"},
            {0, b + 0x04, Kind::Int, 0, &s.Port, "Port"},
            {0, b + 0x05, Kind::Text, 8, &s.ConverterPassword, "KT780 password"},
            {0, b + 0x06, Kind::Bool, 0, &s.UseConverter, "Use KT780"},
            {0, b + 0x07, Kind::Int, 0, &s.BaudRate, "Baudrate"},
            {0, b + 0x08, Kind::Text, 15, &s.DialNumber, "Number"},
            {0, b + 0x09, Kind::Char, 0, &s.DialMode, "Dial mode"},
            {0, b + 0x0A, Kind::Int, 0, &s.DialCount, "Dial count"},
            {0, b + 0x0B, Kind::Quoted, 31, &s.InitCommand, "Init command"},
            {0, b + 0x0C, Kind::Quoted, 31, &s.HangupCommand, "Hangup command"},
            {0, b + 0x0D, Kind::Text, 31, &s.EscapeSequence, "Escape sequence"},
            {0, b + 0x0E, Kind::Int, 0, &s.ModemBaudRate, "Modem baudrate"},
            {0, b + 0x0F, Kind::Char, 0, &s.ModemParity, "Modem parity"},
            {0, b + 0x10, Kind::Byte, 0, &s.ModemDataBits, "Modem databits"},
            {0, b + 0x11, Kind::Text, 8, &s.ModemStopBits, "Modem stopbits"},
            {0, b + 0x12, Kind::Byte, 0, &s.PredefinedModem, "Predefined modem"},
            {0, b + 0x13, Kind::Bool, 0, &s.UseWildcardScan, "Use wildcard procedure"},
            {0, b + 0x14, Kind::Byte, 0, &s.ScanFrom, "Scan form"},
            {0, b + 0x15, Kind::Byte, 0, &s.ScanTo, "Scan to"},
            {0, b + 0x16, Kind::Int, 0, &s.RetryCount, "Retry count"},
            {0, b + 0x17, Kind::Quoted, 127, &s.ScanBaudRates, "Scan baudrates"},
            {0, b + 0x18, Kind::Bool, 0, &s.UseBroadcast, "Use broadcast"},
            {0, b + 0x19, Kind::Bool, 0, &s.UseSndNke, "Use SND_NKE"},
            {0, b + 0x1A, Kind::LowByte, 0, &s.TransportProtocol, "Transport protocol"},
            {0, b + 0x1B, Kind::Int, 0, &s.LocalPort, "Local Port"},
            {0, b + 0x1C, Kind::Bool, 0, &s.EmulateParityBit, "Emulate parity bit"},
            {0, b + 0x1D, Kind::String, 0, &s.HttpAddress, "HTTP address"}};
}

// The five identifiers the encoder writes; the decoder also reads ProfileDays.
std::vector<Field> MeterFields(TDrvMeterSetup& s) {
    const std::int32_t c = kMtrGroupCommon, d = kMtrGroupDriver;
    return {{c, kMtrVersion, Kind::Int, 0, &s.Version, "Version Info"},
            {c, kMtrMeterType, Kind::Int, 0, &s.MeterType, "Meter Type No"},
            {c, kMtrAddress, Kind::Text, kMaxMeterAddress, &s.Address, "Address"},
            {d, kMtrManufacturer, Kind::String, 0, &s.Manufacturer, "Manufacturer"},
            {d, kMtrMedium, Kind::Int, 0, &s.Medium, "Medium"}};
}

std::vector<Field> MeterFieldsRead(TDrvMeterSetup& s) {
    std::vector<Field> fields = MeterFields(s);
    fields.push_back({kMtrGroupCommon, kMtrProfileDays, Kind::Int, 0, &s.ProfileDays, "Profile days"});
    return fields;
}

std::vector<mrapi::TSetupParamKey> KeysOf(const std::vector<Field>& fields) {
    std::vector<mrapi::TSetupParamKey> keys;
    keys.reserve(fields.size());
    for (const Field& f : fields) keys.push_back({f.group, f.id});
    return keys;
}

template <class Record>
void Decode(std::string_view text, Record& rec, std::vector<Field> (*fieldsOf)(Record&), TSetupTextShape shape) {
    const std::vector<std::string> items = mrapi::ReadCommaText(text);
    const auto fields = fieldsOf(rec);
    mrapi::WalkSetupItems(items, KeysOf(fields), shape,
                          [&](std::size_t f, std::size_t v) { Store(fields[f], items[v]); });
}

template <class Record>
std::vector<mrapi::TSetupParamValue> ValuesOf(const Record& recIn, std::vector<Field> (*fieldsOf)(Record&)) {
    Record rec = recIn;  // the field table points into a record it may not change
    std::vector<mrapi::TSetupParamValue> values;
    for (const Field& f : fieldsOf(rec)) values.push_back({{f.group, f.id}, ValueText(f)});
    return values;
}

bool IsOneOf(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

std::string CharText(char32_t c) { return mrapi::SetupCharToStr(c); }

}  // namespace

bool StrToChannelSetup(std::string_view text, TDrvChannelSetup& setup) {
    TDrvChannelSetup s;
    Decode(text, s, &ChannelFields, TSetupTextShape::Pairs);
    if (s.LocalPort == 0) s.LocalPort = s.Port;
    setup = std::move(s);
    return true;
}

bool StrToMeterSetup(std::string_view text, TDrvMeterSetup& setup) {
    TDrvMeterSetup s;
    Decode(text, s, &MeterFieldsRead, TSetupTextShape::Triples);
    setup = std::move(s);
    return true;
}

bool StrToChannelSetup(const char16_t* text, TDrvChannelSetup& setup) {
    return StrToChannelSetup(text == nullptr ? std::string() : mrapi::ReadSetupText(text), setup);
}

bool StrToMeterSetup(const char16_t* text, TDrvMeterSetup& setup) {
    return StrToMeterSetup(text == nullptr ? std::string() : mrapi::ReadSetupText(text), setup);
}

std::string ChannelSetupToStr(std::string_view text, const TDrvChannelSetup& setup) {
    return mrapi::UpdateSetupText(text, ValuesOf(setup, &ChannelFields), TSetupTextShape::Pairs);
}

std::string MeterSetupToStr(std::string_view text, const TDrvMeterSetup& setup) {
    return mrapi::UpdateSetupText(text, ValuesOf(setup, &MeterFields), TSetupTextShape::Triples);
}

void ChannelSetupToStr(char16_t* buffer, const TDrvChannelSetup& setup) {
    mrapi::UpdateSetupBuffer(buffer, ValuesOf(setup, &ChannelFields), TSetupTextShape::Pairs);
}

void MeterSetupToStr(char16_t* buffer, const TDrvMeterSetup& setup) {
    mrapi::UpdateSetupBuffer(buffer, ValuesOf(setup, &MeterFields), TSetupTextShape::Triples);
}

bool IsChannelSetupValid(const TDrvChannelSetup& s) {
    if (s.Version != 1 || s.ChannelType > ctConcentrator || !(s.TimeoutScale >= 1.0)) return false;
    switch (s.ChannelType) {
        case ctSerial:
            if (s.ComNumber <= 0) return false;
            break;
        case ctTcpIp:
            if (s.Host.empty()) return false;
            break;
        case ctModem:
            if (s.ComNumber <= 0 || s.BaudRate <= 0 || s.DialCount <= 0 || s.ModemBaudRate <= 0) return false;
            if (s.DialNumber.empty() || !IsOneOf(s.DialMode, U"PT") || !IsOneOf(s.ModemParity, U"EMNOS"))
                return false;
            if (s.ModemDataBits < 1 || s.ModemDataBits > 8) return false;
            if (s.ModemStopBits != "1" && s.ModemStopBits != "1.5" && s.ModemStopBits != "2") return false;
            break;
        case ctConcentrator:
            if (s.HttpAddress.empty()) return false;
            break;
        default:
            break;
    }
    return s.ScanFrom <= 250 && s.ScanTo <= 250 && s.ScanTo >= s.ScanFrom && s.RetryCount > 0 && s.Port >= 0;
}

bool IsMeterSetupValid(const TDrvMeterSetup& s) { return s.Version == 1; }

std::string ChannelSetupSummary(const TDrvChannelSetup& s) {
    switch (s.ChannelType) {
        case ctSerial:
            // After the sign-on the FLAG line is always 7 data bits, even parity, one stop bit.
            return "COM" + std::to_string(s.ComNumber) + ", " + std::to_string(s.BaudRate) + ",7,E,1";
        case ctTcpIp:
            return "Host " + s.Host + ",  port " + std::to_string(s.Port);
        case ctModem:
            return s.DialNumber + ", COM" + std::to_string(s.ComNumber) + ", " + std::to_string(s.ModemBaudRate) +
                   "," + std::to_string(static_cast<unsigned>(s.ModemDataBits)) + "," + CharText(s.ModemParity) +
                   "," + s.ModemStopBits;
        case ctConcentrator:
            return "tBVN " + s.HttpAddress;
        default:
            return {};
    }
}

std::string MeterSetupSummary(const TDrvMeterSetup& s, std::string_view meterTypeName) {
    return std::string(meterTypeName) + ", " + s.Address;
}

}  // namespace flag
