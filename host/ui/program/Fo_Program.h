// The main form of the running program: the ordered start-up behind the
// splash, the start and stop of the scheduler, the database switch and the
// order of shutdown. It owns every process-wide object of the user
// interface (settings, colours, the main data module, the log manager and
// the global log, the scheduler and its task list).
//
// Start-up: application paths and title, settings, colours, help, the main
// data module (with the database selection when its folder is missing),
// the schema when the folder has none, the definition files, the options,
// the logs, the drivers, the archive managers, the unread counts and the
// "Database path" occurrence; then the first view.
// Shutdown (CloseMainForm, after the last view has stopped the scheduler):
// the application-stop occurrence, the logs, the archive managers, the data
// module, colours and settings, and finally every loaded driver is ended
// and unloaded. Main thread only.
#pragma once

#include "host/engine/tasks/Un_Scheduler.h"
#include "host/engine/settings/Un_SelDb.h"
#include "host/ui/frames/Fo_Main.h"
#include "platform/Pl_FolderLock.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class TDmMain;
class TTaskList;
}  // namespace engine

namespace ui {

class TAMRColors;
class TDmStyles;
class TFoView;

class EProgramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Posted to the main form from any thread when a database was found damaged.
inline constexpr std::uint32_t WM_AMR_DATABASEDAMAGED = engine::WM_USER + 97;

inline constexpr const char* kQuitConfirmText =
    "Quiting application will cause all running tasks to be aborted. Do you really want to quit?";

class TFoProgram : public TFoMain {
    Q_OBJECT
public:
    explicit TFoProgram(QObject* parent = nullptr);
    ~TFoProgram() override;

    // Where the definition files and the drivers are (default: beside the executable).
    std::filesystem::path ProgramFolder;

    bool CtrlHeldAtStart = false;
    int MainLogSection = 0;  // 0 "Basic", 1 "Detail"

    // Runs the start-up and opens the first view; false when the start
    // was given up (the selection of a missing database was cancelled).
    // Failures propagate to the caller's exception handler.
    bool StartApplication();
    bool StartUp() override;
    void ShutDown() override;
    void OpenDatabase(const std::string& folder) override;
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

    // The language switch: the user picks one of InstalledLanguages; every
    // window closes, the data module and logs are released, the language's
    // translation is installed and remembered, and 500 ms later the whole
    // start-up runs again (without the splash). Nothing happens on cancel.
    void RestartUserInterface();
    // English (code "en", built in) and every "vtrremote_<code>.qm" in
    // ProgramFolder, as (code, name shown).
    std::vector<std::pair<QString, QString>> InstalledLanguages() const;
    // The language in use ("en" when none was chosen).
    QString CurrentLanguage() const { return language_; }

    void StartScheduler();
    // False when the user refused to abort running tasks.
    bool StopScheduler();

    // Closes the main form: the shutdown in order, then OnClosed.
    void CloseMainForm();
    bool Closed() const { return closed_; }
    bool TerminateRequested() const { return terminateRequested_; }

    // The database folder that is open.
    std::filesystem::path DatabaseFolder() const;

    // The start-up's messages (lines of the global log) about driver
    // libraries that could not be listed.
    const std::vector<std::string>& DriverProblems() const { return driverProblems_; }

    // Seams for the windows the start-up and shutdown show; tests replace them.
    std::function<std::unique_ptr<engine::ISelectDatabaseUi>()> MakeSelectDatabaseUi;
    std::function<bool(const QString& question)> Confirm;
    std::function<void(const QString& message)> ShowError;
    // The first-run wizards after the welcome dialog; unset, the view runs
    // the wizards that registered their entries (TFoView::RunFirstRunWizards).
    std::function<void(TFoView* view)> RunFirstRunChain;
    // The language selection: the names shown and the current one's index;
    // returns the chosen index, or -1 for cancel.
    std::function<int(const QStringList& names, int current)> ChooseLanguage;
    // After CloseMainForm (default: ends the event loop).
    std::function<void()> OnClosed;

private:
    void CreateRegistry();
    void OpenLogs(const std::filesystem::path& folder);
    void CloseLogs();
    void SyncDefinitions();
    void FindDrivers();
    void WriteDatabasePathOccurrence(std::uint8_t code);
    void SplashEnded();
    void ReportDatabaseDamage();
    void ApplyLanguage(const QString& code);
    // Takes the folder for this process (creating it when missing); false with
    // the message naming the holder when another process has it.
    static bool HoldDatabaseFolder(platform::TFolderLock& lock, const std::filesystem::path& folder,
                                   std::string& refusal);

    std::unique_ptr<TDmStyles> styles_;
    std::unique_ptr<TAMRColors> colors_;
    platform::TFolderLock folderLock_;  // held while dm_ may open the folder's database
    std::unique_ptr<engine::TDmMain> dm_;
    std::unique_ptr<engine::TTaskList> taskList_;
    std::unique_ptr<engine::TSchedulerThread> scheduler_;
    std::vector<std::string> driverProblems_;
    // Damage found by any thread, reported by the main thread.
    std::mutex damageLock_;
    std::vector<std::pair<std::filesystem::path, std::string>> damageReports_;
    std::unique_ptr<QTranslator> translator_;
    QString language_ = "en";
    bool showSplash_ = true;
    QTimer restartTimer_;
    bool terminateRequested_ = false;
    bool closed_ = false;
};

// The start-up's number formatting and main-thread priority: a locale
// without digit grouping formats numbers without thousands separators; the
// "Priority" setting becomes the main thread's nice value.
void ApplyDigitGrouping();
int PriorityToNice(std::int32_t priority);
void ApplyMainThreadPriority(std::int32_t priority);

// The program's main form while it exists.
extern TFoProgram* Program;

}  // namespace ui
