// Starting outside programs, finding them on PATH, and a temporary folder
// that only the current user can reach.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class EProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the program detached (it outlives the caller and is never waited
// for), with the given arguments after its name and its own folder as working
// folder. Answers 0 when it started, else the errno of the failure (the
// program's exec failure included).
int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

// A name without a separator is looked up in the folders of PATH; a name
// with one is taken as it is. Empty when not found or not executable.
std::filesystem::path FindExecutable(const std::string& name);

// $TMPDIR, else the system's temporary folder.
std::filesystem::path TemporaryFolder();

// "<temporary folder>/vtr-<uid>": created with mode 0700 when missing. An
// existing one must be a real folder (no symbolic link) owned by this user
// that nobody else may enter; otherwise EProcessError, so nobody can plant or
// read files in it.
std::filesystem::path PrivateTemporaryFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config (/tmp/.config
// without a home).
std::filesystem::path ConfigHomeFolder();

// The real user id of this process; the owner of a file or folder (not
// following a last link), nothing when it cannot be read.
unsigned CurrentUserId();
std::optional<unsigned> FileOwner(const std::filesystem::path& path);

// Ends the process at once with the status: no destructors, no exit handlers.
[[noreturn]] void ExitImmediately(int status);

// The user's runtime folder: $XDG_RUNTIME_DIR when set, else
// PrivateTemporaryFolder() (created 0700, checked as it describes).
std::filesystem::path UserRuntimeFolder();

}  // namespace platform
