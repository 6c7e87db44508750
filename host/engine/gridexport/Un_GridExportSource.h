// What a grid export reads from a grid: its columns as shown and its rows in
// the order shown. The list frames implement it over their paged queries, so
// an export streams rows instead of loading the whole list; the file writers
// and the export dialog only see this interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

struct TGridExportColumn {
    std::string caption;
    int width = 0;          // shown width in characters, 0 when unknown
    bool numeric = false;   // right-aligned; numeric cell in a workbook
};

// A cell's value for a workbook: a number, or a date-time (days since
// 1899-12-30, local time), with the workbook number format that shows it as
// the cell's text does. Text: the cell's text is written as it is.
struct TGridExportValue {
    enum class TKind { Text, Number, DateTime };
    TKind kind = TKind::Text;
    double value = 0;
    std::string format;
};

// One exported row. A group row has level = its depth (0 = outermost) and
// one cell, its caption; a data row has level = the number of group levels
// above it and one cell per column. values, when the source gives them, has
// one entry per cell; a workbook writes typed cells from it, the other
// formats write the texts.
struct TGridExportRow {
    int level = 0;
    bool groupRow = false;
    std::vector<std::string> cells;
    std::vector<TGridExportValue> values;
};

class IGridExportSource {
public:
    virtual ~IGridExportSource() = default;

    // The visible columns in shown order.
    virtual std::vector<TGridExportColumn> Columns() const = 0;

    // Calls row once per exported row, in shown order. selectedOnly: only the
    // selected rows (and the group rows above them); expandGroups: the members
    // of collapsed groups too. Returning false from row stops the walk.
    virtual void ForEachRow(bool selectedOnly, bool expandGroups,
                            const std::function<bool(const TGridExportRow&)>& row) const = 0;
};

}  // namespace engine
