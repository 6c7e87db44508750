// The main data module: the main thread's connection "SeMain"/"DbMain" on
// the current database folder, the shared list statements, the import work
// table, and the texts of occurrences.
//
// A shared statement (TSharedQuery) is opened by every list that shows it
// and closed by each again; it holds its rows while anyone uses it and is
// refreshed by the main form on notifications. Everything here belongs to
// the main thread. Statements raise SQLite's exceptions; callers decide.
#pragma once

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/database/Un_DbConnection.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class EDmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a result row.
using TDbValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The rows of one statement, as read.
struct TRowSet {
    std::vector<std::string> columns;
    std::vector<std::vector<TDbValue>> rows;
    int ColumnIndex(std::string_view name) const;  // -1 when absent (case-insensitive)
};

// Binds params to ?1, ?2, ... of q.
void BindValues(SQLite::Statement& q, const std::vector<TDbValue>& params);

// The value of one result column.
TDbValue ValueOf(const SQLite::Column& col);

// Runs sql on db with the values bound to ?1, ?2, ... and reads every row.
TRowSet ReadRows(SQLite::Database& db, const std::string& sql, const std::vector<TDbValue>& params = {});

class TSharedQuery {
public:
    TSharedQuery(TDbConnection& db, std::string name, std::string sql);
    const std::string& Name() const { return name_; }
    const std::string& Sql() const { return sql_; }
    bool Active() const { return active_; }
    int UseCount() const { return useCount_; }
    const TRowSet& Rows() const { return rows_; }
    // Reads the rows again when open.
    void Refresh();

private:
    friend class TDmReadersMain;
    void Open();
    void Close();

    TDbConnection& db_;
    std::string name_;
    std::string sql_;
    int useCount_ = 0;
    bool active_ = false;
    TRowSet rows_;
};

// Texts of occurrences by origin, kind and code.
inline constexpr std::array<const char*, 5> OccurrenceOriginNames = {"System", "Meter", "Channel", "Task",
                                                                      "Receiver"};
inline constexpr std::array<const char*, 3> OccurrenceKindNames = {"Error", "Warning", "Info"};
// Codes 3 and 4 are the program's own additions: a database found damaged
// while it ran, and readouts that could not be stored (kept back and stored
// once writing works again, kOccStoringFailed).
inline constexpr std::uint8_t kDatabaseDamagedOccurrence = 3;
inline constexpr std::array<const char*, 5> SystemOccurrenceCodeNames = {
    "Application start", "Application stop", "Changing database", "Database damaged", "Storing failed"};
inline constexpr std::array<const char*, 2> TaskOccurrenceCodeNames = {"Task start", "Task stop"};
inline constexpr std::array<const char*, 2> ReceiverOccurrenceCodeNames = {"Receiver start", "Receiver stop"};

// An occurrence row as the lists show it.
struct TOccurrenceRow {
    std::int32_t idObjType = 0;
    std::int32_t kind = 0;
    std::int32_t code = 0;
    std::optional<mrapi::TDateTime> dtStart, lastAttempt, dtEnd;  // UTC
};
struct TOccurrenceCalcFields {
    std::optional<mrapi::TDateTime> dtStartLocal, lastAttemptLocal, dtEndLocal;
    std::string idObjTypeStr, kindStr, codeStr;
};
// Array indexes use the low 7 bits of each value; a value without a text gives "".
TOccurrenceCalcFields FillOccurrenceCalcFields(const TOccurrenceRow& row);

class TDmReadersMain {
protected:
    TDbConnection db_;  // first: the shared statements refer to it

public:
    // On the default database: the folder "data" of the product data folder,
    // created when missing.
    TDmReadersMain();
    explicit TDmReadersMain(const std::filesystem::path& directory);
    virtual ~TDmReadersMain();
    TDmReadersMain(const TDmReadersMain&) = delete;
    TDmReadersMain& operator=(const TDmReadersMain&) = delete;

    TDbConnection& DbMain() { return db_; }

    TSharedQuery QuChr;  // the shared charts list
    TSharedQuery QuExp;  // the shared export-sets list

    void OpenSharedQuery(TSharedQuery& query);
    void CloseSharedQuery(TSharedQuery& query);

    // 0 all metering points, 1 active ones, 2 inactive or hidden ones.
    std::int32_t GetMeterCount(int which);
    // The largest value of Field in Table (0 for an empty table). Both must
    // be names of the schema. New rows take their id from LastInsertId instead.
    std::int32_t GetMaxId(std::string_view table, std::string_view field);

    // The import work table in this connection's temporary schema; database
    // errors are ignored.
    void CreateWorkTables();
    void DropWorkTables();
};

// The largest value of a column; shared by the data modules.
std::int32_t MaxIdOf(TDbConnection& db, std::string_view table, std::string_view field);

}  // namespace engine
