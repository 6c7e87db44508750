// Whole-file writes that never leave a half-written file behind: the data
// goes to a temporary file beside the target, is flushed to disk, and then
// renamed over the target in one step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

namespace platform {

class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates missing parent folders. A replaced file keeps its mode; a new one
// gets the mode open() would give it (NewFileMode). Throws EFileError with
// the OS reason.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

// The mode a file created now would get from open(path, ..., 0666): the
// process umask applied. Temporary files made by mkstemp are set to it
// before they replace the target.
unsigned NewFileMode();

// The mode for the temporary file that replaces path: the mode of path when
// it exists, else NewFileMode().
unsigned ReplacementFileMode(const std::filesystem::path& path);

// Creates folder (and missing parents) where only the owner may enter it.
// An existing folder keeps its mode. Throws std::filesystem::filesystem_error.
void CreatePrivateDirectory(const std::filesystem::path& folder);

// The contents of a file handed over by another program: read only when it
// is a regular file (not a link) that the current user owns, through one
// descriptor, so the checked file is the one read. Any other file (missing
// too) gives nullopt and the reason in refusal; a failed read of an own file
// throws EFileError.
std::optional<std::string> ReadOwnRegularFile(const std::filesystem::path& path, std::string& refusal);

}  // namespace platform
