/*
 * Scans selected channels for meters, one channel per turn of the shared step machine, and stores
 * the meters and readouts that the drivers report. FillGrid loads the channels into rows_; grid
 * cells and entries carry an index into that vector, so it must run before a selection is made or
 * entries are built. StartEntry acquires the channel's driver and hands it the callbacks, and
 * EndEntry stops the scan and releases the driver. The callbacks enter through TScanTurn::Run into
 * MeterFound and MeterReadout, which write through dm_ and the logs and tell the window by posted
 * messages. Both ways to open the wizard hold a TScanPause around it.
 */
#include "host/wizards/scan/Di_MtrCnfWzr.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>

#include "framework/Un_MrapiStrings.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/logs/Un_LogReadout.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/archives/Un_Receiver.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"

namespace wizards {

using namespace engine;

namespace {

// Holds the index into rows_. The entry state sits at Qt::UserRole + 1, so the two do not
// overwrite each other on an entry.
constexpr int kRowRole = Qt::UserRole;

// A null pointer from the driver reads as an empty string, here and in ReadShort.
std::string ReadText(const char16_t* text) { return text ? mrapi::ReadSetupText(text) : std::string(); }
std::string ReadShort(const std::uint8_t* s) { return s ? mrapi::ReadShortStringPtr(s) : std::string(); }

// Copies the driver's arguments into strings before entering the turn, so the turn's lock is held
// only for the lookup and the storing. The cast to TDiMtrCnfWzr holds because StartEntry of this
// class is what passes this callback to a driver.
void OnMeterFound(void* object, const char16_t* meterSetup, const char16_t* meterSetupDescription,
                  std::int32_t meterType, const std::uint8_t* meterId, const std::uint8_t* customerId,
                  const std::uint8_t* summary, const char16_t* siteFields) {
    TFoundMeter meter;
    meter.meterSetup = ReadText(meterSetup);
    meter.meterSetupDescription = ReadText(meterSetupDescription);
    meter.meterType = meterType;
    meter.meterId = ReadShort(meterId);
    meter.customerId = ReadShort(customerId);
    meter.summary = ReadShort(summary);
    meter.siteFields = ReadText(siteFields);
    static_cast<TScanTurn*>(object)->Run([&](TScanWizard& w) { static_cast<TDiMtrCnfWzr&>(w).MeterFound(meter); });
}

// A null readout is dropped and the turn goes on. The record is passed by reference, which is
// enough because the work is done inside this call.
void OnMeterReadout(void* object, std::int32_t meterRequestId, const TMrapiMeterReadout* readout) {
    if (!readout) return;
    static_cast<TScanTurn*>(object)->Run(
        [&](TScanWizard& w) { static_cast<TDiMtrCnfWzr&>(w).MeterReadout(meterRequestId, *readout); });
}

}  // namespace

TScanPause::TScanPause() {
    PauseScheduler([] { QCoreApplication::processEvents(); });
    try {
        TReceiverThread::PauseReceivers();
        receivers_ = true;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the scheduler has
        // to be resumed here or it would stay paused.
        ResumeScheduler();
        throw;
    }
}

TScanPause::~TScanPause() {
    if (receivers_) TReceiverThread::ResumeReceivers();
    ResumeScheduler();
}

TDiMtrCnfWzr::TDiMtrCnfWzr(const std::filesystem::path& databaseFolder, bool showTaskBox, bool announce,
                           QWidget* parent)
    : TScanWizard(databaseFolder,
                  {"Meter scanning wizard",
                   "Now you can see a list of all channels. All selected channels will be scanned for meters. You "
                   "can select or unselect the channels by clicking on them in the list or using the Shift or Ctrl "
                   "keys.",
                   "Channels:", "Channels:",
                   "Running scan. Results of the scan are displayed below. \"Skip\" ends the scan of the current "
                   "channel and goes on with the next one; \"Skip all\" ends the scan of every channel.",
                   "Launch task setup wizard", "mtrscan.log", "meters", WM_AMR_METERSCANSTEP, true},
                  parent),
      dm_(std::make_unique<TDmMtrCnfWzr>(databaseFolder)),
      showTaskBox_(showTaskBox),
      announce_(announce) {
    setObjectName("DiMtrCnfWzr");
    Grid->setColumnCount(8);
    Grid->setHorizontalHeaderLabels({"Id", "Name", "Description", "Driver id", "Driver", "Setup", "Active", "Setup text"});
    // Id, Driver id and Setup text are filled but hidden. The column order must match the cells
    // list in FillGrid.
    for (int c : {0, 3, 7}) Grid->setColumnHidden(c, true);
    Entries->setHeaderLabels({"Name", "Description", "Driver", "Setup", "Active"});
}

TDiMtrCnfWzr::~TDiMtrCnfWzr() {
    // Must run here and not in the base destructor: by then the EndEntry override and dm_, which a
    // running callback uses, would already be gone.
    Shutdown();
    // The scan stored as the only writer; the next task run reads afresh.
    ResetReadoutStoreCache();
    ui::StoreGridLayout(Grid->horizontalHeader(), "TDiMtrCnfWzr");
}

void TDiMtrCnfWzr::FillGrid(bool selectAll, const TDmMtrCnfWzr::TCanScan& canScan) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        rows_ = dm_->LoadChannels(canScan);
    } catch (const std::exception&) {
        // A failed load leaves no channels behind, and the wait cursor is taken back before the
        // exception goes on, since each override needs its own restore.
        rows_.clear();
        QApplication::restoreOverrideCursor();
        throw;
    }
    Grid->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const TScanChannelRow& row = rows_[static_cast<std::size_t>(r)];
        const QStringList cells = {QString::number(row.id),
                                   QString::fromStdString(row.name),
                                   QString::fromStdString(row.description),
                                   QString::number(row.driverId),
                                   QString::fromStdString(row.driver),
                                   QString::fromStdString(row.setupSummary),
                                   row.active ? "Yes" : "No",
                                   QString::fromStdString(row.setupText)};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setData(kRowRole, r);
            Grid->setItem(r, c, item);
        }
    }
    // Comes before the selection is set, because making a cell current can also change the
    // selection. Column 1 is used since column 0 is hidden.
    if (Grid->rowCount() > 0) Grid->setCurrentCell(0, 1);
    if (selectAll) Grid->selectAll();
    else Grid->clearSelection();
    ui::RestoreGridLayout(Grid->horizontalHeader(), "TDiMtrCnfWzr");
    QApplication::restoreOverrideCursor();
    UpdateCommands();
}

// Replaces the selection with the rows of the given channels. Ids without a row are ignored and
// repeated ids do no harm: with channels 3, 5 and 7 loaded, the ids 7, 9, 7 select just the row of
// channel 7.
void TDiMtrCnfWzr::SelectChannels(const std::vector<std::int32_t>& ids) {
    Grid->clearSelection();
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
        if (std::find(ids.begin(), ids.end(), rows_[static_cast<std::size_t>(r)].id) != ids.end())
            Grid->selectionModel()->select(Grid->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    UpdateCommands();
}

void TDiMtrCnfWzr::BuildEntries() {
    std::vector<int> rows;
    for (const QModelIndex& i : Grid->selectionModel()->selectedRows()) rows.push_back(i.row());
    // The selection model promises no row order, so sorting makes the scan follow the grid. If
    // rows 4, 1 and 2 are selected, entries 0, 1 and 2 carry rows 1, 2 and 4, and StartEntry(2)
    // reads rows_[4].
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
        const TScanChannelRow& row = rows_[static_cast<std::size_t>(r)];
        auto* item = new QTreeWidgetItem(Entries, {QString::fromStdString(row.name),
                                                   QString::fromStdString(row.description),
                                                   QString::fromStdString(row.driver),
                                                   QString::fromStdString(row.setupSummary),
                                                   row.active ? "Yes" : "No"});
        item->setData(0, kRowRole, r);
    }
}

// Returns false only when the driver cannot be acquired, while nothing is held yet. Once module_
// is set it returns true even if the scan does not start, because EndEntry must still release the
// driver.
bool TDiMtrCnfWzr::StartEntry(int index) {
    const int r = Entries->topLevelItem(index)->data(0, kRowRole).toInt();
    const TScanChannelRow& row = rows_[static_cast<std::size_t>(r)];
    TModuleHandle module = nullptr;
    try {
        module = AcquireDriver(ApplicationWindowHandle(), row.driverId, 0);
    } catch (const std::exception&) {
        module = nullptr;
    }
    if (module == nullptr) return false;
    module_ = module;
    // Set before the scan starts: the driver's thread may report a meter before the start call
    // returns, and MeterFound files it under channelId_.
    channelId_ = row.id;
    scanId_ = 0;
    std::vector<char16_t> setup(kMrapiSetupBufferUnits, 0);
    mrapi::WriteSetupText(setup.data(), row.setupText);
    TScanTurn* turn = turn_.get();
    std::int32_t id = -1;
    try {
        id = MrapiRunScanOfMeters(module, setup.data(), {&OnMeterFound, turn}, {&TScanTurn::OnScanState, turn},
                                  {&OnMeterReadout, turn}, {&TScanTurn::OnLog, turn});
    } catch (const std::exception&) {
        id = -1;
    }
    // An exception and a negative id are handled alike. The end is reported through the turn, the
    // way a driver reports it, so the entry finishes by the usual path.
    if (id < 0) {
        SetEntryState(index, TEntryState::Failed);
        turn->Run([](TScanWizard& w) { w.ScanState(ssEnded, "Driver does not support scan meters function."); });
    } else {
        scanId_ = id;
    }
    return true;
}

void TDiMtrCnfWzr::EndEntry(bool stop) {
    // The stop needs the module, so it comes before the release. A scanId_ of 0 means there is no
    // scan to stop, as after a failed start.
    if (stop && scanId_ > 0) MrapiStopScanOfMeters(module_, scanId_);
    ReleaseDriver(module_);
    module_ = nullptr;
    scanId_ = 0;
}

void TDiMtrCnfWzr::AnnounceStart() {
    ChBLaunch->setVisible(showTaskBox_);
    if (announce_ && ui::CurrentView) ui::PostAMRMessage(ui::CurrentView, WM_AMR_SELECTFOLDER, okMeters, 0);
}

void TDiMtrCnfWzr::WroteSummary() {
    auto logs = GetLogFileManager();
    // A negative handle means the wizard has no log of its own, so there is nothing to add to.
    if (!logs || logHandle_ < 0) return;
    const std::uint32_t colour = LogColour(ceTaskInfo);
    logs->WriteLine(logHandle_, lsBasic, colour, "Readout done.");
    logs->WriteLine(logHandle_, lsBasic, colour, kLogSeparator);
    RefreshLog(lsBasic);
}

// Runs on the driver's thread under the turn's lock. The meter is counted as detected before the
// lookup, so three reports with one known meter give detected 3, existing 1, added 2. If AddMeter
// throws, only detected has risen and Run turns the failure into a red line.
void TDiMtrCnfWzr::MeterFound(const TFoundMeter& meter) {
    ++Progress().detected;
    if (dm_->FindMeter(meter.meterId)) {
        ++Progress().existing;
        Progress().Append("  Meter is already in the database, Meter ID=" + meter.meterId, 0);
    } else {
        const std::int64_t id = dm_->AddMeter(channelId_, meter);
        ++Progress().added;
        Progress().Append("  Meter has been added, Meter ID=" + meter.meterId, 0);
        Post(WM_AMR_METERADDED, 0, static_cast<std::intptr_t>(id));
    }
    Post(WM_AMR_WIZARDPROGRESSLOG, 0, 0);
}

void TDiMtrCnfWzr::MeterReadout(std::int32_t meterRequestId, const TMrapiMeterReadout& readout) {
    // The store converts the values in place; the driver's record stays as it was.
    auto copy = std::make_unique<TMrapiMeterReadout>(readout);
    // The result lines come back through the lambda to WriteResult.
    dm_->StoreReadout(*copy, module_, scanId_, meterRequestId,
                      [this](const std::string& line, std::uint32_t colour, bool notify) {
                          WriteResult(line, colour, notify);
                      });
}

// Writes the line to the wizard's log and to the global log, each only if it is open. The notify
// flag holds back only the message to the wizard's window; the main form is told of every line in
// the global log.
void TDiMtrCnfWzr::WriteResult(const std::string& line, std::uint32_t colour, bool notify) {
    auto logs = GetLogFileManager();
    if (!logs) return;
    if (logHandle_ >= 0) {
        logs->WriteLine(logHandle_, lsBasic, colour, line);
        if (notify) Post(WM_AMR_WIZARDRESULTSLOG, 0, 0);
    }
    if (GlobalLogHandle() != -1) {
        logs->WriteLine(GlobalLogHandle(), lsBasic, colour, line);
        PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    }
}

bool TDiMtrCnfWzr::Execute(bool showTaskBox) {
    if (!DmMain) return false;
    // Declared before the wizard so that it is destroyed after it: the wizard's destructor ends a
    // running turn and resets the readout cache while the scheduler and receivers are still
    // paused.
    TScanPause pause;
    TDiMtrCnfWzr wizard(DmMain->DbMain().Directory(), showTaskBox, true);
    wizard.FillGrid(true);
    return wizard.exec() == QDialog::Accepted && wizard.ChBLaunch->isChecked();
}

void ShowMeterScanWizard(const std::vector<std::int32_t>& channelIds) {
    if (!DmMain) return;
    TScanPause pause;
    TDiMtrCnfWzr wizard(DmMain->DbMain().Directory(), false, false);
    wizard.FillGrid(false);
    wizard.SelectChannels(channelIds);
    // Leaves the selection page before the window is shown, even if none of the given channels has
    // a row.
    wizard.NextPage(true);
    wizard.exec();
}

namespace {

void RegisterMeterScanWizard() {
    auto& entries = ui::TEntryPoints::Instance();
    entries.Register<bool(bool)>(ui::ep::kMeterScanWizard, [](bool offer) { return TDiMtrCnfWzr::Execute(offer); });
    entries.Register<void(const std::vector<std::int32_t>&)>(
        ui::ep::kShowMeterScanWizard, [](const std::vector<std::int32_t>& ids) { ShowMeterScanWizard(ids); });
}

// The comma expression runs the registration during static initialisation; the value itself is
// only a carrier for that call.
const bool kRegistered = (RegisterMeterScanWizard(), true);

}  // namespace

}  // namespace wizards
