// The one "Please wait..." window shown around long database work (export
// sets, charts): a caption, an endless busy animation and a progress bar that
// shows only once it has a maximum. Calls nest: each ShowProgress is matched
// by one HideProgress, and the window goes with the last one.
//
// Class operations on the main thread only. Without a shown window, SetMax,
// StepIt and SetProgress change nothing (they still let pending window
// events run where noted).
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

namespace wizards {

class TDiDbProgress : public QDialog {
    Q_OBJECT
public:
    static void ShowProgress(const std::string& caption);
    static void SetMax(short max);
    static void StepIt();
    static void SetProgress(short position, const std::string& caption);
    static void HideProgress();

    // The window while the counter is above 0, else nullptr.
    static TDiDbProgress* Window() { return window_; }
    static int Counter() { return counter_; }

    QLabel* laCaption;
    QProgressBar* Animate;  // busy indicator: runs without end while shown
    QProgressBar* PB;

private:
    TDiDbProgress();
    ~TDiDbProgress() override;

    static TDiDbProgress* window_;
    static int counter_;
};

}  // namespace wizards
