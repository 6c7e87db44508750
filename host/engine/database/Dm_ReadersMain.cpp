/*
 * Reads whole result sets into memory, counts metering points and turns raw occurrence values into
 * display texts. A statement goes through ReadRows, which binds its values, steps with the
 * record-lock retry and copies each cell, so the caller gets plain data and no open statement. The
 * shared chart and export lists hold such copies, counted by their users and emptied when the last
 * one closes. The data module owns the connection behind them, which opens on first use and closes
 * with the module.
 */
#include "host/engine/database/Dm_ReadersMain.h"

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/base/Un_Utils.h"
#include "platform/Pl_File.h"
#include "platform/Pl_IniFile.h"

#include <system_error>

namespace engine {

namespace fs = std::filesystem;

// When two columns share a name, as a join can give, the first one wins.
int TRowSet::ColumnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (platform::SameName(columns[i], name)) return static_cast<int>(i);
    return -1;
}

// SQLite numbers parameters from one, so params[0] goes to ?1.
void BindValues(SQLite::Statement& q, const std::vector<TDbValue>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The one-argument bind sets NULL, so an empty value stays distinct from an empty
                // string.
                if constexpr (std::is_same_v<T, std::monostate>)
                    q.bind(n);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    q.bind(n, static_cast<std::int64_t>(v));
                else
                    q.bind(n, v);
            },
            params[i]);
    }
}

// SQLite types each value rather than each column, so two rows may hold different alternatives in
// the same column. Whatever is not null, integer or float, blobs included, comes out as a string.
TDbValue ValueOf(const SQLite::Column& col) {
    if (col.isNull()) return std::monostate{};
    if (col.isInteger()) return static_cast<std::int64_t>(col.getInt64());
    if (col.isFloat()) return col.getDouble();
    return col.getString();
}

TRowSet ReadRows(SQLite::Database& db, const std::string& sql, const std::vector<TDbValue>& params) {
    SQLite::Statement q(db, sql);
    BindValues(q, params);
    TRowSet out;
    // Names are taken before the first step, so an empty result still has its columns.
    for (int c = 0; c < q.getColumnCount(); ++c) out.columns.emplace_back(q.getColumnName(c));
    while (RetryRecordLock([&] { return q.executeStep(); })) {
        std::vector<TDbValue> row;
        row.reserve(q.getColumnCount());
        for (int c = 0; c < q.getColumnCount(); ++c) row.push_back(ValueOf(q.getColumn(c)));
        out.rows.push_back(std::move(row));
    }
    return out;
}

TSharedQuery::TSharedQuery(TDbConnection& db, std::string name, std::string sql)
    : db_(db), name_(std::move(name)), sql_(std::move(sql)) {}

// The first user triggers the read and later ones share its rows. The count rises only after
// ReadRows succeeds, so a failed first Open leaves the query closed and must not be paired with a
// Close.
void TSharedQuery::Open() {
    if (!active_) {
        rows_ = ReadRows(db_.Db(), sql_);
        active_ = true;
    }
    ++useCount_;
}

// With two users, the first Close takes the count from 2 to 1 and keeps the rows; the second frees
// them. A surplus Close is ignored, so the count cannot go negative.
void TSharedQuery::Close() {
    if (useCount_ == 0) return;
    if (--useCount_ == 0) {
        active_ = false;
        rows_ = {};
    }
}

// If the read throws, the assignment never happens and the users keep their previous rows.
void TSharedQuery::Refresh() {
    if (active_) rows_ = ReadRows(db_.Db(), sql_);
}

namespace {

// Masking to seven bits makes the index non-negative: 131 becomes 3, while -1 becomes 127, which
// lies past the end of the tables used here and gives "".
const char* TextAt(const auto& names, std::int32_t value) {
    const auto i = static_cast<std::size_t>(value & 0x7F);
    return i < names.size() ? names[i] : "";
}

std::optional<mrapi::TDateTime> Local(const std::optional<mrapi::TDateTime>& utc) {
    if (!utc) return std::nullopt;
    return mrapi::UTCToLocalTime(*utc);
}

// Also sets the global ProductDataFolder. The path is returned even when the folder could not be
// created, so a failure shows up only when the database is opened.
fs::path DefaultDatabaseFolder() {
    ProductDataFolder = GetProductDataFolder();
    const fs::path folder = fs::path(ProductDataFolder) / "data";
    // The database holds customers' names and readings: only its owner may look in.
    try {
        platform::CreatePrivateDirectory(folder);
    } catch (const fs::filesystem_error&) {
        // The start-up then asks for another folder.
    }
    return folder;
}

}  // namespace

// The origin decides which table explains the code: code 1 is "Task stop" for origin 3 but
// "Receiver stop" for origin 4. An origin above 4 leaves the code text empty.
TOccurrenceCalcFields FillOccurrenceCalcFields(const TOccurrenceRow& row) {
    TOccurrenceCalcFields f;
    f.dtStartLocal = Local(row.dtStart);
    f.lastAttemptLocal = Local(row.lastAttempt);
    f.dtEndLocal = Local(row.dtEnd);
    f.idObjTypeStr = TextAt(OccurrenceOriginNames, row.idObjType);
    f.kindStr = TextAt(OccurrenceKindNames, row.kind);
    switch (row.idObjType & 0x7F) {
        case 0: f.codeStr = TextAt(SystemOccurrenceCodeNames, row.code); break;
        // Meters and channels share the driver's codes, which use the whole low byte: 200 stays
        // 200 here, where TextAt would look up 72.
        case 1:
        case 2: f.codeStr = DriverOccurrenceText(static_cast<std::uint8_t>(row.code & 0xFF)); break;
        case 3: f.codeStr = TextAt(TaskOccurrenceCodeNames, row.code); break;
        case 4: f.codeStr = TextAt(ReceiverOccurrenceCodeNames, row.code); break;
        default: break;
    }
    return f;
}

// Identifiers cannot be bound as parameters, so both names must be found in the schema before they
// are joined into the statement text. Keep these checks ahead of the query.
std::int32_t MaxIdOf(TDbConnection& db, std::string_view table, std::string_view field) {
    if (!IsLocalTableName(table)) throw EDmError("Unknown table " + std::string(table));
    SQLite::Statement cols(db.Db(), "SELECT 1 FROM pragma_table_info(?) WHERE name=?");
    cols.bind(1, std::string(table));
    cols.bind(2, std::string(field));
    if (!cols.executeStep()) throw EDmError("Unknown field " + std::string(field) + " of " + std::string(table));
    SQLite::Statement q(db.Db(), "SELECT MAX(\"" + std::string(field) + "\") FROM \"" + std::string(table) + "\"");
    RetryRecordLock([&] { return q.executeStep(); });
    // MAX over an empty table still yields one row, holding NULL, which becomes 0 here.
    return q.getColumn(0).isNull() ? 0 : q.getColumn(0).getInt();
}

TDmReadersMain::TDmReadersMain() : TDmReadersMain(DefaultDatabaseFolder()) {}

// Nothing is read or opened here; the shared queries only keep their text and a reference to db_.
// KIND tells charts from export sets within the same table.
TDmReadersMain::TDmReadersMain(const fs::path& directory)
    : db_("SeMain", "DbMain", directory),
      QuChr(db_, "QuChr", "SELECT * FROM AMRCHR WHERE (KIND=0) AND (RMTVISIBLE=TRUE)"),
      QuExp(db_, "QuExp", "SELECT * FROM AMRCHR WHERE (KIND=1) AND (RMTVISIBLE=TRUE)") {}

TDmReadersMain::~TDmReadersMain() {
    if (AppRegistry && !db_.Directory().empty()) {
        try {
            AppRegistry->WriteString("", "ActualDb", db_.Directory().string());
        } catch (const ERegistryError&) {
            // The last folder is a courtesy note; nothing reads it back.
        }
    }
    db_.Close();
}

void TDmReadersMain::OpenSharedQuery(TSharedQuery& query) {
    query.Open();
}

void TDmReadersMain::CloseSharedQuery(TSharedQuery& query) {
    query.Close();
}

std::int32_t TDmReadersMain::GetMeterCount(int which) {
    static const char* const kSql[] = {
        "SELECT COUNT(*) FROM AMRMST WHERE (SITE IS NOT NULL)",
        "SELECT COUNT(*) FROM AMRMST WHERE (SITE IS NOT NULL) AND (RMTVISIBLE=TRUE) AND (ACTIVE=TRUE)",
        "SELECT COUNT(*) FROM AMRMST WHERE (SITE IS NOT NULL) AND (((RMTVISIBLE=TRUE) AND (ACTIVE=FALSE)) OR "
        "(RMTVISIBLE=FALSE))"};
    // The value indexes kSql directly, so the range check has to come first and must follow the
    // size of the array.
    if (which < 0 || which > 2) throw EDmError("Invalid meter count selection " + std::to_string(which));
    SQLite::Statement q(db_.Db(), kSql[which]);
    RetryRecordLock([&] { return q.executeStep(); });
    return q.getColumn(0).getInt();
}

std::int32_t TDmReadersMain::GetMaxId(std::string_view table, std::string_view field) {
    return MaxIdOf(db_, table, field);
}

void TDmReadersMain::CreateWorkTables() {
    try {
        // The first statement that fails ends the loop, so the ones after it are not run.
        for (const auto& s : WorkImportTableScript()) db_.Exec(s);
    } catch (const SQLite::Exception&) {
        // Import works without its table only as far as it gets; the wizard reports that.
    }
}

void TDmReadersMain::DropWorkTables() {
    try {
        // The temp prefix confines the drop to this connection's temporary schema; a table of the
        // same name in the main file is not touched.
        db_.Exec("DROP TABLE IF EXISTS temp." + std::string(kWorkImportTable));
    } catch (const SQLite::Exception&) {
        // The table dies with the connection anyway.
    }
}

}  // namespace engine
