// The database check: every table of a database folder is verified, a table
// whose verification fails is repaired as far as the engine can (its indexes
// are rebuilt from the table), and with Optimize each database file is
// compacted afterwards.
//
// A check owns its own connection to the folder for one run; it runs on the
// thread that created it. No exception leaves Execute for a single table; a
// database that cannot be opened at all makes Execute throw.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace engine {

// One table of the check: the schema ("main", or the archive schemas "evn"
// and "rdt") and the table name.
struct TCheckTable {
    std::string schema;
    std::string name;
    std::string QualifiedName() const { return schema + "." + name; }
    bool operator==(const TCheckTable&) const = default;
};

class TDataCheck {
public:
    TDataCheck(std::filesystem::path databaseFolder, bool includeArchives, bool optimize);
    ~TDataCheck();
    TDataCheck(const TDataCheck&) = delete;
    TDataCheck& operator=(const TDataCheck&) = delete;

    // True when every table verified or was repaired.
    bool Execute();

    // Runs one check with the folder's options; used by the daily maintenance.
    static bool CheckDatabase(const std::filesystem::path& databaseFolder, bool includeArchives, bool optimize);

    const std::vector<TCheckTable>& TableList() const { return tables_; }
    // The outcome of each table of the last run, parallel to TableList.
    enum class TTableOutcome { NotChecked, Clean, Repaired, Failed };
    const std::vector<TTableOutcome>& Outcomes() const { return outcomes_; }

    std::function<void(TDataCheck&)> OnCheckStepStartup;
    std::function<void(TDataCheck&)> OnCheckStepFinish;
    // Step text and percent done of the current table (verify, repair, optimize).
    std::function<void(const std::string& step, int percent)> OnProgress;
    // One line of the engine's findings.
    std::function<void(const std::string& line)> OnLog;

private:
    void FillTableList();
    bool CheckTable(SQLite::Database& db, const TCheckTable& table, TTableOutcome& outcome);
    std::vector<std::string> Verify(SQLite::Database& db, const TCheckTable& table);
    void Progress(const std::string& step, int percent);
    void Log(const std::string& line);

    std::filesystem::path folder_;
    bool includeArchives_;
    bool optimize_;
    std::vector<TCheckTable> tables_;
    std::vector<TTableOutcome> outcomes_;
};

}  // namespace engine
