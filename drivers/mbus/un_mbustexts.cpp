#include "drivers/mbus/un_mbustexts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "drivers/mbus/un_mbusvif.h"

namespace mbus {
namespace {

constexpr std::array<const char*, 7> kFunctionTexts = {
    "Inst. Value", "Maximum Value", "Minimum Value", "Error Value", "Value at fixed date", "Current value",
    "Historic value"};

constexpr std::array<const char*, 32> kMediumTexts = {
    "Other", "Oil", "Electricity", "Gas", "Heat outlet", "Steam", "Hot Water", "Water",
    "Heat Cost Allocator.", "Compressed air", "Cooling outlet", "Cooling inlet", "Heat inlet",
    "Heat / Cooling", "Bus / System", "Unknown medium", "", "", "", "", "", "", "Cold Water", "Dual water",
    "Pressure", "A/D Converter", "Heat cost allocator", "Gas Mode 2", "Heat Mode 2", "Hot Water Mode 2",
    "Water Mode 2", "H.C.A Mode 2"};

constexpr std::size_t kLabelWidth = 25;
constexpr std::size_t kFieldWidth = 15;

std::string PadRight(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string Label(const char* label, const char* colon = ": ") { return PadRight(label, kLabelWidth) + colon; }

std::string TwoDigits(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", v);
    return text;
}

std::string DateText(const mrapi::TDateTimeParts& p) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    return text;
}

std::string TimeText(const mrapi::TDateTimeParts& p) {
    return TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
}

}  // namespace

std::string MBusFunctionText(int function) {
    if (function < 0 || function >= static_cast<int>(kFunctionTexts.size())) return {};
    return kFunctionTexts[static_cast<std::size_t>(function)];
}

std::string MBusMediumText(int medium) {
    if (medium < 0) return {};
    // Codes above the table are reserved; a meter may still send them.
    if (medium >= static_cast<int>(kMediumTexts.size())) return kMediumTexts[15];
    return kMediumTexts[static_cast<std::size_t>(medium)];
}

void HeaderToLines(const TMBusDataHeader& header, bool fixedStructure, std::uint8_t address,
                   std::vector<std::string>& lines) {
    if (address != kAddressBroadcast)
        lines.push_back(Label("Primary m-bus address") + std::to_string(address) + " " + Hex(address, 2) + "H");
    lines.push_back(Label("Meter ID") + Hex(header.IdentNumber, 8));
    if (fixedStructure) return;
    lines.push_back(Label("Manufacturer") + header.ManufacturerText + " " + Hex(header.ManufacturerCode, 4) + "H ");
    lines.push_back(Label("Meter Version") + std::to_string(header.Version) + " " + Hex(header.Version, 2) + "H");
    lines.push_back(Label("Measured Medium", ":") + std::to_string(header.Medium) + " " + Hex(header.Medium, 2) +
                    "H " + MBusMediumText(header.Medium));
    lines.push_back(Label("Status", ":") + std::to_string(header.Status) + " " + Hex(header.Status, 2) + "H");
}

void RecordsToLines(const TCounterList& records, bool fixedStructure, std::vector<std::string>& lines) {
    lines.push_back("Counters: ");
    int i = 0;
    for (const auto& r : records) {
        char number[16];
        std::snprintf(number, sizeof number, "%.3d:", ++i);
        std::string title = number + PadRight(MBusFunctionText(r.ValueFunction), kLabelWidth);
        if (fixedStructure) {
            title += "Measured Medium: " + MBusMediumText(r.Medium);
        } else {
            title += PadRight("Device #: " + std::to_string(r.Device), kFieldWidth) +
                     PadRight("Tariff #: " + std::to_string(r.Tariff), kFieldWidth) +
                     PadRight("Storage #: " + std::to_string(r.Storage), kFieldWidth) + " " + r.Description;
        }
        lines.push_back(title);
        if (!fixedStructure)
            lines.push_back("  " + PadRight("DIB=" + r.DifText, kFieldWidth) + PadRight(" VIB=" + r.VifText, kFieldWidth) +
                            PadRight(" DATA=" + r.DataText, kFieldWidth));
        const TDisplayValue shown = FormatRecordValue(r);
        std::string line = "  " + RecordQuantityText(r) + " = " + shown.Value;
        if (!shown.Unit.empty()) line += " [" + shown.Unit + "]";
        lines.push_back(line);
    }
}

namespace {

// Extended codes that the tables do not list carry ExtQuantity 0 like
// "Credit" (FD 00h-03h); their VIB tells them apart.
bool IsReservedExtendedCode(const TCounterResult& record) {
    if (record.ExtQuantity != 0 || record.VifText.size() < 5 || !record.VifText.starts_with("FD|")) return false;
    unsigned vife = 0;
    const char* first = record.VifText.data() + 3;
    if (std::from_chars(first, first + 2, vife, 16).ec != std::errc()) return false;
    return (vife & 0x7F) > 0x03;
}

}  // namespace

std::string RecordQuantityText(const TCounterResult& record) {
    if (record.Quantity != qExtended) return MBusQuantityText(record.Quantity);
    return IsReservedExtendedCode(record) ? "Reserved" : MBusExtendedVifText(record.ExtQuantity);
}

void ScaleUnitPrefix(std::string& unit, double& value) {
    const double magnitude = std::fabs(value);
    if (unit == "Wh" || unit == "J" || unit == "W" || unit == "J/h") {
        if (magnitude > 1e9) {
            unit = "G" + unit;
            value /= 1e9;
        } else if (magnitude > 1e6) {
            unit = "M" + unit;
            value /= 1e6;
        } else if (magnitude > 1000) {
            unit = "k" + unit;
            value /= 1000;
        }
    }
    if ((unit == "Wh" || unit == "W" || unit == "A" || unit == "V") && magnitude < 1 && value != 0) {
        unit = "m" + unit;
        value *= 1000;
    }
    if (unit == "m3" && value != 0) {
        if (magnitude < 1e-9) {
            unit = "mm3";
            value *= 1e9;
        } else if (magnitude < 1e-6) {
            unit = "cm3";
            value *= 1e6;
        } else if (magnitude < 0.001) {
            unit = "l";
            value *= 1000;
        }
    }
}

TDisplayValue FormatRecordValue(const TCounterResult& record) {
    TDisplayValue shown{record.ValueText, record.UnitText};
    if (record.ValueType == vtNumber) {
        if (const auto number = MBusStrToFloat(record.ValueText); number && std::isfinite(*number)) {
            double value = *number;
            ScaleUnitPrefix(shown.Unit, value);
            shown.Value = MBusFloatToStr(value);
        }
    } else if (record.ValueType == vtTime || record.ValueType == vtDate || record.ValueType == vtDateTime) {
        const auto number = MBusStrToFloat(record.ValueText);
        if (!number || !std::isfinite(*number)) return shown;
        const auto parts = mrapi::DecodeDateTime(*number);
        shown.Unit.clear();
        if (record.ValueType == vtTime)
            shown.Value = TimeText(parts);
        else if (record.ValueType == vtDate)
            shown.Value = DateText(parts);
        else
            shown.Value = DateText(parts) + " " + TimeText(parts);
    }
    return shown;
}

std::string RecordValueByQuantityText(std::string_view quantityText, int n, const TCounterList& records) {
    int found = 0;
    for (const auto& r : records) {
        if (RecordQuantityText(r) != quantityText || ++found != n) continue;
        const TDisplayValue shown = FormatRecordValue(r);
        return shown.Unit.empty() ? shown.Value : shown.Value + " " + shown.Unit;
    }
    return {};
}

}  // namespace mbus
