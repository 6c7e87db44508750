/*
 * Presents a paged query as a Qt table with grouping, filtering, row styles and preview text, and
 * feeds the same rows to an export. Sorting, grouping and filtering are left to the query: the
 * view calls KeepFocus, the model changes the query inside Reset, and the model's reset signal
 * makes the view apply columns and spans again. Focus events raised meanwhile are held back by the
 * update lock and sent once at its end. A read that fails while the view asks for rows yields
 * empty values, and the query is closed a moment later.
 */
#include "host/ui/frames/Un_DbGrid.h"

#include "host/ui/common/Un_WindowRead.h"

#include <strings.h>

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "host/engine/gridexport/Un_GridExportValue.h"

namespace ui {

using engine::TDbValue;

// Cells are looked up by field name, so a list whose query lacks one of these fields shows the
// column empty instead of failing.
std::vector<TDbGridColumn> SiteColumns() {
    return {MakeColumn("cxColSite", "SITE", "Site ID"),
            MakeColumn("cxColSiteNo", "SITENO", "Site No"),
            MakeColumn("cxColStreet", "STREET", "Site address"),
            MakeColumn("cxColStreetNo1", "STREETNO1", "StN1"),
            MakeColumn("cxColStreetNo2", "STREETNO2", "StN2"),
            MakeColumn("cxColSiteMtr", "SITEMTR", "Meter ID on file"),
            MakeColumn("cxColSiteCst", "SITECST", "Fabrication Number on file"),
            MakeColumn("cxColCstNam", "CSTNAM", "Customer"),
            MakeColumn("cxColCstAdd", "CSTADD", "Customer Address"),
            HiddenColumn(MakeColumn("cxColSiteLct", "SITELCT", "Meter Location")),
            HiddenColumn(MakeColumn("cxColSiteRmk", "SITERMK", "Other Remarks"))};
}

// Columns are copied in argument order and duplicates stay; ColumnByName and ColumnByField then
// find the first one.
std::vector<TDbGridColumn> JoinColumns(std::initializer_list<std::vector<TDbGridColumn>> parts) {
    std::vector<TDbGridColumn> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Any other alternative, null included, becomes an invalid QVariant, which the grid code treats as
// having no value.
QVariant DbValueToVariant(const TDbValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return QVariant(static_cast<qlonglong>(*i));
    if (const auto* d = std::get_if<double>(&v)) return QVariant(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return QVariant(QString::fromStdString(*s));
    return {};
}

// Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3. Text and null give 0, which a
// caller cannot tell from a stored 0.
std::int64_t DbValueToInt(const TDbValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return 0;
}

// Integers of each width and booleans share one 64-bit alternative, so a key compares alike
// whichever integer type the caller's QVariant held. Types not listed go through their text form.
TDbValue VariantToDbValue(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return std::monostate{};
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            return static_cast<std::int64_t>(v.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        default:
            return v.toString().toStdString();
    }
}

// The query is held by reference and not owned, so it must outlive the model's use of it.
TDbGridModel::TDbGridModel(engine::TPagedQuery& query, QObject* parent) : QAbstractTableModel(parent), query_(query) {}

// The reset also reaches the view, whose handler applies widths, visibility and spans for the new
// columns.
void TDbGridModel::SetColumns(std::vector<TDbGridColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

int TDbGridModel::ColumnByName(const std::string& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name == name) return static_cast<int>(i);
    return -1;
}

// Field names match without regard to case, unlike column names. Columns without a field are
// passed over, so an empty name finds none of them.
int TDbGridModel::ColumnByField(const std::string& field) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i].field.empty() && strcasecmp(columns_[i].field.c_str(), field.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

// The position comes from the query's columns, not from the grid's. A row shorter than that, such
// as the empty one RowValues returns after a failed read, gives an invalid value.
QVariant TDbGridModel::FieldValue(const std::vector<TDbValue>& row, const std::string& field) const {
    const int i = query_.ColumnIndex(field);
    if (i < 0 || static_cast<std::size_t>(i) >= row.size()) return {};
    return DbValueToVariant(row[i]);
}

// Only the flag changes and no signal goes out; the view's own SetColumnVisible calls ApplyColumns
// afterwards to show it.
void TDbGridModel::SetColumnVisible(int column, bool visible) {
    if (column >= 0 && column < static_cast<int>(columns_.size())) columns_[column].visible = visible;
}

void TDbGridModel::Reopen() {
    Reset([this] {
        query_.Close();
        query_.Open();
    });
}

// Changes the query between the two reset signals, so that no view reads rows halfway. On failure
// the query is closed before endResetModel, which lets the views see zero rows instead of asking a
// broken query. The exception ends here if NoteReadDamage returns true, otherwise it goes on to
// the caller.
void TDbGridModel::Reset(const std::function<void()>& change) {
    beginResetModel();
    try {
        change();
    } catch (const std::exception& e) {
        query_.Close();
        endResetModel();
        if (NoteReadDamage(query_.Connection(), e)) return;
        throw;
    }
    endResetModel();
}

void TDbGridModel::ShowEmpty() {
    // Cleared first, so that a failure after a later reopening is handled again.
    emptyPending_ = false;
    if (query_.Active()) Reset([this] { query_.Close(); });
}

// Called from the catch blocks of the read methods, which then return an empty value so that no
// exception passes through Qt's painting code.
void TDbGridModel::ReadFailed(const std::exception& e) const {
    // The other rows the view asks for meanwhile fail alike: handled once.
    if (emptyPending_) return;
    emptyPending_ = true;
    HandleReadFailure(query_.Connection(), e);
    // Not now: the view is in the middle of asking for rows.
    QTimer::singleShot(0, const_cast<TDbGridModel*>(this), [m = const_cast<TDbGridModel*>(this)] { m->ShowEmpty(); });
}

// A table has no child rows, hence 0 for a valid parent. The count includes group rows, and only
// those data rows whose group is expanded.
int TDbGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !query_.Active()) return 0;
    return static_cast<int>(query_.RowCount());
}

int TDbGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

bool TDbGridModel::IsGroupRow(int row) const { return query_.IsGroupRow(row); }

QVariant TDbGridModel::Key(int row) const {
    if (IsGroupRow(row)) return {};
    try {
        return DbValueToVariant(query_.Key(row));
    } catch (const std::exception& e) {
        ReadFailed(e);
        return {};
    }
}

// Returns a copy, so the caller may read other rows while using it. After a failed read the result
// is empty, which callers must allow for.
std::vector<TDbValue> TDbGridModel::RowValues(int row) const {
    try {
        return query_.Row(row);
    } catch (const std::exception& e) {
        ReadFailed(e);
        return {};
    }
}

// A group of 30 rows with value 12 under the caption Site No reads "Site No : 12 (30)". If no
// column shows the grouped field, the query's field name serves as the caption.
QString TDbGridModel::GroupCaption(int row) const {
    const int g = query_.GroupOfRow(row);
    if (g < 0) return {};
    const int c = GroupColumn();
    const QString caption = c >= 0 ? columns_[c].caption : QString::fromStdString(query_.GroupColumn());
    QVariant v = DbValueToVariant(query_.GroupValue(g));
    const int field = query_.ColumnIndex(query_.GroupColumn());
    // The calculation gets a row in which only the grouped field is filled, so a column used for
    // grouping must cope with the others being at their default.
    if (c >= 0 && columns_[c].calc && field >= 0) {
        // The group's value shown as the column shows it in its rows.
        std::vector<TDbValue> values(query_.Columns().size());
        values[static_cast<std::size_t>(field)] = query_.GroupValue(g);
        v = columns_[c].calc(*this, values);
    }
    return QStringLiteral("%1 : %2 (%3)").arg(caption, v.toString()).arg(query_.GroupSize(g));
}

QString TDbGridModel::DisplayText(int row, int column) const { return data(index(row, column)).toString(); }

QVariant TDbGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
    const int row = index.row();
    // Group rows are answered before the role switch, since they have neither key nor field
    // values. Their text sits in CaptionColumn alone, which the view keeps at the leftmost shown
    // column.
    if (IsGroupRow(row)) {
        if (role == GroupRowRole) return true;
        if (role == Qt::DisplayRole && index.column() == CaptionColumn) {
            const int g = query_.GroupOfRow(row);
            return QString(query_.Expanded(g) ? "- " : "+ ") + GroupCaption(row);
        }
        if (role == Qt::FontRole) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    }
    switch (role) {
        case GroupRowRole:
            return false;
        case KeyRole:
            return Key(row);
        case Qt::DisplayRole: {
            const TDbGridColumn& c = columns_[index.column()];
            try {
                // A reference into the query's window: a calculated field gets its
                // own copy, since it may read other rows and move the window.
                const std::vector<TDbValue>& values = query_.Row(row);
                if (values.empty()) return {};
                if (c.calc) return c.calc(*this, std::vector<TDbValue>(values));
                return FieldValue(values, c.field);
            } catch (const std::exception& e) {
                ReadFailed(e);
                return {};
            }
        }
        case Qt::TextAlignmentRole:
            if (columns_[index.column()].numeric) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
        case Qt::FontRole: {
            // The hook is optional and may return nullptr for the default look. A style with an
            // invalid colour leaves that colour to the palette.
            if (!RowStyle) return {};
            const TcxStyle* s = RowStyle(*this, row);
            if (!s) return {};
            if (role == Qt::BackgroundRole) return s->color.isValid() ? QVariant(s->color) : QVariant();
            if (role == Qt::ForegroundRole) return s->textColor.isValid() ? QVariant(s->textColor) : QVariant();
            QFont f;
            f.setBold(s->bold);
            return f;
        }
        default:
            return {};
    }
}

QVariant TDbGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns_.size()))
        return columns_[section].caption;
    // The row indicator carries no numbers.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return {};
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDbGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// A column without a field has nothing the query could order by and is ignored, as is the -1 that
// stands for no sort column. The new sort replaces the former one.
void TDbGridModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= static_cast<int>(columns_.size()) || columns_[column].field.empty()) return;
    const std::string field = columns_[column].field;
    Reset([&] { query_.SetSort({{field, order == Qt::DescendingOrder}}); });
}

// An index out of range passes an empty field name to the query; the Ungroup command uses -1 for
// this.
void TDbGridModel::SetGroupColumn(int column) {
    std::string field;
    if (column >= 0 && column < static_cast<int>(columns_.size())) field = columns_[column].field;
    Reset([&] { query_.SetGroupColumn(field); });
}

int TDbGridModel::GroupColumn() const { return query_.Grouped() ? ColumnByField(query_.GroupColumn()) : -1; }

// Qt needs the begin call while the query still has the old row count, and the end call after the
// change. For a group row at 10 with 3 rows, rows 11 to 13 are inserted or removed.
void TDbGridModel::SetGroupExpanded(int row, bool expanded) {
    const int g = query_.GroupOfRow(row);
    if (g < 0 || query_.Expanded(g) == expanded) return;
    const int first = static_cast<int>(query_.GroupRow(g)) + 1;
    const int count = static_cast<int>(query_.GroupSize(g));
    // An empty range must not be announced to Qt, since its last row would lie before its first.
    if (count == 0) {
        query_.SetExpanded(g, expanded);
        return;
    }
    if (expanded) {
        beginInsertRows({}, first, first + count - 1);
        query_.SetExpanded(g, true);
        endInsertRows();
    } else {
        beginRemoveRows({}, first, first + count - 1);
        query_.SetExpanded(g, false);
        endRemoveRows();
    }
    // The group row itself stays but its sign changes between plus and minus, so it has to be
    // repainted.
    emit dataChanged(index(first - 1, 0), index(first - 1, columnCount() - 1));
}

// Returns the grid row of a key, or -1 for an invalid or unknown key, a closed query or a failed
// read. It may change the model: with the group row at 10 and the key at position 2 in its group,
// the group is opened if needed and the result is 10 + 1 + 2 = 13.
int TDbGridModel::FindKey(const QVariant& key) {
    const TDbValue k = VariantToDbValue(key);
    if (std::holds_alternative<std::monostate>(k) || !query_.Active()) return -1;
    std::optional<engine::TPagedQuery::TKeyPlace> place;
    try {
        if (!query_.Grouped()) return static_cast<int>(query_.FindKey(k));
        place = query_.LocateKey(k);
    } catch (const std::exception& e) {
        ReadFailed(e);
        return -1;
    }
    // A key in a collapsed group opens the group.
    if (!place || place->group < 0) return -1;
    const int groupRow = static_cast<int>(query_.GroupRow(place->group));
    SetGroupExpanded(groupRow, true);
    return groupRow + 1 + static_cast<int>(place->position);
}

namespace {

// Paints a cell in the first line of its row and, when the view shows
// preview rows, its slice of the row's preview text below.
class TPreviewDelegate : public QStyledItemDelegate {
public:
    explicit TPreviewDelegate(TDbGridView* view) : QStyledItemDelegate(view), view_(view) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TDbGridModel* m = view_->GridModel();
        if (!view_->PreviewShown() || !m || m->IsGroupRow(index.row())) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        // Must agree with the line height in SetPreviewVisible, or the cell and the preview text
        // would overlap or leave a gap.
        const int line = option.fontMetrics.height() + 4;
        QStyleOptionViewItem top = option;
        top.rect.setHeight(line);
        QStyledItemDelegate::paint(p, top, index);
        const std::vector<int> shown = view_->VisibleColumns();
        const int left = shown.empty() ? 0 : view_->columnViewportPosition(shown.front());
        const QString text = m->FieldValue(m->RowValues(index.row()), view_->PreviewField).toString();
        const QRect below(option.rect.left(), option.rect.top() + line, option.rect.width(),
                          option.rect.height() - line);
        p->save();
        p->setClipRect(below);
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(below, selected ? option.palette.highlight() : option.palette.base());
        p->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                           : option.palette.color(QPalette::Disabled, QPalette::Text));
        // Each cell lays out the same text over the full width and draws only the part inside its
        // own clip, so the slices join into one running text. The rectangle starts 16 pixels right
        // of the first shown column and ends 4 pixels before the viewport's edge.
        const QRect all(left + 16, below.top(), view_->viewport()->width() - left - 20, below.height());
        p->drawText(all, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        p->restore();
    }

private:
    TDbGridView* view_;
};

}  // namespace

TDbGridView::TDbGridView(QWidget* parent, const QString& componentName) : QTableView(parent) {
    setItemDelegate(new TPreviewDelegate(this));
    setObjectName(componentName);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own sorting stays off so that a header click goes through the sortIndicatorChanged
    // handler below, which keeps the focused record.
    setSortingEnabled(false);
    setWordWrap(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);  // one line, see SetPreviewVisible
    verticalHeader()->setFixedWidth(14);  // the row indicator
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QHeaderView::customContextMenuRequested, this, &TDbGridView::HeaderMenu);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (model_) KeepFocus([&] { model_->sort(column, order); });
    });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { ApplyColumns(); });
    // A border the user drags: the shown columns share the width as they
    // stand then; the view fits again when the button is released.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        // Widths set by FitColumns, or changed without the left button held, are not the user's
        // and must not be kept as shares.
        if (!autoWidth_ || fitting_ || !(QApplication::mouseButtons() & Qt::LeftButton)) return;
        // All shown widths are noted, not just the dragged one, so that the shares are in one
        // unit. Mixing pixels with the widths from the column definitions would distort the
        // proportions.
        for (int c : VisibleColumns()) draggedWidths_[c] = columnWidth(c);
    });
    // Mouse events of the header arrive at its viewport, so the filter has to sit there to see the
    // button released.
    horizontalHeader()->viewport()->installEventFilter(this);
    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        if (model_ && model_->IsGroupRow(i.row()))
            model_->SetGroupExpanded(i.row(), !model_->Query().Expanded(model_->Query().GroupOfRow(i.row())));
    });
    // Shows no sort mark at first. The handler above may be called by this, but model_ is still
    // null and nothing is sorted.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setResizeContentsPrecision(0);  // content widths from the shown rows only
    SetColumnAutoWidth(true);
}

// Lets each group caption run across the columns. Spans are tied to row numbers, so they are
// rebuilt whenever rows come or go. With more than kMaxSpannedGroups groups none are set, and the
// caption stays within its own cell.
void TDbGridView::SpanGroupRows() {
    clearSpans();
    if (!model_ || !model_->Query().Grouped() || model_->Query().GroupCount() > kMaxSpannedGroups) return;
    // Spans follow logical columns: only while the columns keep their order.
    const QHeaderView* h = horizontalHeader();
    for (int c = 0; c < h->count(); ++c)
        if (h->visualIndex(c) != c) return;
    const int first = model_->CaptionColumn;
    const int span = model_->columnCount() - first;
    if (span < 2) return;
    const engine::TPagedQuery& q = model_->Query();
    for (int g = 0; g < q.GroupCount(); ++g) setSpan(static_cast<int>(q.GroupRow(g)), first, 1, span);
}

void TDbGridView::SetGridModel(TDbGridModel* model) {
    model_ = model;
    setModel(model);
    if (!model) return;
    // The selection model is created by setModel, so this connection must come after it.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (Updating())
            focusPending_ = true;
        else
            emit FocusedRecordChanged();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { SpanGroupRows(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { SpanGroupRows(); });
    // A selection model that is reset emits no signals, so the lost focus has to be announced
    // here. The columns are applied first, so that listeners find CaptionColumn and the spans up
    // to date.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        ApplyColumns();
        if (Updating())
            focusPending_ = true;
        else
            emit FocusedRecordChanged();
    });
    ApplyColumns();
}

void TDbGridView::SetPreviewVisible(bool on) {
    preview_ = on;
    const int line = fontMetrics().height() + 4;
    // With a font height of 16 a plain row is 22 pixels high. With the preview it is 20 + 32 + 2 =
    // 54, which leaves the delegate 34 below the cell line for two lines of text.
    verticalHeader()->setDefaultSectionSize(PreviewShown() ? line + 2 * fontMetrics().height() + 2 : line + 2);
    setShowGrid(!PreviewShown());
    viewport()->update();
}

// Calls nest: painting stops at the first and resumes when the count is back at zero, so each call
// needs its own EndUpdate or LeaveUpdate.
void TDbGridView::BeginUpdate() {
    if (updateLock_++ == 0) setUpdatesEnabled(false);
}

// A surplus call is ignored. However many focus changes fell into the lock, one
// FocusedRecordChanged follows; the flag is cleared before it, so a listener can start an update
// of its own.
void TDbGridView::EndUpdate() {
    if (updateLock_ == 0 || --updateLock_ > 0) return;
    setUpdatesEnabled(true);
    if (focusPending_) {
        focusPending_ = false;
        emit FocusedRecordChanged();
    }
}

// The way out after an exception: it unlocks without telling listeners about a half-made change.
// focusPending_ stays set, so the event goes out with the next EndUpdate that opens the lock.
void TDbGridView::LeaveUpdate() {
    if (updateLock_ > 0 && --updateLock_ == 0) setUpdatesEnabled(true);
}

void TDbGridView::Update(const std::function<void()>& change) {
    BeginUpdate();
    try {
        change();
    } catch (...) {
        LeaveUpdate();
        throw;
    }
    EndUpdate();
}

// Forgets the dragged widths, so the shares start again from the column definitions. The stretched
// last section takes up the pixels lost to rounding in FitColumns.
void TDbGridView::SetColumnAutoWidth(bool on) {
    autoWidth_ = on;
    draggedWidths_.clear();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    FitColumns();
}

bool TDbGridView::eventFilter(QObject* watched, QEvent* e) {
    // The filter runs before the header handles the release, so fitting waits until the drag is
    // finished. The event is passed on and not consumed.
    if (watched == horizontalHeader()->viewport() && e->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { FitColumns(); });
    return QTableView::eventFilter(watched, e);
}

bool TDbGridView::viewportEvent(QEvent* e) {
    const bool done = QTableView::viewportEvent(e);
    // Shown: the rows on screen can be measured now (a hidden view fits
    // to the captions only).
    if (e->type() == QEvent::Resize) FitColumns();
    if (e->type() == QEvent::Show) QTimer::singleShot(0, this, [this] { FitColumns(); });
    return done;
}

// Room for the sort mark is always included, so sorting by a column does not cut its caption.
// Needs a model and a valid column index.
int TDbGridView::CaptionWidth(int column) const {
    const QHeaderView* h = horizontalHeader();
    const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) +
                        style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h) + 6;
    return QFontMetrics(h->font()).horizontalAdvance(model_->Columns()[column].caption) + padding;
}

// Divides the viewport's width among the shown columns in proportion to their dragged or defined
// widths, but gives each at least its caption and, when visible, its content up to
// kMostContentWidth. If these minimums exceed the viewport, they still hold and the grid becomes
// wider than its window.
void TDbGridView::FitColumns() {
    if (!autoWidth_ || !model_ || fitting_) return;
    const std::vector<int> shown = VisibleColumns();
    const int available = viewport()->width();
    if (shown.empty() || available <= 0) return;
    const std::size_t n = shown.size();
    std::vector<int> least(n), share(n), width(n);
    std::vector<bool> atLeast(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const int c = shown[i];
        // The caption whole, and the texts of the rows on screen up to a limit
        // (a hidden view would measure every row).
        least[i] = CaptionWidth(c);
        if (isVisible()) least[i] = std::max(least[i], std::min(sizeHintForColumn(c), kMostContentWidth));
        const auto dragged = draggedWidths_.find(c);
        share[i] =
            std::max(1, dragged != draggedWidths_.end() ? dragged->second : model_->Columns()[c].width);
    }
    // Columns whose share would cut their caption keep the caption's width;
    // the others share what is left, until no share falls short.
    for (bool again = true; again;) {
        // Take 300 pixels, equal shares of 100 and minimums of 150, 50 and 50. The first round
        // gives 100 each, so column 0 is fixed at 150; the second divides the other 150 into 75
        // and 75. Each repeated round fixes one more column, so the loop ends.
        again = false;
        long long left = available, shares = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (atLeast[i])
                left -= least[i];
            else
                shares += share[i];
        }
        for (std::size_t i = 0; i < n && !again; ++i) {
            if (atLeast[i]) continue;
            width[i] = shares > 0 && left > 0 ? static_cast<int>(left * share[i] / shares) : 0;
            if (width[i] < least[i]) atLeast[i] = again = true;
        }
    }
    // Setting a width raises sectionResized and may resize the viewport; the flag keeps both from
    // starting another fit.
    fitting_ = true;
    for (std::size_t i = 0; i < n; ++i) setColumnWidth(shown[i], atLeast[i] ? least[i] : width[i]);
    fitting_ = false;
}

// Brings the header in line with the model's columns after a reset, a moved section or a changed
// visibility. Without auto width the widths are set only the first time, or for a column of width
// 0, so that a reload keeps what the user has set.
void TDbGridView::ApplyColumns() {
    if (!model_) return;
    const auto& cols = model_->Columns();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        setColumnHidden(c, !cols[c].visible);
        // Without auto width a column opens with its caption whole.
        if (!autoWidth_ && cols[c].visible && (columnWidth(c) == 0 || !widthsSet_))
            setColumnWidth(c, std::max(cols[c].width, CaptionWidth(c)));
    }
    if (!cols.empty()) widthsSet_ = true;
    FitColumns();
    const auto shown = VisibleColumns();
    const int caption = shown.empty() ? 0 : shown.front();
    // The group caption belongs in the leftmost shown column. When that changes, each group row's
    // text moves to another cell, so all rows are repainted, and the spans follow last because
    // they start at CaptionColumn.
    if (caption != model_->CaptionColumn) {
        model_->CaptionColumn = caption;
        if (model_->rowCount() > 0)
            emit model_->dataChanged(model_->index(0, 0),
                                     model_->index(model_->rowCount() - 1, model_->columnCount() - 1));
    }
    SpanGroupRows();
}

void TDbGridView::SetColumnVisible(int column, bool visible) {
    if (!model_ || column < 0 || column >= model_->columnCount()) return;
    model_->SetColumnVisible(column, visible);
    ApplyColumns();
}

// Returns model column indexes in the order seen on screen: with four columns and column 3 moved
// to the front, the result is 3, 0, 1, 2. The export depends on this order for both its header and
// its cells.
std::vector<int> TDbGridView::VisibleColumns() const {
    std::vector<int> out;
    if (!model_) return out;
    const QHeaderView* h = horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (logical >= 0 && logical < static_cast<int>(model_->Columns().size()) && model_->Columns()[logical].visible)
            out.push_back(logical);
    }
    return out;
}

// Selection ranges come in no fixed order and can share rows. Ranges 5 to 6 and 2 to 3 give 2, 3,
// 5, 6, and ForEachRow needs this ascending order to recognise a change of group.
std::vector<int> TDbGridView::SelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int TDbGridView::FocusedRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Moves the focus without touching the selection, so callers that want the row selected do that
// themselves. A row out of range is ignored.
void TDbGridView::FocusRow(int row) {
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    const auto shown = VisibleColumns();
    const QModelIndex i = model_->index(row, shown.empty() ? 0 : shown.front());
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    scrollTo(i);
}

// Runs a change and returns to the record focused before it, found by key because its row number
// may differ. If the key is gone, or a group row was focused, the first row is taken. A selection
// of several rows shrinks to this one row.
void TDbGridView::KeepFocus(const std::function<void()>& change) {
    if (!model_) return;
    const QVariant key = model_->Key(FocusedRow());
    Update([&] {
        change();
        int row = key.isValid() ? model_->FindKey(key) : -1;
        if (model_->rowCount() == 0) return;
        if (row < 0) row = 0;
        FocusRow(row);
        selectionModel()->select(model_->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
}

// Right and plus open a focused group, left and minus close it. On data rows these keys keep their
// usual meaning.
void TDbGridView::keyPressEvent(QKeyEvent* e) {
    const int row = FocusedRow();
    if (model_ && row >= 0 && model_->IsGroupRow(row) &&
        (e->key() == Qt::Key_Right || e->key() == Qt::Key_Left || e->key() == Qt::Key_Plus ||
         e->key() == Qt::Key_Minus)) {
        model_->SetGroupExpanded(row, e->key() == Qt::Key_Right || e->key() == Qt::Key_Plus);
        return;
    }
    QTableView::keyPressEvent(e);
}

// The column is -1 for a click beyond the last header, which leaves out the entries that concern
// one column. The menu lives on the stack and exec blocks until it closes.
void TDbGridView::HeaderMenu(const QPoint& pos) {
    if (!model_) return;
    const int column = horizontalHeader()->logicalIndexAt(pos);
    QMenu menu(this);
    if (column >= 0 && !model_->Columns()[column].field.empty())
        menu.addAction("&Group by this column", this,
                       [this, column] { KeepFocus([&] { model_->SetGroupColumn(column); }); });
    if (model_->Query().Grouped())
        menu.addAction("&Ungroup", this, [this] { KeepFocus([&] { model_->SetGroupColumn(-1); }); });
    const int row = FocusedRow();
    if (column >= 0 && !model_->Columns()[column].field.empty() && row >= 0 && !model_->IsGroupRow(row)) {
        const std::string field = model_->Columns()[column].field;
        const engine::TDbValue value = VariantToDbValue(model_->FieldValue(model_->RowValues(row), field));
        // The new condition is added to those already set. A null needs IsNull, since in SQL a
        // comparison with null matches no row. The value is captured when the menu opens.
        menu.addAction("&Filter by the focused value", this, [this, field, value] {
            auto filter = model_->Query().Filter();
            filter.push_back({field,
                              std::holds_alternative<std::monostate>(value) ? engine::TFilterOp::IsNull
                                                                            : engine::TFilterOp::Equal,
                              value});
            KeepFocus([&] { model_->Reset([&] { model_->Query().SetFilter(filter); }); });
        });
    }
    if (!model_->Query().Filter().empty())
        menu.addAction("&Clear filter", this,
                       [this] { KeepFocus([&] { model_->Reset([&] { model_->Query().SetFilter({}); }); }); });
    if (column >= 0 && model_->Columns()[column].customizable)
        menu.addAction("&Hide this column", this, [this, column] { SetColumnVisible(column, false); });
    QMenu* shown = menu.addMenu("C&olumns");
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (!model_->Columns()[c].customizable) continue;
        QAction* a = shown->addAction(model_->Columns()[c].caption);
        a->setCheckable(true);
        a->setChecked(model_->Columns()[c].visible);
        connect(a, &QAction::toggled, this, [this, c](bool on) { SetColumnVisible(c, on); });
    }
    menu.exec(horizontalHeader()->mapToGlobal(pos));
}

// Widths are given in characters: 140 pixels with an average character of 7 make 20. The lower
// bound of 1 prevents a division by zero.
std::vector<engine::TGridExportColumn> TDbGridExportSource::Columns() const {
    std::vector<engine::TGridExportColumn> out;
    const TDbGridModel* m = view_.GridModel();
    if (!m) return out;
    const int charWidth = std::max(1, view_.fontMetrics().averageCharWidth());
    for (int c : view_.VisibleColumns())
        out.push_back(
            {m->Columns()[c].caption.toStdString(), view_.columnWidth(c) / charWidth, m->Columns()[c].numeric});
    return out;
}

// Each cell carries its text, and a number as well only if the column is numeric and the value
// really has a number type. A calculated column that returns formatted text is therefore exported
// as text even when marked numeric.
engine::TGridExportRow TDbGridExportSource::Cells(const std::vector<TDbValue>& values, int level) const {
    const TDbGridModel& m = *view_.GridModel();
    engine::TGridExportRow row;
    row.level = level;
    for (int c : view_.VisibleColumns()) {
        const TDbGridColumn& col = m.Columns()[c];
        const QVariant v = col.calc ? col.calc(m, values) : m.FieldValue(values, col.field);
        row.cells.push_back(v.toString().toStdString());
        const int type = v.typeId();
        const bool number = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::Double ||
                            type == QMetaType::UInt || type == QMetaType::ULongLong;
        row.values.push_back(col.numeric && number ? engine::NumberCellValue(v.toDouble(), row.cells.back())
                                                   : engine::TGridExportValue{});
    }
    return row;
}

// Passes rows to the callback until it returns false; go carries that answer out of the query's
// scans, so the loops over groups and selected rows stop too. In a grouped grid the group rows
// have level 0 and the data rows level 1.
void TDbGridExportSource::ForEachRow(bool selectedOnly, bool expandGroups,
                                     const std::function<bool(const engine::TGridExportRow&)>& row) const {
    TDbGridModel* m = view_.GridModel();
    if (!m || !m->Query().Active()) return;
    engine::TPagedQuery& q = m->Query();
    const int level = q.Grouped() ? 1 : 0;
    bool go = true;
    auto data = [&](const std::vector<TDbValue>& values) {
        go = row(Cells(values, level));
        return go;
    };
    auto group = [&](int g) {
        go = row({0, true, {m->GroupCaption(static_cast<int>(q.GroupRow(g))).toStdString()}});
        return go;
    };
    if (!selectedOnly) {
        if (!q.Grouped()) {
            q.ScanAll(data);
            return;
        }
        for (int g = 0; g < q.GroupCount() && go; ++g) {
            if (!group(g)) return;
            // Without expandGroups a collapsed group gives only its caption row, as on screen.
            if (expandGroups || q.Expanded(g)) q.Scan(g, data);
        }
        return;
    }
    int lastGroup = -1;
    for (int r : view_.SelectedRows()) {
        if (!go) return;
        const int g = q.GroupOfRow(r);
        // The group row goes out before the first selected row of its group, even if it was not
        // selected itself. With group row 0 open and rows 2 and 3 selected, the output is the
        // caption, then rows 2 and 3.
        if (g >= 0 && g != lastGroup) {
            lastGroup = g;
            if (!group(g)) return;
            // A selected collapsed group stands for all its rows when groups are to be expanded.
            // In an open group the selected data rows are passed by the loop itself, so scanning
            // here would output them twice.
            if (m->IsGroupRow(r) && expandGroups && !q.Expanded(g)) q.Scan(g, data);
        }
        if (m->IsGroupRow(r)) continue;
        const std::vector<TDbValue> values = q.Row(r);
        if (!values.empty()) data(values);
    }
}

}  // namespace ui
