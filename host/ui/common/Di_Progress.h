// The one global "Status ..." progress window of long operations: a text
// line, a bar and one button (Cancel by default) that marks the operation
// cancelled. Driven through class operations; main thread only.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

enum class TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

class TDiProgress : public QDialog {
    Q_OBJECT
public:
    static void Start(int position, int maximum, TBitBtnKind buttonKind = TBitBtnKind::bkCancel,
                      bool showCancel = true);
    static void SetProgress(int position, int maximum, TBitBtnKind buttonKind = TBitBtnKind::bkCancel);
    static void StepIt();
    static void SetText(const std::string& text, TBitBtnKind buttonKind = TBitBtnKind::bkCancel);
    // True when no window exists or its button was pressed.
    static bool IsCancelled();
    // The bar's position; 0 when no window exists.
    static int GetPosition();
    static void Finish();

    // The window while it exists.
    static TDiProgress* ProgressWindow;

    QLabel* LblText;
    QProgressBar* PBar;
    QPushButton* BtnCancel;
    bool Cancelled = false;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    TDiProgress();
    ~TDiProgress() override;
    static TDiProgress* EnsureWindow();
    void SetButtonKind(TBitBtnKind kind);
    void Repaint();

    TBitBtnKind buttonKind_ = TBitBtnKind::bkCancel;
};

// "Loading data..." in the progress window for a scope, when shown.
class TLoadingProgress {
public:
    explicit TLoadingProgress(bool shown = true);
    ~TLoadingProgress();
    TLoadingProgress(const TLoadingProgress&) = delete;
    TLoadingProgress& operator=(const TLoadingProgress&) = delete;

private:
    bool shown_;
};

}  // namespace ui
