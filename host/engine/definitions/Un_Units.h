// The logic of the mediums and units editor: the mediums with a base unit,
// their units with the conversion to the base unit (base = value * SCALE +
// SHIFT), adding and changing a unit, and deleting one. Counter definitions
// that show a changed unit take over its factors; those that show a deleted
// unit fall back to the base unit. Either change posts
// WM_AMR_COUNTERUNITSCHANGED.
//
// TUnitsEditor holds the state the dialog shows (selected medium and unit,
// the edit fields, the Apply button) so that the window only mirrors it.
// Main thread, on the main connection. Database errors of Apply and Delete
// roll their step back and are passed on.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class TDbConnection;

class EUnitsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxUnitLength = 5;

struct TMediumEntry {
    std::int32_t idMdm = 0;
    std::string caption;  // NAME, then " (" DESCRIPTION ")" when there is one
    std::string baseUnit;
};

struct TUnitEntry {
    std::string unit;
    double scale = 1;
    double shift = 0;
};

// Mediums whose base unit is not empty, sorted by caption.
std::vector<TMediumEntry> LoadMediums(TDbConnection& db);
// The units of a medium, sorted by name.
std::vector<TUnitEntry> LoadUnits(TDbConnection& db, std::int32_t idMdm);
// Counter definitions of the medium that show the unit.
std::int64_t CountCountersWithUnit(TDbConnection& db, std::int32_t idMdm, const std::string& unit);
// Adds or changes the unit; True when counter definitions took the new factors.
bool ApplyUnit(TDbConnection& db, std::int32_t idMdm, const std::string& unit, double scale, double shift);
// Deletes a unit other than the base unit; True when counter definitions fell back.
bool DeleteUnit(TDbConnection& db, std::int32_t idMdm, const std::string& baseUnit, const std::string& unit);

class TUnitsEditor {
public:
    // Yes/No question of the delete; the default answers No.
    using TConfirm = std::function<bool(const std::string&)>;

    explicit TUnitsEditor(TDbConnection& db);

    // Fills the mediums and selects the first one.
    void Load();
    const std::vector<TMediumEntry>& Mediums() const { return mediums_; }
    int SelectedMedium() const { return medium_; }
    void SelectMedium(int index);

    const std::vector<TUnitEntry>& Units() const { return units_; }
    int SelectedUnit() const { return unit_; }
    void SelectUnit(int index);
    // The base unit label: the medium's base unit, "None#1" without units.
    const std::string& BaseUnitCaption() const { return baseCaption_; }
    // Delete and the edit group need two units or more.
    bool EditEnabled() const { return units_.size() >= 2; }

    // The edit fields.
    const std::string& EditUnit() const { return editUnit_; }
    double Factor() const { return factor_; }
    double Offset() const { return offset_; }
    // Typing a name selects its entry; an unknown name turns Apply into "Add unit".
    void SetEditUnit(const std::string& text);
    void SetFactor(double value);
    void SetOffset(double value);
    void Cancel();

    bool ApplyEnabled() const { return applyEnabled_; }
    const std::string& ApplyCaption() const { return applyCaption_; }

    // True when counter definitions changed.
    bool Apply();
    // False when the user declined; EUnitsError for the base unit.
    bool Delete(const TConfirm& confirm);

private:
    void Refresh(const std::string& selectUnit, int selectIndex);
    void ShowSelectedUnit();
    int IndexOfUnit(const std::string& unit) const;

    TDbConnection& db_;
    std::vector<TMediumEntry> mediums_;
    std::vector<TUnitEntry> units_;
    int medium_ = -1;
    int unit_ = -1;
    std::string baseCaption_;
    std::string editUnit_;
    double factor_ = 1;
    double offset_ = 0;
    bool applyEnabled_ = false;
    std::string applyCaption_ = "Apply";
};

}  // namespace engine
