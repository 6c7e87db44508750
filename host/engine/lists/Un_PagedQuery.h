// The rows of a list as the grid shows them, read from the database a window
// at a time: a list of 100,000 readouts opens with one COUNT and the rows on
// screen, never with the whole table in memory.
//
// The list's statement (a SELECT with positional parameters) is wrapped as a
// subquery; sorting, filtering and grouping are added around it in SQL. Column
// names come only from the statement's own result columns and go into the SQL
// as quoted identifiers; filter values are always bound. Every order ends with
// the key column, so windows never overlap or skip rows.
//
// Grouped by one column, the shown rows are one group row per distinct value
// (from a GROUP BY) followed, for an expanded group, by its members; members
// of a collapsed group are never read. At most maxWindows windows of
// windowRows rows are kept; older ones are dropped.
//
// Main thread of the connection; SQLite's exceptions pass through (a damaged
// file marks the connection's folder first, as every read of the engine
// does), a column name that is not in the list raises std::invalid_argument.
#pragma once

#include "host/engine/database/Dm_ReadersMain.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class TDbConnection;

struct TPagedSql {
    std::string sql;
    std::vector<TDbValue> params;
};

enum class TFilterOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Like, IsNull, IsNotNull };

struct TFilterCondition {
    std::string column;
    TFilterOp op = TFilterOp::Equal;
    TDbValue value;
};

struct TSortColumn {
    std::string column;
    bool descending = false;
};

class TPagedQuery {
public:
    TPagedQuery(TDbConnection& db, std::string keyColumn, std::size_t windowRows = 200, std::size_t maxWindows = 6);

    // Sets the statement; an open query is reopened with it.
    void SetSql(TPagedSql sql);
    const TPagedSql& Sql() const { return sql_; }
    const std::string& KeyColumn() const { return keyColumn_; }
    TDbConnection& Connection() const { return db_; }

    // Open reads the result columns, the counts and the groups.
    void Open();
    void Close();
    bool Active() const { return active_; }
    // Close and open again; sorting, filter, grouping and the expanded
    // groups stay.
    void Refresh();

    // The result columns of the statement (valid while open).
    const std::vector<std::string>& Columns() const { return columns_; }
    // -1 when absent (case-insensitive). Each name is looked up once per
    // opening: the grid asks for every cell it shows.
    int ColumnIndex(const std::string& name) const;

    // Each takes effect at once on an open query.
    void SetSort(std::vector<TSortColumn> sort);
    const std::vector<TSortColumn>& Sort() const { return sort_; }
    void SetFilter(std::vector<TFilterCondition> filter);
    const std::vector<TFilterCondition>& Filter() const { return filter_; }
    // Empty: not grouped. Groups start collapsed.
    void SetGroupColumn(const std::string& column);
    const std::string& GroupColumn() const { return groupColumn_; }
    bool Grouped() const { return !groupColumn_.empty(); }

    // Data rows that pass the filter.
    std::int64_t RecordCount() const { return recordCount_; }
    // Rows shown: the data rows, or group rows and the members of expanded groups.
    std::int64_t RowCount() const { return rowCount_; }

    bool IsGroupRow(std::int64_t row) const;
    // The group of a shown row (the group row itself or one of its members); -1 ungrouped.
    int GroupOfRow(std::int64_t row) const;
    // The values of a shown data row; empty for a group row or a row out of range.
    const std::vector<TDbValue>& Row(std::int64_t row);
    TDbValue Key(std::int64_t row);

    int GroupCount() const { return static_cast<int>(groups_.size()); }
    const TDbValue& GroupValue(int group) const { return groups_.at(group).value; }
    std::int64_t GroupSize(int group) const { return groups_.at(group).count; }
    bool Expanded(int group) const { return groups_.at(group).expanded; }
    std::int64_t GroupRow(int group) const { return groupStart_.at(group); }
    void SetExpanded(int group, bool expanded);
    void SetAllExpanded(bool expanded);

    // Where the key's row is: its group (-1 ungrouped) and its position
    // among the group's members (or among all rows); nothing changes.
    struct TKeyPlace {
        int group = -1;
        std::int64_t position = 0;
    };
    std::optional<TKeyPlace> LocateKey(const TDbValue& key) const;
    // The shown row of the key (its group is expanded first), or -1.
    std::int64_t FindKey(const TDbValue& key);

    // Steps through the data rows in shown order with one statement, without
    // keeping them: all rows, or only the members of one group. Returning
    // false from row stops.
    void Scan(int group, const std::function<bool(const std::vector<TDbValue>&)>& row) const;
    void ScanAll(const std::function<bool(const std::vector<TDbValue>&)>& row) const;

    // Rows held in windows now and at most since opening; windows read.
    std::size_t HeldRows() const;
    std::size_t PeakHeldRows() const { return peakHeld_; }
    std::size_t WindowReads() const { return windowReads_; }

private:
    struct TGroup {
        TDbValue value;
        std::int64_t count = 0;
        bool expanded = false;
    };
    struct TWindow {
        std::vector<std::vector<TDbValue>> rows;
    };
    // (group or -1, window number)
    using TWindowId = std::pair<int, std::int64_t>;

    // One step of a read, with the record-lock retry.
    bool Step(SQLite::Statement& q) const;
    std::string Quoted(const std::string& column) const;
    std::string Source() const;
    std::string Where(std::vector<TDbValue>& params) const;
    std::string OrderBy(bool withGroup) const;
    void ReadCounts();
    void Relayout();
    void DropWindows();
    const TWindow& WindowOf(int group, std::int64_t window);

    TDbConnection& db_;
    std::string keyColumn_;
    std::size_t windowRows_;
    std::size_t maxWindows_;
    TPagedSql sql_;
    bool active_ = false;
    std::vector<std::string> columns_;
    // ColumnIndex's answers by the name as asked, for the columns as read.
    mutable std::unordered_map<std::string, int> columnIndexes_;
    std::vector<TSortColumn> sort_;
    std::vector<TFilterCondition> filter_;
    std::string groupColumn_;
    std::int64_t recordCount_ = 0;
    std::int64_t rowCount_ = 0;
    std::vector<TGroup> groups_;
    std::vector<std::int64_t> groupStart_;
    std::map<TWindowId, TWindow> windows_;
    std::list<TWindowId> recent_;  // most recent first
    std::size_t peakHeld_ = 0;
    std::size_t windowReads_ = 0;
};

}  // namespace engine
