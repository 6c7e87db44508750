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

// Creates missing parent folders. Throws EFileError with the OS reason.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

// The contents of a file handed over by another program: read only when it
// is a regular file (not a link) that the current user owns, through one
// descriptor, so the checked file is the one read. Any other file (missing
// too) gives nullopt and the reason in refusal; a failed read of an own file
// throws EFileError.
std::optional<std::string> ReadOwnRegularFile(const std::filesystem::path& path, std::string& refusal);

}  // namespace platform
