#include "host/ui/common/Un_WindowPlacement.h"

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ui {

QRect FitInside(const QRect& frame, const QRect& area) {
    if (area.isEmpty()) return frame;
    QRect r(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
    return r;
}

QRect AvailableArea(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

// The frame a window will have: before it is first shown the window
// system has not added its decoration yet, so the frame is the client
// area grown by the decoration of an already shown window, when any.
QMargins Decoration(const QWidget* window) {
    if (window->isVisible()) {
        const QRect frame = window->frameGeometry();
        const QRect client = window->geometry();
        return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                frame.bottom() - client.bottom()};
    }
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && !w->isMinimized() && w->frameGeometry() != w->geometry())
            return Decoration(w);
    // No window shown yet (the first window of the program): the style's
    // idea of a title bar and border; none where windows have no frames.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
    const QStyle* style = QApplication::style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    return {border, style->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border};
}

}  // namespace

void KeepInsideAvailableArea(QWidget* window) {
    const QMargins m = Decoration(window);
    const QRect frame = window->geometry().marginsAdded(m);
    const QRect fitted = FitInside(frame, AvailableArea(window));
    if (fitted == frame) return;
    const QRect client = fitted.marginsRemoved(m);
    window->resize(client.size());
    // move() places the frame's top left on a top-level window.
    window->move(fitted.topLeft());
}

void CentreOnOpener(QWidget* window, const QWidget* opener) {
    const QRect area = AvailableArea(opener ? opener : window);
    const QRect around = opener && opener->isVisible() ? opener->frameGeometry() : area;
    const QMargins m = Decoration(window);
    QRect frame(QPoint(), window->size().grownBy(m));
    frame.moveCenter(around.center());
    const QRect fitted = FitInside(frame, area);
    window->resize(fitted.marginsRemoved(m).size());
    window->move(fitted.topLeft());
}

namespace {

// The window that had the keyboard last: between two windows of a chain
// (one closed, the next not yet shown) no window is active.
QPointer<QWidget>& LastActiveWindow() {
    static QPointer<QWidget> last;
    static const bool tracking = [] {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) {
                if (now) last = now->window();
            });
        return true;
    }();
    (void)tracking;
    return last;
}

}  // namespace

void PlaceFirstStart(QWidget* window) {
    LastActiveWindow();  // from now on the windows opened find their opener
    // The margin leaves room for the frame the window system adds, which
    // is not known before the window is first shown.
    const QRect area = AvailableArea(window);
    if (area.isEmpty()) return;
    window->resize(area.width() * 85 / 100, area.height() * 85 / 100);
    CentreOnOpener(window, nullptr);
}


QWidget* OpeningWindow(QWidget* fallback) {
    QPointer<QWidget>& last = LastActiveWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (fallback) return fallback;
    return last && last->isVisible() ? last.data() : nullptr;
}

void CentreOnOpeningWindow(QWidget* window) {
    const QWidget* opener = OpeningWindow(window->parentWidget() ? window->parentWidget()->window() : nullptr);
    CentreOnOpener(window, opener == window ? nullptr : opener);
}

void FixChainStepSize(QDialog* dialog, const QSize& size) {
    if (QLayout* layout = dialog->layout()) layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    const QSize area = AvailableArea(dialog).size();
    // Room for the title bar the window system adds.
    const QSize room = area.isEmpty() ? size : area - QSize(0, 40);
    dialog->setFixedSize(size.expandedTo(dialog->sizeHint()).boundedTo(room));
    CentreOnOpeningWindow(dialog);
}

bool RestoreInsideAvailableArea(QWidget* window, const QByteArray& geometry) {
    if (geometry.isEmpty() || !window->restoreGeometry(geometry)) return false;
    KeepInsideAvailableArea(window);
    return true;
}

}  // namespace ui
