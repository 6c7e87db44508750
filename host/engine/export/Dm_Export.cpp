/*
 * Turns the stored meter readouts into the rows of an export. TDmExport::BuildQuery picks one of
 * four SQL layouts for a setup and defines the fields; SetDateRange binds the period; the Fill
 * methods load temporary work tables, which must happen before the result is opened.
 * ChooseSingleLineResult then decides, for counters side by side, between joining the value table
 * once per counter and merging a second sorted statement into the rows. TExportQuery runs the
 * chosen SQL row by row, and after each row its OnCalcFields callback computes local time, value
 * text and counter name. One thread uses a module and its connection.
 */
#include "host/engine/export/Dm_Export.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/database/Un_NameLease.h"
#include "host/engine/export/Un_ValueToText.h"
#include "host/engine/gridexport/Un_GridExportValue.h"

namespace engine {

namespace {

// Date ranges and the stamps in the work table names come from this interface, so they follow
// whichever clock is handed to TDmExport.
class TSystemExportClock : public IExportClock {
public:
    double LocalNow() const override { return mrapi::UTCToLocalTime(mrapi::UTCNow()); }
};

// The order counts. The branches of a UNION ALL are matched by position, and both take their
// leading columns from this list.
constexpr const char* kSiteColumns[] = {"SITE",   "SITENO", "STREET",  "STREETNO1", "STREETNO2",
                                        "CSTNAM", "CSTADD", "SITEMTR", "SITELCT",   "SITERMK"};

// With the alias M this gives "M.SITE AS SITE, M.SITENO AS SITENO, ...". The AS names are needed
// because fields find their result column by name, not by position.
std::string SiteColumns(const char* alias) {
    std::string s;
    for (const char* c : kSiteColumns) {
        if (!s.empty()) s += ", ";
        s += std::string(alias) + "." + c + " AS " + c;
    }
    return s;
}

// A base value in the counter's display unit; the stored value when the
// definition has no scale or shift.
std::string Scaled(const char* value, const char* cnd) {
    // Example: a stored 250 with SHIFT 50 and SCALE 4 gives (250 - 50) * 1.0 / 4 = 50. The factor
    // 1.0 forces a real division; without it SQLite would turn the integers 7 / 2 into 3. A SCALE
    // of 0 gives NULL, as SQLite divides by zero that way.
    const std::string v = value, d = cnd;
    return "CASE WHEN " + d + ".SCALE IS NULL OR " + d + ".SHIFT IS NULL THEN " + v + " ELSE (" + v + " - " +
           d + ".SHIFT) * 1.0 / " + d + ".SCALE END";
}

// Empty conditions are skipped, so a caller can pass a filter that does not apply. The list "",
// "A=1", "B=2" gives " WHERE (A=1) AND (B=2)", and a list of empty ones gives no WHERE at all. The
// brackets keep an OR inside one condition from reaching into the next.
std::string Where(const std::vector<std::string>& conditions) {
    std::string s;
    for (const auto& c : conditions) {
        if (c.empty()) continue;
        s += s.empty() ? " WHERE " : " AND ";
        s += "(" + c + ")";
    }
    return s;
}

// The values 3 and 7 give "3,7". The entries are integers, so the text needs no quoting. An empty
// list gives an empty text, which the callers replace by a condition that is never true.
std::string CommaList(const std::vector<std::int32_t>& ids) {
    std::string s;
    for (auto id : ids) {
        if (!s.empty()) s += ",";
        s += std::to_string(id);
    }
    return s;
}

// Binds the parameter when the statement has it.
void BindIfPresent(sqlite3_stmt* st, const std::string& name, const TExportValue& value) {
    const int index = sqlite3_bind_parameter_index(st, name.c_str());
    // One parameter list serves the row statement and the values statement, and some layouts have
    // no date range. A name the statement does not use is therefore skipped and not an error.
    if (index == 0) return;
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&value))
        rc = sqlite3_bind_int64(st, index, *i);
    else if (const auto* t = std::get_if<std::string>(&value))
        rc = sqlite3_bind_text(st, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else if (const auto* d = std::get_if<double>(&value))
        rc = sqlite3_bind_double(st, index, *d);
    else
        rc = sqlite3_bind_null(st, index);
    if (rc != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(st), rc);
}

// FillValueTable builds its SQL with or without the date range, and the current readouts have
// none. Binding a name the statement lacks would raise an error.
void BindTimeIfPresent(SQLite::Statement& st, const char* name, double utc) {
    if (st.getIndex(name) != 0) BindTime(st, name, utc);
}

// The day must be a midnight, that is a whole number. 86'399'099 is 23 * 3600 + 59 * 60 + 59 = 86
// 399 seconds in milliseconds, plus 99.
double EndOfDay(double day) {
    // 23:59:59 and 99 ms: the end of a range day as the stored ranges have it.
    return mrapi::MillisecondsToDateTime(mrapi::DateTimeToMilliseconds(day) + 86'399'099);
}

double EncodeDate(int year, int month, int day) {
    mrapi::TDateTimeParts p;
    p.year = year;
    p.month = month;
    p.day = day;
    return mrapi::EncodeDateTime(p);
}

}  // namespace

const IExportClock& SystemExportClock() {
    // Lives until the program ends, so a module may keep a reference to it for its whole life.
    static const TSystemExportClock clock;
    return clock;
}

// ---------------------------------------------------------------------------

TExportQuery::TExportQuery(std::string name) : name_(std::move(name)) {}
TExportQuery::~TExportQuery() = default;

// An open statement belongs to the old text, so the query is closed first. SetPivot, ClearFields
// and AddField do the same, because the values and column numbers of an open result are held by
// field position. Parameters are kept.
void TExportQuery::SetSql(std::string sql) {
    Close();
    sql_ = std::move(sql);
}

void TExportQuery::SetPivot(std::optional<TExportPivot> pivot) {
    Close();
    pivot_ = std::move(pivot);
}

void TExportQuery::ClearFields() {
    Close();
    fields_.clear();
}

void TExportQuery::AddField(TExportField field) {
    Close();
    fields_.push_back(std::move(field));
}

// Ignores case and returns the first match, or -1. The lengths are compared first because
// strncasecmp alone would accept a longer name with the same beginning, such as RE_VALF_CALC for
// RE_VALF.
int TExportQuery::FieldIndex(std::string_view fieldName) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].fieldName.size() == fieldName.size() &&
            strncasecmp(fields_[i].fieldName.c_str(), fieldName.data(), fieldName.size()) == 0)
            return static_cast<int>(i);
    return -1;
}

// Replaces the value of a name already in the list. Parameters are bound in Open, so a change does
// not reach a result that is open.
void TExportQuery::SetParamInteger(const std::string& name, std::int64_t value) {
    for (auto& p : params_)
        if (p.first == name) {
            p.second = value;
            return;
        }
    params_.emplace_back(name, value);
}

void TExportQuery::SetParamTime(const std::string& name, double utc) {
    // Kept as the database's own time text, so that the comparison with stored times is made
    // between values of the same form.
    const std::string text = TimeToDbText(utc);
    for (auto& p : params_)
        if (p.first == name) {
            p.second = text;
            return;
        }
    params_.emplace_back(name, text);
}

void TExportQuery::TStatementDeleter::operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }

namespace {

// A prepared statement the caller owns; throws on an error.
sqlite3_stmt* Prepared(sqlite3* handle, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw SQLite::Exception(handle, rc);
    }
    return st;
}

// Finds a result column by its AS name, ignoring case. Open takes -1 to mean that the field reads
// as null, while NeededColumn raises an error, since the merge of a pivot cannot work without its
// keys.
int ColumnNamed(sqlite3_stmt* st, const char* name) {
    const int count = sqlite3_column_count(st);
    for (int c = 0; c < count; ++c)
        if (strcasecmp(sqlite3_column_name(st, c), name) == 0) return c;
    return -1;
}

int NeededColumn(sqlite3_stmt* st, const char* name) {
    const int c = ColumnNamed(st, name);
    if (c < 0) throw std::logic_error(std::string("The export result has no column ") + name);
    return c;
}

}  // namespace

void TExportQuery::Open(TDbConnection& db) {
    Close();
    sqlite3* handle = db.Db().getHandle();
    // The row statement stays in this local until it and the values statement are ready. If
    // preparing or binding fails, statement_ is still null and the query counts as closed.
    std::unique_ptr<sqlite3_stmt, TStatementDeleter> st(Prepared(handle, sql_));
    for (const auto& [name, value] : params_) BindIfPresent(st.get(), name, value);
    // -1 marks a field with no column of its own in the row statement. That holds for calculated
    // fields and, with a pivot, for the fields of each counter, such as RE_VALF0, which
    // ReadPivotRow fills from the values statement.
    columns_.assign(fields_.size(), -1);
    for (std::size_t f = 0; f < fields_.size(); ++f)
        if (fields_[f].kind == TExportFieldKind::Data) columns_[f] = ColumnNamed(st.get(), fields_[f].fieldName.c_str());
    if (pivot_) {
        valuesStatement_.reset(Prepared(handle, pivot_->valuesSql));
        sqlite3_stmt* v = valuesStatement_.get();
        for (const auto& [name, value] : params_) BindIfPresent(v, name, value);
        // The order must follow the members of TPivotColumns: two keys of the row statement, the
        // same two keys of the values statement, then counter, value type, number, text and unit.
        pivotColumns_ = {NeededColumn(st.get(), "ROWSEQ"), NeededColumn(st.get(), "ROWSUB"),
                         NeededColumn(v, "ROWSEQ"),        NeededColumn(v, "ROWSUB"),
                         NeededColumn(v, "PIVOT_CND"),     NeededColumn(v, "PIVOT_VALTYPE"),
                         NeededColumn(v, "PIVOT_VALF"),    NeededColumn(v, "PIVOT_VALS"),
                         NeededColumn(v, "PIVOT_UNT")};
    }
    statement_ = std::move(st);
    // Rewind runs the statements up to the first row, so an SQL error at run time appears here.
    // The query is then closed again before the error goes on.
    try {
        Rewind();
    } catch (...) {
        Close();
        throw;
    }
}

void TExportQuery::Close() {
    statement_.reset();
    valuesStatement_.reset();
    // Without this a later Rewind of a newly opened result would believe it is on the first row
    // already and would not run it.
    atFirstRow_ = false;
    valuePending_ = false;
    values_.clear();
    eof_ = true;
}

void TExportQuery::Rewind() {
    if (!statement_) {
        eof_ = true;
        return;
    }
    if (atFirstRow_) {
        // Still on the first row: running a sorted result again would sort
        // it again. The row is read afresh, as a new run would; a pivoted
        // row's values were taken from values already passed.
        if (!eof_ && !pivot_) ReadRow();
        return;
    }
    // A reset keeps the bound parameters, so the same range runs again from the start.
    sqlite3_reset(statement_.get());
    if (valuesStatement_) {
        sqlite3_reset(valuesStatement_.get());
        // The values statement runs one row ahead of the merge: valuePending_ says that it stands
        // on a value no row has taken yet. ReadPivotRow relies on this for the first row.
        valuePending_ = Step(valuesStatement_.get());
    }
    // Next returns at once while eof_ is set, so it must be cleared first. Next also clears
    // atFirstRow_, which is why that flag is set only after the call. With an empty result Next
    // sets eof_ again, and a further Rewind leaves it so.
    eof_ = false;
    Next();
    atFirstRow_ = true;
}

bool TExportQuery::Step(sqlite3_stmt* st) {
    // Static, so the text is built once and not again for each row of a large export.
    static const std::string what = "the export result";
    return RetryRecordLock(
        [st] {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            throw SQLite::Exception(sqlite3_db_handle(st), rc);
        },
        what);
}

void TExportQuery::Next() {
    atFirstRow_ = false;
    if (eof_) return;
    if (!Step(statement_.get())) {
        eof_ = true;
        // Past the last row the list keeps its full length with null values, so reading a field by
        // its index stays within bounds. Further calls change nothing.
        values_.assign(fields_.size(), TExportValue{});
        return;
    }
    if (pivot_)
        ReadPivotRow();
    else
        ReadRow();
}

namespace {

// The column's value as the field's type reads it, reusing a held text's
// storage: a large export reads the same fields many times. The value
// interface does not lock the connection again for type, text and size.
void ReadValue(sqlite3_value* column, TExportFieldType type, TExportValue& value) {
    if (type == TExportFieldType::Text) {
        // A NULL has no text: one call less per value than asking the type.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
        if (text == nullptr) {
            value = std::monostate{};
            return;
        }
        // The size is asked for after the text: fetching the text may convert the value, and only
        // then does the byte count belong to it.
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(column));
        if (auto* held = std::get_if<std::string>(&value))
            held->assign(text, size);
        else
            value.emplace<std::string>(text, size);
        return;
    }
    // The type is asked before any conversion, because SQLite does not define the reported type of
    // a value after it has been converted.
    if (sqlite3_value_type(column) == SQLITE_NULL) {
        value = std::monostate{};
        return;
    }
    switch (type) {
        case TExportFieldType::Text:  // read above
            break;
        case TExportFieldType::Integer:
            value = static_cast<std::int64_t>(sqlite3_value_int64(column));
            break;
        case TExportFieldType::Float:
            value = sqlite3_value_double(column);
            break;
        case TExportFieldType::DateTime: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
            value = DbTextToTime(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(column))));
            break;
        }
    }
}

}  // namespace

void TExportQuery::ReadColumns() {
    // Each value is taken once from the statement; one thread uses the
    // module's connection.
    sqlite3_stmt* st = statement_.get();
    values_.resize(fields_.size());
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        const int c = columns_[f];
        // Setting null here also removes what the last row left behind. The calculation skips a
        // counter without a value, and a pivot sets only the values that exist; the old text would
        // otherwise show again in this row.
        if (c < 0)
            values_[f] = std::monostate{};
        else
            ReadValue(sqlite3_column_value(st, c), fields_[f].type, values_[f]);
    }
}

// The columns come first, because the callback computes its fields from them.
void TExportQuery::ReadRow() {
    ReadColumns();
    if (OnCalcFields) OnCalcFields(*this);
}

// Merges two statements sorted by the same keys (ROWSEQ, ROWSUB) in one pass. Example: for row
// (5,0) with the values (4,0), (5,0), (5,0), (6,0) still to come, the first is skipped, the next
// two go into their slots and the last stays pending for a later row. A row without values leaves
// its counter fields null.
void TExportQuery::ReadPivotRow() {
    ReadColumns();
    sqlite3_stmt* row = statement_.get();
    sqlite3_stmt* v = valuesStatement_.get();
    const TPivotColumns& pc = pivotColumns_;
    const std::int64_t seq = sqlite3_column_int64(row, pc.seq), sub = sqlite3_column_int64(row, pc.sub);
    // The values of rows passed over (none where both statements agree)
    // are skipped; then the row's own go into their slots.
    while (valuePending_) {
        const std::int64_t valueSeq = sqlite3_column_int64(v, pc.valueSeq);
        const std::int64_t valueSub = sqlite3_column_int64(v, pc.valueSub);
        // This value belongs to a later row. It must stay unread, since the values statement
        // cannot step back.
        if (valueSeq > seq || (valueSeq == seq && valueSub > sub)) break;
        if (valueSeq == seq && valueSub == sub) {
            const std::int64_t counter = sqlite3_column_int64(v, pc.counter);
            for (const TExportPivot::TSlot& slot : pivot_->counterSlots) {
                if (slot.counter != counter) continue;
                // A field index of -1 is skipped. The value is read by the type of the target
                // field, not by the type the values statement reports.
                const auto put = [&](int field, int column) {
                    if (field >= 0)
                        ReadValue(sqlite3_column_value(v, column), fields_[static_cast<std::size_t>(field)].type,
                                  values_[static_cast<std::size_t>(field)]);
                };
                put(slot.valueType, pc.valueType);
                put(slot.number, pc.number);
                put(slot.text, pc.text);
                put(slot.unit, pc.unit);
                break;
            }
        }
        valuePending_ = Step(v);
    }
    if (OnCalcFields) OnCalcFields(*this);
}

// An unknown field and a closed query both give a shared null value. The reference is to the
// current row's storage, so it shows another value after the next step.
const TExportValue& TExportQuery::Value(std::string_view fieldName) const {
    static const TExportValue null;
    const int i = FieldIndex(fieldName);
    return i < 0 || values_.empty() ? null : values_[static_cast<std::size_t>(i)];
}

std::string TExportQuery::DisplayText(std::size_t field) const {
    std::string text;
    DisplayTextInto(field, text);
    return text;
}

// Writes into the caller's string so that its storage is reused from cell to cell. The query must
// be open and the field index valid; neither is checked.
void TExportQuery::DisplayTextInto(std::size_t field, std::string& text) const {
    const TExportValue& v = values_[field];
    if (const auto* t = std::get_if<std::string>(&v)) {
        text.assign(*t);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        char buf[24];
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*i));
        text.assign(buf, static_cast<std::size_t>(n));
    } else if (const auto* d = std::get_if<double>(&v)) {
        if (fields_[field].type == TExportFieldType::DateTime) {
            // Neighbouring rows often carry the same time, so the last text is kept and made again
            // only when the value differs.
            if (!shownTimeValid_ || shownTime_ != *d) {
                shownTimeText_ = ValueToText(4, {}, *d);
                shownTime_ = *d;
                shownTimeValid_ = true;
            }
            text.assign(shownTimeText_);
            return;
        }
        char buf[64];
        // Fifteen digits hide the rounding noise of binary fractions: 0.1 prints as 0.1, where
        // seventeen digits would print 0.10000000000000001.
        const int n = std::snprintf(buf, sizeof buf, "%.15g", *d);
        text.assign(buf, static_cast<std::size_t>(n));
    } else {
        text.clear();
    }
}

// Tells CellValue which two fields hold the type and the number behind a calculated value text.
// Without the link the cell gets no typed value.
void TExportQuery::LinkValueText(int field, int valueTypeField, int numberField) {
    if (field < 0) return;
    fields_[static_cast<std::size_t>(field)].valueTypeField = valueTypeField;
    fields_[static_cast<std::size_t>(field)].numberField = numberField;
}

// Gives a cell its typed value beside the text shown. Numbers and date-times are typed by the
// field itself, a value text by the fields linked to it. A null, a plain text, or a value text
// whose type or number is missing gives an empty value.
TGridExportValue TExportQuery::CellValue(std::size_t field, const std::string& shownText) const {
    const TExportField& f = fields_[field];
    const TExportValue& v = values_[field];
    if (const auto* d = std::get_if<double>(&v)) {
        if (f.type != TExportFieldType::DateTime) return NumberCellValue(*d, shownText);
        // As the value texts show a date-time: the date alone at midnight.
        return DateTimeCellValue(*d, *d == std::floor(*d) ? "%x" : "%x %X");
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) return NumberCellValue(static_cast<double>(*i), shownText);
    if (f.valueTypeField < 0 || std::holds_alternative<std::monostate>(v)) return {};
    // A value text: typed by its medium's value type as ValueToText renders it.
    const auto* type = std::get_if<std::int64_t>(&values_[static_cast<std::size_t>(f.valueTypeField)]);
    const auto* number = std::get_if<double>(&values_[static_cast<std::size_t>(f.numberField)]);
    if (type == nullptr || number == nullptr) return {};
    // The highest bit is dropped before the type is compared, so 132 (0x84) is handled as 4. Types
    // without a case here get no typed value and stay text.
    switch (*type & 0x7F) {
        case 0:
            return NumberCellValue(*number, shownText);
        case 1:
            // Cuts toward zero, so 12.9 gives 12 and -3.7 gives -3.
            return NumberCellValue(std::trunc(*number), shownText);
        case 4:
            return DateTimeCellValue(*number, *number == std::floor(*number) ? "%x" : "%x %X");
        case 5:
            return DateTimeCellValue(*number, "%X");
        case 6:
            return DateTimeCellValue(*number, "%x");
        case 7:
            return DateTimeCellValue(*number, "%d/%m");
        case 8:
            return DateTimeCellValue(*number, "%m/%Y");
        case 9:
            return DateTimeCellValue(*number, "%H:%M");
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------

TDmExport::TDmExport(const std::filesystem::path& databaseDir, const IExportClock& clock)
    : clock_(clock),
      session_("SeExport", [&clock] { return NameStamp(clock.LocalNow()); }),
      database_("DbExport", [&clock] { return NameStamp(clock.LocalNow()); }) {
    db_ = std::make_unique<TDbConnection>(session_.Name(), database_.Name(), databaseDir);
    // One thread uses a module, and so its connection.
    db_->SetUsedByOneThread(true);
    // The work tables and the sorts of a large result spill from a small
    // cache into a temporary file of the system's temporary folder, deleted
    // with the connection: memory stays flat however many rows a set has.
    db_->Exec("PRAGMA temp_store=FILE");
    // The names are fixed here once and used in each SQL text of this module; the tables
    // themselves are created later, when a Create method first runs.
    lastTable_ = "AMRWEXPLAST" + NameStamp(clock_.LocalNow());
    currentTable_ = "AMRWEXPLASTNB" + NameStamp(clock_.LocalNow());
    valueTable_ = "AMRWEXPSINGLE" + NameStamp(clock_.LocalNow());
    orderTable_ = "AMRWEXPORDER" + NameStamp(clock_.LocalNow());
    counterTable_ = "AMRWEXPCNT" + NameStamp(clock_.LocalNow());
    definitionTable_ = "AMRWEXPDEF" + NameStamp(clock_.LocalNow());
    // Each row that quExport_ reads passes through this callback. It holds this, so the module
    // must stay at its address while the query is used.
    quExport_.OnCalcFields = [this](TExportQuery& q) { QuExportCalcFields(q); };
}

TDmExport::~TDmExport() {
    // The query's statements must be finalized before their connection goes away; SQLite does not
    // close a connection cleanly while statements are left on it.
    quExport_.Close();
    // The work tables are TEMP tables of the module's own connection: they
    // go with it, without the work of dropping them one by one first.
    db_.reset();
}

void TDmExport::DeleteExportSet(std::int32_t exportSetId) { DeleteChrExpDefinition(*db_, exportSetId); }

void TDmExport::ExecWork(const std::string& sql) { db_->Exec(sql); }

// Runs its statements once in the module's life and remembers that in the caller's flag. The flag
// is set after an SQLite error too, so creation is not tried again; a fill that needs the missing
// table then raises the error. Other exceptions pass through and leave the flag unset.
void TDmExport::CreateWorkTable(bool& created, std::initializer_list<std::string> statements) {
    if (created) return;
    try {
        for (const std::string& sql : statements) ExecWork(sql);
    } catch (const SQLite::Exception&) {
        // The engine's own refusal: the fills will report what is wrong.
    }
    created = true;
}

// One row per point: the primary key on ID_MST matches the grouping in FillLastReadingTable.
void TDmExport::CreateLastReadingTable() {
    CreateWorkTable(lastCreated_, {"CREATE TEMP TABLE IF NOT EXISTS " + lastTable_ +
                                   " (ID_MST INTEGER NOT NULL PRIMARY KEY, RE_DT TIMESTAMP NOT NULL)"});
}

void TDmExport::CreateValueTable() {
    // The layouts look a value up by readout and counter together. No
    // statement looks values up by counter alone: an index on ID_CND would
    // only make every insert of the fill dearer.
    CreateWorkTable(valueCreated_,
                    {"CREATE TEMP TABLE IF NOT EXISTS " + valueTable_ +
                         " (ID_RDH INTEGER NOT NULL, ID_CND SMALLINT NOT NULL, ID_VALTYPE SMALLINT NOT NULL, "
                         "RE_VALF FLOAT, RE_VALS CHARACTER(240) NOT NULL, UNT CHARACTER(5))",
                     "CREATE INDEX IF NOT EXISTS temp.I_WEXP_RDH ON " + valueTable_ + " (ID_RDH, ID_CND)"});
}

// SEQ is SQLite's row number under another name. The fill leaves it out, so it counts up in the
// order of insertion and records the sort order for the result.
void TDmExport::CreateCurrentReadingTable() {
    // The site columns are read from the point itself.
    CreateWorkTable(currentCreated_,
                    {"CREATE TEMP TABLE IF NOT EXISTS " + currentTable_ +
                     " (SEQ INTEGER PRIMARY KEY, ID_MST INTEGER, ID_RDH INTEGER, RE_DT TIMESTAMP, "
                     "RE_MTR CHARACTER(8), RE_CST CHARACTER(15))"});
}

void TDmExport::CreateReadingOrderTable() {
    // Untyped copies: the values come back exactly as stored.
    CreateWorkTable(orderCreated_, {"CREATE TEMP TABLE IF NOT EXISTS " + orderTable_ +
                                    " (SEQ INTEGER PRIMARY KEY, ID_RDH INTEGER, RE_DT, ID_MST INTEGER, "
                                    "ID_MSTMTP INTEGER, RE_MTR, RE_CST)"});
}

// Without a rowid the rows are stored in key order. A lookup by ID_MSTMTP therefore returns the
// counters by CNDINDEX already, which lets layout A avoid a sort.
void TDmExport::CreateCounterTable() {
    // In the set's order for each meter type. The ids keep their integer
    // type, so that the joins on them search the key; the rest are untyped
    // copies, exactly as stored.
    CreateWorkTable(counterCreated_,
                    {"CREATE TEMP TABLE IF NOT EXISTS " + counterTable_ +
                     " (ID_MSTMTP INTEGER, CNDINDEX INTEGER, ID_CNT INTEGER, ID_CND INTEGER, ID_VALTYPE INTEGER, "
                     "NAME, CAPTION, UNT, SCALE, SHIFT, PRIMARY KEY (ID_MSTMTP, CNDINDEX, ID_CNT)) WITHOUT ROWID"});
}

void TDmExport::CreateDefinitionTable() {
    CreateWorkTable(definitionCreated_, {"CREATE TEMP TABLE IF NOT EXISTS " + definitionTable_ +
                                         " (ID_CND INTEGER PRIMARY KEY, ID_VALTYPE INTEGER, UNT, SCALE, SHIFT)"});
}

// The order table holds one row per readout. Points without a readout cannot appear in it, so when
// they are asked for the result is a sorted union instead. Current readouts have a work table of
// their own.
bool TDmExport::UsesReadingOrder(const TExpSetup& setup) {
    return setup.RangeType != erCurrentReadouts && !(setup.OnlyLast && setup.IncludeNonReaded);
}

// Single-line layouts need the value table unless the merge was chosen, so the answer holds only
// after ChooseSingleLineResult; BuildQuery sets pivoted_ back to false. With one row per counter,
// only the current readouts use the table.
bool TDmExport::UsesValueTable() const {
    if (!setup_) return false;
    return setup_->SingleLine ? !pivoted_ : setup_->RangeType == erCurrentReadouts;
}

// Mode 3 selects by grouping, and its filter names the alias G that this join introduces, so both
// must go into the same statement. A point in two chosen groupings then comes twice.
std::string TDmExport::SelectionJoin() const {
    return setup_ && setup_->Mode == 3 ? " INNER JOIN AMRGRPMST G ON G.ID_MST=M.ID_MST" : "";
}

// An empty text means no restriction, and "0=1" means no rows. The second is given when nothing is
// chosen or the mode is above 3, so that an empty choice never exports everything. Mode 1 with the
// IDs 4 and 9 gives "M.ID_MST IN (4,9)".
std::string TDmExport::SelectionFilter(const char* alias) const {
    if (!setup_ || setup_->Mode == 0) return {};
    if (objects_.empty() || setup_->Mode > 3) return "0=1";
    const std::string list = CommaList(objects_);
    switch (setup_->Mode) {
        case 1:
            return std::string(alias) + ".ID_MST IN (" + list + ")";
        case 2:
            return std::string(alias) + ".ID_CHN IN (" + list + ")";
        default:
            return "G.ID_GRP IN (" + list + ")";
    }
}

// Continues a FROM that already holds AMRMST as M, and leaves the parameters :RE_DT1 and :RE_DT2
// to be bound. With OnlyLast it keeps the readouts whose time equals the point's entry in the
// last-reading table, so that table must be filled first.
std::string TDmExport::ReadingJoins() const {
    if (setup_ && setup_->OnlyLast)
        return " INNER JOIN " + lastTable_ +
               " L ON L.ID_MST=M.ID_MST"
               " INNER JOIN AMRMSTMTP MM ON MM.ID_MST=L.ID_MST"
               " INNER JOIN AMRMTR T ON T.ID_MSTMTP=MM.ID_MSTMTP"
               " INNER JOIN AMRRDH H ON H.ID_MTR=T.ID_MTR AND H.RE_DT=L.RE_DT AND H.RE_DT BETWEEN :RE_DT1 "
               "AND :RE_DT2";
    return " INNER JOIN AMRMSTMTP MM ON MM.ID_MST=M.ID_MST"
           " INNER JOIN AMRMTR T ON T.ID_MSTMTP=MM.ID_MSTMTP"
           " INNER JOIN AMRRDH H ON H.ID_MTR=T.ID_MTR AND H.RE_DT BETWEEN :RE_DT1 AND :RE_DT2";
}

// Composes the SQL and the fields but runs none of the export itself. The address of the setup is
// kept and read by the later fills, so the setup must outlive them. With SingleLine, BuildFields
// reads the captions of the set in cndChrId_, which must be set by then.
void TDmExport::BuildQuery(const TExpSetup& setup) {
    setup_ = &setup;
    objects_ = ParseIdList(setup.ObjectIds);
    const bool current = setup.RangeType == erCurrentReadouts;
    const std::vector<std::int32_t>& counters = setup.CounterIds.Values();
    const std::string filter = SelectionFilter("M");
    const bool unread = !current && setup.OnlyLast && setup.IncludeNonReaded;
    // Points that have no readout in the period. NOT IN would never be true if the list held a
    // NULL; the ID_MST column of the work table is declared NOT NULL.
    const std::string unreadWhere =
        Where({filter, "M.ID_MST NOT IN (SELECT ID_MST FROM " + lastTable_ + ")"});
    std::string sql;
    if (UsesReadingOrder(setup) && !setup.SingleLine) {
        // A: one row per reading and chosen counter of the point. The readouts
        // come in order from their work table, each one's counters in order
        // from theirs: nothing is sorted. A point in two chosen groupings
        // repeats each counter.
        const std::string grouping =
            setup.Mode == 3 ? " CROSS JOIN AMRGRPMST G ON G.ID_MST=M.ID_MST AND " + filter : std::string();
        // In SQLite, CROSS JOIN also fixes the order of the loops: readouts outside, their
        // counters inside. That order is the one ORDER BY asks for. The LEFT JOIN keeps a chosen
        // counter whose value is missing, with a null value.
        sql = "SELECT " + SiteColumns("M") +
              ", R.RE_DT AS RE_DT, R.RE_MTR AS RE_MTR, R.RE_CST AS RE_CST, K.ID_VALTYPE AS ID_VALTYPE, "
              "K.CNDINDEX AS CNDINDEX, K.NAME AS NAME, K.CAPTION AS CAPTION, " +
              Scaled("V.RE_VALF", "K") + " AS RE_VALF, V.RE_VALS AS RE_VALS, K.UNT AS UNT, R.ID_RDH AS ID_RDH FROM " +
              orderTable_ + " R CROSS JOIN AMRMST M ON M.ID_MST=R.ID_MST CROSS JOIN " + counterTable_ +
              " K ON K.ID_MSTMTP=R.ID_MSTMTP" + grouping +
              " LEFT JOIN AMRRDT V ON V.ID_RDH=R.ID_RDH AND V.ID_CNT=K.ID_CNT ORDER BY R.SEQ, K.CNDINDEX";
    } else if (!current && !setup.SingleLine) {
        // A with the points without readings: one sorted union.
        sql = "SELECT " + SiteColumns("M") +
              ", H.RE_DT AS RE_DT, T.RE_MTR AS RE_MTR, T.RE_CST AS RE_CST, D.ID_VALTYPE AS ID_VALTYPE, "
              "CC.CNDINDEX AS CNDINDEX, CD.NAME AS NAME, CD.CAPTION AS CAPTION, " +
              Scaled("V.RE_VALF", "CD") +
              " AS RE_VALF, V.RE_VALS AS RE_VALS, CD.UNT AS UNT, H.ID_RDH AS ID_RDH" + " FROM AMRMST M" +
              SelectionJoin() + ReadingJoins() +
              " LEFT JOIN AMRCNT C ON C.ID_MSTMTP=MM.ID_MSTMTP"
              " INNER JOIN AMRCHRCND CC ON CC.ID_CND=C.ID_CND AND CC.ID_CHR=:ID_CHR"
              " INNER JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
              " INNER JOIN AMRMDM D ON D.ID_MDM=CD.ID_MDM"
              " LEFT JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH AND V.ID_CNT=C.ID_CNT" +
              Where({filter});
        // The points without readings need a NULL for each of the 11 columns that follow the site
        // columns, since a union matches by position. SQLite sorts NULL first, so these points
        // come before the dated rows.
        if (unread)
            sql += " UNION ALL SELECT " + SiteColumns("M") +
                   ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM AMRMST M" +
                   SelectionJoin() + unreadWhere;
        sql += " ORDER BY RE_DT, ID_RDH, SITE, CNDINDEX";
    } else if (!current) {
        // B: one row per reading, the chosen counters side by side.
        sql = "SELECT " + SiteColumns("M") + ", H.RE_DT AS RE_DT, T.RE_MTR AS RE_MTR, T.RE_CST AS RE_CST";
        std::string joins, nulls;
        // Each chosen counter joins the value table once under its own alias, RDT0, RDT1 and so
        // on. The number is the counter's position in the set, not its ID, and BuildFields uses
        // the same number in its field names.
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const std::string a = "RDT" + std::to_string(i), n = std::to_string(i);
            sql += ", " + a + ".ID_VALTYPE AS ID_VALTYPE" + n + ", " + a + ".RE_VALF AS RE_VALF" + n + ", " +
                   a + ".RE_VALS AS RE_VALS" + n + ", " + a + ".UNT AS UNT" + n;
            joins += " LEFT JOIN " + valueTable_ + " " + a + " ON " + a + ".ID_RDH=H.ID_RDH AND " + a +
                     ".ID_CND=" + std::to_string(counters[i]);
            // Four NULLs for the four columns of this counter, so that the union's second branch
            // keeps the same number of columns.
            nulls += ", NULL, NULL, NULL, NULL";
        }
        sql +=
            ", H.ID_RDH AS ID_RDH FROM AMRMST M" + SelectionJoin() + ReadingJoins() + joins + Where({filter});
        if (unread)
            sql += " UNION ALL SELECT " + SiteColumns("M") + ", NULL, NULL, NULL" + nulls +
                   ", NULL FROM AMRMST M" + SelectionJoin() + unreadWhere;
        sql += " ORDER BY RE_DT, ID_RDH, SITE";
    } else if (setup.SingleLine) {
        // C: one row per point, its newest readout's chosen counters.
        sql = "SELECT " + SiteColumns("M") + ", NB.RE_DT AS RE_DT, NB.RE_MTR AS RE_MTR, NB.RE_CST AS RE_CST";
        std::string joins;
        // The same join per counter as in layout B, but looked up by the readout the
        // current-reading table holds for the point. A counter without a value leaves its four
        // columns null.
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const std::string a = "RDT" + std::to_string(i), n = std::to_string(i);
            sql += ", " + a + ".ID_VALTYPE AS ID_VALTYPE" + n + ", " + a + ".RE_VALF AS RE_VALF" + n + ", " +
                   a + ".RE_VALS AS RE_VALS" + n + ", " + a + ".UNT AS UNT" + n;
            joins += " LEFT JOIN " + valueTable_ + " " + a + " ON " + a + ".ID_RDH=NB.ID_RDH AND " + a +
                     ".ID_CND=" + std::to_string(counters[i]);
        }
        sql += ", NB.ID_RDH AS ID_RDH FROM " + currentTable_ +
               " NB INNER JOIN AMRMST M ON M.ID_MST=NB.ID_MST" + SelectionJoin() + joins + Where({filter}) +
               " ORDER BY RE_DT, ID_RDH, SITE";
    } else {
        // D: one row per value of each point's newest readout, every counter.
        sql = "SELECT " + SiteColumns("M") +
              ", NB.RE_DT AS RE_DT, NB.RE_MTR AS RE_MTR, NB.RE_CST AS RE_CST, W.ID_VALTYPE AS ID_VALTYPE, "
              "W.RE_VALF AS RE_VALF, W.RE_VALS AS RE_VALS, W.UNT AS UNT, CD.NAME AS NAME, CD.CAPTION AS "
              "CAPTION, "
              "NB.ID_RDH AS ID_RDH FROM " +
              currentTable_ + " NB INNER JOIN AMRMST M ON M.ID_MST=NB.ID_MST" + SelectionJoin() +
              " LEFT JOIN " + valueTable_ +
              " W ON W.ID_RDH=NB.ID_RDH INNER JOIN AMRCND CD ON CD.ID_CND=W.ID_CND" + Where({filter}) +
              " ORDER BY RE_DT, ID_RDH, SITE, CD.ID_CND";
    }
    // An empty text tells ChooseSingleLineResult that this setup has no merged form, so a text
    // from an earlier setup must not remain.
    pivotSql_.clear();
    if (setup.SingleLine && (current || UsesReadingOrder(setup))) {
        // B and C side by side: the rows in the result's order, then their
        // values (only those there are) in the same order by the same keys.
        // A point in two chosen groupings gives its rows once for each.
        const std::string row = current ? "NB" : "R";
        // The row and values statements share these keys. SEQ alone would not tell apart the two
        // rows of a point in two chosen groupings, so mode 3 adds the row number of the grouping
        // entry; otherwise the second key is 0.
        const std::string keys = row + ".SEQ AS ROWSEQ, " + (setup.Mode == 3 ? "G.ROWID" : "0") + " AS ROWSUB";
        const std::string order = " ORDER BY ROWSEQ" + std::string(setup.Mode == 3 ? ", ROWSUB" : "");
        const std::string rows = current ? currentTable_ + " NB CROSS JOIN AMRMST M ON M.ID_MST=NB.ID_MST"
                                         : orderTable_ + " R CROSS JOIN AMRMST M ON M.ID_MST=R.ID_MST";
        const std::string grouping =
            setup.Mode == 3 ? " CROSS JOIN AMRGRPMST G ON G.ID_MST=M.ID_MST AND " + filter : std::string();
        const std::string site = SiteColumns("M");
        // With mode 3 the filter already stands in the grouping join and is not repeated. The
        // order table needs no filter here, since its fill has applied the selection.
        pivotSql_ = "SELECT " + site + ", " + row + ".RE_DT AS RE_DT, " + row + ".RE_MTR AS RE_MTR, " + row +
                    ".RE_CST AS RE_CST, " + row + ".ID_RDH AS ID_RDH, " + keys + " FROM " + rows + grouping +
                    (current ? Where({setup.Mode == 3 ? std::string() : filter}) : std::string()) + order;
        if (current)
            // A point's one readout: its values looked up directly.
            pivot_.valuesSql =
                "SELECT " + keys +
                ", F.ID_CND AS PIVOT_CND, F.ID_VALTYPE AS PIVOT_VALTYPE, " + Scaled("V.RE_VALF", "F") +
                " AS PIVOT_VALF, V.RE_VALS AS PIVOT_VALS, F.UNT AS PIVOT_UNT FROM " + rows + grouping +
                " CROSS JOIN AMRRDH H ON H.ID_RDH=NB.ID_RDH CROSS JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH"
                " CROSS JOIN AMRCNT C ON C.ID_CNT=V.ID_CNT CROSS JOIN " +
                definitionTable_ + " F ON F.ID_CND=C.ID_CND" + Where({setup.Mode == 3 ? std::string() : filter}) +
                order;
        else
            // The readouts of a point share its counters: through their work table.
            pivot_.valuesSql = "SELECT " + keys +
                               ", K.ID_CND AS PIVOT_CND, K.ID_VALTYPE AS PIVOT_VALTYPE, " + Scaled("V.RE_VALF", "K") +
                               " AS PIVOT_VALF, V.RE_VALS AS PIVOT_VALS, K.UNT AS PIVOT_UNT FROM " + rows + grouping +
                               " CROSS JOIN " + counterTable_ +
                               " K ON K.ID_MSTMTP=R.ID_MSTMTP CROSS JOIN AMRRDT V ON V.ID_RDH=R.ID_RDH AND "
                               "V.ID_CNT=K.ID_CNT" + order;
    }
    valueTableSql_ = sql;
    // The form that joins the value table is in force until ChooseSingleLineResult decides
    // otherwise. The pivot is removed together with it, because Open would look for the key
    // columns ROWSEQ and ROWSUB, which this SQL does not have.
    pivoted_ = false;
    quExport_.SetPivot(std::nullopt);
    quExport_.SetSql(sql);
    // The same points as the export selects, for AllPointsVisible.
    quMstSql_ = "SELECT M.RMTVISIBLE AS RMTVISIBLE, M.TOURVISIBLE AS TOURVISIBLE FROM AMRMST M" +
                SelectionJoin() + Where({filter});
    BuildFields(setup);
}

void TDmExport::AddField(TExportQuery& query, TExportFieldType type, bool auxiliary, bool visible, int width,
                         const std::string& fieldName, TExportFieldKind kind, const std::string& label) {
    TExportField f;
    f.fieldName = fieldName;
    f.componentName = query.Name() + fieldName;
    f.type = type;
    f.size = type == TExportFieldType::Text ? width : 0;
    f.displayWidth = width;
    f.visible = visible;
    f.auxiliary = auxiliary;
    f.kind = kind;
    f.label = label;
    query.AddField(std::move(f));
}

// The order of the AddField calls is the order of the columns. The slots filled here store field
// positions, so they are cleared and built again with the fields; adding a field elsewhere in the
// list is fine as long as the positions are looked up afterwards, as they are here.
void TDmExport::BuildFields(const TExpSetup& setup) {
    using enum TExportFieldType;
    constexpr auto data = TExportFieldKind::Data;
    constexpr auto calc = TExportFieldKind::Calculated;
    TExportQuery& q = quExport_;
    q.ClearFields();
    calcSlots_.clear();
    pivot_.counterSlots.clear();
    AddField(q, Text, false, true, 15, "SITE", data, "Site ID");
    AddField(q, Text, false, true, 15, "SITENO", data, "Site No");
    AddField(q, Text, false, true, 31, "STREET", data, "Site address");
    AddField(q, Text, false, true, 5, "STREETNO1", data, "StN1");
    AddField(q, Text, false, true, 5, "STREETNO2", data, "StN2");
    AddField(q, Text, false, true, 31, "CSTNAM", data, "Customer");
    AddField(q, Text, false, true, 31, "CSTADD", data, "Customer Address");
    AddField(q, Text, false, true, 8, "SITEMTR", data, "Meter ID on file");
    AddField(q, Text, false, false, 138, "SITELCT", data, "Meter Location");
    AddField(q, Text, false, false, 128, "SITERMK", data, "Other Remarks");
    // The stored UTC time is kept as a hidden helper field; the visible column is RE_DT_LOCAL,
    // calculated from it for each row.
    AddField(q, DateTime, true, false, 18, "RE_DT", data, "UTC Date, time");
    AddField(q, DateTime, false, true, 18, "RE_DT_LOCAL", calc, "Date, time");
    AddField(q, Text, false, true, 8, "RE_MTR", data, "Meter ID");
    AddField(q, Text, false, true, 15, "RE_CST", data, "Fabrication Number");
    if (!setup.SingleLine) {
        AddField(q, Integer, true, false, 10, "ID_VALTYPE", data, "Value type");
        AddField(q, Text, true, false, 63, "NAME", data, "Name");
        AddField(q, Text, true, false, 63, "CAPTION", data, "Caption");
        AddField(q, Text, false, true, 63, "NAME_LOC", calc, "Counter");
        AddField(q, Float, true, false, 10, "RE_VALF", data, "Value");
        AddField(q, Text, true, false, 240, "RE_VALS", data, "Value");
        AddField(q, Text, false, true, 20, "RE_VALF_CALC", calc, "Value");
        AddField(q, Text, false, true, 5, "UNT", data, "Unit");
        calcSlots_.push_back({q.FieldIndex("ID_VALTYPE"), q.FieldIndex("RE_VALF"), q.FieldIndex("RE_VALS"),
                              q.FieldIndex("RE_VALF_CALC")});
        q.LinkValueText(q.FieldIndex("RE_VALF_CALC"), q.FieldIndex("ID_VALTYPE"), q.FieldIndex("RE_VALF"));
    } else {
        // Captions are matched to the chosen counters by position, so the order of CounterIds has
        // to agree with CNDINDEX. A counter beyond the captions found gets an empty one.
        const std::vector<std::string> captions = CounterCaptions();
        for (std::size_t i = 0; i < setup.CounterIds.Count(); ++i) {
            const std::string n = std::to_string(i);
            const std::string c = i < captions.size() ? captions[i] : std::string();
            // The field names must equal the AS names of the SQL: for the second counter n is 1,
            // and ID_VALTYPE1 reads RDT1.ID_VALTYPE. In the merged form the SQL lacks these
            // columns, and the slot stored below says where each value goes.
            AddField(q, Integer, true, false, 10, "ID_VALTYPE" + n, data, "Value type" + n);
            AddField(q, Float, true, false, 10, "RE_VALF" + n, data, c);
            AddField(q, Text, true, false, 240, "RE_VALS" + n, data, c);
            AddField(q, Text, false, true, 20, "RE_VALF_CALC" + n, calc, c);
            AddField(q, Text, false, true, 5, "UNT" + n, data, "U_" + c);
            calcSlots_.push_back({q.FieldIndex("ID_VALTYPE" + n), q.FieldIndex("RE_VALF" + n),
                                  q.FieldIndex("RE_VALS" + n), q.FieldIndex("RE_VALF_CALC" + n)});
            pivot_.counterSlots.push_back({setup.CounterIds.Values()[i], q.FieldIndex("ID_VALTYPE" + n),
                                    q.FieldIndex("RE_VALF" + n), q.FieldIndex("RE_VALS" + n),
                                    q.FieldIndex("UNT" + n)});
            q.LinkValueText(q.FieldIndex("RE_VALF_CALC" + n), q.FieldIndex("ID_VALTYPE" + n),
                            q.FieldIndex("RE_VALF" + n));
        }
    }
    if (pivoted_) q.SetPivot(pivot_);
    reDt_ = q.FieldIndex("RE_DT");
    reDtLocal_ = q.FieldIndex("RE_DT_LOCAL");
    // These three are -1 in the single-line layouts, which have no such fields; the row
    // calculation tests nameLoc_ before it uses the other two.
    name_ = q.FieldIndex("NAME");
    caption_ = q.FieldIndex("CAPTION");
    nameLoc_ = q.FieldIndex("NAME_LOC");
}

std::vector<std::string> TDmExport::CounterCaptions() {
    SQLite::Statement q(db_->Db(),
                        "SELECT CD.NAME, CD.CAPTION, CC.CNDINDEX FROM AMRCND CD INNER JOIN AMRCHRCND CC "
                        "ON CC.ID_CND=CD.ID_CND WHERE CC.ID_CHR=:ID_CHR ORDER BY CC.CNDINDEX");
    q.bind(":ID_CHR", cndChrId_);
    std::vector<std::string> captions;
    while (RetryRecordLock([&] { return q.executeStep(); }, "AMRCND")) {
        const SQLite::Column caption = q.getColumn(1);
        // A counter without a caption is headed by its name. The rows of the other layouts fall
        // back in the same way.
        captions.push_back(caption.isNull() ? q.getColumn(0).getString() : caption.getString());
    }
    return captions;
}

// Runs once per row, after the data fields are read. Null input leaves the calculated field null,
// as ReadColumns has set it. So a point without a readout shows neither a time nor a value.
void TDmExport::QuExportCalcFields(TExportQuery& q) {
    if (reDt_ >= 0 && reDtLocal_ >= 0 && !q.IsNull(static_cast<std::size_t>(reDt_))) {
        // Neighbouring rows share their reading time.
        const double utc = std::get<double>(q.Value(static_cast<std::size_t>(reDt_)));
        // The conversion is repeated only when the UTC time differs from the one of the last row.
        // The flag is needed because no number could mark that nothing has been converted yet.
        if (!lastLocalValid_ || utc != lastUtc_) {
            lastUtc_ = utc;
            lastLocal_ = mrapi::UTCToLocalTime(utc);
            lastLocalValid_ = true;
        }
        q.SetValue(static_cast<std::size_t>(reDtLocal_), lastLocal_);
    }
    for (const TCalcSlot& s : calcSlots_) {
        const auto valF = static_cast<std::size_t>(s.valF), valS = static_cast<std::size_t>(s.valS);
        // Without a number and without a text there is nothing to show. If only one is missing, an
        // empty text or 0.0 stands in for it, and a missing type counts as 0.
        if (q.IsNull(valF) && q.IsNull(valS)) continue;
        const TExportValue& type = q.Value(static_cast<std::size_t>(s.valType));
        const auto* typeCode = std::get_if<std::int64_t>(&type);
        const auto* number = std::get_if<double>(&q.Value(valF));
        const auto* text = std::get_if<std::string>(&q.Value(valS));
        q.SetValue(static_cast<std::size_t>(s.calc),
                   ValueToText(typeCode ? static_cast<std::uint8_t>(*typeCode) : 0,
                               text ? *text : std::string(), number ? *number : 0.0));
    }
    if (nameLoc_ >= 0) {
        const auto caption = static_cast<std::size_t>(caption_);
        q.SetValue(static_cast<std::size_t>(nameLoc_),
                   q.IsNull(caption) ? q.Value(static_cast<std::size_t>(name_)) : q.Value(caption));
    }
}

// Works in local time and hands the limits back that way for the fills, while the query gets them
// as UTC. The fills convert the same two numbers again, so the work tables and the result must be
// given one and the same pair.
void TDmExport::SetDateRange(const TExpSetup& setup, double& from, double& to) {
    const double now = clock_.LocalNow();
    const double today = std::floor(now);
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(today);
    switch (setup.RangeType) {
        case erUser:
            // The user's limits are taken as they are, without being moved to the start or end of
            // a day.
            from = setup.DateFrom;
            to = setup.DateTo;
            break;
        case erToday:
            from = today;
            to = EndOfDay(today);
            break;
        case erThisWeek: {
            // Day 0 was a Saturday; weeks run Monday to Sunday.
            const auto day = static_cast<long long>(today);
            // Counts the days since Monday. Day 2 was a Monday: (2 + 5) % 7 = 0. Day 0 gives 5, so
            // its Monday lies five days earlier. In C++ the remainder of a negative number is
            // negative; adding 7 and taking it again covers days before day 0: day -8 gives -3,
            // then 4, a Friday.
            const long long sinceMonday = ((day + 5) % 7 + 7) % 7;
            from = today - static_cast<double>(sinceMonday);
            to = EndOfDay(from + 6);
            break;
        }
        case erThisMonth:
            from = EncodeDate(p.year, p.month, 1);
            // The last day of the month is the first day of the next month minus one, which
            // handles month lengths and leap years. December moves on to January of the next year.
            to = EndOfDay(
                (p.month == 12 ? EncodeDate(p.year + 1, 1, 1) : EncodeDate(p.year, p.month + 1, 1)) - 1);
            break;
        case erThisYear:
            from = EncodeDate(p.year, 1, 1);
            to = EndOfDay(EncodeDate(p.year, 12, 31));
            break;
        case erLastHour:
            // One unit is a day, so 1.0 / 24 is an hour and the 0.25 below is six hours. These
            // ranges end at this moment, not at the end of the day.
            from = now - 1.0 / 24;
            to = now;
            break;
        case erLast6Hours:
            from = now - 0.25;
            to = now;
            break;
        case erLast12Hours:
            from = now - 0.5;
            to = now;
            break;
        case erLast24Hours:
            from = now - 1;
            to = now;
            break;
        // erCurrentReadouts has no case above, so from and to stay as the caller passed them. They
        // are still stored as parameters, but the SQL of the current readouts does not name them
        // and Open skips them.
        default:
            break;
    }
    quExport_.SetParamTime(":RE_DT1", mrapi::LocalTimeToUTC(from));
    quExport_.SetParamTime(":RE_DT2", mrapi::LocalTimeToUTC(to));
}

// Keeps the newest readout time of each point within the period, both limits included. A point
// without a readout in it gets no row, which is what the search for unread points relies on. With
// OnlyLast this runs before any fill or result that uses ReadingJoins.
void TDmExport::FillLastReadingTable(double from, double to) {
    ExecWork("DELETE FROM " + lastTable_);
    SQLite::Statement q(db_->Db(), "INSERT INTO " + lastTable_ +
                                       " (ID_MST, RE_DT) SELECT MM.ID_MST, MAX(H.RE_DT) FROM AMRMSTMTP MM"
                                       " INNER JOIN AMRMTR T ON T.ID_MSTMTP=MM.ID_MSTMTP"
                                       " INNER JOIN AMRRDH H ON H.ID_MTR=T.ID_MTR"
                                       " WHERE H.RE_DT BETWEEN :RE_DT1 AND :RE_DT2 GROUP BY MM.ID_MST");
    BindTime(q, ":RE_DT1", mrapi::LocalTimeToUTC(from));
    BindTime(q, ":RE_DT2", mrapi::LocalTimeToUTC(to));
    RetryRecordLock([&] { return q.exec(); }, "AMRRDH");
}

void TDmExport::FillValueTable(double from, double to) {
    // Created here if it is not there yet, since ChooseSingleLineResult may have made the table
    // unnecessary. The other fills expect their table to exist.
    CreateValueTable();
    ExecWork("DELETE FROM " + valueTable_);
    const bool current = setup_ && setup_->RangeType == erCurrentReadouts;
    // A point in two chosen groupings must not store its values twice.
    const std::string distinct = setup_ && setup_->Mode == 3 ? "DISTINCT " : "";
    const std::string values =
        " INNER JOIN AMRRDT V ON V.ID_RDH=H.ID_RDH"
        " INNER JOIN AMRCNT C ON C.ID_CNT=V.ID_CNT"
        " INNER JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
        " INNER JOIN AMRMDM D ON D.ID_MDM=CD.ID_MDM";
    std::string sql =
        "INSERT INTO " + valueTable_ + " (ID_RDH, ID_CND, ID_VALTYPE, RE_VALF, RE_VALS, UNT) SELECT " +
        distinct + "H.ID_RDH, CD.ID_CND, D.ID_VALTYPE, " + Scaled("V.RE_VALF", "CD") + ", V.RE_VALS, CD.UNT";
    // The single-line layouts join only the set's counters: the others
    // would be stored for nothing.
    const std::string chosen = setup_ && setup_->SingleLine ? ChosenCounters("CD") : std::string();
    // Current readouts are taken from the current-reading table, which must be filled before. This
    // form has no date parameters, so the binding below skips them.
    if (current)
        sql += " FROM " + currentTable_ + " NB INNER JOIN AMRMST M ON M.ID_MST=NB.ID_MST" + SelectionJoin() +
               " INNER JOIN AMRRDH H ON H.ID_RDH=NB.ID_RDH" + values + Where({SelectionFilter("M"), chosen});
    else
        sql += " FROM AMRMST M" + SelectionJoin() + ReadingJoins() + values +
               Where({SelectionFilter("M"), chosen});
    SQLite::Statement q(db_->Db(), sql);
    BindTimeIfPresent(q, ":RE_DT1", mrapi::LocalTimeToUTC(from));
    BindTimeIfPresent(q, ":RE_DT2", mrapi::LocalTimeToUTC(to));
    RetryRecordLock([&] { return q.exec(); }, "AMRRDT");
}

// Copies the points without applying the selection, which the result does itself. The LEFT JOIN
// keeps a point that has no readout, with a null time that sorts first.
void TDmExport::FillCurrentReadingTable() {
    ExecWork("DELETE FROM " + currentTable_);
    ExecWork("INSERT INTO " + currentTable_ +
             " (ID_MST, ID_RDH, RE_DT, RE_MTR, RE_CST) SELECT M.ID_MST, M.ID_RDH, H.RE_DT, M.RE_MTR, M.RE_CST FROM "
             "AMRMST M LEFT JOIN AMRRDH H ON H.ID_RDH=M.ID_RDH"
             // In the single-line result's order: it reads them as they are.
             " ORDER BY H.RE_DT, M.ID_RDH, M.SITE");
}

void TDmExport::FillReadingOrderTable(double from, double to) {
    ExecWork("DELETE FROM " + orderTable_);
    // Each readout once: the groupings are joined by the result.
    std::string filter = SelectionFilter("M");
    // Joining the groupings here would store a readout twice for a point in two of them. The
    // filter therefore moves into a subquery, where a point counts once however many groupings
    // hold it.
    if (setup_ && setup_->Mode == 3)
        filter = "M.ID_MST IN (SELECT G.ID_MST FROM AMRGRPMST G WHERE " + filter + ")";
    SQLite::Statement q(db_->Db(), "INSERT INTO " + orderTable_ +
                                       " (ID_RDH, RE_DT, ID_MST, ID_MSTMTP, RE_MTR, RE_CST) SELECT H.ID_RDH, "
                                       "H.RE_DT, M.ID_MST, MM.ID_MSTMTP, T.RE_MTR, T.RE_CST FROM AMRMST M" +
                                       ReadingJoins() + Where({filter}) + " ORDER BY H.RE_DT, H.ID_RDH");
    BindTimeIfPresent(q, ":RE_DT1", mrapi::LocalTimeToUTC(from));
    BindTimeIfPresent(q, ":RE_DT2", mrapi::LocalTimeToUTC(to));
    RetryRecordLock([&] { return q.exec(); }, "AMRRDH");
}

// Loads the set's counters for the meter types of the selected points. Both the layout with one
// row per counter and the merge read them, and ChooseSingleLineResult looks for repeats in this
// table, so it has to be filled before that.
void TDmExport::FillCounterTable() {
    ExecWork("DELETE FROM " + counterTable_);
    const std::string points = Where({SelectedMeterTypes()});
    SQLite::Statement q(db_->Db(), "INSERT INTO " + counterTable_ +
                                       " (ID_MSTMTP, CNDINDEX, ID_CNT, ID_CND, ID_VALTYPE, NAME, CAPTION, UNT, "
                                       "SCALE, SHIFT) SELECT C.ID_MSTMTP, CC.CNDINDEX, C.ID_CNT, CD.ID_CND, "
                                       "D.ID_VALTYPE, CD.NAME, CD.CAPTION, CD.UNT, CD.SCALE, CD.SHIFT FROM AMRMSTMTP MM"
                                       " CROSS JOIN AMRCNT C ON C.ID_MSTMTP=MM.ID_MSTMTP"
                                       " INNER JOIN AMRCHRCND CC ON CC.ID_CND=C.ID_CND AND CC.ID_CHR=:ID_CHR"
                                       " INNER JOIN AMRCND CD ON CD.ID_CND=C.ID_CND"
                                       " INNER JOIN AMRMDM D ON D.ID_MDM=CD.ID_MDM" +
                                       points);
    q.bind(":ID_CHR", cndChrId_);
    RetryRecordLock([&] { return q.exec(); }, "AMRCNT");
}

// One row per chosen counter definition, with ID_CND as the key. The merged form of the current
// readouts takes value type, unit and scaling from here.
void TDmExport::FillDefinitionTable() {
    ExecWork("DELETE FROM " + definitionTable_);
    SQLite::Statement q(db_->Db(), "INSERT INTO " + definitionTable_ +
                                       " (ID_CND, ID_VALTYPE, UNT, SCALE, SHIFT) SELECT CD.ID_CND, D.ID_VALTYPE, "
                                       "CD.UNT, CD.SCALE, CD.SHIFT FROM AMRCHRCND CC"
                                       " INNER JOIN AMRCND CD ON CD.ID_CND=CC.ID_CND"
                                       " INNER JOIN AMRMDM D ON D.ID_MDM=CD.ID_MDM WHERE CC.ID_CHR=:ID_CHR");
    q.bind(":ID_CHR", cndChrId_);
    RetryRecordLock([&] { return q.exec(); }, "AMRCND");
}

// Gives a condition on MM.ID_MST, so the statement that uses it must have AMRMSTMTP as MM. Empty
// means no restriction. The IN removes the doubles that a point in two groupings would bring.
std::string TDmExport::SelectedMeterTypes() const {
    const std::string filter = SelectionFilter("M");
    if (filter.empty()) return {};
    return "MM.ID_MST IN (SELECT M.ID_MST FROM AMRMST M" + SelectionJoin() + Where({filter}) + ")";
}

std::string TDmExport::ChosenCounters(const char* alias) const {
    const std::string list = setup_ ? CommaList(setup_->CounterIds.Values()) : std::string();
    // The unary plus keeps the planner on the readouts first instead of
    // every value of the chosen counters.
    return list.empty() ? "0=1" : "+" + std::string(alias) + ".ID_CND IN (" + list + ")";
}

// Looks for a definition that occurs twice within one meter type. The SQL must return the type and
// then the definition. The rows (1,10), (1,11), (2,10) give None; (1,10), (1,10) give Repeated;
// (1,10), (2,10), (1,11) give Unsorted if stopUnsorted is set. Without that flag the caller must
// sort by type, or a repeat split over two groups goes unnoticed.
TDmExport::TRepeatCheck TDmExport::CheckRepeats(const std::string& sql, bool stopUnsorted) {
    SQLite::Statement counters(db_->Db(), sql);
    std::int64_t type = 0;
    std::vector<std::int64_t> definitions;
    while (RetryRecordLock([&] { return counters.executeStep(); }, "AMRCNT")) {
        const std::int64_t rowType = counters.getColumn(0).getInt64(), definition = counters.getColumn(1).getInt64();
        if (definitions.empty() || rowType != type) {
            // A type can only come back after a step down, so a smaller type than the last one is
            // enough to show that the rows are not grouped.
            if (!definitions.empty() && rowType < type && stopUnsorted) return TRepeatCheck::Unsorted;
            type = rowType;
            definitions.clear();
        }
        if (std::find(definitions.begin(), definitions.end(), definition) != definitions.end())
            return TRepeatCheck::Repeated;
        definitions.push_back(definition);
    }
    return TRepeatCheck::None;
}

// Must run after BuildQuery, and for a period also after FillCounterTable, whose rows it reads.
// Afterwards UsesValueTable tells whether the value table has to be filled before the result is
// opened.
void TDmExport::ChooseSingleLineResult() {
    pivoted_ = false;
    // Where a definition repeats, the join finds two values for one readout and gives two rows.
    // The merge has one slot per definition, and the second value would overwrite the first, so it
    // is used only when no repeat is found.
    if (!pivotSql_.empty()) {
        // Two counters of one chosen definition on a selected point repeat
        // its rows, which only the values work table gives. The counters come
        // by meter type; only one type's definitions are held.
        if (setup_->RangeType == erCurrentReadouts) {
            // The condition names MM, so it is wrapped into a subquery that turns the selected
            // points into their meter types. With no restriction it stays empty and the counters
            // of each meter type are checked.
            std::string points = SelectedMeterTypes();
            if (!points.empty())
                points = " AND C.ID_MSTMTP IN (SELECT MM.ID_MSTMTP FROM AMRMSTMTP MM WHERE " + points + ")";
            const std::string counters = "SELECT C.ID_MSTMTP, C.ID_CND FROM AMRCNT C";
            const std::string chosen = " WHERE " + ChosenCounters("C") + points;
            // As stored, the counters of a meter type mostly come together;
            // when they do not, they are read by meter type.
            const TRepeatCheck stored = CheckRepeats(counters + chosen + " ORDER BY C.ID_CNT", true);
            // The second check runs only if the first met unsorted rows; a repeat already found
            // settles the matter. INDEXED BY makes the statement fail if the index F_CNT_MSTMTP
            // does not exist, instead of falling back to another plan.
            pivoted_ = stored == TRepeatCheck::None ||
                       (stored == TRepeatCheck::Unsorted &&
                        CheckRepeats(counters + " INDEXED BY F_CNT_MSTMTP" + chosen + " ORDER BY C.ID_MSTMTP", false) ==
                            TRepeatCheck::None);
        } else {
            pivoted_ = CheckRepeats("SELECT ID_MSTMTP, ID_CND FROM " + counterTable_ + " ORDER BY ID_MSTMTP", false) ==
                       TRepeatCheck::None;
        }
    }
    // Pivot and SQL change together: the merge needs the key columns of pivotSql_. Both calls
    // close the query, so it has to be opened again. A setup without a merged form gets its one
    // SQL text back here.
    quExport_.SetPivot(pivoted_ ? std::optional<TExportPivot>(pivot_) : std::nullopt);
    quExport_.SetSql(pivoted_ ? pivotSql_ : valueTableSql_);
}

// Compares the number of selected points with the number of those that have RMTVISIBLE set. A null
// flag counts as not visible. SUM over no rows is NULL, which COALESCE turns into 0, so an empty
// selection gives 0 = 0 and true. A point in two groupings counts twice on both sides and does not
// change the result.
bool TDmExport::AllPointsVisible() {
    SQLite::Statement q(
        db_->Db(),
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN RMTVISIBLE THEN 1 ELSE 0 END), 0) FROM (" + quMstSql_ + ")");
    if (!RetryRecordLock([&] { return q.executeStep(); }, "AMRMST")) return true;
    return q.getColumn(0).getInt64() == q.getColumn(1).getInt64();
}

}  // namespace engine
