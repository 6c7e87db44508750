// The main program: the single-instance test, then the main form's start-up
// and the event loop. No command line is read.
#include "host/engine/logs/Un_ExceptionUtils.h"
#include "host/engine/drivers/Un_MrapiFunctions.h"
#include "host/engine/settings/Unit_PlxUtils.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/program/Fo_Program.h"
#include "host/ui/program/Fo_View.h"
#include "host/ui/browsing/Fr_MyDatabase.h"
#include "host/ui/program/Un_DisplayLoss.h"
#include "host/ui/program/Un_SingleInstance.h"
#include "host/ui/common/Un_WindowRead.h"
#include "host/engine/database/Dm_Main.h"
#include "platform/Pl_Library.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <csignal>

namespace {

// Exceptions that leave an event handler end here: logged and shown, and
// the program goes on.
class TVtrApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            Report(ex);
        } catch (...) {
            if (engine::ExceptionHandling) engine::ExceptionHandling->HandleException("unknown", "unknown exception");
        }
        return false;
    }
    static void Report(const std::exception& ex) {
        if (engine::ExceptionHandling) engine::ExceptionHandling->HandleException(ex);
        // A damaged file is told once, by the program, not by every read.
        if (engine::DmMain && ui::NoteReadDamage(engine::DmMain->DbMain(), ex)) return;
        if (dynamic_cast<const engine::EValidateErrorFound*>(&ex) == nullptr || !ui::CurrentView)
            QMessageBox::critical(ui::CurrentView, QString::fromStdString(engine::AppFileDescription),
                                  QString::fromStdString(engine::ShortenErrorText(ex.what())));
    }
};

// A termination request from outside (the terminal's Ctrl+C, the session
// ending) closes the views as the user would, so that the layouts, the
// stop occurrence and the logs are written.
std::atomic<int> stopRequest{0};

extern "C" void OnStopSignal(int sig) { stopRequest = sig; }

void CloseAllViews() {
    if (!ui::CommonMain) return;
    auto views = ui::CommonMain->FormsOfClass(ui::TAMRFormClass::View);
    for (auto it = views.rbegin(); it != views.rend(); ++it)
        if (auto* view = qobject_cast<QWidget*>(*it); view && !view->close()) return;
}

void BringViewForward() {
    ui::TFoView* view = ui::CurrentView;
    if (!view) return;
    if (view->isMinimized()) view->showNormal();
    view->show();
    view->raise();
    view->activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
    platform::MarkMainThread();
    // Evaluated before any window of this process exists.
    const bool another = ui::IsAnotherInstanceRunning();
    TVtrApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    engine::TExceptionHandling exceptions;
    exceptions.ShowError = [](const std::string& text) {
        QMessageBox::warning(ui::CurrentView, QString::fromStdString(engine::AppFileDescription),
                             QString::fromStdString(engine::ShortenErrorText(text)));
    };
    if (another && ui::ActivateRunningInstance()) return 0;

    // Without a private runtime folder a second start cannot reach this one;
    // it then says so (the process check still finds this instance).
    std::unique_ptr<ui::TInstanceServer> instance;
    try {
        instance = std::make_unique<ui::TInstanceServer>(ui::ActivationSocketName(ui::CurrentInstanceKey()),
                                                         BringViewForward);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vtrremote: no activation socket: %s\n", e.what());
    }
    engine::SetUserMessageHandler([](const std::string& text) {
        QMessageBox::information(ui::CurrentView, QString::fromStdString(engine::AppFileDescription),
                                 QString::fromStdString(text));
    });

    ui::TDmStyles styles;
    ui::TFoProgram program;
    ui::RegisterBrowsingFrames();
    program.CtrlHeldAtStart = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    // The shutdown of a closed main window, without asking anybody.
    const auto endWithoutAsking = [&program] {
        program.RunningTaskCount = 0;
        program.StopScheduler();
        program.OnClosed = nullptr;
        program.CloseMainForm();
    };
    // A lost display ends the program that way (the layouts stay as they
    // were: no window can be asked for them any more).
    ui::WatchForLostDisplay(endWithoutAsking);
    // A request that comes during the start is seen once the views exist.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    try {
        if (!program.StartApplication()) return 0;
    } catch (const std::exception& e) {
        TVtrApplication::Report(e);
        endWithoutAsking();
        return 1;
    }
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [] {
        if (stopRequest.exchange(0) != 0) CloseAllViews();
    });
    stopPoll.start(200);
    const int rc = app.exec();
    engine::SetUserMessageHandler(nullptr);
    return rc;
}
