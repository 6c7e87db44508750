// Backup of a database folder into one zip archive (".adbk") and restore of
// such an archive into an empty folder.
//
// A backup packs every file of the folder and its subfolders; each entry keeps
// its folder path, and the database folder's own entries come first, so the
// folder part of the first entry names the database folder inside the archive.
// Restore extracts that folder's tree, and nothing else, into the destination.
//
// Both operations run on the calling thread and never throw: every failure
// ends in a result text (GetBackupMessage) and False. At most one backup runs
// at a time in the process.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace engine {

// What a backup or restore needs of the program around it. The defaults do
// nothing, so the engine runs without windows; the windows and the scheduler
// plug in by overriding.
class IBackupHost {
public:
    virtual ~IBackupHost() = default;
    // Makes the database folder quiet before it is packed: the scheduler is
    // stopped and every connection to the folder closed. Resume undoes it and
    // is called exactly once after every Stop, also after a failure.
    virtual void StopDatabaseUse() {}
    virtual void ResumeDatabaseUse() {}
    // Yes/No question; the default answers No.
    virtual bool Confirm(const std::string& /*question*/) { return false; }
    // The global progress window.
    virtual void ProgressOpen(std::uint64_t /*total*/, const std::string& /*text*/) {}
    virtual void ProgressSet(std::uint64_t /*position*/) {}
    virtual void ProgressClose() {}
    // The hourglass cursor.
    virtual void BeginWait() {}
    virtual void EndWait() {}
};

// Follows one zip run in the progress window: the first report is ignored
// (it only announces the start), later ones move the bar; Finish sets the bar
// to its maximum; destruction closes the window.
class TProgressObject {
public:
    TProgressObject(IBackupHost& host, std::uint64_t total, const std::string& text);
    ~TProgressObject();
    TProgressObject(const TProgressObject&) = delete;
    TProgressObject& operator=(const TProgressObject&) = delete;

    void Progress(std::uint64_t position);
    void Finish();

private:
    IBackupHost& host_;
    std::uint64_t total_;
    bool first_ = true;
};

// Target with an extension is the backup file; otherwise it is a folder
// (created when missing) that receives a file with the automatic name. An
// existing backup file is replaced only by a complete new archive that opens
// and lists the database file: a failed or killed backup leaves it as it was.
bool BackupDatabase(const std::filesystem::path& databaseFolder, const std::filesystem::path& target,
                    bool askOverwrite, bool showProgress, bool overwriteSilently,
                    IBackupHost* host = nullptr);

// The destination folder must exist and be empty. The archive is extracted
// into a private folder first; it reaches the destination only when it holds
// the database file and every database in it (every ".db" file) opens and
// passes the quick check.
bool RestoreDatabase(const std::filesystem::path& backupFile, const std::filesystem::path& destination,
                     bool showProgress, IBackupHost* host = nullptr);

// Result text of the last backup or restore of the process.
std::string GetBackupMessage();

// Sum of the sizes of every file in the folder and its subfolders.
std::uint64_t GetDirectorySize(const std::filesystem::path& folder);

// "vantor_" + local "yyyymmdd_hhmm" + ".adbk".
std::string AutoBackupFileName(std::time_t localNow);

inline constexpr const char* kBackupExtension = ".adbk";
// A backup is built in a file of this prefix and six characters beside the
// backup file (the zip writer adds another six for its own temporary copy),
// and renamed over the backup file once it is complete and checked.
inline constexpr const char* kBackupTempPrefix = ".vtrbackup-";
// A restore extracts into a folder of this prefix and six characters in the
// user's temporary folder.
inline constexpr const char* kRestoreFolderPrefix = "vtrrestore";
// The database file every backup holds.
inline constexpr const char* kDatabaseFile = "AMR.db";

}  // namespace engine
