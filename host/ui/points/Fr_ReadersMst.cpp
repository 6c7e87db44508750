/*
 * Shows metering points in a paged grid and passes what the user does with them to editors,
 * deletion and registered entry points. One query feeds one grid model; SetFilter picks the
 * folder, builds the statement through BuildSql, adds the user's extra columns and restores the
 * layout. A date condition is laid over the query's filter, and the model's reset then brings the
 * filter bar into line with it. Actions work on the selected or focused rows, and group rows are
 * passed over because they stand for no meter. The focused meter reaches the detail pane as the id
 * of its last readout, not as its own key.
 */
#include "host/ui/points/Fr_ReadersMst.h"

#include "host/engine/database/Dm_Mst.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Di_AddColSel.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/points/Fr_DetCnt.h"
#include "host/ui/points/Fr_MstPict.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/Un_ValueToText.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ui {

using namespace engine;

// Gives an invalid QVariant for a value that is no string, for an empty string and for text that
// does not parse, so a caller tests isValid() and one unreadable time leaves a blank cell instead
// of an exception.
QVariant DbTimeToLocal(const TDbValue& v) {
    const auto* s = std::get_if<std::string>(&v);
    if (!s || s->empty()) return {};
    try {
        return UTCToLocalTime(DbTextToTime(*s));
    } catch (const EDbTimeError&) {
        return {};
    }
}

QString DbTimeToLocalText(const TDbValue& v) {
    const QVariant t = DbTimeToLocal(v);
    return t.isValid() ? QString::fromStdString(ValueToText(4, {}, t.toDouble())) : QString();
}

bool TUiDeleteUi::Confirm(const std::string& text) {
    return ShowBox(parent_, TBoxKind::Question, QString::fromStdString(text));
}

void TUiDeleteUi::ShowError(const std::string& text) {
    ShowBox(parent_, TBoxKind::Error, QString::fromStdString(text));
}

void TUiDeleteUi::ShowInformation(const std::string& text) {
    ShowBox(parent_, TBoxKind::Information, QString::fromStdString(text));
}

// Goes through the open editors once and closes those whose key is among the deleted ids. Other
// object kinds return at once, since an id of theirs could equal a meter's id by chance.
void TUiDeleteUi::ReleaseEditors(int kind, const std::vector<std::int32_t>& ids) {
    if (kind != okMeters) return;
    for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) {
        auto* editor = qobject_cast<TFoMstDetail*>(e);
        // The editor of a point not yet saved has no valid key, so it cannot belong to a deleted
        // point and stays open.
        if (!editor || !editor->Key().isValid()) continue;
        const auto id = editor->Key().toLongLong();
        for (std::int32_t i : ids)
            if (i == id) {
                // The point is gone: nothing of it may be saved any more.
                editor->DropChanges();
                editor->close();
                // Leaves the id loop only; the outer loop goes on with the next open editor, so
                // each editor is closed once even if an id is listed twice.
                break;
            }
    }
}

void TUiDeleteUi::DeletePictures(std::int32_t idMst) { TFrMstPict::DeletePictures(folder_, idMst); }

namespace {

// A column read straight from a query field. The visibility given here is the starting state;
// SetFilter restores a stored layout afterwards.
TDbGridColumn Col(const char* name, const char* field, const char* caption, bool visible = true,
                  bool numeric = false) {
    TDbGridColumn c = MakeColumn(name, field, caption, numeric);
    c.visible = visible;
    return c;
}

// A column without a field of its own: calc gets the model and the row's values and looks up what
// it needs by field name.
TDbGridColumn Calc(const char* name, const char* caption, bool visible,
                   std::function<QVariant(const TDbGridModel&, const std::vector<TDbValue>&)> calc) {
    TDbGridColumn c = MakeColumn(name, "", caption);
    c.visible = visible;
    c.calc = std::move(calc);
    return c;
}

// A NULL flag counts as false, the same as 0; any other whole number, not just 1, counts as true.
bool BoolOf(const QVariant& v) { return v.isValid() && !v.isNull() && v.toLongLong() != 0; }

}  // namespace

// The query is made before the model, which reads its rows through it. The model is a Qt child of
// this frame, while the query is owned by the member query_; the destructor has to respect that
// difference. No filter is set here: the folder's statement comes with SetFilter.
TFrReadersMst::TFrReadersMst(QWidget* dockPanel, TAMRObjectKind kind, TDbConnection& db)
    : TAMRMainGridFrame(dockPanel, kind), db_(db) {
    query_ = std::make_unique<TPagedQuery>(db_, "ID_MST");
    model_ = new TDbGridModel(*query_, this);
    model_->SetColumns({
        Col("cxGridDBTableViewID_MST", "ID_MST", "Id", false, true),
        Col("cxGridDBTableViewSITE", "SITE", "Site ID"),
        Col("cxGridDBTableViewSITENO", "SITENO", "Site No"),
        Col("cxGridDBTableViewSTREET", "STREET", "Site address"),
        Col("cxGridDBTableViewSTREETNO1", "STREETNO1", "StN1"),
        Col("cxGridDBTableViewSTREETNO2", "STREETNO2", "StN2"),
        Col("cxGridDBTableViewSITEMTR", "SITEMTR", "Meter ID on file"),
        Col("cxGridDBTableViewSITECST", "SITECST", "Fabrication Number on file"),
        Col("cxGridDBTableViewCSTNAM", "CSTNAM", "Customer"),
        Col("cxGridDBTableViewCSTADD", "CSTADD", "Customer Address"),
        Col("cxGridDBTableViewSITELCT", "SITELCT", "Meter Location", false),
        Col("cxGridDBTableViewSITERMK", "SITERMK", "Other Remarks", false),
        Col("cxGridDBTableViewMTR_INFO", "MTR_INFO", "Setup"),
        Col("cxGridDBTableViewCHNNAME", "CHNNAME", "Channel"),
        Col("cxGridDBTableViewTH_DESCRIPTION", "TH_DESCRIPTION", "Thresholds", false),
        Col("cxGridDBTableViewPCH_DESCRIPTION", "PCH_DESCRIPTION", "Progress check", false),
        Calc("cxGridDBTableViewACTIVE", "Active", false,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                 return QString::fromStdString(BoolToText(BoolOf(m.FieldValue(r, "ACTIVE"))));
             }),
        Calc("cxGridDBTableViewSTATUS", "Status", true,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                 // The channel's flag goes first and ST_ERROR second. Both are plain bools, so the
                 // compiler would not notice if they were swapped.
                 return QString::fromStdString(
                     MeterStatusStr(BoolOf(m.FieldValue(r, "CHN_ERROR")), BoolOf(m.FieldValue(r, "ST_ERROR"))));
             }),
        Col("cxGridDBTableViewRE_MTR", "RE_MTR", "Meter ID", false),
        Col("cxGridDBTableViewRE_CST", "RE_CST", "Fabrication Number", false),
        Calc("cxGridDBTableViewRE_DT_LOCAL", "Date, time", false,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                 // The raw value is needed here, so the column is looked up by index. A negative
                 // index means the statement has no RE_DT; it must be caught before the cast,
                 // which would turn it into a huge position.
                 const int i = m.Query().ColumnIndex("RE_DT");
                 return i < 0 ? QVariant() : QVariant(DbTimeToLocalText(r[static_cast<std::size_t>(i)]));
             }),
        Calc("cxGridDBTableViewRE_VALF_CALC", "Value", false,
             [](const TDbGridModel& m, const std::vector<TDbValue>& r) {
                 const QVariant v = m.FieldValue(r, "RE_VALF");
                 return v.isValid() && !v.isNull() ? QVariant(QString::fromStdString(ValueToText(0, {}, v.toDouble())))
                                                   : QVariant();
             }),
        Col("cxGridDBTableViewUNT", "UNT", "Unit", false),
        Col("cxGridDBTableViewRE_RMK", "RE_RMK", "Reading remark", false),
        Col("cxGridDBTableViewID_RDH", "ID_RDH", "Reading ID", false, true),
        Col("cxGridDBTableViewRMTVISIBLE", "RMTVISIBLE", "Stationary Visible", false),
        Col("cxGridDBTableViewTOURVISIBLE", "TOURVISIBLE", "Mobile Visible", false),
        Col("cxGridDBTableViewST_ERROR", "ST_ERROR", "Error", false),
        Col("cxGridDBTableViewCHN_ERROR", "CHN_ERROR", "Channel Error", false),
    });
    query_->SetSort({{"SITE", false}});
    // The same column as the query's own key, so the focused key is a meter id that EditFocused
    // can hand to the editor as it is.
    cxGridDBTableView->KeyFieldNames = "ID_MST";
    SetDataSource(model_);

    AcInsert = NewFrameAction("&New meter...");
    // A new meter needs no selected row, so this is enabled here, and UpdateFrameActions leaves it
    // alone.
    AcInsert->setEnabled(true);
    AcEdit = NewFrameAction("&Edit meter...");
    AcQuickChart = NewFrameAction("Quick &chart");
    AcQuickExport = NewFrameAction("&Quick export set");
    AcImport = NewFrameAction("&Import meters...");
    AcAddFChooser = NewFrameAction("Additional Field Chooser...");
    AcAddFChooser->setEnabled(true);
    TBGroupItem << AcInsert << AcEdit << AcQuickChart << AcQuickExport << AcImport;
    TBGroupItemPopup << AcInsert << nullptr << AcAddFChooser;
    PMGridContent->addActions({AcInsert, AcEdit, AcQuickChart, AcQuickExport});
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcEditDelete);
    AcViewDetail->setEnabled(true);

    // The quick chart and export set are made from selected meters, so this condition is bound
    // with them; the import needs no row and is bound without it.
    auto selected = [this] { return GetSelectedRecordCount(*cxGridDBTableView) > 0; };
    TEntryPoints::Instance().BindAction(AcQuickChart, ep::kCreateQuickChart, selected);
    TEntryPoints::Instance().BindAction(AcQuickExport, ep::kCreateQuickExportSet, selected);
    TEntryPoints::Instance().BindAction(AcImport, ep::kMeterImport);

    FilterBar = new QFrame(cxGrid);
    FilterBar->setObjectName("FilterBar");
    static_cast<QFrame*>(FilterBar)->setFrameShape(QFrame::StyledPanel);
    FilterBar->setAutoFillBackground(true);
    FilterBar->setBackgroundRole(QPalette::ToolTipBase);
    auto* filterLayout = new QHBoxLayout(FilterBar);
    filterLayout->setContentsMargins(6, 2, 2, 2);
    auto* filterIcon = new QLabel(FilterBar);
    filterIcon->setPixmap(QIcon::fromTheme("view-filter", QIcon::fromTheme("edit-find"))
                              .pixmap(style()->pixelMetric(QStyle::PM_SmallIconSize)));
    LblFilter = new QLabel(FilterBar);
    LblFilter->setObjectName("LblFilter");
    LblFilter->setForegroundRole(QPalette::ToolTipText);
    BtnClearFilter = new QToolButton(FilterBar);
    BtnClearFilter->setObjectName("BtnClearFilter");
    BtnClearFilter->setText("Clear filter");
    BtnClearFilter->setIcon(QIcon::fromTheme("edit-clear"));
    BtnClearFilter->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    BtnClearFilter->setAutoRaise(true);
    filterLayout->addWidget(filterIcon);
    // The stretch factor gives the text all spare width and so keeps the button at the right edge.
    filterLayout->addWidget(LblFilter, 1);
    filterLayout->addWidget(BtnClearFilter);
    // Position 0 puts the bar above the grid. Without a vertical box layout in cxGrid the bar
    // would stay a child that no layout places.
    if (auto* gridLayout = qobject_cast<QVBoxLayout*>(cxGrid->layout())) gridLayout->insertWidget(0, FilterBar);
    FilterBar->hide();
    connect(BtnClearFilter, &QToolButton::clicked, this, [this] { ClearDateCondition(); });
    // The grid's own "Clear filter" resets the model too.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { UpdateFilterBar(); });

    // An invalid key makes the editor start a new point instead of loading one.
    connect(AcInsert, &QAction::triggered, this, [this] {
        TFoAMRDetail::ShowDetail<TFoMstDetail>(QVariant(), DatabaseFolder(), this);
    });
    connect(AcEdit, &QAction::triggered, this, [this] { EditFocused(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double click on a group row must not open an editor, as there is no meter behind it.
        if (index.isValid() && !model_->IsGroupRow(index.row())) EditFocused();
    });
    connect(AcQuickChart, &QAction::triggered, this, [this] { QuickChartOrExport(true); });
    connect(AcQuickExport, &QAction::triggered, this, [this] { QuickChartOrExport(false); });
    connect(AcImport, &QAction::triggered, this, [this] {
        // Looked up at the moment of the click, so an import registered after this frame was made
        // is found too; with none registered the click does nothing.
        if (auto run = TEntryPoints::Instance().Get<void(const std::string&)>(ep::kMeterImport))
            run(RegistryKey() + "\\Import");
    });
    connect(AcAddFChooser, &QAction::triggered, this, [this] {
        const std::string names = GetParamNamesCommaText(db_, "SELECT DISTINCT PARAMNAME FROM AMRMSTCNF");
        TDiAddColSel::Execute(
            this, *cxGridDBTableView,
            [this](QWidget*, const std::vector<std::string>& chosen) {
                // The statement is built anew for the chosen parameter names and the current
                // filter_, so the added columns have fields to read from.
                ApplyExtraColumns(chosen, *cxGridDBTableView,
                                  [this](const std::vector<std::string>& n) { return BuildSql(n); });
                // The key is chosen exactly as in SetFilter, which loads the columns again; with
                // another key the user's choice would be stored where this folder does not look
                // for it.
                SaveExtraColumns(chosen, settingsKey_.empty() ? RegistryKey() : settingsKey_);
            },
            names);
    });
}

// C++ destroys the member query_ before the base class destructor runs, and the model, a Qt child,
// goes later still. Whatever still uses the query therefore has to let go of it here.
TFrReadersMst::~TFrReadersMst() {
    // What the base does on destruction needs the query, which goes first.
    ReleaseBeforeQuery();
    query_->Close();
}

std::string TFrReadersMst::DatabaseFolder() const { return db_.Directory().string(); }

// Wraps the list statement so that RE_DT_FILTER is a column which a filter condition can name. A
// NULL compared with a date is neither true nor false in SQL and would drop the meter from both
// lists, whereas '' is less than any date text. The wrapper adds no placeholders, so the
// parameters pass on unchanged.
TPagedSql TFrReadersMst::BuildSql(const std::vector<std::string>& names) const {
    const TMeterListSql s = BuildMeterListSql(names, filter_);
    // RE_DT_FILTER: the last reading's time with "never" before every date,
    // so that a point never read counts as not read since any date.
    return {"SELECT L.*, COALESCE(L.RE_DT, '') AS RE_DT_FILTER FROM (" + s.sql + ") L", s.params};
}

// filter_ is set first because BuildSql reads it when LoadExtraColumns calls back. The layout is
// restored after the extra columns are in place, so that it can apply to them as well, and the
// record count is reported last, from the new statement.
void TFrReadersMst::SetFilter(int filter) {
    filter_ = filter;
    const std::string key = settingsKey_.empty() ? RegistryKey() : settingsKey_;
    // Another folder's date condition does not carry over.
    query_->SetFilter({});
    LoadExtraColumns(*cxGridDBTableView, key, [this](const std::vector<std::string>& n) { return BuildSql(n); });
    RestoreGridLayout(*cxGrid, key);
    UpdateFrameActions();
    ReportRecordCount();
}

// Works on a copy of the filter and swaps it in within one model reset. With local time one hour
// ahead of UTC, day 46027 (5 January 2026) becomes the limit 2026-01-04 23:00 in UTC, which is
// compared with the stored time as text.
void TFrReadersMst::AddDateCondition(double date, TFilterOp op) {
    std::vector<TFilterCondition> filter = query_->Filter();
    // One date condition at a time: the folder may be shown already.
    std::erase_if(filter, [](const TFilterCondition& c) { return c.column == "RE_DT_FILTER"; });
    // RE_DT_LOCAL >= date (or <) is RE_DT against the UTC time of local midnight.
    filter.push_back({"RE_DT_FILTER", op, TimeToDbText(LocalTimeToUTC(std::floor(date)))});
    // Must be set before the reset below: the reset signal runs UpdateFilterBar, which takes the
    // day it shows from here.
    filterDay_ = date;
    cxGridDBTableView->KeepFocus([&] { model_->Reset([&] { query_->SetFilter(filter); }); });
    ReportRecordCount();
}

// Removes the date condition and keeps all others. The bar is not hidden here; the model's reset
// signal does that through UpdateFilterBar.
void TFrReadersMst::ClearDateCondition() {
    std::vector<TFilterCondition> filter = query_->Filter();
    std::erase_if(filter, [](const TFilterCondition& c) { return c.column == "RE_DT_FILTER"; });
    cxGridDBTableView->KeepFocus([&] { model_->Reset([&] { query_->SetFilter(filter); }); });
    ReportRecordCount();
}

// Reads the query's own filter rather than a flag, so the bar is right after any model reset,
// whoever changed the filter.
void TFrReadersMst::UpdateFilterBar() {
    const auto& filter = query_->Filter();
    const auto date = std::find_if(filter.begin(), filter.end(),
                                   [](const TFilterCondition& c) { return c.column == "RE_DT_FILTER"; });
    if (date == filter.end()) {
        FilterBar->hide();
        return;
    }
    // The local day the link asked for (a day number counted from 30 December 1899).
    const QString day = QLocale::system().toString(
        QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(filterDay_))), QLocale::ShortFormat);
    LblFilter->setText(date->op == TFilterOp::Less ? QString("Filtered: meters not read since %1").arg(day)
                                                   : QString("Filtered: meters read since %1").arg(day));
    FilterBar->show();
}

void TFrReadersMst::ShowReadSince(double date) { AddDateCondition(date, TFilterOp::GreaterOrEqual); }

void TFrReadersMst::ShowNotReadSince(double date) { AddDateCondition(date, TFilterOp::Less); }

// Replaces what ids held before. With onlyStationary, meters whose RMTVISIBLE is 0 or NULL are
// left out, so the result can be shorter than the selection or empty.
void TFrReadersMst::GetSelectedMeterIds(std::vector<std::int64_t>& ids, bool onlyStationary) const {
    ids.clear();
    for (int row : cxGridDBTableView->SelectedRows()) {
        if (model_->IsGroupRow(row)) continue;
        const std::vector<TDbValue> values = model_->RowValues(row);
        if (onlyStationary && !BoolOf(model_->FieldValue(values, "RMTVISIBLE"))) continue;
        ids.push_back(model_->FieldValue(values, "ID_MST").toLongLong());
    }
}

std::vector<TDbValue> TFrReadersMst::FocusedRowValues() const {
    const int row = cxGridDBTableView->FocusedRow();
    if (row < 0 || model_->IsGroupRow(row)) return {};
    return model_->RowValues(row);
}

// Selection decides first, and the later lines can only switch actions off. With two rows selected
// the loop enables all four, then editing goes off again, as the editor takes one meter. While
// TasksRunning is set the loop is skipped, so an action that was off stays off.
void TFrReadersMst::UpdateFrameActions() {
    const int selected = GetSelectedRecordCount(*cxGridDBTableView);
    if (!TasksRunning)
        for (QAction* a : {AcEditDelete, AcEdit, AcQuickChart, AcQuickExport}) a->setEnabled(selected > 0);
    if (selected > 1) AcEdit->setEnabled(false);
    // Combining with the present state keeps an action disabled above from coming back just
    // because its entry point is registered.
    AcQuickChart->setEnabled(AcQuickChart->isEnabled() && TEntryPoints::Instance().Has(ep::kCreateQuickChart));
    AcQuickExport->setEnabled(AcQuickExport->isEnabled() &&
                              TEntryPoints::Instance().Has(ep::kCreateQuickExportSet));
}

void TFrReadersMst::EditFocused() {
    const QVariant key = FocusedKey();
    if (!key.isValid()) return;
    TFoAMRDetail::ShowDetail<TFoMstDetail>(key, DatabaseFolder(), this);
}

// Creates a chart or an export set from the selected meters, then shows it. The function that
// creates is required; the one that shows is optional, and without it the new object is simply not
// opened. A negative id skips the showing, while 0 counts as a valid id.
void TFrReadersMst::QuickChartOrExport(bool chart) {
    std::vector<std::int64_t> ids;
    GetSelectedMeterIds(ids, false);
    // The entry points take 32-bit ids, so the list's 64-bit ids are narrowed here.
    std::vector<std::int32_t> ids32(ids.begin(), ids.end());
    using TCreate = int(const std::string&, int, const std::vector<std::int32_t>&, bool);
    using TShow = void(const std::string&, int);
    const auto create = TEntryPoints::Instance().Get<TCreate>(chart ? ep::kCreateQuickChart : ep::kCreateQuickExportSet);
    const auto show = TEntryPoints::Instance().Get<TShow>(chart ? ep::kShowChart : ep::kShowExportSet);
    if (!create) return;
    const int id = create(DatabaseFolder(), 0, ids32, true);
    if (id >= 0 && show) show(DatabaseFolder(), id);
}

void TFrReadersMst::DeleteSelected() {
    if (!ShowBox(this, TBoxKind::Question, "Delete selected meter(s)?")) return;
    std::vector<std::int32_t> ids;
    // Runs parallel to ids: entry n tells whether meter n is visible to the mobile reader. Both
    // get their entry in the same pass, so a skipped group row cannot shift one against the other.
    std::vector<bool> tour;
    const std::vector<int> rows = cxGridDBTableView->SelectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (model_->IsGroupRow(*it)) continue;
        const std::vector<TDbValue> values = model_->RowValues(*it);
        ids.push_back(static_cast<std::int32_t>(model_->FieldValue(values, "ID_MST").toLongLong()));
        tour.push_back(BoolOf(model_->FieldValue(values, "TOURVISIBLE")));
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor and rereads the list on every way out, also when DeleteMeters throws
    // after some of the meters are already gone.
    struct TRestore {
        TFrReadersMst* frame;
        ~TRestore() {
            QApplication::restoreOverrideCursor();
            frame->RefreshAll();
        }
    } restore{this};
    TUiDeleteUi ui(this, DatabaseFolder());
    DeleteMeters(ids, tour, db_, false, false, ui);
}

// The pane shows a readout, so the meter's key is exchanged for the ID_RDH of the focused row; the
// key itself only tells whether a meter is focused. A meter without a readout sends -1, a valid
// key, because an invalid one is kept for no focused meter at all.
void TFrReadersMst::ShowDetail(const QVariant& key) {
    if (!key.isValid()) {
        TAMRMainGridFrame::ShowDetail(QVariant());
        return;
    }
    const std::vector<TDbValue> values = FocusedRowValues();
    const QVariant rdh = values.empty() ? QVariant() : model_->FieldValue(values, "ID_RDH");
    TAMRMainGridFrame::ShowDetail(rdh.isValid() && !rdh.isNull() ? rdh : QVariant(qlonglong(-1)));
}

void TFrReadersMst::ShowDetailPane() {
    // The pane is made when it is first wanted and kept; later calls go straight to the base.
    if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TFrDetCnt>(this, 0, db_));
    TAMRMainGridFrame::ShowDetailPane();
}

void TFrReadersMst::TiUpdateTimer() {
    TAMRMainGridFrame::TiUpdateTimer();
    // A new readout changes the meter's ID_RDH while the focused key stays the same, so the pane
    // is asked again after each refresh.
    ShowDetail(FocusedKey());
}

// A burst of added meters leads to one refresh: the first message removes the others still
// waiting. The new row can be located only after the refresh has brought it into the list. An
// inactive query has nothing to refresh, and the message is dropped.
void TFrReadersMst::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg != WM_AMR_METERADDED) {
        TAMRMainGridFrame::AMRMessage(msg, wParam, lParam);
        return;
    }
    engine::RemovePendingMessages(static_cast<QObject*>(this), WM_AMR_METERADDED);
    if (!query_->Active()) return;
    RefreshKeepingFocus(*cxGridDBTableView);
    LocateKey(QVariant(qlonglong(lParam)));
}

}  // namespace ui
