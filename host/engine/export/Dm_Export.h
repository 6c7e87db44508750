// The export engine: turns one export-set definition (a TExpSetup) into a
// result query whose fields are ready for a grid and a file, on a database
// connection of its own.
//
// TDmExport owns its connection ("SeExport"/"DbExport" with the creation time
// and a counter) and its work tables, TEMP tables of that connection: the
// newest reading time of each point in the range (LAST), the scaled values of
// the readouts shown (SINGLE), every point with its newest readout in the
// single-line result's order (LASTNB), for the range layouts the readouts of
// the range in the result's order (ORDER) and the chosen counters of the
// selected points in the set's order (CNT), so that a result reads its rows
// in order instead of sorting them, and the set's definitions (DEF). Being
// TEMP, the tables of two modules never meet, however close together the
// modules were made. They and the
// sorts of a large result live in a small cache that spills into a
// temporary file (deleted with the connection), so memory stays flat. Each
// table is created at most once and goes with the module's connection; a
// refill deletes and inserts.
//
// The result query has one of four layouts: A multi-line and B single-line
// over a time range, C single-line and D multi-line over the current
// readouts. Values reach the SQL as bound parameters (:ID_CHR, :RE_DT1,
// :RE_DT2 in UTC); only our own integers (object and counter ids, parsed from
// the setup) and the work-table names are written into the text. An object
// list emptied by deletions selects no point.
//
// Times: the range is computed in local time from a clock (tests fix it) and
// bound in UTC; reading times come back in UTC (RE_DT) and local
// (RE_DT_LOCAL, calculated).
//
// One thread uses a module: the main thread for a window, the scheduler
// thread for a task's export. Database errors propagate as SQLite::Exception
// or the connection's errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/engine/database/Un_NameLease.h"
#include "host/engine/gridexport/Un_GridExportSource.h"

struct sqlite3_stmt;

namespace engine {

class TDbConnection;
struct TExpSetup;

// "Now" of the export engine, in local time.
class IExportClock {
public:
    virtual ~IExportClock() = default;
    virtual double LocalNow() const = 0;
};
const IExportClock& SystemExportClock();

enum class TExportFieldType { Text, Integer, Float, DateTime };
enum class TExportFieldKind { Data, Calculated };

// One field of the result query. Auxiliary fields are hidden by the grid and
// kept out of its column customisation.
struct TExportField {
    std::string fieldName;
    std::string componentName;  // the query's name followed by the field name
    TExportFieldType type = TExportFieldType::Text;
    int size = 0;  // text width; the display width for every type
    int displayWidth = 0;
    bool visible = true;
    bool auxiliary = false;
    TExportFieldKind kind = TExportFieldKind::Data;
    std::string label;
    // A value text's value type and number fields (RE_VALF_CALC), -1 else.
    int valueTypeField = -1;
    int numberField = -1;
};

// A field value: NULL, an integer, a float (date-times too) or a text.
using TExportValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Values side by side: the result's statement gives its rows, a second
// statement (valuesSql) their values, one row per value, both ordered by
// their ROWSEQ and ROWSUB columns. Each value (PIVOT_CND, PIVOT_VALTYPE,
// PIVOT_VALF, PIVOT_VALS, PIVOT_UNT) goes into the fields of its counter's
// slot in the row of the same keys; slots without one stay NULL.
struct TExportPivot {
    struct TSlot {
        std::int64_t counter = 0;  // the counter definition
        int valueType = -1, number = -1, text = -1, unit = -1;  // field indexes
    };
    std::vector<TSlot> counterSlots;
    std::string valuesSql;
};

// A query with persistent fields, read forward from its first row; Rewind
// starts again. Data fields take the column of the same name (NULL when the
// result has none); calculated fields are set by OnCalcFields for each row.
class TExportQuery {
public:
    explicit TExportQuery(std::string name);
    ~TExportQuery();
    TExportQuery(const TExportQuery&) = delete;
    TExportQuery& operator=(const TExportQuery&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Sql() const { return sql_; }
    void SetSql(std::string sql);
    // Reads the result's values side by side (see TExportPivot); nullopt:
    // each statement row is a result row.
    void SetPivot(std::optional<TExportPivot> pivot);

    const std::vector<TExportField>& Fields() const { return fields_; }
    void ClearFields();
    void AddField(TExportField field);
    int FieldIndex(std::string_view fieldName) const;  // -1 when there is none

    // Parameter values, bound when the query opens (unused ones are skipped).
    void SetParamInteger(const std::string& name, std::int64_t value);
    void SetParamTime(const std::string& name, double utc);

    // Prepares, binds and reads the first row.
    void Open(TDbConnection& db);
    void Close();
    bool Active() const { return statement_ != nullptr; }
    void Rewind();
    bool Eof() const { return eof_; }
    void Next();

    // The current row (Active and not Eof).
    const TExportValue& Value(std::size_t field) const { return values_[field]; }
    const TExportValue& Value(std::string_view fieldName) const;
    bool IsNull(std::size_t field) const { return std::holds_alternative<std::monostate>(values_[field]); }
    void SetValue(std::size_t field, TExportValue value) { values_[field] = std::move(value); }
    // The text a grid cell shows: empty for NULL, dates in local form.
    std::string DisplayText(std::size_t field) const;
    // The same into text, reusing its storage (the export's row loop).
    void DisplayTextInto(std::size_t field, std::string& text) const;
    // The workbook cell of the field shown as shownText: numbers and value
    // texts of numbers as numbers, date-times and value texts of dates and
    // times as date-times, the rest as text.
    TGridExportValue CellValue(std::size_t field, const std::string& shownText) const;
    void LinkValueText(int field, int valueTypeField, int numberField);

    std::function<void(TExportQuery&)> OnCalcFields;

private:
    static bool Step(sqlite3_stmt* st);
    void ReadRow();
    void ReadColumns();
    void ReadPivotRow();

    std::string name_;
    std::string sql_;
    std::vector<TExportField> fields_;
    std::vector<std::pair<std::string, TExportValue>> params_;
    // The result's statement, read through the C interface: one call per
    // value and no wrapper object per column.
    struct TStatementDeleter {
        void operator()(sqlite3_stmt* st) const;
    };
    std::unique_ptr<sqlite3_stmt, TStatementDeleter> statement_;
    std::vector<int> columns_;  // result column of each data field, -1 for none
    std::optional<TExportPivot> pivot_;
    std::unique_ptr<sqlite3_stmt, TStatementDeleter> valuesStatement_;
    struct TPivotColumns {
        int seq = -1, sub = -1;  // of the result's statement
        int valueSeq = -1, valueSub = -1, counter = -1, valueType = -1, number = -1, text = -1, unit = -1;
    } pivotColumns_;
    bool valuePending_ = false;  // the values statement is on a value not yet placed
    std::vector<TExportValue> values_;
    bool eof_ = true;
    bool atFirstRow_ = false;  // no Next since the last run started
    // The last date-time shown and its text: neighbouring rows share times.
    mutable double shownTime_ = 0;
    mutable std::string shownTimeText_;
    mutable bool shownTimeValid_ = false;
};

class TDmExport {
public:
    explicit TDmExport(const std::filesystem::path& databaseDir,
                       const IExportClock& clock = SystemExportClock());
    ~TDmExport();
    TDmExport(const TDmExport&) = delete;
    TDmExport& operator=(const TDmExport&) = delete;

    TDbConnection& DbExport() { return *db_; }
    const std::string& SessionName() const { return session_.Name(); }
    const std::string& DatabaseName() const { return database_.Name(); }
    const std::string& LastReadingTable() const { return lastTable_; }
    const std::string& ValueTable() const { return valueTable_; }
    const std::string& CurrentReadingTable() const { return currentTable_; }
    const std::string& ReadingOrderTable() const { return orderTable_; }

    // Deletes the definition (objects, counters, row) in one nested
    // transaction; posts nothing.
    void DeleteExportSet(std::int32_t exportSetId);

    // Remembers the setup (the caller keeps it alive), writes the texts of the
    // result and the visibility query and builds the fields. The caller has
    // set the counter-caption id and created the work tables the layout needs.
    void BuildQuery(const TExpSetup& setup);
    void BuildFields(const TExpSetup& setup);
    static void AddField(TExportQuery& query, TExportFieldType type, bool auxiliary, bool visible, int width,
                         const std::string& fieldName, TExportFieldKind kind, const std::string& label);

    // The range of the setup's range type in local time into from and to
    // (unchanged for types without a range), bound in UTC as :RE_DT1, :RE_DT2.
    void SetDateRange(const TExpSetup& setup, double& from, double& to);

    void CreateLastReadingTable();
    void CreateValueTable();
    void CreateCurrentReadingTable();
    void CreateReadingOrderTable();
    void FillLastReadingTable(double from, double to);
    void FillValueTable(double from, double to);
    void FillCurrentReadingTable();
    // The readouts of the range (after the selection), ordered by time and
    // readout: the multi-line range layout reads them in this order.
    void FillReadingOrderTable(double from, double to);
    // True when the result of the setup reads the ordered readouts.
    static bool UsesReadingOrder(const TExpSetup& setup);
    // The chosen counters of the selected points with their definitions, in
    // the set's order: the range layouts read the values through them.
    void CreateCounterTable();
    void FillCounterTable();
    // The set's counter definitions with their value types: the single-line
    // current readouts look each value's definition up there.
    void CreateDefinitionTable();
    void FillDefinitionTable();
    // The single-line layouts gather each row's values from one row per
    // value, unless a selected point has two counters of one chosen
    // definition: its rows repeat for each pair of values, read from the
    // values work table as before. Called after the work tables are filled.
    void ChooseSingleLineResult();
    // True when the result needs the values work table filled.
    bool UsesValueTable() const;

    // True when every selected point is visible (RMTVISIBLE).
    bool AllPointsVisible();

    // The definition id the counter-caption query reads.
    void SetCounterCaptionId(std::int32_t exportSetId) { cndChrId_ = exportSetId; }
    // The captions (CAPTION, or NAME when NULL) of the set's counters in
    // CNDINDEX order.
    std::vector<std::string> CounterCaptions();

    TExportQuery& QuExport() { return quExport_; }
    const std::string& QuMstSql() const { return quMstSql_; }

private:
    void QuExportCalcFields(TExportQuery& q);
    std::string SelectionJoin() const;
    std::string SelectionFilter(const char* alias) const;
    std::string ReadingJoins() const;
    // Reads (meter type, counter definition) rows, one meter type's rows
    // together unless stopUnsorted finds them not sorted by meter type.
    enum class TRepeatCheck { None, Repeated, Unsorted };
    TRepeatCheck CheckRepeats(const std::string& sql, bool stopUnsorted);
    // The condition on MM.ID_MST for the selected points; empty for all.
    std::string SelectedMeterTypes() const;
    // The condition on alias.ID_CND for the set's counters.
    std::string ChosenCounters(const char* alias) const;
    void ExecWork(const std::string& sql);
    // Runs the statements making a work table, the first time only.
    void CreateWorkTable(bool& created, std::initializer_list<std::string> statements);

    const IExportClock& clock_;
    TNameLease session_;
    TNameLease database_;
    std::unique_ptr<TDbConnection> db_;
    std::string lastTable_, valueTable_, currentTable_, orderTable_, counterTable_, definitionTable_;
    bool lastCreated_ = false, valueCreated_ = false, currentCreated_ = false, orderCreated_ = false,
         counterCreated_ = false, definitionCreated_ = false;
    const TExpSetup* setup_ = nullptr;
    std::vector<std::int32_t> objects_;  // parsed from the setup's ObjectIds
    std::int32_t cndChrId_ = 0;
    TExportQuery quExport_{"QuExport"};
    // The result's statement as built (single-line: from the values work
    // table) and the rows of the side-by-side result (empty without one).
    std::string valueTableSql_, pivotSql_;
    TExportPivot pivot_;
    bool pivoted_ = false;
    std::string quMstSql_;
    // Field indexes the calculated fields use, set by BuildFields.
    struct TCalcSlot {
        int valType = -1, valF = -1, valS = -1, calc = -1;
    };
    std::vector<TCalcSlot> calcSlots_;
    int reDt_ = -1, reDtLocal_ = -1, name_ = -1, caption_ = -1, nameLoc_ = -1;
    // The last reading time converted to local time.
    double lastUtc_ = 0, lastLocal_ = 0;
    bool lastLocalValid_ = false;
};

}  // namespace engine
