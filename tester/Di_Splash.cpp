/*
 * Builds and paints the tester's start-up picture window. The constructor loads and scales the
 * picture, places the window and arms its closing, while paintEvent draws either that picture or a
 * coloured panel with text. An empty picture_ is what selects the panel.
 */
#include "tester/Di_Splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "platform/Pl_Library.h"

namespace tester {

TDiSplash::TDiSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("TDiSplash");
    setAttribute(Qt::WA_DeleteOnClose);
    const QString file = QString::fromStdString((platform::ExecutableFolder() / kPictureFile).string());
    QPixmap picture(file);
    if (!picture.isNull())
        picture_ = picture.scaled(kWidth, kHeight - 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    setFixedSize(kWidth, kHeight);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    show();
    // Paints at once, since the event loop may not be running yet to deliver a paint event.
    repaint();
    // The first timer runs once the loop is idle; the second counts from there.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(1000, this, &QWidget::close); });
}

void TDiSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area(0, 0, kWidth, kHeight - 20);
    if (!picture_.isNull()) {
        // Subtracting the centres gives the top left corner: a 200 x 360 picture in the 384 x 360
        // area lands at (191 - 99, 179 - 179) = (92, 0).
        painter.drawPixmap(area.center() - picture_.rect().center(), picture_);
        return;
    }
    painter.fillRect(area.adjusted(24, 24, -24, -24), QColor(0x1f, 0x4e, 0x79));
    QFont font = painter.font();
    font.setPointSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, "Vantor\nDriver Tester");
}

}  // namespace tester
