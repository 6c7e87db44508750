// The grid of every list: a table model over a paged query and the table
// view that shows it.
//
// The model reads only the rows the view asks for (the query keeps a few
// windows of them); sorting, grouping and the filter run in SQL. A column is
// a result column of the query or a calculated value of the row; each has a
// component name (its key in a stored layout), a caption and a visibility.
// Group rows carry their caption in the first shown column; their members
// are read when the group is expanded (double click or the arrow keys).
//
// Roles: KeyRole gives a data row's key (invalid for a group row),
// GroupRowRole whether the row is a group row, and the background, text
// colour and font follow the row style the owner supplies.
//
// A read of the rows that fails (a damaged file, a table gone) never leaves
// the model while the view asks for rows: the row reads nothing, the failure
// is handled as every window read (Un_WindowRead) and the query is closed
// right after, so the grid shows an empty list. A reset whose change meets a
// damaged file closes the query too and ends there; other errors of a
// change pass through after the reset has ended. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host/engine/gridexport/Un_GridExportSource.h"
#include "host/engine/lists/Un_PagedQuery.h"
#include "host/ui/common/Dm_Styles.h"

namespace ui {

enum TDbGridRole { KeyRole = Qt::UserRole + 1, GroupRowRole };

class TDbGridModel;

struct TDbGridColumn {
    std::string name;   // component name
    // Query column. A calculated column may name the column whose value it
    // shows in its own way: it then sorts, groups and filters by it.
    std::string field;
    QString caption;
    bool visible = true;
    bool numeric = false;
    bool additional = false;  // an additional column of a driver setup parameter
    bool customizable = true;  // offered in the header's column choice
    int width = 100;
    // Calculated value from the row's query values.
    std::function<QVariant(const TDbGridModel&, const std::vector<engine::TDbValue>&)> calc;
};

inline TDbGridColumn MakeColumn(std::string name, std::string field, const QString& caption, bool numeric = false) {
    TDbGridColumn c;
    c.name = std::move(name);
    c.field = std::move(field);
    c.caption = caption;
    c.numeric = numeric;
    return c;
}

inline TDbGridColumn HiddenColumn(TDbGridColumn c) {
    c.visible = false;
    return c;
}

// Hidden, and kept out of the column choice.
inline TDbGridColumn NotOffered(TDbGridColumn c) {
    c.visible = false;
    c.customizable = false;
    return c;
}

// The site and customer columns of a metering point, in the order the point
// grids show them; the location and remarks come hidden.
std::vector<TDbGridColumn> SiteColumns();
// The parts one after the other.
std::vector<TDbGridColumn> JoinColumns(std::initializer_list<std::vector<TDbGridColumn>> parts);

QVariant DbValueToVariant(const engine::TDbValue& v);
// An integer or a real as an integer; 0 for anything else.
std::int64_t DbValueToInt(const engine::TDbValue& v);
engine::TDbValue VariantToDbValue(const QVariant& v);

class TDbGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDbGridModel(engine::TPagedQuery& query, QObject* parent = nullptr);

    engine::TPagedQuery& Query() const { return query_; }

    const std::vector<TDbGridColumn>& Columns() const { return columns_; }
    void SetColumns(std::vector<TDbGridColumn> columns);
    // -1 when no column has that component name.
    int ColumnByName(const std::string& name) const;
    // Only the flag changes; the rows and the focus stay.
    void SetColumnVisible(int column, bool visible);
    int ColumnByField(const std::string& field) const;
    // The value of a query column in a row of query values.
    QVariant FieldValue(const std::vector<engine::TDbValue>& row, const std::string& field) const;

    // Close and open the query (the row set is read again).
    void Reopen();
    // The query's statement changes: the model is rebuilt around it.
    void Reset(const std::function<void()>& change);
    // Closes the query, the grid shows no rows.
    void ShowEmpty();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    bool IsGroupRow(int row) const;
    QVariant Key(int row) const;
    // The query values of a data row (copied); empty for a group row.
    std::vector<engine::TDbValue> RowValues(int row) const;
    QString DisplayText(int row, int column) const;
    QString GroupCaption(int row) const;

    // Grouping by one column (-1: none); groups start collapsed.
    void SetGroupColumn(int column);
    int GroupColumn() const;
    void SetGroupExpanded(int row, bool expanded);
    // The row of the key, expanding its group; -1 when not there.
    int FindKey(const QVariant& key);

    // The column that carries group captions (the first shown one).
    int CaptionColumn = 0;
    // Row style of a data row; nullptr for the grid's default.
    std::function<const TcxStyle*(const TDbGridModel&, int row)> RowStyle;

private:
    // A row read failed: handled, and the query closed once the view is done.
    void ReadFailed(const std::exception& e) const;

    engine::TPagedQuery& query_;
    std::vector<TDbGridColumn> columns_;
    mutable bool emptyPending_ = false;
};

class TDbGridView : public QTableView {
    Q_OBJECT
public:
    TDbGridView(QWidget* parent, const QString& componentName);

    TDbGridModel* GridModel() const { return model_; }
    void SetGridModel(TDbGridModel* model);

    // The key column(s); empty when the view has none.
    std::string KeyFieldNames;

    // Nested updates: repainting and focus tracking wait for the last end.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateLock_ > 0; }
    // Runs change inside an update. The update ends after it, never in a
    // destructor: what the end sets off (the focused row's detail is read)
    // may fail like any read. When change throws, the update ends without
    // that and the error passes on.
    void Update(const std::function<void()>& change);

    bool ColumnAutoWidth() const { return autoWidth_; }
    void SetColumnAutoWidth(bool on);
    // Preview rows: the text of PreviewField under each data row, at most
    // two lines across the row.
    std::string PreviewField;
    bool PreviewVisible() const { return preview_; }
    void SetPreviewVisible(bool on);
    bool PreviewShown() const { return preview_ && !PreviewField.empty(); }

    // Shows the model's column visibility and refreshes the caption column.
    void ApplyColumns();
    void SetColumnVisible(int column, bool visible);
    // Shown columns in shown order.
    std::vector<int> VisibleColumns() const;

    // Rows of the selection, ascending.
    std::vector<int> SelectedRows() const;
    int FocusedRow() const;
    // Makes the row current, scrolled into view, without touching the selection.
    void FocusRow(int row);
    // Runs a change of the rows (sorting, grouping) and focuses and selects
    // the same key again, else the first row.
    void KeepFocus(const std::function<void()>& change);

signals:
    // The focused row changed, or the rows were read again.
    void FocusedRecordChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void HeaderMenu(const QPoint& pos);
    // Auto width: the shown columns share the view's width by their widths,
    // none narrower than its caption and its texts on screen (up to a
    // limit); when these do not fit, the columns keep them and the view
    // scrolls.
    void FitColumns();
    // A column's caption whole, with the header's margins and sort mark.
    int CaptionWidth(int column) const;
    // Group captions run across the row (not for very many groups).
    void SpanGroupRows();
    // Ends one level without telling of the focus.
    void LeaveUpdate();
    static constexpr int kMaxSpannedGroups = 2000;
    static constexpr int kMostContentWidth = 360;  // auto width: a column's texts widen it up to this

    TDbGridModel* model_ = nullptr;
    int updateLock_ = 0;
    bool autoWidth_ = true;
    bool fitting_ = false;
    bool widthsSet_ = false;  // without auto width: the first widths are given
    std::map<int, int> draggedWidths_;  // auto width: shares set by the user, by logical index
    bool preview_ = false;
    bool focusPending_ = false;
};

// A grid as shown, for an export: its shown columns and its rows read from
// the query as the export walks them (never the whole list at once).
class TDbGridExportSource : public engine::IGridExportSource {
public:
    explicit TDbGridExportSource(TDbGridView& view) : view_(view) {}
    std::vector<engine::TGridExportColumn> Columns() const override;
    void ForEachRow(bool selectedOnly, bool expandGroups,
                    const std::function<bool(const engine::TGridExportRow&)>& row) const override;

private:
    // The shown texts of a row, and numbers of numeric columns as workbook numbers.
    engine::TGridExportRow Cells(const std::vector<engine::TDbValue>& values, int level) const;
    TDbGridView& view_;
};

}  // namespace ui
