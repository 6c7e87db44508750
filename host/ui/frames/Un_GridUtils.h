// Shared operations on the grids: selected-row count, focusing a row by its
// key, reopening without losing the focused row, per-user layouts (in the
// settings store or in an ini file) and the additional columns that show
// driver setup parameters beside a list's own columns.
//
// A layout keeps, per column component name, its shown position, width,
// visibility, sort and grouping, plus "ColumnAutoWidth"; restoring applies it
// as far as the columns exist and focuses the first row. Registry keys may
// be given with or without RegistryRootKey in front.
//
// Additional column names are the users' parameter names: they reach SQL only
// as quoted identifiers and bound values (the frame's statement builder), and
// are kept as "Field0", "Field1", ... under "FieldConfiguration", read back in
// numeric order. Main thread only.
#pragma once

#include "host/engine/lists/Un_PagedQuery.h"

#include <QVariant>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QWidget;

namespace engine {
class TDbConnection;
}

namespace ui {

class TDbGridView;
class TDbGridModel;

// One column's layout as one value: "position,width,visible,sort order
// (0 none, 1 ascending, 2 descending),sort index,group index".
struct TColumnLayout {
    int position = 0, width = 0, visible = 1, sortOrder = 0, sortIndex = -1, groupIndex = -1;
    std::string ToText() const;
    static std::optional<TColumnLayout> FromText(const std::string& text);
};

// Selected rows, group rows not counted.
int GetSelectedRecordCount(const TDbGridView& view);
// Clears the selection and focuses and selects the row of the key (the first
// row when the key is empty or not there); nothing on an empty list.
void FocusRecordByKey(TDbGridView& view, const QVariant& key);
// Reads the view's rows again and focuses the same key (the first row when
// it is gone or a group row was focused). id is not used.
void RefreshKeepingFocus(TDbGridView& view, std::int64_t id = -1);
void ReopenQuery(TDbGridModel& model);
// The selected data rows as tab-separated text of the shown columns.
QString SelectedRowsText(const TDbGridView& view);
void CopySelectedRows(const TDbGridView& view);

// The settings section of a key, relative to the store's root.
std::string RegistrySection(const std::string& key);

void StoreViewLayout(TDbGridView& view, const std::string& registryKey, bool recreate = true);
void RestoreViewLayout(TDbGridView& view, const std::string& registryKey, bool childrenVisible = true);
// Every grid view inside grid, in creation order.
void StoreGridLayout(QWidget& grid, const std::string& registryKey);
void RestoreGridLayout(QWidget& grid, const std::string& registryKey);
void StoreViewLayoutToFile(TDbGridView& view, const std::filesystem::path& file);
void RestoreViewLayoutFromFile(TDbGridView& view, const std::filesystem::path& file);
void StoreGridLayoutToFile(QWidget& grid, const std::filesystem::path& file);
void RestoreGridLayoutFromFile(QWidget& grid, const std::filesystem::path& file);

// The grid of a page: a host "cxGrid" (what the grid layouts are stored of)
// holding the view "cxGridDBTableView", added to the page's layout to stretch.
struct TPageGrid {
    QWidget* host;
    TDbGridView* view;
};
TPageGrid AddPageGrid(QWidget* page, QBoxLayout* layout, const std::string& keyFieldNames);

// A comma text as the driver interface writes it (mrapi::WriteCommaText):
// names with blanks, commas or quotes in double quotes, inner quotes doubled.
std::string NamesToCommaText(const std::vector<std::string>& names);
std::vector<std::string> CommaTextToNames(const std::string& text);

// The PARAMNAME of every row of the statement, in order, as a comma text.
std::string GetParamNamesCommaText(engine::TDbConnection& db, const std::string& sql);

// The frame's statement for its own columns and the additional names.
using TExtraColumnsSqlBuilder = std::function<engine::TPagedSql(const std::vector<std::string>& names)>;

// The names that can become fields: blank and repeated names (SQLite's
// column names ignore case) are dropped.
std::vector<std::string> AddExtraQueryFields(const std::vector<std::string>& names);
// Replaces the view's additional columns by one text column per name.
void AddExtraGridColumns(TDbGridView& view, const std::vector<std::string>& names, bool visible);
// Sets the builder's statement, the additional columns, and opens the query.
void ApplyExtraColumns(const std::vector<std::string>& names, TDbGridView& view,
                       const TExtraColumnsSqlBuilder& builder);
// The stored names, in numeric order of their "Field<n>" value names.
std::vector<std::string> ReadExtraColumns(const std::string& frameRegistryKey);
void LoadExtraColumns(TDbGridView& view, const std::string& frameRegistryKey, const TExtraColumnsSqlBuilder& builder);
void SaveExtraColumns(const std::vector<std::string>& names, const std::string& frameRegistryKey);
// The names of the view's additional columns, in order.
std::vector<std::string> ExtraColumnNames(const TDbGridView& view);

}  // namespace ui
