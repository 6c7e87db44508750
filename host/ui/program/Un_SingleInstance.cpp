/*
 * Decides at startup whether this process may go on, by counting matching processes under /proc
 * and, if there is another, asking it over a local socket to come forward. The key of executable
 * name, user and display drives both steps: it filters the processes and, without the user, forms
 * the socket's name. ActivateRunningInstance is the starting side and TInstanceServer the
 * answering side. They meet only if both use the same socket name, and the server should be
 * created only after ActivateRunningInstance has returned false.
 */
#include "host/ui/program/Un_SingleInstance.h"

#include "platform/Pl_Library.h"
#include "platform/Pl_Process.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace ui {

namespace {

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsPidName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The file name of a process's executable; the kernel keeps at most 15
// bytes of the command name, so that fallback compares a prefix.
bool ExecutableMatches(const fs::path& procDir, const std::string& wanted) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        // Linux adds this suffix to the link's target once the executable file has been removed or
        // replaced, as an update may do while the program runs. Without stripping it, such an
        // instance would not be recognised.
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        return Lower(name) == wanted;
    }
    std::ifstream in(procDir / "comm");
    std::string comm;
    if (!in || !std::getline(in, comm) || comm.empty()) return false;
    return Lower(comm) == wanted.substr(0, 15);
}

bool OwnedBy(const fs::path& procDir, unsigned user) { return platform::FileOwner(procDir) == user; }

// nullopt means unreadable, which CountInstances treats differently from an empty environment: the
// first counts as this display, the second names no display.
std::optional<std::string> ReadEnvironment(const fs::path& procDir) {
    std::ifstream in(procDir / "environ", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Letters, digits, "." and "-" as they are; anything else (":" of ":0") "_".
std::string SocketPart(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += std::isalnum(c) || c == '.' || c == '-' ? static_cast<char>(c) : '_';
    // ":0" becomes "_0", "wayland-0" stays as it is, and an empty display becomes "none" so that
    // the name keeps its middle part.
    return out.empty() ? "none" : out;
}

}  // namespace

TInstanceKey CurrentInstanceKey() {
    TInstanceKey key;
    key.exeFileName = platform::ExecutablePath().filename().string();
    key.user = platform::CurrentUserId();
    const std::string wayland = Env("WAYLAND_DISPLAY");
    // Same precedence as DisplayOfEnvironment; the two must agree, or a process would not match
    // its own key.
    key.display = wayland.empty() ? Env("DISPLAY") : wayland;
    return key;
}

std::string DisplayOfEnvironment(const std::string& environ) {
    std::string wayland, x11;
    std::size_t pos = 0;
    while (pos < environ.size()) {
        std::size_t end = environ.find('\0', pos);
        if (end == std::string::npos) end = environ.size();
        // Matching at the start of an entry keeps "WAYLAND_DISPLAY=" from passing as "DISPLAY=".
        // For "DISPLAY=:0", NUL, "WAYLAND_DISPLAY=wayland-0", the first entry ends at 10, the next
        // starts at 11, and the result is "wayland-0" whatever the order.
        const std::string_view entry(environ.data() + pos, end - pos);
        if (entry.starts_with("WAYLAND_DISPLAY=")) wayland = entry.substr(16);
        if (entry.starts_with("DISPLAY=")) x11 = entry.substr(8);
        pos = end + 1;
    }
    return wayland.empty() ? x11 : wayland;
}

int CountInstances(const TInstanceKey& key, const fs::path& procRoot, int stopAt) {
    const std::string wanted = Lower(key.exeFileName);
    int count = 0;
    std::error_code ec;
    fs::directory_iterator it(procRoot, ec), end;
    if (ec) return 0;
    for (; it != end && count < stopAt; it.increment(ec)) {
        if (ec) break;
        const fs::path dir = it->path();
        // The cheap tests on name and owner come first, so that links and environments are read
        // only for the user's own processes.
        if (!IsPidName(dir.filename().string()) || !OwnedBy(dir, key.user)) continue;
        if (!ExecutableMatches(dir, wanted)) continue;
        const auto environ = ReadEnvironment(dir);
        if (environ && DisplayOfEnvironment(*environ) != key.display) continue;
        ++count;
    }
    return count;
}

bool IsAnotherInstanceRunning() {
    // This process is in /proc too and matches its own key, so a second match is what shows
    // another instance; counting stops there.
    static const bool running = CountInstances(CurrentInstanceKey(), "/proc", 2) >= 2;
    return running;
}

std::string ActivationSocketName(const TInstanceKey& key) {
    const fs::path folder = platform::UserRuntimeFolder();
    // For an executable "Viewer" on display ":0" the file is "viewer-_0.activate".
    return (folder / (Lower(key.exeFileName) + "-" + SocketPart(key.display) + ".activate")).string();
}

bool RequestActivation(const std::string& socketName, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketName));
    if (!socket.waitForConnected(timeoutMs)) return false;
    // A connection alone shows that the instance runs in this session; it
    // brings its view forward once its event loop runs (it may still be
    // starting up), so its answer is not waited for long.
    socket.write("activate\n");
    socket.waitForBytesWritten(timeoutMs);
    // With the default of 2000 ms this waits at most 500 ms, and neither a missing reply nor its
    // content changes the result.
    socket.waitForReadyRead(timeoutMs / 4);
    return true;
}

bool ActivateRunningInstance() {
    if (!IsAnotherInstanceRunning()) return false;
    QString text = kAlreadyRunningText;
    try {
        // A failure to build the socket name arrives as an exception; its text is added to the
        // message, and the function still returns true, so the process ends either way.
        if (RequestActivation(ActivationSocketName(CurrentInstanceKey()))) return true;
    } catch (const std::exception& e) {
        text += QString(" (%1)").arg(QString::fromUtf8(e.what()));
    }
    QMessageBox::critical(nullptr, QString(), text, QMessageBox::Ok);
    return true;
}

TInstanceServer::TInstanceServer(const std::string& socketName, std::function<void()> onActivate, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), onActivate_(std::move(onActivate)) {
    const QString name = QString::fromStdString(socketName);
    // A socket file left by an instance that crashed would block the name.
    QLocalServer::removeServer(name);
    // Has to be set before listen to take effect; it limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(name);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Takes all waiting connections, as several may have queued up by the time the signal is
        // handled.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->readAll().startsWith("activate")) return;
                if (onActivate_) onActivate_();
                // The reply follows the callback, so a client that receives it knows the request
                // has been handled.
                s->write("ok\n");
                s->flush();
            });
        }
    });
}

TInstanceServer::~TInstanceServer() { server_->close(); }

// The constructor does not report a failed listen; this is how the owner finds out.
bool TInstanceServer::Listening() const { return server_->isListening(); }

}  // namespace ui
