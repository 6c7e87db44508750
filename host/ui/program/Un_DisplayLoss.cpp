#include "host/ui/program/Un_DisplayLoss.h"

#include "platform/Pl_Library.h"
#include "platform/Pl_Process.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace ui {
namespace {

std::function<void()> shutDownOnLoss;
QtMessageHandler previousHandler = nullptr;
std::atomic<bool> ending{false};

[[noreturn]] void EndNow() {
    if (!ending.exchange(true) && shutDownOnLoss) {
        try {
            shutDownOnLoss();
        } catch (...) {
            // Ending anyway: nothing can be shown any more.
        }
    }
    std::fflush(nullptr);
    platform::ExitImmediately(0);
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (previousHandler) {
        previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    if (type != QtWarningMsg || !IsDisplayLostMessage(message)) return;
    if (platform::IsMainThread()) EndNow();
    // Another thread saw it first: the main thread ends the program, and this
    // one waits for it instead of letting the library exit at once.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { EndNow(); }, Qt::QueuedConnection);
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

bool IsDisplayLostMessage(const QString& message) { return message.startsWith("The X11 connection broke"); }

void WatchForLostDisplay(std::function<void()> shutDown) {
    shutDownOnLoss = std::move(shutDown);
    previousHandler = qInstallMessageHandler(OnMessage);
}

}  // namespace ui
