/*
 * Keeps one shared wait window alive for as long as at least one caller needs it. The static
 * counter holds the nesting depth: the call that raises it from 0 builds the window, and the one
 * that brings it back to 0 hides and releases it. The steps in between update that window and then
 * let Qt run pending paint and timer events, because the work itself blocks the main thread.
 */
#include "host/wizards/charts/Di_DbProgress.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace wizards {

TDiDbProgress* TDiDbProgress::window_ = nullptr;
int TDiDbProgress::counter_ = 0;

namespace {

// User input is held back, not lost, so a click cannot start a second operation in the middle of
// the running one.
void ProcessPending() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

TDiDbProgress::TDiDbProgress()
    : QDialog(QApplication::activeWindow(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Please wait...");
    auto* layout = new QVBoxLayout(this);
    laCaption = new QLabel("Working with the database...", this);
    laCaption->setWordWrap(true);
    laCaption->setAlignment(Qt::AlignCenter);
    Animate = new QProgressBar(this);
    Animate->setTextVisible(false);
    Animate->setRange(0, 0);
    PB = new QProgressBar(this);
    PB->setVisible(false);
    layout->addWidget(laCaption);
    layout->addWidget(Animate);
    layout->addWidget(PB);
    setFixedSize(340, 130);
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

TDiDbProgress::~TDiDbProgress() {
    // A deferred delete can run after a later ShowProgress has already made a new window, so the
    // pointer is cleared only when it still names this one.
    if (window_ == this) window_ = nullptr;
}

void TDiDbProgress::ShowProgress(const std::string& caption) {
    if (counter_ == 0) window_ = new TDiDbProgress();
    if (!caption.empty()) window_->laCaption->setText(QString::fromStdString(caption));
    ++counter_;
    window_->Animate->setRange(0, 0);
    window_->PB->setVisible(false);
    window_->show();
    ProcessPending();
}

void TDiDbProgress::SetMax(short max) {
    if (counter_ <= 0 || !window_) return;
    // A maximum of 0 or less hides the bar again and leaves only the busy animation.
    window_->PB->setRange(0, max > 0 ? max : 0);
    window_->PB->setValue(0);
    window_->PB->setVisible(max > 0);
    ProcessPending();
}

void TDiDbProgress::StepIt() {
    if (counter_ > 0 && window_) window_->PB->setValue(window_->PB->value() + 1);
    ProcessPending();
}

void TDiDbProgress::SetProgress(short position, const std::string& caption) {
    if (counter_ > 0 && window_) {
        const QString text = QString::fromStdString(caption);
        if (!text.isEmpty() && text != window_->laCaption->text()) window_->laCaption->setText(text);
        window_->PB->setValue(position);
    }
    ProcessPending();
}

void TDiDbProgress::HideProgress() {
    if (counter_ <= 0) return;
    --counter_;
    if (counter_ > 0 || !window_) return;
    // The animation stops; the window is freed once pending events are handled.
    window_->Animate->setRange(0, 1);
    window_->hide();
    window_->deleteLater();
    window_ = nullptr;
}

}  // namespace wizards
