/*
 * Turns the text of a meter readout into counter records and typed values. A lookup finds the
 * bracketed content behind a register code, trying alternative codes when the code itself yields
 * nothing; the content is split into value and unit, and strict converters turn the value into a
 * number, date or time. ParseDataReadout applies this to a fixed counter table and throws when the
 * serial number is missing, while a failing counter only marks its own record.
 * ReadRegisterAsVariant reads a single register and reports a failure as no value.
 */
#include "drivers/flag/Unit_Flag.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "drivers/mbus/un_cmm.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiDateTime.h"
#include "platform/Pl_IniFile.h"

namespace flag {
namespace {

constexpr char kLf = '\x0A';
constexpr char kStx = '\x02';

// The result is a view into the caller's text. The casts matter because isspace is undefined for
// negative char values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

[[noreturn]] void NotAFloat(std::string_view text) {
    throw EFlagError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EFlagError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void NotADate(std::string_view text, const char* what) {
    throw EFlagError("'" + std::string(text) + "' is not a valid " + what);
}

// A star wins over a hash wherever they stand, so "1#2*kWh" splits at the star. With neither, npos
// makes the value the whole content.
std::size_t SeparatorOf(std::string_view content) {
    const auto star = content.find('*');
    return star != std::string_view::npos ? star : content.find('#');
}

// Accepts one or two digits, so "7" and "07" both give 7. The range is left to the caller, and
// whole serves only the error message.
int TwoDigits(std::string_view s, std::string_view whole, const char* what) {
    if (s.empty() || s.size() > 2) NotADate(whole, what);
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') NotADate(whole, what);
        v = v * 10 + (c - '0');
    }
    return v;
}

// Keeps empty pieces: "24--05" gives three fields, the middle one empty, which TwoDigits then
// refuses. The result has at least one element, and the pieces point into s.
std::vector<std::string_view> SplitAt(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    // The month must be 1 to 12, since it indexes the table directly.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// yy-mm-dd (or yyyy-mm-dd) into the date part.
void ParseDate(std::string_view text, std::string_view whole, mrapi::TDateTimeParts& parts) {
    const auto fields = SplitAt(text, '-');
    if (fields.size() != 3) NotADate(whole, "date");
    const std::string_view year = fields[0];
    // "2024" is read as 20 * 100 + 24, while "24" becomes 2000 + 24. A year of three digits falls
    // into the second branch and is refused by TwoDigits.
    if (year.size() == 4) {
        parts.year = TwoDigits(year.substr(0, 2), whole, "date") * 100 + TwoDigits(year.substr(2), whole, "date");
    } else {
        parts.year = 2000 + TwoDigits(year, whole, "date");
    }
    parts.month = TwoDigits(fields[1], whole, "date");
    parts.day = TwoDigits(fields[2], whole, "date");
    // The month is tested before DaysInMonth is called; the short circuit keeps a month of 0 or 13
    // from indexing outside its table.
    if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > DaysInMonth(parts.year, parts.month))
        NotADate(whole, "date");
}

// hh:mm[:ss] into the time part.
void ParseTime(std::string_view text, std::string_view whole, mrapi::TDateTimeParts& parts) {
    const auto fields = SplitAt(text, ':');
    // Seconds may be missing and then count as 0. The hour ends at 23, so "24:00" is refused.
    if (fields.size() < 2 || fields.size() > 3) NotADate(whole, "time");
    parts.hour = TwoDigits(fields[0], whole, "time");
    parts.minute = TwoDigits(fields[1], whole, "time");
    parts.second = fields.size() == 3 ? TwoDigits(fields[2], whole, "time") : 0;
    if (parts.hour > 23 || parts.minute > 59 || parts.second > 59) NotADate(whole, "time");
}

// Gives the fraction of a day: 06:00:00 is 21600 / 86400 = 0.25.
double TimeOfDay(const mrapi::TDateTimeParts& p) {
    return (p.hour * 3600.0 + p.minute * 60.0 + p.second) / 86400.0;
}

// The unit is set only for numbers, and only after the value has converted. Text keeps the whole
// content, including any separator and unit. Conversion errors leave as exceptions for the caller
// to handle.
TRegisterValue ConvertRegister(std::string_view content, std::uint8_t kind, std::string& unit) {
    const std::string value = SplitRegisterValue(content);
    switch (kind) {
        case rkFloat: {
            const double v = MeterTextToFloat(value);
            unit = SplitRegisterUnit(content);
            return v;
        }
        case rkInteger: {
            const std::int64_t v = MeterTextToInt(value);
            unit = SplitRegisterUnit(content);
            return v;
        }
        case rkText:
            return std::string(content);
        case rkTime: {
            mrapi::TDateTimeParts p;
            ParseTime(Trim(value), value, p);
            return TRegisterDateTime{TimeOfDay(p)};
        }
        case rkDate: {
            mrapi::TDateTimeParts p;
            ParseDate(Trim(value), value, p);
            return TRegisterDateTime{mrapi::EncodeDateTime(p)};
        }
        case rkDateTime: {
            const std::string_view v = Trim(value);
            // Splits at the first blank and trims what follows, so several blanks between date and
            // time are accepted. A date alone is an error for this kind.
            const auto blank = v.find(' ');
            if (blank == std::string_view::npos) NotADate(value, "date and time");
            mrapi::TDateTimeParts p;
            ParseDate(v.substr(0, blank), value, p);
            ParseTime(Trim(v.substr(blank + 1)), value, p);
            return TRegisterDateTime{mrapi::EncodeDateTime(p)};
        }
        // An unknown kind gives the same result as a register without a value.
        default:
            return std::monostate{};
    }
}

}  // namespace

// --- alternative codes ---

TAlternativeCodes TAlternativeCodes::Load(const std::filesystem::path& file) {
    // The error code overload keeps a failing file check from throwing; a missing or unreachable
    // file simply means no alternatives.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    const platform::TIniFile ini = platform::TIniFile::Load(file);
    return Parse(ini.ToText());
}

TAlternativeCodes TAlternativeCodes::Parse(std::string_view text) {
    const platform::TIniFile ini = platform::TIniFile::Parse(text);
    TAlternativeCodes codes;
    // The section name is the register code and the key names below it are the alternatives; the
    // values behind the keys are not used.
    for (const auto& section : ini.Sections()) codes.codes_[section] = ini.Keys(section);
    return codes;
}

const std::vector<std::string>& TAlternativeCodes::For(std::string_view code) const {
    // A static empty list lets a miss return a reference too. A hit refers into this object and is
    // valid only as long as it is.
    static const std::vector<std::string> kNone;
    const auto it = codes_.find(code);
    return it == codes_.end() ? kNone : it->second;
}

std::filesystem::path AlternativeCodesFile(const std::filesystem::path& driverFile) {
    std::filesystem::path p = driverFile;
    p.replace_extension(".ixt");
    return p;
}

// --- register lookup ---

std::string FindRegisterValue(std::string_view text, std::string_view code) {
    // Without this test an empty code would match any bracket that directly follows an anchor.
    if (code.empty()) return {};
    std::size_t start = std::string_view::npos;
    // The anchor keeps a code from matching the tail of a longer one: "1.8.0(" must not be found
    // inside "21.8.0(". Anchors are tried in this order over the whole text, so a match at a line
    // start wins over an earlier one behind a closing bracket.
    for (const char anchor : {kLf, kStx, ')'}) {
        const std::string key = std::string(1, anchor) + std::string(code) + "(";
        const auto at = text.find(key);
        if (at != std::string_view::npos) {
            start = at + key.size();
            break;
        }
    }
    if (start == std::string_view::npos) return {};
    // The extra character leaves room for the closing bracket behind content of maximum length.
    // Without a bracket in this window the register counts as not found, so a damaged line cannot
    // swallow the registers after it.
    const std::string_view window = text.substr(start, kMaxRegisterContent + 1);
    const auto close = window.find(')');
    if (close == std::string_view::npos) return {};
    return std::string(window.substr(0, close));
}

std::string FindRegisterWithAlternatives(std::string_view text, std::string_view code,
                                         const TReadoutSources& sources) {
    std::string found = FindRegisterValue(text, code);
    // Empty brackets count like a missing register, so "1.8.0()" also leads to the alternatives.
    // They are tried in list order and the first with content wins.
    if (!found.empty() || !sources.alternatives) return found;
    for (const auto& alternative : sources.alternatives->For(code)) {
        found = FindRegisterValue(text, alternative);
        if (!found.empty()) return found;
    }
    return {};
}

std::string SplitRegisterValue(std::string_view content) {
    return std::string(content.substr(0, SeparatorOf(content)));
}

std::string SplitRegisterUnit(std::string_view content) {
    const auto at = SeparatorOf(content);
    if (at == std::string_view::npos) return {};
    // A separator at the very end is harmless: at + 1 then equals the length, and substr gives an
    // empty unit. Longer units are cut.
    return std::string(content.substr(at + 1, kMaxUnitText));
}

// --- numbers ---

double MeterTextToFloat(std::string_view text) {
    const std::string_view s = Trim(text);
    // from_chars would take "inf", "nan" and hexadecimal forms, which no meter writes.
    std::size_t i = 0;
    // Walks over sign, digits, point and exponent before converting. ".5" and "5." pass, "." alone
    // fails for want of a digit, and "1e" for want of an exponent.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) NotAFloat(text);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        if (expDigits == 0) NotAFloat(text);
    }
    if (i != s.size()) NotAFloat(text);
    // from_chars does not accept a leading plus. Reading s[0] is allowed because at least one
    // digit was found.
    std::string_view number = s[0] == '+' ? s.substr(1) : s;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A well-formed number can still be out of range: "1e999" ends here as an error.
    if (ec != std::errc() || ptr != number.data() + number.size() || !std::isfinite(value)) NotAFloat(text);
    return value;
}

std::int64_t MeterTextToInt(std::string_view text) {
    std::string_view s = Trim(text);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be used up, so "12.5" is refused and not cut to 12. A value beyond 64
    // bits fails through ec.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) NotAnInteger(text);
    return value;
}

std::string MeterFloatToText(double value) {
    // to_chars is the shortest form that reads back exactly, and never follows the locale.
    char buf[64];
    // The longest shortest-form double takes 24 characters, so the buffer is ample.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string CounterSectionId(std::int32_t counterCode) {
    char buf[16];
    // Pads to four lower-case hex digits: 8 becomes "$0008" and 4130 becomes "$1022".
    std::snprintf(buf, sizeof buf, "$%.4x", static_cast<unsigned>(counterCode));
    return buf;
}

// --- records ---

TCounterResult ReadCounterResult(std::int32_t counterCode, std::string_view code, std::uint8_t quantity,
                                 std::string_view text, const TReadoutSources& sources) {
    TCounterResult r;
    r.ValueType = 0;
    r.ValueFunction = 0;
    r.Quantity = quantity;
    // Failures stay in the record's ErrorText, so one unreadable counter does not end the readout
    // of the others.
    try {
        const std::string content = FindRegisterWithAlternatives(text, code, sources);
        if (content.empty()) {
            // A missing counter still yields a record, with value 0 and the code in its error
            // text; a consumer must look at ErrorText to tell it from a real zero.
            r.ErrorText = std::string(kTextCounterNotFound) + " (" + std::string(code) + ")";
            r.Value = 0;
            r.ValueText = "0";
        } else {
            r.Value = MeterTextToFloat(SplitRegisterValue(content));
            r.ValueText = MeterFloatToText(r.Value);
            r.UnitText = SplitRegisterUnit(content);
        }
        // Runs for a missing counter as well, so its record still carries device, tariff and
        // storage.
        if (sources.counters) {
            const std::string id = CounterSectionId(counterCode);
            r.Device = static_cast<std::int32_t>(sources.counters->ReadInteger(id, "Device", 0));
            r.Tariff = static_cast<std::int32_t>(sources.counters->ReadInteger(id, "Tariff", 0));
            r.Storage = sources.counters->ReadInteger(id, "Storage", 0);
        }
    } catch (const std::exception& e) {
        r.ErrorText = e.what();
    }
    return r;
}

// The row order is the order in which ParseDataReadout reads the counters. The flag at the end
// marks the four tariff registers, which are read for one meter type only.
const std::vector<TDataReadoutCounter>& DataReadoutCounters() {
    // The vocabulary has no codes 4134 and 4135: the maximum powers of phases
    // 2 and 3 are 4144 and 4145 there.
    static const std::vector<TDataReadoutCounter> kCounters = {
        {"1.8.0", 0x0008, 26, false},  {"1.8.1", 0x0040, 26, true},   {"1.8.2", 0x0041, 26, true},
        {"1.8.3", 0x0042, 26, true},   {"1.8.4", 0x0043, 26, true},   {"21.6.1", 4130, 25, false},
        {"21.6.2", 4131, 25, false},   {"21.6.3", 4132, 25, false},   {"32.7", 4110, 31, false},
        {"52.7", 4111, 31, false},     {"72.7", 4112, 31, false},     {"31.7", 4120, 32, false},
        {"51.7", 4121, 32, false},     {"71.7", 4122, 32, false},     {"21.6.0", 4133, 25, false},
        {"41.6.0", 4144, 25, false},   {"61.6.0", 4145, 25, false},   {"31.6.0", 4123, 32, false},
        {"51.6.0", 4124, 32, false},   {"71.6.0", 4125, 32, false},   {"C.7.0", 4104, 34, false},
    };
    return kCounters;
}

void CheckIdentification(std::string_view identification, std::string_view code) {
    for (const char c : identification) {
        // The cast makes bytes from 0x80 up compare as large values; as negative chars they would
        // be taken for control characters.
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            throw EFlagError("Invalid serial number (" + std::string(code) + "): control character " +
                             ControlCharName(b));
    }
}

void ParseDataReadout(std::int32_t meterType, std::string_view text, std::string& serialNumber,
                      TCounterList& results, std::string& secondId, const TReadoutSources& sources) {
    std::string serial = FindRegisterWithAlternatives(text, kSerialNumberCode, sources);
    // Both serial number checks come before any output is changed, so a throw leaves the caller's
    // serial number, results and second id as they were.
    if (serial.empty()) throw EFlagError(std::string(kTextCounterNotFound) + " (" + kSerialNumberCode + ")");
    CheckIdentification(serial, kSerialNumberCode);
    // Keeps the last eight characters, so "1234567890" becomes "34567890". The check above has
    // already seen the full text, including the part cut here.
    if (serial.size() > 8) serial.erase(0, serial.size() - 8);
    serialNumber = serial.substr(0, kMaxIdentifier);
    secondId.clear();
    for (const auto& row : DataReadoutCounters()) {
        if (row.tariffMeterOnly && meterType != kMeterTypeTariffs) continue;
        AddCounterResult(results, ReadCounterResult(row.counterCode, row.code, row.quantity, text, sources));
    }
}

void ReadRegisterAsVariant(std::string_view text, std::string_view code, std::uint8_t kind,
                           TRegisterValue& value, std::string& unit, const TReadoutSources& sources) {
    // Both outputs are cleared first, so a register that is missing or fails does not show the
    // value of an earlier call.
    value = std::monostate{};
    unit.clear();
    try {
        const std::string content = FindRegisterWithAlternatives(text, code, sources);
        if (content.empty()) return;
        // The unit goes through a local and is handed over only after the conversion succeeded; a
        // failed value therefore never comes with a unit.
        std::string newUnit;
        value = ConvertRegister(content, kind, newUnit);
        unit = std::move(newUnit);
    } catch (const std::exception&) {
        // A value that does not convert reads as no value; the caller marks the register.
        value = std::monostate{};
    }
}

}  // namespace flag
