// The runtime object of one export set: TExport owns an export data module
// (on its own connection to the database folder) and the set's TExpSetup,
// loads the definition, rebuilds the result on request and, for a temporary
// set (KIND 3), deletes the definition when it is freed.
//
// A TExport belongs to the thread that made it: the main thread for an export
// window, the scheduler thread for a task's automatic export. Busy only stops
// re-entry on that thread (a refresh that lets a progress window handle
// messages can be reached again from the same window).
//
// Errors: EExportParamError "Invalid table key." for the id -1 and "This
// table record doesn't contain any export data." for a row that is missing or
// not an export set, out of the constructor, LoadDefinition and Reload.
// Database errors of a refresh propagate; the result stays closed and Busy is
// cleared.
//
// TExportGridSource shows the result to a grid export: its visible fields in
// order, labelled, and each row's display texts with their workbook values,
// read from the query as the writer asks for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "host/engine/export/Dm_Export.h"
#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/gridexport/Un_GridExportSource.h"

namespace engine {

class EExportParamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-database option ReadoutsInActual (days), read at each refresh of
// a current-readouts set; unset: 31.
using TReadoutsInActualSource = std::function<std::int32_t()>;

class TExport {
public:
    TExport(const std::filesystem::path& databaseDir, std::int32_t exportSetId,
            TReadoutsInActualSource readoutsInActual = {}, const IExportClock& clock = SystemExportClock());
    ~TExport();
    TExport(const TExport&) = delete;
    TExport& operator=(const TExport&) = delete;

    void LoadDefinition(std::int32_t exportSetId);
    // A call while a refresh of this object runs returns at once.
    void Refresh(bool reloadFields);
    void Reload();
    void DeleteIfTemporary();

    // The result query; nullptr without a data module.
    TExportQuery* GetDataSet();
    // The data module, whose connection holds the definition row and the
    // work tables.
    TDmExport& GetDataModule() { return *dm_; }

    const TExpSetup& Setup() const { return *setup_; }
    std::int32_t ExportSetId() const { return exportSetId_; }
    bool Busy() const { return busy_; }
    double DateFrom() const { return dateFrom_; }  // local time, of the last refresh
    double DateTo() const { return dateTo_; }
    bool AllVisible() const { return allVisible_; }

    std::function<void(const TExpSetup&)> OnSetupLoaded;
    std::function<void(double from, double to)> OnRangeChanged;

private:
    TReadoutsInActualSource readoutsInActual_;
    const IExportClock& clock_;
    std::unique_ptr<TDmExport> dm_;
    std::unique_ptr<TExpSetup> setup_;
    std::int32_t exportSetId_ = -1;
    bool busy_ = false;
    double dateFrom_ = 0;
    double dateTo_ = 0;
    bool allVisible_ = true;
};

class TExportGridSource : public IGridExportSource {
public:
    // The query must be open. typedCells: each row carries its workbook
    // values too (only a workbook reads them).
    explicit TExportGridSource(TExportQuery& query, bool typedCells = true)
        : query_(query), typedCells_(typedCells) {}
    std::vector<TGridExportColumn> Columns() const override;
    void ForEachRow(bool selectedOnly, bool expandGroups,
                    const std::function<bool(const TGridExportRow&)>& row) const override;

private:
    TExportQuery& query_;
    bool typedCells_;
};

}  // namespace engine
