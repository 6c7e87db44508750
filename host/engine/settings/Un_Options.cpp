/*
 * Keeps the options of the current database in memory, backed by an ini file in its folder, and
 * moves them together with the user's registry options into and out of the options dialog.
 * LoadFromFolder has to succeed once before a setter may be used; until then the setters throw.
 * Getters read the cached values under a shared lock, while Write changes the file and the cache
 * under the exclusive one. Some changes are also announced to the main form by a posted message.
 */
#include "host/engine/settings/Un_Options.h"

#include <mutex>

#include "framework/Un_ParamsDescription.h"
#include "host/engine/database/Un_DbConnection.h"
#include "host/engine/database/Un_DbLocalConst.h"
#include "host/engine/base/Un_Messages.h"
#include "host/engine/settings/Un_Registry.h"
#include "platform/Pl_IniFile.h"

namespace engine {

namespace fs = std::filesystem;

TAMROptions AMROptions;

namespace {

fs::path ConfigFile(const fs::path& folder) {
    return folder / kDatabaseConfigFileName;
}

// Builds the start of an error message that leads the user to the faulty entry: file, section in
// brackets and key in quotes.
std::string Describe(const fs::path& file, std::string_view section, std::string_view key) {
    return "Database options file " + file.string() + ", [" + std::string(section) + "] \"" + std::string(key) +
           "\"";
}

// A missing or empty entry gives the default. Text that is no number raises an error naming the
// entry, so a typing mistake is not silently replaced by the default.
std::int32_t ReadInteger(const platform::TIniFile& ini, const fs::path& file, std::string_view section,
                         std::string_view key, std::int32_t def) {
    const auto text = ini.Read(section, key);
    if (!text || text->empty()) return def;
    const auto v = mrapi::TryStrToInt(*text);
    if (!v) throw EAMROptionsError(Describe(file, section, key) + " is not a number: '" + *text + "'");
    return *v;
}

// Follows the same rule as ReadInteger: default when missing or empty, error when unreadable.
bool ReadBool(const platform::TIniFile& ini, const fs::path& file, std::string_view section, std::string_view key,
              bool def) {
    const auto text = ini.Read(section, key);
    if (!text || text->empty()) return def;
    const auto v = mrapi::TryStrToBool(*text);
    if (!v) throw EAMROptionsError(Describe(file, section, key) + " is not 1 or 0: '" + *text + "'");
    return *v;
}

// Turns the ini reader's exception into EAMROptionsError, so callers meet one error type that
// names the file.
platform::TIniFile LoadConfig(const fs::path& file) {
    try {
        return platform::TIniFile::Load(file);
    } catch (const platform::EIniFileError& e) {
        throw EAMROptionsError("Database options file " + file.string() + " cannot be read: " + e.what());
    }
}

// The two overloads let the Write template pick the stored form by the option's type; booleans are
// stored as 1 or 0.
std::string ValueText(std::int32_t v) {
    return std::to_string(v);
}
std::string ValueText(bool v) {
    return v ? "1" : "0";
}

}  // namespace

void TAMROptions::LoadFromDatabase(const TDbConnection& db) {
    LoadFromFolder(db.Directory());
}

void TAMROptions::LoadFromFolder(const fs::path& folder) {
    {
        // The file is read before anything changes, so a broken file leaves
        // the options of the previous database in place.
        const fs::path file = ConfigFile(folder);
        const platform::TIniFile ini = LoadConfig(file);
        // The values are collected in a local first, so an error in a later entry discards the
        // earlier ones too.
        TValues v;
        v.eventsInActual = ReadInteger(ini, file, kArchiveSection, kKeyEventsInActual, 31);
        v.eventsInArchive = ReadInteger(ini, file, kArchiveSection, kKeyEventsInArchive, 365);
        v.readoutsInActual = ReadInteger(ini, file, kArchiveSection, kKeyReadoutsInActual, 31);
        v.readoutsInArchive = ReadInteger(ini, file, kArchiveSection, kKeyReadoutsInArchive, 365);
        v.checkEnabled = ReadBool(ini, file, kDataCheckSection, kKeyCheckEnabled, true);
        v.checkArchive = ReadBool(ini, file, kDataCheckSection, kKeyCheckArchive, true);
        v.checkOptimize = ReadBool(ini, file, kDataCheckSection, kKeyOptimizeTables, true);
        v.logLines = ReadInteger(ini, file, kLogSection, kKeyLogLines, 1000);
        // Taken only for the assignments: readers do not wait for the disk, and the values and
        // their folder change together.
        std::unique_lock lock(lock_);
        values_ = v;
        folder_ = folder;
        loaded_ = true;
    }
    // Posted after the block has released the lock, so a receiver that reads the options does not
    // wait for this thread.
    PostMainFormMessage(WM_AMR_OPTIONSCHANGED, 0, 0);
}

fs::path TAMROptions::Folder() const {
    std::shared_lock lock(lock_);
    return folder_;
}

// Generates a getter that copies one field under the shared lock. Two getters called in a row lock
// separately, so a reload may fall between them.
#define VTR_OPTION_GETTER(type, name, field) \
    type TAMROptions::name() const {         \
        std::shared_lock lock(lock_);        \
        return values_.field;                \
    }
VTR_OPTION_GETTER(std::int32_t, EventsInActual, eventsInActual)
VTR_OPTION_GETTER(std::int32_t, EventsInArchive, eventsInArchive)
VTR_OPTION_GETTER(std::int32_t, ReadoutsInActual, readoutsInActual)
VTR_OPTION_GETTER(std::int32_t, ReadoutsInArchive, readoutsInArchive)
VTR_OPTION_GETTER(bool, DataCheckEnabled, checkEnabled)
VTR_OPTION_GETTER(bool, DataCheckArchive, checkArchive)
VTR_OPTION_GETTER(bool, DataCheckOptimize, checkOptimize)
VTR_OPTION_GETTER(std::int32_t, LogLinesCount, logLines)
#undef VTR_OPTION_GETTER

template <class T>
void TAMROptions::Write(std::string_view section, std::string_view key, T TValues::*field, T value, bool notify) {
    {
        // Held across loading, saving and the cache update. Otherwise two setters could both start
        // from the same file content, and the later save would undo the earlier one.
        std::unique_lock lock(lock_);
        // Without a load there is no folder, and so no file to write to.
        if (!loaded_) throw EAMROptionsInvalidUsing();
        const fs::path file = ConfigFile(folder_);
        // The file is read again so that the save changes one key and keeps what else it now
        // contains.
        platform::TIniFile ini = LoadConfig(file);
        try {
            ini.Write(section, key, ValueText(value));
            ini.Save(file);
        } catch (const platform::EIniFileError& e) {
            throw EAMROptionsError("Database options file " + file.string() + " cannot be written: " + e.what());
        }
        // Reached only after a successful save, so a failed write leaves the cached value as it
        // was.
        values_.*field = value;
    }
    if (notify) PostMainFormMessage(WM_AMR_OPTIONSCHANGED, 0, 0);
}

// The four setters for events and readouts announce the change to the main form.
void TAMROptions::SetEventsInActual(std::int32_t v) {
    Write(kArchiveSection, kKeyEventsInActual, &TValues::eventsInActual, v, true);
}
void TAMROptions::SetEventsInArchive(std::int32_t v) {
    Write(kArchiveSection, kKeyEventsInArchive, &TValues::eventsInArchive, v, true);
}
void TAMROptions::SetReadoutsInActual(std::int32_t v) {
    Write(kArchiveSection, kKeyReadoutsInActual, &TValues::readoutsInActual, v, true);
}
void TAMROptions::SetReadoutsInArchive(std::int32_t v) {
    Write(kArchiveSection, kKeyReadoutsInArchive, &TValues::readoutsInArchive, v, true);
}
// The data check setters and SetLogLinesCount pass false and post no message.
void TAMROptions::SetDataCheckEnabled(bool v) {
    Write(kDataCheckSection, kKeyCheckEnabled, &TValues::checkEnabled, v, false);
}
void TAMROptions::SetDataCheckArchive(bool v) {
    Write(kDataCheckSection, kKeyCheckArchive, &TValues::checkArchive, v, false);
}
void TAMROptions::SetDataCheckOptimize(bool v) {
    Write(kDataCheckSection, kKeyOptimizeTables, &TValues::checkOptimize, v, false);
}
void TAMROptions::SetLogLinesCount(std::int32_t v) {
    Write(kLogSection, kKeyLogLines, &TValues::logLines, v, false);
}

// The member defaults of TUserOptions double as the registry defaults, so a missing value leaves
// its field unchanged.
TUserOptions LoadUserOptions(const TRovRegIniFile& registry) {
    TUserOptions o;
    o.startFolder = registry.ReadInteger(kGeneralOptions, kValueStartFolder, o.startFolder);
    o.mainLog = registry.ReadInteger(kGeneralOptions, kValueMainLog, o.mainLog);
    o.showSystemOccurrences = registry.ReadBool(kGeneralOptions, kValueShowSystemOccurrences, o.showSystemOccurrences);
    o.maxParallelReadings = registry.ReadInteger(kTaskOptions, kValueMaxParallelReadings, o.maxParallelReadings);
    return o;
}

TOptionsDialogValues LoadOptionsDialog(const TRovRegIniFile& registry, const TAMROptions& options) {
    const TUserOptions user = LoadUserOptions(registry);
    TOptionsDialogValues v;
    // Stays -1 when the stored folder kind is not in kStartFolders; SaveOptionsDialog then leaves
    // the registry value alone.
    v.startFolderIndex = -1;
    for (std::size_t i = 0; i < kStartFolders.size(); ++i)
        if (kStartFolders[i].kind == user.startFolder) v.startFolderIndex = static_cast<int>(i);
    v.mainLog = user.mainLog;
    v.showSystemOccurrences = user.showSystemOccurrences;
    // One number in the registry holds both dialog fields. A stored 4 ticks the box with a count
    // of 4; a stored 1 clears it and leaves the count at its default.
    v.parallelTasks = user.maxParallelReadings > 1;
    if (v.parallelTasks) v.parallelCount = user.maxParallelReadings;
    v.logLinesCount = options.LogLinesCount();
    v.readoutsMove = options.ReadoutsInActual();
    v.readoutsStore = options.ReadoutsInArchive();
    v.eventsMove = options.EventsInActual();
    v.eventsStore = options.EventsInArchive();
    v.checkEnabled = options.DataCheckEnabled();
    v.checkArchive = options.DataCheckArchive();
    v.checkOptimize = options.DataCheckOptimize();
    return v;
}

void SaveOptionsDialog(const TOptionsDialogValues& v, TRovRegIniFile& registry, TAMROptions& options) {
    if (v.startFolderIndex >= 0 && v.startFolderIndex < static_cast<int>(kStartFolders.size()))
        registry.WriteInteger(kGeneralOptions, kValueStartFolder,
                              kStartFolders[static_cast<std::size_t>(v.startFolderIndex)].kind);
    registry.WriteInteger(kGeneralOptions, kValueMainLog, v.mainLog);
    // The message goes out only if the value really changes. A missing registry value counts as
    // true in this comparison.
    if (v.showSystemOccurrences != registry.ReadBool(kGeneralOptions, kValueShowSystemOccurrences, true)) {
        registry.WriteBool(kGeneralOptions, kValueShowSystemOccurrences, v.showSystemOccurrences);
        PostMainFormMessage(WM_AMR_SYSTEMOCCURRENCESOPTION, 0, 0);
    }
    // The cleared box is stored as 1, which LoadOptionsDialog reads back as not parallel.
    registry.WriteInteger(kTaskOptions, kValueMaxParallelReadings, v.parallelTasks ? v.parallelCount : 1);
    // Each of these eight setters loads and saves the ini file on its own. If one throws, the
    // registry values and the options before it are already stored and the later ones are not.
    options.SetLogLinesCount(v.logLinesCount);
    options.SetReadoutsInActual(v.readoutsMove);
    options.SetReadoutsInArchive(v.readoutsStore);
    options.SetEventsInActual(v.eventsMove);
    options.SetEventsInArchive(v.eventsStore);
    options.SetDataCheckEnabled(v.checkEnabled);
    options.SetDataCheckArchive(v.checkArchive);
    options.SetDataCheckOptimize(v.checkOptimize);
}

}  // namespace engine
