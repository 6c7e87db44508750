/*
 * Carries the program through its life: start, change of database, restart in another language,
 * scheduling and close. StartApplication opens the settings and calls StartUp, which locks the
 * database folder, brings its structure and definitions up to date, and opens logs, drivers and
 * archives; only then does the main view appear, and the end of the splash starts its timer.
 * ShutDown gives up the connection before the folder lock. Damage reports are queued under a lock
 * and handled later through a posted message.
 */
#include "host/ui/program/Fo_Program.h"

#include "framework/Un_TimeZoneYearList.h"
#include "host/engine/archives/Un_Leftovers.h"
#include "host/engine/database/Dm_Main.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/definitions/Un_DbLocalIniCheck.h"
#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/logs/Un_LogFileManager.h"
#include "host/engine/drivers/Un_MrapiDriversManagement.h"
#include "host/engine/settings/Un_Options.h"
#include "host/engine/export/Un_TaskExport.h"
#include "host/engine/tasks/Un_ReadoutStore.h"
#include "host/engine/settings/Un_Registry.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/tools/Di_BackupSetup.h"
#include "host/ui/frames/Di_GridWysiwygExport.h"
#include "host/ui/channels/Un_ListUi.h"
#include "host/ui/program/Di_SelDb.h"
#include "host/ui/channels/Fo_ChnDetail.h"
#include "host/ui/points/Fo_MstDetail.h"
#include "host/ui/channels/Fr_DetMst.h"
#include "host/ui/points/Fr_MstEvn.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/program/Di_Splash.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/points/Fr_Mst.h"
#include "host/ui/common/HTMLHelpAPI.h"
#include "host/ui/common/Un_AMRColors.h"
#include "platform/Pl_Library.h"

#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace fs = std::filesystem;

namespace ui {

using namespace engine;

TFoProgram* Program = nullptr;

namespace {

constexpr std::uint32_t kProblemColour = 0x000000FF;  // red, as 0x00BBGGRR
// The chosen language per user, under the root key.
constexpr const char* kValueLanguage = "Language";

// Keeps an unreadable settings file beside itself so that nothing of it is lost.
fs::path KeepAside(const fs::path& file) {
    fs::path target = file;
    target += ".unreadable";
    // The first file kept gets ".unreadable", the next ".unreadable.1", then ".unreadable.2", so
    // an earlier one is not overwritten.
    for (int i = 1; fs::exists(target); ++i) {
        target = file;
        target += ".unreadable." + std::to_string(i);
    }
    // This form of rename throws on failure; CreateRegistry then fails too instead of going on
    // while the unreadable file is still in place.
    fs::rename(file, target);
    return target;
}

void ReportException(const std::exception& e) {
    if (ExceptionHandling) ExceptionHandling->HandleException(e);
}

// The channel editor's Occurrences page is the point editor's occurrences
// frame, keyed under the editor that holds it.
class TOccurrencesPage final : public IOccurrencesPage {
public:
    explicit TOccurrencesPage(QWidget* parent) : frame_(new TFrMstEvn(parent, EditorKey(parent))) {}
    QWidget* Widget() override { return frame_; }
    void SetActionStateRoutine(std::function<void(bool, bool)> routine) override {
        frame_->ActionState = std::move(routine);
    }
    void Load(engine::TDbConnection& db, int origin, std::int64_t id) override { frame_->Load(db, origin, id); }
    void Refresh(std::int64_t) override { frame_->Refresh(); }
    void DeleteSelected() override { frame_->DeleteSelected(); }
    void SelectAll() override { frame_->SelectAll(); }
    void ApplyStyles() override { frame_->ApplyStyles(); }
    void Close() override { frame_->Close(); }

private:
    // Climbs the parent chain to the nearest editor and takes its key, so the page's settings are
    // stored under that editor; outside an editor a fixed key is used.
    static std::string EditorKey(QWidget* parent) {
        for (QWidget* w = parent; w != nullptr; w = w->parentWidget())
            if (auto* editor = dynamic_cast<TFoAMRDetail*>(w)) return editor->GetRegistryKey();
        return engine::RegistryRootKey + "\\Form Storage\\TFoChnDetail";
    }
    TFrMstEvn* frame_;  // owned by its parent widget
};

// The editors that lists built in other libraries open by entry point.
void RegisterEditorEntries() {
    auto& entries = TEntryPoints::Instance();
    entries.Register<TFoAMRDetail*(const QVariant&, const std::string&)>(
        ep::kShowMeterEditor, [](const QVariant& key, const std::string& folder) -> TFoAMRDetail* {
            return TFoAMRDetail::ShowDetail<TFoMstDetail>(key, folder, nullptr);
        });
    entries.Register<TFoAMRDetail*(const QVariant&, const std::string&)>(
        ep::kShowChannelEditor, [](const QVariant& key, const std::string& folder) -> TFoAMRDetail* {
            return TFoAMRDetail::ShowDetail<TFoChnDetail>(key, folder, nullptr);
        });
    entries.Register<IOccurrencesPage*(QWidget*)>(
        ep::kCreateOccurrencesPage, [](QWidget* parent) -> IOccurrencesPage* { return new TOccurrencesPage(parent); });
    entries.Register<void(QWidget*, int)>(
        ep::kShowEditorHelp, [](QWidget* editor, int kind) { ShowTopicHelp(editor, EditorHelpTopic(kind)); });
}

// What killed backups, restores and exports of earlier runs left beside
// their targets and in the temporary folder.
void RemoveLeftoversOfEarlierRuns(TDbConnection& db) {
    TLeftoverFolders folders;
    folders.backups = BackupFolders();
    if (AppRegistry) folders.exports.push_back(GridExportLastFolder(*AppRegistry, RegistryRootKey + "\\Export"));
    try {
        SQLite::Statement tasks(db.Db(), "SELECT ID_TSK FROM AMRTSK");
        while (tasks.executeStep()) {
            TExportSetup setup;
            // A task without an export setup or file name has no target folder to look in.
            if (!LoadTaskExportSetup(db, tasks.getColumn(0).getInt64(), setup) || setup.fileName.empty()) continue;
            folders.exports.push_back(TaskExportFileName(setup, "", 0).parent_path());
        }
    } catch (const std::exception& e) {
        // The folders of the task exports stay for the next start.
        if (ExceptionHandling) ExceptionHandling->HandleException(e);
    }
    // Stands after the catch, so the backup folders and the task folders collected before a
    // failure are still handled.
    RemoveProgramLeftovers(folders);
}

}  // namespace

TFoProgram::TFoProgram(QObject* parent) : TFoMain(parent), ProgramFolder(platform::ExecutableFolder()) {
    Program = this;
    RegisterGridExportDialog();
    RegisterListFrameClasses();
    RegisterMeterFrames();
    RegisterEditorEntries();
    if (!DmStyles) styles_ = std::make_unique<TDmStyles>();
    // This and the members below are functions that can be replaced. An empty Confirm makes
    // StopScheduler refuse while tasks run, and an empty ChooseLanguage counts as a cancelled
    // choice.
    MakeSelectDatabaseUi = [] { return std::make_unique<TSelectDatabaseUi>(); };
    Confirm = [](const QString& question) {
        return QMessageBox::question(CurrentView, QString::fromStdString(AppFileDescription), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    ShowError = [](const QString& message) {
        QMessageBox::critical(CurrentView, QString::fromStdString(AppFileDescription), message);
    };
    OnClosed = [] { QCoreApplication::quit(); };
    ChooseLanguage = [](const QStringList& names, int current) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(nullptr, "Language", "Language:", names, current, false, &ok);
        // -1 stands for Cancel, and RestartUserInterface then changes nothing.
        return ok ? static_cast<int>(names.indexOf(chosen)) : -1;
    };
    restartTimer_.setInterval(500);
    restartTimer_.setSingleShot(true);
    // Second half of a language change: it runs from the event loop and builds the program again
    // without a splash. The splash flag and the cursor have to be put back on both the normal path
    // and the exception path.
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            showSplash_ = false;
            const bool started = StartApplication();
            showSplash_ = true;
            QApplication::restoreOverrideCursor();
            // After a failed start there is no main view, so the program is ended rather than left
            // running unseen.
            if (!started && OnClosed) OnClosed();
        } catch (const std::exception& e) {
            showSplash_ = true;
            QApplication::restoreOverrideCursor();
            ReportException(e);
            if (ShowError) ShowError(QString::fromStdString(ShortenErrorText(e.what())));
            if (OnClosed) OnClosed();
        }
    });
    // The handler only queues the report and posts a message; the write to the database and the
    // message box come later, in ReportDatabaseDamage. The lock is released before the message is
    // posted.
    SetDatabaseDamageHandler([this](const fs::path& folder, const std::string& cause) {
        {
            std::lock_guard g(damageLock_);
            damageReports_.emplace_back(folder, cause);
        }
        PostMainFormMessage(WM_AMR_DATABASEDAMAGED, 0, 0);
    });
    // Goes through the global pointer instead of capturing this, so it does nothing once the
    // object is gone. If the user refuses to stop running tasks, the program stays open.
    TFoAMRDetail::CloseProgram = [] {
        if (Program && Program->StopScheduler()) Program->CloseMainForm();
    };
}

TFoProgram::~TFoProgram() {
    // Closes a program that was not closed before. With a count of zero StopScheduler neither asks
    // nor returns early, and with OnClosed empty CloseMainForm does not ask the application to
    // quit.
    if (!closed_) {
        RunningTaskCount = 0;  // nobody is left to ask
        StopScheduler();
        OnClosed = nullptr;
        CloseMainForm();
    }
    // The handler holds this pointer, so it has to be removed before the object is gone.
    SetDatabaseDamageHandler(nullptr);
    if (Program == this) Program = nullptr;
}

void TFoProgram::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg == WM_AMR_DATABASEDAMAGED) {
        ReportDatabaseDamage();
        return;
    }
    TFoMain::HandleMessage(msg, wParam, lParam);
}

void TFoProgram::ReportDatabaseDamage() {
    std::vector<std::pair<fs::path, std::string>> reports;
    {
        std::lock_guard g(damageLock_);
        // Taking the whole list keeps the lock short, as the message boxes below may stay open for
        // long. If two reports come in before the first message is handled, that message shows
        // both and the second one finds an empty list.
        reports.swap(damageReports_);
    }
    for (const auto& [folder, cause] : reports) {
        const std::string text = DatabaseDamagedText(folder, cause);
        // Only the open database can take the occurrence; damage in another folder is just shown.
        if (DmMain && DmMain->DbMain().Directory() == folder) {
            // Writing to a damaged database may fail as well, and the user must still get the
            // message.
            try {
                WriteSystemOccurrence(DmMain->DbMain(), kDatabaseDamagedOccurrence, text);
            } catch (const std::exception& e) {
                ReportException(e);
            }
        }
        if (ShowError) ShowError(QString::fromStdString(text));
    }
}

fs::path TFoProgram::DatabaseFolder() const { return DmMain ? DmMain->DbMain().Directory() : fs::path(); }

void TFoProgram::CreateRegistry() {
    try {
        AppRegistry = std::make_unique<TRovRegCurrentUser>();
    } catch (const ERegistryError& e) {
        const fs::path file = DefaultRegistryFile();
        std::error_code ec;
        // Without a file the failure has another cause, which setting a file aside would not cure,
        // so the exception is passed on.
        if (!fs::exists(file, ec)) throw;
        const fs::path kept = KeepAside(file);
        ShowError(QString("The settings file %1 cannot be read (%2). It was kept as %3; the program starts with "
                          "default settings.")
                      .arg(QString::fromStdString(file.string()), QString::fromUtf8(e.what()),
                           QString::fromStdString(kept.string())));
        // The unreadable file is out of the way now; a second failure is not caught here and ends
        // the start.
        AppRegistry = std::make_unique<TRovRegCurrentUser>();
    }
}

bool TFoProgram::StartApplication() {
    // The restart timer calls this method again on the same object, so flags from the earlier run
    // are reset.
    terminateRequested_ = false;
    closed_ = false;
    // Tells the splash to finish on each way out, exceptions included. On success this happens
    // after OnEnd has been set below, so the callback is in place in time.
    struct TSplashEnd {
        ~TSplashEnd() { SplashTerminate(); }
    } splashEnd;
    if (showSplash_) CreateSplash();

    InitApplicationInfo(platform::ExecutablePath());
    QCoreApplication::setApplicationName(QString::fromStdString(AppFileDescription));
    CreateRegistry();
    // The translation has to be installed before the main view is built, so that its texts are
    // looked up in the chosen language.
    ApplyLanguage(QString::fromStdString(AppRegistry->ReadString("", kValueLanguage, "en")));
    colors_ = std::make_unique<TAMRColors>();
    AMRColors = colors_.get();
    LoadHtmlHelp(ProgramFolder);

    if (!StartUp()) return false;

    SplashSetStatus("Creating main form...");
    auto* view = new TFoView;
    CurrentView = view;
    view->show();
    const std::int32_t startFolder = AppRegistry->ReadInteger(kGeneralOptions, kValueStartFolder, okDatabase);
    PostAMRMessage(view, WM_AMR_SELECTFOLDER, startFolder, 0);
    // With a splash the view's start timer waits for the splash to end, about a second after this
    // method returns; without one, as after a language change, it is enabled at once.
    if (TDiSplash* splash = Splash()) {
        splash->OnEnd = [this] { SplashEnded(); };
    } else {
        SplashEnded();
    }
    return true;
}

std::vector<std::pair<QString, QString>> TFoProgram::InstalledLanguages() const {
    std::vector<std::pair<QString, QString>> out{{"en", "English"}};
    const QString prefix = "vtrremote_";
    std::vector<std::pair<QString, QString>> found;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty loop, and English remains
    // the only choice.
    for (const auto& entry : fs::directory_iterator(ProgramFolder, ec)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (!name.startsWith(prefix) || !name.endsWith(".qm")) continue;
        // For "vtrremote_de.qm" this takes 15 - 10 - 3 = 2 characters from position 10, which is
        // "de". A file named "vtrremote_.qm" gives an empty code and is skipped.
        const QString code = name.mid(prefix.size(), name.size() - prefix.size() - 3);
        if (code.isEmpty() || code == "en") continue;
        const QLocale locale(code);
        // QLocale falls back to the C locale for a code it does not know; the code itself is shown
        // then.
        QString shown = locale.language() == QLocale::C ? code : locale.nativeLanguageName();
        if (shown.isEmpty()) shown = QLocale::languageToString(locale.language());
        // The code keeps the names distinct, which matters because ChooseLanguage finds the chosen
        // entry by its text.
        found.emplace_back(code, shown + " (" + code + ")");
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    out.insert(out.end(), found.begin(), found.end());
    return out;
}

void TFoProgram::ApplyLanguage(const QString& code) {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    // Stays "en" when the translation cannot be loaded, so a caller can compare language_ with the
    // code it asked for to see whether the change took place.
    language_ = "en";
    if (code.isEmpty() || code == "en") return;
    auto translator = std::make_unique<QTranslator>();
    const QString file = QString::fromStdString((ProgramFolder / ("vtrremote_" + code.toStdString() + ".qm")).string());
    if (!translator->load(file)) return;
    QCoreApplication::installTranslator(translator.get());
    // installTranslator() stores only the pointer, so the member has to keep the object alive
    // while it is in use.
    translator_ = std::move(translator);
    language_ = code;
}

void TFoProgram::RestartUserInterface() {
    try {
        const auto languages = InstalledLanguages();
        QStringList names;
        int current = 0;
        for (std::size_t i = 0; i < languages.size(); ++i) {
            names << languages[i].second;
            if (languages[i].first == language_) current = static_cast<int>(i);
        }
        const int chosen = ChooseLanguage ? ChooseLanguage(names, current) : -1;
        if (chosen < 0 || chosen >= static_cast<int>(languages.size())) return;
        // While this is set CloseMainForm returns at once, so closing the windows does not end the
        // program. The guard below clears it on each way out, also when a window stays open.
        Restarting = true;
        struct TRestartingEnd {
            bool& flag;
            ~TRestartingEnd() { flag = false; }
        } restartingEnd{Restarting};
        // Walks a copy of the list from its end, so that a form leaving the list as it closes does
        // not disturb the loop.
        auto forms = Forms();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            if (auto* w = qobject_cast<QWidget*>(it->form.data())) {
                if (!w->close()) return;  // the user kept a window (running tasks)
            }
            QCoreApplication::processEvents();
        }
        // Reached only when no window has refused to close. It also releases the folder lock,
        // which StartUp takes again.
        ShutDown();
        const QString code = languages[static_cast<std::size_t>(chosen)].first;
        ApplyLanguage(code);
        // If the translation did not load, the setting keeps the old language, and
        // StartApplication reads and applies that one again.
        if (language_ == code && AppRegistry) AppRegistry->WriteString("", kValueLanguage, code.toStdString());
        // Only starts the timer, so the new start runs after this method has returned and
        // Restarting is false again.
        restartTimer_.start();
    } catch (const std::exception& e) {
        ReportException(e);
    }
}

void TFoProgram::SplashEnded() {
    if (CurrentView) CurrentView->EnableStartTimer();
}

// Turns the sign and takes five nice steps per level: 2 becomes -10 and -1 becomes 5. The extremes
// are cut to the valid range, so 15 gives -75 and ends at -20, and -15 gives 75 and ends at 19.
int PriorityToNice(std::int32_t priority) {
    // The stored value is a thread priority of the original platform: 0
    // normal, 1 and 2 above, -1 and -2 below, 15 time-critical, -15 idle.
    return std::clamp(-5 * static_cast<int>(priority), -20, 19);
}

void ApplyDigitGrouping() {
    // The number formatting of the user's locale; the process's own C
    // locale stays as it is (definition files are read with ".").
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    const char* grouping = loc ? ::nl_langinfo_l(GROUPING, loc) : "";
    // An empty string or a leading CHAR_MAX means that the locale groups no digits. The string
    // belongs to the locale object, so it is examined before freelocale().
    const bool grouped = grouping && grouping[0] != '\0' && grouping[0] != CHAR_MAX;
    if (loc) ::freelocale(loc);
    if (grouped) return;
    QLocale numbers;
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    QLocale::setDefault(numbers);
}

void ApplyMainThreadPriority(std::int32_t priority) {
    // On Linux a thread's nice value is set through its thread id. Raising
    // it above normal needs privileges; without them the thread stays as it is.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), PriorityToNice(priority));
}

bool TFoProgram::StartUp() {
    ApplyDigitGrouping();
    ApplyMainThreadPriority(AppRegistry ? AppRegistry->ReadInteger("", "Priority", 0) : 0);
    EvnArchiveAdmin.reset();
    RdtArchiveAdmin.reset();
    SplashSetStatus("Connecting to database...");
    dm_ = std::make_unique<TDmMain>();
    fs::path folder = dm_->DbMain().Directory();
    std::error_code ec;
    // The user is asked only when the folder is missing; an empty path counts as missing too.
    if (!fs::is_directory(folder, ec)) {
        auto selectUi = MakeSelectDatabaseUi();
        folder = ShowSelectDatabaseDialog(*selectUi, dm_->DbMain(), true, CreateDatabaseInFolder, *AppRegistry);
        // An empty result means that no folder was chosen; the connection object is dropped and
        // the start ends without an error message.
        if (folder.empty()) {
            dm_.reset();
            terminateRequested_ = true;
            return false;
        }
        dm_->DbMain().SetDirectory(folder);
    }
    // The lock comes before the first change to the database, so that two running programs do not
    // alter the same folder at once.
    if (std::string refusal; !HoldDatabaseFolder(folderLock_, folder, refusal)) {
        dm_.reset();
        terminateRequested_ = true;
        std::fprintf(stderr, "%s\n", refusal.c_str());  // for a start from a terminal or a script
        if (ShowError) ShowError(QString::fromStdString(refusal));
        return false;
    }
    // This only picks the status text; the structure is prepared for a new and an existing
    // database alike.
    if (!FolderHasTable(folder, "AMRCHN")) SplashSetStatus("Creating new database...");
    PrepareDatabaseStructure(folder);
    SyncDefinitions();
    SplashSetStatus("Loading options...");
    // Has to come before OpenLogs, which takes the limit of log lines from these options.
    AMROptions.LoadFromDatabase(dm_->DbMain());

    SetDriverDataFolder(folder);
    OpenLogs(folder);
    RemoveLeftoversOfEarlierRuns(dm_->DbMain());
    MainLogSection = AppRegistry->ReadInteger(kGeneralOptions, kValueMainLog, 0) == 1 ? 1 : 0;
    // Needs the open global log, because libraries that cannot be used as drivers are reported
    // there.
    FindDrivers();
    SplashSetStatus("Creating archive managers...");
    CreateArchiveAdmins(folder);
    RecountUnread();
    // Code 0 goes with a start, 2 with a change of database in OpenDatabase and 1 with the close
    // in CloseMainForm.
    WriteDatabasePathOccurrence(0);
    return true;
}

// Runs at the start and after each change of database, so the tables are checked against the
// definition files beside the program whichever database is open.
void TFoProgram::SyncDefinitions() {
    TDbConnection& db = dm_->DbMain();
    const fs::path mediums = ProgramFolder / kMediumsFileName;
    SplashSetStatus("Checking mediums definition file...");
    SyncMediumsDefinition(db, mediums);
    SplashSetStatus("Checking counters definition file...");
    SyncCountersDefinition(db, ProgramFolder / kCountersFileName, mediums);
    SplashSetStatus("Checking meter types definition file...");
    SyncMeterTypesDefinition(db, ProgramFolder / kMeterTypesFileName);
    SyncTechnologyTable(db);
}

void TFoProgram::OpenLogs(const fs::path& folder) {
    // A database made elsewhere may lack its subfolders; the logs need "log".
    CreateDatabaseSubfolders(folder);
    auto logs = std::make_shared<TLogFileManager>(AMROptions.LogLinesCount());
    SetLogFileManager(logs);
    SetGlobalLogHandle(logs->OpenLog(folder / "log" / kGlobalLogName, true));
}

// Can be called again without harm: the handle is back at -1 and the manager is gone, so a second
// call finds nothing to close.
void TFoProgram::CloseLogs() {
    if (auto logs = GetLogFileManager()) {
        if (GlobalLogHandle() >= 0) logs->CloseLog(GlobalLogHandle());
    }
    SetGlobalLogHandle(-1);
    SetLogFileManager(nullptr);
}

void TFoProgram::FindDrivers() {
    SplashSetStatus("Finding channel drivers...");
    // The list describes one search, so problems from an earlier start are dropped.
    driverProblems_.clear();
    DiscoverDrivers(ProgramFolder);
    // A library that is not listed is reported once, so that a broken driver
    // does not just vanish from the driver list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ProgramFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // Six is the length of "vtr" and ".so" together, so "vtr.so" is the shortest name that
        // passes.
        if (name.size() < 6 || name.rfind("vtr", 0) != 0 || !name.ends_with(".so")) continue;
        if (DriverList().IndexOfFileName(fs::absolute(entry.path())) >= 0) continue;
        std::string reason = "it is no channel driver";
        try {
            // Loaded only to get the loader's own error text. If loading works, the library is
            // sound but not a driver, and the default reason stands.
            platform::TLibrary probe(entry.path());
        } catch (const platform::ELibraryError& e) {
            reason = e.what();
        }
        driverProblems_.push_back("Channel driver " + name + " cannot be loaded: " + reason);
    }
    if (auto logs = GetLogFileManager(); logs && GlobalLogHandle() >= 0) {
        for (const std::string& line : driverProblems_)
            logs->WriteLine(GlobalLogHandle(), lsBasic, kProblemColour, line);
        if (!driverProblems_.empty()) PostMainFormMessage(WM_AMR_GLOBALRESULTSLOG, 0, 0);
    }
}

void TFoProgram::WriteDatabasePathOccurrence(std::uint8_t code) {
    WriteSystemOccurrence(dm_->DbMain(), code, "Database path: " + dm_->DbMain().Directory().string());
}

bool TFoProgram::HoldDatabaseFolder(platform::TFolderLock& lock, const fs::path& folder, std::string& refusal) {
    std::error_code ec;
    // The error code is not looked at; TryAcquire decides whether the folder can be used. The
    // refusal text is set only when the result is false.
    fs::create_directories(folder, ec);
    platform::TFolderHolder holder;
    std::string reason;
    if (lock.TryAcquire(folder, holder, reason)) return true;
    refusal = platform::FolderInUseText(folder, holder, reason);
    return false;
}

void TFoProgram::ShutDown() {
    CloseLogs();
    TFoMain::ShutDown();
    // The connection goes before the lock, so no other program can take the folder while this one
    // still has the database open.
    dm_.reset();
    folderLock_.Release();
}

void TFoProgram::OpenDatabase(const std::string& folder) {
    // A damaged folder is refused before anything of the open one is closed;
    // a switch makes no database where there is none.
    std::error_code ec;
    platform::TFolderLock next;
    std::error_code same;
    // True when the wanted folder is the one already locked, in which case no second lock is
    // tried. The comparison is by the folder itself, so another spelling of the same path counts
    // as equal, and an error counts as different.
    const bool held = folderLock_.Held() && fs::equivalent(folder, folderLock_.Folder(), same);
    if (std::string refusal; !folder.empty() && !held && !HoldDatabaseFolder(next, folder, refusal))
        throw std::runtime_error(refusal);
    if (!folder.empty() && fs::exists(fs::path(folder) / kDatabaseFileName, ec)) PrepareDatabaseStructure(folder);
    // From here on the open database is being taken down. A refusal or a failed structure check
    // above throws before this, and the lock held by next goes with it.
    CloseLogs();
    PostToViews(WM_AMR_GLOBALDETAILSLOGRESET, 0, 0);
    PostToViews(WM_AMR_GLOBALRESULTSLOGRESET, 0, 0);
    UnloadAllDrivers();

    dm_->SwitchDatabase(folder);
    // Exchanged only after the switch has succeeded; until then both folders stay locked.
    if (!held) folderLock_.Swap(next);  // the old folder's lock goes with next
    // An empty name is not stored, so the setting keeps the last folder that had one.
    if (!folder.empty()) AppRegistry->WriteString("", "ActualDb", folder);
    SyncDefinitions();
    AMROptions.LoadFromDatabase(dm_->DbMain());

    SetDriverDataFolder(folder);
    OpenLogs(folder);
    TFoMain::OpenDatabase(folder);
    RecountUnread();
    WriteDatabasePathOccurrence(2);
    RunningTaskCount = 0;
}

void TFoProgram::StartScheduler() {
    // A second call while a scheduler exists changes nothing, and without a database there are no
    // tasks to load.
    if (SchedulerThread || !DmMain) return;
    auto tasks = std::make_unique<TTaskList>();
    // Both objects stay in locals until loading has succeeded, so an exception from LoadAll leaves
    // no half-made scheduler in the members. Being declared last, the scheduler is also destroyed
    // before the list it refers to.
    auto scheduler = std::make_unique<TSchedulerThread>(DatabaseFolder(), *tasks);
    scheduler->onException = [](const std::exception& e) { ReportException(e); };
    tasks->LoadAll(DmMain->DbMain(), scheduler->Db(), scheduler->Counters());
    // Times count in days here, so 3.0 / (24 * 60) is three minutes, about 0.0021 of a day.
    if (CtrlHeldAtStart) tasks->SkipOverdueRuns(DmMain->DbMain(), engine::LocalNow() + 3.0 / (24 * 60));
    taskList_ = std::move(tasks);
    scheduler_ = std::move(scheduler);
    TaskList = taskList_.get();
    SchedulerThread = scheduler_.get();
    PostToFramesOfKind(okTasks, WM_AMR_DATACHANGED, -1, okTasks);
    // Comes last, when the list is filled and both global pointers are set.
    scheduler_->Resume();
}

bool TFoProgram::StopScheduler() {
    // Nothing has been stopped yet when this returns false, so the scheduler goes on and the
    // caller must leave the program open.
    if (RunningTaskCount > 0 && !(Confirm && Confirm(kQuitConfirmText))) return false;
    if (scheduler_) {
        // An override cursor needs a QApplication; with a plain QCoreApplication, or none, it is
        // left out.
        const bool cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
        if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
        scheduler_->AttachStatusBar(nullptr);
        scheduler_->Terminate();
        // A suspended thread could not notice the request to end, and WaitFor would then not
        // return.
        scheduler_->Resume();
        scheduler_->WaitFor();
        SchedulerThread = nullptr;
        scheduler_.reset();
        if (cursor) QApplication::restoreOverrideCursor();
    }
    // The scheduler works on this list by reference, so the list goes only after the thread has
    // ended.
    TaskList = nullptr;
    taskList_.reset();
    return true;
}

void TFoProgram::CloseMainForm() {
    // closed_ lets the closing steps run once, even if the destructor follows a normal close.
    if (Restarting || closed_) return;
    closed_ = true;
    if (DmMain) {
        try {
            // Has to be written before ShutDown, which drops the connection. A failure is reported
            // but does not stop the close.
            WriteSystemOccurrence(DmMain->DbMain(), 1, "");
        } catch (const std::exception& e) {
            ReportException(e);
        }
    }
    ShutDown();
    UnloadHtmlHelp();
    AMRColors = nullptr;
    colors_.reset();
    AppRegistry.reset();
    // A driver that fails to unload must not keep OnClosed from being called.
    try {
        UnloadAllDrivers();
    } catch (const std::exception& e) {
        ReportException(e);
    }
    if (OnClosed) OnClosed();
}

}  // namespace ui
