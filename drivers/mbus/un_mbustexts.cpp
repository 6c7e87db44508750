/*
 * Turns a decoded header and its records into text for logs and displays. HeaderToLines and
 * RecordsToLines append finished lines to the caller's vector, building each from small helpers
 * that append to one string. A record's value passes through TShownValue, which scales numbers by
 * ScalePrefix and writes times as dates, and its name comes from QuantityText. The log lines,
 * FormatRecordValue and RecordValueByQuantityText all use these two, so a record reads the same in
 * each of them. The records are only read, and the only shared data are constant tables.
 */
#include "drivers/mbus/un_mbustexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "drivers/mbus/un_mbusvif.h"

namespace mbus {
namespace {

// Indexed by the record's ValueFunction, so the order is fixed; FunctionText gives an empty text
// for a code outside the table.
constexpr std::array<const char*, 7> kFunctionTexts = {
    "Inst. Value", "Maximum Value", "Minimum Value", "Error Value", "Value at fixed date", "Current value",
    "Historic value"};

// Indexed by the medium code, so an entry must keep its place. Codes 16-21 hold empty texts to
// keep 22, "Cold Water", at its index, and MediumText takes entry 15 for codes above 31.
constexpr std::array<const char*, 32> kMediumTexts = {
    "Other", "Oil", "Electricity", "Gas", "Heat outlet", "Steam", "Hot Water", "Water",
    "Heat Cost Allocator.", "Compressed air", "Cooling outlet", "Cooling inlet", "Heat inlet",
    "Heat / Cooling", "Bus / System", "Unknown medium", "", "", "", "", "", "", "Cold Water", "Dual water",
    "Pressure", "A/D Converter", "Heat cost allocator", "Gas Mode 2", "Heat Mode 2", "Hot Water Mode 2",
    "Water Mode 2", "H.C.A Mode 2"};

// Column of the colon in header lines, and width of the function text in a record's title line.
constexpr std::size_t kLabelWidth = 25;
constexpr std::size_t kFieldWidth = 15;

std::string_view FunctionText(int function) {
    if (function < 0 || function >= static_cast<int>(kFunctionTexts.size())) return {};
    return kFunctionTexts[static_cast<std::size_t>(function)];
}

std::string_view MediumText(int medium) {
    if (medium < 0) return {};
    // Codes above the table are reserved; a meter may still send them.
    if (medium >= static_cast<int>(kMediumTexts.size())) return kMediumTexts[15];
    return kMediumTexts[static_cast<std::size_t>(medium)];
}

// Blanks up to `width` characters from `start`; a longer text is never cut.
void PadFrom(std::string& out, std::size_t start, std::size_t width) {
    // `start` must not lie beyond the end of `out`, because the subtraction is unsigned. With
    // start 4, a size of 14 and width 15, ten characters are present and five blanks follow.
    if (out.size() - start < width) out.append(width - (out.size() - start), ' ');
}

void AppendInt(std::string& out, long long value) {
    // A long long needs at most 20 characters with its sign, so to_chars cannot run out of room
    // here; it writes no terminator, hence the append by end pointer.
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// printf's %0Nd (and %.Nd for values that are not negative).
void AppendZeroPadded(std::string& out, long long value, int width) {
    char text[24];
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit the signed type.
    const unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    const auto size = static_cast<int>(std::to_chars(text, text + sizeof text, magnitude).ptr - text);
    if (value < 0) out += '-';
    // The sign counts towards the width, as in printf: -5 with width 3 needs 3 - 1 - 1 = 1 zero
    // and gives "-05".
    if (const int zeros = width - size - (value < 0 ? 1 : 0); zeros > 0)
        out.append(static_cast<std::size_t>(zeros), '0');
    out.append(text, static_cast<std::size_t>(size));
}

void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char text[16];
    int size = 0;
    // Digits come out lowest first and are appended in reverse below. The do loop makes zero yield
    // one digit, and a value longer than `digits` is written in full: 5 with 2 digits gives "05",
    // 1A3h gives "1A3".
    do {
        text[size++] = kHex[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    for (int i = size; i < digits; ++i) out += '0';
    while (size > 0) out += text[--size];
}

void AppendLabel(std::string& out, const char* label, const char* colon = ": ") {
    out += label;
    // Padding counts from the start of the line, so the label has to be the first thing in `out`.
    PadFrom(out, 0, kLabelWidth);
    out += colon;
}

void AppendDate(std::string& out, const mrapi::TDateTimeParts& p) {
    AppendZeroPadded(out, p.year, 4);
    out += '-';
    AppendZeroPadded(out, p.month, 2);
    out += '-';
    AppendZeroPadded(out, p.day, 2);
}

void AppendTime(std::string& out, const mrapi::TDateTimeParts& p) {
    AppendZeroPadded(out, p.hour, 2);
    out += ':';
    AppendZeroPadded(out, p.minute, 2);
    out += ':';
    AppendZeroPadded(out, p.second, 2);
}

// Extended codes that the tables do not list carry ExtQuantity 0 like
// "Credit" (FD 00h-03h); their VIB tells them apart.
bool IsReservedExtendedCode(const TCounterResult& record) {
    // The length check guarantees the two hex digits that are parsed after "FD|".
    if (record.ExtQuantity != 0 || record.VifText.size() < 5 || !record.VifText.starts_with("FD|")) return false;
    unsigned vife = 0;
    const char* first = record.VifText.data() + 3;
    if (std::from_chars(first, first + 2, vife, 16).ec != std::errc()) return false;
    // Bit 7 only says that another VIFE follows, so it is masked off: "FD|83" is code 03h and
    // stays "Credit", while "FD|19" is 19h and counts as reserved.
    return (vife & 0x7F) > 0x03;
}

// Serves both the log lines and the search in RecordValueByQuantityText, so a changed text here
// also changes the names callers have to search for.
std::string_view QuantityText(const TCounterResult& record) {
    if (record.Quantity != qExtended) return MBusQuantityTextView(record.Quantity);
    return IsReservedExtendedCode(record) ? "Reserved" : MBusExtendedVifTextView(record.ExtQuantity);
}

// A unit after ScaleUnitPrefix: a prefix before the unit, or another unit.
struct TScaledUnit {
    std::string_view Prefix;
    std::string_view Unit;
};

// Changes `value` in place and returns the matching unit. The returned Unit may be a view of the
// argument, so the text behind `unit` must outlive the result. NaN fails each comparison and comes
// back unscaled.
TScaledUnit ScalePrefix(std::string_view unit, double& value) {
    const double magnitude = std::fabs(value);
    if (unit == "Wh" || unit == "J" || unit == "W" || unit == "J/h") {
        // Largest step first, or a value of 5e9 would already stop at "k". The limits are
        // exclusive: 1000 Wh stays as it is, 1500 Wh becomes 1.5 kWh.
        if (magnitude > 1e9) {
            value /= 1e9;
            return {"G", unit};
        }
        if (magnitude > 1e6) {
            value /= 1e6;
            return {"M", unit};
        }
        if (magnitude > 1000) {
            value /= 1000;
            return {"k", unit};
        }
    }
    // Zero is excluded so that it keeps its plain unit; 0.5 W becomes 500 mW. J and J/h have no
    // small step.
    if ((unit == "Wh" || unit == "W" || unit == "A" || unit == "V") && magnitude < 1 && value != 0) {
        value *= 1000;
        return {"m", unit};
    }
    // The prefix applies to the length before it is cubed, so 1e-9 m3 is one mm3 and 1e-6 m3 one
    // cm3. Hence 5e-7 m3 turns into 0.5 cm3, and 0.0005 m3 into 0.5 l.
    if (unit == "m3" && value != 0) {
        if (magnitude < 1e-9) {
            value *= 1e9;
            return {"m", unit};
        }
        if (magnitude < 1e-6) {
            value *= 1e6;
            return {"c", unit};
        }
        if (magnitude < 0.001) {
            value *= 1000;
            return {"", "l"};
        }
    }
    return {"", unit};
}

// The display value and unit of a record, written straight into a line:
// either views of the record's own texts, or texts held here.
class TShownValue {
public:
    // Starts with views of the record's own texts, which stay in place when the value cannot be
    // converted. The record therefore has to outlive this object.
    explicit TShownValue(const TCounterResult& record)
        : value_(record.ValueText), unit_{"", record.UnitText} {
        if (record.ValueType == vtNumber) {
            const auto number = MBusStrToFloat(record.ValueText);
            // Texts such as "Invalid Value" or a NaN are shown unchanged, with the unit the record
            // carries.
            if (!number || !std::isfinite(*number)) return;
            double scaled = *number;
            unit_ = ScalePrefix(record.UnitText, scaled);
            value_ =
                std::string_view(text_, static_cast<std::size_t>(MBusFloatToChars(scaled, text_) - text_));
        } else if (record.ValueType == vtTime || record.ValueType == vtDate ||
                   record.ValueType == vtDateTime) {
            const auto number = MBusStrToFloat(record.ValueText);
            if (!number || !std::isfinite(*number)) return;
            const auto parts = mrapi::DecodeDateTime(*number);
            // A date or time is written out in full, so the record's unit is dropped.
            unit_ = {};
            if (record.ValueType != vtTime) AppendDate(dateTime_, parts);
            if (record.ValueType == vtDateTime) dateTime_ += ' ';
            if (record.ValueType != vtDate) AppendTime(dateTime_, parts);
            // Set after the last append, because a growing string may move its characters and
            // leave an earlier view dangling.
            value_ = dateTime_;
        }
    }
    // value_ may point into text_ or dateTime_ of this very object, so a copy would view the
    // buffers of the original.
    TShownValue(const TShownValue&) = delete;
    TShownValue& operator=(const TShownValue&) = delete;

    std::string_view Value() const { return value_; }
    bool HasUnit() const { return !unit_.Prefix.empty() || !unit_.Unit.empty(); }
    void AppendUnit(std::string& out) const {
        out += unit_.Prefix;
        out += unit_.Unit;
    }

private:
    char text_[kFloatTextSize];
    std::string dateTime_;
    std::string_view value_;
    TScaledUnit unit_;
};

}  // namespace

std::string MBusFunctionText(int function) { return std::string(FunctionText(function)); }

std::string MBusMediumText(int medium) { return std::string(MediumText(medium)); }

// Appends to `lines` without clearing it. A broadcast address names no single meter, so its line
// is left out. Numbers are shown in decimal and hex, for example "5 05H" for address 5.
void HeaderToLines(const TMBusDataHeader& header, bool fixedStructure, std::uint8_t address,
                   std::vector<std::string>& lines) {
    auto line = [] {
        std::string text;
        text.reserve(64);
        return text;
    };
    if (address != kAddressBroadcast) {
        std::string text = line();
        AppendLabel(text, "Primary m-bus address");
        AppendInt(text, address);
        text += ' ';
        AppendHex(text, address, 2);
        text += 'H';
        lines.push_back(std::move(text));
    }
    std::string id = line();
    AppendLabel(id, "Meter ID");
    AppendHex(id, header.IdentNumber, 8);
    lines.push_back(std::move(id));
    // With the fixed structure only the address and the ID are listed; manufacturer, version,
    // medium and status belong to the other form.
    if (fixedStructure) return;
    std::string text = line();
    AppendLabel(text, "Manufacturer");
    text += header.ManufacturerText;
    text += ' ';
    AppendHex(text, header.ManufacturerCode, 4);
    text += "H ";
    lines.push_back(std::move(text));
    text = line();
    AppendLabel(text, "Meter Version");
    AppendInt(text, header.Version);
    text += ' ';
    AppendHex(text, header.Version, 2);
    text += 'H';
    lines.push_back(std::move(text));
    text = line();
    AppendLabel(text, "Measured Medium", ":");
    AppendInt(text, header.Medium);
    text += ' ';
    AppendHex(text, header.Medium, 2);
    text += "H ";
    text += MediumText(header.Medium);
    lines.push_back(std::move(text));
    text = line();
    AppendLabel(text, "Status", ":");
    AppendInt(text, header.Status);
    text += ' ';
    AppendHex(text, header.Status, 2);
    text += 'H';
    lines.push_back(std::move(text));
}

// Writes a title and a value line per record, with a line of raw DIB, VIB and DATA bytes between
// them unless the structure is fixed. The reservation counts these lines plus the heading.
void RecordsToLines(const TCounterList& records, bool fixedStructure, std::vector<std::string>& lines) {
    lines.reserve(lines.size() + 1 + records.size() * (fixedStructure ? 2 : 3));
    lines.emplace_back("Counters: ");
    long long i = 0;
    for (const auto& r : records) {
        std::string title;
        title.reserve(96 + r.Description.size());
        AppendZeroPadded(title, ++i, 3);
        title += ':';
        // `start` is taken anew before each field, so an overlong text pushes the later columns to
        // the right but does not shrink their padding.
        std::size_t start = title.size();
        title += FunctionText(r.ValueFunction);
        PadFrom(title, start, kLabelWidth);
        if (fixedStructure) {
            title += "Measured Medium: ";
            title += MediumText(r.Medium);
        } else {
            start = title.size();
            title += "Device #: ";
            AppendInt(title, r.Device);
            PadFrom(title, start, kFieldWidth);
            start = title.size();
            title += "Tariff #: ";
            AppendInt(title, r.Tariff);
            PadFrom(title, start, kFieldWidth);
            start = title.size();
            title += "Storage #: ";
            AppendInt(title, r.Storage);
            PadFrom(title, start, kFieldWidth);
            // Keeps the description apart when the storage field is full: "Storage #: 1234"
            // already takes all 15 characters.
            title += ' ';
            title += r.Description;
        }
        lines.push_back(std::move(title));

        if (!fixedStructure) {
            std::string bytes;
            bytes.reserve(2 + 16 + r.DifText.size() + r.VifText.size() + r.DataText.size() + 3 * kFieldWidth);
            bytes += "  ";
            start = bytes.size();
            bytes += "DIB=";
            bytes += r.DifText;
            PadFrom(bytes, start, kFieldWidth);
            // The blank before VIB and DATA belongs to the field, so the parts stay separated even
            // when the bytes before them overrun their column.
            start = bytes.size();
            bytes += " VIB=";
            bytes += r.VifText;
            PadFrom(bytes, start, kFieldWidth);
            start = bytes.size();
            bytes += " DATA=";
            bytes += r.DataText;
            PadFrom(bytes, start, kFieldWidth);
            lines.push_back(std::move(bytes));
        }

        // Holds views of `r` and of its own buffers, so it has to live until the value line is
        // complete.
        const TShownValue shown(r);
        const std::string_view quantity = QuantityText(r);
        std::string value;
        value.reserve(2 + quantity.size() + 3 + shown.Value().size() + 16);
        value += "  ";
        value += quantity;
        value += " = ";
        value += shown.Value();
        if (shown.HasUnit()) {
            value += " [";
            shown.AppendUnit(value);
            value += ']';
        }
        lines.push_back(std::move(value));
    }
}

std::string RecordQuantityText(const TCounterResult& record) { return std::string(QuantityText(record)); }

void ScaleUnitPrefix(std::string& unit, double& value) {
    const TScaledUnit scaled = ScalePrefix(unit, value);
    // Built in a separate string because scaled.Unit may still point into `unit`, which is
    // overwritten at the end.
    std::string text;
    text.reserve(scaled.Prefix.size() + scaled.Unit.size());
    text += scaled.Prefix;
    text += scaled.Unit;
    unit = std::move(text);
}

TDisplayValue FormatRecordValue(const TCounterResult& record) {
    const TShownValue shown(record);
    // Copies the text, since the view in `shown` ends with this function.
    TDisplayValue out{std::string(shown.Value()), {}};
    shown.AppendUnit(out.Unit);
    return out;
}

std::string RecordValueByQuantityText(std::string_view quantityText, int n, const TCounterList& records) {
    int found = 0;
    for (const auto& r : records) {
        // The counter advances only on a matching name, because || stops at the first true
        // operand. With n = 2 the first match is skipped and the second returned; an n below 1
        // finds nothing.
        if (QuantityText(r) != quantityText || ++found != n) continue;
        const TShownValue shown(r);
        std::string text(shown.Value());
        if (shown.HasUnit()) {
            text += ' ';
            shown.AppendUnit(text);
        }
        return text;
    }
    return {};
}

}  // namespace mbus
