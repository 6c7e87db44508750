/*
 * Brings catalogue tables in line with the definition files and the built-in technology list,
 * writing rows that are missing and, for counters and technologies, rows that differ. A sync
 * routine opens a nested transaction, walks its entries and returns whether it wrote. Mediums and
 * their units come before counters, because a new counter takes its unit, scale and shift from
 * those rows. Codes and factors go through CodeOf and NumberOf, whose errors name the place, and
 * ForEntry adds the entry's name to SQLite errors.
 */
#include "host/engine/definitions/Un_DbLocalIniCheck.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"
#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/logs/Un_ExceptionUtils.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// A name or value of a definition file inside an error text: a file may
// hold megabytes on one line.
std::string Quoted(std::string_view text) { return ShortenErrorText(text, kMaxQuotedErrorValue); }

// What a failure names: the file's own name and the section.
std::string Where(std::string_view file, std::string_view section) {
    return "Definition file " + std::string(file) + ", section [" + Quoted(section) + "]";
}

// The callers load before they open their own transaction, so an unreadable file fails before that
// routine touches a table.
platform::TIniFile LoadDefinition(const fs::path& file) {
    try {
        return platform::TIniFile::Load(file);
    } catch (const platform::EIniFileError& e) {
        throw EDbLocalIniCheckError("Definition file " + file.string() + " cannot be read: " + e.what());
    }
}

std::int32_t CodeOf(std::string_view text, std::string_view file, std::string_view section) {
    const auto v = mrapi::TryStrToInt(text);
    if (!v)
        throw EDbLocalIniCheckError(Where(file, section) + ": '" + Quoted(text) + "' is not a valid integer value");
    return *v;
}

// An integer key; def when the key is missing, an error when it is not a number.
std::int32_t IntegerKey(const platform::TIniFile& ini, std::string_view section, std::string_view key,
                        std::int32_t def, std::string_view file) {
    const auto text = ini.Read(section, key);
    // An empty value counts as missing too.
    if (!text || text->empty()) return def;
    // Section and key go in together as the section, so the error for key $000A of ValueType reads
    // section [ValueType $000A].
    return CodeOf(*text, file, std::string(section) + " " + std::string(key));
}

// "." is the decimal separator whatever the locale: from_chars never looks at it.
double NumberOf(std::string_view text, std::string_view what) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string_view digits = text;
    // from_chars takes a minus but no plus, so one leading plus is dropped here.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: 1.5 passes, while 1,5 stops at the comma and is refused.
    // from_chars also reads inf and nan, which isfinite turns away, and a value out of range sets
    // ec.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        throw EDbLocalIniCheckError(std::string(what) + ": '" + Quoted(text) +
                                    "' is not a valid floating point value");
    return value;
}

// At least four hex digits with leading zeros: 10 becomes $000a, or $000A with upper. A negative
// code is printed as its unsigned 32 bits, eight digits, which still fits the buffer.
std::string HexKey(std::int32_t code, bool upper) {
    char buf[16];
    std::snprintf(buf, sizeof buf, upper ? "$%.4X" : "$%.4x", static_cast<unsigned>(code));
    return buf;
}

// Keeps NULL apart from an empty text; getString alone gives an empty text for both.
std::optional<std::string> OptionalText(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// Engine errors of one entry (a name that is already taken, say) name the entry.
template <class F>
void ForEntry(std::string_view file, std::string_view section, const std::string& key, F&& body) {
    // Only SQLite errors are rewritten. An EDbLocalIniCheckError from the body passes through as
    // it is, since it already names its place. The bodies are lambdas, so a return in them ends
    // one entry and the loop goes on with the next key.
    try {
        body();
    } catch (const SQLite::Exception& e) {
        throw EDbLocalIniCheckError(Where(file, section) + ", entry " + Quoted(key) + " cannot be stored: " +
                                    ShortenErrorText(e.what()));
    }
}

}  // namespace

bool ParseUnitDefinition(const platform::TIniFile& mediums, std::string_view mediumKey, std::string_view unit,
                         double& scale, double& shift) {
    const std::string section = "Medium_" + std::string(mediumKey);
    const std::string what = Where(kMediumsFileName, section) + ", unit " + Quoted(unit);
    // A missing key gives an empty text, which falls through to NumberOf and is refused there.
    const std::string def = mediums.ReadString(section, unit, "");
    if (def == "MAIN") {
        scale = 1;
        shift = 0;
        return true;
    }
    const auto semicolon = def.find(';');
    if (semicolon != std::string::npos) {
        // With 2.5;-10 the semicolon is at position 3, so scale is 2.5 and shift is -10. An empty
        // half or a second semicolon makes NumberOf throw.
        scale = NumberOf(std::string_view(def).substr(0, semicolon), what);
        shift = NumberOf(std::string_view(def).substr(semicolon + 1), what);
    } else {
        scale = NumberOf(def, what);
        shift = 0;
    }
    // Both outputs are already set at this point, so a caller must not use them after an
    // exception.
    if (scale == 0) throw EDbLocalIniCheckError(what + ": a scale of 0 cannot be converted back");
    return false;
}

// Does not look for an existing row; the caller decides whether the unit is new. The definition is
// parsed before the insert is built, so a bad factor throws with no row written.
bool AppendUnitDefinition(TDbConnection& db, const platform::TIniFile& mediums, std::string_view mediumKey,
                          std::string_view unit) {
    double scale = 1, shift = 0;
    const bool base = ParseUnitDefinition(mediums, mediumKey, unit, scale, shift);
    SQLite::Statement st(db.Db(), "INSERT INTO AMRUNT (ID_MDM, UNT, SCALE, SHIFT, SYSCHANGED) VALUES (?, ?, ?, ?, ?)");
    st.bind(1, CodeOf(mediumKey, kMediumsFileName, "Mediums"));
    st.bind(2, std::string(unit));
    st.bind(3, scale);
    st.bind(4, shift);
    BindTime(st, 5, mrapi::UTCNow());
    st.exec();
    return base;
}

// A medium already in AMRMDM keeps its row and only gains the units it lacks. A new one gets its
// units first and then its own row.
bool SyncMediumsDefinition(TDbConnection& db, const fs::path& mediumsFile) {
    const platform::TIniFile ini = LoadDefinition(mediumsFile);
    TNestedTransaction transaction(db);
    bool changed = false;
    SQLite::Statement findMedium(db.Db(), "SELECT 1 FROM AMRMDM WHERE ID_MDM=?");
    SQLite::Statement units(db.Db(), "SELECT UNT FROM AMRUNT WHERE ID_MDM=?");
    for (const std::string& key : ini.Keys("Mediums")) {
        ForEntry(kMediumsFileName, "Mediums", key, [&] {
            const std::int32_t code = CodeOf(key, kMediumsFileName, "Mediums");
            const std::string section = "Medium_" + key;
            // A statement that has been stepped takes no new bind until it is reset. Doing this at
            // the start of an entry also covers the early returns of the entry before.
            findMedium.reset();
            findMedium.bind(1, code);
            if (findMedium.executeStep()) {
                if (!ini.HasSection(section)) return;
                // The names are collected to the end of the query before anything is inserted, so
                // AMRUNT is not read while rows are added to it. Units are matched by exact name,
                // and a factor changed in the file does not reach a unit that is already there.
                std::set<std::string> known;
                units.reset();
                units.bind(1, code);
                while (units.executeStep()) known.insert(units.getColumn(0).getString());
                for (const std::string& unit : ini.Keys(section)) {
                    if (known.count(unit)) continue;
                    // The result is dropped: UNT_BASE of an existing medium stays as the table has
                    // it.
                    AppendUnitDefinition(db, ini, key, unit);
                    changed = true;
                }
                return;
            }
            // The units go in before the medium because only AppendUnitDefinition tells which one
            // is MAIN. If several are, the last one wins; if none is, UNT_BASE becomes an empty
            // text, which SyncCountersDefinition treats like NULL.
            std::string baseUnit;
            if (ini.HasSection(section))
                for (const std::string& unit : ini.Keys(section))
                    if (AppendUnitDefinition(db, ini, key, unit)) baseUnit = unit;
            SQLite::Statement insert(
                db.Db(), "INSERT INTO AMRMDM (ID_MDM, NAME, ID_VALTYPE, UNT_BASE, SYSCHANGED) VALUES (?, ?, ?, ?, ?)");
            insert.bind(1, code);
            insert.bind(2, ini.ReadString("Mediums", key, ""));
            insert.bind(3, IntegerKey(ini, "ValueType", key, 0, kMediumsFileName));
            insert.bind(4, baseUnit);
            BindTime(insert, 5, mrapi::UTCNow());
            insert.exec();
            changed = true;
        });
    }
    transaction.Commit();
    return changed;
}

// Unlike a medium, a stored counter is brought in line with the file in its medium, code, name and
// flag. Unit and factors are chosen only at the insert, so the mediums must be in the tables
// beforehand: a counter inserted too early would keep scale 1 and shift 0 on later runs.
bool SyncCountersDefinition(TDbConnection& db, const fs::path& countersFile, const fs::path& mediumsFile) {
    const platform::TIniFile counters = LoadDefinition(countersFile);
    const platform::TIniFile mediums = LoadDefinition(mediumsFile);
    TNestedTransaction transaction(db);
    bool changed = false;
    SQLite::Statement findRow(db.Db(), "SELECT ID_MDM, CODE, NAME, FLAG FROM AMRCND WHERE ID_CND=?");
    SQLite::Statement baseUnit(db.Db(), "SELECT UNT_BASE FROM AMRMDM WHERE ID_MDM=?");
    SQLite::Statement unitRow(db.Db(), "SELECT SCALE, SHIFT FROM AMRUNT WHERE ID_MDM=? AND UNT=?");
    for (const std::string& key : counters.Keys("Counters")) {
        ForEntry(kCountersFileName, "Counters", key, [&] {
            const std::int32_t id = CodeOf(key, kCountersFileName, "Counters");
            const std::string section = "Counter_" + key;
            // An entry listed under Counters without a section of its own is passed over, even
            // when it has a row.
            if (!counters.HasSection(section)) return;
            const std::int32_t medium = CodeOf(counters.ReadString(section, "Medium", ""), kCountersFileName,
                                               section + " Medium");
            const std::string code = counters.ReadString(section, "Code", "");
            const std::string name = counters.ReadString(section, "Name", "");
            const std::int32_t flag = IntegerKey(counters, section, "Flag", 0, kCountersFileName);

            findRow.reset();
            findRow.bind(1, id);
            if (findRow.executeStep()) {
                // A NULL code or name differs from an empty text in the file, so such a row is
                // updated once and matches from then on. A NULL flag reads as 0.
                if (findRow.getColumn(0).getInt() == medium && OptionalText(findRow.getColumn(1)) == code &&
                    OptionalText(findRow.getColumn(2)) == name && findRow.getColumn(3).getInt() == flag)
                    return;
                // The operator's caption, display unit and its factors stay.
                SQLite::Statement update(db.Db(),
                                         "UPDATE AMRCND SET ID_MDM=?, CODE=?, NAME=?, FLAG=?, SYCHANGED=? WHERE ID_CND=?");
                update.bind(1, medium);
                update.bind(2, code);
                update.bind(3, name);
                update.bind(4, flag);
                BindTime(update, 5, mrapi::UTCNow());
                update.bind(6, id);
                // The lambda may run again after a lock; the reset readies the statement for that
                // and keeps the bound values.
                RetryRecordLock([&] { update.reset(); return update.exec(); }, "AMRCND");
                changed = true;
                return;
            }
            // A unit under Selected goes before the medium's base unit. The key is built from the
            // number, so a medium written as 10 or as $000A is looked up as $000a in both cases.
            std::string unit = mediums.ReadString("Selected", HexKey(medium, false), "");
            if (unit.empty()) {
                baseUnit.reset();
                baseUnit.bind(1, medium);
                if (baseUnit.executeStep()) unit = OptionalText(baseUnit.getColumn(0)).value_or("");
            }
            // The factors stay 1 and 0 when there is no unit, or when the unit has no AMRUNT row.
            // In the second case its name is stored all the same.
            double scale = 1, shift = 0;
            if (!unit.empty()) {
                unitRow.reset();
                unitRow.bind(1, medium);
                unitRow.bind(2, unit);
                if (unitRow.executeStep()) {
                    scale = unitRow.getColumn(0).getDouble();
                    shift = unitRow.getColumn(1).getDouble();
                }
            }
            SQLite::Statement insert(db.Db(),
                                     "INSERT INTO AMRCND (ID_CND, ID_MDM, CODE, NAME, FLAG, SYCHANGED, UNT, SCALE, SHIFT) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            insert.bind(1, id);
            insert.bind(2, medium);
            insert.bind(3, code);
            insert.bind(4, name);
            insert.bind(5, flag);
            BindTime(insert, 6, mrapi::UTCNow());
            // The bind that takes an index alone stores NULL, so a counter without a unit does not
            // get an empty text.
            if (unit.empty())
                insert.bind(7);
            else
                insert.bind(7, unit);
            insert.bind(8, scale);
            insert.bind(9, shift);
            insert.exec();
            changed = true;
        });
    }
    transaction.Commit();
    return changed;
}

bool SyncMeterTypesDefinition(TDbConnection& db, const fs::path& meterTypesFile) {
    const platform::TIniFile ini = LoadDefinition(meterTypesFile);
    TNestedTransaction transaction(db);
    // Compared by number, so that "$000A", "$000a" and "10" are one meter type.
    std::set<std::int32_t> known;
    {
        // The enclosing block ends this query before rows are added to the same table.
        SQLite::Statement st(db.Db(), "SELECT ID_MTP FROM AMRMTP");
        while (st.executeStep()) known.insert(st.getColumn(0).getInt());
    }
    bool changed = false;
    for (const std::string& key : ini.Keys("Meters")) {
        ForEntry(kMeterTypesFileName, "Meters", key, [&] {
            const std::int32_t id = CodeOf(key, kMeterTypesFileName, "Meters");
            // The insert into the set also records the id, so when the file lists one number in
            // two notations the first entry gives the name and the second is skipped. A stored
            // type is not renamed.
            if (!known.insert(id).second) return;
            SQLite::Statement insert(db.Db(), "INSERT INTO AMRMTP (ID_MTP, NAME, SYSCHANGED) VALUES (?, ?, ?)");
            insert.bind(1, id);
            insert.bind(2, ini.ReadString("Meters", key, ""));
            BindTime(insert, 3, mrapi::UTCNow());
            insert.exec();
            changed = true;
        });
    }
    transaction.Commit();
    return changed;
}

// The list in the code is the master here: a name or description that differs in the table is set
// back to it. Rows with an ID_TCH beyond the list are not looked at.
bool SyncTechnologyTable(TDbConnection& db) {
    TNestedTransaction transaction(db);
    bool changed = false;
    SQLite::Statement find(db.Db(), "SELECT NAME, DESCRIPTION FROM AMRTCH WHERE ID_TCH=?");
    for (std::size_t i = 0; i < TechnologyNames.size(); ++i) {
        // IDs count from 1, so entry 0 is ID_TCH 1. They depend on the position in the list: a new
        // entry put anywhere but at the end would rename the rows after it.
        const int id = static_cast<int>(i) + 1;
        const std::string name(TechnologyNames[i].name);
        const std::string description(TechnologyNames[i].description);
        find.reset();
        find.bind(1, id);
        // Both statements take name, description, time and id in that order, so one set of binds
        // serves either. It stays null when the row already matches.
        const char* sql = nullptr;
        if (!find.executeStep())
            sql = "INSERT INTO AMRTCH (NAME, DESCRIPTION, SYSCHANGED, ID_TCH) VALUES (?, ?, ?, ?)";
        else if (OptionalText(find.getColumn(0)) != name || OptionalText(find.getColumn(1)) != description)
            sql = "UPDATE AMRTCH SET NAME=?, DESCRIPTION=?, SYSCHANGED=? WHERE ID_TCH=?";
        if (!sql) continue;
        SQLite::Statement write(db.Db(), sql);
        write.bind(1, name);
        write.bind(2, description);
        BindTime(write, 3, mrapi::UTCNow());
        write.bind(4, id);
        RetryRecordLock([&] { write.reset(); return write.exec(); }, "AMRTCH");
        changed = true;
    }
    transaction.Commit();
    return changed;
}

bool SyncDefinitionFiles(TDbConnection& db, const fs::path& folder) {
    TNestedTransaction transaction(db);
    bool changed = SyncMediumsDefinition(db, folder / kMediumsFileName);
    // The call stands to the left of the || so that it runs even when changed is already true.
    changed = SyncCountersDefinition(db, folder / kCountersFileName, folder / kMediumsFileName) || changed;
    changed = SyncMeterTypesDefinition(db, folder / kMeterTypesFileName) || changed;
    changed = SyncTechnologyTable(db) || changed;
    transaction.Commit();
    return changed;
}

}  // namespace engine
