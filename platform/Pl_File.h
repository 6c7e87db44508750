// Whole-file writes that never leave a half-written file behind: the data
// goes to a temporary file beside the target, is flushed to disk, and then
// renamed over the target in one step.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace platform {

class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates missing parent folders. Throws EFileError with the OS reason.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

}  // namespace platform
