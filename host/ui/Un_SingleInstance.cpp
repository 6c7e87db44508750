/*
 * Finds out whether this program already runs and, if so, hands over to that instance.
 * ActivateRunningInstance counts processes of the same executable name in /proc, then connects to
 * the activation socket or tells the user that nobody answered. TInstanceServer is the other end
 * of that socket: it answers each request by calling onActivate. Both sides have to derive the
 * socket's name through ActivationSocketName.
 */
#include "host/ui/Un_SingleInstance.h"

#include "platform/Pl_Library.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace ui {

namespace {

std::string Lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would give as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsPidName(const std::string& name) {
    // The empty test is needed because all_of is true for an empty range. "1234" passes, "self"
    // does not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The file name of a process's executable; the kernel keeps at most 15
// bytes of the command name, so that fallback compares a prefix.
bool ProcessMatches(const fs::path& procDir, const std::string& wanted) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        const std::string deleted = " (deleted)";
        // Linux appends this suffix to the link once the executable was removed or replaced on
        // disk, so an instance that survived an update is still recognised.
        if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        return Lower(name) == wanted;
    }
    std::ifstream in(procDir / "comm");
    std::string comm;
    if (!in || !std::getline(in, comm) || comm.empty()) return false;
    // A wanted name of 16 characters such as "averylongprogram" is compared as "averylongprogra".
    return Lower(comm) == wanted.substr(0, 15);
}

}  // namespace

int CountProcessesNamed(const std::string& exeFileName, const fs::path& procRoot, int stopAt) {
    const std::string wanted = Lower(exeFileName);
    int count = 0;
    std::error_code ec;
    fs::directory_iterator it(procRoot, ec), end;
    if (ec) return 0;
    // Processes may vanish during the scan; an error while advancing ends it with the count
    // reached so far.
    for (; it != end && count < stopAt; it.increment(ec)) {
        if (ec) break;
        if (!IsPidName(it->path().filename().string())) continue;
        if (ProcessMatches(it->path(), wanted)) ++count;
    }
    return count;
}

bool IsAnotherInstanceRunning() {
    // This process is in /proc too and counts as one, so two are needed to prove another. The
    // static keeps the first answer even if the other instance ends later.
    static const bool running =
        CountProcessesNamed(platform::ExecutablePath().filename().string(), "/proc", 2) >= 2;
    return running;
}

std::string ActivationSocketName(const std::string& exeFileName) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return (fs::path(folder.toStdString()) / (Lower(exeFileName) + ".activate")).string();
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
    // A quarter of the timeout, 500 ms for the default 2000; the result is ignored because the
    // connection already decided the answer.
    socket.waitForReadyRead(timeoutMs / 4);
    return true;
}

bool ActivateRunningInstance() {
    if (!IsAnotherInstanceRunning()) return false;
    // Failing to reach the instance only adds the message; the caller has to end in either case.
    if (!RequestActivation(ActivationSocketName(platform::ExecutablePath().filename().string())))
        QMessageBox::critical(nullptr, QString(), kAlreadyRunningText, QMessageBox::Ok);
    return true;
}

// Create this only after ActivateRunningInstance returned false: removeServer would otherwise take
// the socket name away from an instance that is still listening.
TInstanceServer::TInstanceServer(const std::string& socketName, std::function<void()> onActivate, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), onActivate_(std::move(onActivate)) {
    const QString name = QString::fromStdString(socketName);
    // A socket file left by an instance that crashed would block the name.
    QLocalServer::removeServer(name);
    // Limits the socket to the same user; it has to be set before listen to take effect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(name);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied. Each
        // socket deletes itself once its client disconnects.
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->readAll().startsWith("activate")) return;
                if (onActivate_) onActivate_();
                s->write("ok\n");
                s->flush();
            });
        }
    });
}

TInstanceServer::~TInstanceServer() { server_->close(); }

bool TInstanceServer::Listening() const { return server_->isListening(); }

}  // namespace ui
