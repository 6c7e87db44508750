// The program's own temporary files and folders that a killed run leaves
// behind (half-built backup archives, restore extraction folders, half-written
// export files), removed at the next start. Each owner's temporary names are
// described by patterns; the removal takes the patterns and touches nothing
// else: no other name, no other kind of entry, no link, nothing of another
// user. Main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct TLeftoverPattern {
    std::string name;  // a regular expression the whole entry name must match
    bool folder;       // a folder (removed with everything in it), else a regular file
};

// Removes the entries of folder itself (not of its subfolders) that match a
// pattern of their kind and belong to the current user. Answers how many were
// removed; a missing or unreadable folder removes nothing.
std::size_t RemoveLeftovers(const std::filesystem::path& folder, std::span<const TLeftoverPattern> patterns);

// Beside backup files: the archive being built and the zip writer's copy of it.
std::vector<TLeftoverPattern> BackupLeftoverPatterns();
// In the user's temporary folder: restore extraction folders, and the
// temporary archives that backups of earlier versions built there.
std::vector<TLeftoverPattern> TempFolderLeftoverPatterns();
// Beside export files: the grid export's temporary file, "." + the target's
// name (one of the export extensions) + "." + eight hexadecimal digits.
std::vector<TLeftoverPattern> ExportLeftoverPatterns();

// The folders where the program writes temporary files beside its targets.
struct TLeftoverFolders {
    std::vector<std::filesystem::path> backups;
    std::vector<std::filesystem::path> exports;
};

// Every pattern in its folders, and the temporary-folder patterns in the
// user's temporary folder. Answers how many entries were removed.
std::size_t RemoveProgramLeftovers(const TLeftoverFolders& folders);

}  // namespace engine
