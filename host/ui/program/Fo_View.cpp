/*
 * Implements the browsing window: a folder tree in a dock, a client area whose frame follows the
 * tree's current node, and menus and toolbars that borrow that frame's actions. A selection runs
 * through NodeChanged, which drops or keeps the frame, lets the tree frame show the node and
 * merges the actions. Messages enter through event and AMRMessage, where they move the selection,
 * refresh the view itself or are posted on to the frame. TFoReadersView adds stopping the
 * scheduler and the archive nodes to the common window; TFoView adds the commands, the log pane,
 * the wizards and the start sequence. The views share CurrentView and attachedBar. The last view
 * to close must stop the scheduler and let go of frame and tree before it closes the main form.
 */
#include "host/ui/program/Fo_View.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Di_About.h"
#include "host/ui/tools/Di_BackupSetup.h"
#include "host/ui/common/Di_CommonColors.h"
#include "host/ui/tools/Di_Counters.h"
#include "host/ui/tools/Di_DataCheck.h"
#include "host/ui/program/Di_Options.h"
#include "host/ui/program/Di_SelDb.h"
#include "host/ui/program/Di_Splash.h"
#include "host/ui/tools/Di_Units.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/program/Fo_Program.h"
#include "host/ui/browsing/Fo_Report.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/points/Fr_ReadersMst.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/ui/program/Fr_TVMain.h"
#include "host/ui/common/HTMLHelpAPI.h"
#include "host/ui/common/co_ScrollAfLineViewer.h"
#include "platform/Pl_Library.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace fs = std::filesystem;

namespace ui {

using namespace engine;

// The view activated last. It is null before the first activation and again after that view has
// gone, so users must check it.
TFoView* CurrentView = nullptr;

namespace {

constexpr const char* kViewClass = "TFoView";
constexpr const char* kPlacementKey = "Form Storage\\TFoView";
// One value per toolbar, named by the toolbar's object name; renaming a bar loses its stored
// visibility.
constexpr const char* kToolbarsKey = "TFoView\\Toolbars";
constexpr const char* kLayoutKey = "TFoView\\Layout";
constexpr const char* kLayoutError = "Error during application start. Please, start application again.";

// The status bar the scheduler's indicators paint on, so that a closing
// view withdraws only its own.
QPointer<TViewStatusBar> attachedBar;

// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255. Bits above the lowest 24
// are dropped.
QColor FromBgr(std::int64_t c) {
    const auto v = static_cast<std::uint32_t>(c);
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// The program's ShowError hook goes first, so a test can catch the text. The message box is the
// fallback, and a null CurrentView just leaves it without a parent.
void ShowViewError(const QString& text) {
    if (Program && Program->ShowError) Program->ShowError(text);
    else QMessageBox::critical(CurrentView, QString(), text);
}

// attachedBar changes only together with a real hand-over. Without a scheduler it keeps its old
// value, and the withdrawal code later compares it with the closing view's own bar.
void AttachIndicators(TViewStatusBar* bar) {
    if (!SchedulerThread) return;
    SchedulerThread->AttachStatusBar(bar);
    attachedBar = bar;
}

// Counts the views ever built and never goes down, so object names do not repeat within a process:
// "FoView", then "FoView_1", "FoView_2".
int viewSerial = 0;

}  // namespace

// ---------------------------------------------------------------- status bar

TViewStatusBar::TViewStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    // Widths in pixels. A width of 0 marks a panel that exists but stays hidden, here the last
    // two.
    const int widths[5] = {300, 170, 150, 0, 0};
    for (int i = 0; i < 5; ++i) {
        Panels[i] = new QLabel(this);
        Panels[i]->setFixedWidth(widths[i]);
        Panels[i]->setVisible(widths[i] > 0);
        addWidget(Panels[i]);
    }
}

// Paints one step of the indicator strip into an off-screen image, which paintEvent later copies
// to the bar. The image is guarded by lock_, so the caller need not be the main thread. A negative
// colour erases the stretch.
void TViewStatusBar::Fill(int fromX, int toX, std::int64_t colour) {
    if (toX < fromX) return;
    {
        std::lock_guard g(lock_);
        // The image must be wider than toX. It grows with 64 spare pixels to avoid a new copy at
        // each step: toX = 100 on an empty strip makes it 164 wide, enough up to toX = 163. The
        // old contents are drawn into the new image first.
        if (overlay_.width() <= toX) {
            QImage bigger(toX + 64, 16, QImage::Format_ARGB32_Premultiplied);
            bigger.fill(Qt::transparent);
            QPainter p(&bigger);
            if (!overlay_.isNull()) p.drawImage(0, 0, overlay_);
            overlay_ = bigger;
        }
        QPainter p(&overlay_);
        // Source mode replaces pixels instead of blending them. With the default mode, painting
        // with the transparent colour would change nothing and erasing would fail.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Right and bottom edges are exclusive: "from 1 to 3" is two pixels, so the steps leave gaps.
        p.fillRect(QRect(fromX, 6, toX - fromX, 9), colour < 0 ? QColor(Qt::transparent) : FromBgr(colour));
    }
    // A widget may be updated only from its own thread, so the repaint is queued to it. The lock's
    // scope has ended by now, and the call is discarded if the bar is destroyed first.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

// Row 10 lies inside the painted rows 6 to 14, so one pixel tells the colour of the strip at x.
// Positions outside the image, or a strip never painted, read as transparent.
QColor TViewStatusBar::StripColourAt(int x) const {
    std::lock_guard g(lock_);
    if (x < 0 || x >= overlay_.width()) return QColor(Qt::transparent);
    return overlay_.pixelColor(x, 10);
}

// The strip is drawn after the bar's own background; the panel labels are child widgets and are
// painted later, on top of it.
void TViewStatusBar::paintEvent(QPaintEvent* e) {
    QStatusBar::paintEvent(e);
    std::lock_guard g(lock_);
    if (overlay_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, overlay_);
}

void TViewStatusBar::showEvent(QShowEvent* e) {
    visible_ = true;
    QStatusBar::showEvent(e);
}

void TViewStatusBar::hideEvent(QHideEvent* e) {
    visible_ = false;
    QStatusBar::hideEvent(e);
}

// ---------------------------------------------------------------- common view

TFoCommonView::TFoCommonView(QWidget* parent) : QMainWindow(parent, Qt::Window) {
    // An accepted close also deletes the window, so a view made with new needs no owner. The
    // deletion comes after closeEvent has returned, which is why closeEvent does the urgent part
    // of the teardown itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(viewSerial == 0 ? QString("FoView") : QString("FoView_%1").arg(viewSerial));
    ++viewSerial;
    if (CommonMain) CommonMain->RegisterForm(this, TAMRFormClass::View);
    resize(900, 600);

    MenuFile = menuBar()->addMenu("&File");
    MenuEdit = menuBar()->addMenu("&Edit");
    MenuView = menuBar()->addMenu("&View");
    MenuTools = menuBar()->addMenu("&Tools");
    // The object name is required: saveState and restoreState identify toolbars by it, and
    // LoadLayout and SaveLayout use it as the registry value name. The same holds for the dock
    // names below.
    auto makeBar = [this](const char* name, const char* caption, bool visible) {
        QToolBar* bar = addToolBar(caption);
        bar->setObjectName(name);
        bar->setVisible(visible);
        return bar;
    };
    TBToolbarFile = makeBar("TBToolbarFile", "File", true);
    TBToolbarEdit = makeBar("TBToolbarEdit", "Edit", true);
    TBToolbarTools = makeBar("TBToolbarTools", "Tools", false);
    TBToolbarHelp = makeBar("TBToolbarHelp", "Help", false);
    TBToolbarUser = makeBar("TBToolbarUser", "Client", true);

    SBMain = new TViewStatusBar(this);
    setStatusBar(SBMain);

    PnlTree = new QDockWidget("Folder list", this);
    PnlTree->setObjectName("PnlTree");
    PnlTree->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    PnlTree->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                         QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::LeftDockWidgetArea, PnlTree);

    PnlClient = new QWidget(this);
    PnlClient->setObjectName("PnlClient");
    auto* cl = new QVBoxLayout(PnlClient);
    cl->setContentsMargins(0, 0, 0, 0);
    LblClientCaption = new QLabel(PnlClient);
    QFont f = LblClientCaption->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    LblClientCaption->setFont(f);
    LblClientCaption->setContentsMargins(6, 4, 6, 4);
    // An empty holder for the client frame. NodeChanged hands it to the tree frame, so frames come
    // and go without disturbing the caption above.
    ClientPlace = new QWidget(PnlClient);
    auto* pl = new QVBoxLayout(ClientPlace);
    pl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(LblClientCaption);
    cl->addWidget(ClientPlace, 1);
    setCentralWidget(PnlClient);

    // The tree's context menu. MergeFrameMenus inserts frame actions into it, so it has to exist
    // before the first NodeChanged.
    PMTVMain = new QMenu(this);

    TreeFrame = new TFrTVMain(this);
    PnlTree->setWidget(TreeFrame);
    // These two hooks bracket a rebuild of the tree: the node handler is disconnected before the
    // old one goes and connected again after the new one is there, so NodeChanged does not run for
    // nodes in between.
    TreeFrame->TVMain->OnAfterCreate = [this] { EnableTreeEvents(true); };
    TreeFrame->TVMain->OnBeforeDestroy = [this] { EnableTreeEvents(false); };
    // Inside this constructor the call reaches the common version, not the override in
    // TFoReadersView, so the archive nodes are not refreshed here. The hooks above run later and
    // do reach the override.
    EnableTreeEvents(true);
    TreeFrame->TVMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeFrame->TVMain, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Selecting the clicked node first runs NodeChanged at once, so the menu opened below
        // already holds the actions of that node's frame. A click on empty space keeps the
        // selection.
        if (QTreeWidgetItem* item = TreeFrame->TVMain->itemAt(pos)) TreeFrame->TVMain->setCurrentItem(item);
        PMTVMain->exec(TreeFrame->TVMain->viewport()->mapToGlobal(pos));
    });
    // An item view gets its mouse events on the viewport, so a filter on the tree itself would not
    // see the clicks.
    TreeFrame->TVMain->viewport()->installEventFilter(this);
    TreeFrame->RootNode()->setExpanded(true);

    // A single shot, started by EnableStartTimer: AfterStart then runs from the event loop, when
    // the window has had 100 ms to appear.
    TiStart.setInterval(100);
    TiStart.setSingleShot(true);
    connect(&TiStart, &QTimer::timeout, this, [this] { AfterStart(); });
}

// The bar is withdrawn first, so that the scheduler holds no pointer to it. The frame goes before
// the tree, and the tree's signal is disconnected before the delete, because removing nodes can
// change the current item and would call NodeChanged on a half-destroyed view. After the last
// view's closeEvent the tree is already null here.
TFoCommonView::~TFoCommonView() {
    if (attachedBar == SBMain && SchedulerThread) {
        SchedulerThread->AttachStatusBar(nullptr);
        attachedBar = nullptr;
    }
    FreeClientFrame();
    if (TreeFrame) {
        EnableTreeEvents(false);
        delete TreeFrame;
        TreeFrame = nullptr;
    }
    if (CurrentView == this) CurrentView = nullptr;
}

// Creates a command, files it in actions_ under its name and optionally adds it to a menu. With a
// null menu it can still be found through Action and placed elsewhere. The view is its parent and
// deletes it; a second command of the same name would replace the first in the map.
QAction* TFoCommonView::AddAction(QMenu* menu, const char* name, const char* caption, std::function<void()> run,
                                  const QKeySequence& key) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    if (run) connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    else a->setEnabled(false);  // a command whose window is not part of this program
    if (menu) menu->addAction(a);
    actions_[name] = a;
    return a;
}

// Gives null for an unknown name. Callers that use the result unchecked rely on the TFoView
// constructor having registered that name.
QAction* TFoCommonView::Action(const std::string& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TFoCommonView::EnableTreeEvents(bool on) {
    // A call that changes nothing must leave here: a second connect would run NodeChanged twice
    // for each selection.
    if (!TreeFrame || on == treeEvents_) return;
    treeEvents_ = on;
    if (on)
        connect(TreeFrame->TVMain, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* node) { NodeChanged(node); });
    else
        disconnect(TreeFrame->TVMain, &QTreeWidget::currentItemChanged, this, nullptr);
}

engine::TAMRObjectKind TFoCommonView::SelectedKind() const {
    return TreeFrame ? TreeFrame->GetNodeKind(TreeFrame->TVMain->currentItem()) : okNone;
}

// Brings the window in line with the current node: caption, title, icon, frame and merged menus.
// It returns early for a null node, which the tree reports when it has no current item.
void TFoCommonView::NodeChanged(QTreeWidgetItem* node) {
    if (!node || !TreeFrame) return;
    // Override cursors need a QApplication; under a plain QCoreApplication the cursor is left
    // alone.
    const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on leaving the function, including when an exception comes out of
    // showing the frame; the wait cursor would otherwise stay.
    struct TRestore {
        bool on;
        ~TRestore() {
            if (on) QApplication::restoreOverrideCursor();
        }
    } restore{cursor};
    const QString caption = QString::fromStdString(TreeFrame->GetNodeCaption(node));
    LblClientCaption->setText(caption);
    setWindowTitle(QString("%1 - %2").arg(caption, QString::fromStdString(AppFileDescription)));
    setWindowIcon(node->icon(0));
    // A frame is kept just when its own kind and the kind of the node it was shown for both equal
    // the new kind. Otherwise it is freed first, which also unlinks its actions.
    const TAMRObjectKind kind = TreeFrame->GetNodeKind(node);
    // The archive pages carry their tables' kinds, not their folders' kinds.
    if (ClientFrame && (ClientFrame->ObjectKind != kind || ClientKind != kind)) FreeClientFrame();
    // ClientFrame works both ways here: a kept frame is reused for the node, while a null pointer
    // is filled with a new frame, or stays null if the node has none.
    TreeFrame->ShowFrameForNode(node, ClientPlace, ClientFrame);
    if (ClientFrame) {
        if (auto* grid = dynamic_cast<TAMRMainGridFrame*>(ClientFrame))
            grid->SetRecordCountHandler([this](int count) { ShowRecordCount(count); });
        MergeFrameMenus();
    }
    ClientKind = kind;
}

// Takes the previous frame's actions out of the menus and toolbars, then puts in those of the
// current frame. The widgets listed here must cover each target of link below, or old actions
// would stay in the one left out. The old actions must still exist when this runs.
void TFoCommonView::MergeFrameMenus() {
    for (QWidget* w : {static_cast<QWidget*>(MenuFile), static_cast<QWidget*>(MenuEdit),
                       static_cast<QWidget*>(MenuView), static_cast<QWidget*>(TBToolbarEdit),
                       static_cast<QWidget*>(TBToolbarFile), static_cast<QWidget*>(TBToolbarUser),
                       static_cast<QWidget*>(PMTVMain)})
        for (QAction* a : mergedActions_) w->removeAction(a);
    // Frame actions belong to the frame and are merely unlinked. Separators were created with the
    // view as parent, so the parent tells which ones to delete.
    for (QAction* a : mergedActions_)
        if (a->parent() == this) delete a;  // separators made for the merge
    mergedActions_.clear();
    if (!ClientFrame) return;
    auto link = [this](QWidget* target, const QList<QAction*>& group, QAction* before) {
        for (QAction* a : group) {
            QAction* item = a;
            // A null entry in a group stands for a separator. Each target gets one of its own,
            // even where two targets share a group, as the file menu and the file toolbar do.
            if (!item) {
                item = new QAction(this);
                item->setSeparator(true);
            }
            target->insertAction(before, item);
            mergedActions_.push_back(item);
        }
    };
    link(TBToolbarUser, ClientFrame->TBGroupItem, nullptr);
    link(PMTVMain, ClientFrame->TBGroupItemPopup, nullptr);
    // The frame's commands go in front of the marker, so Exit stays last. In a view that has no
    // such marker, Action returns null and they are appended.
    link(MenuFile, ClientFrame->TBGroupItemFileMenu, Action("FileGroupEnd"));
    link(TBToolbarFile, ClientFrame->TBGroupItemFileMenu, nullptr);
    link(TBToolbarEdit, ClientFrame->TBGroupItemEditToolbar, nullptr);
    link(MenuEdit, ClientFrame->TBGroupItemEditMenu, nullptr);
    link(MenuView, ClientFrame->TBGroupItemViewMenu, Action("ViewGroupEnd"));
}

// Replaces the text from the first bracket on, along with one space before it, so repeated calls
// do not pile up counts. "Meters (# 12)" with count 15: the bracket is at 7, the space at 6, the
// first 6 characters remain and the result is "Meters (# 15)".
void TFoCommonView::ShowRecordCount(int count) {
    QString caption = LblClientCaption->text();
    const int bracket = caption.indexOf('(');
    if (bracket >= 0) caption = caption.left(bracket > 0 && caption[bracket - 1] == ' ' ? bracket - 1 : bracket);
    LblClientCaption->setText(QString("%1 (# %2)").arg(caption).arg(count));
}

// The order matters. ClientFrame is cleared first, so that MergeFrameMenus unlinks the old actions
// and then stops at its null check instead of linking them again. The frame leaves FrameList
// before the delete, so the list keeps no dangling pointer.
void TFoCommonView::FreeClientFrame() {
    if (!ClientFrame) return;
    TAMRMainFrame* frame = ClientFrame;
    ClientFrame = nullptr;
    ClientKind = -4;
    MergeFrameMenus();  // unlinks the frame's actions while they still exist
    if (CommonMain) std::erase(CommonMain->FrameList, frame);
    delete frame;
}

// Walks child indexes down from the root, opening each parent on the way: {2, 1} is the second
// child of the third folder, and an empty path is the root itself. If a child is missing the
// selection stays as it was, though parents already passed remain open.
void TFoCommonView::SelectPath(std::initializer_list<int> path) {
    if (!TreeFrame) return;
    QTreeWidgetItem* node = TreeFrame->RootNode();
    for (int i : path) {
        if (!node || i >= node->childCount()) return;
        node->setExpanded(true);
        node = node->child(i);
    }
    if (node) TreeFrame->TVMain->setCurrentItem(node);
}

// Maps a folder kind to its position in the tree. The indexes depend on the order in which the
// tree creates its folders and must agree with the paths in the TFoView constructor. True means
// that the kind is known, not that the node was found.
bool TFoCommonView::SelectFolder(engine::TAMRObjectKind kind) {
    switch (kind) {
        case -5: SelectPath({}); return true;
        case -6: SelectPath({1}); return true;
        case -7: SelectPath({6}); return true;
        case -8: SelectPath({7}); return true;
        case -9: SelectPath({5}); return true;
        case -10: SelectPath({2}); return true;
        case -11: SelectPath({2, 0}); return true;
        case -12: SelectPath({2, 1}); return true;
        case -13: SelectPath({2, 2}); return true;
        case -14: SelectPath({0}); return true;
        case -15: SelectPath({3}); return true;
        case -16: SelectPath({4}); return true;
        case -18: SelectPath({1, 0}); return true;
        case -19: SelectPath({2, 4}); return true;
        case -20:
        case -25:
        case -26: SelectPath({0, 0}); return true;
        case -21: SelectPath({0, 1}); return true;
        default: return false;
    }
}

// Setting an item that is already current sends no signal. NodeChanged is therefore called by hand
// when the root was selected before, and again at the end if there is still no frame, for instance
// after CloseOtherWindows has freed it.
void TFoCommonView::ResetToRoot(bool force) {
    if (!TreeFrame) return;
    if (force || !TreeFrame->TVMain->currentItem()) {
        QTreeWidgetItem* before = TreeFrame->TVMain->currentItem();
        TreeFrame->TVMain->setCurrentItem(TreeFrame->RootNode());
        if (before == TreeFrame->RootNode()) NodeChanged(TreeFrame->RootNode());
    }
    if (!ClientFrame) NodeChanged(TreeFrame->TVMain->currentItem());
}

void TFoCommonView::EnableStartTimer() { TiStart.start(); }

// Callers run CloseOtherWindows first, so no frame or window still shows the old database.
// AfterStart at the end starts the scheduler again, which that closing had stopped. If
// OpenDatabase throws, neither later step runs.
void TFoCommonView::SwitchDatabase(const std::string& folder) {
    if (CommonMain) CommonMain->OpenDatabase(folder);
    ResetToRoot(true);
    AfterStart();
}

bool TFoCommonView::CloseSecondaryWindows() {
    // Guarded pointers, because closing one window may delete others further down the list.
    std::vector<QPointer<QWidget>> others;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Hidden windows and windows without an object name are left alone. Other views have names
        // of their own and are closed like the rest.
        if (w == this || !w->isVisible() || w->objectName().isEmpty() || w->objectName() == objectName()) continue;
        if (qobject_cast<TDiSplash*>(w)) continue;
        others.emplace_back(w);
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        QWidget* w = it->data();
        if (!w) continue;
        // A minimised window is brought back first, so that a question it asks on closing can be
        // seen.
        if (w->isMinimized()) w->showNormal();
        w->show();
        const bool closed = w->close();
        QCoreApplication::processEvents();
        // Stops at the first refusal. Windows closed before it stay closed.
        if (!closed) return false;
    }
    return true;
}

bool TFoCommonView::CloseOtherWindows() {
    if (!CloseSecondaryWindows()) return false;
    FreeClientFrame();
    return true;
}

// Restores geometry, toolbars, status bar and docks from the registry. It must run after all bars
// and docks have been created, since restoreState can place only those it finds by name.
void TFoCommonView::LoadLayout() {
    if (!AppRegistry) return;
    // Stored as hexadecimal text. A missing value becomes an empty array, and if the geometry
    // cannot be restored the window gets the first-start placement.
    const std::string geometry = AppRegistry->ReadString(kPlacementKey, "Geometry", "");
    if (!RestoreInsideAvailableArea(this, QByteArray::fromHex(QByteArray::fromStdString(geometry))))
        PlaceFirstStart(this);
    // Once shown, with its frame known and its layout restored, once more.
    QTimer::singleShot(0, this, [this] { KeepInsideAvailableArea(this); });
    // Direct children only: the toolbar inside the log pane is not part of the window layout and
    // has no stored value.
    for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        const std::string name = bar->objectName().toStdString();
        if (AppRegistry->ValueExists(kToolbarsKey, name))
            bar->setVisible(AppRegistry->ReadBool(kToolbarsKey, name, bar->isVisible()));
    }
    SBMain->setVisible(AppRegistry->ReadBool(kViewClass, "StatusBar", true));
    // Applied after the single flags. The stored state also covers the visibility of toolbars and
    // docks, so it has the last word on them.
    if (AppRegistry->KeyExists(kLayoutKey)) {
        const QByteArray state =
            QByteArray::fromHex(QByteArray::fromStdString(AppRegistry->ReadString(kLayoutKey, "State", "")));
        if (!restoreState(state)) {
            // The stored layout is not one this program can show: drop it and
            // go on with the default layout.
            ShowViewError(kLayoutError);
            // Erased so that the same unusable state does not bring the message up again at the
            // next start.
            AppRegistry->EraseSection(kLayoutKey);
        }
    }
}

void TFoCommonView::SaveLayout() {
    if (!AppRegistry) return;
    // isHidden tells whether a bar itself was switched off; isVisible would be false for all of
    // them whenever the window is not on screen. A failed write is reported but does not keep the
    // window from closing.
    try {
        AppRegistry->WriteString(kPlacementKey, "Geometry", saveGeometry().toHex().toStdString());
        for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
            AppRegistry->WriteBool(kToolbarsKey, bar->objectName().toStdString(), !bar->isHidden());
        AppRegistry->WriteBool(kViewClass, "StatusBar", !SBMain->isHidden());
        AppRegistry->WriteString(kLayoutKey, "State", saveState().toHex().toStdString());
    } catch (const ERegistryError& e) {
        ShowViewError(QString("The window layout could not be saved: %1").arg(e.what()));
    }
}

void TFoCommonView::closeEvent(QCloseEvent* e) {
    // The last view takes the program down with it. Other views close without touching the
    // scheduler or the secondary windows.
    const bool last = CommonMain && CommonMain->ViewCount() <= 1;
    if (last) {
        // Both questions that can refuse the close come before the frame is freed or the layout
        // saved, so an ignored close leaves this view with its contents.
        if (Program && !Program->StopScheduler()) {
            e->ignore();
            return;
        }
        if (!CloseSecondaryWindows()) {
            e->ignore();
            return;
        }
    }
    FreeClientFrame();
    SaveLayout();
    Closing();
    e->accept();
    // Driver dialogs must not be parented to a window that is going.
    if (ApplicationWindowHandle() == reinterpret_cast<std::intptr_t>(static_cast<QWidget*>(this)))
        SetApplicationWindowHandle(0);
    // The destructor runs too late for the last view: CloseMainForm releases the data module and
    // the logs, which the tree must no longer use by then. So the teardown happens here, with
    // CloseMainForm as the final step, and the destructor later finds the tree already null.
    if (last) {
        // The tree leaves the archive managers before they go.
        EnableTreeEvents(false);
        delete TreeFrame;
        TreeFrame = nullptr;
        if (CommonMain) CommonMain->UnregisterForm(this);
        if (CurrentView == this) CurrentView = nullptr;
        if (Program) Program->CloseMainForm();
    }
}

void TFoCommonView::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // The event also arrives when the window loses the activation, hence the second test.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The active view becomes the parent window for driver dialogs; closeEvent resets the
        // handle if it still names this view.
        SetApplicationWindowHandle(reinterpret_cast<std::intptr_t>(static_cast<QWidget*>(this)));
        Activated();
    }
}

bool TFoCommonView::eventFilter(QObject* watched, QEvent* e) {
    // After a click in the tree the keyboard belongs to the list it shows.
    if (e->type() == QEvent::MouseButtonRelease && TreeFrame && watched == TreeFrame->TVMain->viewport() &&
        ClientFrame && isVisible())
        QTimer::singleShot(0, ClientFrame, [frame = QPointer<TAMRMainFrame>(ClientFrame)] {
            // The call is deferred until the tree has finished handling the click. By then another
            // selection may have deleted the frame, so the guarded pointer is tested again.
            if (frame) frame->FocusFrame();
        });
    return QMainWindow::eventFilter(watched, e);
}

bool TFoCommonView::event(QEvent* e) {
    // The program's own messages travel as Qt events. They end here; anything else takes the
    // normal way through the main window.
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        AMRMessage(m->Msg(), m->WParam(), m->LParam());
        return true;
    }
    return QMainWindow::event(e);
}

// Sorts the program's messages: some move the selection, the others are passed to the client frame
// if they concern what it shows. Passing on is done by posting, so the frame handles them after
// this method has returned.
void TFoCommonView::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    const auto kind = static_cast<TAMRObjectKind>(wParam);
    const bool archivePage = ClientKind == okReadingsArchive || ClientKind == okOccurrencesArchive;
    switch (msg) {
        case WM_AMR_SELECTFOLDER: {
            // Remembered to see whether the selection moves. If it does not, no signal comes, and
            // a view without a frame would stay empty; NodeChanged is then called directly. An
            // unknown kind selects the root, but only when nothing was selected before.
            QTreeWidgetItem* before = TreeFrame ? TreeFrame->TVMain->currentItem() : nullptr;
            if (!SelectFolder(kind) && !before) SelectPath({});
            if (TreeFrame && !ClientFrame && TreeFrame->TVMain->currentItem() == before)
                NodeChanged(TreeFrame->TVMain->currentItem());
            if (kind == okMetersWithReading || kind == okMetersWithoutReading)
                if (auto* meters = dynamic_cast<TFrReadersMst*>(ClientFrame)) {
                    // lParam is an integer, so the limit reaches the meter list as a whole number.
                    // If the frame shown is of another type, the cast gives null and the limit is
                    // ignored.
                    if (kind == okMetersWithReading)
                        meters->ShowReadSince(static_cast<double>(lParam));
                    else
                        meters->ShowNotReadSince(static_cast<double>(lParam));
                }
            break;
        }
        case WM_AMR_SELECTARCHIVEDAY: {
            QTreeWidgetItem* folder = !TreeFrame                ? nullptr
                                      : kind == okReadings     ? TreeFrame->RdtArchiveNode()
                                      : kind == okOccurrences  ? TreeFrame->EvnArchiveNode()
                                                               : nullptr;
            // lParam is the position of the archive below its folder. An index outside the present
            // children, or another kind than readings or occurrences, changes nothing.
            if (folder && lParam >= 0 && lParam < folder->childCount()) {
                folder->setExpanded(true);
                TreeFrame->TVMain->setCurrentItem(folder->child(static_cast<int>(lParam)));
            }
            break;
        }
        case WM_AMR_DATACHANGED:
            if (ClientFrame) {
                // The frame hears of changes to the selected kind. The database page also takes
                // those of meters, occurrences and readings: a change of meters reaches it, a
                // change of channels does not.
                const TAMRObjectKind selected = SelectedKind();
                if (selected == kind ||
                    (selected == okDatabase && (kind == okMeters || kind == okOccurrences || kind == okReadings)))
                    PostAMRMessage(ClientFrame, msg, wParam, lParam);
            }
            break;
        case WM_AMR_TASKSRUNNING:
            // Checking the database is possible only while no task runs; without a main form there
            // is nothing to wait for and the command is enabled.
            if (QAction* check = Action("AcToolsCheckDb"))
                check->setEnabled(!MainForm || MainForm->RunningTaskCount == 0);
            if (ClientFrame) PostAMRMessage(ClientFrame, msg, wParam, lParam);
            break;
        case WM_AMR_OPTIONSCHANGED:
            if (ClientFrame && archivePage) PostAMRMessage(ClientFrame, msg, wParam, lParam);
            break;
        case WM_AMR_ARCHIVETABLESDROPPED:
        case WM_AMR_ARCHIVETABLECREATED:
            // Sent on as an ordinary data change with lParam 0, so an archive page needs no
            // handling of its own for new or dropped tables.
            if (ClientFrame && archivePage) PostAMRMessage(ClientFrame, WM_AMR_DATACHANGED, wParam, 0);
            break;
        case WM_AMR_COLORSCHANGED:
            if (ClientFrame) PostAMRMessage(ClientFrame, msg, wParam, lParam);
            break;
        case WM_AMR_METERADDED:
            if (ClientFrame && SelectedKind() == okMeters) PostAMRMessage(ClientFrame, msg, wParam, lParam);
            break;
        case WM_AMR_CHANNELADDED:
            if (ClientFrame && SelectedKind() == okChannels) PostAMRMessage(ClientFrame, msg, wParam, lParam);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- readers view

TFoReadersView::TFoReadersView(QWidget* parent) : TFoCommonView(parent) {}

bool TFoReadersView::CloseOtherWindows() {
    // If the user refuses to abort running tasks, nothing has been closed yet and the whole
    // operation is given up.
    if (Program && !Program->StopScheduler()) return false;
    return TFoCommonView::CloseOtherWindows();
}

void TFoReadersView::EnableTreeEvents(bool on) {
    TFoCommonView::EnableTreeEvents(on);
    // Runs even when the common version returned early because the events were already on, so each
    // switching on refreshes the archive nodes.
    if (on && TreeFrame) TreeFrame->UpdateArchiveNodes();
}

void TFoReadersView::SelectDatabase() {
    if (!DmMain || !AppRegistry) return;
    TSelectDatabaseUi selectUi(this);
    const fs::path folder =
        ShowSelectDatabaseDialog(selectUi, DmMain->DbMain(), true, CreateDatabaseInFolder, *AppRegistry);
    // An empty path means that no folder was chosen; picking the folder already open is treated
    // the same way, without stopping the scheduler or closing windows.
    if (folder.empty() || folder.string() == DmMain->DbMain().Directory().string()) return;
    if (CloseOtherWindows()) SwitchDatabase(folder.string());
}

// ---------------------------------------------------------------- view

TFoView::TFoView(QWidget* parent) : TFoReadersView(parent) {
    // Reads CurrentView at the time of the call and captures nothing, so the target follows the
    // activation and does not depend on this view staying alive. It yields null when there is no
    // current view.
    CurrentViewTarget = [] { return static_cast<QObject*>(CurrentView); };
    TBToolbarWizards = addToolBar("Wizards");
    TBToolbarWizards->setObjectName("TBToolbarWizards");
    TBToolbarWizards->setVisible(false);
    MenuWizards = menuBar()->addMenu("&Wizards");
    MenuHelp = menuBar()->addMenu("&Help");

    // File
    AddAction(MenuFile, "AcFileReport", "&Report", [] { ShowOccurrenceReport(); }, QKeySequence(Qt::Key_F6));
    MenuFile->addSeparator();
    // The second of two separators and the marker for MergeFrameMenus: a frame's file commands are
    // inserted before it, between Report and Exit.
    QAction* fileEnd = MenuFile->addSeparator();
    actions_["FileGroupEnd"] = fileEnd;
    AddAction(MenuFile, "AcFileExit", "E&xit", [this] { close(); });
    TBToolbarFile->addAction(Action("AcFileReport"));

    // View
    QMenu* change = MenuView->addMenu("C&hange");
    struct TSelect {
        const char* name;
        const char* caption;
        std::initializer_list<int> path;
        bool inChange;
    };
    // Paths are child indexes from the root, as in SelectFolder, and the two must be kept in step.
    // The last flag decides whether the command appears in the Change menu; the others are
    // reachable by name only.
    const TSelect selects[] = {
        {"AcViewDatabase", "&My Vantor database", {}, true},
        {"AcViewMeters", "M&eters", {0}, true},
        {"AcViewMtrActive", "Active meters", {0, 0}, false},
        {"AcViewMtrInactive", "Inactive meters", {0, 1}, false},
        {"AcViewReadouts", "Meter &readings", {1}, true},
        {"AcViewRdtArchive", "Meter readings archive", {1, 0}, false},
        {"AcViewEvents", "&Occurrences", {2}, true},
        {"AcViewMeterEvents", "Meter occurrences", {2, 0}, false},
        {"AcViewChannelEvents", "Channel occurrences", {2, 1}, false},
        {"AcViewSystemEvents", "System occurrences", {2, 2}, false},
        {"AcViewTaskEvents", "Task occurrences", {2, 3}, false},
        {"AcViewEvnArchive", "Occurrences archive", {2, 4}, false},
        {"AcViewChannels", "&Channels", {3}, true},
        {"AcViewMeterGroups", "Meter &groupings", {4}, true},
        {"AcViewTasks", "&Tasks", {5}, true},
        {"AcViewCharts", "C&harts", {6}, true},
        {"AcViewExports", "E&xport sets", {7}, true},
    };
    for (const TSelect& s : selects) {
        // Copied because the list's storage ends with this constructor, while the command that
        // uses the path lives as long as the view.
        std::vector<int> path(s.path);
        QAction* a = AddAction(nullptr, s.name, s.caption, [this, path] {
            if (!TreeFrame) return;
            QTreeWidgetItem* node = TreeFrame->RootNode();
            // A missing child gives null, and the command then does nothing: {2, 4} needs at least
            // five nodes below the occurrences folder.
            for (int i : path) node = node ? node->child(i) : nullptr;
            if (node) TreeFrame->TVMain->setCurrentItem(node);
        });
        if (s.inChange) change->addAction(a);
        if (std::string(s.name) == "AcViewTasks") {
            QAction* receivers = AddAction(change, "AcViewReceivers", "Rece&ivers", [] {});
            receivers->setVisible(false);
        }
    }
    AddAction(nullptr, "AcViewReceiverEvents", "Receiver occurrences", [] {})->setVisible(false);
    MenuView->addSeparator();
    actions_["ViewGroupEnd"] = MenuView->addSeparator();
    QAction* folderList = PnlTree->toggleViewAction();
    folderList->setText("&Folder list");
    MenuView->addAction(folderList);
    QMenu* toolbars = MenuView->addMenu("&Toolbars");
    for (QToolBar* bar : {TBToolbarFile, TBToolbarEdit, TBToolbarTools, TBToolbarWizards, TBToolbarHelp,
                          TBToolbarUser}) {
        QAction* toggle = bar->toggleViewAction();
        toggle->setText("&" + bar->windowTitle());  // the initials differ
        toolbars->addAction(toggle);
    }

    PnlGlobal = new QDockWidget("Readout details", this);
    PnlGlobal->setObjectName("PnlGlobal");
    auto* pane = new QWidget(PnlGlobal);
    auto* pl = new QVBoxLayout(pane);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* logBar = new QToolBar(pane);
    TBGlobalLogPause = logBar->addAction("Pause");
    TBGlobalLogPause->setObjectName("AcPauseLog");
    TBGlobalLogPause->setCheckable(true);
    TBGlobalLogClear = logBar->addAction("Clear log");
    TBGlobalLogClear->setObjectName("AcClearLog");
    ALVGlobal = new TScrollAfLineViewer(pane);
    TBGlobalLogClear->setShortcut(QKeySequence(Qt::Key_Delete));
    // The Delete key clears the log only while the focus is inside this pane. Elsewhere in the
    // window the key stays free for other uses, such as the lists.
    TBGlobalLogClear->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pane->addAction(TBGlobalLogClear);
    pl->addWidget(logBar);
    pl->addWidget(ALVGlobal, 1);
    PnlGlobal->setWidget(pane);
    addDockWidget(Qt::BottomDockWidgetArea, PnlGlobal);
    // These two actions come from the toolbar and not from AddAction, so they are entered by hand
    // to be found by name.
    actions_["AcPauseLog"] = TBGlobalLogPause;
    actions_["AcClearLog"] = TBGlobalLogClear;
    QAction* details = PnlGlobal->toggleViewAction();
    details->setText("Readout detai&ls");
    MenuView->addAction(details);
    QAction* statusBarToggle = AddAction(MenuView, "AcViewStatusBar", "&Status bar", [this] {
        SBMain->setVisible(Action("AcViewStatusBar")->isChecked());
    });
    statusBarToggle->setCheckable(true);
    statusBarToggle->setChecked(true);

    // The viewer asks for each line when it paints it, so no text is copied in advance. An empty
    // log is still shown as one line; index 0 is then not below the count 0 and an empty line is
    // returned.
    ALVGlobal->OnGetText = [this](int index) -> TScrollAfLineViewer::TLine {
        auto logs = GetLogFileManager();
        if (!logs || GlobalLogHandle() < 0 || index >= GlobalLogLineCount || !Program) return {};
        const TLogLine line =
            logs->ReadViewLine(GlobalLogHandle(), static_cast<TLogSection>(Program->MainLogSection), index);
        return {QString::fromStdString(line.text), ColorToQColor(line.colour)};
    };
    // Pausing acts on the log section itself, and GlobalLogChanged also tests the button, so the
    // pane stands still while it is down.
    connect(TBGlobalLogPause, &QAction::toggled, this, [](bool paused) {
        if (auto logs = GetLogFileManager(); logs && GlobalLogHandle() >= 0 && Program)
            logs->SetPaused(GlobalLogHandle(), static_cast<TLogSection>(Program->MainLogSection), paused);
    });
    connect(TBGlobalLogClear, &QAction::triggered, this, [this] {
        // The stored view is cleared before the pane is reset, so that a repaint cannot fetch the
        // old lines again.
        if (auto logs = GetLogFileManager(); logs && GlobalLogHandle() >= 0 && Program)
            logs->ClearView(GlobalLogHandle(), static_cast<TLogSection>(Program->MainLogSection));
        GlobalLogReset();
    });

    // Tools
    AddAction(MenuTools, "AcToolsUnits", "&Units...", [this] { ShowUnitsDialog(this); });
    AddAction(MenuTools, "AcToolsCounters", "&Counters...", [this] { ShowCountersDialog(std::nullopt, this); });
    TEntryPoints::Instance().BindAction(AddAction(MenuTools, "AcToolsChannelDrivers", "C&hannel drivers...", [] {
        // The entry point is looked up at each use instead of being kept, since a window may
        // register or withdraw it while this view lives. BindAction ties the command to the same
        // entry.
        if (const auto run = TEntryPoints::Instance().Get<void()>(ep::kChannelDriversDialog)) run();
    }), ep::kChannelDriversDialog);
    MenuTools->addSeparator();
    AddAction(MenuTools, "AcToolsLanguage", "&Language...", [] {
        if (Program) Program->RestartUserInterface();
    });
    AddAction(MenuTools, "AcToolsColors", "Colo&rs...", [] { ShowColorsDialog(); });
    AddAction(MenuTools, "AcToolsOptions", "&Options...", [this] { ShowOptionsDialog(this); });
    MenuTools->addSeparator();
    AddAction(MenuTools, "AcToolsSelectDb", "&Select database...", [this] { SelectDatabase(); })->setVisible(false);
    AddAction(MenuTools, "AcToolsCheckDb", "Check &database...", [this] {
        // Other windows go first, then the root is selected, which frees a list frame of another
        // kind before the check opens. The command is disabled while tasks run.
        if (!DmMain || !CloseSecondaryWindows()) return;
        SelectPath({});
        ShowDataCheckDialog(DmMain->DbMain().Directory(), this);
    });
    // Calls the version that also stops the scheduler, so backup and restore learn of a refusal
    // through the false it returns.
    auto closeOthers = [this] { return CloseOtherWindows(); };
    AddAction(MenuTools, "AcToolsBackupDb", "&Back up database...", [this, closeOthers] {
        if (!DmMain) return;
        RunBackupCommand(this, DmMain->DbMain().Directory(), closeOthers, [this](const fs::path& folder) {
            // The switch ends in AfterStart, which would start the first-run wizards on a database
            // without channels. The flag suppresses that once.
            SkipFirstRunChain = true;
            SwitchDatabase(folder.string());
        });
    })->setVisible(false);
    AddAction(MenuTools, "AcToolsRestoreDb", "R&estore database from backup...", [this, closeOthers] {
        if (!DmMain) return;
        RunRestoreCommand(this, DmMain->DbMain().Directory(), closeOthers,
                          [this](const fs::path& folder) { SwitchDatabase(folder.string()); });
    })->setVisible(false);
    TBToolbarTools->addAction(Action("AcToolsOptions"));
    TBToolbarTools->addAction(Action("AcToolsColors"));

    // Wizards: live while their windows have registered their entry points.
    TEntryPoints& entries = TEntryPoints::Instance();
    entries.BindAction(AddAction(MenuWizards, "AcWizardsChnCnfWzr", "&Channel scanning wizard...", [this] {
        const auto run = TEntryPoints::Instance().Get<bool()>(ep::kChannelScanWizard);
        // A completed channel scan leads straight into the meter scan. If that command is
        // disabled, the trigger has no effect.
        if (run && run()) Action("AcWizardsMtrCnfWzr")->trigger();
    }), ep::kChannelScanWizard);
    entries.BindAction(AddAction(MenuWizards, "AcWizardsMtrCnfWzr", "&Meter scanning wizard...", [] {
        if (const auto run = TEntryPoints::Instance().Get<bool(bool)>(ep::kMeterScanWizard)) run(false);
    }), ep::kMeterScanWizard);
    entries.BindAction(AddAction(MenuWizards, "AcWizardsTskCnfWzr", "&Task configuration wizard...", [this] {
        const auto run = TEntryPoints::Instance().Get<void(TAMRMainGridFrame*)>(ep::kTaskConfigurationWizard);
        // Selecting the task folder first makes ClientFrame the task list that the wizard
        // receives. It gets null if the frame shown is not a grid.
        if (run && SelectFolder(okTasks)) run(dynamic_cast<TAMRMainGridFrame*>(ClientFrame));
    }), ep::kTaskConfigurationWizard);

    // Help
    AddAction(MenuHelp, "AcHelpContent", "&Content", [this] { ShowHelpContent(); }, QKeySequence(Qt::Key_F1));
    MenuHelp->addSeparator();
    AddAction(MenuHelp, "AcHelpWelcome", "&Intro...", [this] { ShowWelcomeDialog(1, this, this); });
    MenuHelp->addSeparator();
    AddAction(MenuHelp, "AcHelpAbout", "&About...", [this] { ShowAboutDialog(this); });
    TBToolbarHelp->addAction(Action("AcHelpContent"));

    AddAction(PMTVMain, "AcPopupOpenInNewWindow", "Open in new window", [this] {
        // The new view deletes itself on closing. The folder is posted and not set directly, so it
        // is selected from the event loop once the window is shown.
        auto* view = new TFoView;
        view->show();
        PostAMRMessage(view, WM_AMR_SELECTFOLDER, SelectedKind(), 0);
    });

    SBMain->Panels[1]->setText("Scheduler");
    SBMain->Panels[2]->setText("Tasks");
    GlobalLogLineCount = 0;
    // Placed after the last toolbar and dock, because the stored state applies only to those that
    // already exist.
    LoadLayout();
    // LoadLayout may have hidden the bar. setChecked does not emit triggered, so this corrects the
    // check mark without running the command.
    statusBarToggle->setChecked(!SBMain->isHidden());
    UpdateUnreadCaptions();
}

TFoView::~TFoView() {
    if (CurrentView == this) CurrentView = nullptr;
}

// Each activation moves the scheduler's indicators to this view's bar, so they are painted on one
// bar at a time.
void TFoView::Activated() {
    CurrentView = this;
    AttachIndicators(SBMain);
}

// Withdraws the indicators only if they are on this bar. When another view has taken them over,
// they stay there.
void TFoView::Closing() {
    if (attachedBar == SBMain && SchedulerThread) {
        SchedulerThread->AttachStatusBar(nullptr);
        attachedBar = nullptr;
    }
}

// The first actions once a database is open, both at program start and after a switch: welcome
// dialog, wizards for a database without channels, then the scheduler. The scheduler comes last,
// so it does not run while the first channels and tasks are being set up.
void TFoView::AfterStart() {
    // SwitchDatabase calls this directly; a timer still pending would run the sequence a second
    // time.
    TiStart.stop();
    ShowWelcomeDialog(0, this, this);
    if (SkipFirstRunChain) {
        SkipFirstRunChain = false;
    } else if (ChannelCount() == 0) {
        if (Program && Program->RunFirstRunChain) Program->RunFirstRunChain(this);
        else RunFirstRunWizards();
    }
    if (Program) Program->StartScheduler();
    AttachIndicators(SBMain);
}

void TFoView::RunChannelScanningWizard() { Action("AcWizardsChnCnfWzr")->trigger(); }
void TFoView::RunMeterScanningWizard() { Action("AcWizardsMtrCnfWzr")->trigger(); }
void TFoView::RunTaskConfigurationWizard() { Action("AcWizardsTskCnfWzr")->trigger(); }

// Each step needs the one before: the chain ends when a wizard is not registered or returns false,
// so no meters are scanned without channels and no tasks configured without meters. The meter
// wizard gets true here and false from the menu.
void TFoView::RunFirstRunWizards() {
    TEntryPoints& entries = TEntryPoints::Instance();
    const auto channels = entries.Get<bool()>(ep::kChannelScanWizard);
    if (!channels || !channels()) return;
    const auto meters = entries.Get<bool(bool)>(ep::kMeterScanWizard);
    if (!meters || !meters(true)) return;
    RunTaskConfigurationWizard();
}

// Numbers 0 to 2 stand for the channel, meter and task wizards; other numbers give false. A
// command is enabled while its entry point is registered.
bool TFoView::WizardAvailable(int wizard) const {
    static const char* const kActions[] = {"AcWizardsChnCnfWzr", "AcWizardsMtrCnfWzr", "AcWizardsTskCnfWzr"};
    if (wizard < 0 || wizard > 2) return false;
    QAction* action = Action(kActions[wizard]);
    return action != nullptr && action->isEnabled();
}

bool TFoView::WizardsAvailable() const {
    QAction* wizard = Action("AcWizardsTskCnfWzr");
    return wizard != nullptr && wizard->isEnabled();
}

// Caption "Occurrences" with 7 days and 3 unread becomes "Occurrences (last 7 days) (3)" in bold.
// With none unread the last bracket is dropped and the node returns to normal type.
void TFoView::SetUnreadCaption(QTreeWidgetItem* node, const std::string& caption, int days, int count) {
    if (!node || !TreeFrame) return;
    QString text = QString("%1 (last %2 days)").arg(QString::fromStdString(caption)).arg(days);
    if (count > 0) {
        node->setText(0, QString("%1 (%2)").arg(text).arg(count));
        TreeFrame->TVMain->MakeNodeBold(node);
    } else {
        node->setText(0, text);
        TreeFrame->TVMain->MakeNodeNormal(node);
    }
}

void TFoView::UpdateUnreadCaptions() {
    if (!TreeFrame) return;
    QTreeWidgetItem* root = TreeFrame->RootNode();
    const int unreadOcc = MainForm ? MainForm->UnreadOccurrenceCount : 0;
    const int unreadRdt = MainForm ? MainForm->UnreadReadingCount : 0;
    // Children 2 and 1 are the occurrences and readings folders, the same positions that
    // SelectFolder uses. Without a main form both counts are 0.
    SetUnreadCaption(root->child(2), "Occurrences", AMROptions.EventsInActual(), unreadOcc);
    SetUnreadCaption(root->child(1), "Meter readings", AMROptions.ReadoutsInActual(), unreadRdt);
    TreeFrame->TVMain->viewport()->update();
}

void TFoView::GlobalLogChanged(std::uint32_t msg, int section) {
    // Log lines can arrive faster than the pane is painted. One refresh reads the current line
    // count, so the messages of this type still waiting are redundant and are dropped.
    QCoreApplication::removePostedEvents(this, AMRMessageEventType(msg));
    auto logs = GetLogFileManager();
    if (!Program || section != Program->MainLogSection || !logs || GlobalLogHandle() < 0 ||
        TBGlobalLogPause->isChecked())
        return;
    const auto s = static_cast<TLogSection>(section);
    // Stored before the viewer learns the new length, because OnGetText uses it as its limit. With
    // 5 lines the caret goes to index 4, which keeps the newest line in view.
    GlobalLogLineCount = logs->GetViewLineCount(GlobalLogHandle(), s);
    ALVGlobal->SetLineCount(std::max(1, GlobalLogLineCount));
    ALVGlobal->SetMaxLineLength(logs->GetViewMaxLineLength(GlobalLogHandle(), s));
    ALVGlobal->SetCaretLine(GlobalLogLineCount - 1);
    ALVGlobal->viewport()->update();
}

void TFoView::GlobalLogReset() {
    GlobalLogLineCount = 0;
    // The viewer keeps one line, which OnGetText delivers empty because the count is 0.
    ALVGlobal->SetLineCount(1);
    ALVGlobal->SetCaretLine(0);
    ALVGlobal->viewport()->update();
}

// Opens the topic of the list shown, or topic 0 when there is no client frame.
void TFoView::ShowHelpContent() { ShowTopicHelp(this, ClientFrame ? ListHelpTopic(ClientFrame->ObjectKind) : 0); }

void TFoView::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_AMR_GLOBALDETAILSLOG: GlobalLogChanged(msg, lsDetail); return;
        case WM_AMR_GLOBALRESULTSLOG:
            GlobalLogChanged(msg, lsBasic);
            // Lets the pane repaint at once, even if the main thread is in the middle of longer
            // work. Other waiting events are handled here too, so state may have changed on
            // return.
            QCoreApplication::processEvents();
            return;
        case WM_AMR_GLOBALDETAILSLOGRESET:
        case WM_AMR_GLOBALRESULTSLOGRESET: GlobalLogReset(); return;
        case WM_AMR_UNREADCOUNTSCHANGED: UpdateUnreadCaptions(); return;
        // Leaves the switch instead of returning: the day limits in the captions are refreshed
        // here, and the common part still passes the message to an archive page.
        case WM_AMR_OPTIONSCHANGED: UpdateUnreadCaptions(); break;
        default: break;
    }
    TFoCommonView::AMRMessage(msg, wParam, lParam);
}

}  // namespace ui
