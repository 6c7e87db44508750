/*
 * Reads chart and export-set definitions from AMRCHR and its two child tables, deletes them, and
 * also builds the layout file path and parses id lists. A row first becomes a TChrExpRow with its
 * NULLs replaced; CopyChrExpRow or LoadChrSetup moves it into a setup, and the object and counter
 * ids come from queries of their own. An export setup takes two calls in a fixed order,
 * CopyChrExpRow before LoadChrExpLists, because the second reads the mode the first has set.
 */
#include "host/engine/export/Un_ChrExpSetup.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <system_error>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"

namespace engine {

namespace fs = std::filesystem;

// Indexed by range code minus 1: erLastHour (5) is at index 4. Codes 0 and 9 have no entry, so
// they must be ruled out before indexing.
const char* const kStandardRangeNames[8] = {"Today",     "This week",    "This month",    "This year",
                                            "Last hour", "Last 6 hours", "Last 12 hours", "Last 24 hours"};

namespace {

std::string TextOrEmpty(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
// Only the low 8 bits survive the cast: a stored 259 reads as 3.
std::uint8_t ByteOrZero(const SQLite::Column& c) {
    return c.isNull() ? 0 : static_cast<std::uint8_t>(c.getInt());
}
bool BoolOrFalse(const SQLite::Column& c) { return !c.isNull() && c.getInt() != 0; }

}  // namespace

// Columns are fetched by position, so the numbers below must follow the SELECT list. Without a row
// the defaults come back and only found tells that apart from a stored chart, whose kind is 0 too.
TChrExpRow ReadChrExpRow(TDbConnection& db, std::int32_t id) {
    auto q = db.Cached(
        "SELECT NAME, DESCRIPTION, KIND, MODE, RANGE_TYPE, DT_FROM, DT_TO, ONLY_LAST, INCLUDE_NONREADED, "
        "SINGLELINE "
        "FROM AMRCHR WHERE ID_CHR=:ID_CHR");
    q->bind(":ID_CHR", id);
    TChrExpRow row;
    if (!RetryRecordLock([&] { return q->executeStep(); }, "AMRCHR")) return row;
    row.found = true;
    row.name = TextOrEmpty(q->getColumn(0));
    row.description = TextOrEmpty(q->getColumn(1));
    row.kind = ByteOrZero(q->getColumn(2));
    row.mode = ByteOrZero(q->getColumn(3));
    row.rangeType = ByteOrZero(q->getColumn(4));
    row.dtFrom = ColumnTimeOrNever(q->getColumn(5));
    row.dtTo = ColumnTimeOrNever(q->getColumn(6));
    row.onlyLast = BoolOrFalse(q->getColumn(7));
    row.includeNonReaded = BoolOrFalse(q->getColumn(8));
    row.singleLine = BoolOrFalse(q->getColumn(9));
    return row;
}

std::string ReadChrExpObjectIds(TDbConnection& db, std::int32_t id) {
    auto q = db.Cached("SELECT ID_OBJ FROM AMRCHROBJ WHERE ID_CHR=:ID_CHR ORDER BY ID_CHR, ID_OBJ");
    q->bind(":ID_CHR", id);
    TIntegerList ids;
    while (RetryRecordLock([&] { return q->executeStep(); }, "AMRCHROBJ")) ids.Add(q->getColumn(0).getInt());
    return ids.GetCommaText();
}

std::vector<std::int32_t> ReadChrExpCounterIds(TDbConnection& db, std::int32_t id) {
    auto q = db.Cached("SELECT ID_CND FROM AMRCHRCND WHERE ID_CHR=:ID_CHR ORDER BY ID_CHR, CNDINDEX");
    q->bind(":ID_CHR", id);
    std::vector<std::int32_t> ids;
    while (RetryRecordLock([&] { return q->executeStep(); }, "AMRCHRCND"))
        ids.push_back(q->getColumn(0).getInt());
    return ids;
}

// A NULL date arrives here as 0 and goes through the same conversion as a real one.
void CopyChrExpRow(const TChrExpRow& row, TExpSetup& setup) {
    setup.Name = row.name;
    setup.Description = row.description;
    setup.Kind = row.kind;
    setup.Mode = row.mode;
    setup.RangeType = row.rangeType;
    setup.DateFrom = mrapi::UTCToLocalTime(row.dtFrom);
    setup.DateTo = mrapi::UTCToLocalTime(row.dtTo);
    setup.OnlyLast = row.onlyLast;
    setup.IncludeNonReaded = row.includeNonReaded;
    setup.SingleLine = row.singleLine;
}

// Needs setup.Mode from the row just read; a leftover 0 would skip the objects. Both lists are
// replaced, so a reload into a used setup keeps no old ids.
void LoadChrExpLists(TDbConnection& db, std::int32_t id, TExpSetup& setup) {
    setup.ObjectIds = setup.Mode != 0 ? ReadChrExpObjectIds(db, id) : std::string();
    setup.CounterIds.Clear();
    for (const auto cnd : ReadChrExpCounterIds(db, id)) setup.CounterIds.Add(cnd);
}

void LoadChrSetup(TDbConnection& db, std::int32_t id, TChrSetup& setup) {
    const TChrExpRow row = ReadChrExpRow(db, id);
    setup.Name = row.name;
    setup.Description = row.description;
    setup.Kind = row.kind;
    setup.Mode = row.mode;
    setup.ObjectIds = row.mode != 0 ? ReadChrExpObjectIds(db, id) : std::string();
    TIntegerList counters;
    for (const auto cnd : ReadChrExpCounterIds(db, id)) counters.Add(cnd);
    setup.CounterIds = counters.GetCommaText();
}

void DeleteChrExpDefinition(TDbConnection& db, std::int32_t id) {
    const std::string key = std::to_string(id);
    // If a delete throws, Commit is not reached and the earlier deletes are undone, so no
    // definition is left with part of its rows.
    TNestedTransaction transaction(db);
    db.Exec("DELETE FROM AMRCHROBJ WHERE ID_CHR=" + key);
    db.Exec("DELETE FROM AMRCHRCND WHERE ID_CHR=" + key);
    db.Exec("DELETE FROM AMRCHR WHERE ID_CHR=" + key);
    transaction.Commit();
}

fs::path GetExportSetLayoutFileName(const fs::path& databaseDir, std::int32_t exportSetId) {
    const fs::path folder = databaseDir / "expset";
    std::error_code ec;
    // The error_code overloads report a failure instead of throwing. The code is not examined: the
    // path is returned even when the folder could not be made, and the failure shows when the file
    // is used.
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
    return folder / ("setting" + std::to_string(exportSetId) + ".exs");
}

std::vector<std::int32_t> ParseIdList(const std::string& commaText) {
    std::vector<std::int32_t> ids;
    std::size_t start = 0;
    // The bound includes size() so that the piece after a trailing comma is visited too. It is
    // empty and adds nothing, and start then passes the end; an empty text takes one such pass.
    while (start <= commaText.size()) {
        std::size_t end = commaText.find(',', start);
        if (end == std::string::npos) end = commaText.size();
        const char* first = commaText.data() + start;
        const char* last = commaText.data() + end;
        std::int32_t value = 0;
        const auto [ptr, err] = std::from_chars(first, last, value);
        // The number must fill the whole piece: "12,x7,,15" gives 12 and 15, and "12, 15" gives
        // only 12 because of the space. A value too large for 32 bits is dropped, while a leading
        // minus is accepted.
        if (first != last && err == std::errc() && ptr == last) ids.push_back(value);
        start = end + 1;
    }
    return ids;
}

}  // namespace engine
