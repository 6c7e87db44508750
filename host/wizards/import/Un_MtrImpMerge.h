// The metering-point import without windows: the work table AMRWIMP that
// the text import fills, and the merge of its rows into AMRMST.
//
// The merge runs in one transaction with a savepoint per row: a row that
// cannot be written is undone and counted ignored; a cancel commits the
// rows merged so far; any other error rolls everything back and propagates.
// The merged points are reported only after the commit. Texts are cut to
// the column widths of the schema, on character boundaries, except the key:
// a Site ID that does not fit its column would merge into another point, so
// its line is ignored. Every ignored line is named in the result with its
// line number and the reason. Main thread.
#pragma once

#include "host/engine/database/Un_DbConnection.h"
#include "host/wizards/import/Un_ImpTxtParser.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wizards {

// The eleven text fields of the work table in their import order, with
// their display labels.
const std::vector<TImportField>& WorkImportFields();
// The width of a text column of AMRWIMP and AMRMST.
std::size_t WorkFieldWidth(std::string_view field);

// Empties the work table (creating it in the connection's temporary schema
// when missing).
void PrepareWorkTable(engine::TDbConnection& db);

// One imported line: a value per field of WorkImportFields, nullopt for none.
using TWorkRow = std::vector<std::optional<std::string>>;

// Appends rows to the work table inside one transaction of its own; each
// row keeps the number of the file line it came from.
class TWorkTableWriter {
public:
    explicit TWorkTableWriter(engine::TDbConnection& db);
    void Append(int lineNo, const TWorkRow& row);
    // A line the text import could not split: no row to preview or merge,
    // only its reason for the result.
    void AppendIgnored(int lineNo, const std::string& reason);
    void Commit();

private:
    engine::TDbConnection& db_;
    engine::TNestedTransaction tr_;
};

std::int64_t WorkRowCount(engine::TDbConnection& db);

struct TMergeOptions {
    bool doNotRepeat = false;     // "Do not import meters repeatedly (recognized by Site ID)"
    bool keepLocation = false;    // "Meter location"
    bool keepRemarks = false;     // "Other remarks"
    std::optional<std::int64_t> channelId;
};

struct TIgnoredLine {
    int lineNo = 0;
    std::string reason;
};

struct TMergeResult {
    int added = 0;
    int updated = 0;
    int ignored = 0;
    int done = 0;
    bool cancelled = false;
    std::vector<TIgnoredLine> ignoredLines;  // in line order, one per ignored
};

// "Line 4: <reason>"
std::string IgnoredLineText(const TIgnoredLine& line);
// The result message: the counts, then the first ten ignored lines and how
// many more there are.
std::string ImportResultText(const TMergeResult& result);
inline constexpr std::size_t kIgnoredLinesShown = 10;
// The counts and every ignored line, one text per log line.
std::vector<std::string> ImportResultLogLines(const TMergeResult& result);

struct TMergeCallbacks {
    std::function<bool()> cancelled;                  // asked before every row
    std::function<void(int done, int total)> progress;  // after every row
    // Called for each row before it is written; a throw makes the row fail
    // (tests use it to fail single rows or the whole merge).
    std::function<void(int rowIndex)> beforeRow;
    // Each added or updated point's ID_MST, after the commit.
    std::function<void(std::int64_t idMst)> merged;
};

// Merges every row of the work table into AMRMST.
TMergeResult MergeImport(engine::TDbConnection& db, const TMergeOptions& options,
                         const TMergeCallbacks& callbacks = {});

// The error a row raises to end the whole merge instead of being ignored.
class EMergeAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace wizards
