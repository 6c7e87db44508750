/*
 * Takes imported metering points into AMRMST by way of the temporary table AMRWIMP. The order of
 * calls is PrepareWorkTable, then a TWorkTableWriter with its Append calls and a Commit, then
 * MergeImport, all on the same connection because a temporary table is visible to that one only.
 * Texts are cut to the field widths both on the way into the work table and on the way out. The
 * merge runs in one transaction with a nested one for each row, so a bad row is undone and counted
 * while the others stay.
 */
#include "host/wizards/Un_MtrImpMerge.h"

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbTime.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <sqlite3.h>

namespace wizards {

namespace {

struct TFieldWidth {
    const char* name;
    std::size_t width;
};
// SQLite does not enforce the length in CHARACTER(n), so texts are cut by this table instead. Keep
// it in step with the lengths in kWorkTableSql.
constexpr TFieldWidth kWidths[] = {{"SITE", 15},     {"SITENO", 15},    {"SITEMTR", 8}, {"SITECST", 15},
                                   {"STREET", 31},   {"STREETNO1", 5},  {"STREETNO2", 5}, {"CSTNAM", 31},
                                   {"CSTADD", 31},   {"SITELCT", 138},  {"SITERMK", 128}};

// AUTOINCREMENT gives ever larger ids, so ordering by ID_WRK returns the rows in the order they
// were appended.
constexpr const char* kWorkTableSql = R"(CREATE TEMP TABLE IF NOT EXISTS AMRWIMP (
  ID_WRK INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, SITE CHARACTER(15), SITENO CHARACTER(15),
  SITEMTR CHARACTER(8), SITECST CHARACTER(15), STREET CHARACTER(31), STREETNO1 CHARACTER(5),
  STREETNO2 CHARACTER(5), CSTNAM CHARACTER(31), CSTADD CHARACTER(31), SITELCT CHARACTER(138),
  SITERMK CHARACTER(128), AC_DT TIMESTAMP, AC_VALF FLOAT, AC_UNT CHARACTER(5), AC_ADC FLOAT,
  TOUR CHARACTER(31), TOURORD SMALLINT))";

// A missing value is bound as NULL, which stays distinct from an empty text.
void BindText(SQLite::Statement& st, int index, const std::optional<std::string>& value, std::string_view field) {
    if (value)
        st.bind(index, CutUtf8(*value, WorkFieldWidth(field)));
    else
        st.bind(index);
}

// Errors of one row's write that leave the database sound: the row is
// ignored. Everything else ends the merge.
bool IsRowError(const SQLite::Exception& e) {
    switch (e.getErrorCode()) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return true;
    default: return false;
    }
}

// Returns the first column of the first match, or nothing. The SQL must take its one value as ?1.
std::optional<std::int64_t> FindBy(engine::TDbConnection& db, const char* sql, const std::string& value) {
    auto st = db.Cached(sql);
    st->reset();
    st->bind(1, value);
    std::optional<std::int64_t> id;
    if (st->executeStep()) id = st->getColumn(0).getInt64();
    // Without this reset the cached statement would stay an open reader on the connection after a
    // match.
    st->reset();
    return id;
}

}  // namespace

// The order here is the column order of a TWorkRow and must match ?1 to ?11 in Append. MergeImport
// reads the columns in another order and has its own list of names.
const std::vector<TImportField>& WorkImportFields() {
    static const std::vector<TImportField> fields = {
        {"SITE", "Site Id"},         {"SITENO", "Site No"},
        {"STREET", "Site address"},  {"STREETNO1", "StN1"},
        {"STREETNO2", "StN2"},       {"SITEMTR", "Meter ID on file"},
        {"SITECST", "Fabrication Number on file"}, {"CSTNAM", "Customer"},
        {"CSTADD", "Customer Address"}, {"SITELCT", "Meter Location"},
        {"SITERMK", "Other Remarks"}};
    return fields;
}

std::size_t WorkFieldWidth(std::string_view field) {
    for (const auto& w : kWidths)
        if (field == w.name) return w.width;
    return std::string::npos;
}

void PrepareWorkTable(engine::TDbConnection& db) {
    db.Exec(kWorkTableSql);
    // The table outlives an import on the same connection, so rows of an earlier run are removed.
    db.Exec("DELETE FROM AMRWIMP");
}

// The transaction opens with the writer and spans all its Append calls, so the rows are kept only
// by calling Commit.
TWorkTableWriter::TWorkTableWriter(engine::TDbConnection& db) : db_(db), tr_(db) {}

void TWorkTableWriter::Append(const TWorkRow& row) {
    const auto& fields = WorkImportFields();
    auto st = db_.Cached(
        "INSERT INTO AMRWIMP (SITE, SITENO, STREET, STREETNO1, STREETNO2, SITEMTR, SITECST, CSTNAM, CSTADD, "
        "SITELCT, SITERMK) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    st->reset();
    // A row shorter than the field list gets NULL for the rest, and values beyond the list are
    // left out.
    for (std::size_t i = 0; i < fields.size(); ++i)
        BindText(*st, static_cast<int>(i) + 1, i < row.size() ? row[i] : std::nullopt, fields[i].name);
    st->exec();
    st->reset();
}

void TWorkTableWriter::Commit() { tr_.Commit(); }

std::int64_t WorkRowCount(engine::TDbConnection& db) {
    SQLite::Statement st(db.Db(), "SELECT COUNT(*) FROM AMRWIMP");
    // COUNT(*) yields a row even for an empty table, so the result of the step needs no test.
    st.executeStep();
    return st.getColumn(0).getInt64();
}

// Every row that is finished counts once as added, updated or ignored, and done is their sum.
// Cancelling keeps the rows merged so far, whereas an exception that leaves this function skips
// the final commit and the merged callbacks.
TMergeResult MergeImport(engine::TDbConnection& db, const TMergeOptions& options, const TMergeCallbacks& callbacks) {
    TMergeResult result;
    std::vector<std::int64_t> merged;
    const int total = static_cast<int>(WorkRowCount(db));
    {
        engine::TNestedTransaction tr(db);
        SQLite::Statement rows(db.Db(),
                               "SELECT SITE, SITENO, SITEMTR, SITECST, STREET, STREETNO1, STREETNO2, CSTNAM, CSTADD, "
                               "SITELCT, SITERMK FROM AMRWIMP ORDER BY ID_WRK");
        // Must follow the SELECT column by column: the code below relies on 0 being SITE, 2
        // SITEMTR, 9 SITELCT and 10 SITERMK.
        constexpr const char* kNames[] = {"SITE",      "SITENO",    "SITEMTR", "SITECST", "STREET", "STREETNO1",
                                          "STREETNO2", "CSTNAM",    "CSTADD",  "SITELCT", "SITERMK"};
        while (rows.executeStep()) {
            if (callbacks.cancelled && callbacks.cancelled()) {
                result.cancelled = true;
                break;
            }
            std::optional<std::string> v[11];
            // Cut before the lookup, so that the site is compared in the form in which AMRMST
            // stores it.
            for (int i = 0; i < 11; ++i)
                if (!rows.getColumn(i).isNull()) v[i] = CutUtf8(rows.getColumn(i).getString(), WorkFieldWidth(kNames[i]));
            const std::string site = v[0].value_or("");
            const std::string siteMtr = v[2].value_or("");

            if (site.empty()) {
                ++result.ignored;
            } else {
                // Stays empty when the row is to become a new point.
                std::optional<std::int64_t> target;
                bool ignore = false;
                const char* bySite = "SELECT ID_MST FROM AMRMST WHERE SITE = ?1 ORDER BY ID_MST LIMIT 1";
                // With doNotRepeat a known site is ignored, and an unknown site whose meter id is
                // known takes over that point. Otherwise a known site is updated. If a file holds
                // the same new site twice, the second row finds the point the first one added: it
                // is ignored with doNotRepeat, else it updates that point and the id is reported
                // twice.
                if (options.doNotRepeat) {
                    if (FindBy(db, bySite, site)) {
                        ignore = true;
                    } else if (!siteMtr.empty()) {
                        target = FindBy(db, "SELECT ID_MST FROM AMRMST WHERE SITEMTR = ?1 ORDER BY ID_MST LIMIT 1",
                                        siteMtr);
                    }
                } else {
                    target = FindBy(db, bySite, site);
                }
                if (ignore) {
                    ++result.ignored;
                } else {
                    // Lets a failed row be rolled back without losing the rows before it.
                    engine::TNestedTransaction row(db);
                    try {
                        // done has not been raised yet, so the callback gets the row's index
                        // counted from 0.
                        if (callbacks.beforeRow) callbacks.beforeRow(result.done);
                        std::int64_t id;
                        // Fields kept for existing points stay as they are; new
                        // points get no value for them.
                        const bool setLct = !options.keepLocation;
                        const bool setRmk = !options.keepRemarks;
                        if (target) {
                            // The parameters carry fixed numbers, so leaving out a column does not
                            // shift the others: without SITELCT there is no ?10, and the id is
                            // still ?14. Without a channel the point keeps its ID_CHN.
                            std::string sql =
                                "UPDATE AMRMST SET SITE=?1, SITENO=?2, SITEMTR=?3, SITECST=?4, STREET=?5, "
                                "STREETNO1=?6, STREETNO2=?7, CSTNAM=?8, CSTADD=?9, ACTIVE=0, SYSCHANGED=?12";
                            if (setLct) sql += ", SITELCT=?10";
                            if (setRmk) sql += ", SITERMK=?11";
                            if (options.channelId) sql += ", ID_CHN=?13";
                            sql += " WHERE ID_MST=?14";
                            SQLite::Statement st(db.Db(), sql);
                            for (int i = 0; i < 9; ++i) BindText(st, i + 1, v[i], kNames[i]);
                            if (setLct) BindText(st, 10, v[9], kNames[9]);
                            if (setRmk) BindText(st, 11, v[10], kNames[10]);
                            engine::BindTime(st, 12, mrapi::UTCNow());
                            if (options.channelId) st.bind(13, *options.channelId);
                            st.bind(14, *target);
                            engine::RetryRecordLock([&] { return st.exec(); }, "metering point " + site);
                            id = *target;
                        } else {
                            SQLite::Statement st(
                                db.Db(),
                                "INSERT INTO AMRMST (SITE, SITENO, SITEMTR, SITECST, STREET, STREETNO1, STREETNO2, "
                                "CSTNAM, CSTADD, SITELCT, SITERMK, ACTIVE, SYSCHANGED, ID_CHN) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12, ?13)");
                            for (int i = 0; i < 9; ++i) BindText(st, i + 1, v[i], kNames[i]);
                            BindText(st, 10, setLct ? v[9] : std::nullopt, kNames[9]);
                            BindText(st, 11, setRmk ? v[10] : std::nullopt, kNames[10]);
                            engine::BindTime(st, 12, mrapi::UTCNow());
                            if (options.channelId)
                                st.bind(13, *options.channelId);
                            else
                                st.bind(13);
                            engine::RetryRecordLock([&] { return st.exec(); }, "metering points");
                            // Has to be read before anything else inserts on this connection.
                            id = db.LastInsertId();
                        }
                        row.Commit();
                        // Comes after the row's commit, so a row that was rolled back is not
                        // reported.
                        merged.push_back(id);
                        ++(target ? result.updated : result.added);
                    } catch (const SQLite::Exception& e) {
                        // Errors such as a full disk are not the row's fault and end the whole
                        // merge.
                        if (!IsRowError(e)) throw;
                        row.Rollback();
                        ++result.ignored;
                    } catch (const EMergeAborted&) {
                        // Caught ahead of std::exception, so that an abort is not counted as an
                        // ignored row.
                        throw;
                    } catch (const engine::EDbConnectionError&) {
                        throw;
                    } catch (const std::exception&) {
                        // Any other exception, for instance one thrown by beforeRow, costs this
                        // row only.
                        row.Rollback();
                        ++result.ignored;
                    }
                }
            }
            ++result.done;
            if (callbacks.progress) callbacks.progress(result.done, total);
        }
        // After a cancel the SELECT is still in the middle of its rows; the reset ends that read
        // before the commit.
        rows.reset();
        tr.Commit();
    }
    // Runs after the transaction above is committed, so a callback that throws cannot undo the
    // merge through it.
    if (callbacks.merged)
        for (const auto id : merged) callbacks.merged(id);
    return result;
}

}  // namespace wizards
