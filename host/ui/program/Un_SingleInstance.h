// The single-instance rule of the main program: one instance per user and
// display. Another running process of the same executable file name
// (wherever it was started from) that belongs to this user and shows its
// windows on this display means this one only brings that instance's view
// forward and ends.
//
// Processes are found through /proc (the user's own only). The running
// instance listens on a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a 0700 folder of the user's own), named after the
// executable and the display; a second start connects, asks for the view and
// ends. When it finds its instance but cannot reach it, the user is told so.
// Main thread only.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;

namespace ui {

inline constexpr const char* kAlreadyRunningText = "Application is already running, probably in different session";

// What makes two processes the same instance.
struct TInstanceKey {
    std::string exeFileName;  // compared case-insensitively
    unsigned user = 0;
    std::string display;  // WAYLAND_DISPLAY, else DISPLAY, of the process
};

// This process's key.
TInstanceKey CurrentInstanceKey();

// The display a process environment names: WAYLAND_DISPLAY, else DISPLAY;
// empty for none. environ holds NUL-separated NAME=value entries.
std::string DisplayOfEnvironment(const std::string& environ);

// Processes under procRoot whose executable file name equals the key's, that
// the key's user owns and whose display is the key's; counting stops at
// stopAt. A process whose executable link cannot be read is matched by its
// command name; one whose environment cannot be read counts as on this
// display. 0 when procRoot cannot be listed.
int CountInstances(const TInstanceKey& key, const std::filesystem::path& procRoot = "/proc", int stopAt = 2);

// Whether another instance of this user and display ran when first asked; kept.
bool IsAnotherInstanceRunning();

// The activation socket of an instance: in the user's runtime folder, named
// after the executable and the display. Throws platform::EProcessError when
// the runtime folder cannot be made private.
std::string ActivationSocketName(const TInstanceKey& key);

// Asks the running instance for its view; true when it was reached.
bool RequestActivation(const std::string& socketName, int timeoutMs = 2000);

// True when this process must end at once: another instance runs (it was
// asked to come forward, or the user was told why it could not be).
bool ActivateRunningInstance();

// The running instance's side: calls onActivate on the main thread for every
// second start that asks for the view.
class TInstanceServer : public QObject {
    Q_OBJECT
public:
    TInstanceServer(const std::string& socketName, std::function<void()> onActivate, QObject* parent = nullptr);
    ~TInstanceServer() override;
    bool Listening() const;

private:
    QLocalServer* server_;
    std::function<void()> onActivate_;
};

}  // namespace ui
