// Shared pieces of the window tests: the application object, a temporary
// folder, bounded event processing, the next modal dialog and pictures.
#pragma once

#include "host/engine/database/Un_DbLocalStruct.h"
#include "host/ui/common/Un_DialogBoxes.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Runs fn on the modal dialog that opens next (waits up to 2 s for it).
inline void OnNextModal(std::function<void(QWidget*)> fn) {
    QTimer::singleShot(0, [fn] {
        QWidget* w = QApplication::activeModalWidget();
        for (int i = 0; i < 200 && !w; ++i) {
            QThread::msleep(10);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            w = QApplication::activeModalWidget();
        }
        if (!w) {
            ADD_FAILURE() << "no modal dialog opened";
            return;
        }
        fn(w);
    });
}

// Collects the texts of the message boxes shown from now on; each box is
// answered yes.
inline void CollectBoxTexts(std::vector<QString>& texts) {
    ui::DialogBoxes().Show = [&texts](QWidget*, ui::TBoxKind, const QString& text) {
        texts.push_back(text);
        return true;
    };
}

// Saves a picture of the window when VTR_UI_PICTURES names a folder.
inline void SavePicture(QWidget* w, const QString& name) {
    const char* folder = std::getenv("VTR_UI_PICTURES");
    if (!folder) return;
    w->show();
    QCoreApplication::processEvents();
    w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// Shows the panel and gives the list frame's grid the input focus.
template <class TFrame>
void FocusGrid(QWidget& panel, TFrame* frame) {
    panel.show();
    panel.activateWindow();
    QApplication::setActiveWindow(&panel);
    frame->cxGridDBTableView->setFocus();
    ASSERT_TRUE(ProcessUntil([&] { return frame->GridFocused(); }));
}

// The columns of an occurrence table of the current tables or of an archive day.
inline constexpr const char* kEvnColumns =
    "(ID_EVN INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, ID_OBJ_TYPE SMALLINT NOT NULL, ID_OBJ INTEGER, "
    "KIND WORD, CODE INTEGER, DT_START TIMESTAMP NOT NULL, LAST_ATTEMPT TIMESTAMP NOT NULL, "
    "DT_END TIMESTAMP, DESCRIPTION CHARACTER(250), LASTING SMALLINT, SYSREAD BOOLEAN NOT NULL DEFAULT 0)";

}  // namespace uitest
