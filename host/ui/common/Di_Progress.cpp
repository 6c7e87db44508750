/*
 * Shows a single top-most status window through static calls, so that a long operation on the main
 * thread can report without holding a pointer. Start, SetProgress, StepIt and SetText create the
 * window when ProgressWindow is null, change it otherwise, and end in Repaint, since the operation
 * does not return to the event loop. The button and Escape merely set Cancelled, which the
 * operation has to poll through IsCancelled. Finish destroys the window, and TLoadingProgress ties
 * Start and Finish to a scope.
 */
#include "host/ui/common/Di_Progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {

TDiProgress* TDiProgress::ProgressWindow = nullptr;

namespace {

QString ButtonCaption(TBitBtnKind kind) {
    switch (kind) {
        case TBitBtnKind::bkOK: return "OK";
        case TBitBtnKind::bkCancel: return "Cancel";
        case TBitBtnKind::bkHelp: return "&Help";
        case TBitBtnKind::bkYes: return "&Yes";
        case TBitBtnKind::bkNo: return "&No";
        case TBitBtnKind::bkClose: return "&Close";
        case TBitBtnKind::bkAbort: return "Abort";
        case TBitBtnKind::bkRetry: return "&Retry";
        case TBitBtnKind::bkIgnore: return "&Ignore";
        case TBitBtnKind::bkAll: return "&All";
        // bkCustom yields an empty caption, so the button then has no text.
        case TBitBtnKind::bkCustom: break;
    }
    return {};
}

}  // namespace

TDiProgress::TDiProgress()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Status ...");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    LblText = new QLabel(this);
    LblText->setAlignment(Qt::AlignCenter);
    LblText->setWordWrap(true);
    PBar = new QProgressBar(this);
    PBar->setTextVisible(false);
    BtnCancel = new QPushButton(ButtonCaption(buttonKind_), this);
    layout->addWidget(LblText);
    layout->addWidget(PBar);
    layout->addWidget(BtnCancel, 0, Qt::AlignHCenter);
    connect(BtnCancel, &QPushButton::clicked, this, [this] { Cancelled = true; });
    resize(360, 120);
    // Subtracting the window's own centre gives its top-left corner: on a 1920 x 1080 screen at
    // the origin, (959, 539) - (179, 59) = (780, 480).
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

TDiProgress::~TDiProgress() {
    if (ProgressWindow == this) ProgressWindow = nullptr;
}

void TDiProgress::closeEvent(QCloseEvent* e) {
    // Forgetting the window here makes IsCancelled answer true and lets the next call build a new
    // one. The comparison keeps a late event of an old window from clearing its successor.
    if (ProgressWindow == this) ProgressWindow = nullptr;
    QDialog::closeEvent(e);
}

void TDiProgress::reject() {
    // Escape counts as the button, not as closing the window.
    Cancelled = true;
}

TDiProgress* TDiProgress::EnsureWindow() {
    if (!ProgressWindow) {
        ProgressWindow = new TDiProgress();
        ProgressWindow->show();
    }
    return ProgressWindow;
}

void TDiProgress::SetButtonKind(TBitBtnKind kind) {
    if (kind == buttonKind_) return;
    buttonKind_ = kind;
    BtnCancel->setText(ButtonCaption(kind));
}

void TDiProgress::Repaint() {
    repaint();
    // User input stays queued instead of being dropped, so no click handler runs inside the
    // operation from here; it is delivered once events are processed without this flag.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TDiProgress::Start(int position, int maximum, TBitBtnKind buttonKind, bool showCancel) {
    if (!ProgressWindow) {
        ProgressWindow = new TDiProgress();
        // Takes effect only for a window created here; an existing one keeps its button as it was.
        ProgressWindow->BtnCancel->setVisible(showCancel);
        ProgressWindow->show();
    }
    TDiProgress* w = ProgressWindow;
    w->SetButtonKind(buttonKind);
    // The maximum goes first because QProgressBar ignores a value outside its range: 300 would be
    // lost while the maximum is still 100.
    w->PBar->setMaximum(maximum);
    w->PBar->setValue(position);
    // The window may be reused, so a press from the previous operation is cleared; SetProgress and
    // SetText leave the flag alone.
    w->Cancelled = false;
    w->Repaint();
}

void TDiProgress::SetProgress(int position, int maximum, TBitBtnKind buttonKind) {
    TDiProgress* w = EnsureWindow();
    w->SetButtonKind(buttonKind);
    w->PBar->setMaximum(maximum);
    w->PBar->setValue(position);
    w->Repaint();
}

void TDiProgress::StepIt() {
    TDiProgress* w = EnsureWindow();
    // A full bar starts again, as a stepped bar wraps.
    const int next = w->PBar->value() + 1;
    // With a range of 0 to 10, 9 steps to 10, and the next step, 11, goes back to 0.
    w->PBar->setValue(next > w->PBar->maximum() ? w->PBar->minimum() : next);
    w->Repaint();
}

void TDiProgress::SetText(const std::string& text, TBitBtnKind buttonKind) {
    TDiProgress* w = EnsureWindow();
    w->SetButtonKind(buttonKind);
    w->LblText->setText(QString::fromStdString(text));
    w->Repaint();
}

bool TDiProgress::IsCancelled() { return !ProgressWindow || ProgressWindow->Cancelled; }

int TDiProgress::GetPosition() { return ProgressWindow ? ProgressWindow->PBar->value() : 0; }

void TDiProgress::Finish() {
    if (!ProgressWindow) return;
    // closeEvent resets ProgressWindow, so a QPointer, which turns null on destruction, tells when
    // the window is really gone.
    QPointer<TDiProgress> w = ProgressWindow;
    w->close();
    // Needed besides close(), because the overridden reject() leaves the dialog visible.
    w->deleteLater();
    for (int i = 0; i < 100 && !w.isNull(); ++i) {
        // Deferred deletions otherwise wait for the return to an outer event loop; the limit of
        // 100 rounds bounds the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    ProgressWindow = nullptr;
}

TLoadingProgress::TLoadingProgress(bool shown) : shown_(shown) {
    if (!shown_) return;
    TDiProgress::Start(0, 100, TBitBtnKind::bkCancel, false);
    TDiProgress::SetText("Loading data...");
}

TLoadingProgress::~TLoadingProgress() {
    // Finish ends the one shared window, so a nested scope that must not close it has to be made
    // with shown = false.
    if (shown_) TDiProgress::Finish();
}

}  // namespace ui
