/*
 * Runs one export set from its stored definition to an open result query, and hands that result to
 * a grid export row by row. Loading reads the definition, creates the work tables its layout needs
 * and builds the query; a refresh then fills those tables for the current range and opens the
 * query. The fill steps depend on each other's results, so their order in Refresh matters. The
 * grid source rereads the open query from its first row on each pass.
 */
#include "host/engine/export/Un_Export.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace engine {

// The clock is kept by reference here and in the data module, so it must outlive this object.
TExport::TExport(const std::filesystem::path& databaseDir, std::int32_t exportSetId,
                 TReadoutsInActualSource readoutsInActual, const IExportClock& clock)
    : readoutsInActual_(std::move(readoutsInActual)), clock_(clock) {
    dm_ = std::make_unique<TDmExport>(databaseDir, clock_);
    setup_ = std::make_unique<TExpSetup>();
    exportSetId_ = exportSetId;
    try {
        LoadDefinition(exportSetId);
    } catch (...) {
        // A runner that is never built still takes its quick set with it.
        try {
            // The destructor does not run when a constructor throws, so the cleanup is done here.
            // It acts only if the load got as far as storing the temporary kind; for the id -1 the
            // kind is still 0 and nothing is deleted.
            DeleteIfTemporary();
        } catch (const std::exception&) {
            // The load's error is the one to report.
        }
        throw;
    }
    allVisible_ = true;
    busy_ = false;
}

// An exception leaving a destructor would end the program. The members are still alive in this
// body, so the deletion can use the module's connection.
TExport::~TExport() {
    try {
        DeleteIfTemporary();
    } catch (const std::exception&) {
        // A quick set that could not be deleted stays listed nowhere: it is
        // shown by no list and used by no task.
    }
}

void TExport::LoadDefinition(std::int32_t exportSetId) {
    if (exportSetId == -1) throw EExportParamError("Invalid table key.");
    exportSetId_ = exportSetId;
    TDbConnection& db = dm_->DbExport();
    const TChrExpRow row = ReadChrExpRow(db, exportSetId);
    setup_->Name = row.name;
    setup_->Description = row.description;
    // Stored before the check below, so DeleteIfTemporary judges by the row just read. If the row
    // has vanished by a reload, the kind becomes 0 and no deletion follows.
    setup_->Kind = row.kind;
    if (row.kind != ckExportSet && row.kind != ckTempExportSet)
        throw EExportParamError("This table record doesn't contain any export data.");
    CopyChrExpRow(row, *setup_);
    LoadChrExpLists(db, exportSetId, *setup_);
    if (setup_->RangeType == erCurrentReadouts) dm_->CreateCurrentReadingTable();
    if (setup_->OnlyLast) dm_->CreateLastReadingTable();
    // The single-line layouts make it when they read it.
    if (!setup_->SingleLine && setup_->RangeType == erCurrentReadouts) dm_->CreateValueTable();
    if (TDmExport::UsesReadingOrder(*setup_)) {
        dm_->CreateReadingOrderTable();
        dm_->CreateCounterTable();
    }
    if (setup_->SingleLine && setup_->RangeType == erCurrentReadouts) dm_->CreateDefinitionTable();
    dm_->SetCounterCaptionId(exportSetId);
    dm_->BuildQuery(*setup_);
    // Silent during construction, since no handler can be assigned yet; the first load is read
    // through Setup().
    if (OnSetupLoaded) OnSetupLoaded(*setup_);
}

void TExport::Refresh(bool reloadFields) {
    if (busy_) return;
    busy_ = true;
    allVisible_ = true;
    // Clears the flag on every way out, exceptions included; otherwise one failed refresh would
    // block all later ones.
    struct TBusyGuard {
        bool& busy;
        ~TBusyGuard() { busy = false; }
    } guard{busy_};

    TExportQuery& result = dm_->QuExport();
    result.Close();
    if (reloadFields) dm_->BuildFields(*setup_);
    if (setup_->RangeType == erCurrentReadouts) {
        const std::int32_t days = readoutsInActual_ ? readoutsInActual_() : 31;
        dateTo_ = clock_.LocalNow();
        // Date-times count in days, so the option is subtracted directly: now 45000.5 with 31 days
        // gives 44969.5.
        dateFrom_ = dateTo_ - days;
        dm_->FillCurrentReadingTable();
        if (setup_->SingleLine) dm_->FillDefinitionTable();
    } else {
        if (!setup_->SingleLine) result.SetParamInteger(":ID_CHR", exportSetId_);
        dm_->SetDateRange(*setup_, dateFrom_, dateTo_);
        if (setup_->OnlyLast) dm_->FillLastReadingTable(dateFrom_, dateTo_);
        if (TDmExport::UsesReadingOrder(*setup_)) {
            dm_->FillReadingOrderTable(dateFrom_, dateTo_);
            dm_->FillCounterTable();
        }
    }
    // Comes after the other work tables are filled, because it looks for repeated counters among
    // the selected points, and before UsesValueTable, whose answer depends on the layout chosen
    // here.
    if (setup_->SingleLine) dm_->ChooseSingleLineResult();
    if (dm_->UsesValueTable()) dm_->FillValueTable(dateFrom_, dateTo_);
    allVisible_ = dm_->AllPointsVisible();
    // Handlers get the new range while the result is still closed; it opens only in the next step.
    if (OnRangeChanged) OnRangeChanged(dateFrom_, dateTo_);
    result.Open(dm_->DbExport());
}

void TExport::Reload() {
    LoadDefinition(exportSetId_);
    // LoadDefinition has already rebuilt the fields through BuildQuery, so they are not built
    // again.
    Refresh(false);
}

void TExport::DeleteIfTemporary() {
    if (dm_ && setup_ && setup_->Kind == ckTempExportSet) dm_->DeleteExportSet(exportSetId_);
}

TExportQuery* TExport::GetDataSet() { return dm_ ? &dm_->QuExport() : nullptr; }

// ---------------------------------------------------------------------------

std::vector<TGridExportColumn> TExportGridSource::Columns() const {
    std::vector<TGridExportColumn> columns;
    for (const TExportField& f : query_.Fields())
        if (f.visible) columns.push_back({f.label, f.displayWidth, false});
    return columns;
}

// Both flags are ignored: rows come in query order until the end or until the callback returns
// false.
void TExportGridSource::ForEachRow(bool, bool, const std::function<bool(const TGridExportRow&)>& row) const {
    std::vector<std::size_t> visible;
    // The same filter and order as in Columns(), so cell c belongs to column c: with fields 0, 3
    // and 4 visible, cell 1 shows field 3.
    for (std::size_t i = 0; i < query_.Fields().size(); ++i)
        if (query_.Fields()[i].visible) visible.push_back(i);
    // One row object serves the whole pass and is overwritten each time, so a callback must copy
    // what it wants to keep. Without typed cells its values stay empty.
    TGridExportRow r;
    r.cells.resize(visible.size());
    if (typedCells_) r.values.resize(visible.size());
    for (query_.Rewind(); !query_.Eof(); query_.Next()) {
        for (std::size_t c = 0; c < visible.size(); ++c) {
            // The text must be made first, as CellValue takes it as input.
            query_.DisplayTextInto(visible[c], r.cells[c]);
            if (typedCells_) r.values[c] = query_.CellValue(visible[c], r.cells[c]);
        }
        if (!row(r)) break;
    }
}

}  // namespace engine
