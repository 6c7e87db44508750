/*
 * Shows one data source in a grid with an optional detail pane below it, and sends edit and export
 * actions to whichever of the two has the input focus. A focus move in the grid updates
 * currentKey_ and previousKey_ and passes the key to the pane. Change notices arrive in AMRMessage
 * and reach the query through the TiUpdate timer. The marked variant adds delayed read marking and
 * does not reload an archive month on a data change. InitFrame must run after construction,
 * because it computes the settings key without which FinishViewing stores nothing.
 */
#include "host/ui/frames/Fr_AMRMainGridFrame.h"

#include "host/engine/archives/Un_BrowsedUtils.h"
#include "host/engine/base/Un_Collections.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/archives/Un_TblArchive.h"
#include "host/ui/common/Di_Progress.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Fr_AMRDetailFrame.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

using namespace engine;

// The data source is set last, when the view's signals are already connected, so a model passed
// here is treated like one set later. Virtual calls made during construction reach this class's
// versions; the connected lambdas reach a descendant's overrides once the object is complete.
TAMRMainGridFrame::TAMRMainGridFrame(QWidget* dockPanel, TAMRObjectKind kind, TDbGridModel* dataSource)
    : TAMRMainFrame(dockPanel, kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setChildrenCollapsible(false);
    cxGrid = new QWidget(Splitter);
    cxGrid->setObjectName("cxGrid");
    auto* gridLayout = new QVBoxLayout(cxGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    cxGridDBTableView = new TDbGridView(cxGrid, "cxGridDBTableView");
    gridLayout->addWidget(cxGridDBTableView);
    Splitter->addWidget(cxGrid);
    layout->addWidget(Splitter);
    setFocusProxy(cxGridDBTableView);

    PMGridContent = new QMenu(this);
    cxGridDBTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cxGridDBTableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (!PMGridContent->isEmpty()) PMGridContent->popup(cxGridDBTableView->viewport()->mapToGlobal(p));
    });

    TiUpdate = new QTimer(this);
    TiUpdate->setInterval(500);
    connect(TiUpdate, &QTimer::timeout, this, [this] { TiUpdateTimer(); });

    exportSource_ = std::make_unique<TDbGridExportSource>(*cxGridDBTableView);
    AcFileExport->setEnabled(true);
    AcViewPreview->setEnabled(false);
    AcViewPreview->setCheckable(true);
    AcViewDetail->setCheckable(true);

    // Copying comes first because the delete may take the rows away. DeleteSelected is virtual and
    // empty in this class, so the descendant decides what is removed.
    EditAction(AcEditCut, [this] {
        CopySelectedRows(*cxGridDBTableView);
        DeleteSelected();
    });
    connect(AcEditCopy, &QAction::triggered, this, [this] {
        if (GridFocused())
            CopySelectedRows(*cxGridDBTableView);
        else if (pane_)
            pane_->AcEditCopy->trigger();
    });
    // The grid takes no paste itself; the action works only with the focus outside the grid and a
    // pane present.
    connect(AcEditPaste, &QAction::triggered, this, [this] {
        if (!GridFocused() && pane_) pane_->AcEditPaste->trigger();
    });
    EditAction(AcEditDelete, [this] { DeleteSelected(); });
    EditAction(AcEditSelectAll, [this] {
        cxGridDBTableView->BeginUpdate();
        cxGridDBTableView->selectAll();
        cxGridDBTableView->EndUpdate();
        UpdateActions();
    });
    connect(AcFileExport, &QAction::triggered, this, [this] {
        if (GridFocused())
            RunGridExport(this, *exportSource_, RegistryRootKey + "\\Export");
        else if (pane_)
            pane_->AcFileExport->trigger();
    });
    // QAction::setChecked does not emit triggered. LoadSettings therefore sets the view's preview
    // itself, and InitFrame shows the pane itself.
    connect(AcViewPreview, &QAction::triggered, this,
            [this](bool on) { cxGridDBTableView->SetPreviewVisible(on); });
    connect(AcViewDetail, &QAction::triggered, this, [this](bool on) {
        if (on)
            ShowDetailPane();
        else
            HideDetailPane();
    });
    // Only a move across the grid's border changes which side the actions belong to, so moves
    // between two cells or two outside widgets recompute nothing.
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        auto inside = [this](QWidget* w) {
            return w && (w == cxGridDBTableView || cxGridDBTableView->isAncestorOf(w));
        };
        if (inside(old) != inside(now)) UpdateActions();
    });
    connect(cxGridDBTableView, &TDbGridView::FocusedRecordChanged, this, [this] { FocusedRecordChanged(); });
    SetDataSource(dataSource);
}

TAMRMainGridFrame::~TAMRMainGridFrame() {
    // Nothing of a frame being freed may run from the focus moving away.
    disconnect(focusConnection_);
    cxGridDBTableView->disconnect(this);
    if (TDbGridModel* m = DataSource()) m->disconnect(this);
    // Stores the settings and layout unless ReleaseBeforeQuery has already done so and cleared
    // settingsKey_. The descendant's part is destroyed by now, so HideDetailPane and SaveSettings
    // resolve to this class's versions.
    FinishViewing();
    // DetachParentFrame can lead the editor to unregister itself and change editors_, so the front
    // element is taken anew in each round instead of walking with an iterator.
    while (!editors_.empty()) {
        TFoAMRDetail* editor = editors_.front();
        editor->DetachParentFrame();
        std::erase(editors_, editor);  // also when the editor did not remove itself
    }
}

// Binds one action to two targets, chosen when it is triggered and not when it is connected. The
// pane's counterpart is found by comparing pointers, and only Cut, Delete and Select all are
// mapped, so another action passed here would do nothing outside the grid.
void TAMRMainGridFrame::EditAction(QAction* action, const std::function<void()>& gridAction) {
    connect(action, &QAction::triggered, this, [this, action, gridAction] {
        if (GridFocused()) {
            gridAction();
            return;
        }
        if (!pane_) return;
        QAction* same = nullptr;
        if (action == AcEditCut) same = pane_->AcEditCut;
        if (action == AcEditDelete) same = pane_->AcEditDelete;
        if (action == AcEditSelectAll) same = pane_->AcEditSelectAll;
        if (same) same->trigger();
    });
}

void TAMRMainGridFrame::SetDataSource(TDbGridModel* dataSource) {
    if (TDbGridModel* old = cxGridDBTableView->GridModel()) old->disconnect(this);
    cxGridDBTableView->SetGridModel(dataSource);
    // Keys of the former source must not survive: a leftover currentKey_ equal to a wanted key
    // would make LocateKey return without moving.
    currentKey_ = previousKey_ = QVariant();
    if (!dataSource) return;
    // Setting a model gives the view a new selection model, so this connection has to follow
    // SetGridModel and be made again for each data source.
    connect(cxGridDBTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    connect(dataSource, &QAbstractItemModel::modelReset, this, [this] { ReportRecordCount(); });
}

void TAMRMainGridFrame::InitFrame() {
    // The key is computed once and kept, because it carries the class name and the base's
    // destructor could no longer see the descendant's class when it stores the settings.
    settingsKey_ = RegistryKey();
    if (DataSource() && DataSource()->Query().Active()) RestoreGridLayout(*cxGrid, settingsKey_);
    LoadSettings();
    if (AcViewDetail->isChecked()) ShowDetailPane();
}

void TAMRMainGridFrame::FocusFrame() { cxGridDBTableView->setFocus(); }

// The editors take their rows while the grid still has its data source, so this must run before
// SetDataSource(nullptr). Deleting the pane does not uncheck AcViewDetail, so SaveSettings still
// records the user's choice.
void TAMRMainGridFrame::FinishViewing() {
    TiUpdate->stop();
    HideDetailPane();
    HandOverRecordList();
    if (!settingsKey_.empty()) {
        SaveSettings();
        StoreGridLayout(*cxGrid, settingsKey_);
    }
}

void TAMRMainGridFrame::ReleaseBeforeQuery() {
    FinishViewing();
    // The destructor calls FinishViewing again; the empty key keeps it from storing the layout of
    // a grid that has lost its model.
    settingsKey_.clear();
    SetDataSource(nullptr);
}

QAction* TAMRMainGridFrame::NewFrameAction(const QString& text, const char* objectName) {
    auto* a = new QAction(text, this);
    if (objectName) a->setObjectName(objectName);
    a->setEnabled(false);
    return a;
}

bool TAMRMainGridFrame::GridFocused() const {
    QWidget* f = QApplication::focusWidget();
    return f && (f == cxGridDBTableView || cxGridDBTableView->isAncestorOf(f));
}

void TAMRMainGridFrame::ReportRecordCount() {
    if (!RecordCountHandler) return;
    const TDbGridModel* m = DataSource();
    // Records are counted, not grid rows, which would include the group rows. A missing or closed
    // query reports 0.
    RecordCountHandler(m && m->Query().Active() ? static_cast<int>(m->Query().RecordCount()) : 0);
}

void TAMRMainGridFrame::ApplyStyles() {
    TAMRMainFrame::ApplyStyles();
    cxGridDBTableView->viewport()->update();
    if (pane_) PostAMRMessage(pane_, WM_AMR_COLORSCHANGED, 0, 0);
}

// With the grid focused, UpdateFrameActions runs last, so a descendant can still change the shared
// actions set before it. Otherwise it runs first, and the state copied from the pane has the last
// word. Without a pane the copied actions are all disabled.
void TAMRMainGridFrame::UpdateActions() {
    auto enable = [](QAction* a, bool on) { a->setEnabled(on); };
    if (GridFocused()) {
        const TDbGridModel* m = DataSource();
        const bool rows = m && m->Query().Active() && m->Query().RecordCount() > 0;
        enable(AcViewPreview, false);
        enable(AcFileExport, rows && TEntryPoints::Instance().Has(ep::kGridExport));
        const bool selected = GetSelectedRecordCount(*cxGridDBTableView) > 0;
        enable(AcEditCut, selected);
        enable(AcEditCopy, selected);
        enable(AcEditDelete, selected);
        enable(AcEditPaste, false);
        enable(AcEditSelectAll, true);
        UpdateFrameActions();
        return;
    }
    UpdateFrameActions();
    enable(AcViewPreview, false);
    const std::pair<QAction*, QAction*> pairs[] = {
        {AcEditCut, pane_ ? pane_->AcEditCut : nullptr},
        {AcEditCopy, pane_ ? pane_->AcEditCopy : nullptr},
        {AcEditPaste, pane_ ? pane_->AcEditPaste : nullptr},
        {AcEditDelete, pane_ ? pane_->AcEditDelete : nullptr},
        {AcEditSelectAll, pane_ ? pane_->AcEditSelectAll : nullptr},
        {AcFileExport, pane_ ? pane_->AcFileExport : nullptr},
    };
    for (const auto& [mine, theirs] : pairs) enable(mine, theirs && theirs->isEnabled());
}

void TAMRMainGridFrame::RestoreFocus() { LocateKey(previousKey_); }

// A key that is already current is skipped, which avoids a needless scroll and focus event. An
// invalid key is not skipped, even when no data row is current, and goes on to FocusRecordByKey.
void TAMRMainGridFrame::LocateKey(const QVariant& key) {
    const TDbGridModel* m = DataSource();
    if (!m || !m->Query().Active()) return;
    if (key.isValid() && key == currentKey_) return;
    FocusRecordByKey(*cxGridDBTableView, key);
}

void TAMRMainGridFrame::ShowDetail(const QVariant& key) {
    if (pane_) pane_->SetKey(key);
}

// Going from key 7 to key 9 leaves 7 in previousKey_ and 9 in currentKey_. A step onto a group row
// then clears currentKey_ but leaves previousKey_ at 7. The pane is told in both cases, with an
// invalid key for a group row or no row.
void TAMRMainGridFrame::FocusedRecordChanged() {
    const TDbGridModel* m = DataSource();
    const int row = cxGridDBTableView->FocusedRow();
    if (!m || row < 0 || m->IsGroupRow(row)) {
        currentKey_ = QVariant();
    } else {
        previousKey_ = currentKey_;
        currentKey_ = m->Key(row);
    }
    ShowDetail(currentKey_);
}

// Without a registry the preview is off and the detail pane on, the same defaults as for values
// not stored yet. RegistryKey is asked directly as long as no key has been kept by InitFrame.
void TAMRMainGridFrame::LoadSettings() {
    const std::string s = RegistrySection(settingsKey_.empty() ? RegistryKey() : settingsKey_);
    const bool preview = AppRegistry ? AppRegistry->ReadBool(s, "Preview", false) : false;
    AcViewPreview->setChecked(preview);
    cxGridDBTableView->SetPreviewVisible(preview);
    AcViewDetail->setChecked(AppRegistry ? AppRegistry->ReadBool(s, "Detail", true) : true);
}

void TAMRMainGridFrame::SaveSettings() {
    if (!AppRegistry) return;
    const std::string s = RegistrySection(settingsKey_.empty() ? RegistryKey() : settingsKey_);
    AppRegistry->WriteBool(s, "Preview", AcViewPreview->isChecked());
    AppRegistry->WriteBool(s, "Detail", AcViewDetail->isChecked());
}

// Replacing a pane deletes the old one through HideDetailPane, so pointers obtained from
// DetailPane end there. The test for the same pane keeps the call from deleting the very pane it
// was given.
void TAMRMainGridFrame::SetDetailPane(TAMRDetailFrame* pane) {
    if (pane_ == pane) return;
    HideDetailPane();
    pane_ = pane;
}

// The current key is passed on at the end because focus moves made before the pane was set never
// reached it.
void TAMRMainGridFrame::ShowDetailPane() {
    if (!pane_) return;
    pane_->AttachToSplitter(Splitter);
    pane_->show();
    resizeHooked_ = true;
    ShowDetail(currentKey_);
}

// Hiding destroys the pane, so showing one again needs a new SetDetailPane first. pane_ is cleared
// before the delete, so that whatever the destruction sets off, such as a focus change leading to
// UpdateActions, finds no pane rather than a dying one.
void TAMRMainGridFrame::HideDetailPane() {
    if (!pane_) return;
    resizeHooked_ = false;
    TAMRDetailFrame* pane = pane_;
    pane_ = nullptr;
    delete pane;
}

// The adjustment waits for the next turn of the event loop, after the resize has been handled. The
// pane is the timer's context object, so the call is dropped if the pane is deleted first.
void TAMRMainGridFrame::resizeEvent(QResizeEvent* e) {
    TAMRMainFrame::resizeEvent(e);
    if (resizeHooked_ && pane_)
        QTimer::singleShot(0, pane_, [pane = pane_] { pane->KeepProportion(); });
}

void TAMRMainGridFrame::RegisterDetailWindow(TFoAMRDetail* editor) {
    if (editor && std::find(editors_.begin(), editors_.end(), editor) == editors_.end()) editors_.push_back(editor);
}

void TAMRMainGridFrame::UnregisterDetailWindow(TFoAMRDetail* editor) { std::erase(editors_, editor); }

// With 5 rows, direction 2 from row 4 gives min(4, 5) = 4, so the last key comes back again and
// the caller can tell the end by it. A key that is not found leads to row 0 whatever the
// direction. The update lock joins the focus and selection changes into at most one
// FocusedRecordChanged, sent by EndUpdate before the key is returned.
QVariant TAMRMainGridFrame::GetNeighbourKey(const QVariant& key, int direction) {
    TDbGridModel* m = DataSource();
    if (!m || !m->Query().Active() || m->Query().Grouped()) return {};
    const int count = m->rowCount();
    if (count == 0) return {};
    cxGridDBTableView->BeginUpdate();
    int row = m->FindKey(key);
    if (row < 0) {
        row = 0;
    } else {
        switch (direction) {
            case 0: row = 0; break;
            case 1: row = std::max(0, row - 1); break;
            case 2: row = std::min(count - 1, row + 1); break;
            case 3: row = count - 1; break;
            default: break;
        }
    }
    cxGridDBTableView->clearSelection();
    cxGridDBTableView->FocusRow(row);
    cxGridDBTableView->selectRow(row);
    cxGridDBTableView->EndUpdate();
    return m->IsGroupRow(row) ? QVariant() : m->Key(row);
}

void TAMRMainGridFrame::GetSelectedKeys(std::vector<std::int64_t>& keys) const {
    keys.clear();
    const TDbGridModel* m = DataSource();
    if (!m) return;
    for (int row : cxGridDBTableView->SelectedRows())
        if (!m->IsGroupRow(row)) keys.push_back(m->Key(row).toLongLong());
}

void TAMRMainGridFrame::HandOverRecordList() {
    // A copy of the list is walked, so an editor that registers or unregisters during the call
    // cannot invalidate the loop.
    for (TFoAMRDetail* editor : std::vector<TFoAMRDetail*>(editors_)) editor->TakeRecordList(cxGridDBTableView);
}

void TAMRMainGridFrame::TiUpdateTimer() {
    // A QTimer repeats by default; stopping it first makes each start good for one reload.
    TiUpdate->stop();
    if (DataSource() && DataSource()->Query().Active()) RefreshKeepingFocus(*cxGridDBTableView, ChangedId);
}

void TAMRMainGridFrame::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_AMR_DATACHANGED:
            engine::RemovePendingMessages(static_cast<QObject*>(this), WM_AMR_DATACHANGED);
            // Later notices overwrite the id, so the reload gets the one handled last.
            ChangedId = lParam;
            TiUpdate->stop();
            TiUpdate->start();
            break;
        case WM_AMR_BEFOREREFRESH: {
            rememberedKey_ = QVariant();
            const TDbGridModel* m = DataSource();
            const int row = cxGridDBTableView->FocusedRow();
            if (m && !cxGridDBTableView->KeyFieldNames.empty() && row >= 0 && !m->IsGroupRow(row))
                rememberedKey_ = m->Key(row);
            // The lock taken here is released by WM_AMR_AFTERREFRESH, so the two messages must
            // come in pairs or the view stays frozen.
            cxGridDBTableView->BeginUpdate();
            break;
        }
        case WM_AMR_AFTERREFRESH:
            // Refreshing inside Reset makes the view drop its old rows together with the query's.
            // An invalid rememberedKey_ means that no data row was focused before.
            if (TDbGridModel* m = DataSource()) m->Reset([m] { m->Query().Refresh(); });
            cxGridDBTableView->EndUpdate();
            FocusRecordByKey(*cxGridDBTableView, rememberedKey_);
            UpdateActions();
            break;
        case WM_AMR_MEMBERSCHANGED:
            if (pane_) pane_->ScheduleRefresh(lParam);
            break;
        default: TAMRMainFrame::AMRMessage(msg, wParam, lParam); break;
    }
}

// The key field name is cut to 20 characters. Without an archive the list counts as showing the
// current table, as it does in SetArchiveNode.
TAMRMarkedMainGridFrame::TAMRMarkedMainGridFrame(QWidget* dockPanel, TAMRObjectKind kind, TDbGridModel* dataSource,
                                                 std::string keyFieldName, TArchiveAdmin* archive,
                                                 int archiveNodeId, TDbConnection* markingDb)
    : TAMRMainGridFrame(dockPanel, kind, dataSource),
      keyFieldName_(keyFieldName.substr(0, 20)),
      archive_(archive),
      archiveNodeId_(archiveNodeId),
      markingDb_(markingDb) {
    TiMark = new QTimer(this);
    TiMark->setInterval(2000);
    connect(TiMark, &QTimer::timeout, this, [this] { TiMarkTimer(); });
    TiUpdateArchive = new QTimer(this);
    TiUpdateArchive->setInterval(1000);
    connect(TiUpdateArchive, &QTimer::timeout, this, [this] { TiUpdateArchiveTimer(); });

    auto make = [this](const char* caption) {
        auto* a = new QAction(caption, this);
        a->setProperty("category", "Mark");
        return a;
    };
    AcMarkAsBrowsed = make("Mark as read");
    AcMarkAsNonbrowsed = make("Mark as unread");
    AcMarkAllAsBrowsed = make("Mark all as read");
    PMGridContent->addAction(AcMarkAsBrowsed);
    PMGridContent->addAction(AcMarkAsNonbrowsed);
    TBGroupItemPopup.append(nullptr);
    TBGroupItemPopup.append(AcMarkAllAsBrowsed);
    connect(AcMarkAsBrowsed, &QAction::triggered, this, [this] { MarkSelected(true); });
    connect(AcMarkAsNonbrowsed, &QAction::triggered, this, [this] { MarkSelected(false); });
    connect(AcMarkAllAsBrowsed, &QAction::triggered, this, [this] {
        pendingKey_ = QVariant();
        if (!currentTables_ || !markingDb_ || !archive_) return;
        MarkAllRowsBrowsed(*markingDb_, archive_->CurrentTableName(), true, [this] { RefreshAll(); });
    });
    if (dataSource)
        dataSource->RowStyle = [this](const TDbGridModel& m, int row) { return RowStyle(m, row); };
    if (archive_) currentTables_ = archive_->ShowsCurrentTable(archiveNodeId_);
    ShowMarkingActions();
}

void TAMRMarkedMainGridFrame::ShowMarkingActions() {
    for (QAction* a : {AcMarkAsBrowsed, AcMarkAsNonbrowsed, AcMarkAllAsBrowsed}) a->setVisible(currentTables_);
}

void TAMRMarkedMainGridFrame::RefreshAfterDelete() {
    if (!currentTables_) {
        const TLoadingProgress loading;
        RefreshKeepingFocus(*cxGridDBTableView, -1);
    }
    RefreshAll();
}

// nullptr keeps the default look. It is returned for group rows and for rows whose SYSREAD is
// absent or null, so only a known read state gets a style.
const TcxStyle* TAMRMarkedMainGridFrame::RowStyle(const TDbGridModel& m, int row) const {
    if (!DmStyles || m.IsGroupRow(row)) return nullptr;
    const QVariant read = m.FieldValue(m.RowValues(row), "SYSREAD");
    if (!read.isValid()) return nullptr;
    return read.toBool() ? &DmStyles->cxStyleReaded : &DmStyles->cxStyleNonReaded;
}

void TAMRMarkedMainGridFrame::DeleteSelected() { pendingKey_ = QVariant(); }

void TAMRMarkedMainGridFrame::SetArchiveNode(int nodeId) {
    pendingKey_ = QVariant();
    archiveNodeId_ = nodeId;
    currentTables_ = archive_ ? archive_->ShowsCurrentTable(nodeId) : true;
    ShowMarkingActions();
}

// Focusing an unread row starts the 2000 ms wait, and moving to another unread row restarts it.
// Moving to a read row leaves the timer running; TiMarkTimer then notices that the focus has
// moved.
void TAMRMarkedMainGridFrame::FocusedRecordChanged() {
    TAMRMainGridFrame::FocusedRecordChanged();
    const TDbGridModel* m = DataSource();
    const int row = cxGridDBTableView->FocusedRow();
    if (!currentTables_ || !m || row < 0 || m->IsGroupRow(row)) return;
    const QVariant read = m->FieldValue(m->RowValues(row), "SYSREAD");
    if (read.isValid() && !read.toBool()) {
        pendingKey_ = m->Key(row);
        TiMark->stop();
        TiMark->start();
    }
}

void TAMRMarkedMainGridFrame::TiMarkTimer() {
    TiMark->stop();
    const QVariant pending = pendingKey_;
    pendingKey_ = QVariant();
    // The mark is made only if the row is still focused. If unread row 7 is left for read row 8
    // after 500 ms, the timer fires with 7 pending and 8 focused, and nothing is marked.
    if (!pending.isValid() || pending != FocusedKey() || !currentTables_ || !markingDb_ || !archive_) return;
    TIntegerList keys;
    keys.Add(pending.toInt());
    MarkKeysBrowsed(*markingDb_, archive_->CurrentTableName(), keyFieldName_, keys, true, [this] { RefreshAll(); });
    cxGridDBTableView->viewport()->update();
}

void TAMRMarkedMainGridFrame::MarkSelected(bool flag) {
    // Without this the running timer could mark as read a row the user has just marked as unread.
    pendingKey_ = QVariant();
    if (!currentTables_ || !markingDb_ || !archive_) return;
    std::vector<std::int64_t> selected;
    GetSelectedKeys(selected);
    TIntegerList keys;
    for (std::int64_t k : selected) keys.Add(static_cast<std::int32_t>(k));
    MarkSelectedRowsBrowsed(*markingDb_, archive_->CurrentTableName(), keyFieldName_, keys, flag,
                            [this] { RefreshAll(); });
}

void TAMRMarkedMainGridFrame::TiUpdateTimer() {
    if (currentTables_)
        TAMRMainGridFrame::TiUpdateTimer();
    else
        TiUpdate->stop();
}

// An archive month is reloaded only if the moved day falls into it: a day of May changes nothing
// while April is shown. The month index is checked first because the selection may be empty or
// beyond the list.
void TAMRMarkedMainGridFrame::TiUpdateArchiveTimer() {
    TiUpdateArchive->stop();
    if (currentTables_ || !archive_) return;
    const int month = archive_->SelectedMonth();
    if (month < 0 || month >= archive_->GetMonthList().Count()) return;
    const TMonthInfo info = archive_->GetMonthList().GetItem(month);
    const mrapi::TDateTimeParts day = mrapi::DecodeDateTime(movedDay_);
    if (info.Month != day.month || info.Year != day.year) return;
    const TLoadingProgress loading;
    RefreshKeepingFocus(*cxGridDBTableView, ChangedId);
}

void TAMRMarkedMainGridFrame::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg != WM_AMR_ARCHIVEDAYMOVED) {
        TAMRMainGridFrame::AMRMessage(msg, wParam, lParam);
        return;
    }
    engine::RemovePendingMessages(static_cast<QObject*>(this), WM_AMR_ARCHIVEDAYMOVED);
    movedDay_ = static_cast<double>(lParam);
    // The restart lets a run of moved days cost one reload, 1000 ms after the last message;
    // movedDay_ then holds the day handled last.
    TiUpdateArchive->stop();
    TiUpdateArchive->start();
    engine::RemovePendingMessages(static_cast<QObject*>(this), WM_AMR_ARCHIVEDAYMOVED);
}

}  // namespace ui
