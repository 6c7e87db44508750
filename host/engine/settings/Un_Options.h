// The options of the program: per database in AMR.CFG of the database
// folder, cached by AMROptions; per user in the settings store (AppRegistry).
// Also the logic of the options window: which values it shows and what
// saving them writes.
//
// TAMROptions is read by the scheduler thread and the main thread and written
// by the main thread; one multi-reader/single-writer lock makes every single
// read and write atomic. Notifications are posted after the lock is released.
//
// Reading AMR.CFG: a missing file reads as the defaults. A file that cannot
// be read, or a value that is present but not a number (not 0/1 for a
// switch), raises EAMROptionsError naming the file and key; the options then
// keep what they held before. Writing one option re-reads the file and writes
// that one key only, so other sections ([Database] Version) stay as they are.
// When the write fails the cached value stays unchanged too.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

class TDbConnection;
class TRovRegIniFile;

class EAMROptionsInvalidUsing : public std::runtime_error {
public:
    EAMROptionsInvalidUsing() : std::runtime_error("Invalid using of TAMROptions") {}
};

class EAMROptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sections and keys of AMR.CFG.
inline constexpr std::string_view kArchiveSection = "DataArchive options";
inline constexpr std::string_view kDataCheckSection = "DataCheck options";
inline constexpr std::string_view kLogSection = "Log options";
inline constexpr std::string_view kKeyEventsInActual = "Evn - Move records older(Days)";
inline constexpr std::string_view kKeyEventsInArchive = "Evn - Store records for(Days)";
inline constexpr std::string_view kKeyReadoutsInActual = "Rdt - Move records older(Days)";
inline constexpr std::string_view kKeyReadoutsInArchive = "Rdt - Store records for(Days)";
inline constexpr std::string_view kKeyCheckEnabled = "Check enabled";
inline constexpr std::string_view kKeyCheckArchive = "Check archive";
inline constexpr std::string_view kKeyOptimizeTables = "Optimize tables";
inline constexpr std::string_view kKeyLogLines = "Max count of lines in logs";

class TAMROptions {
public:
    TAMROptions() = default;
    TAMROptions(const TAMROptions&) = delete;
    TAMROptions& operator=(const TAMROptions&) = delete;

    // Reads the options of the connection's database folder, then posts
    // WM_AMR_OPTIONSCHANGED.
    void LoadFromDatabase(const TDbConnection& db);
    void LoadFromFolder(const std::filesystem::path& folder);
    // The folder loaded last; empty before the first load.
    std::filesystem::path Folder() const;

    std::int32_t EventsInActual() const;
    std::int32_t EventsInArchive() const;
    std::int32_t ReadoutsInActual() const;
    std::int32_t ReadoutsInArchive() const;
    bool DataCheckEnabled() const;
    bool DataCheckArchive() const;
    bool DataCheckOptimize() const;
    std::int32_t LogLinesCount() const;

    // EAMROptionsInvalidUsing before the first load. The four archive
    // periods post WM_AMR_OPTIONSCHANGED; the others post nothing.
    void SetEventsInActual(std::int32_t v);
    void SetEventsInArchive(std::int32_t v);
    void SetReadoutsInActual(std::int32_t v);
    void SetReadoutsInArchive(std::int32_t v);
    void SetDataCheckEnabled(bool v);
    void SetDataCheckArchive(bool v);
    void SetDataCheckOptimize(bool v);
    void SetLogLinesCount(std::int32_t v);

private:
    // Before a database is loaded the options hold the defaults of a new
    // database: zero days would let maintenance archive every current row.
    struct TValues {
        std::int32_t eventsInActual = 31, eventsInArchive = 365, readoutsInActual = 31, readoutsInArchive = 365;
        bool checkEnabled = true, checkArchive = true, checkOptimize = true;
        std::int32_t logLines = 1000;
    };
    template <class T>
    void Write(std::string_view section, std::string_view key, T TValues::*field, T value, bool notify);

    mutable std::shared_mutex lock_;
    TValues values_;
    std::filesystem::path folder_;
    bool loaded_ = false;
};

// The program's one instance.
extern TAMROptions AMROptions;

// Per-user options: sections below the settings root and their defaults.
inline constexpr std::string_view kGeneralOptions = "Options\\General";
inline constexpr std::string_view kTaskOptions = "Options\\Tasks";
inline constexpr std::string_view kValueStartFolder = "Start folder";
inline constexpr std::string_view kValueMainLog = "Main log";
inline constexpr std::string_view kValueShowSystemOccurrences = "Show system occurrences";
inline constexpr std::string_view kValueMaxParallelReadings = "Max count of parallel readings";

struct TUserOptions {
    std::int32_t startFolder = -5;  // the object kind the first view opens
    std::int32_t mainLog = 0;       // 0 basic information, 1 detailed information
    bool showSystemOccurrences = true;
    std::int32_t maxParallelReadings = 1;
};
TUserOptions LoadUserOptions(const TRovRegIniFile& registry);

// The start folders the options window offers, with their object kinds.
struct TStartFolderItem {
    std::string_view caption;
    std::int32_t kind;
};
inline constexpr std::array<TStartFolderItem, 9> kStartFolders = {{{"My Vantor database", -5},
                                                                    {"Meters", -14},
                                                                    {"Meter readings", -6},
                                                                    {"Occurrences", -10},
                                                                    {"Channels", -15},
                                                                    {"Meter groupings", -16},
                                                                    {"Tasks", -9},
                                                                    {"Charts", -7},
                                                                    {"Export sets", -8}}};

// What the options window shows and edits.
struct TOptionsDialogValues {
    int startFolderIndex = -1;  // into kStartFolders; -1 none selected
    int mainLog = 0;
    bool showSystemOccurrences = true;
    bool parallelTasks = false;
    std::int32_t parallelCount = 2;  // shown while parallelTasks is set
    std::int32_t logLinesCount = 1000;
    std::int32_t readoutsMove = 31, readoutsStore = 365, eventsMove = 31, eventsStore = 365;
    bool checkEnabled = true, checkArchive = true, checkOptimize = true;
};

TOptionsDialogValues LoadOptionsDialog(const TRovRegIniFile& registry, const TAMROptions& options);
// Writes the user values and the database options. A changed "show system
// occurrences" posts WM_AMR_SYSTEMOCCURRENCESOPTION; without "parallel
// tasks" one parallel reading is stored whatever the count shows.
void SaveOptionsDialog(const TOptionsDialogValues& values, TRovRegIniFile& registry, TAMROptions& options);

}  // namespace engine
