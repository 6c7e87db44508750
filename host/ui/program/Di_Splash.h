// The splash window of the start-up: a borderless white window centred on
// the screen with the program's picture and one status line under it.
//
// The splash's timer stands in for its sleeping worker: once told to
// finish it waits one more second and then reports its end on the main
// thread (OnEnd), so that the view's start step never runs while the splash
// is up. Main thread only.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace ui {

class TDiSplash : public QWidget {
    Q_OBJECT
public:
    TDiSplash();
    ~TDiSplash() override;

    QLabel* Picture;
    QLabel* Info;

    // Runs once, about a second after the finish request.
    std::function<void()> OnEnd;
    void Terminate();
    bool Terminating() const { return terminating_; }

private:
    void Tick();
    QTimer ticker_;
    bool terminating_ = false;
    int afterTerminate_ = 0;
};

// The open splash window, or nullptr.
TDiSplash* Splash();
TDiSplash* CreateSplash();
// Sets the status line and repaints at once; nothing without a splash.
void SplashSetStatus(const std::string& text);
// Tells the splash to finish; nothing without a splash.
void SplashTerminate();

}  // namespace ui
