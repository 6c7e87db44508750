/*
 * Runs a modal wizard that creates or edits the stored definition of a chart or an export set: its
 * name, the points it covers, its counters and, for an export set, its date range. The Next and
 * Previous actions walk a stack of pages, and finishing the last page writes the definition in one
 * transaction. HeaderChanged and MembersChanged decide what a save writes, while CountersStale
 * decides whether the counter list is read again. CounterIds and CounterSelected are parallel
 * lists that must change together, with the counter grid refreshed afterwards. Quick creation
 * drives the same object without showing it.
 */
#include "host/wizards/charts/Di_ChrExpWzr.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "host/engine/export/Un_ChrExpSetup.h"
#include "host/engine/settings/Un_HostTime.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"

namespace wizards {

using namespace engine;
using ui::TDbGridColumn;
using ui::TDbGridModel;
using ui::TDbGridView;

namespace {

constexpr const char* kLayoutKey = "TDiChrExpWzr";
constexpr const char* kCounterMime = "application/x-vtr-chrexp-counter";

// Shows the wait cursor for the lifetime of a scope, also when it is left by an exception. Qt
// keeps override cursors on a stack, so guards may nest, as when EditDefinition reaches
// LoadCounters. A copy would pop the stack twice, hence the deleted copy operations.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

TDbGridColumn Column(const char* name, const char* field, const char* caption, bool visible = true) {
    TDbGridColumn c = ui::MakeColumn(name, field, caption);
    c.visible = visible;
    return c;
}

mrapi::TDateTime ToDateTime(const QDate& d, const QTime& t) {
    return mrapi::EncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
}

QDateTime FromDateTime(mrapi::TDateTime v) {
    const mrapi::TDateTimeParts p = mrapi::DecodeDateTime(v);
    return {QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.millisecond)};
}

QString PageText(const char* what, bool exportSet) {
    return QString("Choose which ") + what + " to include in " + (exportSet ? "export set" : "chart") +
           ". You can select or unselect the items by clicking on them or using the Shift or Ctrl keys.";
}

}  // namespace

// The counter view with the choice as an editable check box; a click asks
// the wizard to toggle the entry once the view has finished with the click.
class TDiChrExpWzr::TCounterModel : public TDbGridModel {
public:
    TCounterModel(TPagedQuery& query, TDiChrExpWzr* wizard) : TDbGridModel(query, wizard), wizard_(wizard) {}

    QVariant data(const QModelIndex& index, int role) const override {
        if (IsChoice(index)) {
            if (role == Qt::CheckStateRole)
                return FieldValue(RowValues(index.row()), "SELECTED").toInt() ? Qt::Checked : Qt::Unchecked;
            // The empty display text leaves just the check box in the cell, without the stored
            // number beside it.
            if (role == Qt::DisplayRole) return {};
        }
        return TDbGridModel::data(index, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = TDbGridModel::flags(index);
        if (IsChoice(index)) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    // The value passed in is ignored, because ToggleCounter flips whatever the list holds when it
    // runs. The toggle resets this model, which would invalidate the index the view is still
    // working with, so it waits for the event loop. With the wizard as timer context, the call is
    // dropped if the wizard is destroyed first.
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (role != Qt::CheckStateRole || !IsChoice(index)) return false;
        const int row = index.row();
        QTimer::singleShot(0, wizard_, [w = wizard_, row] { w->ToggleCounter(row); });
        return true;
    }

private:
    // Looks the column up by name rather than by a fixed number, and leaves out group rows, which
    // stand for no single counter.
    bool IsChoice(const QModelIndex& index) const {
        return index.isValid() && index.column() == ColumnByName("cxColCndSelected") &&
               !IsGroupRow(index.row());
    }
    TDiChrExpWzr* wizard_;
};

TDiChrExpWzr::TDiChrExpWzr(QWidget* owner, bool allPoints, const std::string& databaseDir)
    : QDialog(owner), databaseDir_(databaseDir) {
    setObjectName("DiChrExpWzr");
    // Must come before BuildPages, whose models bind to the queries in dm_. The two counter lists
    // are handed over here once, and OpenCounterView later takes no arguments.
    dm_ = std::make_unique<TDmChrExpWzr>(databaseDir, allPoints, CounterIds, CounterSelected);
    BuildPages();
    PCMain->setCurrentIndex(pgName);
    // The initial mode is 0, all meters, which has no object page, so the selection page leads
    // straight to the counters.
    SelectionPage = pgCounter;
    // All three flags start raised so that a new definition is written in full and its counters
    // are read at the first visit. They are set after BuildPages, whatever its widgets did to
    // them.
    HeaderChanged = MembersChanged = CountersStale = true;
    DragIndex = -1;
    // The value -1 marks a definition that has no stored record yet; SaveDefinition then inserts
    // instead of updating.
    DefinitionId = -1;
    ui::RestoreGridLayout(*this, RegistryRootKey + "\\" + kLayoutKey);
    ui::MakeFixedDialog(this);
}

TDiChrExpWzr::~TDiChrExpWzr() {
    // The layout has to be stored while the grids still exist, thus ahead of the deletions below.
    ui::StoreGridLayout(*this, RegistryRootKey + "\\" + kLayoutKey);
    // The grids and their models go before the queries they read.
    delete PCMain;
    // The models are children of the dialog, but QObject deletes children in its own destructor,
    // which runs after the members, dm_ included, are gone. Deleting them here takes them off the
    // child list, so they are not deleted twice.
    for (TDbGridModel* m : {mstModel_, chnModel_, grpModel_, static_cast<TDbGridModel*>(cndModel_)}) delete m;
}

// Builds the layout shared by the meter, channel and grouping pages and hands the label and grid
// back through the reference parameters. The grid has no model yet; BuildPages attaches one later.
QWidget* TDiChrExpWzr::BuildObjectPage(QLabel*& label, TDbGridView*& grid, const char* name) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    label = new QLabel;
    label->setWordWrap(true);
    v->addWidget(label);
    grid = new TDbGridView(page, name);
    v->addWidget(grid, 1);
    auto* buttons = new QHBoxLayout;
    AddCheckButtons(buttons);
    buttons->addStretch();
    v->addLayout(buttons);
    return page;
}

// Adds the same three buttons to each of the three object pages and the counter page. The slots
// take no argument and find their target through Page(), so they act on whichever page is showing.
void TDiChrExpWzr::AddCheckButtons(QHBoxLayout* row) {
    for (auto [text, slot] : {std::pair{"Check all", &TDiChrExpWzr::CheckAll},
                              std::pair{"Uncheck all", &TDiChrExpWzr::UncheckAll},
                              std::pair{"Reverse selection", &TDiChrExpWzr::ReverseSelection}}) {
        auto* b = new QPushButton(text);
        // In a dialog a focused auto-default button takes over the Enter key; turning that off
        // leaves Enter to the Next button.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
    }
}

// Creates all pages and the navigation row. The order of the addWidget calls on PCMain must match
// the page constants, because Page() is simply the stack index. The object pages must also stay
// consecutive, since page minus 1 serves as the selection mode: the meter page at index 2 gives
// mode 1.
void TDiChrExpWzr::BuildPages() {
    auto* root = new QVBoxLayout(this);
    PCMain = new QStackedWidget;
    root->addWidget(PCMain, 1);

    TSName = new QWidget;
    {
        auto* v = new QVBoxLayout(TSName);
        LblNewDescription = new QLabel;
        v->addWidget(LblNewDescription);
        auto* lblName = new QLabel("&Name:");
        EdName = new QLineEdit;
        lblName->setBuddy(EdName);
        auto* lblDescr = new QLabel("&Description:");
        EdDescr = new QLineEdit;
        lblDescr->setBuddy(EdDescr);
        for (QWidget* w : {static_cast<QWidget*>(lblName), static_cast<QWidget*>(EdName),
                           static_cast<QWidget*>(lblDescr), static_cast<QWidget*>(EdDescr)})
            v->addWidget(w);
        v->addStretch();
        // The name may be changed by code while another page is showing, so the Next action
        // follows the text just on the name page. EnterPage repeats the check on arrival.
        connect(EdName, &QLineEdit::textChanged, this, [this](const QString& t) {
            HeaderChanged = true;
            if (Page() == pgName) AcNext->setEnabled(!t.isEmpty());
        });
        connect(EdDescr, &QLineEdit::textChanged, this, [this] { HeaderChanged = true; });
    }
    PCMain->addWidget(TSName);

    TSSelect = new QWidget;
    {
        auto* v = new QVBoxLayout(TSSelect);
        LblSel = new QLabel;
        v->addWidget(LblSel);
        RGSelect = new QGroupBox;
        auto* g = new QVBoxLayout(RGSelect);
        // The button ids 0 to 3 are the selection modes themselves: they are saved as the mode of
        // the definition and passed to ObjectGrid. Reordering the captions would change the
        // meaning of stored definitions.
        RGSelectItems = new QButtonGroup(this);
        int i = 0;
        for (const char* t :
             {"A&ll meters", "Selected &meters", "Selected &channels", "Selected meter &groupings"}) {
            auto* rb = new QRadioButton(t);
            RGSelectItems->addButton(rb, i++);
            g->addWidget(rb);
        }
        RGSelectItems->button(0)->setChecked(true);
        // idClicked is emitted for user clicks but not for setChecked, so the setChecked call
        // inside SetSelectIndex does not call back into it.
        connect(RGSelectItems, &QButtonGroup::idClicked, this, [this](int id) { SetSelectIndex(id); });
        v->addWidget(RGSelect);
        v->addStretch();
    }
    PCMain->addWidget(TSSelect);

    TSMeter = BuildObjectPage(LblMeter, GrMst, "cxGrMstDBTableView");
    TSChannel = BuildObjectPage(LblChannel, GrChn, "cxGrChnDBTableView");
    TSGroup = BuildObjectPage(LblGroup, GrGrp, "cxGrGrpDBTableView");
    PCMain->addWidget(TSMeter);
    PCMain->addWidget(TSChannel);
    PCMain->addWidget(TSGroup);

    mstModel_ = new TDbGridModel(dm_->QuMst, this);
    mstModel_->SetColumns(
        {ui::NotOffered(Column("cxColMstId", "ID_MST", "Id")), Column("cxColSite", "SITE", "Site ID"),
         Column("cxColSiteNo", "SITENO", "Site No"), Column("cxColSiteMtr", "SITEMTR", "Meter ID on file"),
         Column("cxColSiteCst", "SITECST", "Fabrication Number on file"),
         Column("cxColStreet", "STREET", "Site address"), Column("cxColStN1", "STREETNO1", "StN1"),
         Column("cxColStN2", "STREETNO2", "StN2"), Column("cxColCstNam", "CSTNAM", "Customer"),
         Column("cxColChnName", "CHNNAME", "Channel"),
         Column("cxColCstAdd", "CSTADD", "Customer Address", false),
         Column("cxColSiteLct", "SITELCT", "Meter Location", false),
         Column("cxColSiteRmk", "SITERMK", "Other Remarks", false),
         Column("cxColMtrInfo", "MTR_INFO", "Setup", false),
         Column("cxColMstActive", "ACTIVE", "Active", false),
         Column("cxColStatus", "STATUS", "Status", false)});
    chnModel_ = new TDbGridModel(dm_->QuChn, this);
    chnModel_->SetColumns(
        {ui::NotOffered(Column("cxColChnId", "ID_CHN", "Id")), Column("cxColChnName", "NAME", "Name"),
         Column("cxColChnDescription", "DESCRIPTION", "Description"),
         Column("cxColChnDriver", "DRIVER", "Channel driver"), Column("cxColChnInfo", "CHN_INFO", "Setup"),
         Column("cxColChnActive", "ACTIVE", "Active", false),
         Column("cxColChnError", "ST_ERROR", "Error", false)});
    grpModel_ = new TDbGridModel(dm_->QuGrp, this);
    grpModel_->SetColumns({ui::NotOffered(Column("cxColGrpId", "ID_GRP", "Id")),
                           Column("cxColGrpName", "NAME", "Name"),
                           Column("cxColGrpDescription", "DESCRIPTION", "Description")});
    // Ties each grid to its model, query, key field and initial sort field, so that the loop below
    // sets up the three object pages alike.
    const struct {
        TDbGridView* grid;
        TDbGridModel* model;
        TPagedQuery* query;
        const char *key, *sort;
    } objects[] = {{GrMst, mstModel_, &dm_->QuMst, "ID_MST", "SITE"},
                   {GrChn, chnModel_, &dm_->QuChn, "ID_CHN", "NAME"},
                   {GrGrp, grpModel_, &dm_->QuGrp, "ID_GRP", "NAME"}};
    for (const auto& o : objects) {
        o.query->SetSort({{o.sort}});
        o.grid->KeyFieldNames = o.key;
        o.grid->SetGridModel(o.model);
        o.grid->horizontalHeader()->setSortIndicator(o.model->ColumnByField(o.sort), Qt::AscendingOrder);
        // Connected after SetGridModel, because a Qt view gets a new selection model together with
        // its model and a connection made earlier would watch the old one.
        connect(o.grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { ObjectSelectionChanged(); });
    }

    TSCounter = new QWidget;
    {
        auto* v = new QVBoxLayout(TSCounter);
        LblCounter = new QLabel;
        LblCounter->setWordWrap(true);
        v->addWidget(LblCounter);
        GrCnd = new TDbGridView(TSCounter, "cxGrCndDBTableView");
        cndModel_ = new TCounterModel(dm_->QuCndShow, this);
        cndModel_->SetColumns(
            {Column("cxColCndOrder", "CNTORDER", "Order", false), Column("cxColCndId", "ID_CND", "Id", false),
             Column("cxColCndSelected", "SELECTED", "Selected"), Column("cxColCndName", "NAME_LOC", "Name"),
             Column("cxColCndMedium", "MDM_NAME_LOC", "Medium"), Column("cxColCndUnit", "UNT", "Unit"),
             Column("cxColCndCode", "CODE", "Code", false),
             Column("cxColCndFlag", "FLAG_STR", "Flag", false)});
        // Sorting by CNTORDER shows the counters in the order of the lists. The header is made
        // unclickable below, so a click cannot replace this order, which the move buttons and
        // dragging edit.
        dm_->QuCndShow.SetSort({{"CNTORDER"}});
        GrCnd->KeyFieldNames = "ID_CND";
        GrCnd->SetGridModel(cndModel_);
        GrCnd->setSelectionMode(QAbstractItemView::SingleSelection);
        GrCnd->horizontalHeader()->setSectionsClickable(false);
        // Item views receive mouse and drop events on their viewport, not on the view itself, so
        // the filter has to be installed there.
        GrCnd->viewport()->installEventFilter(this);
        v->addWidget(GrCnd, 1);
        auto* row = new QHBoxLayout;
        AddCheckButtons(row);
        BtnMoveUp = new QPushButton("Move up");
        BtnMoveDown = new QPushButton("Move down");
        for (QPushButton* b : {BtnMoveUp, BtnMoveDown}) {
            b->setAutoDefault(false);
            row->addWidget(b);
        }
        connect(BtnMoveUp, &QPushButton::clicked, this, &TDiChrExpWzr::MoveCounterUp);
        connect(BtnMoveDown, &QPushButton::clicked, this, &TDiChrExpWzr::MoveCounterDown);
        row->addStretch();
        v->addLayout(row);
        auto* options = new QHBoxLayout;
        ChBCntActive = new QCheckBox("&Only active counters");
        ChBCntActive->setChecked(true);
        ChBCntMain = new QCheckBox("Only &main counters");
        for (QCheckBox* c : {ChBCntActive, ChBCntMain}) {
            options->addWidget(c);
            // The clicked signal leaves out changes made by code; a user's click rereads the whole
            // counter list.
            connect(c, &QCheckBox::clicked, this, [this] { CounterOptionChanged(); });
        }
        options->addStretch();
        v->addLayout(options);
    }
    PCMain->addWidget(TSCounter);

    BuildDatePage();
    PCMain->addWidget(TSDate);

    AcPrev = new QAction("< &Previous", this);
    AcNext = new QAction("&Next >", this);
    AcPrev->setEnabled(false);
    connect(AcPrev, &QAction::triggered, this, &TDiChrExpWzr::AcPrevExecute);
    connect(AcNext, &QAction::triggered, this, &TDiChrExpWzr::AcNextExecute);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnPrev = new QPushButton(AcPrev->text());
    BtnNext = new QPushButton(AcNext->text());
    BtnCancel = new QPushButton("Cancel");
    BtnPrev->setAutoDefault(false);
    BtnCancel->setAutoDefault(false);
    BtnNext->setDefault(true);
    // The actions hold the state and the buttons mirror it, so the rest of the class sets text and
    // enabling on AcPrev and AcNext alone. The state is copied once by hand, since AcPrev was
    // disabled before the changed signal was connected.
    for (auto [b, a] : {std::pair{BtnPrev, AcPrev}, std::pair{BtnNext, AcNext}}) {
        b->setEnabled(a->isEnabled());
        connect(a, &QAction::changed, b, [b, a] {
            b->setEnabled(a->isEnabled());
            b->setText(a->text());
        });
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
    }
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QPushButton* b : {BtnPrev, BtnNext, BtnCancel}) buttons->addWidget(b);
    root->addLayout(buttons);
    PCMain->setMinimumSize(640, 400);
}

void TDiChrExpWzr::BuildDatePage() {
    TSDate = new QWidget;
    auto* v = new QVBoxLayout(TSDate);
    auto* range = new QGroupBox("Date range");
    auto* r = new QVBoxLayout(range);
    auto* rangeButtons = new QButtonGroup(this);
    RBStandard = new QRadioButton("&Standard range:");
    CBStandard = new QComboBox;
    // The position in this list is stored as the range type plus one, so the first name is saved
    // as 1. The order of the names is therefore part of the stored format.
    for (const char* name : kStandardRangeNames) CBStandard->addItem(name);
    auto* standard = new QHBoxLayout;
    standard->addWidget(RBStandard);
    standard->addWidget(CBStandard);
    standard->addStretch();
    r->addLayout(standard);
    RBUser = new QRadioButton("&User range:");
    DTDateFrom = new QDateEdit;
    DTTimeFrom = new QTimeEdit;
    DTDateTo = new QDateEdit;
    DTTimeTo = new QTimeEdit;
    LblRangeDash = new QLabel("-");
    auto* user = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(RBUser), static_cast<QWidget*>(DTDateFrom),
                       static_cast<QWidget*>(DTTimeFrom), static_cast<QWidget*>(LblRangeDash),
                       static_cast<QWidget*>(DTDateTo), static_cast<QWidget*>(DTTimeTo)})
        user->addWidget(w);
    user->addStretch();
    r->addLayout(user);
    RBCurrentReadoutOnePerMeter =
        new QRadioButton("Current readouts (newest readouts, one readout per one meter)");
    r->addWidget(RBCurrentReadoutOnePerMeter);
    for (QRadioButton* b : {RBStandard, RBUser, RBCurrentReadoutOnePerMeter}) rangeButtons->addButton(b);
    v->addWidget(range);

    GBRecord = new QGroupBox("Record selection");
    auto* rec = new QVBoxLayout(GBRecord);
    RBAllRecords = new QRadioButton("&All records");
    RBLastRecord = new QRadioButton("&Last record from each meter");
    ChBIncludeNonReaded = new QCheckBox("Include meters without readings in export set");
    for (QWidget* w : {static_cast<QWidget*>(RBAllRecords), static_cast<QWidget*>(RBLastRecord),
                       static_cast<QWidget*>(ChBIncludeNonReaded)})
        rec->addWidget(w);
    v->addWidget(GBRecord);

    GBOutput = new QGroupBox("Output selection");
    auto* out = new QVBoxLayout(GBOutput);
    RBMulti = new QRadioButton("Multi line export");
    RBSingle = new QRadioButton("Single line export");
    out->addWidget(RBMulti);
    out->addWidget(RBSingle);
    v->addWidget(GBOutput);
    v->addStretch();

    // The default range covers about a month and ends at the midnight that closes today. On 15
    // March it runs from 16 February to 16 March; on 31 March of a common year addMonths gives 28
    // February, so it runs from 1 March to 1 April.
    const QDate today = QDate::currentDate();
    DTDateTo->setDate(today.addDays(1));
    DTDateFrom->setDate(today.addMonths(-1).addDays(1));
    DTTimeFrom->setTime(QTime(0, 0));
    DTTimeTo->setTime(QTime(0, 0));
    for (QWidget* w : {static_cast<QWidget*>(DTDateFrom), static_cast<QWidget*>(DTTimeFrom),
                       static_cast<QWidget*>(DTDateTo), static_cast<QWidget*>(DTTimeTo),
                       static_cast<QWidget*>(LblRangeDash)})
        w->setEnabled(false);
    RBAllRecords->setChecked(true);
    RBMulti->setChecked(true);
    ChBIncludeNonReaded->setChecked(true);
    ChBIncludeNonReaded->setEnabled(false);

    // These radio buttons react to clicks alone, so a setChecked from code does not update the
    // enabled states. Code that sets them, such as LoadDefinition, has to call the two slots
    // itself.
    for (QRadioButton* b : {RBStandard, RBUser, RBCurrentReadoutOnePerMeter})
        connect(b, &QRadioButton::clicked, this, &TDiChrExpWzr::RangeClicked);
    for (QRadioButton* b : {RBAllRecords, RBLastRecord})
        connect(b, &QRadioButton::clicked, this, &TDiChrExpWzr::RecordClicked);
    // Unlike clicked, these signals also fire when code sets a value. Loading a definition
    // therefore raises HeaderChanged, and LoadDefinition lowers it again at its end.
    connect(CBStandard, &QComboBox::currentIndexChanged, this, &TDiChrExpWzr::DateChanged);
    for (QDateEdit* d : {DTDateFrom, DTDateTo})
        connect(d, &QDateEdit::dateChanged, this, &TDiChrExpWzr::DateChanged);
    for (QTimeEdit* t : {DTTimeFrom, DTTimeTo})
        connect(t, &QTimeEdit::timeChanged, this, &TDiChrExpWzr::DateChanged);
    for (QRadioButton* b : {RBMulti, RBSingle})
        connect(b, &QRadioButton::toggled, this, &TDiChrExpWzr::DateChanged);
    connect(ChBIncludeNonReaded, &QCheckBox::toggled, this, &TDiChrExpWzr::DateChanged);
}

// Sets the texts and the controls that differ between the two kinds. The default name is put in
// here, so this has to run before LoadDefinition, which replaces it with the stored one.
// Reordering by buttons or dropping is offered for export sets alone.
void TDiChrExpWzr::PrepareFor(bool exportSet) {
    setWindowTitle(exportSet ? "Export set wizard" : "Chart wizard");
    LblNewDescription->setText(exportSet ? "Here you can name a new export set."
                                         : "Here you can name a new chart.");
    LblSel->setText("Here you can specify meters selection method.");
    RGSelect->setTitle("Meter Selection");
    LblMeter->setText(PageText("meters", exportSet));
    LblChannel->setText(PageText("channels", exportSet));
    LblGroup->setText(PageText("meter groupings", exportSet));
    LblCounter->setText(PageText("counters", exportSet));
    EdName->setText(exportSet ? "New Export set" : "New Chart");
    BtnMoveUp->setVisible(exportSet);
    BtnMoveDown->setVisible(exportSet);
    GrCnd->viewport()->setAcceptDrops(exportSet);
}

void TDiChrExpWzr::PrepareForChart() { PrepareFor(false); }

void TDiChrExpWzr::PrepareForExportSet() { PrepareFor(true); }

int TDiChrExpWzr::Page() const { return PCMain->currentIndex(); }

// checkedId gives -1 when no button is checked; that is read as mode 0, all meters.
int TDiChrExpWzr::SelectIndex() const { return std::max(0, RGSelectItems->checkedId()); }

// Sets the mode and derives the page that follows the selection page: mode 2 gives page 3, the
// channels, while mode 0 goes directly to the counters. An index without a button leaves the
// checked button as it is. Choosing the current mode again still marks the counters stale, so they
// are reloaded with the default choice.
void TDiChrExpWzr::SetSelectIndex(int index) {
    if (QAbstractButton* b = RGSelectItems->button(index)) b->setChecked(true);
    MembersChanged = true;
    CountersStale = true;
    SelectionPage = index >= 1 && index <= 3 ? index + 1 : pgCounter;
}

// Returns null for modes without an object list. Callers rely on this when they pass Page() - 1
// from any page: the name page gives -1 and the counter page 4, and neither has a grid.
TDbGridView* TDiChrExpWzr::ObjectGrid(int mode) const {
    switch (mode) {
        case 1:
            return GrMst;
        case 2:
            return GrChn;
        case 3:
            return GrGrp;
        default:
            return nullptr;
    }
}

// Opens the query at the first need and leaves it open, so going back and forth between pages
// keeps the user's selection. The opening runs inside the model's Reset, because it replaces the
// rows the view knows.
void TDiChrExpWzr::OpenObjectQuery(int mode) {
    TDbGridView* grid = ObjectGrid(mode);
    if (!grid || grid->GridModel()->Query().Active()) return;
    grid->GridModel()->Reset([grid] { grid->GridModel()->Query().Open(); });
}

// Returns the ids of the selected rows in the order SelectedRows gives them, each id once even if
// several rows carry it. The result is empty for mode 0 and also while the query has not been
// opened, so OpenObjectQuery has to come first.
std::vector<std::int32_t> TDiChrExpWzr::SelectedObjectIds(int mode) const {
    std::vector<std::int32_t> ids;
    TDbGridView* grid = ObjectGrid(mode);
    if (!grid || !grid->GridModel()->Query().Active()) return ids;
    std::set<std::int32_t> seen;
    for (int row : grid->SelectedRows()) {
        if (grid->GridModel()->IsGroupRow(row)) continue;
        const auto id = static_cast<std::int32_t>(grid->GridModel()->Key(row).toLongLong());
        if (seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

// Adds the rows of the given ids to the grid's selection; ids without a row are passed over
// silently. The rows are collected first and applied in one call, so ObjectSelectionChanged does
// not run for every row.
void TDiChrExpWzr::SelectRowsOfIds(TDbGridView& grid, const std::vector<std::int32_t>& ids) {
    TDbGridModel* m = grid.GridModel();
    TPagedQuery& query = m->Query();
    QItemSelection selection;
    const auto selectRow = [&](int row) {
        selection.select(m->index(row, 0), m->index(row, m->columnCount() - 1));
    };
    const int key = query.ColumnIndex(query.KeyColumn());
    // With grouping, group rows shift the row numbers, so counting scanned records would hit the
    // wrong rows. Then, or when the key column is not in the query, each id is located through the
    // model instead.
    if (query.Grouped() || key < 0) {
        for (std::int32_t id : ids) {
            const int row = m->FindKey(QVariant(static_cast<qlonglong>(id)));
            if (row >= 0) selectRow(row);
        }
    } else {
        // One pass over the rows in shown order: a quick definition of
        // thousands of points must not locate each one on its own.
        const std::set<std::int64_t> wanted(ids.begin(), ids.end());
        int row = 0;
        query.ScanAll([&](const std::vector<TDbValue>& values) {
            // Key values that are null or of another type give no pointer here and are skipped,
            // but the row is still counted so that later rows keep their numbers.
            const auto* id = std::get_if<std::int64_t>(&values[key]);
            if (id && wanted.count(*id)) selectRow(row);
            ++row;
            return true;
        });
    }
    grid.selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TDiChrExpWzr::UpdateObjectNext() {
    TDbGridView* grid = ObjectGrid(Page() - 1);
    if (grid) AcNext->setEnabled(ui::GetSelectedRecordCount(*grid) > 0);
}

// Runs for user and programmatic selection alike. Other points may offer other counters, so the
// list becomes stale as well as the members needing a save.
void TDiChrExpWzr::ObjectSelectionChanged() {
    MembersChanged = true;
    CountersStale = true;
    UpdateObjectNext();
}

// Shows the page and brings its data and the Next action up to date. The index is switched first,
// because UpdateObjectNext and RefreshCounterGrid look at Page() to decide what to enable.
void TDiChrExpWzr::EnterPage(int page) {
    PCMain->setCurrentIndex(page);
    AcNext->setEnabled(true);
    switch (page) {
        case pgName:
            EdName->setFocus();
            AcNext->setEnabled(!EdName->text().isEmpty());
            break;
        case pgMeter:
        case pgChannel:
        case pgGroup:
            OpenObjectQuery(page - 1);
            UpdateObjectNext();
            break;
        case pgCounter:
            // LoadCounters does nothing unless the list is stale, so ticks and order survive a
            // return to this page. The refresh still runs each time, since it also sets the Next
            // action from the ticks.
            if (MembersChanged) LoadCounters(false, 1);
            RefreshCounterGrid();
            break;
        default:
            break;
    }
    if (page == LastPage) {
        AcNext->setText("&Finish");
        BtnNext->setDefault(true);
    }
}

// Moves forward, or saves and closes on the last page, which is the counter page for a chart and
// the date page for an export set. Just one object page lies on any path: with selected channels
// the indexes run 0, 1, 3, 5.
void TDiChrExpWzr::AcNextExecute() {
    AcPrev->setEnabled(true);
    const int page = Page();
    if (page == LastPage) {
        SaveDefinition(false);
        accept();
        return;
    }
    int next = page + 1;
    if (page == pgSelect)
        next = SelectionPage;
    else if (page >= pgMeter && page <= pgGroup)
        next = pgCounter;
    EnterPage(next);
}

// Retraces the path of AcNextExecute. From the counter page it returns to the object page of the
// current mode, or to the selection page when the mode has none. The Next caption is put back
// here, because EnterPage sets the Finish text but does not undo it.
void TDiChrExpWzr::AcPrevExecute() {
    const int page = Page();
    if (page == pgName) return;
    AcNext->setEnabled(true);
    if (page == LastPage) AcNext->setText("&Next >");
    int prev = page - 1;
    if (page == pgCounter)
        prev = SelectionPage >= pgMeter && SelectionPage <= pgGroup ? SelectionPage : pgSelect;
    else if (page >= pgMeter && page <= pgGroup)
        prev = pgSelect;
    EnterPage(prev);
    AcPrev->setEnabled(prev != pgName);
}

// Replaces each tick with the result of mark and keeps the order. It raises MembersChanged but not
// CountersStale: the choice must be saved, yet a reread would throw it away.
void TDiChrExpWzr::MarkCounters(const std::function<bool(bool)>& mark) {
    for (std::size_t i = 0; i < CounterSelected.Count(); ++i)
        CounterSelected.SetItems(i, mark(CounterSelected.Items(i)));
    MembersChanged = true;
    RefreshCounterGrid();
}

void TDiChrExpWzr::CheckAll() {
    if (Page() == pgCounter) {
        MarkCounters([](bool) { return true; });
    } else if (TDbGridView* grid = ObjectGrid(Page() - 1)) {
        grid->selectAll();
    }
}

void TDiChrExpWzr::UncheckAll() {
    if (Page() == pgCounter) {
        MarkCounters([](bool) { return false; });
    } else if (TDbGridView* grid = ObjectGrid(Page() - 1)) {
        grid->clearSelection();
    }
}

void TDiChrExpWzr::ReverseSelection() {
    if (Page() == pgCounter) {
        MarkCounters([](bool checked) { return !checked; });
    } else if (TDbGridView* grid = ObjectGrid(Page() - 1)) {
        TDbGridModel* m = grid->GridModel();
        // An empty model has no last row, and the range below would be built from invalid indexes.
        if (m->rowCount() == 0) return;
        const QItemSelection all(m->index(0, 0), m->index(m->rowCount() - 1, m->columnCount() - 1));
        grid->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    }
}

// Rebuilds the counter list for the current objects and options. With keep, the present entries
// stay in front and newly found counters are appended unticked. Without it, the lists are emptied
// and counters whose cntOrd is at most limit are ticked: limit 1 ticks orders up to 1, whereas
// limit 7 ticks an order of 3 too.
void TDiChrExpWzr::LoadCounters(bool keep, int limit) {
    if (!CountersStale) return;
    TWaitCursor wait;
    if (!keep) {
        CounterIds.Clear();
        CounterSelected.Clear();
    }
    const int mode = SelectIndex();
    const std::vector<std::int32_t> ids = SelectedObjectIds(mode);
    const auto rows = dm_->ReadCounters(
        dm_->BuildCounterQuery(mode, ids, ChBCntActive->isChecked(), ChBCntMain->isChecked()));
    for (const TCounterOrder& r : rows) {
        // Skips counters kept from a stored definition as well as ids repeated in the result, so
        // each id gets one entry.
        if (CounterIds.IndexOf(r.idCnd) >= 0) continue;
        CounterIds.Add(r.idCnd);
        CounterSelected.Add(!keep && limit >= r.cntOrd);
    }
    RefreshCounterGrid();
    // Lowered last, so if the read throws, the list still counts as stale and the next call tries
    // again.
    CountersStale = false;
}

// Reopens the counter view after the lists have changed and puts the focus back by key, not by row
// number. The focus thus follows a counter that has just moved, and pressing Move up repeatedly
// carries the same one along. On the counter page, Next needs at least one ticked counter.
void TDiChrExpWzr::RefreshCounterGrid() {
    QVariant key;
    const int focused = GrCnd->FocusedRow();
    if (focused >= 0 && !cndModel_->IsGroupRow(focused)) key = cndModel_->Key(focused);
    GrCnd->BeginUpdate();
    cndModel_->Reset([this] { dm_->OpenCounterView(); });
    GrCnd->EndUpdate();
    ui::FocusRecordByKey(*GrCnd, key);
    if (Page() == pgCounter) {
        bool any = false;
        for (std::size_t i = 0; i < CounterSelected.Count() && !any; ++i) any = CounterSelected.Items(i);
        AcNext->setEnabled(any);
    }
}

// Translates a grid row to an index into the counter lists by its CNTORDER value, since with group
// rows the row number may differ from it. Gives -1 for a group row, a row out of range, or a value
// missing or outside the lists; callers treat that as nothing to do.
int TDiChrExpWzr::CounterIndexOfRow(int row) const {
    if (row < 0 || row >= cndModel_->rowCount() || cndModel_->IsGroupRow(row)) return -1;
    const QVariant v = cndModel_->FieldValue(cndModel_->RowValues(row), "CNTORDER");
    const int index = v.isValid() ? v.toInt() : -1;
    return index >= 0 && index < static_cast<int>(CounterIds.Count()) ? index : -1;
}

// Swaps two entries in both lists. Each id is deleted and its replacement inserted at the same
// place, so the length is restored before the other index is used. With ids 10, 20, 30 and a = 1,
// b = 0, the list becomes 10, 10, 30 and then 20, 10, 30.
void TDiChrExpWzr::ExchangeCounters(std::size_t a, std::size_t b) {
    const std::int32_t idA = CounterIds.Items(a), idB = CounterIds.Items(b);
    const bool selA = CounterSelected.Items(a), selB = CounterSelected.Items(b);
    CounterIds.Delete(a);
    CounterIds.Insert(a, idB);
    CounterIds.Delete(b);
    CounterIds.Insert(b, idA);
    CounterSelected.SetItems(a, selB);
    CounterSelected.SetItems(b, selA);
}

// Moves the focused counter one place towards the front; the first one stays where it is. List
// order matters because SaveDefinition numbers the counters by it.
void TDiChrExpWzr::MoveCounterUp() {
    const int index = CounterIndexOfRow(GrCnd->FocusedRow());
    if (index > 0) ExchangeCounters(index, index - 1);
    MembersChanged = true;
    RefreshCounterGrid();
}

void TDiChrExpWzr::MoveCounterDown() {
    const int index = CounterIndexOfRow(GrCnd->FocusedRow());
    if (index >= 0 && index + 1 < static_cast<int>(CounterIds.Count())) ExchangeCounters(index, index + 1);
    MembersChanged = true;
    RefreshCounterGrid();
}

// Called from the timer set in the model, so the row is checked again here: the grid may have
// changed since the click.
void TDiChrExpWzr::ToggleCounter(int row) {
    const int index = CounterIndexOfRow(row);
    if (index >= 0) CounterSelected.SetItems(index, !CounterSelected.Items(index));
    MembersChanged = true;
    RefreshCounterGrid();
}

// Notes the list index of the dragged counter. The mouse press has focused its row, and the focus
// stays there until CounterDrop moves it, so repeating this on every drag move gives the same
// result.
void TDiChrExpWzr::CounterDragOver() { DragIndex = CounterIndexOfRow(GrCnd->FocusedRow()); }

// Moves the dragged counter to the list position of the row it was dropped on. Removal comes
// first, so the counter ends exactly at that index: dragging A onto C in A, B, C, D gives B, C, A,
// D, and dragging D onto B gives A, D, B, C. Dropping on the last row becomes an append.
void TDiChrExpWzr::CounterDrop(int row) {
    // This changes the focused row, so DragIndex must have been taken before; CounterDragOver does
    // that during the drag.
    GrCnd->FocusRow(row);
    const int to = CounterIndexOfRow(row);
    if (DragIndex >= 0 && DragIndex < static_cast<int>(CounterIds.Count()) && to >= 0) {
        const std::int32_t id = CounterIds.Items(DragIndex);
        const bool selected = CounterSelected.Items(DragIndex);
        CounterIds.Delete(DragIndex);
        CounterSelected.Delete(DragIndex);
        CounterIds.Insert(to, id);
        CounterSelected.Insert(to, selected);
    }
    DragIndex = -1;
    MembersChanged = true;
    RefreshCounterGrid();
}

// Implements reordering by dragging within the counter grid. Events of other widgets, and all
// events while a chart is edited, go to the base class. The press is recorded but passed on, so
// the view still focuses the row that a following drag will carry.
bool TDiChrExpWzr::eventFilter(QObject* watched, QEvent* event) {
    if (watched != GrCnd->viewport() || !IsExportSet) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            break;
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A drag starts once the pointer has moved the platform's drag distance with the left
            // button down, so a slightly shaky click on a check box still counts as a click.
            if (!(e->buttons() & Qt::LeftButton) ||
                (e->position().toPoint() - dragStart_).manhattanLength() < QApplication::startDragDistance())
                break;
            if (GrCnd->FocusedRow() < 0) break;
            auto* drag = new QDrag(GrCnd);
            auto* data = new QMimeData;
            // The row number is not read back at the drop. The format name serves to recognise the
            // drag, and the source position comes from DragIndex.
            data->setData(kCounterMime, QByteArray::number(GrCnd->FocusedRow()));
            drag->setMimeData(data);
            // exec runs its own event loop until the drop, so the drag and drop cases below are
            // handled while this call is still waiting.
            drag->exec(Qt::MoveAction);
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Takes drags from this same grid alone; its row positions mean nothing for data from
            // elsewhere.
            if (e->source() != GrCnd || !e->mimeData()->hasFormat(kCounterMime)) {
                e->ignore();
                return true;
            }
            CounterDragOver();
            e->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (e->source() != GrCnd) return true;
            const int row = GrCnd->rowAt(e->position().toPoint().y());
            // rowAt gives -1 below the last row, and such a drop changes nothing.
            if (row >= 0) CounterDrop(row);
            e->acceptProposedAction();
            return true;
        }
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// A different filter gives a different list, so it is read afresh with the default ticks; ticks
// and order set by hand are lost at this point.
void TDiChrExpWzr::CounterOptionChanged() {
    CountersStale = true;
    MembersChanged = true;
    LoadCounters(false, 1);
}

// Enables just the inputs that belong to the chosen range. Current readouts already mean one
// readout per meter, so the record selection is switched off with them.
void TDiChrExpWzr::RangeClicked() {
    const bool standard = RBStandard->isChecked(), user = RBUser->isChecked();
    const bool current = RBCurrentReadoutOnePerMeter->isChecked();
    CBStandard->setEnabled(standard);
    for (QWidget* w : {static_cast<QWidget*>(DTDateFrom), static_cast<QWidget*>(DTTimeFrom),
                       static_cast<QWidget*>(DTDateTo), static_cast<QWidget*>(DTTimeTo),
                       static_cast<QWidget*>(LblRangeDash)})
        w->setEnabled(user);
    for (QWidget* w : {static_cast<QWidget*>(GBRecord), static_cast<QWidget*>(RBAllRecords),
                       static_cast<QWidget*>(RBLastRecord), static_cast<QWidget*>(ChBIncludeNonReaded)})
        w->setEnabled(!current);
    HeaderChanged = true;
}

// Including meters without readings can be chosen in combination with the last-record option; with
// all records the box is disabled but keeps its tick.
void TDiChrExpWzr::RecordClicked() {
    ChBIncludeNonReaded->setEnabled(RBLastRecord->isChecked());
    HeaderChanged = true;
}

void TDiChrExpWzr::DateChanged() { HeaderChanged = true; }

// Writes the parts that have changed and returns at once if there are none. A new definition is
// inserted, an existing one updated. Members are rewritten as a whole rather than compared, so the
// object grid's query must be open and its selection complete when MembersChanged is set.
void TDiChrExpWzr::SaveDefinition(bool temporary) {
    if (!HeaderChanged && !MembersChanged) return;
    TChrHeader h;
    h.name = EdName->text().toStdString();
    h.description = EdDescr->text().toStdString();
    h.kind = IsExportSet ? (temporary ? ckTempExportSet : ckExportSet) : (temporary ? ckTempChart : ckChart);
    h.mode = SelectIndex();
    if (IsExportSet) {
        // Anything but the two explicit choices counts as a standard range, stored as the list
        // position plus one; a combo box without a current entry gives 1.
        if (RBCurrentReadoutOnePerMeter->isChecked())
            h.rangeType = erCurrentReadouts;
        else if (RBUser->isChecked())
            h.rangeType = erUser;
        else
            h.rangeType = std::max(0, CBStandard->currentIndex()) + 1;
        // The inputs show local time while the definition holds UTC; LoadDefinition converts back.
        // The user range is stored even when another range type is chosen.
        h.dtFrom = LocalTimeToUTC(ToDateTime(DTDateFrom->date(), DTTimeFrom->time()));
        h.dtTo = LocalTimeToUTC(ToDateTime(DTDateTo->date(), DTTimeTo->time()));
        h.onlyLast = !RBAllRecords->isChecked();
        h.includeNonReaded = ChBIncludeNonReaded->isChecked();
        h.singleLine = !RBMulti->isChecked();
    }
    const int mode = h.mode;
    int id = DefinitionId;
    {
        TNestedTransaction transaction(dm_->DbChrExp);
        if (MembersChanged) dm_->DeleteMembers(id);
        // An update receives a null header or an empty mode for the part that is unchanged, which
        // tells it apart from new values.
        if (id == -1)
            id = dm_->InsertDefinition(h);
        else
            dm_->UpdateDefinition(id, HeaderChanged ? &h : nullptr,
                                  MembersChanged ? std::optional<int>(mode) : std::nullopt);
        if (MembersChanged) {
            if (mode >= 1 && mode <= 3)
                for (std::int32_t object : SelectedObjectIds(mode)) dm_->InsertObject(id, object);
            int index = 0;
            // Stores the ticked counters alone and numbers them from 1 without gaps. If 10 and 30
            // are ticked among 10, 20, 30, they are stored with orders 1 and 2.
            for (std::size_t i = 0; i < CounterIds.Count(); ++i)
                if (CounterSelected.Items(i)) dm_->InsertCounter(id, CounterIds.Items(i), ++index);
        }
        transaction.Commit();
    }
    // The new id and the lowered flags are set after the commit, so an exception on the way leaves
    // the wizard still holding unsaved changes.
    DefinitionId = id;
    // Temporary definitions from quick creation are not announced to the main form.
    if (!temporary)
        PostMainFormMessage(WM_AMR_DATACHANGED, IsExportSet ? okExportSets : okCharts, DefinitionId);
    if (IsExportSet) {
        std::error_code ec;
        // Removes the layout file belonging to this export set. The error code overload does not
        // throw, so a file that was never written is no problem.
        std::filesystem::remove(GetExportSetLayoutFileName(databaseDir_, DefinitionId), ec);
    }
    HeaderChanged = false;
    MembersChanged = false;
}

// Fills the wizard from a stored definition. For id -1 it leaves the defaults and the raised
// flags, so finishing writes a new record in full. A record that has disappeared meanwhile raises
// an exception before any input is changed.
void TDiChrExpWzr::LoadDefinition(int id) {
    DefinitionId = id;
    if (id == -1) return;
    const std::optional<TChrHeader> h = dm_->ReadDefinition(id);
    if (!h) throw EChrExpWzrError("The chart or export set " + std::to_string(id) + " no longer exists.");
    EdName->setText(QString::fromStdString(h->name));
    EdDescr->setText(QString::fromStdString(h->description));
    // The stored kind takes precedence over the one set by the caller; an unknown kind leaves the
    // caller's choice in place.
    if (h->kind == ckExportSet || h->kind == ckTempExportSet)
        IsExportSet = true;
    else if (h->kind == ckChart || h->kind == ckTempChart)
        IsExportSet = false;
    if (IsExportSet) {
        const int range = h->rangeType.value_or(0);
        if (range == erUser) {
            RBUser->setChecked(true);
        } else if (range == erCurrentReadouts) {
            RBCurrentReadoutOnePerMeter->setChecked(true);
        } else {
            RBStandard->setChecked(true);
            // Reverses the plus one of SaveDefinition: type 1 selects entry 0. A missing type is
            // read as 0 and, like a type beyond the list, leaves the combo box as it is.
            if (range >= 1 && range <= CBStandard->count()) CBStandard->setCurrentIndex(range - 1);
        }
        const QDateTime from = FromDateTime(UTCToLocalTime(h->dtFrom));
        const QDateTime to = FromDateTime(UTCToLocalTime(h->dtTo));
        DTDateFrom->setDate(from.date());
        DTTimeFrom->setTime(from.time());
        DTDateTo->setDate(to.date());
        DTTimeTo->setTime(to.time());
        (h->onlyLast ? RBLastRecord : RBAllRecords)->setChecked(true);
        ChBIncludeNonReaded->setChecked(h->includeNonReaded);
        (h->singleLine ? RBSingle : RBMulti)->setChecked(true);
        // As after the user's clicks on the loaded choices.
        RangeClicked();
        // Comes after RangeClicked, which enables the check box for every range except current
        // readouts; this call then ties it to the last-record choice.
        RecordClicked();
    }
    // A mode outside 0 to 3 is read as all meters. The call also marks the counters stale, without
    // which LoadCounters below would return at once.
    SetSelectIndex(h->mode >= 0 && h->mode <= 3 ? h->mode : 0);
    const int mode = SelectIndex();
    if (TDbGridView* grid = ObjectGrid(mode)) {
        // The rows must be loaded before they can be selected, and selected before LoadCounters
        // asks for the counters of these objects.
        OpenObjectQuery(mode);
        SelectRowsOfIds(*grid, dm_->ReadObjectIds(id));
    }
    CounterIds.Clear();
    CounterSelected.Clear();
    // The stored counters go in first, ticked and in their stored order. LoadCounters then keeps
    // them and adds the remaining ones unticked; with keep set, its limit has no effect.
    for (std::int32_t c : dm_->ReadCounterIds(id)) {
        CounterIds.Add(c);
        CounterSelected.Add(true);
    }
    LoadCounters(true, 1);
    // The setters above have raised the flags. Lowering them here means that finishing without an
    // edit writes nothing.
    HeaderChanged = false;
    MembersChanged = false;
    CountersStale = false;
}

// Selects objects without user action for quick creation. Kinds 0 to 2 become modes 1 to 3,
// because mode 0 stands for all meters. The selection has to precede LoadCounters, which reads the
// counters of the selected rows.
void TDiChrExpWzr::SelectObjects(int objectKind, const std::vector<std::int32_t>& ids,
                                 bool onlyMainCounters) {
    SetSelectIndex(objectKind + 1);
    const int mode = SelectIndex();
    if (TDbGridView* grid = ObjectGrid(mode)) {
        OpenObjectQuery(mode);
        SelectRowsOfIds(*grid, ids);
    }
    LoadCounters(false, onlyMainCounters ? 1 : 7);
}

namespace {

// Opens the wizard and returns the id of the definition, or -1 if the user cancels. The kind must
// be set before LoadDefinition, which for a new definition leaves it untouched.
int EditDefinition(const std::string& databaseDir, int id, bool exportSet) {
    std::unique_ptr<TDiChrExpWzr> wizard;
    {
        // The inner block ends this guard before exec, so the user does not work in the dialog
        // under a wait cursor; the wizard itself is declared outside to survive it.
        TWaitCursor wait;
        wizard = std::make_unique<TDiChrExpWzr>(QApplication::activeWindow(), false, databaseDir);
        if (exportSet)
            wizard->PrepareForExportSet();
        else
            wizard->PrepareForChart();
        wizard->IsExportSet = exportSet;
        wizard->LoadDefinition(id);
        wizard->LastPage = exportSet ? TDiChrExpWzr::pgDate : TDiChrExpWzr::pgCounter;
    }
    return wizard->exec() == QDialog::Accepted ? wizard->DefinitionId : -1;
}

// Creates a temporary definition from given objects without showing the dialog, so the page texts
// and the last page need no setup. The constructor's raised flags make SaveDefinition write
// everything. A kind outside 0 to 2 has no object grid and gives -1.
int CreateQuick(const std::string& databaseDir, int objectKind, const std::vector<std::int32_t>& ids,
                bool onlyMainCounters, bool exportSet) {
    if (objectKind < 0 || objectKind > 2) return -1;
    TWaitCursor wait;
    TDiChrExpWzr wizard(nullptr, true, databaseDir);
    wizard.IsExportSet = exportSet;
    wizard.DefinitionId = -1;
    // The name ends in the local time down to the millisecond, which tells successive quick
    // definitions apart.
    wizard.EdName->setText(QString(exportSet ? "Export set" : "Chart") + "_" +
                           QDateTime::currentDateTime().toString("yyMMddHHmmsszzz"));
    wizard.SelectObjects(objectKind, ids, onlyMainCounters);
    wizard.SaveDefinition(true);
    return wizard.DefinitionId;
}

}  // namespace

int TDiChrExpWzr::EditChart(const std::string& databaseDir, int chartId) {
    return EditDefinition(databaseDir, chartId, false);
}

int TDiChrExpWzr::EditExportSet(const std::string& databaseDir, int exportSetId) {
    return EditDefinition(databaseDir, exportSetId, true);
}

int TDiChrExpWzr::CreateQuickChart(const std::string& databaseDir, int objectKind,
                                   const std::vector<std::int32_t>& ids, bool onlyMainCounters) {
    return CreateQuick(databaseDir, objectKind, ids, onlyMainCounters, false);
}

int TDiChrExpWzr::CreateQuickExportSet(const std::string& databaseDir, int objectKind,
                                       const std::vector<std::int32_t>& ids, bool onlyMainCounters) {
    return CreateQuick(databaseDir, objectKind, ids, onlyMainCounters, true);
}

// Publishes the four static functions under their entry point keys. TQuick and TEdit are plain
// function types that spell out the signature registered for each key, so a changed parameter list
// has to be changed here too.
void RegisterChrExpWizard() {
    using TQuick = int(const std::string&, int, const std::vector<std::int32_t>&, bool);
    using TEdit = int(const std::string&, int);
    ui::TEntryPoints& entries = ui::TEntryPoints::Instance();
    entries.Register<TQuick>(ui::ep::kCreateQuickChart, &TDiChrExpWzr::CreateQuickChart);
    entries.Register<TQuick>(ui::ep::kCreateQuickExportSet, &TDiChrExpWzr::CreateQuickExportSet);
    entries.Register<TEdit>(ui::ep::kEditChart, &TDiChrExpWzr::EditChart);
    entries.Register<TEdit>(ui::ep::kEditExportSet, &TDiChrExpWzr::EditExportSet);
}

namespace {
// The comma expression runs the registration while this translation unit's globals are
// initialised, before the dialog is used; the constant itself carries no information. It depends
// on the linker keeping this object file in the program.
const bool kRegistered = (RegisterChrExpWizard(), true);
}

}  // namespace wizards
