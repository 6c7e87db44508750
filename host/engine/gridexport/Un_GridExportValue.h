// Typed workbook cells for the grid-export sources: a number or a date-time
// together with the workbook number format that shows it as the grid's text
// does. Formats follow the locale (LC_NUMERIC for the separators the shown
// text carries, LC_TIME for "%x" and "%X"). No windows; any thread.
#pragma once

#include <string>

#include "host/engine/gridexport/Un_GridExportSource.h"

namespace engine {

// A number shown as shownText: its decimals and thousands grouping make the
// format ("0", "0.00", "#,##0.0", ...). Not finite: a text cell.
TGridExportValue NumberCellValue(double value, const std::string& shownText);

// A date-time shown by the strftime format (as the value texts use it, "%x",
// "%X", "%d/%m", ...). Out of the workbook's range: a text cell.
TGridExportValue DateTimeCellValue(double value, const char* strftimeFormat);

// The workbook number format of a strftime format, "%x" and "%X" taken from
// the locale.
std::string WorkbookDateFormat(const char* strftimeFormat);

}  // namespace engine
