/*
 * Runs a paged dialog that picks what a task reads (all meters, or selected meters, channels or
 * groupings) and how. Next leads from the selection page, through a list page unless all meters
 * are chosen, to the finish page, where the drivers of the chosen channels are asked which
 * readings and run modes they support. The handlers keep the choices in selectionPage_, choice_
 * and readoutType_, while nextOk_ decides whether the Next button turns the page or accepts the
 * form. The form edits a stored task, asks for a one-time reading specification, or picks grouping
 * members; each use needs its own load or prepare call before exec.
 */
#include "host/wizards/tasks/Di_TskMtrWzr.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_TaskSetup.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_DbGrid.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/wizards/tasks/Un_TaskWizardSize.h"

namespace wizards {

using namespace engine;

namespace {

// The key for the stored list layouts. The constructor restores with it what the destructor
// stored, so both must keep using the same text.
constexpr const char* kClassName = "TDiTskMtrWzr";
constexpr const char* kNextCaption = "&Next >";
constexpr const char* kFinishCaption = "&Finish";

// The meters a task can read: current meter, a site, shown in the program,
// on a readout channel. The current meter is asked with EXISTS so that a
// point with two current meter records is still one row.
constexpr const char* kSqlMst =
    "SELECT MST.ID_CHN, MST.ID_MST, MST.SITE, MST.SITENO, MST.STREET, MST.SITEMTR, MST.SITECST, "
    "MST.STREETNO1, "
    "MST.STREETNO2, MST.CSTNAM, MST.CSTADD, MST.SITELCT, MST.SITERMK, MST.MTR_INFO, MST.ACTIVE, "
    "MST.ST_ERROR, "
    "CHN.NAME AS CHNNAME, CHN.ST_ERROR AS CHN_ERROR "
    "FROM AMRMST MST LEFT OUTER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) "
    "WHERE EXISTS (SELECT 1 FROM AMRMSTMTP MTP INNER JOIN AMRMTR MTR ON (MTR.ID_MSTMTP=MTP.ID_MSTMTP) "
    "WHERE (MTP.ID_MST=MST.ID_MST) AND (MTR.DT_END IS NULL)) "
    "AND (MST.SITE IS NOT NULL) AND (MST.RMTVISIBLE=TRUE) AND (CHN.TYPE=0)";
// The TYPE=0 test is the one kSqlChnDrivers uses, so a channel that can be picked here is also
// found by the capability check.
constexpr const char* kSqlChn =
    "SELECT ID_CHN, NAME, DESCRIPTION, DRIVER, DRIVER_ID, CHN_INFO, ACTIVE, ST_ERROR FROM AMRCHN WHERE "
    "TYPE=0";
constexpr const char* kSqlGrp = "SELECT ID_GRP, NAME, DESCRIPTION FROM AMRGRP";
// The capability check: the readout channels and their drivers, the channels
// of a grouping's members, the channels of all meters.
constexpr const char* kSqlChnDrivers = "SELECT ID_CHN, DRIVER_ID FROM AMRCHN WHERE TYPE=0";
// Gives one row per channel, in the order in which its first member joined the rowid sequence of
// AMRGRPMST. Members without a channel are left out here, because AsInt would turn their NULL into
// channel 0.
constexpr const char* kSqlGrpChannels =
    "SELECT MST.ID_CHN FROM AMRGRPMST GM INNER JOIN AMRMST MST ON (GM.ID_MST=MST.ID_MST) "
    "WHERE (GM.ID_GRP=?1) AND (MST.ID_CHN IS NOT NULL) GROUP BY MST.ID_CHN ORDER BY MIN(GM.rowid)";
// Gives one row per channel, ordered by the lowest meter id on it. The inner join drops meters
// without a channel, and channels without a meter never appear.
constexpr const char* kSqlAllChannels =
    "SELECT MST.ID_CHN FROM AMRMST MST INNER JOIN AMRCHN CHN ON (MST.ID_CHN=CHN.ID_CHN) "
    "WHERE CHN.TYPE=0 GROUP BY MST.ID_CHN ORDER BY MIN(MST.ID_MST)";

// Rows of the readout modes of each value-type choice.
constexpr std::uint8_t kChoiceModes[6][3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                                             {1, 2, 0}, {2, 1, 0}, {3, 1, 0}};

// The hourglass for a scope, also when an exception passes.
class THourglass {
public:
    // Qt keeps override cursors on a stack, so each object must push once and pop once; nested
    // scopes then unwind correctly.
    THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~THourglass() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time for a single push, so copying is ruled out.
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;
};

// Reads a database value as an integer. A double is cut toward zero (7.9 gives 7), and text goes
// through stoll, which accepts leading digits ("12a" gives 12). Text that does not start with a
// number or is out of range, NULL and other kinds of value give the fallback.
std::int64_t AsInt(const TDbValue& v, std::int64_t fallback = 0) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (const std::exception&) {
            return fallback;
        }
    }
    return fallback;
}

// Accepts a flag held as text or as a number. Text counts as true when it is "true" in any case or
// a number other than zero, so "TRUE" and "1" are true while "0", "" and "yes" are false, since
// toLongLong gives 0 for text it cannot parse.
bool Truthy(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        return s.compare("true", Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
    }
    return v.toLongLong() != 0;
}

// Most fields come straight from kSqlMst, so a field renamed there must be renamed here too. The
// Status column has no field and is worked out for each row from the two error flags.
std::vector<ui::TDbGridColumn> MeterColumns() {
    using ui::MakeColumn;
    ui::TDbGridColumn status = ui::HiddenColumn(MakeColumn("cxColStatus", "", "Status"));
    status.calc = [](const ui::TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        // The channel is tested first, so a row with both flags set shows "Channel error". The
        // query's alias CHN_ERROR keeps the channel's flag apart from the meter's own ST_ERROR.
        if (Truthy(m.FieldValue(row, "CHN_ERROR"))) return QString("Channel error");
        if (Truthy(m.FieldValue(row, "ST_ERROR"))) return QString("Meter error");
        return QString("No error");
    };
    return {ui::HiddenColumn(MakeColumn("cxColIdMst", "ID_MST", "Id", true)),
            MakeColumn("cxColSite", "SITE", "Site ID"),
            MakeColumn("cxColSiteNo", "SITENO", "Site No"),
            MakeColumn("cxColSiteMtr", "SITEMTR", "Meter ID on file"),
            MakeColumn("cxColSiteCst", "SITECST", "Fabrication Number on file"),
            MakeColumn("cxColStreet", "STREET", "Site address"),
            MakeColumn("cxColStreetNo1", "STREETNO1", "StN1"),
            MakeColumn("cxColStreetNo2", "STREETNO2", "StN2"),
            MakeColumn("cxColCstNam", "CSTNAM", "Customer"),
            MakeColumn("cxColChnName", "CHNNAME", "Channel"),
            ui::HiddenColumn(MakeColumn("cxColCstAdd", "CSTADD", "Customer Address")),
            ui::HiddenColumn(MakeColumn("cxColSiteLct", "SITELCT", "Meter Location")),
            ui::HiddenColumn(MakeColumn("cxColSiteRmk", "SITERMK", "Other Remarks")),
            ui::HiddenColumn(MakeColumn("cxColMtrInfo", "MTR_INFO", "Setup")),
            ui::HiddenColumn(MakeColumn("cxColActive", "ACTIVE", "Active")),
            status,
            ui::HiddenColumn(MakeColumn("cxColIdChn", "ID_CHN", "ID_CHN", true))};
}

std::vector<ui::TDbGridColumn> ChannelColumns() {
    using ui::MakeColumn;
    return {ui::HiddenColumn(MakeColumn("cxColIdChn", "ID_CHN", "Id", true)),
            MakeColumn("cxColName", "NAME", "Name"),
            MakeColumn("cxColDescription", "DESCRIPTION", "Description"),
            MakeColumn("cxColDriver", "DRIVER", "Channel driver"),
            MakeColumn("cxColChnInfo", "CHN_INFO", "Setup"),
            ui::HiddenColumn(MakeColumn("cxColActive", "ACTIVE", "Active")),
            ui::HiddenColumn(MakeColumn("cxColStError", "ST_ERROR", "Error"))};
}

std::vector<ui::TDbGridColumn> GroupingColumns() {
    using ui::MakeColumn;
    return {ui::HiddenColumn(MakeColumn("cxColIdGrp", "ID_GRP", "Id", true)),
            MakeColumn("cxColName", "NAME", "Name"),
            MakeColumn("cxColDescription", "DESCRIPTION", "Description")};
}

std::string InvalidTaskText(std::int32_t taskId) {
    return "Internal error - IdTsk is invalid (" + std::to_string(taskId) + ")";
}

}  // namespace

// One list page: its query, the grid model over it and the grid.
struct TDiTskMtrWzr::TList {
    // The model is built over the query and so is declared after it: members are destroyed in
    // reverse order, and the model goes first.
    std::unique_ptr<TPagedQuery> query;
    std::unique_ptr<ui::TDbGridModel> model;
    // Not owned here. The view sits in its page's layout and is deleted by Qt together with the
    // page.
    ui::TDbGridView* view = nullptr;
};

// Turns a choice index into the three mode numbers stored with a task. Choice 3 gives {1, 2, 0},
// which is current and then latest buffered; an index outside 0..5 is treated as choice 0 and
// gives {1, 0, 0}.
void TDiTskMtrWzr::ChoiceModes(int choice, std::uint8_t (&modes)[3]) {
    const int c = choice >= 0 && choice < 6 ? choice : 0;
    std::copy(std::begin(kChoiceModes[c]), std::end(kChoiceModes[c]), std::begin(modes));
}

// The reverse of ChoiceModes. Two values are enough because the third is 0 in each row of the
// table. The pair 2, 1 gives choice 4; a pair that is not in the table, such as 3, 2, falls back
// to choice 0.
int TDiTskMtrWzr::ChoiceOfModes(int valType1, int valType2) {
    for (int c = 0; c < 6; ++c)
        if (kChoiceModes[c][0] == valType1 && kChoiceModes[c][1] == valType2) return c;
    return 0;
}

// Adds the pages in the order of their page numbers, because the stack index is used directly as
// the page number. A page inserted or moved here shifts ShowPage, CurrentPage and ListOf with it.
TDiTskMtrWzr::TDiTskMtrWzr(TDbConnection& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName("DiTskMtrWzr");
    setWindowTitle("Task meter setup");
    auto* layout = new QVBoxLayout(this);
    PageControl = new QStackedWidget(this);
    layout->addWidget(PageControl, 1);

    // 0: selection
    auto* selection = new QWidget;
    {
        auto* v = new QVBoxLayout(selection);
        auto* text = new QLabel("Here you can specify which meters you want read.");
        text->setWordWrap(true);
        v->addWidget(text);
        auto* box = new QGroupBox("This task will run on");
        box->setObjectName("RGSelect");
        auto* bv = new QVBoxLayout(box);
        RGSelect = new QButtonGroup(this);
        const char* items[] = {"A&ll meters", "Selected &meters", "Selected &channels",
                               "Selected meter &groupings"};
        // The button ids 0..3 carry meaning: they are stored as the task's MODE, and 1..3 are also
        // the numbers of the list pages.
        for (int i = 0; i < 4; ++i) {
            auto* rb = new QRadioButton(items[i]);
            RGSelect->addButton(rb, i);
            bv->addWidget(rb);
        }
        RGSelect->button(0)->setChecked(true);
        // idClicked comes only from a user's click, not from setChecked. Code that checks one of
        // these buttons must therefore call RGSelectClick itself, as AcLoadSetupExecute and
        // PrepareReadingSpecification do.
        connect(RGSelect, &QButtonGroup::idClicked, this, [this] { RGSelectClick(); });
        v->addWidget(box);
        v->addStretch(1);
    }
    PageControl->addWidget(selection);

    // The three entries must exist before MakeListPage runs, since it fills them through ListOf.
    lists_[0] = std::make_unique<TList>();
    lists_[1] = std::make_unique<TList>();
    lists_[2] = std::make_unique<TList>();
    // MakeListPage needs somewhere to put the label. The groupings text is never changed later, so
    // the pointer is not kept.
    QLabel* grpText = nullptr;
    PageControl->addWidget(
        MakeListPage(pgMeters,
                     "Here you can select which meters you want read. You can select or unselect "
                     "the items by clicking on them or using the Shift or Ctrl keys.",
                     &LblMtr));
    PageControl->addWidget(
        MakeListPage(pgChannels,
                     "Here you can select which channels you want read. You can select or "
                     "unselect the items by clicking on them or using the Shift or Ctrl keys.",
                     &LblChn));
    PageControl->addWidget(
        MakeListPage(pgGroupings,
                     "Here you can select which meter groupings you want read. You can select or "
                     "unselect the items by clicking on them or using the Shift or Ctrl keys.",
                     &grpText));
    GridMtr = lists_[0]->view;
    GridChn = lists_[1]->view;
    GridGrp = lists_[2]->view;

    // 4: finish
    auto* finish = new QWidget;
    {
        auto* v = new QVBoxLayout(finish);
        auto* text =
            new QLabel("Specify which meter readings you want to collect and other task parameters.");
        text->setWordWrap(true);
        v->addWidget(text);
        LblNote = new QLabel(
            "You have selected some channels with a different support of meter readings type. You can select "
            "only "
            "options, that have all of selected channels.");
        LblNote->setObjectName("LblNote");
        LblNote->setWordWrap(true);
        LblNote->setStyleSheet("color: red;");
        LblNote->hide();
        v->addWidget(LblNote);

        auto* collect = new QGroupBox("Task will collect");
        auto* cv = new QVBoxLayout(collect);
        auto* choices = new QButtonGroup(this);
        RBImmediate = new QRadioButton("Current meter reading");
        RBBuffered = new QRadioButton("Latest buffered reading");
        RBLogged = new QRadioButton("All buffered readings");
        RBImmBuf = new QRadioButton("Current, then latest buffered reading");
        RBBufImm = new QRadioButton("Latest buffered, then current reading");
        RBLogImm = new QRadioButton("All buffered, then current reading");
        // The order must match kChoiceModes and ChoiceButton, and each handler sets choice_ to its
        // own position in this list, from 0 for RBImmediate to 5 for RBLogImm.
        const std::pair<QRadioButton*, void (TDiTskMtrWzr::*)()> choiceButtons[] = {
            {RBImmediate, &TDiTskMtrWzr::RBImmediateClick}, {RBBuffered, &TDiTskMtrWzr::RBBufferedClick},
            {RBLogged, &TDiTskMtrWzr::RBLoggedClick},       {RBImmBuf, &TDiTskMtrWzr::RBImmBufClick},
            {RBBufImm, &TDiTskMtrWzr::RBBufImmClick},       {RBLogImm, &TDiTskMtrWzr::RBLogImmClick}};
        int id = 0;
        for (const auto& [button, handler] : choiceButtons) {
            choices->addButton(button, id++);
            cv->addWidget(button);
            // Checked in code or by the user alike.
            connect(button, &QRadioButton::toggled, this, [this, h = handler](bool on) {
                if (on) (this->*h)();
            });
        }
        // The toggled connection already exists, so this runs RBImmediateClick at once.
        // UpdateRetryGroup then returns early because GBRetry has not been created yet.
        RBImmediate->setChecked(true);
        v->addWidget(collect);

        auto* run = new QGroupBox("Task run mode");
        auto* rv = new QVBoxLayout(run);
        auto* runs = new QButtonGroup(this);
        RBSingle = new QRadioButton("Standard (one-off)");
        RBRepeated = new QRadioButton("Complete run (runs until all meters read or manually stopped)");
        runs->addButton(RBSingle, 0);
        runs->addButton(RBRepeated, 1);
        rv->addWidget(RBSingle);
        rv->addWidget(RBRepeated);
        // Checked before the connections are made, so no handler runs here and readoutType_ keeps
        // its initial value.
        RBSingle->setChecked(true);
        connect(RBSingle, &QRadioButton::toggled, this, [this](bool on) {
            if (on) RBSingleClick();
        });
        connect(RBRepeated, &QRadioButton::toggled, this, [this](bool on) {
            if (on) RBRepeatedClick();
        });
        v->addWidget(run);

        GBRetry = new QGroupBox;
        GBRetry->setObjectName("GBRetry");
        auto* gh = new QHBoxLayout(GBRetry);
        gh->addWidget(new QLabel("Number of retries for unsuccessful meter reads:"));
        SERetry = new QSpinBox;
        SERetry->setObjectName("SERetry");
        // The spin box also clamps values set from code, so a loaded count of 600 would show as
        // 500 and be saved as 500.
        SERetry->setRange(0, 500);
        SERetry->setValue(0);
        gh->addWidget(SERetry);
        gh->addStretch(1);
        v->addWidget(GBRetry);
        v->addStretch(1);
    }
    PageControl->addWidget(finish);

    AcPrev = new QAction("< &Previous", this);
    AcNext = new QAction(kNextCaption, this);
    connect(AcPrev, &QAction::triggered, this, [this] { AcPrevExecute(); });
    // Turning to the finish page queries the database and loads drivers, and either can throw. The
    // exception is handled here because it must not travel through Qt's event loop.
    connect(AcNext, &QAction::triggered, this, [this] {
        try {
            AcNextExecute();
        } catch (const std::exception& e) {
            ui::HandleWindowError(this, e);
        }
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BtnPrev = new QPushButton(this);
    BtnPrev->setObjectName("BtnPrev");
    BtnNext = new QPushButton(this);
    BtnNext->setObjectName("BtnNext");
    BtnNext->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnPrev);
    buttons->addWidget(BtnNext);
    buttons->addSpacing(12);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    // The rest of the form changes mainly the actions, and the buttons copy text and enabled state
    // from them on each change.
    connect(AcPrev, &QAction::changed, this, [this] {
        BtnPrev->setText(AcPrev->text());
        BtnPrev->setEnabled(AcPrev->isEnabled());
    });
    connect(AcNext, &QAction::changed, this, [this] { SyncNextButton(); });
    connect(BtnPrev, &QPushButton::clicked, AcPrev, &QAction::trigger);
    // The button is not wired straight to AcNext, since the same button also serves as Finish;
    // NextClicked tells the two cases apart.
    connect(BtnNext, &QPushButton::clicked, this, [this] { NextClicked(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    AcPrev->setEnabled(false);
    BtnPrev->setText(AcPrev->text());
    BtnPrev->setEnabled(false);
    SyncNextButton();

    // Retry group by the starting buttons: standard run, current reading.
    UpdateRetryGroup();
    PageControl->setCurrentIndex(pgSelection);
    // Matches the "All meters" button checked above, whose Next step skips the lists.
    selectionPage_ = pgFinish;
    ui::MakeFixedDialog(this);
    ui::FixChainStepSize(this, kTaskWizardSize);
    for (const auto& l : lists_) ui::RestoreViewLayout(*l->view, kClassName);
}

// The views are children of the dialog and are deleted by the base class only after lists_ is
// gone. They must let go of their models here, or they would point at deleted objects in between.
// The layouts are stored first, while each view still has its columns.
TDiTskMtrWzr::~TDiTskMtrWzr() {
    for (const auto& l : lists_) {
        ui::StoreViewLayout(*l->view, kClassName);
        l->query->Close();
        l->view->SetGridModel(nullptr);
    }
}

// Builds one list page from the table row for its number: the text, three selection buttons, and a
// query, model and grid stored in lists_. The query is only set up here; OpenPageQuery opens it,
// so a list that is never needed is never read.
QWidget* TDiTskMtrWzr::MakeListPage(int page, const QString& text, QLabel** label) {
    // The rows stand in page order, page 1 being row 0, the same shift that ListOf uses. The
    // columns are given as functions so that each page builds its own list.
    static const struct {
        const char* grid;
        const char* key;
        const char* sql;
        std::vector<ui::TDbGridColumn> (*columns)();
    } kLists[] = {{"GridMtrDBTableView", "ID_MST", kSqlMst, MeterColumns},
                  {"GridChnDBTableView", "ID_CHN", kSqlChn, ChannelColumns},
                  {"GridGrpDBTableView", "ID_GRP", kSqlGrp, GroupingColumns}};
    const auto& def = kLists[page - 1];
    TList& list = ListOf(page);

    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    *label = new QLabel(text);
    (*label)->setWordWrap(true);
    v->addWidget(*label);
    auto* row = new QHBoxLayout;
    // An entry without a handler clears the selection, which the view can do by itself. The other
    // two need the page number, because they work through ListOf.
    const struct {
        const char* hint;
        const char* icon;
        void (TDiTskMtrWzr::*handler)(int);
    } kButtons[] = {{"Check all", "edit-select-all", &TDiTskMtrWzr::SelectAll},
                    {"Uncheck all", "edit-clear", nullptr},
                    {"Reverse selection", "view-refresh", &TDiTskMtrWzr::InvertSelection}};
    for (const auto& b : kButtons) {
        auto* button = new QToolButton;
        button->setToolTip(b.hint);
        button->setText(b.hint);
        button->setIcon(QIcon::fromTheme(b.icon));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        row->addWidget(button);
        if (b.handler)
            connect(button, &QToolButton::clicked, this, [this, page, h = b.handler] { (this->*h)(page); });
        else
            connect(button, &QToolButton::clicked, this,
                    [this, page] { ListOf(page).view->clearSelection(); });
    }
    row->addStretch(1);
    v->addLayout(row);

    list.query = std::make_unique<TPagedQuery>(db_, def.key);
    list.query->SetSql({def.sql, {}});
    list.query->SetSort({{def.key}});
    list.model = std::make_unique<ui::TDbGridModel>(*list.query);
    list.model->SetColumns(def.columns());
    list.view = new ui::TDbGridView(w, def.grid);
    list.view->KeyFieldNames = def.key;
    list.view->SetGridModel(list.model.get());
    // Connected after the model is set, because a Qt view gets a new selection model along with
    // its model and a connection to an earlier one would be lost.
    connect(list.view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { GridDBTableViewSelectionChanged(); });
    v->addWidget(list.view, 1);
    return w;
}

// The page must be one of the three list pages, as the index is not checked; page 1 is lists_[0].
// A const method can still hand out a changeable entry, because constness stops at the pointer.
TDiTskMtrWzr::TList& TDiTskMtrWzr::ListOf(int page) const { return *lists_[page - 1]; }

int TDiTskMtrWzr::CurrentPage() const { return PageControl->currentIndex(); }

void TDiTskMtrWzr::ShowPage(int page) { PageControl->setCurrentIndex(page); }

// Opens the list on first use and does nothing afterwards, so a selection survives stepping back
// and forth: with three meters marked, Previous and then Next shows the same three. Opening goes
// through the model's Reset so that the model changes together with its data.
void TDiTskMtrWzr::OpenPageQuery(int page) {
    TList& list = ListOf(page);
    if (list.query->Active()) return;
    list.model->Reset([&] { list.query->Open(); });
    list.view->clearSelection();
}

// After PrepareGroupingMembers has detached the button, changes of AcNext no longer reach it, and
// the caption and enabled state set there stay.
void TDiTskMtrWzr::SyncNextButton() {
    if (!nextAttached_) return;
    BtnNext->setText(AcNext->text());
    BtnNext->setEnabled(AcNext->isEnabled());
}

// nextOk_ takes precedence over the action: once set, a click closes the form as accepted,
// whatever state AcNext is in.
void TDiTskMtrWzr::NextClicked() {
    if (nextOk_) {
        accept();
        return;
    }
    if (nextAttached_) AcNext->trigger();
}

// Remembers where Next leads from the selection page. Ids 1..3 are list pages; 0 (all meters), or
// -1 when no button is checked, leads straight to the finish page.
void TDiTskMtrWzr::RGSelectClick() {
    const int index = RGSelect->checkedId();
    selectionPage_ = index >= 1 && index <= 3 ? index : pgFinish;
}

// Moves one step forward. With "Selected channels" the path is page 0, 2, 4; with "All meters" it
// is 0, 4. A list page has no other successor than the finish page.
void TDiTskMtrWzr::AcNextExecute() {
    AcPrev->setEnabled(true);
    const int target = CurrentPage() == pgSelection ? selectionPage_ : pgFinish;
    ShowPage(target);
    if (target != pgFinish) {
        // The order matters: the page is shown first because the selection handler looks at the
        // current page, and the list is opened before the handler counts rows. A freshly opened
        // list has nothing marked, so Next is switched off until a row is picked.
        OpenPageQuery(target);
        GridDBTableViewSelectionChanged();
        return;
    }
    // A driver error leaves the finish page shown with Next as it was, so
    // that the user can only step back or cancel.
    const bool same = CheckReadingOptions();
    LblNote->setVisible(!same);
    AcNext->setText(kFinishCaption);
    nextOk_ = true;
}

// First undoes the finish state, so that the next click turns a page again instead of accepting.
// From the finish page it returns to the list if one was used, otherwise to the selection page,
// where Previous is switched off. Next can be enabled without a check, since the selection page
// always has a target and a list is left through Next only with rows marked.
void TDiTskMtrWzr::AcPrevExecute() {
    AcNext->setEnabled(true);
    AcNext->setText(kNextCaption);
    nextOk_ = false;
    if (CurrentPage() == pgFinish && selectionPage_ != pgFinish) {
        ShowPage(selectionPage_);
        return;
    }
    ShowPage(pgSelection);
    AcPrev->setEnabled(false);
}

void TDiTskMtrWzr::SelectAll(int page) {
    ui::TDbGridView& view = *ListOf(page).view;
    view.BeginUpdate();
    view.selectAll();
    view.EndUpdate();
}

void TDiTskMtrWzr::InvertSelection(int page) {
    TList& list = ListOf(page);
    const int rows = list.model->rowCount();
    // With no rows, the index of row -1 used below would not be valid.
    if (rows == 0) return;
    list.view->BeginUpdate();
    // One range covers the whole list, and Toggle flips each row in it. With rows 1 and 2 of five
    // marked, counted from 0, the result is rows 0, 3 and 4.
    const QItemSelection all(list.model->index(0, 0),
                             list.model->index(rows - 1, list.model->columnCount() - 1));
    list.view->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    list.view->EndUpdate();
}

void TDiTskMtrWzr::AcSelAllMtrExecute() { SelectAll(pgMeters); }
void TDiTskMtrWzr::AcUnselAllMtrExecute() { GridMtr->clearSelection(); }
void TDiTskMtrWzr::AcInvSelMtrExecute() { InvertSelection(pgMeters); }
void TDiTskMtrWzr::AcSelAllChnExecute() { SelectAll(pgChannels); }
void TDiTskMtrWzr::AcUnselAllChnExecute() { GridChn->clearSelection(); }
void TDiTskMtrWzr::AcInvSelChnExecute() { InvertSelection(pgChannels); }
void TDiTskMtrWzr::AcSelAllGrpExecute() { SelectAll(pgGroupings); }
void TDiTskMtrWzr::AcUnselAllGrpExecute() { GridGrp->clearSelection(); }
void TDiTskMtrWzr::AcInvSelGrpExecute() { InvertSelection(pgGroupings); }

// Next needs at least one marked row on a list page. The loading code marks rows while the
// selection page is still shown; the page test keeps those signals from touching Next.
void TDiTskMtrWzr::GridDBTableViewSelectionChanged() {
    const int page = CurrentPage();
    if (page < pgMeters || page > pgGroupings) return;
    AcNext->setEnabled(ui::GetSelectedRecordCount(*ListOf(page).view) > 0);
}

// Replaces the marked rows of a list with those of the given keys. The list must be open already,
// or no key is found. Keys without a row are passed over, and an empty key list clears the
// selection.
void TDiTskMtrWzr::SelectKeys(int page, const std::vector<std::int64_t>& keys) {
    TList& list = ListOf(page);
    list.view->BeginUpdate();
    QItemSelection selection;
    const int last = list.model->columnCount() - 1;
    for (std::int64_t key : keys) {
        const int row = list.model->FindKey(QVariant(static_cast<qlonglong>(key)));
        if (row >= 0) selection.select(list.model->index(row, 0), list.model->index(row, last));
    }
    // The rows are gathered first and applied in one call, so the old selection is replaced in a
    // single step instead of key by key.
    list.view->selectionModel()->select(selection,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.view->EndUpdate();
}

// Returns the keys of the marked rows, or nothing when the list was never opened. Group header
// rows and keys that are not numbers are left out.
std::vector<std::int32_t> TDiTskMtrWzr::SelectedKeys(int page) const {
    const TList& list = ListOf(page);
    std::vector<std::int32_t> keys;
    if (!list.query->Active()) return keys;
    for (int row : list.view->SelectedRows()) {
        if (list.model->IsGroupRow(row)) continue;
        bool ok = false;
        const qlonglong key = list.model->Key(row).toLongLong(&ok);
        if (ok) keys.push_back(static_cast<std::int32_t>(key));
    }
    return keys;
}

// With all meters chosen there is no list to read, so the result is empty, just as when nothing is
// marked.
std::vector<std::int32_t> TDiTskMtrWzr::GetSelectedIds() const {
    if (selectionPage_ < pgMeters || selectionPage_ > pgGroupings) return {};
    return SelectedKeys(selectionPage_);
}

// Collects the channels that the current choice will read, each once and in the order found. Forty
// meters on two channels give two entries, so CheckReadingOptions loads two drivers rather than
// forty.
std::vector<std::int32_t> TDiTskMtrWzr::SelectedChannels() {
    std::vector<std::int32_t> channels;
    auto add = [&channels](std::int64_t id) {
        const auto chn = static_cast<std::int32_t>(id);
        if (std::find(channels.begin(), channels.end(), chn) == channels.end()) channels.push_back(chn);
    };
    switch (selectionPage_) {
        case pgMeters: {
            TList& list = ListOf(pgMeters);
            if (!list.query->Active()) break;
            // The channel id is already part of the meter's row, so no further query is needed.
            // Meters without a channel add nothing.
            for (int row : list.view->SelectedRows()) {
                const std::vector<TDbValue> values = list.model->RowValues(row);
                if (values.empty()) continue;
                const QVariant chn = list.model->FieldValue(values, "ID_CHN");
                if (chn.isValid() && !chn.isNull()) add(chn.toLongLong());
            }
            break;
        }
        case pgChannels:
            for (std::int32_t id : SelectedKeys(pgChannels)) add(id);
            break;
        case pgGroupings:
            // Each grouping is queried separately, and add merges the results: groupings on
            // channels 3, 5 and 5, 7 give 3, 5, 7.
            for (std::int32_t grp : SelectedKeys(pgGroupings))
                for (const auto& r : ReadRows(db_.Db(), kSqlGrpChannels, {TDbValue(std::int64_t{grp})}).rows)
                    add(AsInt(r[0]));
            break;
        // Reached when selectionPage_ is the finish page, which stands for all meters.
        default:
            for (const auto& r : ReadRows(db_.Db(), kSqlAllChannels).rows) add(AsInt(r[0]));
            break;
    }
    return channels;
}

// Asks the driver of each chosen channel about the queries cqCurrentReading to cqCompleteRunMode,
// then enables the matching buttons and moves the checked ones off options that are not available.
// Without any channel the flags stay true and each option is offered.
bool TDiTskMtrWzr::CheckReadingOptions() {
    const std::vector<std::int32_t> channels = SelectedChannels();
    const TRowSet readout = ReadRows(db_.Db(), kSqlChnDrivers);

    // Indexed by the channel query 2..6.
    bool flags[7] = {true, true, true, true, true, true, true};
    bool result = true;
    int checked = 0;
    for (std::int32_t chn : channels) {
        const auto found =
            std::find_if(readout.rows.begin(), readout.rows.end(),
                         [chn](const std::vector<TDbValue>& r) { return AsInt(r[0], -1) == chn; });
        // A chosen channel that is not a readout channel has no row here and does not influence
        // the options.
        if (found == readout.rows.end()) continue;
        const auto driverId = static_cast<std::int32_t>(AsInt((*found)[1]));
        // A library that does not load would answer every question with "not
        // supported" and hide why: the channel cannot be read at all.
        TAcquiredDriver driver(driverId);
        // Declared inside the loop so that each channel starts with a zeroed buffer and no text of
        // the previous channel remains.
        TMrapiSetupBuffer setup{};
        mrapi::WriteSetupText(setup, LoadChannelSetup(chn, db_));
        for (std::uint8_t query = cqCurrentReading; query <= cqCompleteRunMode; ++query) {
            const bool answer = MrapiGetChannelInfoOfModule(driver.Module(), setup, query);
            if (checked > 0 && !answer && flags[query]) result = false;
            // An option stays available only while each channel so far supports it. Answers of
            // yes, no, yes give false, because a later yes cannot bring it back.
            flags[query] = flags[query] && answer;
        }
        ++checked;
    }

    const bool standard = flags[cqStandardRunMode], complete = flags[cqCompleteRunMode];
    RBSingle->setEnabled(standard);
    RBRepeated->setEnabled(complete);
    // Keeps the present run mode if it is still enabled. Disabling a radio button does not uncheck
    // it, so another one must be checked explicitly, and its toggled handler then updates
    // readoutType_.
    QRadioButton* runButton = readoutType_ == rmCompleteRun ? RBRepeated : RBSingle;
    if (!runButton->isEnabled()) runButton = standard ? RBSingle : RBRepeated;
    runButton->setChecked(true);

    const bool current = flags[cqCurrentReading], latest = flags[cqLatestBuffered],
               all = flags[cqAllBuffered];
    RBImmediate->setEnabled(current);
    RBBuffered->setEnabled(latest);
    RBLogged->setEnabled(all);
    // A combined choice needs both of its readings, as the two are collected one after the other.
    RBImmBuf->setEnabled(current && latest);
    RBBufImm->setEnabled(current && latest);
    RBLogImm->setEnabled(all && current);
    QRadioButton* choiceButton = ChoiceButton(choice_);
    // Falls back in the order current, latest buffered, all buffered. With choice 4 (latest, then
    // current) and no support for latest, the current reading is checked and its handler sets
    // choice_ to 0.
    if (!choiceButton->isEnabled()) choiceButton = current ? RBImmediate : latest ? RBBuffered : RBLogged;
    choiceButton->setChecked(true);
    // Called here as well, since checking a button that is already checked emits no signal.
    UpdateRetryGroup();
    return result;
}

// Lists the buttons in the order of kChoiceModes; an index outside 0..5 gives RBImmediate, in line
// with ChoiceModes.
QRadioButton* TDiTskMtrWzr::ChoiceButton(int choice) const {
    QRadioButton* const buttons[] = {RBImmediate, RBBuffered, RBLogged, RBImmBuf, RBBufImm, RBLogImm};
    return buttons[choice >= 0 && choice < 6 ? choice : 0];
}

// Sets choice_ directly instead of relying on the handler, which does not run when the button is
// already checked.
void TDiTskMtrWzr::SetValueChoice(int choice) {
    choice_ = choice >= 0 && choice < 6 ? choice : 0;
    ChoiceButton(choice_)->setChecked(true);
    UpdateRetryGroup();
}

// Any value other than rmCompleteRun counts as a single pass, so an unknown stored number still
// checks one of the two buttons.
void TDiTskMtrWzr::SetReadoutType(std::uint8_t type) {
    readoutType_ = type == rmCompleteRun ? rmCompleteRun : rmSinglePass;
    (readoutType_ == rmCompleteRun ? RBRepeated : RBSingle)->setChecked(true);
    UpdateRetryGroup();
}

// Retries apply only to a single pass for current readings.
void TDiTskMtrWzr::UpdateRetryGroup() {
    // The buttons check themselves while the form is still being built.
    if (!GBRetry || !RBSingle || !RBImmediate) return;
    // Only the visibility changes. SERetry keeps its number while hidden, so it is still there
    // when the user switches back.
    GBRetry->setVisible(RBSingle->isChecked() && RBImmediate->isChecked());
}

void TDiTskMtrWzr::RBSingleClick() {
    // Also runs when CheckReadingOptions or SetReadoutType checks the button, which keeps
    // readoutType_ in step with what is shown.
    readoutType_ = rmSinglePass;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBRepeatedClick() {
    readoutType_ = rmCompleteRun;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBImmediateClick() {
    choice_ = 0;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBBufferedClick() {
    choice_ = 1;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBLoggedClick() {
    choice_ = 2;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBImmBufClick() {
    choice_ = 3;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBBufImmClick() {
    choice_ = 4;
    UpdateRetryGroup();
}

void TDiTskMtrWzr::RBLogImmClick() {
    choice_ = 5;
    UpdateRetryGroup();
}

// Fills the controls from the row of TaskId, which must be set beforehand, and throws when there
// is no such row. It leaves the form on the selection page, with any list already opened and
// marked.
void TDiTskMtrWzr::AcLoadSetupExecute() {
    const TRowSet task = ReadRows(db_.Db(), kSqlTskWrite, {TDbValue(std::int64_t{TaskId})});
    if (task.rows.empty()) throw EDiTskMtrWzrException(InvalidTaskText(TaskId));
    const auto& row = task.rows.front();
    // The fallback covers both a column that the result lacks and a value that is NULL or
    // unreadable.
    auto field = [&](const char* name, std::int64_t fallback) {
        const int i = task.ColumnIndex(name);
        return i < 0 ? fallback : AsInt(row[i], fallback);
    };
    std::int64_t mode = field("MODE", osAllMeters);
    // Must come before the number is used, because it serves as button id and page number:
    // RGSelect has no button for a value out of range and would return null.
    if (mode < osAllMeters || mode > osGroupings) mode = osAllMeters;
    RGSelect->button(static_cast<int>(mode))->setChecked(true);
    RGSelectClick();
    SetReadoutType(static_cast<std::uint8_t>(field("READOUT_TYPE", rmSinglePass)));
    // VAL_TYPE1 3 with VAL_TYPE2 1 gives choice 5, all buffered and then current. If both are
    // NULL, the fallbacks 1 and 0 give choice 0.
    SetValueChoice(
        ChoiceOfModes(static_cast<int>(field("VAL_TYPE1", 1)), static_cast<int>(field("VAL_TYPE2", 0))));
    SERetry->setValue(LoadTaskRetryCount(db_, TaskId));
    // The list is opened now, although its page is not shown yet, because SelectKeys can only mark
    // loaded rows. Saving reads the same marks back, so the objects are kept even if the user
    // never visits the list.
    if (mode != osAllMeters) {
        const int page = static_cast<int>(mode);
        OpenPageQuery(page);
        const TRowSet objects = ReadRows(db_.Db(), kSqlTskObj, {TDbValue(std::int64_t{TaskId})});
        const int column = objects.ColumnIndex("ID_OBJ");
        std::vector<std::int64_t> keys;
        if (column >= 0)
            for (const auto& r : objects.rows) keys.push_back(AsInt(r[column], -1));
        SelectKeys(page, keys);
    }
    ShowPage(pgSelection);
}

// Writes the setup as one unit. Commit is the last step, so an exception anywhere before it leaves
// the transaction uncommitted and the task's row, retry count and objects do not go out of step.
void TDiTskMtrWzr::AcSaveSetupExecute() {
    TNestedTransaction transaction(db_);
    // Checked again because the task may have been deleted while the form was open; the update
    // would then match no row and report no error.
    if (ReadRows(db_.Db(), kSqlTskWrite, {TDbValue(std::int64_t{TaskId})}).rows.empty())
        throw EDiTskMtrWzrException(InvalidTaskText(TaskId));
    std::uint8_t modes[3];
    ChoiceModes(choice_, modes);
    // checkedId gives -1 when no button is checked, which becomes 0, all meters.
    const int mode = std::max(0, RGSelect->checkedId());
    RetryRecordLock(
        [&] {
            // Prepared inside the callback, so that each run of it starts with a fresh, fully
            // bound statement.
            SQLite::Statement update(
                db_.Db(),
                "UPDATE AMRTSK SET MODE=?, KIND=?, READOUT_TYPE=?, VAL_TYPE1=?, VAL_TYPE2=?, "
                "VAL_TYPE3=? WHERE ID_TSK=?");
            update.bind(1, mode);
            // Saving sets KIND to tkNormal regardless of what the row held before.
            update.bind(2, static_cast<int>(tkNormal));
            update.bind(3, static_cast<int>(readoutType_));
            update.bind(4, static_cast<int>(modes[0]));
            update.bind(5, static_cast<int>(modes[1]));
            update.bind(6, static_cast<int>(modes[2]));
            update.bind(7, TaskId);
            return update.exec();
        },
        "AMRTSK");
    SaveTaskRetryCount(db_, TaskId, SERetry->value());
    // The object rows are replaced as a whole. For all meters they are left alone, and
    // AcLoadSetupExecute does not read them in that mode.
    if (mode != osAllMeters) {
        SQLite::Statement remove(db_.Db(), "DELETE FROM AMRTSKOBJ WHERE ID_TSK=?");
        remove.bind(1, TaskId);
        remove.exec();
        SQLite::Statement insert(db_.Db(), "INSERT INTO AMRTSKOBJ (ID_TSK, ID_OBJ) VALUES (?, ?)");
        // Writes the rows marked now, so a stored object that SelectKeys could not find in the
        // list is not written back.
        for (std::int32_t id : SelectedKeys(mode)) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this must precede the binds on each pass.
            insert.reset();
            insert.bind(1, TaskId);
            insert.bind(2, id);
            insert.exec();
        }
    }
    transaction.Commit();
}

// Puts the form straight on the finish page for objects that the caller has already chosen, with
// defaults of a single pass, current reading and no retries. TaskId is not used. An exception from
// the driver check leaves before the form is ever shown.
void TDiTskMtrWzr::PrepareReadingSpecification(const std::vector<std::int32_t>& objectIds,
                                               std::uint8_t selectionMode) {
    const int mode =
        selectionMode >= osMeters && selectionMode <= osGroupings ? int(selectionMode) : int(osMeters);
    RGSelect->button(mode)->setChecked(true);
    RGSelectClick();
    SetReadoutType(rmSinglePass);
    SetValueChoice(0);
    SERetry->setValue(0);
    // The list must be open and marked before CheckReadingOptions, which gets the channels of
    // meters from the marked rows. This holds even though the user never sees the list.
    OpenPageQuery(mode);
    SelectKeys(mode, std::vector<std::int64_t>(objectIds.begin(), objectIds.end()));
    const bool same = CheckReadingOptions();
    LblNote->setVisible(!same);
    // Sets up by hand the state that AcNextExecute reaches on the finish page, since that method
    // is not used on this path.
    AcNext->setText(kFinishCaption);
    AcNext->setEnabled(true);
    nextOk_ = true;
    ShowPage(pgFinish);
    // Without Previous the user cannot return to the lists, so the caller's objects stay as given.
    BtnPrev->hide();
}

// Turns the form into a single list page with a Finish button. Any page other than pgChannels
// gives the meters list, and the finish page is never shown.
void TDiTskMtrWzr::PrepareGroupingMembers(int page) {
    setWindowTitle("Add into meter grouping");
    selectionPage_ = page == pgChannels ? pgChannels : pgMeters;
    ShowPage(pgSelection);
    // Starts from the selection page so that this step leads to selectionPage_ and opens its list.
    // It has to run before the button is detached and changed below, as it updates AcNext.
    AcNextExecute();
    // From here on, marking rows no longer switches the button, so Finish can be pressed with
    // nothing marked; GetSelectedIds then returns an empty list.
    nextAttached_ = false;
    BtnNext->setText(kFinishCaption);
    BtnNext->setEnabled(true);
    nextOk_ = true;
    BtnPrev->hide();
    if (selectionPage_ == pgMeters)
        LblMtr->setText(
            "Here you can select which meters you want include. You can select or unselect the items by "
            "clicking on "
            "them or using the Shift or Ctrl keys.");
    else
        LblChn->setText(
            "Here you can select which channels you want include. You can select or unselect the items by "
            "clicking "
            "on them or using the Shift or Ctrl keys.");
}

// Returns the task id once the setup is stored, or -1 on Cancel or when the main data module does
// not exist. Exceptions from loading or saving go on to the caller.
std::int32_t TDiTskMtrWzr::EditTaskMeters(std::int32_t taskId) {
    if (!DmMain) return -1;
    std::unique_ptr<TDiTskMtrWzr> form;
    {
        // The block ends before exec, so the hourglass covers building and loading but not the
        // time the user spends in the form.
        THourglass wait;
        form = std::make_unique<TDiTskMtrWzr>(DmMain->DbMain(), QApplication::activeWindow());
        form->TaskId = taskId;
        form->AcLoadSetupExecute();
    }
    if (form->exec() != QDialog::Accepted) return -1;
    THourglass wait;
    form->AcSaveSetupExecute();
    return taskId;
}

// Returns the chosen specification to the caller and stores nothing. The output arguments are
// written only after OK, so on false they still hold what the caller put in.
bool TDiTskMtrWzr::AskReadingSpecification(const std::vector<std::int32_t>& objectIds,
                                           std::uint8_t selectionMode, std::uint8_t& readoutType,
                                           std::uint8_t (&readoutModes)[3], std::int32_t& retryCount) {
    if (!DmMain || selectionMode < osMeters || selectionMode > osGroupings) return false;
    std::unique_ptr<TDiTskMtrWzr> form;
    {
        THourglass wait;
        form = std::make_unique<TDiTskMtrWzr>(DmMain->DbMain(), QApplication::activeWindow());
        form->PrepareReadingSpecification(objectIds, selectionMode);
    }
    if (form->exec() != QDialog::Accepted) return false;
    readoutType = form->readoutType_;
    ChoiceModes(form->choice_, readoutModes);
    retryCount = form->SERetry->value();
    return true;
}

namespace {

// Tells two empty outcomes apart: nullopt means cancelled or no main data module, while an empty
// vector means the form was accepted with nothing marked.
std::optional<std::vector<std::int32_t>> SelectMembers(int page) {
    if (!DmMain) return std::nullopt;
    std::unique_ptr<TDiTskMtrWzr> form;
    {
        THourglass wait;
        form = std::make_unique<TDiTskMtrWzr>(DmMain->DbMain(), QApplication::activeWindow());
        form->PrepareGroupingMembers(page);
    }
    if (form->exec() != QDialog::Accepted) return std::nullopt;
    return form->GetSelectedIds();
}

}  // namespace

std::optional<std::vector<std::int32_t>> TDiTskMtrWzr::SelectMeters() { return SelectMembers(pgMeters); }

std::optional<std::vector<std::int32_t>> TDiTskMtrWzr::SelectChannels() { return SelectMembers(pgChannels); }

// Publishes the four uses of the form, so that callers can reach them through the registry without
// including this class. It runs while the constant kRegistered below is initialized.
void RegisterTaskMeterWizard() {
    ui::TEntryPoints& entries = ui::TEntryPoints::Instance();
    entries.Register<int(int)>(ui::ep::kEditTaskMeters,
                               [](int taskId) { return TDiTskMtrWzr::EditTaskMeters(taskId); });
    entries.Register<std::optional<ui::TReadingChoice>(const std::vector<std::int32_t>&, int)>(
        ui::ep::kAskReadingSpecification,
        [](const std::vector<std::int32_t>& ids, int mode) -> std::optional<ui::TReadingChoice> {
            // Tested while the value is still an int. Narrowed to eight bits first, 257 would turn
            // into 1 and pass as a valid mode.
            if (mode < osMeters || mode > osGroupings) return std::nullopt;
            ui::TReadingChoice choice;
            std::uint8_t type = 0;
            std::int32_t retries = 0;
            if (!TDiTskMtrWzr::AskReadingSpecification(ids, static_cast<std::uint8_t>(mode), type,
                                                       choice.modes, retries))
                return std::nullopt;
            choice.readoutType = type;
            choice.retryCount = retries;
            return choice;
        });
    entries.Register<std::optional<std::vector<std::int32_t>>()>(ui::ep::kSelectMeters,
                                                                 [] { return TDiTskMtrWzr::SelectMeters(); });
    entries.Register<std::optional<std::vector<std::int32_t>>()>(
        ui::ep::kSelectChannels, [] { return TDiTskMtrWzr::SelectChannels(); });
}

namespace {
// The program links this library whole, so the entries are there from the start.
const bool kRegistered = (RegisterTaskMeterWizard(), true);
}  // namespace

}  // namespace wizards
