/*
 * Shows the channels in a grid and runs the commands on them: edit, delete, set up, read, export,
 * scan and the driver's extended functions. The grid's query is built from the chosen extra
 * columns and filter_, and is rebuilt when either changes. Edit, setup and extended functions work
 * on the focused row, the other row commands on the whole selection, and UpdateFrameActions
 * enables the actions to match. Some commands also depend on entry points registered elsewhere, so
 * the actions are updated again when that registry changes. The menu of extended functions is
 * filled from the focused channel's driver each time it opens.
 */
#include "host/ui/channels/Fr_Chn.h"

#include <QAction>
#include <QMenu>
#include <QThread>
#include <cstdio>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "framework/Un_ParamsDescription.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/lists/Un_ChannelQuery.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/frames/Di_AddColSel.h"
#include "host/ui/channels/Fo_ChnDetail.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "host/ui/channels/Un_ListCommands.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

namespace {

// Shows each log line of an extended function in an information box.
void ShowLogLine(void* object, const char16_t* text) {
    auto* owner = static_cast<QWidget*>(object);
    const QString line = QString::fromStdString(mrapi::ReadSetupText(text));
    // A box may only be shown on the widget's own thread. From another thread the call is queued
    // there; the text is already copied into line, so the caller's buffer need not outlive this
    // call.
    if (QThread::currentThread() == owner->thread())
        ShowBox(owner, TBoxKind::Information, line);
    else
        QMetaObject::invokeMethod(
            owner, [owner, line] { ShowBox(owner, TBoxKind::Information, line); }, Qt::QueuedConnection);
}

}  // namespace

TFrChn::TFrChn(QWidget* dockPanel, TAMRObjectKind kind)
    : TAMRMainGridFrame(dockPanel, kind), DmChn(new TDmChn(DmMain->DbMain(), this)) {
    SetDataSource(&DmChn->DSChn);
    cxGridDBTableView->KeyFieldNames = "ID_CHN";
    AcViewDetail->setEnabled(true);

    AcInsert = NewFrameAction("&New channel...", "AcInsert");
    AcInsert->setEnabled(true);
    AcEdit = NewFrameAction("&Edit channel...", "AcEdit");
    AcReadOnceDefault =
        NewFrameAction("&Read selected channel(s) using default settings", "AcReadOnceDefault");
    AcReadOnceWithSpec =
        NewFrameAction("Read selected channel(s) with task specifications", "AcReadOnceWithSpec");
    AcReadOnce = NewFrameAction("&Read once", "AcReadOnce");
    auto* readMenu = new QMenu(this);
    readMenu->addAction(AcReadOnceDefault);
    readMenu->addAction(AcReadOnceWithSpec);
    AcReadOnce->setMenu(readMenu);
    AcReadOnce->setEnabled(true);
    // Triggering the button itself reads with default settings; its menu offers both ways.
    connect(AcReadOnce, &QAction::triggered, AcReadOnceDefault, &QAction::trigger);
    AcSetup = NewFrameAction("&Set up channel...", "AcSetup");
    AcQuickExport = NewFrameAction("&Quick export set", "AcQuickExport");
    AcScanChannels = NewFrameAction("S&can channel(s)", "AcScanChannels");
    AcExtFunc = NewFrameAction("E&xtended functions", "AcExtFunc");
    MenuExtFunc = new QMenu(this);
    MenuExtFunc->setObjectName("MenuExtFunc");
    AcExtFunc->setMenu(MenuExtFunc);
    AcAddFChooser = NewFrameAction("Additional Field Chooser...", "AcAddFChooser");
    AcAddFChooser->setEnabled(true);

    connect(AcInsert, &QAction::triggered, this,
            [this] { TFoAMRDetail::ShowDetail<TFoChnDetail>(QVariant(), Folder(), this); });
    connect(AcEdit, &QAction::triggered, this, [this] { Edit(); });
    connect(cxGridDBTableView, &QAbstractItemView::doubleClicked, this, [this] { Edit(); });
    connect(AcReadOnceDefault, &QAction::triggered, this, [this] { ReadOnce(false); });
    connect(AcReadOnceWithSpec, &QAction::triggered, this, [this] { ReadOnce(true); });
    connect(AcSetup, &QAction::triggered, this, [this] { Setup(); });
    connect(AcQuickExport, &QAction::triggered, this, [this] { QuickExport(); });
    connect(AcScanChannels, &QAction::triggered, this, [this] { ScanChannels(); });
    // The entries belong to the driver of the focused channel, so they cannot be built once in
    // advance.
    connect(MenuExtFunc, &QMenu::aboutToShow, this, [this] { FillExtendedFunctions(); });
    connect(AcAddFChooser, &QAction::triggered, this, [this] { ChooseColumns(); });
    // An entry point may be registered after this frame is built, and the actions that need it
    // must then become available.
    connect(&TEntryPoints::Instance(), &TEntryPoints::Changed, this, [this] { UpdateActions(); });

    TBGroupItem = {AcInsert, AcEdit, AcReadOnce, AcExtFunc, AcSetup, AcQuickExport, AcScanChannels};
    TBGroupItemPopup = {AcInsert,           AcEdit,  nullptr,      AcReadOnceDefault,
                        AcReadOnceWithSpec, nullptr, AcSetup,      AcQuickExport,
                        AcScanChannels,     nullptr, AcAddFChooser};
    PMGridContent->addAction(AcInsert);
    PMGridContent->addAction(AcEdit);
    PMGridContent->addAction(AcEditDelete);
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcReadOnceDefault);
    PMGridContent->addAction(AcReadOnceWithSpec);
    PMGridContent->addSeparator();
    PMGridContent->addAction(AcSetup);
    PMGridContent->addAction(AcQuickExport);
    PMGridContent->addAction(AcScanChannels);
}

TFrChn::~TFrChn() = default;

void TFrChn::InitFrame() {
    LoadExtraColumns(*cxGridDBTableView, RegistryKey(),
                     [this](const std::vector<std::string>& names) { return BuildChannelQuery(names); });
    TAMRMainGridFrame::InitFrame();
    UpdateActions();
}

std::string TFrChn::Folder() const { return DmChn->Db.Directory().string(); }

// The engine:: qualifier is required: inside the class the plain name finds this member instead of
// the free function.
engine::TPagedSql TFrChn::BuildChannelQuery(const std::vector<std::string>& names) const {
    return engine::BuildChannelQuery(names, filter_);
}

void TFrChn::SetFilter(int filter) {
    // Must be set before the columns are loaded, because BuildChannelQuery reads filter_ when the
    // query text is made.
    filter_ = filter;
    LoadExtraColumns(*cxGridDBTableView, RegistryKey(),
                     [this](const std::vector<std::string>& names) { return BuildChannelQuery(names); });
    // Comes after the columns are reloaded, so that the saved layout is applied to the new set of
    // columns.
    RestoreGridLayout(*cxGrid, RegistryKey());
    UpdateActions();
}

void TFrChn::ApplyChosenColumns(const std::vector<std::string>& names) {
    ApplyExtraColumns(names, *cxGridDBTableView,
                      [this](const std::vector<std::string>& n) { return BuildChannelQuery(n); });
    SaveExtraColumns(names, RegistryKey());
}

void TFrChn::ChooseColumns() {
    const std::string names = GetParamNamesCommaText(DmChn->Db, kSqlChnGridCnf);
    TDiAddColSel::Execute(
        this, *cxGridDBTableView,
        [this](QWidget*, const std::vector<std::string>& chosen) { ApplyChosenColumns(chosen); }, names);
}

void TFrChn::UpdateFrameActions() {
    const int selected = GetSelectedRecordCount(*cxGridDBTableView);
    TEntryPoints& entries = TEntryPoints::Instance();
    // While tasks run, only setup and extended functions are forced off here; the other actions
    // keep the state they had. Otherwise one selected row is enough for each, and reading with
    // specifications, scanning and quick export also need their entry points, the export two of
    // them.
    if (!TasksRunning) {
        const bool any = selected > 0;
        for (QAction* a : {AcEdit, AcEditDelete, AcSetup, AcExtFunc, AcReadOnceDefault}) a->setEnabled(any);
        AcReadOnceWithSpec->setEnabled(any && entries.Has(ep::kAskReadingSpecification));
        AcScanChannels->setEnabled(any && entries.Has(ep::kShowMeterScanWizard));
        AcQuickExport->setEnabled(any && entries.Has(ep::kCreateQuickExportSet) &&
                                  entries.Has(ep::kShowExportSet));
    } else {
        AcSetup->setEnabled(false);
        AcExtFunc->setEnabled(false);
    }
    // These three act on the focused row alone, which would be unclear with several rows selected.
    // With three rows and no tasks running, delete and default reading stay enabled while these go
    // off.
    if (selected >= 2)
        for (QAction* a : {AcEdit, AcSetup, AcExtFunc}) a->setEnabled(false);
}

void TFrChn::ShowDetailPane() {
    // The pane is created at its first showing and used again afterwards.
    if (!DetailPane()) SetDetailPane(TAMRDetailFrame::Create<TFrDetMst>(this, kDetMstChannel));
    TAMRMainGridFrame::ShowDetailPane();
}

void TFrChn::Edit() {
    const QVariant key = FocusedKey();
    // A double click also ends up here, and does nothing when no record has the focus.
    if (!key.isValid()) return;
    TFoAMRDetail::ShowDetail<TFoChnDetail>(key, Folder(), this);
}

void TFrChn::DeleteSelected() {
    if (!ShowBox(this, TBoxKind::Question, "Delete selected channel(s)?")) return;
    std::vector<std::int64_t> keys;
    // The keys are collected before the deletion and narrowed by ToIds to the 32-bit ids the
    // engine works with.
    GetSelectedKeys(keys);
    {
        TWaitCursor wait;
        TListDeleteUi ui(this);
        DeleteChannels(ToIds(keys), DmChn->Db, false, ui);
    }
    // Runs after the block above has ended, so the wait cursor is already gone.
    RefreshAll();
}

void TFrChn::Setup() {
    const QVariant key = FocusedKey();
    if (!key.isValid()) return;
    const std::int64_t id = KeyToId(key);
    try {
        TListSetupUi ui(this);
        // Only a true result is announced to the main form; the list is refreshed in any case.
        if (SetupChannel(DmChn->Db, static_cast<std::int32_t>(id), ui))
            PostMainFormMessage(WM_AMR_SETUPCHANGED, okChannels, id);
    } catch (const std::exception& e) {
        // Refreshes before the error is shown, so the list behind the message is current; the
        // return then avoids a second refresh.
        RefreshAll();
        HandleWindowError(this, e);
        return;
    }
    RefreshAll();
}

void TFrChn::ReadOnce(bool askSettings) {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    ReadOnceOnDemand(DmChn->Db, keys, 2, askSettings);
}

void TFrChn::QuickExport() {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    ShowQuickExportSet(Folder(), 1, keys);
}

void TFrChn::ScanChannels() {
    std::vector<std::int64_t> keys;
    GetSelectedKeys(keys);
    const auto scan =
        TEntryPoints::Instance().Get<void(const std::vector<std::int32_t>&)>(ep::kShowMeterScanWizard);
    // The entry point is tested again here, since a disabled action alone does not guarantee that
    // it is still registered.
    if (scan && !keys.empty()) scan(ToIds(keys));
}

std::int32_t TFrChn::FocusedDriverId() const {
    const int row = cxGridDBTableView->FocusedRow();
    // No focused row, a group row and an empty field all give 0, meaning no driver.
    if (row < 0 || DmChn->DSChn.IsGroupRow(row)) return 0;
    const QVariant v = DmChn->DSChn.FieldValue(DmChn->DSChn.RowValues(row), "DRIVER_ID");
    return v.isValid() && !v.isNull() ? v.toInt() : 0;
}

void TFrChn::FillExtendedFunctions() {
    MenuExtFunc->clear();
    if (FocusedKey().isValid()) {
        const std::int32_t driverId = FocusedDriverId();
        try {
            // The driver is held only while its lists are read. Captions and export names are
            // copied into the menu, so the entries stay usable after the release.
            TModuleHandle module = AcquireDriver(ApplicationWindowHandle(), driverId, 0);
            if (!module) {
                char text[160];
                // Pads the id to four hexadecimal digits: 26 appears as $001A.
                std::snprintf(text, sizeof text,
                              "Driver with id $%.4X is not completely installed. Contact driver supplier.",
                              static_cast<unsigned>(driverId));
                throw mrapi::EMrapiError(text);
            }
            // Releases the driver on every way out of this block, including the break below and an
            // exception thrown while reading the lists.
            struct TRelease {
                TModuleHandle m;
                ~TRelease() { ReleaseDriver(m); }
            } release{module};
            // Asks for group 0, then group 1. A failed call ends the loop, so a driver failing on
            // group 0 is not asked for group 1, but entries already added remain.
            for (int group = 0; group <= 1; ++group) {
                std::vector<char16_t> list(kMrapiExtendedListUnits, 0);
                if (!MrapiGetExtendedFunctionsOfModule(module, static_cast<std::uint8_t>(group), list.data()))
                    break;
                const std::vector<std::string> items =
                    mrapi::ReadCommaText(mrapi::ReadSetupText(list.data(), kMrapiExtendedListUnits));
                // The list alternates caption and export name. Five items give entries from 0 and
                // 2, and the unpaired fifth is ignored. Comparing i + 1 with the size also keeps
                // an empty list out, where size() - 1 would wrap around.
                for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                    if (i == 0) MenuExtFunc->addSeparator();
                    QAction* item = MenuExtFunc->addAction(QString::fromStdString(items[i]));
                    item->setObjectName(QString::fromStdString(items[i + 1]));
                    item->setData(group);
                    // Captured by value, because items is gone by the time the entry is clicked.
                    const std::string exportName = items[i + 1];
                    connect(item, &QAction::triggered, this,
                            [this, exportName, group] { CallExtendedFunction(exportName, group); });
                }
            }
        } catch (const std::exception& e) {
            // Drops entries added before the failure; the return leaves the menu empty, without
            // the placeholder below.
            MenuExtFunc->clear();
            ShowBox(this, TBoxKind::Error, QString::fromStdString(e.what()));
            return;
        }
    }
    // Also reached without a focused record. Separators do not count as functions, so a menu
    // holding nothing else gets the placeholder, which has no handler.
    bool any = false;
    for (QAction* a : MenuExtFunc->actions()) any |= !a->isSeparator();
    if (!any) {
        MenuExtFunc->clear();
        MenuExtFunc->addAction("No extended function is available");
    }
}

void TFrChn::CallExtendedFunction(const std::string& exportName, int group) {
    const QVariant key = FocusedKey();
    if (!key.isValid()) return;
    const std::int32_t driverId = FocusedDriverId();
    const std::string setup = LoadChannelSetup(static_cast<std::int32_t>(KeyToId(key)), DmChn->Db);
    // Functions of group 1 need a stored setup; those of group 0 also run on a channel not
    // configured yet.
    if (group == 1 && setup.empty()) {
        ShowBox(this, TBoxKind::Error, "Channel must be configured before you call extended function.");
        return;
    }
    // Both buffers start zeroed. The channel's receives the stored setup and the meter's stays an
    // empty text, as no meter is involved. Nothing is written back to the database from them after
    // the call.
    std::vector<char16_t> channel(kMrapiSetupBufferUnits, 0), meter(kMrapiSetupBufferUnits, 0);
    mrapi::WriteSetupText(channel.data(), setup);
    try {
        // The frame is passed along as the object that ShowLogLine gets back with each line and
        // uses as owner of its boxes.
        MrapiCallExtendedFunction(driverId, 0, exportName, channel.data(), meter.data(),
                                  {&ShowLogLine, this});
    } catch (const std::exception& e) {
        HandleWindowError(this, e);
    }
}

void TFrChn::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_AMR_CHANNELADDED) {
        // One refresh shows every channel added so far, so further queued messages of this kind
        // are dropped first. The focus then goes to the channel whose id came with this message.
        RemovePendingMessages(static_cast<QObject*>(this), WM_AMR_CHANNELADDED);
        RefreshKeepingFocus(*cxGridDBTableView);
        LocateKey(QVariant(static_cast<qlonglong>(lParam)));
        return;
    }
    TAMRMainGridFrame::AMRMessage(msg, wParam, lParam);
}

void RegisterChannelsFrameClass() {
    // Ties the okChannels kind to this frame; the creator's last argument is not used.
    RegisterFrameClass(okChannels, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrChn>(panel, kind);
    });
}

}  // namespace ui
