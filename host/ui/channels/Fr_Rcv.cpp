/*
 * Shows the receivers in a grid and turns the user's commands into calls on the receive engine and
 * the receiver wizard. Edit, Remove and StartStop take the focused row's key, which is the
 * receiver's id, and look the receiver up in ReceiverList, while the captions and enabled states
 * come from the ENABLED value in the grid row. The wizard, the detail pane and its log view are
 * looked up by name when they are needed, and a step whose entry point is not registered is
 * skipped. The constructor opens the shared receiver query and the destructor closes it, so the
 * two calls must stay paired.
 */
#include "host/ui/channels/Fr_Rcv.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbTime.h"
#include "host/engine/archives/Un_Receiver.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Fr_AMRDetailFrame.h"
#include "host/ui/frames/Un_FrameClasses.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListRows.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/ui/common/Un_ValueToText.h"

namespace ui {

using namespace engine;

namespace {

// NULL, an invalid value and 0 all give false; isNull lets the caller tell an empty field from a
// stored 0, which the row style needs.
bool Flag(const TDbGridModel& m, const std::vector<TDbValue>& row, const char* field,
          bool* isNull = nullptr) {
    const QVariant v = m.FieldValue(row, field);
    if (isNull) *isNull = !v.isValid() || v.isNull();
    return v.isValid() && !v.isNull() && v.toLongLong() != 0;
}

std::vector<TDbGridColumn> ReceiverColumns() {
    TDbGridColumn desc = MakeColumn("cxColDescription", "DESCRIPTION", "Description");
    desc.visible = false;
    TDbGridColumn last = MakeColumn("cxColLastReceive", "LAST_RECEIVE", "Last receive");
    // An empty value is formatted as time 0. When the conversion throws, the stored value is shown
    // as it is, so one bad text does not throw into the grid.
    last.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        const QVariant v = m.FieldValue(row, "LAST_RECEIVE");
        try {
            const double utc = v.isValid() && !v.isNull() ? DbTextToTime(v.toString().toStdString()) : 0;
            return QString::fromStdString(TaskRunTimeStr(utc));
        } catch (const std::exception&) {
            return v;
        }
    };
    TDbGridColumn status = MakeColumn("cxColStatus", "ENABLED", "Status");
    // Two columns read ENABLED: this one shows it as status words, cxColEnabled below keeps the
    // raw value.
    status.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        return QString::fromStdString(ReceiverStatusStr(Flag(m, row, "ENABLED")));
    };
    TDbGridColumn autoStart = MakeColumn("cxColAutoStart", "AUTOSTART", "Autostart");
    autoStart.calc = [](const TDbGridModel& m, const std::vector<TDbValue>& row) -> QVariant {
        return QString::fromStdString(BoolToText(Flag(m, row, "AUTOSTART")));
    };
    const TDbGridColumn enabled = NotOffered(MakeColumn("cxColEnabled", "ENABLED", "Enabled"));
    return {MakeColumn("cxColName", "NAME", "Name"),          desc,      last,   status,
            MakeColumn("cxColChnName", "CHNNAME", "Channel"), autoStart, enabled};
}

}  // namespace

TFrRcv::TFrRcv(QWidget* dockPanel, TAMRObjectKind kind) : TAMRMainGridFrame(dockPanel, kind) {
    DmMain->OpenSharedQuery(DmMain->QuRcv);
    rows_ = new TListRows(DmMain->DbMain(), "ID_CHN", this);
    rows_->model.SetColumns(ReceiverColumns());
    // ENABLED 1 gives the running style and 0 the suspended one; group rows and rows with a NULL
    // there get no style of their own.
    rows_->model.RowStyle = [](const TDbGridModel& m, int row) -> const TcxStyle* {
        if (!DmStyles || m.IsGroupRow(row)) return nullptr;
        const auto values = m.RowValues(row);
        bool isNull = true;
        const bool on = Flag(m, values, "ENABLED", &isNull);
        if (isNull) return nullptr;
        return on ? &DmStyles->cxStyleTasksRunning : &DmStyles->cxStyleTasksSuspended;
    };
    // The list pages through its own query and takes only the SQL text from the shared one.
    // Setting the SQL and opening run inside Reset, so the rows change under the model only while
    // it is being reset.
    rows_->model.Reset([this] {
        rows_->query.SetSql({DmMain->QuRcv.Sql(), {}});
        rows_->query.SetSort({{"NAME"}});
        rows_->query.Open();
    });
    SetDataSource(&rows_->model);
    // Must be the key column given to TListRows above, because the commands pass this key on as
    // the receiver's id.
    cxGridDBTableView->KeyFieldNames = "ID_CHN";
    AcViewDetail->setEnabled(true);

    AcToolbarStartStop = NewFrameAction("Start", "AcToolbarStartStop");
    AcToolbarStartStop->setToolTip("Start or stop this receiver");
    AcToolbarNew = NewFrameAction("&New receiver", "AcToolbarNew");
    AcToolbarEdit = NewFrameAction("&Edit receiver", "AcToolbarEdit");
    AcToolbarRemove = NewFrameAction("&Remove receiver", "AcToolbarRemove");
    TEntryPoints::Instance().BindAction(AcToolbarNew, ep::kReceiverWizard);
    connect(AcToolbarStartStop, &QAction::triggered, this, [this] { StartStop(); });
    connect(AcToolbarNew, &QAction::triggered, this, [this] { New(); });
    connect(AcToolbarEdit, &QAction::triggered, this, [this] { Edit(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { Edit(); });
    connect(AcToolbarRemove, &QAction::triggered, this, [this] { Remove(); });
    TBGroupItem = {AcToolbarStartStop, nullptr, AcToolbarNew, AcToolbarEdit, AcToolbarRemove};
    TBGroupItemPopup = {AcToolbarStartStop, nullptr, AcToolbarNew, AcToolbarEdit, AcToolbarRemove};
    PMGridContent->addAction(AcToolbarStartStop);
    PMGridContent->addSeparator();
    PMGridContent->addActions({AcToolbarNew, AcToolbarEdit, AcToolbarRemove});
}

TFrRcv::~TFrRcv() {
    // The check covers a frame that is destroyed after DmMain has gone.
    if (DmMain) DmMain->CloseSharedQuery(DmMain->QuRcv);
}

// Reads the row as the grid holds it, not the receiver object, so the answer is as fresh as the
// last refresh. No row or a group row counts as not enabled.
bool TFrRcv::FocusedEnabled() const {
    const int row = cxGridDBTableView->FocusedRow();
    if (row < 0 || rows_->model.IsGroupRow(row)) return false;
    return Flag(rows_->model, rows_->model.RowValues(row), "ENABLED");
}

// The commands work on a single receiver, so no key or two selected rows turn them off. ENABLED 1
// offers Stop and blocks Remove and Edit, so a receiver has to be stopped first; ENABLED 0 offers
// Start and Remove, and Edit if the wizard is registered.
void TFrRcv::UpdateFrameActions() {
    const bool focused = FocusedKey().isValid() && GetSelectedRecordCount(*cxGridDBTableView) < 2;
    const bool wizard = TEntryPoints::Instance().Has(ep::kReceiverWizard);
    // New needs no row, so it is set before the early return.
    AcToolbarNew->setEnabled(wizard);
    if (!focused) {
        for (QAction* a : {AcToolbarStartStop, AcToolbarRemove, AcEditDelete, AcToolbarEdit})
            a->setEnabled(false);
        return;
    }
    const bool on = FocusedEnabled();
    QStyle* style = QApplication::style();
    AcToolbarStartStop->setEnabled(true);
    AcToolbarStartStop->setText(on ? "Stop" : "Start");
    AcToolbarStartStop->setIcon(style->standardIcon(on ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    AcToolbarRemove->setEnabled(!on);
    AcEditDelete->setEnabled(!on);
    AcToolbarEdit->setEnabled(!on && wizard);
}

void TFrRcv::New() {
    const auto wizard = TEntryPoints::Instance().Get<int(int)>(ep::kReceiverWizard);
    if (!wizard) return;
    // -1 passed in asks for a new receiver; -1 coming back means there is nothing to add.
    const int id = wizard(-1);
    if (id == -1) return;
    if (ReceiverList) {
        TReceiver& r = ReceiverList->AddById(DmMain->DbMain(), id);
        if (DetailPane()) ShowLog(r.LogHandle());
    }
    RefreshAll();
    // The other lists reload on the notice; this one now, so that the row is there to focus.
    RefreshKeepingFocus(*cxGridDBTableView);
    LocateKey(QVariant(static_cast<qlonglong>(id)));
}

// The wizard returns the id the receiver is now stored under. If 4 goes in and 7 comes back, the
// object is still found by 4, loads itself as 7, and the focus goes to row 7.
void TFrRcv::Edit() {
    const QVariant key = FocusedKey();
    const auto wizard = TEntryPoints::Instance().Get<int(int)>(ep::kReceiverWizard);
    if (!wizard || !key.isValid()) return;
    const std::int64_t id = KeyToId(key);
    const int saved = wizard(static_cast<int>(id));
    if (saved == -1) return;
    // Another channel moves the receiver to the new channel's id.
    if (ReceiverList)
        if (TReceiver* r = ReceiverList->FindById(static_cast<std::int32_t>(id))) r->Load(DmMain->DbMain(), saved);
    RefreshAll();
    // The other lists reload on the notice; this one now, so that the row is there to focus.
    RefreshKeepingFocus(*cxGridDBTableView);
    LocateKey(QVariant(static_cast<qlonglong>(saved)));
}

void TFrRcv::DeleteSelected() { Remove(); }

void TFrRcv::Remove() {
    if (!ShowBox(this, TBoxKind::Question, "Remove selected receiver and all collected results?")) return;
    const std::int64_t id = KeyToId(FocusedKey());
    // The delete goes through the receiver list, so without that list, or with an id it does not
    // hold, the rows are only refreshed.
    if (ReceiverList) {
        const int index = ReceiverList->IndexOfId(static_cast<std::int32_t>(id));
        if (index >= 0) ReceiverList->DeleteByIndex(DmMain->DbMain(), index);
    }
    RefreshAll();
    UpdateFrameActions();
}

// Flips the receiver object's own state, not the one the caption shows.
void TFrRcv::StartStop() {
    if (ReceiverList)
        if (TReceiver* r = ReceiverList->FindById(static_cast<std::int32_t>(KeyToId(FocusedKey()))))
            r->SetEnabled(DmMain->DbMain(), !r->Enabled());
    UpdateFrameActions();
}

// The pane is created at the first showing and kept; without a registered pane the base class
// still runs.
void TFrRcv::ShowDetailPane() {
    if (!DetailPane())
        if (const auto create =
                TEntryPoints::Instance().Get<TAMRDetailFrame*(TAMRMainGridFrame*, bool)>(ep::kTaskDetailPane))
            SetDetailPane(create(this, true));
    TAMRMainGridFrame::ShowDetailPane();
}

void TFrRcv::ShowLog(int logHandle) {
    const auto show = TEntryPoints::Instance().Get<void(TAMRDetailFrame*, int, int)>(ep::kShowDetailLog);
    if (show && DetailPane()) show(DetailPane(), logHandle, -1);
}

// No key or no receiver list shows log -1, but a key that the list does not hold leaves the pane
// as it was.
void TFrRcv::ShowDetail(const QVariant& key) {
    if (!DetailPane()) return;
    int log = -1;
    if (ReceiverList && key.isValid()) {
        const int index = ReceiverList->IndexOfId(static_cast<std::int32_t>(KeyToId(key)));
        if (index < 0) return;
        log = ReceiverList->GetItem(index).LogHandle();
    }
    ShowLog(log);
}

void TFrRcv::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_AMR_RESULTSLOGCHANGED:
        case WM_AMR_DETAILSLOGCHANGED: {
            if (wParam != okReceivers || !ReceiverList || !DetailPane()) return;
            const std::int64_t id = KeyToId(FocusedKey());
            // lParam is the receiver's id: a log notice goes on to the pane only when it concerns
            // the focused receiver, whose log the pane shows.
            if (ReceiverList->FindById(static_cast<std::int32_t>(id)) && id == lParam)
                PostAMRMessage(DetailPane(), msg, wParam, lParam);
            return;
        }
        case WM_AMR_RECEIVERDELETED:
            RefreshAll();
            return;
        default:
            TAMRMainGridFrame::AMRMessage(msg, wParam, lParam);
    }
}

void RegisterReceiversFrameClass() {
    RegisterFrameClass(okReceivers, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrRcv>(panel, kind);
    });
}

}  // namespace ui
