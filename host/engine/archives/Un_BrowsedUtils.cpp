/*
 * Builds and runs the statements that set, clear and count the SYSREAD marks. Table and column
 * names cannot be bound as SQL parameters, so they pass CheckedTable and CheckedKey before they
 * are joined into the text. Both key-based markers share one UPDATE, and the whole-table marker
 * uses the same statement without the key filter. They end in Run, which turns the number of
 * changed rows into the result and decides whether the refresh callback fires.
 */
#include "host/engine/archives/Un_BrowsedUtils.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cctype>
#include <stdexcept>

#include "host/engine/base/Un_Collections.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/settings/Un_Registry.h"

namespace engine {

namespace {

// Looks only at the characters from the given index on; an empty tail would pass, so CheckedTable
// fixes the length first. The cast keeps negative char values out of std::isdigit, where they are
// undefined.
bool IsDigits(const std::string& s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// AMRRDH, AMREVN, or a day table of theirs (rdt.AMRRDHyyyymmdd, evn.AMREVNyyyymmdd).
const std::string& CheckedTable(const std::string& table) {
    if (table == "AMRRDH" || table == "AMREVN") return table;
    for (const char* prefix : {"rdt.AMRRDH", "evn.AMREVN"}) {
        const std::string p = prefix;
        // "rdt.AMRRDH20240131" passes: 10 characters of prefix plus 8 digits make 18. Only digits
        // are tested, not whether they form a real date.
        if (table.size() == p.size() + 8 && table.compare(0, p.size(), p) == 0 && IsDigits(table, p.size()))
            return table;
    }
    throw std::invalid_argument("Table " + table + " has no read marks");
}

// Returns a reference to its argument, as CheckedTable does, so the caller's string must outlive
// the result. Whether the key belongs to the chosen table is up to the caller.
const std::string& CheckedKey(const std::string& key) {
    if (key == "ID_RDH" || key == "ID_EVN") return key;
    throw std::invalid_argument("Column " + key + " is no key of a marked table");
}

const char* Flag(bool flag) { return flag ? "TRUE" : "FALSE"; }

bool Run(TDbConnection& db, const std::string& sql, const TRefreshCallback& refresh) {
    const int changed = db.Exec(sql);
    if (changed <= 0) return false;
    if (refresh) refresh();
    return true;
}

}  // namespace

bool MarkKeysBrowsed(TDbConnection& db, const std::string& table, const std::string& keyColumn,
                     const TIntegerList& keys, bool flag, const TRefreshCallback& refresh) {
    const std::string& t = CheckedTable(table);
    const std::string& k = CheckedKey(keyColumn);
    // Tested after the name checks, so a wrong name throws even when there are no keys.
    if (keys.Count() == 0) return false;
    // The SYSREAD<> condition leaves out rows that already have the wanted mark. Without it they
    // would count as changed and cause a needless refresh.
    return Run(db,
               "UPDATE " + t + " SET SYSREAD=" + Flag(flag) + " WHERE (SYSREAD<>" + Flag(flag) + ") AND (" + k +
                   " IN (" + keys.GetCommaText() + "))",
               refresh);
}

bool MarkSelectedRowsBrowsed(TDbConnection& db, const std::string& table, const std::string& keyColumn,
                             const TIntegerList& selectedKeys, bool flag, const TRefreshCallback& refresh) {
    return MarkKeysBrowsed(db, table, keyColumn, selectedKeys, flag, refresh);
}

bool MarkAllRowsBrowsed(TDbConnection& db, const std::string& table, bool flag, const TRefreshCallback& refresh) {
    const std::string& t = CheckedTable(table);
    return Run(db, "UPDATE " + t + " SET SYSREAD=" + Flag(flag) + " WHERE (SYSREAD<>" + Flag(flag) + ")", refresh);
}

std::int64_t CountUnbrowsed(TDbConnection& db, const std::string& table) {
    const std::string& t = CheckedTable(table);
    std::string sql = "SELECT COUNT(*) FROM " + t + " WHERE (SYSREAD=FALSE)";
    if (t == "AMREVN" && !ShowSystemOccurrences()) sql += " AND (ID_OBJ_TYPE<>0)";
    return db.Db().execAndGet(sql).getInt64();
}

bool ShowSystemOccurrences() {
    if (!AppRegistry) return true;
    return AppRegistry->ReadBool("Options\\General", "Show system occurrences", true);
}

}  // namespace engine
