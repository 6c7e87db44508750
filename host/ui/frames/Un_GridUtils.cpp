/*
 * Saves and restores how grid views look, refocuses rows by key, and manages the additional
 * columns of a list. Layout code is written once against a small store interface, with one
 * implementation over the application settings and one over an ini file; StoreColumns and
 * RestoreColumns do the work for both. Restoring walks the columns the model has at that moment,
 * so additional columns must be loaded before a layout is restored if theirs is to be applied.
 * Changes to a query go through the model's Reset, and focus is carried across them by key, not by
 * row number.
 */
#include "host/ui/frames/Un_GridUtils.h"

#include "framework/Un_ParamsDescription.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "platform/Pl_IniFile.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>
#include <optional>
#include <strings.h>

namespace ui {

namespace {

constexpr const char* kAutoWidth = "ColumnAutoWidth";
constexpr const char* kViewSettings = "ViewSettings";
constexpr const char* kFieldConfiguration = "FieldConfiguration";

// Where a layout goes: the settings store or an ini file. Every write of the
// settings store saves its file, so unchanged values are not written again.
class TLayoutStore {
public:
    virtual ~TLayoutStore() = default;
    virtual bool Has(const std::string& section, const std::string& name) const = 0;
    virtual bool HasSection(const std::string& section) const = 0;
    virtual std::string Read(const std::string& section, const std::string& name, const std::string& def) const = 0;
    virtual void Write(const std::string& section, const std::string& name, const std::string& value) = 0;
    virtual void Delete(const std::string& section, const std::string& name) = 0;
    virtual std::vector<std::string> Names(const std::string& section) const = 0;
    // Has is asked first because a missing value reads as the default "", which would equal an
    // empty new value and leave it unwritten.
    void WriteChanged(const std::string& section, const std::string& name, const std::string& value) {
        if (!Has(section, name) || Read(section, name, "") != value) Write(section, name, value);
    }
    // The default travels as text through the same test. A stored value other than "1" or "true"
    // in any case counts as false, even when def is true.
    bool ReadBool(const std::string& section, const std::string& name, bool def) const {
        const std::string v = Read(section, name, def ? "1" : "0");
        return v == "1" || strcasecmp(v.c_str(), "true") == 0;
    }
};

// Passes each call on to the settings store, where a write takes effect at once. It holds only a
// reference, so it must not outlive that store; the callers make it on the stack for one
// operation.
class TRegistryLayout : public TLayoutStore {
public:
    explicit TRegistryLayout(engine::TRovRegIniFile& reg) : reg_(reg) {}
    bool Has(const std::string& s, const std::string& n) const override { return reg_.ValueExists(s, n); }
    bool HasSection(const std::string& s) const override { return reg_.KeyExists(s); }
    std::string Read(const std::string& s, const std::string& n, const std::string& d) const override {
        return reg_.ReadString(s, n, d);
    }
    void Write(const std::string& s, const std::string& n, const std::string& v) override { reg_.WriteString(s, n, v); }
    void Delete(const std::string& s, const std::string& n) override { reg_.DeleteKey(s, n); }
    std::vector<std::string> Names(const std::string& s) const override { return reg_.ValueNames(s); }

private:
    engine::TRovRegIniFile& reg_;
};

// Works on a copy of the ini file in memory: the constructor loads it, and changes reach the disk
// only through Save. Because the old content is loaded first, sections of other views in the same
// file survive a save.
class TFileLayout : public TLayoutStore {
public:
    explicit TFileLayout(std::filesystem::path file) : file_(std::move(file)) {
        // The error_code overload reports a failed check as false instead of throwing, and the
        // layout then starts empty, as for a file that does not exist.
        std::error_code ec;
        if (std::filesystem::exists(file_, ec)) ini_ = platform::TIniFile::Load(file_);
    }
    bool Has(const std::string& s, const std::string& n) const override { return ini_.HasKey(s, n); }
    bool HasSection(const std::string& s) const override { return ini_.HasSection(s); }
    std::string Read(const std::string& s, const std::string& n, const std::string& d) const override {
        return ini_.ReadString(s, n, d);
    }
    void Write(const std::string& s, const std::string& n, const std::string& v) override { ini_.Write(s, n, v); }
    void Delete(const std::string& s, const std::string& n) override { ini_.DeleteKey(s, n); }
    std::vector<std::string> Names(const std::string& s) const override { return ini_.Keys(s); }
    void Save() const { ini_.Save(file_); }

private:
    std::filesystem::path file_;
    platform::TIniFile ini_;
};

// Can be null for a view without a model, so the functions below test the result before using it.
TDbGridModel* ModelOf(const TDbGridView& view) { return view.GridModel(); }

// findChildren searches all levels below grid but leaves out grid itself, so grid is tested
// separately. Callers can therefore pass either a view or a widget that holds views, and no view
// is listed twice.
std::vector<TDbGridView*> ViewsOf(QWidget& grid) {
    std::vector<TDbGridView*> views;
    if (auto* self = qobject_cast<TDbGridView*>(&grid)) views.push_back(self);
    for (TDbGridView* v : grid.findChildren<TDbGridView*>()) views.push_back(v);
    return views;
}

// The filter of a view as one text: conditions split by \x1e, their column,
// operator, value type and value by \x1f.
std::string FilterToText(const std::vector<engine::TFilterCondition>& filter) {
    std::string out;
    for (const engine::TFilterCondition& f : filter) {
        if (!out.empty()) out += '\x1e';
        out += f.column + '\x1f' + std::to_string(static_cast<int>(f.op)) + '\x1f';
        // A letter records which type the value had, so that reading gives the same type back: the
        // integer 5 becomes "i\x1f5" and the text 5 becomes "s\x1f5". A condition without a value
        // gets "n".
        if (const auto* i = std::get_if<std::int64_t>(&f.value))
            out += "i\x1f" + std::to_string(*i);
        else if (const auto* d = std::get_if<double>(&f.value))
            out += "f\x1f" + std::to_string(*d);
        else if (const auto* t = std::get_if<std::string>(&f.value))
            out += "s\x1f" + *t;
        else
            out += "n\x1f";
    }
    return out;
}

// The reverse of FilterToText. A condition that cannot be read, or whose column the model lacks,
// is dropped on its own and the others are kept; empty text gives no conditions.
std::vector<engine::TFilterCondition> FilterFromText(const std::string& text, const TDbGridModel& model) {
    std::vector<engine::TFilterCondition> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\x1e', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> parts;
        std::size_t p = 0;
        // Only the first three separators split the item, leaving p at the start of the value. For
        // "Name\x1f0\x1fs\x1fabc" the parts are Name, 0 and s, and the rest from p is abc. A \x1f
        // inside a text value therefore stays part of it.
        for (int i = 0; i < 3; ++i) {
            const std::size_t e = item.find('\x1f', p);
            if (e == std::string::npos) break;
            parts.push_back(item.substr(p, e - p));
            p = e + 1;
        }
        if (parts.size() != 3 || model.ColumnByField(parts[0]) < 0) continue;  // a column that is gone
        engine::TFilterCondition f;
        f.column = parts[0];
        try {
            const int op = std::stoi(parts[1]);
            // The number is checked before the cast because stored text can hold any integer. The
            // upper bound relies on IsNotNull being the last operator of the enum, so one added
            // after it would be dropped here.
            if (op < 0 || op > static_cast<int>(engine::TFilterOp::IsNotNull)) continue;
            f.op = static_cast<engine::TFilterOp>(op);
            const std::string v = item.substr(p);
            if (parts[2] == "i") f.value = static_cast<std::int64_t>(std::stoll(v));
            else if (parts[2] == "f") f.value = std::stod(v);
            else if (parts[2] == "s") f.value = v;
        } catch (const std::exception&) {
            // stoi, stoll and stod throw on text that is no number or is out of range; only this
            // condition is lost.
            continue;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The column facts of one view, one value per column component name.
void StoreColumns(TDbGridView& view, TLayoutStore& store, const std::string& section, bool recreate,
                  bool withFilter) {
    // All values are collected first and written at the end, so that the names are known when
    // outdated ones are deleted.
    TDbGridModel* model = ModelOf(view);
    if (!model) return;
    const engine::TPagedQuery& q = model->Query();
    const auto& cols = model->Columns();
    std::vector<std::pair<std::string, std::string>> values;
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        TColumnLayout l;
        // c is the model's column number and visualIndex gives the place where the user has
        // dragged it, so the two differ once columns have been moved.
        l.position = view.horizontalHeader()->visualIndex(c);
        l.width = view.columnWidth(c);
        l.visible = cols[c].visible ? 1 : 0;
        // The place in the query's sort list becomes the sort index. Sorted by B descending and
        // then A ascending, B stores order 2 with index 0 and A stores order 1 with index 1. Field
        // names are compared without case.
        for (std::size_t i = 0; i < q.Sort().size(); ++i)
            if (!cols[c].field.empty() && strcasecmp(q.Sort()[i].column.c_str(), cols[c].field.c_str()) == 0) {
                l.sortOrder = q.Sort()[i].descending ? 2 : 1;
                l.sortIndex = static_cast<int>(i);
            }
        l.groupIndex = c == model->GroupColumn() ? 0 : -1;
        values.emplace_back(cols[c].name, l.ToText());
    }
    if (withFilter && !q.Filter().empty()) values.emplace_back("Filter", FilterToText(q.Filter()));
    // The focused row's key, as a variant type code and its value.
    const QVariant key = model->Key(view.FocusedRow());
    if (key.isValid()) {
        const bool number = key.typeId() == QMetaType::LongLong || key.typeId() == QMetaType::Int;
        values.emplace_back("KeyValueType0", number ? "3" : "256");
        values.emplace_back("KeyValue0", key.toString().toStdString());
    }
    // Removes names that were not collected this time, such as those of columns that are gone, or
    // "Filter" once the filter is empty. Without this, a cleared filter would come back on the
    // next restore. Names returns its own list, so deleting while walking it is fine.
    if (recreate)
        for (const std::string& old : store.Names(section))
            if (std::none_of(values.begin(), values.end(), [&](const auto& v) { return v.first == old; }))
                store.Delete(section, old);
    for (const auto& [name, value] : values) store.WriteChanged(section, name, value);
}

// Leaves the view as it is when the section does not exist. Otherwise it goes through the present
// columns, not the stored names, so stored facts of columns that are gone are ignored.
void RestoreColumns(TDbGridView& view, const TLayoutStore& store, const std::string& section, bool childrenVisible,
                    bool withFilter) {
    TDbGridModel* model = ModelOf(view);
    if (!model || !store.HasSection(section)) return;
    const auto& cols = model->Columns();
    std::vector<std::pair<int, int>> positions;  // stored position, column
    std::vector<std::pair<int, engine::TSortColumn>> sort;
    int group = -1;
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        const std::optional<TColumnLayout> l =
            store.Has(section, cols[c].name) ? TColumnLayout::FromText(store.Read(section, cols[c].name, ""))
                                             : std::nullopt;
        if (!l) {
            // A column without a readable layout is never made visible here: with childrenVisible
            // it keeps its present state, without it the column is hidden.
            model->SetColumnVisible(c, childrenVisible && cols[c].visible);
            // A position far beyond real ones puts such columns after all stored ones. The pairs
            // then compare by column number, which keeps these columns in model order among
            // themselves.
            positions.emplace_back(1 << 20, c);
            continue;
        }
        positions.emplace_back(l->position, c);
        model->SetColumnVisible(c, l->visible != 0);
        // Qt reports width 0 for a hidden section, so a stored 0 is not applied; the column would
        // otherwise have no width when it is shown again.
        if (l->width > 0) view.setColumnWidth(c, l->width);
        if (l->sortOrder > 0 && !cols[c].field.empty())
            sort.emplace_back(l->sortIndex, engine::TSortColumn{cols[c].field, l->sortOrder == 2});
        // The query takes a single group field, so if several columns carry a group index the last
        // one is used.
        if (l->groupIndex >= 0 && !cols[c].field.empty()) group = c;
    }
    std::stable_sort(positions.begin(), positions.end());
    QHeaderView* h = view.horizontalHeader();
    // Filling places from left to right means a later move never disturbs a finished one, since
    // the section still to be placed is at v or further right. The visual index must be asked anew
    // each time because earlier moves shift it. With stored positions 2, 0, 1 for columns 0, 1, 2,
    // column 1 goes to place 0, column 2 to place 1, and column 0 ends at place 2.
    for (int v = 0; v < static_cast<int>(positions.size()); ++v) h->moveSection(h->visualIndex(positions[v].second), v);
    // Sort columns were gathered in column order; the stored index restores which one is the
    // primary key. Equal indexes keep column order.
    std::stable_sort(sort.begin(), sort.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<engine::TSortColumn> order;
    for (auto& s : sort) order.push_back(s.second);
    engine::TPagedQuery& q = model->Query();
    const std::string groupField = group >= 0 ? cols[group].field : std::string();
    // With withFilter, a section that has no "Filter" value clears the present filter; without it,
    // the present filter is copied and set again unchanged.
    const std::vector<engine::TFilterCondition> filter =
        withFilter ? FilterFromText(store.Read(section, "Filter", ""), *model) : q.Filter();
    model->Reset([&] {
        q.SetSort(order);
        q.SetGroupColumn(groupField);
        q.SetFilter(filter);
    });
    // The indicator marks one column, so it shows the primary sort column only.
    if (!order.empty()) {
        const int c = model->ColumnByField(order.front().column);
        h->setSortIndicator(c, order.front().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    view.ApplyColumns();
}

// The empty key makes FocusRecordByKey take the first row. Views without key fields, or whose
// query is not open, keep the focus they have.
void FocusFirstAfterRestore(TDbGridView& view) {
    TDbGridModel* model = ModelOf(view);
    if (model && model->Query().Active() && !view.KeyFieldNames.empty()) FocusRecordByKey(view, {});
}

// Each view gets a section of its own below the frame's key, named after its object name. Renaming
// a view therefore cuts it off from layouts already stored.
std::string Section(const std::string& key, const TDbGridView& view) {
    return RegistrySection(key) + "\\" + view.objectName().toStdString();
}

}  // namespace

std::string TColumnLayout::ToText() const {
    return std::to_string(position) + "," + std::to_string(width) + "," + std::to_string(visible) + "," +
           std::to_string(sortOrder) + "," + std::to_string(sortIndex) + "," + std::to_string(groupIndex);
}

// Fields missing at the end keep their defaults: "3,120" gives position 3 and width 120, still
// visible, unsorted and ungrouped. A field that does not start with a number, including empty
// text, gives nullopt, which RestoreColumns treats like a column never stored.
std::optional<TColumnLayout> TColumnLayout::FromText(const std::string& text) {
    TColumnLayout c;
    int* fields[] = {&c.position, &c.width, &c.visible, &c.sortOrder, &c.sortIndex, &c.groupIndex};
    std::size_t pos = 0;
    for (int* f : fields) {
        const std::size_t end = text.find(',', pos);
        try {
            *f = std::stoi(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return c;
}

int GetSelectedRecordCount(const TDbGridView& view) {
    const TDbGridModel* model = ModelOf(view);
    if (!model) return 0;
    int n = 0;
    for (int row : view.SelectedRows())
        if (!model->IsGroupRow(row)) ++n;
    return n;
}

void FocusRecordByKey(TDbGridView& view, const QVariant& key) {
    TDbGridModel* model = ModelOf(view);
    if (!model) return;
    view.Update([&] {
        int row = key.isValid() ? model->FindKey(key) : -1;
        // Done before the test for an empty list, so that an empty list also ends up without a
        // selection.
        view.clearSelection();
        if (model->rowCount() == 0) return;
        if (row < 0) row = 0;
        view.FocusRow(row);
        // One cell is enough, as the Rows flag extends the selection to the whole row.
        view.selectionModel()->select(model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
}

void RefreshKeepingFocus(TDbGridView& view, std::int64_t) {
    TDbGridModel* model = ModelOf(view);
    if (!model) return;
    // The key must be read before the refresh, because afterwards the same row number may belong
    // to another record. If key 17 was focused in row 4 and is found in row 6 afterwards, row 6
    // gets the focus. Without key fields the key stays empty and the first row is taken.
    QVariant key;
    if (!view.KeyFieldNames.empty()) key = model->Key(view.FocusedRow());
    view.Update([&] {
        model->Reset([&] { model->Query().Refresh(); });
        FocusRecordByKey(view, key);
    });
}

void ReopenQuery(TDbGridModel& model) { model.Reopen(); }

// Each row ends with a line break, the last one too: two rows of two columns give "A\t1\nB\t2\n".
// No selected data row gives empty text, which CopySelectedRows still puts on the clipboard.
QString SelectedRowsText(const TDbGridView& view) {
    const TDbGridModel* model = ModelOf(view);
    if (!model) return {};
    QString text;
    const std::vector<int> columns = view.VisibleColumns();
    for (int row : view.SelectedRows()) {
        if (model->IsGroupRow(row)) continue;
        QStringList cells;
        for (int c : columns) cells << model->DisplayText(row, c);
        text += cells.join('\t') + '\n';
    }
    return text;
}

void CopySelectedRows(const TDbGridView& view) { QGuiApplication::clipboard()->setText(SelectedRowsText(view)); }

// The root is matched without case and only as whole path parts. With the root "\Soft\App",
// "\soft\app\Lists" becomes "Lists", while "\Soft\Apple" only loses its leading backslash. A key
// equal to the root gives an empty section.
std::string RegistrySection(const std::string& key) {
    std::string k = key;
    const std::string& root = engine::RegistryRootKey;
    if (!root.empty() && k.size() >= root.size() && strncasecmp(k.c_str(), root.c_str(), root.size()) == 0 &&
        (k.size() == root.size() || k[root.size()] == '\\'))
        k.erase(0, root.size());
    while (!k.empty() && k.front() == '\\') k.erase(0, 1);
    return k;
}

void StoreViewLayout(TDbGridView& view, const std::string& registryKey, bool recreate) {
    if (!engine::AppRegistry) return;
    TRegistryLayout store(*engine::AppRegistry);
    try {
        StoreColumns(view, store, Section(registryKey, view), recreate, true);
    } catch (const engine::ERegistryError&) {
        // A layout that cannot be stored is simply not kept.
    }
    // Kept in the section of the key itself, one level above the columns, so views stored under
    // the same key share this value.
    engine::AppRegistry->WriteBool(RegistrySection(registryKey), kAutoWidth, view.ColumnAutoWidth());
}

void RestoreViewLayout(TDbGridView& view, const std::string& registryKey, bool childrenVisible) {
    if (engine::AppRegistry) {
        TRegistryLayout store(*engine::AppRegistry);
        RestoreColumns(view, store, Section(registryKey, view), childrenVisible, true);
        // The present setting is the default, so a key that never stored one changes nothing.
        view.SetColumnAutoWidth(
            engine::AppRegistry->ReadBool(RegistrySection(registryKey), kAutoWidth, view.ColumnAutoWidth()));
    }
    FocusFirstAfterRestore(view);
}

void StoreGridLayout(QWidget& grid, const std::string& registryKey) {
    for (TDbGridView* v : ViewsOf(grid)) StoreViewLayout(*v, registryKey, true);
}

// Qt's parent chain owns both widgets: host belongs to page and view to host, so they go away with
// the page and the returned pointers must not be deleted. The view's object name is part of its
// layout section and of its additional columns' names.
TPageGrid AddPageGrid(QWidget* page, QBoxLayout* layout, const std::string& keyFieldNames) {
    auto* host = new QWidget(page);
    host->setObjectName("cxGrid");
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    auto* view = new TDbGridView(host, "cxGridDBTableView");
    view->KeyFieldNames = keyFieldNames;
    hostLayout->addWidget(view);
    layout->addWidget(host, 1);
    return {host, view};
}

void RestoreGridLayout(QWidget& grid, const std::string& registryKey) {
    for (TDbGridView* v : ViewsOf(grid)) RestoreViewLayout(*v, registryKey, true);
}

// Neither the filter nor a clean-up is asked for here, so the filter is not written and values
// already in the view's section stay unless overwritten.
void StoreViewLayoutToFile(TDbGridView& view, const std::filesystem::path& file) {
    TFileLayout store(file);
    StoreColumns(view, store, view.objectName().toStdString(), false, false);
    store.Write(kViewSettings, kAutoWidth, view.ColumnAutoWidth() ? "1" : "0");
    store.Save();
}

void RestoreViewLayoutFromFile(TDbGridView& view, const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        TFileLayout store(file);
        // With childrenVisible false, a column that the view's section does not mention is hidden.
        // If the file lacks the whole section, the columns stay as they are.
        RestoreColumns(view, store, view.objectName().toStdString(), false, false);
        view.SetColumnAutoWidth(store.ReadBool(kViewSettings, kAutoWidth, view.ColumnAutoWidth()));
    }
    FocusFirstAfterRestore(view);
}

void StoreGridLayoutToFile(QWidget& grid, const std::filesystem::path& file) {
    // Each view loads, extends and saves the file in turn, so the next one starts from what the
    // previous one wrote.
    for (TDbGridView* v : ViewsOf(grid)) StoreViewLayoutToFile(*v, file);
}

void RestoreGridLayoutFromFile(QWidget& grid, const std::filesystem::path& file) {
    for (TDbGridView* v : ViewsOf(grid)) RestoreViewLayoutFromFile(*v, file);
}

std::string NamesToCommaText(const std::vector<std::string>& names) { return mrapi::WriteCommaText(names); }

std::vector<std::string> CommaTextToNames(const std::string& text) { return mrapi::ReadCommaText(text); }

// Takes the first cell of each row whatever its column is called, so the statement must select the
// name first. Cells that hold no text, such as NULL, are passed over.
std::string GetParamNamesCommaText(engine::TDbConnection& db, const std::string& sql) {
    std::vector<std::string> names;
    for (const auto& row : engine::ReadRows(db.Db(), sql).rows)
        if (!row.empty())
            if (const auto* s = std::get_if<std::string>(&row[0])) names.push_back(*s);
    return NamesToCommaText(names);
}

// The first spelling of a name wins and the order is kept: "Ua", "ua", " ", "Ib" gives "Ua", "Ib".
// Names are not trimmed.
std::vector<std::string> AddExtraQueryFields(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& n : names) {
        if (n.find_first_not_of(" \t") == std::string::npos) continue;
        const bool repeated = std::any_of(kept.begin(), kept.end(),
                                          [&](const std::string& k) { return strcasecmp(k.c_str(), n.c_str()) == 0; });
        if (!repeated) kept.push_back(n);
    }
    return kept;
}

void AddExtraGridColumns(TDbGridView& view, const std::vector<std::string>& names, bool visible) {
    TDbGridModel* model = ModelOf(view);
    if (!model) return;
    view.BeginUpdate();
    std::vector<TDbGridColumn> cols;
    // The list's own columns are copied first and the old additional ones left out, so repeated
    // calls replace them instead of piling them up.
    for (const TDbGridColumn& c : model->Columns())
        if (!c.additional) cols.push_back(c);
    for (std::size_t i = 0; i < names.size(); ++i) {
        TDbGridColumn c;
        // Layouts are stored under this name, which is numbered by place in the list. A parameter
        // gets its width and position back only if it has the same place again.
        c.name = view.objectName().toStdString() + "MyColumn" + std::to_string(i);
        c.field = names[i];
        c.caption = QString::fromStdString(names[i]);
        c.visible = visible;
        c.additional = true;
        cols.push_back(std::move(c));
    }
    model->SetColumns(std::move(cols));
    view.EndUpdate();
}

void ApplyExtraColumns(const std::vector<std::string>& names, TDbGridView& view,
                       const TExtraColumnsSqlBuilder& builder) {
    TDbGridModel* model = ModelOf(view);
    if (!model) return;
    // The statement and the columns are both built from this cleaned list, so that each additional
    // column has its field in the result.
    const std::vector<std::string> kept = AddExtraQueryFields(names);
    // The focused row stays focused (the first row when there was none), so
    // that the keyboard and the detail pane go on from a row.
    view.KeepFocus([&] {
        // The order matters: the query is closed before its statement changes, the columns are
        // replaced while it is closed, and it opens only when statement and columns agree.
        model->Reset([&] {
            model->Query().Close();
            model->Query().SetSql(builder(kept));
        });
        AddExtraGridColumns(view, kept, true);
        model->Reset([&] { model->Query().Open(); });
    });
}

std::vector<std::string> ReadExtraColumns(const std::string& frameRegistryKey) {
    std::vector<std::string> names;
    if (!engine::AppRegistry) return names;
    const std::string section = RegistrySection(frameRegistryKey) + "\\" + kFieldConfiguration;
    std::vector<std::pair<long long, std::string>> numbered;
    for (const std::string& value : engine::AppRegistry->ValueNames(section)) {
        // Accepts "Field" in any case followed by at least one digit; other values in the section
        // are ignored. At most nine digits are allowed, so stoll cannot overflow.
        if (value.size() <= 5 || strncasecmp(value.c_str(), "Field", 5) != 0) continue;
        const std::string digits = value.substr(5);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        numbered.emplace_back(std::stoll(digits), engine::AppRegistry->ReadString(section, value, ""));
    }
    // Sorting by number puts "Field10" after "Field9", where sorting by text would put it after
    // "Field1".
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& n : numbered) names.push_back(std::move(n.second));
    return names;
}

void LoadExtraColumns(TDbGridView& view, const std::string& frameRegistryKey, const TExtraColumnsSqlBuilder& builder) {
    ApplyExtraColumns(ReadExtraColumns(frameRegistryKey), view, builder);
}

void SaveExtraColumns(const std::vector<std::string>& names, const std::string& frameRegistryKey) {
    if (!engine::AppRegistry) return;
    const std::string section = RegistrySection(frameRegistryKey) + "\\" + kFieldConfiguration;
    // Erased first because a shorter list would leave old entries behind: saving one name after
    // three would otherwise bring "Field1" and "Field2" back on the next read.
    engine::AppRegistry->EraseSection(section);
    for (std::size_t i = 0; i < names.size(); ++i)
        engine::AppRegistry->WriteString(section, "Field" + std::to_string(i), names[i]);
}

// Gives the names in the order of the model's columns, in the form SaveExtraColumns takes.
std::vector<std::string> ExtraColumnNames(const TDbGridView& view) {
    std::vector<std::string> out;
    if (const TDbGridModel* m = ModelOf(view))
        for (const TDbGridColumn& c : m->Columns())
            if (c.additional) out.push_back(c.field);
    return out;
}

}  // namespace ui
