// The driver tester's main window: the setups of its one driver, the
// "Results" and "Details" panes, and every driver call as a command
// (setups, counters, features, information, readings, scans, receive,
// extended functions, export). Creating it runs the start-up sequence
// (identify and bind the driver, load the setups, initialise the driver);
// destroying it the shutdown (reading, scans and receive wound up, the driver
// done and unloaded, and only then the panes freed, so no driver callback
// reaches a freed window).
//
// The controls are touched on the main thread only. Driver threads append to
// the panes' line lists (each under its own lock) and post the tester's
// messages to the window. Message boxes go through ShowMessage, which tests
// replace; failing driver calls are shown there too.
#pragma once

#include <QAbstractListModel>
#include <QEvent>
#include <QListView>
#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/gridexport/Un_GridExport.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "tester/Un_LineList.h"
#include "tester/Un_TesterBinding.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;

namespace tester {

class TReadoutTestThread;

// The tester's window messages, as Qt events of these types (posted to the
// window itself); wParam travels in the event.
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_TESTER_METER_SCAN = WM_USER + 10;
inline constexpr int WM_TESTER_CHANNEL_SCAN = WM_USER + 11;
inline constexpr int WM_TESTER_DETAILS_CHANGED = WM_USER + 12;
inline constexpr int WM_TESTER_RESULTS_CHANGED = WM_USER + 13;

class TTesterEvent : public QEvent {
public:
    TTesterEvent(int message, std::intptr_t wParam)
        : QEvent(static_cast<QEvent::Type>(QEvent::User + message)), message_(message), wParam_(wParam) {}
    int Message() const { return message_; }
    std::intptr_t WParam() const { return wParam_; }
    static QEvent::Type TypeOf(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }

private:
    int message_;
    std::intptr_t wParam_;
};

// The model of one pane over its line list; its row count follows the list
// only when the pane's change message is handled.
class TLinePaneModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TLinePaneModel(const TLineList& lines, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void Refresh();
    void SetMetrics(int charWidth, int lineHeight) {
        charWidth_ = charWidth;
        lineHeight_ = lineHeight;
    }

private:
    const TLineList& lines_;
    int rows_ = 0;
    int charWidth_ = 8;
    int lineHeight_ = 16;
};

class TLinePane : public QListView {
    Q_OBJECT
public:
    TLinePane(const QString& caption, TLineList& lines, QWidget* parent);
    const QString& Caption() const { return caption_; }
    void Refresh();        // the change message: count, caret after the last line, repaint
    void CopySelection();  // selected lines to the clipboard
    void ClearLines();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString caption_;
    TLineList& lines_;
    TLinePaneModel* model_;
};

// The choice of the export dialog.
struct TTesterExportChoice {
    int format = 1;              // index into TesterExportFormats()
    bool view = false;           // show on screen (open with the desktop's program) instead of keeping a file
    std::filesystem::path file;  // the file when not viewing
};
struct TTesterExportFormat {
    const char* caption;
    const char* extension;  // empty: the clipboard
    engine::TExportFormat format;
};
const std::vector<TTesterExportFormat>& TesterExportFormats();

class TFoMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFoMain(const TTesterCommandLine& commandLine, QWidget* parent = nullptr);
    ~TFoMain() override;

    // Boxes of the window: title, text, and whether it is a warning. Tests replace it.
    static std::function<void(QWidget* parent, const QString& title, const QString& text, bool warning)>
        ShowMessage;
    // The export dialog: nullopt cancels. Tests replace it.
    static std::function<std::optional<TTesterExportChoice>(QWidget* parent)> AskExport;
    // Opens a file with the desktop's program; false when none opened it. Tests replace it.
    static std::function<bool(const std::filesystem::path& file)> OpenFile;

    // Pane operations (any thread).
    void AddResultsLine(const std::string& text, TLineColor colour);
    void AddDetailsLine(const std::string& text, TLineColor colour);

    // Commands (main thread), as the menus run them.
    void StartReading(int mode);  // 1 current, 2 latest buffered, 3 all buffered
    void StopReading();
    void StartReceive();
    void StopReceive();
    void ChannelSetup();
    void MeterSetup();
    void GetCounterNames();
    void StartChannelSearch() { SendScanMessage(WM_TESTER_CHANNEL_SCAN, -1); }
    void StopChannelSearch() { SendScanMessage(WM_TESTER_CHANNEL_SCAN, -2); }
    void StartMeterScan() { SendScanMessage(WM_TESTER_METER_SCAN, -1); }
    void StopMeterScan() { SendScanMessage(WM_TESTER_METER_SCAN, -2); }
    void DriverFeatures();
    void ChannelFeatures();
    void MeterFeatures();
    void DriverVersion();
    void IdentifyDriverCommand();
    void DescribeDriver();
    void AboutDriver();
    void RunExtendedFunction(const std::string& caption, const std::string& exportName);
    void Export();
    void ClearFocused();
    void CopyFocused();
    void UpdateActions();  // the 500 ms enabling

    // State, for the window tests.
    std::int32_t DriverId() const { return driverId_; }
    bool HasDriver() const;
    bool ReadingRunning() const { return readingRunning_; }
    bool MeterScanRunning() const { return meterScanRunning_; }
    bool ChannelScanRunning() const { return channelScanRunning_; }
    bool ReceiveRunning() const { return receiveRunning_; }
    bool ChannelActiveMode() const { return channelActiveMode_; }
    bool ChannelPassiveMode() const { return channelPassiveMode_; }
    int ExtendedItemCount() const { return extendedItemCount_; }
    const std::string& ChannelSetupText() const { return channelSetupList_; }
    const std::string& MeterSetupText() const { return meterSetupList_; }
    QString ChannelSetupLine() const;
    QString MeterSetupLine() const;
    QString ReadingStatus() const;
    TLineList& ResultsLines() { return resultsLines_; }
    TLineList& DetailsLines() { return detailsLines_; }
    TLinePane* ResultsPane() const { return resultsPane_; }
    TLinePane* DetailsPane() const { return detailsPane_; }
    QMenu* ExtendedMenu() const { return extendedMenu_; }
    QAction* Action(const QString& caption) const;  // by its caption without "&"

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Start-up steps.
    void StartUp(const TTesterCommandLine& commandLine);
    void ApplySetups(const TTesterSetupValues& values);
    void QueryChannelModes();
    void BuildExtendedFunctions();
    void CreateActions();
    void CreateLayout();

    // The driver, or a refusal when identification failed.
    bool CheckDriver();
    const engine::TDriverItem DriverItem() const;
    std::string DriverName() const;  // identification name, empty without a driver
    std::vector<char16_t> SetupBuffer(const std::string& text) const;
    void Warn(const QString& text);
    void Inform(const QString& title, const QString& text);
    // Runs a command; a failure shows its text as the application's handler would.
    void Guarded(const std::function<void()>& command);

    void SendScanMessage(int message, std::intptr_t wParam);
    void OnMeterScan(std::intptr_t wParam);
    void OnChannelScan(std::intptr_t wParam);
    void ScanProgress(int message, std::uint8_t state, const std::string& text);
    void StartReadingMode(int mode);

    // Driver callbacks (driver threads).
    static void DriverLogCallback(void* object, const char16_t* text);
    static void MeterScanStateCallback(void* object, std::uint8_t state, const char16_t* text);
    static void ChannelScanStateCallback(void* object, std::uint8_t state, const char16_t* text);
    static void CountFoundMeter(void* object, const char16_t*, const char16_t*, std::int32_t,
                                const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                const char16_t*);
    static void CountFoundChannel(void* object, const char16_t*, const char16_t*, const std::uint8_t*);
    static void PrintScannedMeterCallback(void* object, std::int32_t meterRequestId,
                                          const TMrapiMeterReadout* record);
    static void ReceiveDataCallback(void* object, std::int32_t meterRequestId,
                                    const std::uint8_t* siteIdentifier);

    void Shutdown();

    // Line lists first: they outlive everything that writes to them.
    TLineList resultsLines_;
    TLineList detailsLines_;

    std::int32_t driverId_ = 0;
    std::string channelSetupList_, meterSetupList_;
    std::string channelSetupLine_, meterSetupLine_;
    std::atomic<bool> channelActiveMode_{false}, channelPassiveMode_{false};
    std::atomic<bool> readingRunning_{false}, meterScanRunning_{false}, channelScanRunning_{false},
        receiveRunning_{false};
    std::atomic<int> foundCount_{0};
    // Read by the scan's readout callback on the driver's thread.
    std::atomic<engine::TModuleHandle> meterScanModule_{nullptr};  // none: the scan was wound up
    std::atomic<std::int32_t> meterScanId_{-1};
    engine::TModuleHandle channelScanModule_ = nullptr;
    engine::TModuleHandle receiveModule_ = nullptr;
    std::int32_t receiveId_ = -1;
    int extendedItemCount_ = 0;
    std::unique_ptr<TReadoutTestThread> readoutThread_;
    bool shutDown_ = false;

    TLinePane* resultsPane_ = nullptr;
    TLinePane* detailsPane_ = nullptr;
    QDockWidget* resultsDock_ = nullptr;
    QDockWidget* detailsDock_ = nullptr;
    QLabel* channelLine_ = nullptr;
    QLabel* meterLine_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QMenu* extendedMenu_ = nullptr;
    QToolButton* extendedButton_ = nullptr;
    QTimer* actionTimer_ = nullptr;
    std::vector<QAction*> actions_;
    std::vector<QToolBar*> toolbars_;
};

}  // namespace tester
