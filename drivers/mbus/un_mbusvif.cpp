/*
 * Decodes the value of one data record from its VIB, its data bytes and its data field code.
 * DecodeRecordValue first reads the bytes as a number, then finds a row by VIF or first VIFE in
 * one of three tables, and ApplyRow sets quantity, unit, type and text from it. Manufacturer
 * handling, the fallback to plain text and the error code follow in that order, each able to
 * replace what came before. TrySplitVif yields the masked codes these steps take, and the two
 * public decoders differ in how they report a failure. The tables are constant, so a call's
 * results live only in the caller's record and error text.
 */
#include "drivers/mbus/un_mbusvif.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace mbus {
namespace {

// Stands for "no number" in record.Value. It has to be tested with std::isnan, since NaN compares
// unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indexed by ExtQuantity, which the VIF rows give directly or compute from the code. An entry
// inserted in the middle would shift the names of all later quantities.
constexpr std::array<const char*, kExtendedVifTextCount> kExtendedVifTexts = {
    "Credit", "Debit", "Access Number (transmission count)", "Measured Medium", "Manufacturer",
    "Parameter set identification", "Model / Version", "Hardware version #", "Firmware version #",
    "Software version #", "Customer location", "Customer", "Access Code User", "Access Code Operator",
    "Access Code System Operator", "Access Code Developer", "Password", "Error flags (binary)", "Error mask",
    "Digital Output (binary)", "Digital Input (binary)", "Baudrate [Baud]", "Response delay time", "Retry",
    "First storage # for cyclic storage", "Last storage # for cyclic storage", "Size of storage block",
    "Storage interval", "Duration since last readout", "Start of tariff", "Duration of tariff",
    "Period of tariff", "dimensinless / no VIF", "Voltage", "Current", "Reset counter", "Cumulation counter",
    "Control signal", "Day of week", "Week number", "Time point of day change",
    "State of parameter activation", "Special supplier information", "Duration since last cumulation",
    "Operating time battery", "Date and time of battery change", "Cold / Warm Temperature Limit",
    "Cumul. count max power"};

// Indexed by the rows of kCombinableVifes, which step through entries 0-7 and 10-26 along with the
// code, so the order here must follow the codes. The %s and %d holes are filled by FillText, not
// by printf.
constexpr std::array<const char*, kCombinableVifeTextCount> kCombinableVifeTexts = {
    "per second", "per minute", "per hour", "per day", "per week", "per month", "per year",
    "per revolution / measurement", "increment per input pulse on input channel #%d",
    "increment per output pulse on output channel #%d", "per liter", "per m3", "per kg", "per K", "per kWh",
    "per GJ", "per kW", "per K.l", "per V", "per A", "multiplied by s", "multiplied by s/V",
    "multiplied by s/A", "start date/time of", "VIF contains uncorrected unit instead of corrected unit",
    "Accumulation only if positive contributions", "Accumulation of abs value only if negative contributions",
    "%s limit value", "Number of exceeds of %s limit", "Date/time of %s of %s %s limit exceed",
    "Duration of %s %s limit exceed (%d)", "Duration of %s (%d)", "Date/time of %s of %s",
    "Multiplicative correction factor 10^%d", "Additive correction constant 10^%d * unit", "future value",
    "Slave to master error notification"};

// What a VIF table row does with the record.
enum class TAction : std::uint8_t {
    Scaled,      // ValueText = Value * 10^((code & mask) + offset)
    Plain,       // ValueText = Value
    TimeUnit,    // ValueText = Value, unit s/min/h/day by the two low bits
    UnitPair,    // ValueText = Value, unit by bit 0: Unit or Unit2
    DateG,       // type G date, failure gives "Invalid Value"
    DateTimeF,   // type F date-time (I with 6 bytes, J time with 3), failure gives "Invalid Value"
    DateGOrF,    // type G with data field 2, I with 6 bytes, else type F
    DateTimeFRaise,  // type F (I with 6 bytes), a failure reaches the record's error text
    Unsigned,    // ValueText = the data read unsigned, whatever its field code
    AsText,      // ValueText = Value as text, the data when it is no number
    Nothing,
};

// One inclusive range of codes and what it means. FindRow takes the first row that fits. For VIF
// 13h, mask 7 leaves 3 and offset -6 makes it 10^-3, so the raw number counts litres and is shown
// in m3.
struct TVifRow {
    std::uint8_t Lo, Hi;
    TAction Action;
    std::uint8_t ExpMask;
    int ExpOffset;
    std::string_view Unit;
    std::string_view Unit2;
    std::uint8_t Quantity;
    int ExtQuantity;      // -1: code - ExtBase
    int ExtBase;
    std::uint8_t ValueType;
};

using A = TAction;

// Primary VIF, bit 7 masked off.
constexpr TVifRow kPrimaryVifs[] = {
    {0x00, 0x07, A::Scaled, 7, -3, "Wh", "", qEnergy, 0, 0, vtNumber},
    {0x08, 0x0F, A::Scaled, 7, 0, "J", "", qEnergy, 0, 0, vtNumber},
    {0x10, 0x17, A::Scaled, 7, -6, "m3", "", qVolume, 0, 0, vtNumber},
    {0x18, 0x1F, A::Scaled, 7, -3, "kg", "", qMass, 0, 0, vtNumber},
    {0x20, 0x23, A::TimeUnit, 0, 0, "", "", qOnTime, 0, 0, vtNumber},
    {0x24, 0x27, A::TimeUnit, 0, 0, "", "", qOperatingTime, 0, 0, vtNumber},
    {0x28, 0x2F, A::Scaled, 7, -3, "W", "", qPower, 0, 0, vtNumber},
    {0x30, 0x37, A::Scaled, 7, 0, "J/h", "", qPower, 0, 0, vtNumber},
    {0x38, 0x3F, A::Scaled, 7, -6, "m3/h", "", qVolumeFlow, 0, 0, vtNumber},
    {0x40, 0x47, A::Scaled, 7, -7, "m3/min", "", qVolumeFlow, 0, 0, vtNumber},
    {0x48, 0x4F, A::Scaled, 7, -9, "m3/s", "", qVolumeFlow, 0, 0, vtNumber},
    {0x50, 0x57, A::Scaled, 7, -3, "kg/h", "", qMassFlow, 0, 0, vtNumber},
    {0x58, 0x5B, A::Scaled, 3, -3, "C", "", qFlowTemperature, 0, 0, vtNumber},
    {0x5C, 0x5F, A::Scaled, 3, -3, "C", "", qReturnTemperature, 0, 0, vtNumber},
    {0x60, 0x63, A::Scaled, 3, -3, "K", "", qTemperatureDifference, 0, 0, vtNumber},
    {0x64, 0x67, A::Scaled, 3, -3, "C", "", qExternalTemperature, 0, 0, vtNumber},
    {0x68, 0x6B, A::Scaled, 3, -3, "bar", "", qPressure, 0, 0, vtNumber},
    {0x6C, 0x6C, A::DateG, 0, 0, "", "", qTimePoint, 0, 0, vtDate},
    {0x6D, 0x6D, A::DateTimeF, 0, 0, "", "", qTimePoint, 0, 0, vtDateTime},
    {0x6E, 0x6E, A::Scaled, 0, 0, "", "", qHcaUnits, 0, 0, vtNumber},
    {0x70, 0x73, A::TimeUnit, 0, 0, "", "", qAveragingDuration, 0, 0, vtNumber},
    {0x74, 0x77, A::TimeUnit, 0, 0, "", "", qActualityDuration, 0, 0, vtNumber},
    {0x78, 0x78, A::Plain, 0, 0, "", "", qFabricationNumber, 0, 0, vtInteger},
    {0x79, 0x79, A::Plain, 0, 0, "", "", qEnhancedId, 0, 0, vtInteger},
    {0x7A, 0x7A, A::Unsigned, 0, 0, "", "", qBusAddress, 0, 0, vtInteger},
};

// Extension table FB, by the first VIFE. Fahrenheit stays Fahrenheit.
constexpr TVifRow kFbVifes[] = {
    {0x00, 0x01, A::Scaled, 1, 5, "Wh", "", qEnergy, 0, 0, vtNumber},
    {0x08, 0x09, A::Scaled, 1, 8, "J", "", qEnergy, 0, 0, vtNumber},
    {0x10, 0x11, A::Scaled, 1, 2, "m3", "", qVolume, 0, 0, vtNumber},
    {0x18, 0x19, A::Scaled, 1, 2, "t", "", qMass, 0, 0, vtNumber},
    {0x21, 0x21, A::Scaled, 0, -1, "feet3", "", qVolume, 0, 0, vtNumber},
    {0x22, 0x23, A::Scaled, 1, -1, "gallon", "", qVolume, 0, 0, vtNumber},
    {0x24, 0x24, A::Scaled, 0, -3, "gallon/min", "", qVolume, 0, 0, vtNumber},
    {0x25, 0x25, A::Scaled, 0, 0, "gallon/min", "", qVolume, 0, 0, vtNumber},
    {0x26, 0x26, A::Scaled, 0, 0, "gallon/h", "", qVolume, 0, 0, vtNumber},
    {0x28, 0x29, A::Scaled, 1, 5, "W", "", qPower, 0, 0, vtNumber},
    {0x30, 0x31, A::Scaled, 1, 8, "J/h", "", qPower, 0, 0, vtNumber},
    {0x58, 0x5B, A::Scaled, 3, -3, "F", "", qFlowTemperature, 0, 0, vtNumber},
    {0x5C, 0x5F, A::Scaled, 3, -3, "F", "", qReturnTemperature, 0, 0, vtNumber},
    {0x60, 0x63, A::Scaled, 3, -3, "F", "", qTemperatureDifference, 0, 0, vtNumber},
    {0x64, 0x67, A::Scaled, 3, -3, "F", "", qExternalTemperature, 0, 0, vtNumber},
    {0x70, 0x73, A::Scaled, 3, -3, "F", "", qExtended, 46, 0, vtNumber},
    {0x74, 0x77, A::Scaled, 3, -3, "C", "", qExtended, 46, 0, vtNumber},
    {0x78, 0x7F, A::Scaled, 7, -3, "W", "", qExtended, 47, 0, vtNumber},
};

// Extension table FD, by the first VIFE; every code is an extended quantity.
constexpr TVifRow kFdVifes[] = {
    {0x00, 0x03, A::Scaled, 3, -3, "", "", qExtended, 0, 0, vtNumber},
    {0x04, 0x07, A::Scaled, 3, -3, "", "", qExtended, 1, 0, vtNumber},
    {0x08, 0x18, A::Plain, 0, 0, "", "", qExtended, -1, 6, vtNumber},
    {0x1A, 0x1E, A::Plain, 0, 0, "", "", qExtended, -1, 7, vtNumber},
    {0x20, 0x22, A::Plain, 0, 0, "", "", qExtended, -1, 8, vtNumber},
    {0x24, 0x27, A::TimeUnit, 0, 0, "", "", qExtended, 27, 0, vtNumber},
    {0x28, 0x29, A::UnitPair, 0, 0, "month", "year", qExtended, 27, 0, vtInteger},
    {0x2C, 0x2F, A::TimeUnit, 0, 0, "", "", qExtended, 28, 0, vtNumber},
    {0x30, 0x30, A::DateGOrF, 0, 0, "", "", qExtended, 29, 0, vtNumber},
    {0x31, 0x33, A::TimeUnit, 0, 0, "", "", qExtended, 30, 0, vtNumber},
    {0x34, 0x37, A::TimeUnit, 0, 0, "", "", qExtended, 31, 0, vtNumber},
    {0x38, 0x39, A::UnitPair, 0, 0, "month", "year", qExtended, 31, 0, vtInteger},
    {0x3A, 0x3A, A::AsText, 0, 0, "", "", qExtended, 32, 0, vtText},
    {0x40, 0x4F, A::Scaled, 0x0F, -9, "V", "", qExtended, 33, 0, vtNumber},
    {0x50, 0x5F, A::Scaled, 0x0F, -12, "A", "", qExtended, 34, 0, vtNumber},
    {0x60, 0x67, A::Plain, 0, 0, "", "", qExtended, -1, 61, vtNumber},
    {0x68, 0x69, A::UnitPair, 0, 0, "h", "day", qExtended, 43, 0, vtNumber},
    {0x6A, 0x6B, A::UnitPair, 0, 0, "month", "year", qExtended, 43, 0, vtInteger},
    {0x6C, 0x6D, A::UnitPair, 0, 0, "h", "day", qExtended, 44, 0, vtNumber},
    {0x6E, 0x6F, A::UnitPair, 0, 0, "month", "year", qExtended, 44, 0, vtInteger},
    {0x70, 0x70, A::DateTimeFRaise, 0, 0, "", "", qExtended, 45, 0, vtDateTime},
    {0x75, 0x75, A::Plain, 0, 0, "", "", qExtended, 0, 0, vtInteger},
};

// Words and numbers filled into a combinable VIFE description.
enum class TArg : std::uint8_t {
    None,
    Bit0,          // the number bit 0 (channel)
    BeginEnd,      // bit 0: begin / end
    FirstLast,     // bit 2: first / last
    LowerUpper,    // bit 3: lower / upper
    Nn,            // the number of the two low bits
    // The three low bits less 6: code 73h gives 3 - 6 = -3, for a factor of 10^-3.
    NnnMinus6,
    // The two low bits less 3, so the exponent runs from -3 to 0.
    NnMinus3,
    Three,
};

// One range of combinable VIFEs and its text. With Step set, the index moves with the code: 21h
// lies one above 20h and so takes text 1, "per minute".
struct TVifeRow {
    std::uint8_t Lo, Hi;
    int Text;
    bool Step;  // text index grows with the code
    // Listed in the order of the holes in the text. For 4Fh, bits 0, 2 and 3 are all set, giving
    // "Date/time of end of last upper limit exceed"; 43h gives "end", "first" and "lower".
    TArg Args[3];
};

// Index of the last combinable text, shared by the four ranges of error codes; it has to move
// along if that table changes.
constexpr int kErrorNotification = 36;

// A code that falls into none of these ranges gets no description.
constexpr TVifeRow kCombinableVifes[] = {
    {0x01, 0x07, kErrorNotification, false, {}},
    {0x0B, 0x0F, kErrorNotification, false, {}},
    {0x15, 0x18, kErrorNotification, false, {}},
    {0x1C, 0x1C, kErrorNotification, false, {}},
    {0x20, 0x27, 0, true, {}},
    {0x28, 0x29, 8, false, {TArg::Bit0}},
    {0x2A, 0x2B, 9, false, {TArg::Bit0}},
    {0x2C, 0x3C, 10, true, {}},
    {0x40, 0x40, 27, false, {TArg::LowerUpper}},
    {0x48, 0x48, 27, false, {TArg::LowerUpper}},
    {0x41, 0x41, 28, false, {TArg::LowerUpper}},
    {0x49, 0x49, 28, false, {TArg::LowerUpper}},
    {0x42, 0x43, 29, false, {TArg::BeginEnd, TArg::FirstLast, TArg::LowerUpper}},
    {0x46, 0x47, 29, false, {TArg::BeginEnd, TArg::FirstLast, TArg::LowerUpper}},
    {0x4A, 0x4B, 29, false, {TArg::BeginEnd, TArg::FirstLast, TArg::LowerUpper}},
    {0x4E, 0x4F, 29, false, {TArg::BeginEnd, TArg::FirstLast, TArg::LowerUpper}},
    {0x50, 0x5F, 30, false, {TArg::FirstLast, TArg::LowerUpper, TArg::Nn}},
    {0x60, 0x67, 31, false, {TArg::FirstLast, TArg::Nn}},
    {0x6A, 0x6B, 32, false, {TArg::BeginEnd, TArg::FirstLast}},
    {0x6E, 0x6F, 32, false, {TArg::BeginEnd, TArg::FirstLast}},
    {0x70, 0x77, 33, false, {TArg::NnnMinus6}},
    {0x78, 0x7B, 34, false, {TArg::NnMinus3}},
    {0x7D, 0x7D, 33, false, {TArg::Three}},
    {0x7E, 0x7E, 35, false, {}},
};

// Manufacturer-specific VIB chains of the electricity meters (without the
// phase byte 81h-83h and the closing byte).
enum class TEmu : std::uint8_t { PowerFactor, Voltage, Current, Power };
// PrefixLength tells how many bytes of Prefix count; in the two-byte power chain the third byte is
// mere filler.
struct TEmuRow {
    std::uint8_t Prefix[3];
    std::size_t PrefixLength;
    TEmu Kind;
    const char* Text;
};
// DecodeEmuRecord compares a prefix with the raw VIB bytes, so bit 7 is part of the values here,
// unlike in the tables above.
constexpr TEmuRow kEmuRecords[] = {
    {{0xFF, 0xE1, 0xFF}, 3, TEmu::PowerFactor, "(EMU) Power Factor x 0.01"},
    {{0xFD, 0xC9, 0xFF}, 3, TEmu::Voltage, "(EMU) Voltage"},
    {{0xFD, 0xD9, 0xFF}, 3, TEmu::Current, "(EMU) Current"},
    {{0xAB, 0xFF, 0x00}, 2, TEmu::Power, "(EMU) Power"},
};
constexpr char kEmuFaulty[] = "The M-BUS ELM Data are faulty/not valid.";

// One word or number filled into a description.
struct TArgText {
    // Not terminated; Size gives the length. The longest word put in has five letters, so a longer
    // one added to ArgText must still fit eight characters.
    char Text[8];
    std::size_t Size = 0;
    std::string_view View() const { return {Text, Size}; }
};

// Derives the word or number from the bits of the VIFE itself, so `code` has to be the whole code
// with bit 7 masked, not an offset into the row's range.
TArgText ArgText(TArg arg, std::uint8_t code) {
    TArgText out;
    auto word = [&](const char* text) {
        for (; *text; ++text) out.Text[out.Size++] = *text;
    };
    auto number = [&](int n) {
        out.Size = static_cast<std::size_t>(std::to_chars(out.Text, out.Text + 8, n).ptr - out.Text);
    };
    switch (arg) {
        case TArg::Bit0:
            number(code & 1);
            break;
        case TArg::BeginEnd:
            word((code & 1) ? "end" : "begin");
            break;
        case TArg::FirstLast:
            word((code & 4) ? "last" : "first");
            break;
        case TArg::LowerUpper:
            word((code & 8) ? "upper" : "lower");
            break;
        case TArg::Nn:
            number(code & 3);
            break;
        case TArg::NnnMinus6:
            number((code & 7) - 6);
            break;
        case TArg::NnMinus3:
            number((code & 3) - 3);
            break;
        case TArg::Three:
            word("3");
            break;
        case TArg::None:
            break;
    }
    return out;
}

// The pattern with its %s and %d holes filled in order; holes without an
// argument stay empty.
void FillText(std::string_view pattern, const TArgText* args, std::size_t count, std::string& out) {
    // The text is built in a fixed buffer and assigned once. A part that does not fit is cut by
    // put, so a long pattern loses its end instead of overrunning the buffer.
    char text[160];
    std::size_t size = 0, next = 0;
    auto put = [&](std::string_view part) {
        const std::size_t n = std::min(part.size(), sizeof text - size);
        std::memcpy(text + size, part.data(), n);
        size += n;
    };
    std::size_t from = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A % that is not followed by s or d is ordinary text and is copied with the part around
        // it.
        if (pattern[i] != '%' || i + 1 >= pattern.size() || (pattern[i + 1] != 's' && pattern[i + 1] != 'd'))
            continue;
        put(pattern.substr(from, i - from));
        if (next < count) put(args[next++].View());
        // Moves past the conversion letter, so the next part starts right behind the hole.
        // "Duration of %s (%d)" with VIFE 65h becomes "Duration of last (1)".
        from = ++i + 1;
    }
    put(pattern.substr(from));
    out.assign(text, size);
}

// Uses the first row that contains the code. Without one, `out` keeps its content, which is why
// DecodeRecordValue clears the description beforehand.
void CombinableVifeDescription(std::uint8_t vife, std::string& out) {
    for (const auto& row : kCombinableVifes) {
        if (vife < row.Lo || vife > row.Hi) continue;
        const int index = row.Step ? row.Text + (vife - row.Lo) : row.Text;
        TArgText args[3];
        std::size_t count = 0;
        // Drops the None entries, so `count` matches the holes that really have an argument.
        for (auto arg : row.Args)
            if (arg != TArg::None) args[count++] = ArgText(arg, vife);
        const std::string_view pattern = index >= 0 && index < kCombinableVifeTextCount
                                             ? kCombinableVifeTexts[static_cast<std::size_t>(index)]
                                             : "";
        FillText(pattern, args, count, out);
        return;
    }
}

// Returns a pointer into the table, or nullptr for a code in none of the ranges; callers have to
// treat that as a reserved code.
const TVifRow* FindRow(std::span<const TVifRow> table, std::uint8_t code) {
    for (const auto& row : table)
        if (code >= row.Lo && code <= row.Hi) return &row;
    return nullptr;
}

// Marks the record itself and lets decoding go on, so a bad date does not count as a failure of
// the decoder. record.Value keeps the raw number.
void SetInvalid(TCounterResult& record) {
    record.ValueText = kTextInvalidValue;
    record.ErrorText = kTextInvalidValue;
    record.ValueType = vtText;
}

// The date and time formats of the standard: G a date, J a time of day, F
// and I a date and time (I with seconds).
enum class TTimePoint : std::uint8_t { G, J, F, I };

// The format a time point record's data length stands for, where the VIF
// leaves it open; nullopt for a length no format has.
std::optional<TTimePoint> TimePointOfField(std::uint8_t dataField) {
    switch (dataField) {
        case 2: return TTimePoint::G;
        case 3: return TTimePoint::J;
        case 4: return TTimePoint::F;
        case 6: return TTimePoint::I;
        default: return std::nullopt;
    }
}

// ValueText the day count (a day fraction for a time), ValueType by the
// format; a conversion that fails gives "Invalid Value".
void SetTimePoint(TTimePoint format, TBytes data, TCounterResult& record) {
    bool summerTime = false;
    std::optional<mrapi::TDateTime> value;
    std::uint8_t type = vtDateTime;
    switch (format) {
        case TTimePoint::G:
            value = TryDecodeDateG(data);
            type = vtDate;
            break;
        case TTimePoint::J:
            value = TryDecodeTimeJ(data);
            type = vtTime;
            break;
        case TTimePoint::F: value = TryDecodeDateTimeF(data, summerTime); break;
        case TTimePoint::I: value = TryDecodeDateTimeI(data, summerTime); break;
    }
    if (!value) {
        SetInvalid(record);
        return;
    }
    // The type is set together with the text, because TShownValue relies on it to turn the day
    // count back into a date, a time or both.
    MBusFloatToStr(*value, record.ValueText);
    record.ValueType = type;
}

// Combinable VIFEs that make the record's value the date (and time) of an
// event of the VIF's quantity (a limit exceeded, a period begun) rather than
// a value of it.
bool IsTimePointVife(std::uint8_t vife) {
    // Codes 41h and 49h, a number of exceeds, and 50h-67h, durations, are missing on purpose:
    // their data are ordinary numbers, not points in time.
    switch (vife) {
        case 0x39:
        case 0x42: case 0x43: case 0x46: case 0x47:
        case 0x4A: case 0x4B: case 0x4E: case 0x4F:
        case 0x6A: case 0x6B: case 0x6E: case 0x6F:
            return true;
        default:
            return false;
    }
}

// "Value during error state" whose BCD digits are an error code.
constexpr char kTextErrorState[] = "Value during error state: ";

std::string BcdDigitsText(TBytes bcd) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // The least significant byte travels first, so the bytes are read backwards: 12h E0h becomes
    // "E012".
    for (auto b = bcd.rbegin(); b != bcd.rend(); ++b) {
        text += kHex[*b >> 4];
        text += kHex[*b & 0x0F];
    }
    return text;
}

// What ended a record's value, and which exception DecodeDataRecord raises for it.
enum class TFailure : std::uint8_t { None, NotSupported, InvalidValue };

constexpr char kTextLongReal[] = "Feature is not currently supported. (Long real numbers)";

// The record's data as characters (a text value, or the shown form of a
// value that is no number), made only where a record shows it.
struct TDataText {
    // A view of the caller's data, so it must be used while those bytes exist.
    TBytes Bytes;
    bool Reversed = false;  // text travels last character first
    bool NoData = false;

    void AssignTo(std::string& out) const {
        if (NoData) {
            out = "No data";
        } else if (Reversed) {
            out.assign(Bytes.rbegin(), Bytes.rend());
        } else {
            out.assign(Bytes.begin(), Bytes.end());
        }
    }
};

// Fills in quantity, type, unit and text from one row. `code` is the VIF for the primary table and
// the first VIFE for the FB and FD tables, each without bit 7. Record.Value must already hold the
// raw number; it is read here but not scaled, so only ValueText shows the scaled value.
TFailure ApplyRow(const TVifRow& row, std::uint8_t code, TBytes data, std::uint8_t dataField,
                  const TDataText& text, TCounterResult& record, std::string& error) {
    record.Quantity = row.Quantity;
    // A row with -1 covers a run of quantities: VIFE 1Ch with base 7 gives 28 - 7 = 21, "Baudrate
    // [Baud]".
    record.ExtQuantity = row.ExtQuantity >= 0 ? row.ExtQuantity : code - row.ExtBase;
    record.ValueType = row.ValueType;
    record.UnitText = row.Unit;
    bool summerTime = false;
    switch (row.Action) {
        case A::Scaled:
            // For VIF 13h the exponent is 3 - 6 = -3, so a raw 1234 becomes 1.234 m3.
            MBusFloatToStr(ScaledByPowerOfTen(record.Value, (code & row.ExpMask) + row.ExpOffset),
                           record.ValueText);
            break;
        case A::Plain:
            MBusFloatToStr(record.Value, record.ValueText);
            break;
        case A::TimeUnit:
            MBusFloatToStr(record.Value, record.ValueText);
            // Replaces the row's empty unit; the two low bits of the code pick it, so 21h means
            // minutes.
            record.UnitText = MBusTimeUnitText(code);
            break;
        case A::UnitPair:
            MBusFloatToStr(record.Value, record.ValueText);
            // VIFE 28h is a number of months and 29h a number of years.
            record.UnitText = (code & 1) ? row.Unit2 : row.Unit;
            break;
        case A::DateG:
        case A::DateTimeF:
        case A::DateGOrF: {
            // Type F is the default for lengths without a rule of their own. A pure date row stays
            // type G whatever the length. The six-byte test comes last, as it holds for both
            // remaining actions.
            TTimePoint format = TTimePoint::F;
            if (row.Action == A::DateG || (row.Action == A::DateGOrF && dataField == 2))
                format = TTimePoint::G;
            else if (row.Action == A::DateTimeF && dataField == 3)
                format = TTimePoint::J;
            else if (dataField == 6)
                format = TTimePoint::I;
            // Also sets ValueType, which matters for the tariff start: its row says vtNumber, and
            // SetTimePoint corrects that to a date or date-time.
            SetTimePoint(format, data, record);
            break;
        }
        case A::DateTimeFRaise: {
            const auto date = dataField == 6 ? TryDecodeDateTimeI(data, summerTime, &error)
                                             : TryDecodeDateTimeF(data, summerTime, &error);
            // Unlike SetInvalid, this ends decoding at once, with the reason already in `error`;
            // the manufacturer and fallback steps are not reached.
            if (!date) return TFailure::InvalidValue;
            MBusFloatToStr(*date, record.ValueText);
            break;
        }
        case A::Unsigned:
            // Goes back to the bytes because record.Value was read as signed: a bus address of FBh
            // would otherwise appear as -5 instead of 251.
            MBusFloatToStr(UnsignedBinaryToFloat(data), record.ValueText);
            break;
        case A::AsText:
            // Data that gave no number are shown as characters, or as "No data" for an empty
            // field.
            if (std::isnan(record.Value))
                text.AssignTo(record.ValueText);
            else
                MBusFloatToStr(record.Value, record.ValueText);
            break;
        case A::Nothing:
            break;
    }
    return TFailure::None;
}

TFailure DecodeRecordValue(TBytes vib, TBytes data, std::uint8_t dataField, std::uint8_t vif,
                           std::uint8_t firstVife, TCounterResult& record, std::string& error) {
    // Resets these fields so that no path leaves results of an earlier record behind. ErrorText is
    // not among them, and ValueFunction must already be set, since the error state is read from
    // it.
    record.Quantity = qUnknown;
    record.ExtQuantity = 0;
    record.Value = kNaN;
    record.ValueType = vtNumber;
    record.ValueText.clear();
    record.UnitText.clear();
    record.Description.clear();
    TDataText text{data};
    // Digits A-E in such a record are the meter's error, not a reading.
    const bool errorState = record.ValueFunction == vfError;
    // Only remembered here and applied at the very end, because the table row and the fallback
    // would overwrite the text.
    std::optional<TBytes> errorCode;

    switch (dataField) {
        case 0:
            // Value stays NaN, which leads to the text "No data" near the end.
            text.NoData = true;
            break;
        case 5:
            record.Value = RealToFloat(data);
            break;
        case 9: case 10: case 11: case 12: case 14:
            record.Value = SignedBcdToFloat(data);
            // Without the vfError check, a letter digit in an ordinary reading would be reported
            // as an error state.
            if (errorState && BcdHasErrorDigits(data)) errorCode = data;
            break;
        case 13: {
            // Variable-length data start with a byte that tells length and kind. Empty data count
            // as 0 here, which is below C0h and so gives an empty text.
            const std::uint8_t lvar = data.empty() ? 0 : data[0];
            const TBytes rest = data.empty() ? data : data.subspan(1);
            // The leading byte is not part of the text, so the view starts behind it.
            text = {rest, true};
            if (lvar >= 0xC0 && lvar <= 0xDF && errorState && BcdHasErrorDigits(rest)) errorCode = rest;
            // C0h-CFh is positive BCD, D0h-DFh negative BCD and E0h-EFh binary. Values below C0h
            // match no branch, leave Value at NaN and are shown as characters.
            if (lvar >= 0xC0 && lvar <= 0xCF) {
                record.Value = BcdToFloat(rest);
            } else if (lvar >= 0xD0 && lvar <= 0xDF) {
                record.Value = -BcdToFloat(rest);
            } else if (lvar >= 0xE0 && lvar <= 0xEF) {
                record.Value = SignedBinaryToFloat(rest);
            } else if (lvar >= 0xF0 && lvar <= 0xFA) {
                // Ends the record before any table is consulted, so its quantity remains qUnknown.
                error = kTextLongReal;
                return TFailure::NotSupported;
            }
            break;
        }
        case 1: case 2: case 3: case 4: case 6: case 7:
            record.Value = SignedBinaryToFloat(data);
            break;
        // Other field codes give no number; their bytes are shown in the order received.
        default:
            break;
    }

    // The extension codes FDh and FBh are recognised with bit 7 set, so the raw byte is needed;
    // `vif` has lost that bit and serves only for an empty VIB.
    const std::uint8_t rawVif = vib.empty() ? vif : vib[0];
    if (rawVif == 0xFD || rawVif == 0xFB) {
        // Preset for codes without a row. An unlisted FD code thus keeps qExtended with
        // ExtQuantity 0, which the text functions recognise as "Reserved".
        record.Quantity = rawVif == 0xFD ? qExtended : qUnknown;
        const auto& table = rawVif == 0xFD ? std::span<const TVifRow>(kFdVifes) : std::span<const TVifRow>(kFbVifes);
        if (const TVifRow* row = FindRow(table, firstVife)) {
            if (const TFailure failure = ApplyRow(*row, firstVife, data, dataField, text, record, error);
                failure != TFailure::None)
                return failure;
        } else {
            MBusFloatToStr(record.Value, record.ValueText);  // reserved code: the raw number
        }
    } else {
        // Only a VIF with bit 7 set is followed by VIFEs. Of these just the first is interpreted
        // here, the rest matter only to the manufacturer handling below.
        const bool hasVife = vib.size() > 1 && (vib[0] & 0x80) != 0;
        // After a manufacturer-specific VIF the VIFEs are the manufacturer's too.
        const bool combinable = hasVife && vif != 0x7F;
        // VIF 13h with VIFE 4Ah and a two-byte field is the date of a limit exceed, not a volume;
        // without this test the date's bits would be shown as m3. A length without a format falls
        // through to the normal row.
        const std::optional<TTimePoint> timePoint =
            combinable && IsTimePointVife(firstVife) ? TimePointOfField(dataField) : std::nullopt;
        if (timePoint) {
            // The VIF names the quantity whose event the date belongs to; the
            // description says which event.
            record.Quantity = qTimePoint;
            SetTimePoint(*timePoint, data, record);
        } else if (const TVifRow* row = FindRow(kPrimaryVifs, vif)) {
            // A VIF without a row leaves the quantity unknown and the text empty; for the
            // manufacturer code 7Fh, DecodeManufacturerVif fills both in below.
            if (const TFailure failure = ApplyRow(*row, vif, data, dataField, text, record, error);
                failure != TFailure::None)
                return failure;
        }
        // Also runs for a manufacturer VIF, where the text found here does not matter: the next
        // step replaces the description.
        if (hasVife) CombinableVifeDescription(firstVife, record.Description);
    }

    // Once for any number of such bytes: a second run changes nothing.
    if (std::any_of(vib.begin(), vib.end(), [](std::uint8_t b) { return b == 0x7F || b == 0xFF; }))
        DecodeManufacturerVif(vib, record);

    // Has to follow the rows and the manufacturer step, since it replaces whatever text they wrote
    // for a value that is no number. Reals are exempt: a NaN there is a received number, and its
    // four bytes are not characters.
    if (std::isnan(record.Value) && dataField != 5) {
        text.AssignTo(record.ValueText);
        record.ValueType = vtText;
    }
    // Comes last so that the code wins over every other text. Data bytes 12h E0h give the value
    // "E012" and the error "Value during error state: E012", and Value becomes NaN so that no one
    // computes with it.
    if (errorCode) {
        record.Value = kNaN;
        record.ValueText = BcdDigitsText(*errorCode);
        record.ValueType = vtText;
        record.ErrorText = kTextErrorState + record.ValueText;
    }
    return TFailure::None;
}

// Matches the whole chain, not just its end: the length must be the prefix plus two. Checking the
// length first also keeps the index accesses below within the VIB. The closing byte is left for
// DecodeEmuRecord to judge.
bool EndsWith(TBytes vib, std::size_t prefixLength, const std::uint8_t* prefix) {
    // prefix, a phase byte 81h-83h, and the closing byte
    if (vib.size() != prefixLength + 2) return false;
    for (std::size_t i = 0; i < prefixLength; ++i)
        if (vib[i] != prefix[i]) return false;
    return vib[prefixLength] >= 0x81 && vib[prefixLength] <= 0x83;
}

}  // namespace

// The view points to constant text, so it stays valid for the whole run of the program; an index
// outside the table gives an empty view.
std::string_view MBusExtendedVifTextView(int index) {
    if (index < 0 || index >= kExtendedVifTextCount) return {};
    return kExtendedVifTexts[static_cast<std::size_t>(index)];
}

std::string MBusExtendedVifText(int index) { return std::string(MBusExtendedVifTextView(index)); }

// Returns the bare pattern, with its %s and %d holes unfilled.
std::string MBusCombinableVifeText(int index) {
    if (index < 0 || index >= kCombinableVifeTextCount) return {};
    return kCombinableVifeTexts[static_cast<std::size_t>(index)];
}

// Strips bit 7 from both codes: FDh C9h gives Vif 7Dh and FirstVife 49h. An empty VIB gives the
// defaults of TSplitVif. Codes 7Ch and 7Eh yield nullopt, with or without bit 7.
std::optional<TSplitVif> TrySplitVif(TBytes vib) {
    TSplitVif split;
    if (vib.empty()) return split;
    split.Vif = vib[0] & 0x7F;
    if (split.Vif == 0x7C || split.Vif == 0x7E) return std::nullopt;
    // Without bit 7 the following byte is no VIFE, and with it the byte may still be absent;
    // FirstVife then keeps its default.
    if ((vib[0] & 0x80) != 0 && vib.size() > 1) split.FirstVife = vib[1] & 0x7F;
    return split;
}

TSplitVif SplitVif(TBytes vib) {
    const std::optional<TSplitVif> split = TrySplitVif(vib);
    // Must not return, since the next statement dereferences the optional.
    if (!split) RaiseNotSupported("Unknown VIF");
    return *split;
}

// Reports both kinds of failure as false, with the reason in `error`. The record is then only
// partly filled. A date marked "Invalid Value" still counts as success.
bool TryDecodeDataRecord(TBytes vib, TBytes data, std::uint8_t dataField, std::uint8_t vif,
                         std::uint8_t firstVife, TCounterResult& record, std::string& error) {
    return DecodeRecordValue(vib, data, dataField, vif, firstVife, record, error) == TFailure::None;
}

// The throwing form: an unsupported data format becomes EMBusException, and a bad battery change
// date EMBusValueError, so callers can tell them apart.
void DecodeDataRecord(TBytes vib, TBytes data, std::uint8_t dataField, std::uint8_t vif,
                      std::uint8_t firstVife, TCounterResult& record) {
    std::string error;
    switch (DecodeRecordValue(vib, data, dataField, vif, firstVife, record, error)) {
        case TFailure::None:
            return;
        case TFailure::NotSupported:
            throw EMBusException(error);
        case TFailure::InvalidValue:
            throw EMBusValueError(error);
    }
}

// Fills only what is still open: a quantity or text set by a row is kept. The description is
// overwritten before DecodeEmuRecord appends to it, which is why repeating the call does not make
// it longer.
void DecodeManufacturerVif(TBytes vib, TCounterResult& record) {
    if (record.Quantity == qUnknown) record.Quantity = qFloat;
    if (record.ValueText.empty()) MBusFloatToStr(record.Value, record.ValueText);
    record.Description = "Manufacturer specific VIF";
    DecodeEmuRecord(vib, record);
}

void DecodeEmuRecord(TBytes vib, TCounterResult& record) {
    // A VIB that fits none of the chains leaves the record unchanged.
    for (const auto& row : kEmuRecords) {
        if (!EndsWith(vib, row.PrefixLength, row.Prefix)) continue;
        // A closing byte of 0 means the meter vouches for the value. EndsWith has ensured at least
        // two bytes beyond the prefix, so back() has something to read.
        const bool valid = vib.back() == 0;
        if (valid) {
            // Computed from Value, not from ValueText, so a second run does not divide again: 95
            // gives 0.95 each time.
            if (row.Kind == TEmu::PowerFactor) MBusFloatToStr(record.Value / 100, record.ValueText);
            record.Description += ' ';
            record.Description += row.Text;
        } else {
            // An invalid power is shown as "0" and the other kinds as NaN. Only the text changes;
            // record.Value still holds the number that was received.
            if (row.Kind == TEmu::Power)
                record.ValueText = "0";
            else
                MBusFloatToStr(kNaN, record.ValueText);
            record.Description += ' ';
            record.Description += kEmuFaulty;
        }
        return;
    }
}

}  // namespace mbus
