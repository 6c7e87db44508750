// Shared pieces of the window tests: the application object, a temporary
// folder and bounded event processing.
#pragma once

#include "host/engine/database/Un_DbLocalStruct.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace uitest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "uitest";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down after the thread storage at exit crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// First member of a fixture whose other members are widgets.
struct TApp {
    TApp() { App(); }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "vtruiXXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Processes events until pred holds or 5 s have passed.
inline bool ProcessUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

// Lets every queued event, and whatever it posts in turn, be handled.
inline void Drain() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace uitest
