// Counter definitions, medium names and the value scaling between a counter's
// display unit and its medium's base unit.
//
// Readout values are stored in the base unit; a unit of a medium converts by
// base = value * SCALE + SHIFT and back by value = (base - SHIFT) / SCALE.
// A unit whose SCALE is 0 cannot be converted back: FromBaseUnit and
// FieldFromBaseUnit raise ECounterUnitError for it rather than answer an
// infinity that would be stored or shown as a reading.
//
// The conversions are pure and safe on any thread. BuildCountersSetup and
// TCounterDefinitions work on the connection handed in, on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TDbConnection;

class ECounterUnitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A nullable column value: std::nullopt is SQL NULL.
using TNullableDouble = std::optional<double>;

// value * scale + shift; value unchanged when scale or shift is NULL.
double ToBaseUnit(TNullableDouble scale, TNullableDouble shift, double value);
double ToBaseUnitValue(double value, double scale, double shift);
// (value - shift) / scale; value unchanged when scale or shift is NULL.
double FromBaseUnit(TNullableDouble scale, TNullableDouble shift, double value);
// 0 for a NULL value; the stored value when scale or shift is NULL.
double FieldFromBaseUnit(TNullableDouble value, TNullableDouble scale, TNullableDouble shift);

// The counters selection of the metering point's current meter: pairs of
// (CNTORD - 1, "True"/"False") in CNTORD order; empty when the current meter
// has no counters yet (the driver then reads all of them).
std::string BuildCountersSetup(std::int32_t meteringPointId, TDbConnection& db);

// The name of a medium code as the drivers report it; "Unknown (New?)" past the table.
std::string MediumCodeName(std::int32_t code);
// FLAG 0 "Used", 100 "Not used", anything else "Undefined".
std::string CounterFlagText(std::int32_t flag);
// The caption a counter is listed with: the user's caption of its definition;
// else a generic meter's counter, and one whose type has no definition
// (definitionName nullopt), by its description (the name the meter gave it);
// else the definition's name for a generic type and the counter type's name
// for any other.
std::string CounterCaption(const std::string& caption, const std::optional<std::string>& definitionName,
                           std::int32_t idCnd, const std::string& description);

// One row of the counter definitions list.
struct TCounterDefinitionRow {
    std::int32_t id = 0;  // ID_CND, the drivers' counter type code
    std::int32_t medium = 0;
    std::string code;
    std::string name;
    std::string caption;
    std::int32_t flag = 0;
    std::string flagText;
    std::string unit;
    std::string mediumName;
};

// The logic of the counter definitions window: which definitions it lists,
// which units a definition may show, and the two edits. The window shows the
// rows and calls Close when it goes; Close posts one notification.
class TCounterDefinitions {
public:
    explicit TCounterDefinitions(TDbConnection& db);

    // Both filters are on at start. The main-counter filter only applies
    // (and is only enabled) while the used-counter filter is on.
    void SetFilter(bool onlyUsed, bool onlyMain);
    bool OnlyUsed() const { return onlyUsed_; }
    bool OnlyMain() const { return onlyMain_; }
    bool MainFilterEnabled() const { return onlyUsed_; }
    std::string SelectSql() const;

    // The definitions of the current filter, by ID_CND ascending.
    std::vector<TCounterDefinitionRow> Rows();
    // The units the definition's medium offers, sorted.
    std::vector<std::string> UnitsOfMedium(std::int32_t medium);

    // Copies the unit with its SCALE and SHIFT into the definition; a unit
    // the medium does not have changes nothing and returns false.
    bool SetUnit(std::int32_t counterId, std::string_view unit);
    void SetCaption(std::int32_t counterId, std::string_view caption);

    bool UnitsChanged() const { return unitsChanged_; }
    bool CaptionsChanged() const { return captionsChanged_; }
    // Posts WM_AMR_COUNTERUNITSCHANGED when a unit changed, otherwise
    // WM_AMR_COUNTERNAMESCHANGED when a caption changed; nothing else.
    void Close();

private:
    TDbConnection& db_;
    bool onlyUsed_ = true;
    bool onlyMain_ = true;
    bool unitsChanged_ = false;
    bool captionsChanged_ = false;
};

}  // namespace engine
