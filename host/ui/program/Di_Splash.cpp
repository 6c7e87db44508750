/*
 * Keeps at most one start-up window on the screen and ends it by a repeating timer instead of a
 * blocking wait. SplashTerminate only sets a flag; Tick sees it on the next timeout, counts up the
 * delay, hides the window and calls OnEnd. Ticks need the event loop, so a start-up that blocks it
 * also delays the end of the splash.
 */
#include "host/ui/program/Di_Splash.h"

#include "host/engine/settings/Unit_PlxUtils.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {

namespace {

// Turns null by itself when the window is deleted, which is how the free functions below notice
// its end.
QPointer<TDiSplash> splash;

constexpr int kStepMs = 100;
constexpr int kAfterTerminateMs = 1000;

QPixmap BuiltInPicture() {
    QPixmap pic(384, 367);
    pic.fill(Qt::white);
    QPainter p(&pic);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0x9f));
    p.drawEllipse(QPoint(192, 150), 110, 110);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(40);
    f.setBold(true);
    p.setFont(f);
    // The box spans 82 to 302 across and 40 to 260 down, so its centre is 192, 150, the centre of
    // the circle.
    p.drawText(QRect(82, 40, 220, 220), Qt::AlignCenter, "V");
    p.setPen(QColor(0x1f, 0x5f, 0x9f));
    f.setPointSize(22);
    p.setFont(f);
    p.drawText(QRect(0, 280, 384, 40), Qt::AlignCenter, QString::fromStdString(engine::kAppFileDescription));
    f.setPointSize(10);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 320, 384, 30), Qt::AlignCenter, "Automatic meter reading");
    return pic;
}

}  // namespace

TDiSplash::TDiSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("DiSplash");
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    Picture = new QLabel(this);
    Picture->setPixmap(BuiltInPicture());
    Info = new QLabel(this);
    Info->setAlignment(Qt::AlignCenter);
    layout->addWidget(Picture);
    layout->addWidget(Info);
    adjustSize();
    // Needs the final size from adjustSize(); rect() starts at 0, 0, so its centre is half the
    // window's size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
    ticker_.setInterval(kStepMs);
    connect(&ticker_, &QTimer::timeout, this, &TDiSplash::Tick);
    ticker_.start();
}

TDiSplash::~TDiSplash() = default;

void TDiSplash::Terminate() { terminating_ = true; }

void TDiSplash::Tick() {
    if (!terminating_) return;
    afterTerminate_ += kStepMs;
    // After the request the counter runs 100, 200 and so on, and the tenth tick reaches 1000 and
    // ends the window.
    if (afterTerminate_ < kAfterTerminateMs) return;
    ticker_.stop();
    // Taken out of the member before the call, so that the callback cannot run a second time.
    auto onEnd = std::move(OnEnd);
    OnEnd = nullptr;
    hide();
    deleteLater();
    if (onEnd) onEnd();
}

TDiSplash* Splash() { return splash.data(); }

TDiSplash* CreateSplash() {
    if (!splash) {
        splash = new TDiSplash;
        splash->show();
        // Paints at once, since the start-up steps that follow may not return to the event loop
        // for a while.
        splash->repaint();
    }
    return splash.data();
}

void SplashSetStatus(const std::string& text) {
    if (!splash) return;
    splash->Info->setText(QString::fromStdString(text));
    splash->Info->repaint();
}

void SplashTerminate() {
    if (splash) splash->Terminate();
}

}  // namespace ui
