/*
 * Reads and edits the units of each medium in AMRUNT and carries a change over to the counter
 * definitions in AMRCND, which hold their own copy of the unit's name and factors. The free
 * functions do the database work, and TUnitsEditor keeps the dialog's state on top of them. After
 * a medium is chosen, a unit applied or a unit deleted, Refresh reads the units again, picks a
 * selection, and ShowSelectedUnit copies it into the edit fields. Selections are indexes into
 * mediums_ and units_, with -1 for none, so an index has meaning only for the list it was taken
 * from.
 */
#include "host/engine/definitions/Un_Units.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cctype>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"

namespace engine {

namespace {

// UNTBefore picks the definitions by the unit they show now, and UNT is the one they show
// afterwards. With the same name in both, only the factors change.
constexpr const char* kUpdateCounters =
    "UPDATE AMRCND SET UNT=:UNT, SCALE=:SCALE, SHIFT=:SHIFT WHERE ID_MDM=:ID_MDM AND UNT=:UNTBefore";

// Characters, not bytes: units such as "m³" are short texts of several bytes.
std::size_t Utf8Length(const std::string& s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so "m³", the three
    // bytes 6D C2 B3, has length 2.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Utf8Prefix(const std::string& s, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The cut falls on the first byte of the character after the last one kept, so no
        // character is split: "kWh/m³" has 6 characters and a limit of 5 gives "kWh/m".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == chars) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

int UpdateCounters(TDbConnection& db, std::int32_t idMdm, const std::string& unit, double scale, double shift,
                   const std::string& before) {
    return RetryRecordLock([&] {
        // Built inside the lambda, so each run of it starts with a new, fully bound statement.
        SQLite::Statement st(db.Db(), kUpdateCounters);
        st.bind(":UNT", unit);
        st.bind(":SCALE", scale);
        st.bind(":SHIFT", shift);
        st.bind(":ID_MDM", idMdm);
        st.bind(":UNTBefore", before);
        return st.exec();
    });
}

// Lists sort as the user reads them, without regard to case.
bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts are needed because tolower is undefined for negative values, which bytes above
        // 7F are where char is signed.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::vector<TMediumEntry> LoadMediums(TDbConnection& db) {
    std::vector<TMediumEntry> out;
    SQLite::Statement q(db.Db(), "SELECT ID_MDM, NAME, DESCRIPTION, UNT_BASE FROM AMRMDM");
    while (q.executeStep()) {
        const std::string base = q.getColumn(3).getString();
        // A medium without a base unit is left out: its units would have nothing to convert to,
        // and DeleteUnit nothing to fall back to.
        if (base.empty()) continue;
        TMediumEntry e{q.getColumn(0).getInt(), q.getColumn(1).getString(), base};
        const std::string description = q.getColumn(2).getString();
        if (!description.empty()) e.caption += " (" + description + ")";
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return LessNoCase(a.caption, b.caption); });
    return out;
}

std::vector<TUnitEntry> LoadUnits(TDbConnection& db, std::int32_t idMdm) {
    std::vector<TUnitEntry> out;
    SQLite::Statement q(db.Db(), "SELECT UNT, SCALE, SHIFT FROM AMRUNT WHERE ID_MDM=?");
    q.bind(1, idMdm);
    while (q.executeStep())
        out.push_back({q.getColumn(0).getString(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble()});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return LessNoCase(a.unit, b.unit); });
    return out;
}

std::int64_t CountCountersWithUnit(TDbConnection& db, std::int32_t idMdm, const std::string& unit) {
    SQLite::Statement q(db.Db(), "SELECT COUNT(*) FROM AMRCND WHERE ID_MDM=? AND UNT=?");
    q.bind(1, idMdm);
    q.bind(2, unit);
    // COUNT(*) without GROUP BY gives exactly one row, so the step needs no check.
    q.executeStep();
    return q.getColumn(0).getInt64();
}

bool ApplyUnit(TDbConnection& db, std::int32_t idMdm, const std::string& unit, double scale, double shift) {
    if (unit.empty()) throw EUnitsError("The unit must be filled");
    if (Utf8Length(unit) > kMaxUnitLength)
        throw EUnitsError("The unit '" + unit + "' is longer than " + std::to_string(kMaxUnitLength) + " characters");
    int changed = 0;
    {
        // The unit and the definitions copying its factors change together. If either statement
        // throws, Commit is not reached.
        TNestedTransaction tr(db);
        const std::string now = TimeToDbText(mrapi::UTCNow());
        RetryRecordLock([&] {
            // The conflict clause needs a unique key on (ID_MDM, UNT); it turns the insert into a
            // change of the factors when the unit exists.
            SQLite::Statement st(db.Db(),
                                 "INSERT INTO AMRUNT (ID_MDM, UNT, SCALE, SHIFT, SYSCHANGED) VALUES (?, ?, ?, ?, ?) "
                                 "ON CONFLICT (ID_MDM, UNT) DO UPDATE SET SCALE=excluded.SCALE, SHIFT=excluded.SHIFT, "
                                 "SYSCHANGED=excluded.SYSCHANGED");
            st.bind(1, idMdm);
            st.bind(2, unit);
            st.bind(3, scale);
            st.bind(4, shift);
            st.bind(5, now);
            return st.exec();
        });
        // The unit is passed as both old and new name, so definitions showing it keep the name and
        // take the new scale and shift. The result counts the rows matched, even if their factors
        // were already the same.
        changed = UpdateCounters(db, idMdm, unit, scale, shift, unit);
        tr.Commit();
    }
    // Posted after the transaction block, so an error, which leaves by exception, sends no
    // message.
    if (changed > 0) PostMainFormMessage(WM_AMR_COUNTERUNITSCHANGED, 0, 0);
    return changed > 0;
}

bool DeleteUnit(TDbConnection& db, std::int32_t idMdm, const std::string& baseUnit, const std::string& unit) {
    if (unit == baseUnit) throw EUnitsError("This unit cannot be deleted. It is a base unit.");
    int changed = 0;
    {
        TNestedTransaction tr(db);
        // Scale 1 and shift 0 are the factors of the base unit itself: a value of 7 stays 7 * 1 +
        // 0 = 7. The definitions are moved in the same transaction as the delete, so none is left
        // showing a unit that is gone.
        changed = UpdateCounters(db, idMdm, baseUnit, 1, 0, unit);
        RetryRecordLock([&] {
            SQLite::Statement st(db.Db(), "DELETE FROM AMRUNT WHERE ID_MDM=? AND UNT=?");
            st.bind(1, idMdm);
            st.bind(2, unit);
            return st.exec();
        });
        tr.Commit();
    }
    if (changed > 0) PostMainFormMessage(WM_AMR_COUNTERUNITSCHANGED, 0, 0);
    return changed > 0;
}

TUnitsEditor::TUnitsEditor(TDbConnection& db) : db_(db) {}

void TUnitsEditor::Load() {
    mediums_ = LoadMediums(db_);
    medium_ = -1;
    units_.clear();
    unit_ = -1;
    if (!mediums_.empty()) SelectMedium(0);
}

void TUnitsEditor::SelectMedium(int index) {
    if (index < 0 || index >= static_cast<int>(mediums_.size())) return;
    medium_ = index;
    Refresh({}, -1);
}

int TUnitsEditor::IndexOfUnit(const std::string& unit) const {
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i].unit == unit) return static_cast<int>(i);
    return -1;
}

void TUnitsEditor::Refresh(const std::string& selectUnit, int selectIndex) {
    // Needs a selected medium: with medium_ at -1 the cast gives a huge index and at() throws
    // std::out_of_range.
    const TMediumEntry& m = mediums_.at(static_cast<std::size_t>(medium_));
    units_ = LoadUnits(db_, m.idMdm);
    if (units_.empty()) {
        baseCaption_ = "None#1";
        unit_ = -1;
    } else {
        baseCaption_ = m.baseUnit;
        // A name goes before an index, and with neither the base unit is selected. The index is
        // held to the last entry: after deleting entry 2 of three units, two remain and min(2, 1)
        // selects entry 1.
        if (!selectUnit.empty())
            unit_ = IndexOfUnit(selectUnit);
        else if (selectIndex >= 0)
            unit_ = std::min(selectIndex, static_cast<int>(units_.size()) - 1);
        else
            unit_ = IndexOfUnit(m.baseUnit);
    }
    ShowSelectedUnit();
}

void TUnitsEditor::SelectUnit(int index) {
    if (index < 0 || index >= static_cast<int>(units_.size())) return;
    unit_ = index;
    ShowSelectedUnit();
}

void TUnitsEditor::ShowSelectedUnit() {
    // Without a selection the edit fields stay as they are, which keeps a name that is not in the
    // list.
    if (unit_ < 0) return;
    const TUnitEntry& u = units_[static_cast<std::size_t>(unit_)];
    editUnit_ = u.unit;
    factor_ = u.scale;
    offset_ = u.shift;
    applyEnabled_ = false;
    applyCaption_ = "Apply";
}

void TUnitsEditor::SetEditUnit(const std::string& text) {
    // The text is cut before the lookup, so the name searched for is the one Apply would store.
    editUnit_ = Utf8Prefix(text, kMaxUnitLength);
    unit_ = IndexOfUnit(editUnit_);
    if (unit_ < 0) {
        applyEnabled_ = true;
        applyCaption_ = "Add unit";
    } else {
        applyEnabled_ = false;
        applyCaption_ = "Apply";
    }
}

void TUnitsEditor::SetFactor(double value) {
    factor_ = value;
    // Only the button is enabled; its caption stays, so a name not in the list still reads "Add
    // unit" while its factors are typed.
    applyEnabled_ = true;
}

void TUnitsEditor::SetOffset(double value) {
    offset_ = value;
    applyEnabled_ = true;
}

void TUnitsEditor::Cancel() {
    SetEditUnit(editUnit_);
    ShowSelectedUnit();
}

bool TUnitsEditor::Apply() {
    if (medium_ < 0) return false;
    applyEnabled_ = false;
    const std::string unit = editUnit_;
    const bool changed = ApplyUnit(db_, mediums_[static_cast<std::size_t>(medium_)].idMdm, unit, factor_, offset_);
    // Selected by name, because a new unit may land anywhere in the sorted list.
    Refresh(unit, -1);
    return changed;
}

bool TUnitsEditor::Delete(const TConfirm& confirm) {
    if (medium_ < 0 || unit_ < 0 || !EditEnabled()) return false;
    const TMediumEntry& m = mediums_[static_cast<std::size_t>(medium_)];
    const std::string unit = units_[static_cast<std::size_t>(unit_)].unit;
    if (unit == m.baseUnit) throw EUnitsError("This unit cannot be deleted. It is a base unit.");
    const auto used = CountCountersWithUnit(db_, m.idMdm, unit);
    const std::string question = used > 0 ? "This unit is selected for some counters. Delete it?" : "Delete this unit?";
    if (!confirm || !confirm(question)) return false;
    // The position is kept because the name will be gone after the delete; Refresh then selects
    // the unit that moved into its place, or the last one.
    const int remembered = unit_;
    DeleteUnit(db_, m.idMdm, m.baseUnit, unit);
    Refresh({}, remembered);
    return true;
}

}  // namespace engine
