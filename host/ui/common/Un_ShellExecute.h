// Opening a file or an address with the desktop's default program for it:
// the about box's links, the help pages and exported files all go through
// ShellExecuteInFolder. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace ui {

// A local path (absolute or relative to the working folder) or an address
// with a scheme ("https://...", "mailto:...", "file://..."). True when the
// desktop took the request; false for an empty text or when the desktop has
// no program for it. The program it starts runs on its own.
bool ShellExecuteInFolder(const std::string& fileOrAddress);

// What ShellExecuteInFolder hands the text to; tests put a recorder here.
// Returns the handler that was installed before.
using TShellOpenHandler = std::function<bool(const std::string& fileOrAddress)>;
TShellOpenHandler SetShellOpenHandler(TShellOpenHandler handler);

}  // namespace ui
