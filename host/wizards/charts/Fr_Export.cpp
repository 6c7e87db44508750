/*
 * Shows the rows of an export set in a sortable, filterable grid and hands the shown part of that
 * grid to the grid export. A refresh goes through RunRefresh, which lets export_ run its queries,
 * copies the result into TExportGridModel and brackets both with BeginRefresh and EndRefresh; the
 * view reads the rows through TExportFilterModel. Change notifications reach event and arm a two
 * second timer, whose tick does the refresh. Column order, widths, visibility and sorting live in
 * a layout file that is written on Stop or destruction, unless the set is temporary, and read back
 * after columns were rebuilt.
 */
#include "host/wizards/charts/Fr_Export.h"

#include <sqlite3.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <map>

#include "framework/Un_MrapiDateTime.h"
#include "host/engine/tasks/Un_DateTimeText.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_ColumnFit.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/wizards/charts/Di_DbProgress.h"
#include "platform/Pl_IniFile.h"

namespace wizards {

using namespace engine;

namespace {

// Serves as the view's object name, the layout file's section and the prefix of the stored column
// names, so a changed value would leave existing layouts unread.
constexpr const char* kViewName = "cxGridDBTableView";
constexpr const char* kViewSettings = "ViewSettings";
constexpr const char* kAutoWidth = "ColumnAutoWidth";
constexpr const char* kPreparingData = "Preparing data";
constexpr const char* kPreparingTemporaryData = "Preparing temporary data";

// The short date, then the long time unless it is exactly midnight.
QString DateTimeText(double value) {
    // The midnight test uses whole milliseconds, so it needs no comparison of floating-point
    // fractions: 45000.0 gives the date alone, 45000.5 the date and noon.
    const std::int64_t ms = mrapi::DateTimeToMilliseconds(value);
    const bool midnight = ms % static_cast<std::int64_t>(mrapi::kMillisecondsPerDay) == 0;
    std::string text = FormatShortDate(value);
    if (!midnight) text += " " + FormatLongTime(value);
    return QString::fromStdString(text);
}

// The desktop theme's picture, else the style's own.
QIcon Picture(const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(fallback));
}

// Days are counted from 1899-12-30 and the time of day is cut off: 45000.75 gives 2023-03-15.
QDate DayOf(double value) { return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value))); }

// Handed to the export runner as a callback, so the option is looked up when the runner asks and
// not when the frame is built.
std::int32_t ReadoutsInActualDays() {
    try {
        return AMROptions.ReadoutsInActual();
    } catch (const EAMROptionsInvalidUsing&) {
        return 31;  // no database options loaded
    }
}

}  // namespace

// The result rows as the grid shows them: each cell's text and the value it
// sorts and filters by. Columns are bound to result fields by name, so a
// refresh without rebuilt columns keeps their labels.
class TExportGridModel : public QAbstractTableModel {
public:
    // One grid column. Its index in columns_ is the logical column of the view and also the second
    // index of the three cell tables.
    struct TColumn {
        std::string name;   // the view's name followed by the field name
        std::string field;  // the field name
        QString caption;
        // Just the starting state: a stored layout or the header menu can show or hide the column
        // later.
        bool visible = true;
        // Keeps the column hidden whatever the layout says, and out of the header menu.
        bool auxiliary = false;
        // Right-aligns the cells and is passed on to the grid export with the column.
        bool numeric = false;
        // Makes the header menu offer the relative date filters for this column.
        bool date = false;
    };

    using QAbstractTableModel::QAbstractTableModel;

    const std::vector<TColumn>& Columns() const { return columns_; }
    int RowTotal() const { return static_cast<int>(texts_.size()); }
    // Rows here are source rows, without a range check. A caller that holds a row of the view must
    // map it through the filter model first, as ForEachRow does.
    const QString& Text(int row, int column) const { return texts_[row][column]; }
    const QVariant& Value(int row, int column) const { return values_[row][column]; }
    const TGridExportValue& CellValue(int row, int column) const { return cellValues_[row][column]; }

    // Replaces the columns and drops the rows in one model reset, because the old rows were cut to
    // the old columns and would be indexed wrongly by the new ones.
    void SetColumns(const std::vector<TExportField>& fields) {
        beginResetModel();
        columns_.clear();
        for (const TExportField& f : fields) {
            TColumn c;
            c.name = std::string(kViewName) + f.fieldName;
            c.field = f.fieldName;
            // A field without a label is headed by its field name.
            c.caption = QString::fromStdString(f.label.empty() ? f.fieldName : f.label);
            c.visible = f.visible;
            c.auxiliary = f.auxiliary;
            c.numeric = f.type == TExportFieldType::Integer || f.type == TExportFieldType::Float;
            c.date = f.type == TExportFieldType::DateTime;
            columns_.push_back(std::move(c));
        }
        texts_.clear();
        values_.clear();
        cellValues_.clear();
        endResetModel();
    }

    void Clear() {
        beginResetModel();
        texts_.clear();
        values_.clear();
        cellValues_.clear();
        endResetModel();
    }

    // Reads the open query from its current row to its end.
    void Load(TExportQuery& q, const std::function<void()>& step) {
        // The reset spans the whole read, so the view does not ask for half-loaded rows. Columns
        // must have been set before, since they decide which fields are read.
        beginResetModel();
        texts_.clear();
        values_.clear();
        cellValues_.clear();
        // Field positions are looked up once by name instead of per row, which also keeps the
        // columns right when the query delivers its fields in another order.
        std::vector<int> fieldOf;
        for (const TColumn& c : columns_) fieldOf.push_back(q.FieldIndex(c.field));
        struct TEnd {
            TExportGridModel* m;
            // Ends the reset on every way out, including the early return below and an exception
            // from the query; a reset left open would leave the view out of step with the model.
            ~TEnd() { m->endResetModel(); }
        } end{this};
        // A query that is not open leaves the grid empty, as the old rows are gone by now.
        if (!q.Active()) return;
        for (; !q.Eof(); q.Next()) {
            std::vector<QString> texts(columns_.size());
            std::vector<QVariant> values(columns_.size());
            std::vector<TGridExportValue> cells(columns_.size());
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                // The result has no field for this column: its text stays empty and its value
                // invalid, so an active date filter on it rejects the row.
                if (fieldOf[c] < 0) continue;
                const auto f = static_cast<std::size_t>(fieldOf[c]);
                const std::string text = q.DisplayText(f);
                texts[c] = QString::fromStdString(text);
                cells[c] = q.CellValue(f, text);
                const TExportValue& v = q.Value(f);
                // Numbers keep their numeric value so that 9 sorts before 10, which as texts would
                // be the other way round. Strings sort by their display text, and a value of
                // another kind, such as null, stays an invalid QVariant.
                if (const auto* i = std::get_if<std::int64_t>(&v)) values[c] = static_cast<qlonglong>(*i);
                else if (const auto* d = std::get_if<double>(&v)) values[c] = *d;
                else if (std::holds_alternative<std::string>(v)) values[c] = texts[c];
            }
            // The three tables grow together, so one row number addresses the same record in each
            // of them.
            texts_.push_back(std::move(texts));
            values_.push_back(std::move(values));
            cellValues_.push_back(std::move(cells));
            // Reports progress after each full thousand rows: 2500 rows give two calls, at 1000
            // and at 2000.
            if (step && texts_.size() % 1000 == 0) step();
        }
    }

    // A table has no child rows, so a valid parent must give 0.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : RowTotal(); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    // DisplayRole gives the formatted text, UserRole the raw value that TExportFilterModel sorts
    // and filters by.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        switch (role) {
            case Qt::DisplayRole: return texts_[index.row()][index.column()];
            case Qt::UserRole: return values_[index.row()][index.column()];
            case Qt::TextAlignmentRole:
                if (columns_[index.column()].numeric) return int(Qt::AlignRight | Qt::AlignVCenter);
                return {};
            default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < static_cast<int>(columns_.size()))
            return columns_[section].caption;
        // An empty vertical header text suppresses the row numbers that the base class would
        // supply.
        if (orientation == Qt::Vertical && role == Qt::DisplayRole) return {};
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    std::vector<TColumn> columns_;
    std::vector<std::vector<QString>> texts_;
    std::vector<std::vector<QVariant>> values_;
    std::vector<std::vector<TGridExportValue>> cellValues_;
};

// Sorting by value and the relative date filters of the date columns.
class TExportFilterModel : public QSortFilterProxyModel {
public:
    // dfNone stands for no filter and is not kept in filters_; setting it removes the column's
    // entry.
    enum TDateFilter { dfNone, dfToday, dfThisWeek, dfThisMonth, dfThisYear };

    // Sorting by UserRole compares the raw values; the default role would compare the formatted
    // texts, which puts dates and numbers in the wrong order.
    explicit TExportFilterModel(QObject* parent) : QSortFilterProxyModel(parent) { setSortRole(Qt::UserRole); }

    void SetDateFilter(int column, TDateFilter filter) {
        if (filter == dfNone) filters_.erase(column);
        else filters_[column] = filter;
        invalidateFilter();
    }
    TDateFilter DateFilter(int column) const {
        const auto it = filters_.find(column);
        return it == filters_.end() ? dfNone : it->second;
    }
    void ClearDateFilters() {
        filters_.clear();
        invalidateFilter();
    }

protected:
    // A row must pass the filters of all filtered columns. A break below leaves just the switch,
    // so the loop goes on to the next column's filter; a row without a value in a filtered column
    // is rejected.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (filters_.empty()) return true;
        // Today is taken afresh at each test, so the filters follow the clock whenever the rows
        // are filtered again.
        const QDate today = DayOf(SystemExportClock().LocalNow());
        for (const auto& [column, filter] : filters_) {
            const QVariant v = sourceModel()->index(row, column, parent).data(Qt::UserRole);
            if (!v.isValid()) return false;
            const QDate day = DayOf(v.toDouble());
            switch (filter) {
                case dfToday:
                    if (day != today) return false;
                    break;
                case dfThisWeek:
                    // The week runs from Monday to Sunday. On a Wednesday dayOfWeek is 3, so the
                    // accepted days reach from 2 days back to 4 days ahead.
                    if (day < today.addDays(1 - today.dayOfWeek()) || day > today.addDays(7 - today.dayOfWeek()))
                        return false;
                    break;
                case dfThisMonth:
                    if (day.year() != today.year() || day.month() != today.month()) return false;
                    break;
                case dfThisYear:
                    if (day.year() != today.year()) return false;
                    break;
                case dfNone: break;
            }
        }
        return true;
    }

private:
    // Keyed by source column number, which is why BuildColumns clears it before the columns
    // change.
    std::map<int, TDateFilter> filters_;
};

namespace {

// The grid as it is shown, for the export dialog: shown columns in shown
// order with their labels, rows in shown order (filtered and sorted).
class TExportViewSource : public IGridExportSource {
public:
    // Keeps references only, so the view and both models must outlive the source.
    TExportViewSource(const QTableView& view, const TExportFilterModel& filter, const TExportGridModel& model)
        : view_(view), filter_(filter), model_(model) {}

    std::vector<TGridExportColumn> Columns() const override {
        std::vector<TGridExportColumn> out;
        for (int c : Shown()) {
            const auto& col = model_.Columns()[c];
            // The width is the pixel width divided by 8 in whole numbers: 100 pixels become 12.
            out.push_back({col.caption.toStdString(), view_.columnWidth(c) / 8, col.numeric});
        }
        return out;
    }

    // Walks the rows in the order of the filter model, so sorting and date filters apply. The
    // callback gets the same row object each time and must copy what it wants to keep; it ends the
    // walk by returning false.
    void ForEachRow(bool selectedOnly, bool, const std::function<bool(const TGridExportRow&)>& row) const override {
        const std::vector<int> shown = Shown();
        const QItemSelectionModel* selection = view_.selectionModel();
        TGridExportRow r;
        r.cells.resize(shown.size());
        r.values.resize(shown.size());
        for (int p = 0; p < filter_.rowCount(); ++p) {
            // The selection belongs to the view and therefore counts in filter model rows, so it
            // is tested before the row is mapped.
            if (selectedOnly && !(selection && selection->isRowSelected(p, {}))) continue;
            // The cell tables are indexed by source row, which differs from the shown row as soon
            // as the grid is sorted or filtered.
            const int source = filter_.mapToSource(filter_.index(p, 0)).row();
            for (std::size_t c = 0; c < shown.size(); ++c) {
                r.cells[c] = model_.Text(source, shown[c]).toStdString();
                r.values[c] = model_.CellValue(source, shown[c]);
            }
            if (!row(r)) break;
        }
    }

private:
    // Goes through the header from left to right and returns logical column numbers without the
    // hidden ones. With column 2 dragged to the front of three columns the result is 2, 0, 1.
    std::vector<int> Shown() const {
        std::vector<int> out;
        const QHeaderView* h = view_.horizontalHeader();
        for (int v = 0; v < h->count(); ++v) {
            const int c = h->logicalIndex(v);
            if (!view_.isColumnHidden(c)) out.push_back(c);
        }
        return out;
    }

    const QTableView& view_;
    const TExportFilterModel& filter_;
    const TExportGridModel& model_;
};

// Runs fn and hands its error to the program's handler: the window's
// commands end here.
void Guarded(QWidget* owner, const std::function<void()>& fn) {
    // Qt does not support exceptions leaving a slot, so the signal handlers of the frame run their
    // commands through here. Exceptions not derived from std::exception are not caught.
    try {
        fn();
    } catch (const std::exception& e) {
        ui::HandleWindowError(owner, e);
    }
}

}  // namespace

// SQLite's progress callback on the runner's connection: moves the progress
// window's bar, at most every 100 ms, and tells the work queries that fill
// the work tables from the result query by the statement that runs.
struct TProgressHook {
    // The connection whose statements Callback walks through; it is the one the handler is
    // registered on.
    sqlite3* db = nullptr;
    const TExportQuery* result = nullptr;
    QElapsedTimer last;
    // Called with true while a work query runs and with false once the result query is the one
    // running.
    std::function<void(bool workQuery)> report;

    static int Callback(void* p) {
        auto* hook = static_cast<TProgressHook*>(p);
        // SQLite calls far more often than the bar needs. The first call passes because the timer
        // has not been started yet.
        if (hook->last.isValid() && hook->last.elapsed() < 100) return 0;
        hook->last.restart();
        // Assumes a work query until a busy statement is found whose text equals that of the
        // result query.
        bool work = true;
        for (sqlite3_stmt* s = sqlite3_next_stmt(hook->db, nullptr); s; s = sqlite3_next_stmt(hook->db, s))
            if (sqlite3_stmt_busy(s) && hook->result->Sql() == sqlite3_sql(s)) work = false;
        hook->report(work);
        // Zero lets the statement go on; any other value would make SQLite interrupt it.
        return 0;
    }
};

// Held in a static function object so that the dialog can be replaced. An empty result makes
// AcAddExportExecute leave without a change.
std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)> TFrExport::InputBox =
    [](QWidget* parent, const QString& title, const QString& prompt, const QString& text) -> std::optional<QString> {
    return ui::InputText(parent, title, prompt, text);
};

TFrExport::TFrExport(QWidget* owner, std::int32_t exportSetId, const std::filesystem::path& databaseDir)
    : QWidget(owner) {
    setObjectName("FrExport");
    export_ = std::make_unique<TExport>(databaseDir, exportSetId, [] { return ReadoutsInActualDays(); });
    layoutFileName_ = GetExportSetLayoutFileName(databaseDir, exportSetId);
    rebuildPending_ = false;

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName("ToolBar");
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AcExport = new QAction("Export...", this);
    AcExport->setObjectName("AcExport");
    AcExport->setIcon(Picture("document-save-as", QStyle::SP_DialogSaveButton));
    AcExportData = new QAction("Export data...", this);
    AcExportData->setObjectName("AcExportData");
    AcExportData->setVisible(false);
    AcExportWizard = new QAction("Edit export set...", this);
    AcExportWizard->setObjectName("AcExportWizard");
    AcExportWizard->setIcon(Picture("document-properties", QStyle::SP_FileDialogDetailedView));
    AcRefresh = new QAction(Picture("view-refresh", QStyle::SP_BrowserReload), QString(), this);
    AcRefresh->setObjectName("AcRefresh");
    AcRefresh->setToolTip("Refresh export set");
    AcAutoUpdate = new QAction(Picture("media-playlist-repeat", QStyle::SP_MediaPlay), QString(), this);
    AcAutoUpdate->setObjectName("AcAutoUpdate");
    AcAutoUpdate->setToolTip("Auto update export set on new meter reading");
    AcAutoUpdate->setCheckable(true);
    AcAutoUpdate->setChecked(true);
    AcAddExport = new QAction("Add this export set into export list", this);
    AcAddExport->setObjectName("AcAddExport");
    AcAddExport->setIcon(Picture("list-add", QStyle::SP_FileDialogNewFolder));
    for (QAction* a : {AcExport, AcExportData, AcExportWizard, AcRefresh, AcAutoUpdate, AcAddExport})
        ToolBar->addAction(a);
    // The two buttons without a text are pictures only.
    for (QAction* a : {AcRefresh, AcAutoUpdate})
        if (auto* button = qobject_cast<QToolButton*>(ToolBar->widgetForAction(a)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The expanding spacer pushes the row count to the right end of the tool bar.
    auto* spacer = new QWidget(ToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar->addWidget(spacer);
    LblCount = new QLabel("# 0 ", ToolBar);
    LblCount->setObjectName("LblCount");
    LblCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ToolBar->addWidget(LblCount);
    top->addWidget(ToolBar);

    PnlDate = new QWidget(this);
    PnlDate->setObjectName("PnlDate");
    auto* dateLayout = new QHBoxLayout(PnlDate);
    dateLayout->setContentsMargins(6, 4, 6, 4);
    LblDate = new QLabel(PnlDate);
    LblDate->setObjectName("LblDate");
    dateLayout->addWidget(LblDate);
    top->addWidget(PnlDate);

    model_ = new TExportGridModel(this);
    filter_ = new TExportFilterModel(this);
    filter_->setSourceModel(model_);
    cxGridDBTableView = new QTableView(this);
    cxGridDBTableView->setObjectName(kViewName);
    cxGridDBTableView->setModel(filter_);
    cxGridDBTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows are selected because ForEachRow asks for selected rows, not for cells.
    cxGridDBTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGridDBTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The indicator must be cleared before sorting is enabled, since setSortingEnabled sorts at
    // once by the indicated column. With -1 the rows stay in the order of the query.
    cxGridDBTableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    cxGridDBTableView->setSortingEnabled(true);
    cxGridDBTableView->horizontalHeader()->setSectionsMovable(true);
    cxGridDBTableView->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    cxGridDBTableView->verticalHeader()->setDefaultSectionSize(cxGridDBTableView->fontMetrics().height() + 6);
    // The columns follow the window's width, none narrower than its texts.
    ui::FitColumnsToContents(cxGridDBTableView, -1);
    connect(cxGridDBTableView->horizontalHeader(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { HeaderMenu(pos); });
    top->addWidget(cxGridDBTableView, 1);

    TiUpdate = new QTimer(this);
    TiUpdate->setObjectName("TiUpdate");
    TiUpdate->setInterval(2000);
    TiUpdate->setSingleShot(false);
    connect(TiUpdate, &QTimer::timeout, this, [this] {
        // The timer repeats, so it is stopped before the refresh; otherwise it would tick again
        // every two seconds without a new notification.
        TiUpdate->stop();
        Guarded(this, [this] { AcRefreshExecute(); });
    });

    connect(AcRefresh, &QAction::triggered, this, [this] { Guarded(this, [this] { AcRefreshExecute(); }); });
    // Bound to triggered, which setChecked does not emit: the check can be set in SetupLoaded,
    // Stop or AcAddExportExecute without starting a refresh.
    connect(AcAutoUpdate, &QAction::triggered, this, [this] { Guarded(this, [this] { AcAutoUpdateExecute(); }); });
    connect(AcExportWizard, &QAction::triggered, this,
            [this] { Guarded(this, [this] { AcExportWizardExecute(); }); });
    connect(AcAddExport, &QAction::triggered, this, [this] { Guarded(this, [this] { AcAddExportExecute(); }); });
    connect(AcExport, &QAction::triggered, this, [this] { Guarded(this, [this] { AcExportExecute(); }); });
    ui::TEntryPoints::Instance().BindAction(AcExport, ui::ep::kGridExport);
    ui::TEntryPoints::Instance().BindAction(AcExportWizard, ui::ep::kEditExportSet);

    // Called directly because the callback is attached just below, after the runner has been built
    // with its setup.
    SetupLoaded(export_->Setup());
    export_->OnSetupLoaded = [this](const TExpSetup& setup) { SetupLoaded(setup); };
    export_->OnRangeChanged = [this](double from, double to) { RangeChanged(from, to); };
    databaseDir_ = databaseDir;
}

TFrExport::~TFrExport() {
    TiUpdate->stop();
    // Runs while the view and the model still exist; as child objects they are deleted later, by
    // the base class. After Stop the layout is already stored and must not be written again.
    if (!stopped_ && export_->Setup().Kind != ckTempExportSet) StoreLayout();
    // The callbacks capture this frame, so they are taken off before its parts go away.
    export_->OnSetupLoaded = nullptr;
    export_->OnRangeChanged = nullptr;
    model_->Clear();
    export_.reset();
}

// Ends the updates by timer and by notification: with the check off, event no longer arms the
// timer. A second call does not store the layout again.
void TFrExport::Stop() {
    TiUpdate->stop();
    AcAutoUpdate->setChecked(false);
    // Stored now, not when the frame is freed later: a set deleted right
    // after its window closed must not get its layout file back.
    if (!stopped_ && export_->Setup().Kind != ckTempExportSet) StoreLayout();
    stopped_ = true;
}

// Counts the loaded source rows, including those a date filter hides.
int TFrExport::ResultCount() const { return model_->RowTotal(); }

// Stored sets start with automatic update on, the other kinds with it off. The add button gets its
// first state here and is narrowed by UpdateAddVisible when a range is reported.
void TFrExport::SetupLoaded(const TExpSetup& setup) {
    AcAutoUpdate->setChecked(setup.Kind == ckExportSet);
    AcAddExport->setVisible(setup.Kind != ckExportSet);
}

void TFrExport::RangeChanged(double from, double to) {
    LblDate->setText(QString("Readings from %1 to %2").arg(DateTimeText(from), DateTimeText(to)));
    UpdateAddVisible();
}

// Adding is offered for a set that is not stored yet, and just while the runner reports
// AllVisible.
void TFrExport::UpdateAddVisible() {
    AcAddExport->setVisible(export_->Setup().Kind != ckExportSet && export_->AllVisible());
}

void TFrExport::QueryProgress(bool workQuery) {
    // The engine cannot tell how far a statement has come: the bar cycles.
    progressPosition_ = (progressPosition_ + 5) % 105;
    TDiDbProgress::SetProgress(static_cast<short>(progressPosition_),
                               workQuery ? kPreparingTemporaryData : kPreparingData);
}

// Must be paired with EndRefresh, on failure too: it leaves the view's painting switched off, the
// progress window open and a handler registered with SQLite.
void TFrExport::BeginRefresh() {
    TDiDbProgress::ShowProgress(kPreparingData);
    TDiDbProgress::SetMax(100);
    cxGridDBTableView->setUpdatesEnabled(false);
    // SQLite gets a plain pointer to this object, so it has to stay alive until EndRefresh has
    // removed the handler.
    hook_ = std::make_unique<TProgressHook>();
    hook_->db = export_->GetDataModule().DbExport().Db().getHandle();
    hook_->result = &export_->GetDataModule().QuExport();
    hook_->report = [this](bool work) { QueryProgress(work); };
    // SQLite calls back about every 10000 virtual machine instructions; the callback itself then
    // limits the reports to one per 100 ms.
    sqlite3_progress_handler(hook_->db, 10000, &TProgressHook::Callback, hook_.get());
}

void TFrExport::EndRefresh(bool rebuild) {
    if (hook_) {
        // The handler is removed first, as SQLite would otherwise keep a pointer to the freed
        // hook.
        sqlite3_progress_handler(hook_->db, 0, nullptr, nullptr);
        hook_.reset();
    }
    // The layout is applied to the finished columns while painting is still off, so the default
    // arrangement does not flash up.
    if (rebuild) RestoreLayout();
    cxGridDBTableView->setUpdatesEnabled(true);
    TDiDbProgress::HideProgress();
    UpdateCount();
    emit Refreshed();
}

void TFrExport::LoadResult(bool rebuild) {
    // Columns come first because Load binds fields to the columns it finds. Without a rebuild they
    // stay, and with them the user's order, widths and date filters.
    if (rebuild) BuildColumns();
    TExportQuery* q = export_->GetDataSet();
    if (q) model_->Load(*q, [this] { QueryProgress(false); });
}

bool TFrExport::RunRefresh(bool rebuild, const std::function<void()>& query) {
    // Turns down a second refresh while one runs, since notifications and timer ticks may come in
    // while the progress window is up. The false result lets Reload skip its caption signal.
    if (refreshing_ || export_->Busy()) return false;
    refreshing_ = true;
    // Resets the flag on success and on the rethrow alike; a flag left set would block all later
    // refreshes.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{refreshing_};
    BeginRefresh();
    try {
        query();
        // Cleared after the query has succeeded, so a failed one leaves the request for the next
        // refresh.
        rebuildPending_ = false;
        LoadResult(rebuild);
    } catch (...) {
        // A failed refresh shows an empty grid instead of part of a result. The progress window
        // and painting are restored before the error goes on to the caller.
        model_->Clear();
        EndRefresh(rebuild);
        throw;
    }
    EndRefresh(rebuild);
    return true;
}

void TFrExport::RefreshData(bool rebuild) {
    // The parameter decides about the grid's columns, rebuildPending_ tells the runner. It is read
    // when the query runs, before RunRefresh clears it.
    RunRefresh(rebuild, [this] { export_->Refresh(rebuildPending_); });
}

void TFrExport::Reload() {
    // Rebuilds the columns in any case, since the definition is read anew and may have other
    // fields. The caption signal is sent only if the reload took place.
    if (RunRefresh(true, [this] { export_->Reload(); })) emit CaptionChanged();
}

void TFrExport::BuildColumns() {
    TExportQuery* q = export_->GetDataSet();
    // Date filters and sorting refer to column numbers, which may mean other fields after
    // SetColumns, so both are dropped first. Sorting by -1 returns to the order of the query.
    filter_->ClearDateFilters();
    filter_->sort(-1);
    cxGridDBTableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    model_->SetColumns(q ? q->Fields() : std::vector<TExportField>{});
    QHeaderView* h = cxGridDBTableView->horizontalHeader();
    const auto& cols = model_->Columns();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        // Undoes dragged columns by putting them in place from left to right; a column already
        // placed is not moved by the later steps.
        h->moveSection(h->visualIndex(c), c);
        cxGridDBTableView->setColumnHidden(c, !cols[c].visible || cols[c].auxiliary);
    }
    cxGridDBTableView->resizeColumnsToContents();
}

void TFrExport::StoreLayout() {
    try {
        platform::TIniFile ini;
        std::error_code ec;
        // Starts from the existing file, so entries of columns that the present result lacks are
        // kept.
        if (std::filesystem::exists(layoutFileName_, ec)) ini = platform::TIniFile::Load(layoutFileName_);
        const QHeaderView* h = cxGridDBTableView->horizontalHeader();
        const auto& cols = model_->Columns();
        const int sortColumn = filter_->sortColumn();
        for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
            ui::TColumnLayout l;
            l.position = h->visualIndex(c);
            l.visible = cxGridDBTableView->isColumnHidden(c) ? 0 : 1;
            // A hidden column is stored with width 0, which RestoreLayout takes as leaving the
            // width as it is.
            l.width = l.visible ? cxGridDBTableView->columnWidth(c) : 0;
            if (c == sortColumn) {
                // The stored sort order is 1 for ascending and 2 for descending. One column can be
                // sorted at a time, so its sort index is 0.
                l.sortOrder = filter_->sortOrder() == Qt::DescendingOrder ? 2 : 1;
                l.sortIndex = 0;
            }
            ini.Write(kViewName, cols[c].name, l.ToText());
        }
        ini.Write(kViewSettings, kAutoWidth, "0");
        ini.Save(layoutFileName_);
    } catch (const std::exception&) {
        // A layout that cannot be written is simply not kept.
    }
}

void TFrExport::RestoreLayout() {
    std::error_code ec;
    if (!std::filesystem::exists(layoutFileName_, ec)) return;
    platform::TIniFile ini;
    try {
        ini = platform::TIniFile::Load(layoutFileName_);
    } catch (const std::exception&) {
        return;  // an unreadable layout leaves the default one
    }
    // Without the view's section there is nothing to apply, and the arrangement made by
    // BuildColumns stays.
    if (!ini.HasSection(kViewName)) return;
    const auto& cols = model_->Columns();
    std::vector<std::pair<int, int>> positions;  // stored position, column
    int sortColumn = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    // Starts above any index expected in a file, so the first sorted column found is taken.
    int sortIndex = 1 << 20;
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        const auto l = ini.HasKey(kViewName, cols[c].name)
                           ? ui::TColumnLayout::FromText(ini.ReadString(kViewName, cols[c].name, ""))
                           : std::nullopt;
        if (!l) {
            // A column the file does not know goes behind the stored ones and keeps the visibility
            // and width from BuildColumns.
            positions.emplace_back(1 << 20, c);
            continue;
        }
        positions.emplace_back(l->position, c);
        // Auxiliary columns stay hidden whatever the file says.
        cxGridDBTableView->setColumnHidden(c, cols[c].auxiliary || l->visible == 0);
        if (l->width > 0) cxGridDBTableView->setColumnWidth(c, l->width);
        // A file may name several sorted columns, but the grid sorts by one: the lowest sort index
        // wins, and on equal indexes the first column.
        if (l->sortOrder > 0 && l->sortIndex < sortIndex) {
            sortIndex = l->sortIndex;
            sortColumn = c;
            order = l->sortOrder == 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
        }
    }
    // Orders by stored position and then by column number, so columns without an entry keep their
    // order among themselves.
    std::stable_sort(positions.begin(), positions.end());
    QHeaderView* h = cxGridDBTableView->horizontalHeader();
    // Fills the header from the left. With stored positions 2, 0, 1 for the columns 0, 1, 2 the
    // shown order becomes 1, 2, 0. Gaps or duplicates in the file do no harm, as just the order
    // counts.
    for (int v = 0; v < static_cast<int>(positions.size()); ++v) h->moveSection(h->visualIndex(positions[v].second), v);
    if (sortColumn >= 0) cxGridDBTableView->sortByColumn(sortColumn, order);
}

void TFrExport::HeaderMenu(const QPoint& pos) {
    QHeaderView* h = cxGridDBTableView->horizontalHeader();
    // Gives -1 beside the last column; the menu then has no filter part but still lists the
    // columns.
    const int clicked = h->logicalIndexAt(pos);
    const auto& cols = model_->Columns();
    QMenu menu(this);
    if (clicked >= 0 && clicked < static_cast<int>(cols.size()) && cols[clicked].date) {
        QMenu* dates = menu.addMenu("Filter");
        const struct {
            const char* text;
            TExportFilterModel::TDateFilter filter;
        } items[] = {{"(All)", TExportFilterModel::dfNone},
                     {"Today", TExportFilterModel::dfToday},
                     {"This week", TExportFilterModel::dfThisWeek},
                     {"This month", TExportFilterModel::dfThisMonth},
                     {"This year", TExportFilterModel::dfThisYear}};
        for (const auto& item : items) {
            QAction* a = dates->addAction(item.text);
            a->setCheckable(true);
            a->setChecked(filter_->DateFilter(clicked) == item.filter);
            const auto filter = item.filter;
            connect(a, &QAction::triggered, this, [this, clicked, filter] {
                filter_->SetDateFilter(clicked, filter);
                UpdateCount();
            });
        }
        menu.addSeparator();
    }
    // Quick column customization: auxiliary columns are not offered.
    for (int v = 0; v < h->count(); ++v) {
        // Lists the columns in their shown order; c is the logical number that the model and the
        // view expect.
        const int c = h->logicalIndex(v);
        if (cols[c].auxiliary) continue;
        QAction* a = menu.addAction(cols[c].caption);
        a->setCheckable(true);
        a->setChecked(!cxGridDBTableView->isColumnHidden(c));
        connect(a, &QAction::toggled, this, [this, c](bool on) { cxGridDBTableView->setColumnHidden(c, !on); });
    }
    menu.exec(h->mapToGlobal(pos));
}

void TFrExport::UpdateCount() { LblCount->setText(QString("# %1 ").arg(ResultCount())); }

void TFrExport::RestartTimer() {
    TiUpdate->stop();
    TiUpdate->start();
}

bool TFrExport::event(QEvent* e) {
    const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e);
    if (!m) return QWidget::event(e);
    switch (m->Msg()) {
        case WM_AMR_DATACHANGED: {
            const QEvent::Type type = ui::AMRMessageEventType(WM_AMR_DATACHANGED);
            // Drops the equal messages still waiting, since one refresh covers them all. This
            // happens with automatic update off as well.
            QCoreApplication::removePostedEvents(this, type);
            if (AcAutoUpdate->isChecked()) {
                RestartTimer();
                QCoreApplication::removePostedEvents(this, type);
            }
            break;
        }
        case WM_AMR_COUNTERUNITSCHANGED:
        case WM_AMR_METERSCHANGED:
            // These changes affect the cell contents, so a refresh with the present columns is
            // enough.
            if (AcAutoUpdate->isChecked()) RestartTimer();
            break;
        case WM_AMR_COUNTERNAMESCHANGED:
            if (AcAutoUpdate->isChecked()) {
                // The column labels of a single-line set carry counter captions.
                if (export_->Setup().SingleLine) rebuildPending_ = true;
                RestartTimer();
            }
            break;
        default: break;
    }
    // Program messages count as handled here, also those the switch ignores; other events went to
    // QWidget above.
    return true;
}

// Columns are rebuilt only when a name change has asked for it, so an ordinary refresh keeps the
// user's arrangement and filters.
void TFrExport::AcRefreshExecute() { RefreshData(rebuildPending_); }

void TFrExport::AcAutoUpdateExecute() {
    // The action has toggled its check already.
    if (AcAutoUpdate->isChecked()) AcRefreshExecute();
}

void TFrExport::AcExportWizardExecute() {
    const auto edit = ui::TEntryPoints::Instance().Get<int(const std::string&, int)>(ui::ep::kEditExportSet);
    // Without a registered editor the command does nothing.
    if (!edit) return;
    // A result of -1 leaves the set, its layout file and the grid as they are.
    if (edit(databaseDir_.string(), export_->ExportSetId()) == -1) return;
    // An edited set starts again from the default layout.
    std::error_code ec;
    // Has to come before Reload, which would otherwise restore the old layout from the file. The
    // error code keeps a missing file from raising an exception.
    std::filesystem::remove(layoutFileName_, ec);
    Reload();
}

void TFrExport::AcAddExportExecute() {
    const auto text = InputBox(this, "Input export set name", "Export set name",
                               QString::fromStdString(export_->Setup().Name));
    if (!text) return;
    const std::string name = text->toStdString();
    const std::int32_t id = export_->ExportSetId();
    TDbConnection& db = export_->GetDataModule().DbExport();
    RetryRecordLock([&] {
        // The statement is made inside the function passed on, so a repeated run prepares and
        // binds it afresh. It writes fixed values, so running it twice gives the same row.
        SQLite::Statement q(db.Db(), "UPDATE \"AMRCHR\" SET \"KIND\"=?, \"NAME\"=? WHERE \"ID_CHR\"=?");
        q.bind(1, static_cast<int>(ckExportSet));
        q.bind(2, name);
        q.bind(3, id);
        return q.exec();
    });
    // The runner takes the stored name and kind; the set now outlives it.
    const bool autoUpdate = AcAutoUpdate->isChecked();
    export_->LoadDefinition(id);
    AcAutoUpdate->setChecked(autoUpdate);
    AcAddExport->setVisible(false);
    emit CaptionChanged();
    // Tells the main window that the export sets have changed and which one it was.
    PostMainFormMessage(WM_AMR_DATACHANGED, okExportSets, id);
}

void TFrExport::AcExportExecute() {
    // Reads the live grid instead of a copy, so it stays on the stack until the export call has
    // returned.
    const TExportViewSource source(*cxGridDBTableView, *filter_, *model_);
    ui::RunGridExport(this, source, RegistryRootKey + "\\Export");
}

}  // namespace wizards
