// The automatic export at the end of a task run: the task's export set is
// run through a TExport on the given database folder (the scheduler's) and
// its visible fields, labelled, with their display texts, are written by the
// grid-export writers as HTML, XML, an Excel workbook (.xlsx) or text with the
// setup's column delimiter.
//
// The target is the setup's file name, or, for a setup that names a folder,
// that folder's file "Vantor_<task>_<yyyymmdd_hhmmss>.<ext>". The task name
// is made safe for a file name first: path separators, ".." and control
// characters become "_", so the file always stays in its folder. The writers
// fill a file beside the target and rename it over the target when complete,
// so a failed export leaves the last good file in place.
//
// Every failure is caught and reported through the log lines; the runner is
// freed in every case. Runs on the calling thread (the scheduler thread).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "host/engine/Un_Export.h"
#include "host/engine/Un_TaskSetup.h"

namespace engine {

enum class TTaskExportLine { Info, Error, Separator };

// Success: "Exported into file:" and the path (Info). Failure: "Error:
// Export cannot be performed.", "Error: " and the message (Error), then a
// Separator.
using TTaskExportLog = std::function<void(TTaskExportLine kind, const std::string& text)>;

// The written file, or an empty path when the export failed.
std::filesystem::path RunTaskExport(const std::filesystem::path& databaseDir, const std::string& taskName,
                                    const TExportSetup& setup, const TTaskExportLog& log,
                                    TReadoutsInActualSource readoutsInActual = {},
                                    const IExportClock& clock = SystemExportClock());

// The task name as a part of a file name (see the header comment).
std::string SafeTaskFileName(const std::string& taskName);

// Where the export of a task goes at the local time now.
std::filesystem::path TaskExportFileName(const TExportSetup& setup, const std::string& taskName, double localNow);

}  // namespace engine
