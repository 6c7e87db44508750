/*
 * Stages imported lines in the work table AMRWIMP, merges them into AMRMST and words the outcome.
 * PrepareWorkTable comes first, then a TWorkTableWriter appends lines and commits, then
 * MergeImport reads them back in the order they were appended. Lines the text import gave up on
 * travel through the same table with a reason, so counts, progress and the list of ignored lines
 * cover them too. For each remaining row the merge looks for an existing point by Site ID or meter
 * number and updates it, or adds a new one. The TMergeResult it returns feeds both the short
 * message and the full log.
 */
#include "host/wizards/import/Un_MtrImpMerge.h"

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/database/Un_DbTime.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <sqlite3.h>

#include <algorithm>

namespace wizards {

namespace {

struct TFieldWidth {
    const char* name;
    std::size_t width;
};
constexpr TFieldWidth kWidths[] = {{"SITE", 15},     {"SITENO", 15},    {"SITEMTR", 8}, {"SITECST", 15},
                                   {"STREET", 31},   {"STREETNO1", 5},  {"STREETNO2", 5}, {"CSTNAM", 31},
                                   {"CSTADD", 31},   {"SITELCT", 138},  {"SITERMK", 128}};

// A missing value is bound as NULL rather than skipped, so updating a point clears each bound
// field for which the line has no value.
void BindText(SQLite::Statement& st, int index, const std::optional<std::string>& value, std::string_view field) {
    if (value)
        st.bind(index, CutUtf8(*value, WorkFieldWidth(field)));
    else
        st.bind(index);
}

// Counts characters, not bytes: "Zähler12" takes nine bytes in UTF-8 but has eight characters, so
// it fits SITEMTR.
bool FitsColumn(const std::string& text, std::string_view field) {
    return FromUtf8(text).size() <= WorkFieldWidth(field);
}

// Errors of one row's write that leave the database sound: the row is
// ignored. Everything else ends the merge.
bool IsRowError(const SQLite::Exception& e) {
    // These codes concern the values of one statement. Codes not listed, such as a full disk or an
    // I/O error, would hit the following rows as well, so they must not be counted as a bad row.
    switch (e.getErrorCode()) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return true;
    default: return false;
    }
}

// Gives the first column of the first row found, or nullopt when nothing matches. The closing
// reset ends the read, so the cached statement holds no open cursor while the row is written.
std::optional<std::int64_t> FindBy(engine::TDbConnection& db, const char* sql, const std::string& value) {
    auto st = db.Cached(sql);
    st->reset();
    st->bind(1, value);
    std::optional<std::int64_t> id;
    if (st->executeStep()) id = st->getColumn(0).getInt64();
    st->reset();
    return id;
}

}  // namespace

// The order is a contract: Append binds values by position in this list, so a change here needs
// the same change in its INSERT.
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

// An unknown name yields npos, the largest size, so its text is never cut and always fits.
std::size_t WorkFieldWidth(std::string_view field) {
    for (const auto& w : kWidths)
        if (field == w.name) return w.width;
    return std::string::npos;
}

void PrepareWorkTable(engine::TDbConnection& db) {
    // The script runs first because the DELETE needs the table to exist.
    for (const auto& statement : engine::WorkImportTableScript()) db.Exec(statement);
    db.Exec("DELETE FROM AMRWIMP");
}

// The transaction opens with the object, so every row appended before Commit belongs to it.
TWorkTableWriter::TWorkTableWriter(engine::TDbConnection& db) : db_(db), tr_(db) {}

void TWorkTableWriter::Append(int lineNo, const TWorkRow& row) {
    const auto& fields = WorkImportFields();
    auto st = db_.Cached(
        "INSERT INTO AMRWIMP (SITE, SITENO, STREET, STREETNO1, STREETNO2, SITEMTR, SITECST, CSTNAM, CSTADD, "
        "SITELCT, SITERMK, LINENO) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    st->reset();
    // Texts stay whole: the merge cuts them, and refuses a key or a meter
    // number to match by that does not fit.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A row shorter than the field list is filled up with NULL, and values beyond the list are
        // dropped. NULL has to be bound explicitly, since a reset statement keeps its bindings and
        // would repeat the value of the previous line.
        const auto& value = i < row.size() ? row[i] : std::nullopt;
        if (value)
            st->bind(static_cast<int>(i) + 1, *value);
        else
            st->bind(static_cast<int>(i) + 1);
    }
    st->bind(12, lineNo);
    st->exec();
    st->reset();
}

void TWorkTableWriter::AppendIgnored(int lineNo, const std::string& reason) {
    auto st = db_.Cached("INSERT INTO AMRWIMP (LINENO, IGNORED) VALUES (?1, ?2)");
    st->bind(1, lineNo);
    st->bind(2, reason);
    st->exec();
}

void TWorkTableWriter::Commit() { tr_.Commit(); }

// Ignored lines are counted too, which makes this the total that the merge's done count runs up
// to.
std::int64_t WorkRowCount(engine::TDbConnection& db) {
    SQLite::Statement st(db.Db(), "SELECT COUNT(*) FROM AMRWIMP");
    st.executeStep();
    return st.getColumn(0).getInt64();
}

TMergeResult MergeImport(engine::TDbConnection& db, const TMergeOptions& options, const TMergeCallbacks& callbacks) {
    TMergeResult result;
    std::vector<std::int64_t> merged;
    const int total = static_cast<int>(WorkRowCount(db));
    {
        engine::TNestedTransaction tr(db);
        // A row without a line number is reported by its ID_WRK instead.
        SQLite::Statement rows(db.Db(),
                               "SELECT SITE, SITENO, SITEMTR, SITECST, STREET, STREETNO1, STREETNO2, CSTNAM, CSTADD, "
                               "SITELCT, SITERMK, COALESCE(LINENO, ID_WRK), IGNORED FROM AMRWIMP ORDER BY ID_WRK");
        // Must match the first eleven columns of the SELECT, because names, values and parameters
        // share one index. The order differs from WorkImportFields: here the meter number is at 2,
        // not 5.
        constexpr const char* kNames[] = {"SITE",      "SITENO",    "SITEMTR", "SITECST", "STREET", "STREETNO1",
                                          "STREETNO2", "CSTNAM",    "CSTADD",  "SITELCT", "SITERMK"};
        while (rows.executeStep()) {
            if (callbacks.cancelled && callbacks.cancelled()) {
                result.cancelled = true;
                break;
            }
            const int lineNo = rows.getColumn(11).getInt();
            auto ignoreLine = [&](std::string reason) {
                ++result.ignored;
                result.ignoredLines.push_back({lineNo, std::move(reason)});
            };
            std::optional<std::string> v[11];
            for (int i = 0; i < 11; ++i)
                if (!rows.getColumn(i).isNull()) v[i] = rows.getColumn(i).getString();
            // Copied before the values are cut, so the length check below still sees the whole
            // Site ID: 15 characters pass, 16 make the line ignored.
            const std::string site = v[0].value_or("");
            // A meter number cut to its column could match another meter.
            const bool mtrFits = FitsColumn(v[2].value_or(""), kNames[2]);
            for (int i = 0; i < 11; ++i)
                if (v[i]) v[i] = CutUtf8(*v[i], WorkFieldWidth(kNames[i]));
            const std::string siteMtr = v[2].value_or("");

            // A stored reason is tested first, because such a line has no Site ID either and would
            // otherwise be reported as "no Site ID".
            if (!rows.getColumn(12).isNull()) {
                ignoreLine(rows.getColumn(12).getString());
            } else if (site.empty()) {
                ignoreLine("no Site ID");
            } else if (!FitsColumn(site, kNames[0])) {
                ignoreLine("Site ID longer than " + std::to_string(WorkFieldWidth(kNames[0])) + " characters");
            } else {
                std::optional<std::int64_t> target;
                bool ignore = false;
                // When several points share a Site ID, the one with the lowest ID_MST is taken.
                const char* bySite = "SELECT ID_MST FROM AMRMST WHERE SITE = ?1 ORDER BY ID_MST LIMIT 1";
                // With doNotRepeat a known Site ID is ignored, and an unknown one may still take
                // over the point with the same meter number, whose SITE is then overwritten.
                // Without it the Site ID alone decides between update and insert. Earlier rows of
                // the same merge are found too: if a new Site ID stands on two lines, the second
                // is ignored with doNotRepeat and otherwise updates the point just added.
                if (options.doNotRepeat) {
                    if (FindBy(db, bySite, site)) {
                        // An empty meter number is never looked up, as it could match any point
                        // stored with an empty one.
                        ignore = true;
                    } else if (!siteMtr.empty() && mtrFits) {
                        target = FindBy(db, "SELECT ID_MST FROM AMRMST WHERE SITEMTR = ?1 ORDER BY ID_MST LIMIT 1",
                                        siteMtr);
                    }
                } else {
                    target = FindBy(db, bySite, site);
                }
                if (ignore) {
                    ignoreLine("Site ID exists already");
                } else {
                    engine::TNestedTransaction row(db);
                    try {
                        // Called inside the try block so that a throw is handled like a failed
                        // write. The index is the number of rows finished so far, ignored ones
                        // included, so the first row is 0.
                        if (callbacks.beforeRow) callbacks.beforeRow(result.done);
                        std::int64_t id;
                        // Fields kept for existing points stay as they are; new
                        // points get no value for them.
                        const bool setLct = !options.keepLocation;
                        const bool setRmk = !options.keepRemarks;
                        if (target) {
                            // Parameters carry fixed numbers, so leaving out an optional column
                            // does not shift the others. A column left out here, including the
                            // channel, keeps its stored value.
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
                            // Read right after the insert, before another insert on this
                            // connection can change it.
                            id = db.LastInsertId();
                        }
                        // The id and the counters follow the commit, so a row that fails leaves
                        // neither behind.
                        row.Commit();
                        merged.push_back(id);
                        ++(target ? result.updated : result.added);
                    } catch (const SQLite::Exception& e) {
                        // Rethrowing leaves the outer transaction uncommitted, so the rows merged
                        // before this one are not kept either.
                        if (!IsRowError(e)) throw;
                        row.Rollback();
                        ignoreLine(std::string("cannot be stored: ") + e.what());
                    } catch (const EMergeAborted&) {
                        throw;
                    } catch (const engine::EDbConnectionError&) {
                        throw;
                    } catch (const std::exception& e) {
                        // Reached by other failures of this row, such as a plain exception from
                        // beforeRow. The two handlers above must stay ahead of this one, or an
                        // error meant to end the merge would count as an ignored row.
                        row.Rollback();
                        ignoreLine(std::string("cannot be stored: ") + e.what());
                    }
                }
            }
            // Ignored rows count as done, so progress reaches the total unless the merge is
            // cancelled or fails.
            ++result.done;
            if (callbacks.progress) callbacks.progress(result.done, total);
        }
        // After a cancel the SELECT still stands in the middle of its rows, so its read is ended
        // before the commit.
        rows.reset();
        tr.Commit();
    }
    // An id appears once per merged row, so a point added by one line and updated by a later one
    // is reported twice.
    if (callbacks.merged)
        for (const auto id : merged) callbacks.merged(id);
    return result;
}

std::string IgnoredLineText(const TIgnoredLine& line) {
    return "Line " + std::to_string(line.lineNo) + ": " + line.reason;
}

namespace {

std::string CountsText(const TMergeResult& r) {
    return "Import accomplished. " + std::to_string(r.added) + " record(s) added, " + std::to_string(r.updated) +
           " record(s) updated, " + std::to_string(r.ignored) + " record(s) ignored.";
}

}  // namespace

std::string ImportResultText(const TMergeResult& result) {
    std::string text = CountsText(result);
    const auto& lines = result.ignoredLines;
    if (lines.empty()) return text;
    text += "\n\nIgnored lines:";
    const std::size_t shown = std::min(lines.size(), kIgnoredLinesShown);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + IgnoredLineText(lines[i]);
    // With 13 ignored lines, ten are listed and the text ends with "... and 3 more."
    if (lines.size() > shown) text += "\n... and " + std::to_string(lines.size() - shown) + " more.";
    return text;
}

// Unlike the message, the log lists ignored lines without a limit.
std::vector<std::string> ImportResultLogLines(const TMergeResult& result) {
    std::vector<std::string> out{"Meter import: " + CountsText(result)};
    if (!result.ignoredLines.empty()) out.push_back("Ignored lines:");
    for (const auto& line : result.ignoredLines) out.push_back(IgnoredLineText(line));
    return out;
}

}  // namespace wizards
