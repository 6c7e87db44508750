/*
 * Packs a database folder into a zip archive and unpacks such an archive again, each time building
 * the result in a temporary place and checking it before it reaches its final one. BackupDatabase
 * quiets the host, lets ZipFolder write a temporary file, has CheckBackupArchive reopen it and
 * then renames it over the target. RestoreDatabase checks the entry names, extracts into a
 * TempFolder, lets RestoredTreeFault test the databases and moves the tree over. Small guard
 * objects undo each step on early returns and exceptions. The result text and the running-backup
 * counter are shared by the whole process.
 */
#include "host/engine/archives/Un_Backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/Pl_File.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

std::mutex messageLock;
std::string lastMessage;
// Goes from 0 to 1 when a backup claims the slot; a second caller finds 1 and is turned away.
std::atomic<int> runningBackups{0};

void SetMessage(std::string text) {
    std::lock_guard lock(messageLock);
    lastMessage = std::move(text);
}

// Fills %s and %d placeholders in order with already formatted texts.
std::string Fmt(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Inserted texts are not scanned again, so a path containing "%s" stays intact. A
        // placeholder left without an argument is copied as it stands.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The zip step's failure form: the line break is LF followed by CR.
std::string ErrorResult(const char* head, const std::string& reason) {
    return std::string(head) + "\n\r(" + reason + ")";
}

class EZipStep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One shared host with the do-nothing defaults, so callers may pass a null host and the code below
// need not test for it.
IBackupHost& NullHost() {
    static IBackupHost host;
    return host;
}

// One file or folder of the database folder in archive order.
struct PackItem {
    fs::path source;
    std::string entry;  // forward slashes; folders end in '/'
    bool folder = false;
};

// The folder's own files first (sorted), then each subfolder with its files
// and subfolders, so that the first entry names the database folder.
void CollectItems(const fs::path& folder, const std::string& prefix, std::vector<PackItem>& out) {
    std::vector<fs::path> files, folders;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (e.is_symlink(ec) && e.is_directory(ec)) continue;  // no loops through linked folders
        if (e.is_directory(ec))
            folders.push_back(e.path());
        else if (e.is_regular_file(ec))
            files.push_back(e.path());
    }
    // The directory iterator gives no fixed order; sorting makes the archive order repeatable.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const auto& f : files) out.push_back({f, prefix + f.filename().string(), false});
    for (const auto& d : folders) {
        const std::string sub = prefix + d.filename().string() + "/";
        // The folder gets its own entry before its contents, so an empty folder is kept as well.
        out.push_back({d, sub, true});
        CollectItems(d, sub, out);
    }
}

// Entry names keep the folder's absolute path without its root, as the
// archives of this program always have.
std::string ArchivePrefix(const fs::path& folder) {
    // "/data/db" gives "data/db/", while the root folder gives an empty prefix and its files land
    // at the top of the archive.
    std::string p = folder.relative_path().generic_string();
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.empty() ? std::string() : p + "/";
}

void ZipProgress(zip_t*, double fraction, void* ud) {
    // The pointer leads to the local pair in ZipFolder, which stays alive until zip_close returns.
    auto* progress = static_cast<std::pair<TProgressObject*, std::uint64_t>*>(ud);
    // The fraction runs from 0 to 1 and is scaled to bytes: 0.25 of a total of 2000 reports 500.
    progress->first->Progress(static_cast<std::uint64_t>(fraction * static_cast<double>(progress->second)));
}

std::string ZipOpenError(int err) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return reason;
}

// Adding entries only registers them; libzip reads and compresses the files inside zip_close. The
// source files must therefore stay unchanged until then, and progress is reported from that call.
void ZipFolder(const fs::path& folder, const fs::path& archive, TProgressObject* progress, std::uint64_t total) {
    int err = 0;
    // The target already exists as an empty file made by MakeTempFile; truncating makes libzip
    // start a new archive instead of reading that file as one.
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw EZipStep(ZipOpenError(err));
    auto fail = [&](const std::string& what) {
        // The error text belongs to the archive handle, so it is copied before the handle is
        // discarded. This lambda always leaves by throwing.
        std::string reason = what + ": " + zip_strerror(za);
        zip_discard(za);
        throw EZipStep(reason);
    };
    const std::string prefix = ArchivePrefix(folder);
    std::vector<PackItem> items;
    // The database folder goes in first because RestoreDatabase takes the root folder from the
    // first entry.
    if (!prefix.empty()) items.push_back({folder, prefix, true});
    CollectItems(folder, prefix, items);
    for (const auto& item : items) {
        if (item.folder) {
            if (zip_dir_add(za, item.entry.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail(item.entry);
            continue;
        }
        zip_source_t* src = zip_source_file(za, item.source.c_str(), 0, -1);
        if (!src) fail(item.source.string());
        if (zip_file_add(za, item.entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it
            // must be freed here.
            zip_source_free(src);
            fail(item.entry);
        }
    }
    std::pair<TProgressObject*, std::uint64_t> state{progress, total};
    // The callback is registered just before closing, with steps of about one percent.
    if (progress) zip_register_progress_callback_with_state(za, 0.01, ZipProgress, nullptr, &state);
    // A failed close leaves the handle open, so fail can still read its error and discard it.
    if (zip_close(za) < 0) fail(archive.string());
}

// An entry name as a relative path, or nothing when it could land outside
// the extraction folder (absolute, drive-qualified or climbing with "..").
std::optional<std::vector<std::string>> SafeEntryParts(std::string name) {
    // Backslashes count as separators, so "a\..\b" is caught just like "a/../b".
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/') return std::nullopt;
    // A colon in second place marks a drive, as in "C:x"; such a name is refused even without a
    // slash after it.
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // With "<=" a name ending in "/" yields one last empty part, which is dropped below: "a//./b/"
    // ends as "a" and "b".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Joins the parts from the given index on. When the index equals the count the result is empty,
// which the restore reads as the database folder itself.
fs::path Join(const std::vector<std::string>& parts, std::size_t from) {
    fs::path p;
    for (std::size_t i = from; i < parts.size(); ++i) p /= parts[i];
    return p;
}

struct ZipReader {
    zip_t* za = nullptr;
    ~ZipReader() {
        // Discarding closes the archive without writing anything back, which suits one that is
        // only read.
        if (za) zip_discard(za);
    }
};

struct EntryInfo {
    zip_uint64_t index;
    // The name split by SafeEntryParts, so it holds no empty, "." or ".." part.
    std::vector<std::string> parts;
    bool folder;
    zip_uint64_t size;
};

// A folder we created for ourselves; removed with everything in it. It is
// held by a lock while it lives, so that another start's clean-up of
// leftovers passes it by.
struct TempFolder {
    explicit TempFolder(fs::path folder) : path(std::move(folder)) {
        lock = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Waits for an exclusive lock on the folder itself. If the folder cannot be opened, lock
        // stays -1 and only the removal is left to the destructor.
        if (lock >= 0) flock(lock, LOCK_EX);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        if (!path.empty()) {
            std::error_code ec;
            // The tree is removed before the descriptor is closed, so the lock is held throughout
            // the removal.
            fs::remove_all(path, ec);
        }
        if (lock >= 0) close(lock);
    }
    fs::path path;
    int lock = -1;
};

fs::path MakeTempFolder(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and creates the folder for the current user
    // alone, so tmpl then holds the real path.
    if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return tmpl;
}

// An empty file of a fresh name: prefix followed by six characters.
fs::path MakeTempFile(const fs::path& folder, const char* prefix) {
    std::string tmpl = (folder / (std::string(prefix) + "XXXXXX")).string();
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary file in '" + folder.string() + "'");
    // Only the reserved name is needed; the zip writer opens the file by its path.
    close(fd);
    return tmpl;
}

// Flushes a file or a folder (a rename in it) to the disk.
void SyncFile(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const int rc = fsync(fd);
    // Saved at once, because close may overwrite errno.
    const int err = errno;
    close(fd);
    // A failed flush of a file is an error, but that of a folder is tolerated, since not every
    // file system supports it.
    if (rc != 0 && !fs::is_directory(path)) throw std::system_error(err, std::generic_category(), "fsync");
}

// A finished archive opens, passes the consistency checks and lists the database file.
void CheckBackupArchive(const fs::path& archive, const std::string& databaseEntry) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) throw EZipStep("The new archive does not open: " + ZipOpenError(err));
    // The entry is looked up by its full name with the folder prefix, such as "data/db/AMR.db"; a
    // negative index means it is not listed.
    const bool listed = zip_name_locate(za, databaseEntry.c_str(), 0) >= 0;
    zip_discard(za);
    if (!listed) throw EZipStep("The new archive does not list " + databaseEntry);
}

bool IsDatabaseFile(const fs::path& file) {
    std::string ext = file.extension().string();
    // The extension is compared in lower case, so "X.DB" is checked too. Taking an unsigned char
    // keeps tolower defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".db";
}

// Empty when the file opens as a database and passes the quick check,
// else the reason.
std::string DatabaseFault(const fs::path& file) {
    const fs::path shm = file.string() + "-shm";
    // Opening a database in WAL mode can create a "-shm" file even for reading. Its earlier
    // presence is noted so that only a file made by this check is removed.
    const bool hadShm = fs::exists(shm);
    sqlite3* db = nullptr;
    std::string fault;
    // A link in place of the file is refused. After a failed open SQLite usually still returns a
    // handle with the message; a null one means that memory ran out.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        fault = db ? sqlite3_errmsg(db) : "out of memory";
    } else {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        // A sound database answers with the single row "ok"; otherwise the rows describe problems,
        // and the first one serves as the reason.
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (!text || std::string(text) != "ok") fault = text ? text : "the check gave no answer";
        } else {
            fault = sqlite3_errmsg(db);
        }
        // The row text is already copied into fault, since finalizing frees it. A null statement
        // after a failed prepare is accepted.
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    std::error_code ec;
    if (!hadShm) fs::remove(shm, ec);  // the check's own, not part of the backup
    return fault;
}

// The refusal text when the extracted tree is no usable database: its
// database file is missing, or a database of it does not open or fails the
// quick check. Empty when every database is sound.
std::string RestoredTreeFault(const fs::path& tree) {
    // The database file must lie at the top of the tree; one in a subfolder does not count.
    if (!fs::is_regular_file(tree / kDatabaseFile))
        return Fmt("the backup holds no database file %s", {std::string(kDatabaseFile)});
    std::vector<fs::path> databases;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file() && IsDatabaseFile(e.path())) databases.push_back(e.path());
    // Sorted so that, of several damaged databases, the same one is reported each time.
    std::sort(databases.begin(), databases.end());
    for (const auto& file : databases) {
        const std::string fault = DatabaseFault(file);
        if (!fault.empty())
            return Fmt("the database '%s' in the backup is damaged: %s",
                       {fs::relative(file, tree).generic_string(), fault});
    }
    return {};
}

void MoveTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A rename is enough within one file system. The temporary folder is often on another, and
    // only that error leads to copying and deleting; others are thrown.
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(from);
}

void ClearFolder(const fs::path& folder) {
    std::error_code ec;
    // Errors are swallowed here, because this runs while another failure is being reported.
    for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

std::string Number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

TProgressObject::TProgressObject(IBackupHost& host, std::uint64_t total, const std::string& text)
    : host_(host), total_(total) {
    host_.ProgressOpen(total, text);
    host_.ProgressSet(0);
}

TProgressObject::~TProgressObject() { host_.ProgressClose(); }

void TProgressObject::Progress(std::uint64_t position) {
    if (first_) {
        first_ = false;
        return;
    }
    // Capped, so a position beyond the estimated total cannot push the bar past its end.
    host_.ProgressSet(std::min(position, total_));
}

// Does not go through Progress, so the bar reaches its end even when no other report came.
void TProgressObject::Finish() { host_.ProgressSet(total_); }

std::string GetBackupMessage() {
    std::lock_guard lock(messageLock);
    return lastMessage;
}

std::uint64_t GetDirectorySize(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    // Errors do not throw: a missing folder gives 0, and a subfolder without read permission is
    // skipped.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe)) {
            auto size = it->file_size(fe);
            if (!fe) total += size;
        }
    }
    return total;
}

std::string AutoBackupFileName(std::time_t localNow) {
    std::tm tm{};
    localtime_r(&localNow, &tm);
    char buf[32];
    // The name is exact to the minute: 7 May 2024, 14:05 gives "vantor_20240507_1405.adbk". Two
    // backups in the same minute share a name and so fall under the overwrite rules.
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M", &tm);
    return std::string("vantor_") + buf + kBackupExtension;
}

bool BackupDatabase(const fs::path& databaseFolder, const fs::path& target, bool askOverwrite, bool showProgress,
                    bool overwriteSilently, IBackupHost* hostIn) {
    IBackupHost& host = hostIn ? *hostIn : NullHost();
    SetMessage({});
    int expected = 0;
    // This comes before the guard below is made, so a refused caller neither lowers the count of
    // the running backup nor calls EndWait.
    if (!runningBackups.compare_exchange_strong(expected, 1)) {
        SetMessage("Database backup already running.");
        return false;
    }
    host.BeginWait();
    // Declared before the guard, which refers to it and so must be destroyed first. While the path
    // is non-empty, leaving the function deletes that file.
    fs::path tempFile;
    struct Finally {
        IBackupHost& host;
        fs::path& temp;
        ~Finally() {
            if (!temp.empty()) {
                std::error_code ec;
                fs::remove(temp, ec);
            }
            int n = runningBackups.load();
            // A failed exchange reloads n, so the loop retries with the current count and never
            // goes below zero.
            while (n > 0 && !runningBackups.compare_exchange_weak(n, n - 1)) {
            }
            host.EndWait();
        }
    } finally{host, tempFile};

    try {
        fs::path backupFile;
        // Only the name decides: "/b/daily" is treated as a folder, "/b/daily.v2" as the backup
        // file itself.
        if (target.has_extension()) {
            backupFile = target;
        } else {
            std::error_code ec;
            // The error is not looked at; what counts is whether a folder stands there afterwards.
            fs::create_directories(target, ec);
            if (!fs::is_directory(target, ec)) {
                SetMessage(Fmt("Error creating backup directory '%s'.", {target.string()}));
                return false;
            }
            backupFile = fs::absolute(target) / AutoBackupFileName(std::time(nullptr));
        }

        std::error_code ec;
        // The old backup stays in place until the new one is complete and
        // checked: it is replaced by a rename, never deleted first.
        if (fs::exists(backupFile, ec)) {
            // Asking takes precedence over overwriteSilently, and with the default host the answer
            // is No.
            if (askOverwrite) {
                if (!host.Confirm(Fmt("Backup file '%s' already exist. Overwrite it?", {backupFile.string()}))) {
                    SetMessage("Backup was not finished successfully.");
                    return false;
                }
            } else if (!overwriteSilently) {
                SetMessage(Fmt("Backup file '%s' already exists. Backup was not finished successfully.",
                               {backupFile.string()}));
                return false;
            }
        }

        // The archive is built beside the backup file, so that the rename
        // stays on one file system.
        const fs::path backupFolder = fs::absolute(backupFile).parent_path();
        tempFile = MakeTempFile(backupFolder, kBackupTempPrefix);

        {
            // Bound to this block, so the database is back in use before the rename, and also
            // after an early return or an exception.
            struct Quiet {
                IBackupHost& host;
                explicit Quiet(IBackupHost& h) : host(h) { host.StopDatabaseUse(); }
                ~Quiet() { host.ResumeDatabaseUse(); }
            } quiet(host);

            // The uncompressed size serves as the estimate for the archive. With 500 bytes needed
            // and 300 free, the message asks for 200 more.
            const std::uint64_t needed = GetDirectorySize(databaseFolder);
            const std::uint64_t freeTemp = fs::space(backupFolder).available;
            if (freeTemp < needed) {
                SetMessage(Fmt("Not enough disk space for temporary files on disk '%s'. Free at least %d bytes.",
                               {backupFolder.string(), Number(needed - freeTemp)}));
                return false;
            }
            try {
                // A missing folder has size 0 and passes the space check above, so it is caught
                // here.
                if (!fs::is_directory(databaseFolder))
                    throw EZipStep("Database folder '" + databaseFolder.string() + "' does not exist");
                const fs::path folder = fs::absolute(databaseFolder).lexically_normal();
                std::optional<TProgressObject> progress;
                if (showProgress) progress.emplace(host, needed, "Backing up current database...");
                ZipFolder(folder, tempFile, progress ? &*progress : nullptr, needed);
                if (progress) progress->Finish();
                CheckBackupArchive(tempFile, ArchivePrefix(folder) + std::string(kDatabaseFile));
                // A replaced backup keeps its mode, a new one follows the umask.
                if (::chmod(tempFile.c_str(), platform::ReplacementFileMode(backupFile)) != 0)
                    throw std::system_error(errno, std::generic_category(), "chmod");
                // The content must be on the disk before the rename; otherwise a power loss could
                // leave the backup's name on an incomplete file.
                SyncFile(tempFile);
            } catch (const std::exception& e) {
                SetMessage(ErrorResult("Backup error.", e.what()));
                return false;
            }
        }

        // Within one file system the rename replaces the old backup in a single step, so the name
        // refers to either the old or the new archive.
        if (std::rename(tempFile.c_str(), backupFile.c_str()) != 0) {
            SetMessage(Fmt("Error copying temporary file from '%s' to '%s'.",
                           {tempFile.string(), backupFile.string()}));
            return false;
        }
        // The file now bears its final name; clearing the path keeps the guard from trying to
        // remove the old one.
        tempFile.clear();
        SyncFile(backupFolder);
        SetMessage("Database backup was successfully finished.");
        return true;
    } catch (const std::exception& e) {
        SetMessage(ErrorResult("Backup error.", e.what()));
        return false;
    }
}

bool RestoreDatabase(const fs::path& backupFile, const fs::path& destination, bool showProgress,
                     IBackupHost* hostIn) {
    IBackupHost& host = hostIn ? *hostIn : NullHost();
    SetMessage({});
    std::error_code ec;
    if (!fs::is_directory(destination, ec)) {
        SetMessage(Fmt("Destination directory '%s' does not exist!", {destination.string()}));
        return false;
    }
    // An unreadable folder yields an end iterator and looks empty, so ec is tested as well and
    // such a folder is refused.
    if (fs::directory_iterator(destination, ec) != fs::directory_iterator() || ec) {
        SetMessage(Fmt("Destination directory '%s' is not empty!", {destination.string()}));
        return false;
    }
    host.BeginWait();
    struct EndWait {
        IBackupHost& host;
        ~EndWait() { host.EndWait(); }
    } endWait{host};

    try {
        ZipReader reader;
        int err = 0;
        reader.za = zip_open(backupFile.c_str(), ZIP_RDONLY, &err);
        if (!reader.za) throw std::runtime_error(ZipOpenError(err));
        const zip_int64_t count = zip_get_num_entries(reader.za, 0);
        if (count <= 0) throw std::runtime_error("The archive holds no files");

        // Every name is checked before anything is written.
        std::vector<EntryInfo> entries;
        std::uint64_t needed = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(reader.za, i, 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME))
                throw std::runtime_error(zip_strerror(reader.za));
            std::string name = st.name;
            // The name is passed by value, so the message below shows it as the archive spells it.
            auto parts = SafeEntryParts(name);
            if (!parts) throw std::runtime_error("Archive entry '" + name + "' would be written outside the folder");
            // Same separator rule as in SafeEntryParts, so "db\" is recognized as a folder.
            std::replace(name.begin(), name.end(), '\\', '/');
            const bool folder = !name.empty() && name.back() == '/';
            // An entry without a recorded size counts as 0, which makes the total a lower bound.
            const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            needed += size;
            entries.push_back({static_cast<zip_uint64_t>(i), std::move(*parts), folder, size});
        }

        // The database folder of the archive: the first entry itself when it
        // is a folder, else its folder part; an archive whose first entry has
        // no folder part holds the database at its top.
        std::vector<std::string> root = entries.front().parts;
        if (!entries.front().folder && !root.empty()) root.pop_back();

        const std::uint64_t freeDest = fs::space(destination).available;
        if (freeDest < needed) {
            SetMessage(Fmt("Not enough disk space for database restore on disk '%s'. Free at least %d bytes.",
                           {destination.string(), Number(needed - freeDest)}));
            return false;
        }

        // From here on every exit, including the successful one, removes the extraction folder.
        TempFolder extraction(MakeTempFolder(kRestoreFolderPrefix));
        const fs::path extracted = extraction.path / "db";
        fs::create_directory(extracted);
        std::optional<TProgressObject> progress;
        if (showProgress) progress.emplace(host, needed, "Restoring actual database...");
        std::uint64_t done = 0;
        std::vector<char> buf(1 << 16);
        for (const auto& e : entries) {
            // Entries outside the root folder are skipped. The length test comes first because
            // std::equal would read past the end of a shorter name.
            if (e.parts.size() < root.size() || !std::equal(root.begin(), root.end(), e.parts.begin())) continue;
            const fs::path rel = Join(e.parts, root.size());
            const fs::path out = extracted / rel;
            // An empty relative path is the root folder's own entry, which maps to the extraction
            // folder.
            if (e.folder || rel.empty()) {
                fs::create_directories(out);
                continue;
            }
            // An archive need not list its folders before their files, so the parent is created on
            // demand.
            fs::create_directories(out.parent_path());
            zip_file_t* zf = zip_fopen_index(reader.za, e.index, 0);
            if (!zf) throw std::runtime_error(zip_strerror(reader.za));
            struct CloseZf {
                zip_file_t* f;
                ~CloseZf() { zip_fclose(f); }
            } closeZf{zf};
            std::ofstream file(out, std::ios::binary | std::ios::trunc);
            if (!file) throw std::runtime_error("Cannot create '" + out.string() + "'");
            for (;;) {
                zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
                if (n < 0) throw std::runtime_error(zip_file_strerror(zf));
                if (n == 0) break;
                file.write(buf.data(), n);
                // Counts unpacked bytes, the same unit as the total given to the progress window.
                done += static_cast<std::uint64_t>(n);
                if (progress) progress->Progress(done);
            }
            // Closing flushes the last buffer, and the stream keeps earlier write errors, so the
            // one test after it also catches a full disk.
            file.close();
            if (!file) throw std::runtime_error("Cannot write '" + out.string() + "'");
        }
        if (progress) progress->Finish();

        // Nothing reaches the destination unless every database opens.
        if (const std::string fault = RestoredTreeFault(extracted); !fault.empty()) {
            SetMessage(Fmt("The backup file '%s' cannot be restored: %s. Nothing was restored.",
                           {backupFile.string(), fault}));
            return false;
        }

        try {
            // The children are moved one by one because the destination folder itself already
            // exists and stays.
            for (const auto& child : fs::directory_iterator(extracted)) MoveTree(child.path(), destination / child.path().filename());
        } catch (const std::exception&) {
            ClearFolder(destination);  // the destination was empty; leave it so
            SetMessage(Fmt("Error copying temporary file from '%s' to '%s'.",
                           {extracted.string(), destination.string()}));
            return false;
        }
        SetMessage("Database restore was successfully finished.");
        return true;
    } catch (const std::exception& e) {
        SetMessage(ErrorResult("Restore error.", e.what()));
        return false;
    }
}

}  // namespace engine
