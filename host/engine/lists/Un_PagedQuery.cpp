/*
 * Shows the result of an SQL statement as a numbered list of rows, of which only a few windows are
 * held in memory. The statement is wrapped as a subquery, and filter, order and grouping are added
 * around it. Open reads the columns and counts; from the counts Relayout works out which row
 * numbers are group rows and which are members. Row turns a row number into a group, a window and
 * a place in it, and WindowOf reads that window if it is not held. Changing the sort, filter or
 * grouping of an open list counts again and drops the windows.
 */
#include "host/engine/lists/Un_PagedQuery.h"

#include "host/engine/database/Un_DbConnection.h"

#include <algorithm>
#include <stdexcept>
#include <strings.h>

namespace engine {

namespace {

std::vector<TDbValue> RowOf(SQLite::Statement& q) {
    std::vector<TDbValue> row;
    row.reserve(q.getColumnCount());
    for (int c = 0; c < q.getColumnCount(); ++c) row.push_back(ValueOf(q.getColumn(c)));
    return row;
}

// Adds the value and returns its numbered placeholder, so number and position always agree. Behind
// a statement with two parameters of its own, the first filter value becomes ?3.
std::string Param(std::vector<TDbValue>& params, TDbValue v) {
    params.push_back(std::move(v));
    return "?" + std::to_string(params.size());
}

// Row returns a reference, so its empty answer has to be an object that outlives the call.
const std::vector<TDbValue> kNoRow;

}  // namespace

bool TPagedQuery::Step(SQLite::Statement& q) const {
    try {
        return RetryRecordLock([&] { return q.executeStep(); });
    } catch (const SQLite::Exception& e) {
        NoteDatabaseError(db_.Directory(), e);
        throw;
    }
}

TPagedQuery::TPagedQuery(TDbConnection& db, std::string keyColumn, std::size_t windowRows, std::size_t maxWindows)
    : db_(db), keyColumn_(std::move(keyColumn)), windowRows_(std::max<std::size_t>(windowRows, 1)),
      maxWindows_(std::max<std::size_t>(maxWindows, 1)) {}

void TPagedQuery::SetSql(TPagedSql sql) {
    const bool wasActive = active_;
    Close();
    sql_ = std::move(sql);
    if (wasActive) Open();
}

// Compares names without regard to ASCII case and remembers the answer, a miss (-1) included. The
// memory is valid for one set of columns, which is why Open clears it together with columns_.
int TPagedQuery::ColumnIndex(const std::string& name) const {
    if (const auto known = columnIndexes_.find(name); known != columnIndexes_.end()) return known->second;
    int index = -1;
    for (std::size_t i = 0; i < columns_.size() && index < 0; ++i)
        if (strcasecmp(columns_[i].c_str(), name.c_str()) == 0) index = static_cast<int>(i);
    columnIndexes_.emplace(name, index);
    return index;
}

// The quoted name is taken from the statement's own columns and not from the caller, so a column
// name that is not in the list ends in an exception and never reaches the SQL.
std::string TPagedQuery::Quoted(const std::string& column) const {
    const int i = ColumnIndex(column);
    if (i < 0) throw std::invalid_argument("The list has no column " + column);
    return QuoteSqlIdentifier(columns_[i]);
}

// As a subquery, the statement's computed columns and aliases can be filtered and sorted by name
// like real ones.
std::string TPagedQuery::Source() const { return "(" + sql_.sql + ") AS Q"; }

// Starts params afresh with the statement's own values, so it must be called before any other
// Param on the same list; values added earlier would be lost. A null value with Equal matches no
// row, as SQL comparisons with NULL are not true; IsNull is there for that.
std::string TPagedQuery::Where(std::vector<TDbValue>& params) const {
    params = sql_.params;
    std::string w;
    for (const TFilterCondition& f : filter_) {
        const std::string c = Quoted(f.column);
        std::string term;
        switch (f.op) {
            case TFilterOp::Equal: term = c + "=" + Param(params, f.value); break;
            case TFilterOp::NotEqual: term = c + "<>" + Param(params, f.value); break;
            case TFilterOp::Less: term = c + "<" + Param(params, f.value); break;
            case TFilterOp::LessOrEqual: term = c + "<=" + Param(params, f.value); break;
            case TFilterOp::Greater: term = c + ">" + Param(params, f.value); break;
            case TFilterOp::GreaterOrEqual: term = c + ">=" + Param(params, f.value); break;
            case TFilterOp::Like: term = c + " LIKE " + Param(params, f.value); break;
            case TFilterOp::IsNull: term = c + " IS NULL"; break;
            case TFilterOp::IsNotNull: term = c + " IS NOT NULL"; break;
        }
        w += (w.empty() ? " WHERE (" : " AND (") + term + ")";
    }
    return w;
}

// The key always comes last, which gives rows with equal sort values a fixed order. Without it,
// two window reads could order such rows differently and show one twice and another not at all.
std::string TPagedQuery::OrderBy(bool withGroup) const {
    std::string o;
    auto add = [&](const std::string& term) { o += (o.empty() ? "" : ", ") + term; };
    if (withGroup && Grouped()) {
        bool desc = false;
        for (const TSortColumn& s : sort_)
            if (strcasecmp(s.column.c_str(), groupColumn_.c_str()) == 0) desc = s.descending;
        add(Quoted(groupColumn_) + (desc ? " DESC" : ""));
    }
    for (const TSortColumn& s : sort_) add(Quoted(s.column) + (s.descending ? " DESC" : ""));
    // Ties run the way of the list: in a newest-first list the row added
    // last comes first.
    add(Quoted(keyColumn_) + (!sort_.empty() && sort_.front().descending ? " DESC" : ""));
    return o;
}

void TPagedQuery::Open() {
    if (active_) return;
    // LIMIT 0 is enough to learn the column names; the statement is only prepared, never stepped,
    // so no values need binding.
    SQLite::Statement q(db_.Db(), "SELECT * FROM " + Source() + " LIMIT 0");
    columns_.clear();
    columnIndexes_.clear();
    for (int c = 0; c < q.getColumnCount(); ++c) columns_.emplace_back(q.getColumnName(c));
    if (ColumnIndex(keyColumn_) < 0) {
        columns_.clear();
        columnIndexes_.clear();
        throw std::invalid_argument("The list has no key column " + keyColumn_);
    }
    active_ = true;
    // Counting can still fail, for instance on a filter set before opening that names an unknown
    // column. Close then puts the list back to inactive with no rows.
    try {
        ReadCounts();
    } catch (...) {
        Close();
        throw;
    }
}

void TPagedQuery::Close() {
    active_ = false;
    DropWindows();
    recordCount_ = rowCount_ = 0;
    groupStart_.clear();
}

// Reads the data again and keeps the open groups open. They are matched by value, because added or
// deleted rows can shift a group's index.
void TPagedQuery::Refresh() {
    if (!active_) return;
    std::vector<TDbValue> expanded;
    for (const TGroup& g : groups_)
        if (g.expanded) expanded.push_back(g.value);
    Close();
    Open();
    for (TGroup& g : groups_) g.expanded = std::find(expanded.begin(), expanded.end(), g.value) != expanded.end();
    Relayout();
}

void TPagedQuery::ReadCounts() {
    DropWindows();
    std::vector<TDbValue> params;
    const std::string where = Where(params);
    {
        SQLite::Statement q(db_.Db(), "SELECT COUNT(*) FROM " + Source() + where);
        BindValues(q, params);
        Step(q);
        recordCount_ = q.getColumn(0).getInt64();
    }
    // The former groups are kept aside to carry their expanded state over by value; a group that
    // was not there before starts collapsed.
    std::vector<TGroup> old;
    old.swap(groups_);
    if (Grouped()) {
        const std::string g = Quoted(groupColumn_);
        bool desc = false;
        for (const TSortColumn& s : sort_)
            if (strcasecmp(s.column.c_str(), groupColumn_.c_str()) == 0) desc = s.descending;
        SQLite::Statement q(db_.Db(), "SELECT " + g + ", COUNT(*) FROM " + Source() + where + " GROUP BY " + g +
                                          " ORDER BY " + g + (desc ? " DESC" : ""));
        BindValues(q, params);
        while (Step(q)) {
            TGroup group{ValueOf(q.getColumn(0)), q.getColumn(1).getInt64(), false};
            for (const TGroup& o : old)
                if (o.value == group.value) group.expanded = o.expanded;
            groups_.push_back(std::move(group));
        }
    }
    Relayout();
}

// Gives each group one row for its caption and, when expanded, one per member. An expanded group
// of 3 followed by a collapsed group of 2 starts at rows 0 and 4, and the list has 5 rows.
void TPagedQuery::Relayout() {
    DropWindows();
    groupStart_.clear();
    if (!Grouped()) {
        rowCount_ = recordCount_;
        return;
    }
    std::int64_t r = 0;
    for (const TGroup& g : groups_) {
        groupStart_.push_back(r);
        r += 1 + (g.expanded ? g.count : 0);
    }
    rowCount_ = r;
}

void TPagedQuery::SetSort(std::vector<TSortColumn> sort) {
    // All columns are checked before sort_ is replaced, so an unknown one throws and leaves the
    // former order in force.
    for (const TSortColumn& s : sort)
        if (active_) Quoted(s.column);
    sort_ = std::move(sort);
    if (active_) ReadCounts();
}

void TPagedQuery::SetFilter(std::vector<TFilterCondition> filter) {
    for (const TFilterCondition& f : filter)
        if (active_) Quoted(f.column);
    filter_ = std::move(filter);
    if (active_) ReadCounts();
}

void TPagedQuery::SetGroupColumn(const std::string& column) {
    if (active_ && !column.empty()) Quoted(column);
    // Values of another column say nothing about these groups, so their expanded state must not be
    // carried over. Setting the same column again keeps it.
    if (strcasecmp(column.c_str(), groupColumn_.c_str()) != 0) groups_.clear();
    groupColumn_ = column;
    if (active_) ReadCounts();
}

bool TPagedQuery::IsGroupRow(std::int64_t row) const {
    if (!Grouped() || row < 0 || row >= rowCount_) return false;
    const int g = GroupOfRow(row);
    return g >= 0 && groupStart_[g] == row;
}

// Finds the last group starting at or before the row. With starts 0 and 4, row 3 gives upper_bound
// at index 1 and so group 0; row 4 gives group 1.
int TPagedQuery::GroupOfRow(std::int64_t row) const {
    if (!Grouped() || groupStart_.empty() || row < 0 || row >= rowCount_) return -1;
    const auto it = std::upper_bound(groupStart_.begin(), groupStart_.end(), row);
    return static_cast<int>(it - groupStart_.begin()) - 1;
}

// Empty for a group row, a row out of range and a closed list. With windows of 100 rows and a
// group starting at row 5, row 208 is member 202: window 2, place 2. The reference points into the
// held windows, so a later call that drops the window ends its life; copy what must last.
const std::vector<TDbValue>& TPagedQuery::Row(std::int64_t row) {
    if (!active_ || row < 0 || row >= rowCount_) return kNoRow;
    int group = -1;
    std::int64_t member = row;
    if (Grouped()) {
        group = GroupOfRow(row);
        if (group < 0 || groupStart_[group] == row) return kNoRow;
        member = row - groupStart_[group] - 1;
    }
    const std::int64_t w = member / static_cast<std::int64_t>(windowRows_);
    const TWindow& window = WindowOf(group, w);
    const std::size_t i = static_cast<std::size_t>(member % static_cast<std::int64_t>(windowRows_));
    return i < window.rows.size() ? window.rows[i] : kNoRow;
}

TDbValue TPagedQuery::Key(std::int64_t row) {
    const auto& r = Row(row);
    const int k = ColumnIndex(keyColumn_);
    if (r.empty() || k < 0) return std::monostate{};
    return r[k];
}

// Windows are numbered within their group, or over the whole list with group -1, so the id needs
// both parts. recent_ holds the same ids as windows_, the latest used first.
const TPagedQuery::TWindow& TPagedQuery::WindowOf(int group, std::int64_t window) {
    const TWindowId id{group, window};
    if (auto it = windows_.find(id); it != windows_.end()) {
        recent_.remove(id);
        recent_.push_front(id);
        return it->second;
    }
    // Makes room before reading by dropping the window unused for longest, so the number held
    // stays within maxWindows_.
    while (windows_.size() >= maxWindows_ && !recent_.empty()) {
        windows_.erase(recent_.back());
        recent_.pop_back();
    }
    std::vector<TDbValue> params;
    std::string sql = "SELECT * FROM " + Source() + Where(params);
    if (group >= 0) {
        // IS instead of = because the group value may be NULL, and = would then find none of its
        // members.
        const std::string term = Quoted(groupColumn_) + " IS " + Param(params, groups_[group].value);
        sql += (filter_.empty() ? " WHERE (" : " AND (") + term + ")";
    }
    sql += " ORDER BY " + OrderBy(false) + " LIMIT " + std::to_string(windowRows_) + " OFFSET " +
           std::to_string(window * static_cast<std::int64_t>(windowRows_));
    SQLite::Statement q(db_.Db(), sql);
    BindValues(q, params);
    TWindow w;
    w.rows.reserve(windowRows_);
    while (Step(q)) w.rows.push_back(RowOf(q));
    ++windowReads_;
    auto& slot = windows_[id];
    slot = std::move(w);
    recent_.push_front(id);
    peakHeld_ = std::max(peakHeld_, HeldRows());
    return slot;
}

void TPagedQuery::DropWindows() {
    windows_.clear();
    recent_.clear();
}

std::size_t TPagedQuery::HeldRows() const {
    std::size_t n = 0;
    for (const auto& [id, w] : windows_) n += w.rows.size();
    return n;
}

void TPagedQuery::SetExpanded(int group, bool expanded) {
    TGroup& g = groups_.at(group);
    if (g.expanded == expanded) return;
    g.expanded = expanded;
    Relayout();
}

void TPagedQuery::SetAllExpanded(bool expanded) {
    for (TGroup& g : groups_) g.expanded = expanded;
    Relayout();
}

// Finds the place of a key without reading the rows before it into memory. The inner query numbers
// the filtered rows in the same order as the windows, and only the outer one picks the key;
// picking it inside would make every number 1. No place is returned for a null key, a key the
// filter hides, or one whose group is not among those counted.
std::optional<TPagedQuery::TKeyPlace> TPagedQuery::LocateKey(const TDbValue& key) const {
    if (!active_ || std::holds_alternative<std::monostate>(key)) return std::nullopt;
    std::vector<TDbValue> params;
    const std::string where = Where(params);
    const std::string k = Quoted(keyColumn_);
    std::string sql;
    if (Grouped())
        sql = "SELECT G__, RN__ FROM (SELECT " + k + " AS K__, " + Quoted(groupColumn_) +
              " AS G__, ROW_NUMBER() OVER (PARTITION BY " + Quoted(groupColumn_) + " ORDER BY " + OrderBy(false) +
              ") AS RN__ FROM " + Source() + where + ") WHERE K__=";
    else
        sql = "SELECT NULL, RN__ FROM (SELECT " + k + " AS K__, ROW_NUMBER() OVER (ORDER BY " + OrderBy(false) +
              ") AS RN__ FROM " + Source() + where + ") WHERE K__=";
    sql += Param(params, key) + " LIMIT 1";
    SQLite::Statement q(db_.Db(), sql);
    BindValues(q, params);
    if (!Step(q)) return std::nullopt;
    TKeyPlace place;
    // ROW_NUMBER counts from 1, positions from 0.
    place.position = q.getColumn(1).getInt64() - 1;
    if (!Grouped()) return place;
    const TDbValue g = ValueOf(q.getColumn(0));
    for (int i = 0; i < GroupCount(); ++i)
        if (groups_[i].value == g) {
            place.group = i;
            return place;
        }
    return std::nullopt;
}

std::int64_t TPagedQuery::FindKey(const TDbValue& key) {
    const std::optional<TKeyPlace> place = LocateKey(key);
    if (!place) return -1;
    if (place->group < 0) return place->position;
    // A member has a row number only while its group is expanded. If it is already open this
    // changes nothing and keeps the windows. Position 2 in a group starting at row 4 is then row
    // 7, the extra 1 being the caption.
    SetExpanded(place->group, true);
    return groupStart_[place->group] + 1 + place->position;
}

// Streams the rows with a single statement and leaves the windows alone, so a long export does not
// push out what the list is showing. Collapsed groups are read too. With group -1 the order puts
// the group column first, so that members of a group arrive together. Returning false from row
// ends the scan.
void TPagedQuery::Scan(int group, const std::function<bool(const std::vector<TDbValue>&)>& row) const {
    if (!active_) return;
    std::vector<TDbValue> params;
    std::string sql = "SELECT * FROM " + Source() + Where(params);
    if (group >= 0) {
        const std::string term = Quoted(groupColumn_) + " IS " + Param(params, groups_.at(group).value);
        sql += (filter_.empty() ? " WHERE (" : " AND (") + term + ")";
    }
    sql += " ORDER BY " + OrderBy(group < 0);
    SQLite::Statement q(db_.Db(), sql);
    BindValues(q, params);
    while (Step(q))
        if (!row(RowOf(q))) return;
}

void TPagedQuery::ScanAll(const std::function<bool(const std::vector<TDbValue>&)>& row) const { Scan(-1, row); }

}  // namespace engine
