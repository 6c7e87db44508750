/*
 * Scans given folders for entries whose names fit the program's temporary-name patterns and
 * deletes those that nobody holds any more. RemoveProgramLeftovers pairs each list of folders with
 * its patterns and adds the user's temporary folder. RemoveLeftovers then puts every entry through
 * the same chain: owner, kind, name, lock, removal. Failures are not reported: an entry that fails
 * a step stays where it is and is not counted.
 */
#include "host/engine/archives/Un_Leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <system_error>

#include "host/engine/archives/Un_Backup.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// mkstemp and mkdtemp fill six of these.
constexpr const char* kTempChars = "[A-Za-z0-9]{6}";
// The zip writer's copy of an archive being written: the archive's name and
// a mkstemp suffix, or eight hexadecimal digits in other versions of it.
constexpr const char* kZipCopySuffix = "(\\.[A-Za-z0-9]{6}|\\.[0-9a-f]{8})?";

// Puts a backslash before each regular expression character, so that a fixed name part matches
// only itself: "a.b" becomes "a\.b" and no longer matches "axb".
std::string Literal(std::string_view text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(std::string(text), special, R"(\$&)");
}

bool Matches(const std::string& name, const TLeftoverPattern& p) {
    return std::regex_match(name, std::regex(p.name));
}

}  // namespace

std::size_t RemoveLeftovers(const fs::path& folder, std::span<const TLeftoverPattern> patterns) {
    std::size_t removed = 0;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened or read further just ends
    // the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        // lstat describes a link itself and not its target, so the kind test below can turn links
        // away.
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) continue;  // links and devices are never ours
        const bool ours = std::any_of(patterns.begin(), patterns.end(), [&](const TLeftoverPattern& p) {
            return p.folder == isFolder && Matches(name, p);
        });
        if (!ours) continue;
        // An entry whose creator still runs is held by its lock: passed by.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code re;
            // The lock is still held during the removal, and an entry counts only when all of it
            // went without an error.
            if (fs::remove_all(it->path(), re) > 0 && !re) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

std::vector<TLeftoverPattern> BackupLeftoverPatterns() {
    return {{Literal(kBackupTempPrefix) + kTempChars + kZipCopySuffix, false}};
}

std::vector<TLeftoverPattern> TempFolderLeftoverPatterns() {
    return {{Literal(kRestoreFolderPrefix) + kTempChars, true},
            {Literal(kBackupExtension) + kTempChars + kZipCopySuffix, false}};
}

std::vector<TLeftoverPattern> ExportLeftoverPatterns() {
    // Matches ".Report.html.0a1b2c3d", for example; the extension may be in either case, the eight
    // digits only in lower case.
    return {{R"(\..+\.([Hh][Tt][Mm][Ll]|[Xx][Mm][Ll]|[Xx][Ll][Ss][Xx]|[Tt][Xx][Tt])\.[0-9a-f]{8})", false}};
}

std::size_t RemoveProgramLeftovers(const TLeftoverFolders& folders) {
    std::size_t removed = 0;
    const auto each = [&](const std::vector<fs::path>& list, const std::vector<TLeftoverPattern>& patterns) {
        std::set<fs::path> seen;
        for (const fs::path& f : list) {
            // Normalizing makes "/a/./b" and "/a/b" one folder, so it is scanned once; an empty
            // path is skipped.
            if (f.empty() || !seen.insert(f.lexically_normal()).second) continue;
            removed += RemoveLeftovers(f, patterns);
        }
    };
    each(folders.backups, BackupLeftoverPatterns());
    each(folders.exports, ExportLeftoverPatterns());
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) removed += RemoveLeftovers(temp, TempFolderLeftoverPatterns());
    return removed;
}

}  // namespace engine
