/*
 * Lists the tables of a database folder once, in the constructor, and then checks them one by one
 * in Execute. Each table goes through CheckTable, which verifies, rebuilds the indexes if there
 * are faults, and verifies again. The list and the run each open their own connection, and the
 * outcomes are stored by the same index as the tables. Compacting comes last and works on schemas
 * instead of tables. The callbacks are optional and are called directly from the running check.
 */
#include "host/engine/archives/Un_DataCheck.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <utility>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalConst.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

std::string Quoted(const std::string& id) {
    std::string out = "\"";
    for (char c : id) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::vector<std::string> TablesOf(SQLite::Database& db, const std::string& schema) {
    std::vector<std::string> names;
    // An underscore is a wildcard in LIKE; the escape makes it literal, so only names that really
    // start with "sqlite_" are left out as the engine's internal tables.
    SQLite::Statement q(db, "SELECT name FROM " + Quoted(schema) +
                                ".sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                "ORDER BY name");
    while (q.executeStep()) names.push_back(q.getColumn(0).getString());
    return names;
}

// The check's own session on the folder, with the archive files attached.
std::unique_ptr<TDbConnection> OpenCheckConnection(const fs::path& folder) {
    auto conn = std::make_unique<TDbConnection>("SeCheck", "DbCheck", folder);
    conn->Open();
    return conn;
}

}  // namespace

TDataCheck::TDataCheck(fs::path databaseFolder, bool includeArchives, bool optimize)
    : folder_(std::move(databaseFolder)), includeArchives_(includeArchives), optimize_(optimize) {
    // Opens the database, so constructing a check can already throw.
    FillTableList();
}

TDataCheck::~TDataCheck() = default;

void TDataCheck::FillTableList() {
    tables_.clear();
    // This connection closes when the list is complete. Tables created between here and Execute
    // are not checked.
    auto conn = OpenCheckConnection(folder_);
    for (auto& name : TablesOf(conn->Db(), "main")) tables_.push_back({"main", std::move(name)});
    if (!includeArchives_) return;
    for (auto schema : {kEventArchiveSchema, kReadoutArchiveSchema})
        for (auto& name : TablesOf(conn->Db(), std::string(schema))) tables_.push_back({std::string(schema), std::move(name)});
}

void TDataCheck::Progress(const std::string& step, int percent) {
    if (OnProgress) OnProgress(step, percent);
}

void TDataCheck::Log(const std::string& line) {
    if (OnLog) OnLog(line);
}

std::vector<std::string> TDataCheck::Verify(SQLite::Database& db, const TCheckTable& table) {
    std::vector<std::string> faults;
    // SQLite answers with the single row "ok" for a sound table and with one row per finding
    // otherwise, so an empty result means no faults.
    SQLite::Statement q(db, "PRAGMA " + Quoted(table.schema) + ".integrity_check(" + Quoted(table.name) + ")");
    while (q.executeStep()) {
        std::string line = q.getColumn(0).getString();
        if (line != "ok") faults.push_back(std::move(line));
    }
    return faults;
}

// Returns early with Clean or Repaired. Remaining faults and exceptions both run on to the end,
// where the outcome becomes Failed.
bool TDataCheck::CheckTable(SQLite::Database& db, const TCheckTable& table, TTableOutcome& outcome) {
    const std::string qualified = table.QualifiedName();
    try {
        Progress("Verifying table " + qualified, 0);
        auto faults = Verify(db, table);
        if (faults.empty()) {
            Progress("Verifying table " + qualified, 100);
            outcome = TTableOutcome::Clean;
            return true;
        }
        for (const auto& f : faults) Log(qualified + ": " + f);
        // Rebuilding the indexes from the table repairs every fault that lies
        // in an index; damage in the table itself stays and is reported.
        Progress("Repairing table " + qualified, 0);
        db.exec("REINDEX " + Quoted(table.schema) + "." + Quoted(table.name));
        // Only this second verification decides between Repaired and Failed; a REINDEX that ran
        // without error proves nothing about the table itself.
        faults = Verify(db, table);
        Progress("Repairing table " + qualified, 100);
        if (faults.empty()) {
            Log(qualified + ": repaired");
            outcome = TTableOutcome::Repaired;
            return true;
        }
        for (const auto& f : faults) Log(qualified + ": " + f);
        Log(qualified + ": cannot be repaired");
    } catch (const std::exception& e) {
        Log(qualified + ": " + e.what());
    }
    outcome = TTableOutcome::Failed;
    return false;
}

bool TDataCheck::Execute() {
    auto conn = OpenCheckConnection(folder_);
    SQLite::Database& db = conn->Db();
    // Sized before the loop because CheckTable writes into outcomes_[i] by reference. A table not
    // reached yet reads as NotChecked in the callbacks.
    outcomes_.assign(tables_.size(), TTableOutcome::NotChecked);
    bool result = true;
    for (std::size_t i = 0; i < tables_.size(); ++i) {
        if (OnCheckStepStartup) OnCheckStepStartup(*this);
        const bool ok = CheckTable(db, tables_[i], outcomes_[i]);
        if (OnCheckStepFinish) OnCheckStepFinish(*this);
        // The check has already run at this point, so one failed table lowers the result without
        // keeping later tables from being checked.
        result = result && ok;
    }
    if (optimize_) {
        // The engine compacts whole database files, not single tables: each
        // file whose tables were checked is compacted once, at the end.
        std::vector<std::string> schemas;
        for (const auto& t : tables_)
            if (std::find(schemas.begin(), schemas.end(), t.schema) == schemas.end()) schemas.push_back(t.schema);
        for (const auto& schema : schemas) {
            // A failed compaction is logged and the next schema is tried; the result of the check
            // stays as it was.
            try {
                Progress("Optimizing table ...", 0);
                db.exec("VACUUM " + Quoted(schema));
                Progress("Optimizing table ...", 100);
            } catch (const std::exception& e) {
                Log(schema + ": " + e.what());
            }
        }
    }
    // A passed check lets the program store into the folder again.
    if (result) ClearDatabaseDamage(folder_);
    return result;
}

// No callbacks are set on this local check, so its progress and log lines go nowhere and only the
// result remains.
bool TDataCheck::CheckDatabase(const fs::path& databaseFolder, bool includeArchives, bool optimize) {
    TDataCheck check(databaseFolder, includeArchives, optimize);
    return check.Execute();
}

}  // namespace engine
