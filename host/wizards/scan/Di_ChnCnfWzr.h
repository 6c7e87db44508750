// The "Channel scanning wizard" (TDiChnCnfWzr) and the step machine it shares
// with the meter scanning wizard (TScanWizard): a list of entries (drivers or
// channels) whose driver scans in turn, the progress lines, the log views and
// the skip buttons.
//
// A driver's scan runs on the driver's thread. Its callbacks write through the
// wizard's own database connection and reach the window only by posted
// messages. Each turn of a driver has a TScanTurn: the callbacks run under its
// lock and do nothing once the main thread has ended the turn, so nothing a
// driver calls late reaches a wizard that has moved on or is gone. A callback
// never lets an exception go back into the driver: a failure becomes a red
// progress line and the end of that turn.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QAction;

namespace ui {
class TScrollAfLineViewer;
}

namespace wizards {

inline constexpr std::uint32_t kProgressRed = 0x0000FF;

struct TProgressLine {
    std::string text;
    std::uint32_t colour = 0;
};

// The progress lines and counters that the callbacks and the window share.
class TScanProgress {
public:
    void Append(const std::string& text, std::uint32_t colour);
    void RemoveLast();
    void Clear();
    int Count() const;
    TProgressLine Line(int index) const;
    int MaxLength() const;

    std::atomic<int> detected{0};
    std::atomic<int> added{0};
    std::atomic<int> existing{0};
    void ResetCounters();

private:
    mutable std::mutex lock_;
    std::vector<TProgressLine> lines_;
};

class TScanWizard;

// One driver's turn as the driver's callbacks see it.
class TScanTurn {
public:
    explicit TScanTurn(TScanWizard* wizard) : wizard_(wizard) {}
    // Runs fn with the wizard while the turn is live; a failure of fn becomes
    // a red line and the end of the turn.
    void Run(const std::function<void(TScanWizard&)>& fn);
    // From the main thread: waits for a running callback, then lets none in.
    void End();
    // Keeps an ended turn for the driver's late calls until the program ends.
    static void Retire(std::shared_ptr<TScanTurn> turn);
    // The driver's scan state and trace callbacks of both wizards; object is the turn.
    static void OnScanState(void* object, std::uint8_t state, const char16_t* text);
    static void OnLog(void* object, const char16_t* text);

private:
    std::mutex lock_;
    TScanWizard* wizard_;
    bool failed_ = false;
};

// Entry states, shown as icons and kept under Qt::UserRole + 1.
enum class TEntryState { Waiting = 0, Running, Done, Failed };

class TScanWizard : public QDialog {
    Q_OBJECT
public:
    ~TScanWizard() override;

    // Controls, public for the tests.
    QStackedWidget* Pages;
    QLabel* LbSelectText;
    QLabel* LbGrid;
    QToolButton* BtnCheckAll;
    QToolButton* BtnUncheckAll;
    QToolButton* BtnReverse;
    QTableWidget* Grid;
    QTreeWidget* Entries;
    QTabWidget* LogPages;
    ui::TScrollAfLineViewer* ProgressView;
    ui::TScrollAfLineViewer* DetailView;
    ui::TScrollAfLineViewer* ResultsView = nullptr;
    QAction* AcPauseDetail;
    QAction* AcClearDetail;
    QAction* AcPauseResults = nullptr;
    QAction* AcClearResults = nullptr;
    QPushButton* BtnSkip;
    QPushButton* BtnSkipAll;
    QPushButton* BtnPrevious;
    QPushButton* BtnNext;
    QPushButton* BtnCancel;
    QCheckBox* ChBLaunch;

    bool Scanning() const { return scanning_; }
    bool Finished() const { return finished_; }
    TScanProgress& Progress() { return progress_; }
    int LogHandle() const { return logHandle_; }
    static TEntryState EntryState(QTreeWidget* entries, int index);

    // "&Next >" on the first page; evenEmpty goes on without a selected row.
    void NextPage(bool evenEmpty = false);
    void Skip();
    void SkipAll();
    // Closing the window: "Skip &all" first when a scan is under way.
    void reject() override;

    // Callback side, any thread: a progress line (state of a driver's scan
    // state callback) and a trace line.
    void ScanState(std::uint8_t state, const std::string& text);
    // The red line of a failed callback; its turn then ends with step 2.
    void CallbackFailed(const std::string& text);
    void LogLine(const std::string& text);
    // Posts to the window; safe from the callbacks while their turn is live.
    void Post(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

protected:
    // Opens wide enough for the channel list's texts (within the screen).
    void showEvent(QShowEvent* e) override;

    struct TTexts {
        QString caption;
        QString selectText;
        QString gridLabel;
        QString entriesLabel;
        QString scanText;
        QString launchText;
        QString logName;
        QString what;  // "channels" or "meters" in the summary lines
        std::uint32_t stepMessage;
        bool resultsPage;
    };
    TScanWizard(const std::filesystem::path& databaseFolder, const TTexts& texts, QWidget* parent);

    // Builds the entries of the scan page from the selected grid rows.
    virtual void BuildEntries() = 0;
    // Starts the scan of entry index; false when its driver cannot be acquired
    // (the entry is then failed and the next one tried).
    virtual bool StartEntry(int index) = 0;
    // Ends the scan under way (stop: it is stopped first) and releases the driver.
    virtual void EndEntry(bool stop) = 0;
    virtual void AnnounceStart() {}
    // Extra lines after the summary block.
    virtual void WroteSummary() {}

    void SetEntryState(int index, TEntryState state);
    void Step(std::intptr_t w);
    // Ends a turn still under way; the derived destructors call it.
    void Shutdown();
    void RefreshProgress();
    void RefreshLog(engine::TLogSection section);
    void UpdateCommands();

    bool event(QEvent* e) override;

    const std::filesystem::path folder_;
    const TTexts texts_;
    std::shared_ptr<TScanTurn> turn_;
    // The turn whose posted steps count; set before its driver starts.
    std::atomic<std::intptr_t> turnSerial_{0};
    engine::TModuleHandle module_ = nullptr;
    int entryIndex_ = -1;
    bool scanning_ = false;
    bool finished_ = false;
    bool skipAll_ = false;
    int logHandle_ = -1;
    int detailLines_ = 0;
    int resultsLines_ = 0;

private:
    void Start();
    void StartTurn();
    void EndTurn();
    ui::TScrollAfLineViewer* ViewOf(engine::TLogSection section);

    TScanProgress progress_;
    QTimer* startTimer_;
    bool widened_ = false;
};

class TDiChnCnfWzr : public TScanWizard {
    Q_OBJECT
public:
    explicit TDiChnCnfWzr(const std::filesystem::path& databaseFolder, QWidget* parent = nullptr);
    ~TDiChnCnfWzr() override;

    // Shows the wizard modally; true when it ended with "&Finish" and
    // "Launch meter scanning wizard" ticked.
    static bool Execute();

    // Channel-found, on the driver's thread.
    void ChannelFound(const std::string& setup, const std::string& setupDescription, const std::string& title);

protected:
    void BuildEntries() override;
    bool StartEntry(int index) override;
    void EndEntry(bool stop) override;
    void AnnounceStart() override;

private:
    void FillGrid();

    engine::TDbConnection db_;
    // Fixed by the main thread before a search starts.
    std::int32_t driverId_ = 0;
    std::string driverName_;
};

// Whether a channel has the title as its CHN_INFO (letter case counts).
bool ChannelExists(engine::TDbConnection& db, const std::string& title);
// Adds the channel a driver found and its setup rows (captions from the
// display text) in one transaction; returns the new ID_CHN.
std::int64_t InsertFoundChannel(engine::TDbConnection& db, std::int32_t driverId, const std::string& driverName,
                                const std::string& setup, const std::string& setupDescription,
                                const std::string& title, bool activeMode);

}  // namespace wizards
