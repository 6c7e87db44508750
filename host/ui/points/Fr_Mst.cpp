/*
 * Runs the actions of the metering-point list: on-demand readings, meter setup, the driver's
 * extended functions, progress check and thresholds. They work on the selected rows or on the
 * focused one, and UpdateFrameActions decides which are enabled. The extended-function menu is
 * rebuilt from the focused meter's driver, and its items carry what ExtFuncClicked later needs to
 * call them. The handlers catch exceptions around their work and pass them to ReportError.
 */
#include "host/ui/points/Fr_Mst.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Dm_Mst.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/definitions/Un_MeterSetup.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/tasks/Un_Scheduler.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"
#include "host/ui/tools/Di_ThPch.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/points/Fr_Rdt.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/frames/Un_GridUtils.h"
#include "platform/Pl_Utf.h"

#include <QAction>
#include <QApplication>
#include <QCursor>

#include <cstdio>

namespace ui {

using namespace engine;

namespace {

// A missing or null field counts as false, the same as a stored 0.
bool BoolOf(const QVariant& v) { return v.isValid() && !v.isNull() && v.toLongLong() != 0; }

// The windows' side of the setup storage: the wait cursor and the error box.
class TSetupUi : public ISetupUserInterface {
public:
    explicit TSetupUi(QWidget* parent) : parent_(parent) {}
    // Qt stacks override cursors, so each BeginWait needs its own EndWait or the wait cursor
    // stays.
    void BeginWait() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndWait() override { QApplication::restoreOverrideCursor(); }
    void ShowError(const std::string& message) override {
        ShowBox(parent_, TBoxKind::Error, QString::fromStdString(message));
    }

private:
    QWidget* parent_;
};

// The log callback is a plain function and its context pointer is unused, so the line goes to a
// static method that shows a box without a parent. A null text shows as an empty line.
void LogLine(void*, const char16_t* text) {
    TFrMst::ShowLogLine(QString::fromStdU16String(text ? std::u16string(text) : std::u16string()));
}

}  // namespace

void TFrMst::ShowLogLine(const QString& line) { ShowBox(nullptr, TBoxKind::Information, line); }

TFrMst::TFrMst(QWidget* dockPanel, TAMRObjectKind kind, TDbConnection& db) : TFrReadersMst(dockPanel, kind, db) {
    AcReadOnceDefault = NewFrameAction("&Read selected meter(s) using default settings");
    AcReadOnceWithSpec = NewFrameAction("Read selected meter(s) with task specifications");
    AcExtFunc = NewFrameAction("E&xtended Functions");
    TBExtFunc = new QMenu(this);
    TBExtFunc->setObjectName("TBExtFunc");
    AcExtFunc->setMenu(TBExtFunc);
    AcSetup = NewFrameAction("&Set up meter...");
    AcProgress = NewFrameAction("&Progress check");
    AcThresholds = NewFrameAction("&Thresholds");
    TBGroupItem << nullptr << AcReadOnceDefault << AcReadOnceWithSpec << AcExtFunc << AcSetup << AcProgress
                << AcThresholds;
    PMGridContent->addSeparator();
    PMGridContent->addActions({AcReadOnceDefault, AcReadOnceWithSpec, AcSetup, AcProgress, AcThresholds});

    connect(AcReadOnceDefault, &QAction::triggered, this, [this] { ReadOnce(false); });
    connect(AcReadOnceWithSpec, &QAction::triggered, this, [this] { ReadOnce(true); });
    connect(AcSetup, &QAction::triggered, this, [this] { SetupFocused(); });
    // The items depend on the meter focused at that moment, so the menu is refilled whenever it is
    // about to open.
    connect(TBExtFunc, &QMenu::aboutToShow, this, [this] { BuildExtFuncMenu(); });
    connect(AcExtFunc, &QAction::triggered, this, [this] { BuildExtFuncMenu(); });
    connect(AcProgress, &QAction::triggered, this, [this] { ThresholdsOrProgress(0); });
    connect(AcThresholds, &QAction::triggered, this, [this] { ThresholdsOrProgress(1); });

    // Under the warning filter the data rows share one style and their flags are not read.
    // Otherwise the four flags choose it. Group rows, and rows drawn while DmStyles is null, get
    // no style of their own.
    model_->RowStyle = [this](const TDbGridModel& m, int row) -> const TcxStyle* {
        if (!DmStyles || m.IsGroupRow(row)) return nullptr;
        if (filter_ == mlfActiveWithWarning) return &DmStyles->cxStyleMeterWarning;
        const std::vector<TDbValue> r = m.RowValues(row);
        return DmStyles->GetMeterRowStyle(BoolOf(m.FieldValue(r, "ACTIVE")), BoolOf(m.FieldValue(r, "CHN_ERROR")),
                                          BoolOf(m.FieldValue(r, "ST_ERROR")), BoolOf(m.FieldValue(r, "RMTVISIBLE")));
    };
}

// The base frame sets its own actions first. The rest depends on the number of selected rows, on
// running tasks, and on whether the dialog that asks for reading settings is registered.
void TFrMst::UpdateFrameActions() {
    TFrReadersMst::UpdateFrameActions();
    const int selected = GetSelectedRecordCount(*cxGridDBTableView);
    const bool wizardThere = TEntryPoints::Instance().Has(ep::kAskReadingSpecification);
    if (TasksRunning) {
        for (QAction* a : {AcSetup, AcExtFunc, AcProgress, AcThresholds}) a->setEnabled(false);
        if (selected > 1) {
            AcReadOnceDefault->setEnabled(true);
            AcReadOnceWithSpec->setEnabled(wizardThere);
        }
        return;
    }
    if (selected == 0) {
        for (QAction* a : {AcReadOnceDefault, AcReadOnceWithSpec, AcSetup, AcExtFunc, AcProgress, AcThresholds})
            a->setEnabled(false);
    } else if (selected == 1) {
        for (QAction* a : {AcSetup, AcExtFunc, AcProgress, AcThresholds}) a->setEnabled(true);
        const std::vector<TDbValue> focused = FocusedRowValues();
        // For a single row the read actions also need RMTVISIBLE to be set; for several rows that
        // flag is not looked at here.
        const bool readable = !focused.empty() && BoolOf(model_->FieldValue(focused, "RMTVISIBLE"));
        AcReadOnceDefault->setEnabled(readable);
        AcReadOnceWithSpec->setEnabled(readable && wizardThere);
    } else {
        AcSetup->setEnabled(false);
        AcExtFunc->setEnabled(false);
        for (QAction* a : {AcReadOnceDefault, AcProgress, AcThresholds}) a->setEnabled(true);
        AcReadOnceWithSpec->setEnabled(wizardThere);
    }
}

void TFrMst::ReportError(const std::exception& e) {
    if (ExceptionHandling) ExceptionHandling->WriteToLog(e.what());
    ShowBox(this, TBoxKind::Error, QString::fromUtf8(e.what()));
}

// Makes one task for the whole selection. Without askSettings the fixed defaults are used; with
// it, the user's choice supplies the readout type, three modes and the retry count.
void TFrMst::ReadOnce(bool askSettings) {
    std::vector<std::int64_t> ids;
    GetSelectedMeterIds(ids, true);
    try {
        if (!askSettings) {
            CreateReadingOnDemandTask(db_, ids, 1, 0, 1, 0, 0, 0, 1);
            return;
        }
        const std::optional<TReadingChoice> reading =
            AskReadingChoice(std::vector<std::int32_t>(ids.begin(), ids.end()), 1);
        // No choice came back, so no task is created.
        if (!reading) return;
        CreateReadingOnDemandTask(db_, ids, 1, reading->readoutType, reading->modes[0], reading->modes[1],
                                  reading->modes[2], reading->retryCount, 1);
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

void TFrMst::SetupFocused() {
    const QVariant key = FocusedKey();
    if (!key.isValid()) return;
    bool ok = false;
    const std::int32_t id = static_cast<std::int32_t>(key.toLongLong(&ok));
    // A key that does not convert to a number becomes point -1.
    const std::int32_t point = ok ? id : -1;
    try {
        TSetupUi ui(this);
        // The main form is told only when SetupMeter returns true.
        if (SetupMeter(db_, point, ui)) PostMainFormMessage(WM_AMR_SETUPCHANGED, okMeters, point);
    } catch (const std::exception& e) {
        ReportError(e);
    }
    // Reached after an exception too, so the list is reloaded whatever the outcome.
    RefreshAll();
}

// Asks the focused meter's driver for its functions and turns them into menu items. With no
// focused row, no driver, no functions or an error, the menu gets a single placeholder entry
// instead.
void TFrMst::BuildExtFuncMenu() {
    TBExtFunc->clear();
    bool added = false;
    const QVariant key = FocusedKey();
    if (key.isValid()) {
        try {
            bool ok = false;
            const std::int32_t id = static_cast<std::int32_t>(key.toLongLong(&ok));
            const std::int32_t driver = GetMeterDriverId(ok ? id : -1, db_);
            if (driver != 0) {
                const TModuleHandle module = AcquireDriver(reinterpret_cast<std::intptr_t>(window()), driver, 0);
                if (!module) {
                    char text[128];
                    // The id is printed as at least four hex digits: driver 26 appears as $001a.
                    std::snprintf(text, sizeof text,
                                  "Driver with id $%.4x is not completely installed. Contact driver supplier.",
                                  static_cast<unsigned>(driver));
                    throw mrapi::EMrapiError(text);
                }
                // Releases the driver on every way out of the block, including an exception while
                // the list is parsed.
                struct TRelease {
                    TModuleHandle m;
                    ~TRelease() { ReleaseDriver(m); }
                } release{module};
                // Group 0 is asked before group 2, and a failed call ends the loop: if group 0
                // fails, group 2 is not asked.
                for (std::uint8_t group : {std::uint8_t(0), std::uint8_t(2)}) {
                    // The buffer starts zeroed, so a text of up to 10000 units stays terminated.
                    std::vector<char16_t> buffer(10001, 0);
                    if (!MrapiGetExtendedFunctionsOfModule(module, group, buffer.data())) break;
                    const std::vector<std::string> items =
                        mrapi::ReadCommaText(platform::Utf16ToUtf8(std::u16string(buffer.data())));
                    // The list holds pairs of caption and function name. Five entries give two
                    // items, from 0/1 and 2/3; the unpaired fifth is skipped.
                    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                        if (i == 0) TBExtFunc->addSeparator();
                        QAction* item = TBExtFunc->addAction(QString::fromStdString(items[i]));
                        // The object name carries the function name and the data its group;
                        // ExtFuncClicked reads both back, as the module handle is released by
                        // then.
                        item->setObjectName(QString::fromStdString(items[i + 1]));
                        item->setData(int(group));
                        connect(item, &QAction::triggered, this, [this, item] { ExtFuncClicked(item); });
                        added = true;
                    }
                }
            }
        } catch (const std::exception& e) {
            ReportError(e);
        }
    }
    if (!added) TBExtFunc->addAction("No extended function is available");
}

void TFrMst::ExtFuncClicked(QAction* item) {
    const QVariant key = FocusedKey();
    if (!key.isValid()) return;
    const std::int32_t point = static_cast<std::int32_t>(key.toLongLong());
    try {
        const TRowSet chn = ReadRows(
            db_.Db(), "SELECT DRIVER_ID, ID_CHN FROM AMRCHN WHERE ID_CHN IN (SELECT ID_CHN FROM AMRMST WHERE ID_MST=?1)",
            {TDbValue(std::int64_t(point))});
        // These values stay when the point has no channel row or the column is null.
        std::int32_t driver = 0, channel = -1;
        if (!chn.rows.empty()) {
            if (const auto* d = std::get_if<std::int64_t>(&chn.rows[0][0])) driver = static_cast<std::int32_t>(*d);
            if (const auto* c = std::get_if<std::int64_t>(&chn.rows[0][1])) channel = static_cast<std::int32_t>(*c);
        }
        const std::string channelSetup = LoadChannelSetup(channel, db_);
        const std::string meterSetup = LoadMeterSetup(point, db_);
        // Functions of group 0 may run without any setup; the others need both the channel and the
        // meter setup stored.
        if (item->data().toInt() != 0) {
            if (channelSetup.empty()) {
                ShowBox(this, TBoxKind::Error, "Channel must be configured before you call extended function.");
                return;
            }
            if (meterSetup.empty()) {
                ShowBox(this, TBoxKind::Error, "Meter must be configured before you call extended function.");
                return;
            }
        }
        // Both strings are kept in locals because the driver call receives bare pointers into
        // them.
        const std::u16string c16 = platform::Utf8ToUtf16(channelSetup), m16 = platform::Utf8ToUtf16(meterSetup);
        MrapiCallExtendedFunction(driver, 0, item->objectName().toStdString(), c16.c_str(), m16.c_str(),
                                  TMrapiLogCallback{&LogLine, nullptr});
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

// Kind 0 opens the progress check, 1 the thresholds, for all selected meters. The list is reloaded
// even after an error.
void TFrMst::ThresholdsOrProgress(int kind) {
    std::vector<std::int64_t> ids;
    GetSelectedMeterIds(ids, true);
    try {
        TDiThPch::Execute(db_, ids, kind, this);
    } catch (const std::exception& e) {
        ReportError(e);
    }
    RefreshAll();
}

// DmMain is looked up when a frame is created, not at registration, so registering may come first;
// while it is null, no frame is made.
void RegisterMeterFrames() {
    RegisterFrameClass(okMeters, [](QWidget* dock, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        if (!DmMain) return nullptr;
        return TAMRMainFrame::Create<TFrMst>(dock, kind, DmMain->DbMain());
    });
    RegisterFrameClass(okReadings, [](QWidget* dock, TAMRObjectKind kind, int node) -> TAMRMainFrame* {
        if (!DmMain) return nullptr;
        return CreateReadingsFrame(dock, kind, node, DmMain->DbMain());
    });
}

}  // namespace ui
