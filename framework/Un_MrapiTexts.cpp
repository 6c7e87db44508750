/*
 * Turns numeric interface codes into English texts using constant tables. Meter states and mediums
 * are looked up by position, while counter types, whose codes have wide gaps, are found by binary
 * search in a sorted list. A code without an entry gives a fallback text instead of an error.
 * Naming a readout's counter builds on the counter type lookup and adds the name stored in the
 * slot. The functions change no shared state.
 */
#include "framework/Un_MrapiTexts.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "framework/Mrapi.h"
#include "framework/Un_CounterIniFile.h"
#include "framework/Un_MrapiStrings.h"

namespace mrapi {
namespace {

// The position is the state code, so entries must keep their order and a new state goes at the
// end, with the array size raised to match.
constexpr std::array<const char*, 10> kMeterStateTexts = {
    "Waiting for reading",
    "Opening channel",
    "Being read",
    "Processing results",
    "Readout finished",
    "Readout error",
    "Readout aborted",
    "Channel is blocked by another channel",
    "Channel error",
    "Meter setup is invalid",
};

// Holds a plain pointer to a literal so that the whole table can be constexpr; callers receive
// std::string copies.
struct CounterTypeText {
    std::int32_t code;
    const char* name;
};

// Sorted by code.
constexpr CounterTypeText kCounterTypeNames[] = {
    {1, "Energy (heat)"},
    {2, "Power"},
    {3, "Volume"},
    {4, "Volume Flow"},
    {5, "Temperature Inlet"},
    {6, "Temperature Outlet"},
    {7, "Temperature Difference"},
    {8, "Active Energy Total"},
    {9, "Active Power Total"},
    {10, "Active Energy Total Export"},
    {64, "Active Energy Tariff 1"},
    {65, "Active Energy Tariff 2"},
    {66, "Active Energy Tariff 3"},
    {67, "Active Energy Tariff 4"},
    {68, "Active Energy Tariff 1 Export"},
    {69, "Active Energy Tariff 2 Export"},
    {70, "Active Energy Tariff 3 Export"},
    {71, "Active Energy Tariff 4 Export"},
    {96, "Power, Min"},
    {98, "Power, Max"},
    {257, "Volume Reverse"},
    {320, "Volume Flow, Max"},
    {322, "Volume Flow, Min"},
    {384, "Temperature Inlet, Max"},
    {400, "Temperature Outlet, Max"},
    {401, "Energy (heat) Inlet"},
    {402, "Energy (heat) Circulation"},
    {403, "Volume Inlet"},
    {404, "Volume Circulation"},
    {405, "Volume Difference"},
    {406, "Volume Difference Low"},
    {407, "Volume Flow Inlet"},
    {408, "Volume Flow Circulation"},
    {409, "Mass Flow Inlet"},
    {410, "Mass Flow Circulation"},
    {411, "Mass Flow Difference"},
    {4096, "Fabrication Number"},
    {4097, "Customer Location"},
    {4098, "System Date-Time"},
    {4099, "System Date"},
    {4100, "System Time"},
    {4101, "Error State Duration"},
    {4102, "Averaging Duration"},
    {4103, "Operating Time"},
    {4104, "Number of the power outages"},
    {4110, "Voltage L1"},
    {4111, "Voltage L2"},
    {4112, "Voltage L3"},
    {4119, "Current Total"},
    {4120, "Current L1"},
    {4121, "Current L2"},
    {4122, "Current L3"},
    {4123, "Max. Current L1"},
    {4124, "Max. Current L2"},
    {4125, "Max. Current L3"},
    {4130, "Power L 1"},
    {4131, "Power L 2"},
    {4132, "Power L 3"},
    {4133, "Max. Power L1"},
    {4144, "Max. Power L2"},
    {4145, "Max. Power L3"},
    {4160, "Power Factor L1"},
    {4161, "Power Factor L2"},
    {4162, "Power Factor L3"},
    {30000, "Constant S0 (imp/kWh)"},
    {30001, "CT Factor"},
};

// Indexed by medium code, from 0 "Unknown" to 30 "Apparent energy". Inserting an entry in the
// middle would rename every medium after it.
constexpr const char* kMediumNames[] = {
    "Unknown",         "Float Value",          "String",
    "Date and Time",   "Date",                 "Time",
    "Duration",        "Energy",               "Energy (electricity)",
    "Power",           "Power (electricity)",  "Volume",
    "Volume Flow",     "Temperature",          "Temperature difference",
    "Mass",            "Mass Flow",            "Pressure",
    "Integer Value",   "Duration (days)",      "Duration (months)",
    "Duration (years)", "El. Voltage",         "El. Current",
    "Frequency",       "Active power",         "Active energy",
    "Reactive power",  "Reactive energy",      "Apparent power",
    "Apparent energy"};

}  // namespace

std::string MeterStateToStr(std::uint8_t state) {
    // Masks before the lookup, so 0x84 and 0x04 both give entry 4, "Readout finished". The code is
    // unsigned, so checking the upper bound is enough.
    const std::uint8_t code = state & kMrapiCodeMask;
    if (code < kMeterStateTexts.size()) return kMeterStateTexts[code];
    return "Unknown error";
}

std::string CounterTypeName(std::int32_t code) { return CounterTypeName(code, {}); }

std::string CounterTypeName(std::int32_t code, std::string_view definitionName) {
    // Finds the first entry whose code is not below the one wanted; this needs the table in
    // ascending order. Code 97 stops at 98 and code 30002 at the end, so both the end check and
    // the equality test are needed before the entry counts as a match.
    const auto it = std::lower_bound(std::begin(kCounterTypeNames), std::end(kCounterTypeNames), code,
                                     [](const CounterTypeText& t, std::int32_t c) { return t.code < c; });
    if (it != std::end(kCounterTypeNames) && it->code == code) return it->name;
    // The table takes precedence: the definition's name is used only for a code the table lacks.
    if (!definitionName.empty()) return std::string(definitionName);
    return "Unknown (New?)";
}

std::string MediumCodeName(std::int32_t code) {
    // The size is cast to a signed type to keep the comparison signed; both bounds are tested
    // because the code may be negative.
    if (code < 0 || code >= static_cast<std::int32_t>(std::size(kMediumNames))) return "Unknown (New?)";
    return kMediumNames[code];
}

std::string CounterSlotName(const ::TMrapiCounterInfo& info) {
    // For a generic type the slot's own name comes before the table, the reverse of the usual
    // order. If that name is empty, control falls through to the lookup by type.
    if (IsGenericCounterType(info.counterType)) {
        const std::string name = ReadShortString(info.name);
        if (!name.empty()) return name;
    }
    // The slot name is passed as the fallback, so a non-generic counter with a code outside the
    // table still shows the name stored with it.
    return CounterTypeName(info.counterType, ReadShortString(info.name));
}

std::vector<std::pair<std::int32_t, std::string>> CounterTypeTable() {
    std::vector<std::pair<std::int32_t, std::string>> table;
    // Copies in table order, so the result is also ascending by code.
    for (const auto& t : kCounterTypeNames) table.emplace_back(t.code, t.name);
    return table;
}

}  // namespace mrapi
