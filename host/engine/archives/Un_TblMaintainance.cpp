/*
 * Moves old occurrences and readouts from the current tables into one archive table per UTC day,
 * and drops day tables past their keeping time. Maintain is the entry point: it runs at most once
 * per period, archives both kinds and, except on the first pass, may then run the database check.
 * Each day is copied in one transaction and deleted in a later one, and the delete takes only rows
 * whose ids are in the archive. A pass cut short between the two therefore leaves duplicates, not
 * gaps, and the next pass finishes the job. Window messages announce the changes.
 */
#include "host/engine/archives/Un_TblMaintainance.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/archives/Un_DataCheck.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Options.h"

namespace engine {

namespace {

class TSystemClock : public IMaintenanceClock {
public:
    double LocalNow() const override { return mrapi::UTCToLocalTime(mrapi::UTCNow()); }
    double UtcNow() const override { return mrapi::UTCNow(); }
    double LocalTimeToUtc(double local) const override { return mrapi::LocalTimeToUTC(local); }
};

// "YYYY-MM-DD" -> "YYYYMMDD"
std::string Compact(const std::string& day) { return day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2); }

// Gives the date value at midnight, so it can be subtracted from a cutoff or sent as a whole
// number in a message.
double DayNumber(const std::string& yyyymmdd) {
    return mrapi::EncodeDateTime(
        {std::stoi(yyyymmdd.substr(0, 4)), std::stoi(yyyymmdd.substr(4, 2)), std::stoi(yyyymmdd.substr(6, 2))});
}

// The cast matters: std::isdigit is undefined for negative char values.
bool IsDayTable(const std::string& name, std::string_view prefix) {
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Each attached file has its own sqlite_master, so only the given archive is searched. A schema
// name cannot be a bound parameter; the table name is compared as a value and can.
bool TableExists(TDbConnection& db, const std::string& schema, const std::string& table) {
    SQLite::Statement q(db.Db(), "SELECT 1 FROM " + schema + ".sqlite_master WHERE type='table' AND name=?");
    q.bind(1, table);
    return q.executeStep();
}

// Index names are per file in SQLite, so each day table's indexes carry its name.
std::vector<std::string> OccurrenceDayScript(const std::string& t) {
    const std::string q = "evn." + t;
    return {"CREATE TABLE IF NOT EXISTS " + q + " (ID_EVN INTEGER NOT NULL PRIMARY KEY, ID_OBJ_TYPE SMALLINT NOT NULL, "
                "ID_OBJ INTEGER, KIND WORD, CODE INTEGER, DT_START TIMESTAMP NOT NULL, LAST_ATTEMPT TIMESTAMP NOT NULL, "
                "DT_END TIMESTAMP, DESCRIPTION CHARACTER(250), LASTING SMALLINT, SYSREAD BOOLEAN NOT NULL DEFAULT 0)",
            "CREATE INDEX IF NOT EXISTS evn." + t + "_I_EVN_OBJ ON " + t + " (ID_OBJ_TYPE, ID_OBJ)",
            "CREATE INDEX IF NOT EXISTS evn." + t + "_I_EVN_LAST ON " + t + " (LAST_ATTEMPT)",
            "CREATE INDEX IF NOT EXISTS evn." + t + "_I_EVN_END ON " + t + " (DT_END)"};
}

// Repeated copies are stopped by ID_RDH for headers and by the pair ID_RDH, ID_CNT for values. The
// unique index also refuses a second header for the same meter and time.
std::vector<std::string> ReadingDayScript(const std::string& h, const std::string& v) {
    return {"CREATE TABLE IF NOT EXISTS rdt." + h + " (ID_RDH INTEGER NOT NULL PRIMARY KEY, ID_MTR INTEGER NOT NULL, "
                "RE_DT TIMESTAMP NOT NULL, SYSREAD BOOLEAN NOT NULL DEFAULT 0, SYSCHANGED TIMESTAMP NOT NULL)",
            "CREATE UNIQUE INDEX IF NOT EXISTS rdt." + h + "_A_RDH_DT ON " + h + " (ID_MTR, RE_DT)",
            "CREATE INDEX IF NOT EXISTS rdt." + h + "_I_RDH_CHANGED ON " + h + " (SYSCHANGED)",
            "CREATE INDEX IF NOT EXISTS rdt." + h + "_I_RDH_READ ON " + h + " (SYSREAD)",
            "CREATE INDEX IF NOT EXISTS rdt." + h + "_F_RDH_MTR ON " + h + " (ID_MTR)",
            "CREATE TABLE IF NOT EXISTS rdt." + v + " (ID_RDH INTEGER NOT NULL, ID_CNT INTEGER NOT NULL, "
                "RE_VALF FLOAT, RE_VALS CHARACTER(240) NOT NULL, PRIMARY KEY (ID_RDH, ID_CNT))",
            "CREATE INDEX IF NOT EXISTS rdt." + v + "_F_RDT_CNT ON " + v + " (ID_CNT)",
            "CREATE INDEX IF NOT EXISTS rdt." + v + "_F_RDT_RDH ON " + v + " (ID_RDH)"};
}

// If body throws, Commit is not reached and the exception goes on to the caller.
void RunInTransaction(TDbConnection& db, const std::function<void()>& body) {
    TNestedTransaction tr(db);
    body();
    tr.Commit();
}

// The days (UTC dates "YYYY-MM-DD") of rows up to the cutoff, newest first.
std::vector<std::string> DaysUpTo(TDbConnection& db, const std::string& table, const std::string& column,
                                  const std::string& cutoff) {
    std::vector<std::string> days;
    // The first ten characters of the stored text are the date, and text comparison with the
    // cutoff follows time order. The days are collected before any row is moved, so the query is
    // not open while its table changes.
    SQLite::Statement q(db.Db(), "SELECT DISTINCT substr(" + column + ", 1, 10) FROM " + table + " WHERE " + column +
                                     " IS NOT NULL AND " + column + "<=? ORDER BY 1 DESC");
    q.bind(1, cutoff);
    while (q.executeStep()) days.push_back(q.getColumn(0).getString());
    return days;
}

// Binds lo and hi to the two placeholders in that order and returns the number of changed rows.
// The statement is prepared inside the callback, so each attempt starts with a fresh one.
int ExecRange(TDbConnection& db, const std::string& sql, const std::string& lo, const std::string& hi) {
    return RetryRecordLock(
        [&] {
            SQLite::Statement st(db.Db(), sql);
            st.bind(1, lo);
            st.bind(2, hi);
            return st.exec();
        },
        db.DatabaseName());
}

}  // namespace

// The values are matched to the fields by position, so their order must follow the declaration of
// TMaintenanceOptions.
TMaintenanceOptions MaintenanceOptionsFrom(const TAMROptions& o) {
    return {o.EventsInActual(),   o.EventsInArchive(),  o.ReadoutsInActual(), o.ReadoutsInArchive(),
            o.DataCheckEnabled(), o.DataCheckArchive(), o.DataCheckOptimize()};
}

const IMaintenanceClock& SystemMaintenanceClock() {
    // The clock lives until the program ends, so the returned reference stays valid for its users.
    static const TSystemClock clock;
    return clock;
}

// With runNow the first pass runs inside the constructor, after the period is set, and its
// exceptions leave the constructor.
TTablesMaintainance::TTablesMaintainance(TDbConnection& db, bool runNow, int period, TOptionsSource options,
                                         const IMaintenanceClock& clock)
    : db_(db), options_(std::move(options)), clock_(clock) {
    SetPeriod(period);
    if (runNow) Maintain();
}

void TTablesMaintainance::SetPeriod(int days) {
    // Zero and negative values are ignored and the previous period stays.
    if (days > 0) period_ = days;
}

// The local midnight that begins the oldest day still kept, as UTC. With inActual 1 it is today's
// midnight, so only today stays; with 30, today and the 29 days before it stay.
double TTablesMaintainance::Cutoff(int inActual) const {
    const double today = std::floor(clock_.LocalNow());
    return clock_.LocalTimeToUtc(today - inActual + 1);
}

void TTablesMaintainance::Maintain() {
    const double today = std::floor(clock_.LocalNow());
    // Compares whole local days: with period 1 and a last pass on day 45300, further calls that
    // day return at once and the first call on day 45301 runs. A last_ of 0 means that no pass has
    // completed.
    if (last_ != 0 && today < last_ + period_) return;
    // Inside a caller's transaction the copy would not be committed before
    // the delete, and the two archive files do not commit as one.
    if (db_.InTransaction()) throw std::logic_error("Table maintenance cannot run inside a transaction");
    // Options are fetched for each pass, so changed settings apply from the next one.
    const TMaintenanceOptions options = options_ ? options_() : MaintenanceOptionsFrom(AMROptions);
    // Archiving also runs on the first call: a program that never runs past
    // midnight would otherwise never archive at all.
    ArchiveOccurrences(options);
    ArchiveReadouts(options);
    if (options.DataCheckEnabled && last_ != 0)
        TDataCheck::CheckDatabase(db_.Directory(), options.DataCheckArchive, options.DataCheckOptimize);
    // Set only after everything above has succeeded; if a step throws, the next call tries again
    // without waiting for the period.
    last_ = today;
}

void TTablesMaintainance::ArchiveOccurrences(const TMaintenanceOptions& options) {
    const double cutoff = Cutoff(options.EventsInActual);
    DropExpiredArchives("evn", options.EventsInArchive, okOccurrences, cutoff);
    const std::string hi = TimeToDbText(cutoff);
    // Newest first is essential, because each range runs from the day's midnight to the common
    // cutoff. With a cutoff of 2024-01-05 23:00, the 5th is moved first, so the range starting on
    // the 4th finds only the 4th's rows. In ascending order the 4th's table would take the rows of
    // the 5th as well.
    for (const auto& day : DaysUpTo(db_, "AMREVN", "DT_END", hi)) {
        const std::string d = Compact(day), table = "AMREVN" + d, lo = day + " 00:00:00.000";
        if (!TableExists(db_, "evn", table)) {
            RunInTransaction(db_, [&] {
                for (const auto& s : OccurrenceDayScript(table)) db_.Exec(s);
            });
            PostMainFormMessage(WM_AMR_ARCHIVETABLECREATED, okOccurrences, 0);
        }
        // Archived rows count as read. A row the day table already holds
        // (an interrupted earlier pass) is skipped, not duplicated.
        RunInTransaction(db_, [&] {
            ExecRange(db_,
                      "INSERT OR IGNORE INTO evn." + table +
                          " (ID_EVN, ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, DT_END, DESCRIPTION, "
                          "LASTING, SYSREAD) SELECT ID_EVN, ID_OBJ_TYPE, ID_OBJ, KIND, CODE, DT_START, LAST_ATTEMPT, "
                          "DT_END, DESCRIPTION, LASTING, 1 FROM AMREVN WHERE DT_END>=? AND DT_END<=?",
                      lo, hi);
        });
        // Starts only after the copy is committed. The subquery keeps any row that did not reach
        // the day table.
        RunInTransaction(db_, [&] {
            ExecRange(db_,
                      "DELETE FROM AMREVN WHERE DT_END>=? AND DT_END<=? AND ID_EVN IN (SELECT ID_EVN FROM evn." +
                          table + ")",
                      lo, hi);
        });
        PostMainFormMessage(WM_AMR_ARCHIVEDAYMOVED, okOccurrencesArchive, static_cast<std::intptr_t>(DayNumber(d)));
        PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1);
    }
    PostMainFormMessage(WM_AMR_DATACHANGED, okOccurrences, -1);
}

void TTablesMaintainance::ArchiveReadouts(const TMaintenanceOptions& options) {
    const double cutoff = Cutoff(options.ReadoutsInActual);
    DropExpiredArchives("rdt", options.ReadoutsInArchive, okReadings, cutoff);
    const std::string hi = TimeToDbText(cutoff);
    for (const auto& day : DaysUpTo(db_, "AMRRDH", "RE_DT", hi)) {
        const std::string d = Compact(day), headers = "AMRRDH" + d, values = "AMRRDT" + d, lo = day + " 00:00:00.000";
        // Testing the header table is enough, because both tables are created in one transaction.
        if (!TableExists(db_, "rdt", headers)) {
            RunInTransaction(db_, [&] {
                for (const auto& s : ReadingDayScript(headers, values)) db_.Exec(s);
            });
            PostMainFormMessage(WM_AMR_ARCHIVETABLECREATED, okReadings, 0);
        }
        // Headers and their values land in the same archive file, so they
        // are copied together in one transaction.
        const std::string changed = TimeToDbText(clock_.UtcNow());
        RunInTransaction(db_, [&] {
            ExecRange(db_,
                      "INSERT OR IGNORE INTO rdt." + headers +
                          " (ID_RDH, ID_MTR, RE_DT, SYSREAD, SYSCHANGED) SELECT ID_RDH, ID_MTR, RE_DT, 1, '" + changed +
                          "' FROM AMRRDH WHERE RE_DT>=? AND RE_DT<=?",
                      lo, hi);
            // Values have no time of their own and follow their header: they are copied for every
            // header id in the archive table, including ids from an interrupted pass. A header the
            // archive refused keeps its values in the current table.
            db_.Exec("INSERT OR IGNORE INTO rdt." + values +
                     " (ID_RDH, ID_CNT, RE_VALF, RE_VALS) SELECT ID_RDH, ID_CNT, RE_VALF, RE_VALS FROM AMRRDT "
                     "WHERE ID_RDH IN (SELECT ID_RDH FROM rdt." + headers + ")");
        });
        // Values and headers go in one transaction, so no reader sees a header that has lost its
        // values. Both deletes take their ids from the archive, so nothing uncopied is removed.
        RunInTransaction(db_, [&] {
            db_.Exec("DELETE FROM AMRRDT WHERE ID_RDH IN (SELECT ID_RDH FROM rdt." + headers + ")");
            ExecRange(db_,
                      "DELETE FROM AMRRDH WHERE RE_DT>=? AND RE_DT<=? AND ID_RDH IN (SELECT ID_RDH FROM rdt." +
                          headers + ")",
                      lo, hi);
        });
        PostMainFormMessage(WM_AMR_ARCHIVEDAYMOVED, okReadingsArchive, static_cast<std::intptr_t>(DayNumber(d)));
    }
    PostMainFormMessage(WM_AMR_DATACHANGED, okReadings, -1);
}

void TTablesMaintainance::DropExpiredArchives(const std::string& schema, int keepDays, int objectKind, double cutoff) {
    // Names are collected first, and the inner block closes the query before the drops, since
    // SQLite refuses to drop a table while a statement is still reading.
    std::vector<std::string> expired;
    {
        SQLite::Statement q(db_.Db(), "SELECT name FROM " + schema + ".sqlite_master WHERE type='table' ORDER BY name");
        while (q.executeStep()) {
            const std::string name = q.getColumn(0).getString();
            // The prefix is taken from the name itself, so header and value tables of "rdt" both
            // qualify. A shorter name fails the length test, which makes substr(6) below valid.
            if (name.rfind("AMR", 0) != 0 || !IsDayTable(name, name.substr(0, 6))) continue;
            // Age counts whole days back from the cutoff, not from today. With a cutoff of January
            // 5 at 23:00, the table of January 1 is 4.96 days old, rounded down to 4, and is
            // dropped when keepDays is 4 or less.
            const double age = std::floor(cutoff - DayNumber(name.substr(6)));
            if (age >= keepDays) expired.push_back(name);
        }
    }
    if (expired.empty()) return;
    try {
        // All drops share one transaction, so a failure leaves the whole set for a later pass.
        RunInTransaction(db_, [&] {
            for (const auto& name : expired) db_.Exec("DROP TABLE IF EXISTS " + schema + "." + name);
        });
    } catch (const SQLite::Exception&) {
        // A table the engine cannot drop now is dropped on a later pass.
    } catch (const EDbLockError&) {
        // Likewise while another session holds the archive.
    }
    PostMainFormMessage(WM_AMR_ARCHIVETABLESDROPPED, objectKind, 0);
}

}  // namespace engine
