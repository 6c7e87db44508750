// The single-instance rule of the main program: another running process of
// the same executable file name (wherever it was started from) means this
// one only brings that instance's view forward and ends.
//
// Processes are found through /proc. The running instance listens on a
// local socket named after the executable in the user's runtime folder; a
// second start connects, asks for the view and ends. When nobody answers
// (the other instance belongs to another login) the user is told so.
// Main thread only.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;

namespace ui {

inline constexpr const char* kAlreadyRunningText = "Application is already running, probably in different session";

// Processes under procRoot whose executable file name equals exeFileName
// (case-insensitive); counting stops at stopAt. A process whose executable
// link cannot be read is matched by its command name. 0 when procRoot
// cannot be listed.
int CountProcessesNamed(const std::string& exeFileName, const std::filesystem::path& procRoot = "/proc",
                        int stopAt = 2);

// Whether another process of this executable ran when first asked; kept.
bool IsAnotherInstanceRunning();

// The name of the activation socket of an executable file name.
std::string ActivationSocketName(const std::string& exeFileName);

// Asks the running instance for its view; true when it was reached.
bool RequestActivation(const std::string& socketName, int timeoutMs = 2000);

// True when this process must end at once: another instance runs (it was
// asked to come forward, or the user was told that it runs elsewhere).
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
