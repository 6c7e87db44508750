/*
 * Draws an arrow across its whole widget and reports double clicks on it. The setters store a
 * value and ask for a repaint, those for plain values only when it has changed. Painting and the
 * hit test both take the triangle from Head(), so the area that reacts is the one drawn. All
 * coordinates come from the current widget size, so a resize needs no further call.
 */
#include "host/wizards/import/co_Arrow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace wizards {

TArrow::TArrow(QWidget* parent) : QWidget(parent) { resize(50, 20); }

void TArrow::SetDirection(TArrowDirection d) {
    if (d == direction_) return;
    direction_ = d;
    update();
}
void TArrow::SetArrowHeight(int h) {
    if (h == arrowHeight_) return;
    arrowHeight_ = h;
    update();
}
void TArrow::SetFilled(bool filled) {
    if (filled == filled_) return;
    filled_ = filled;
    update();
}
void TArrow::SetPen(const QPen& pen) {
    pen_ = pen;
    update();
}
void TArrow::SetBrush(const QBrush& brush) {
    brush_ = brush;
    update();
}

// The last pixel is W - 1 or H - 1, and the tip sits at the rounded-down middle. At 8 by 10
// pixels, adUp and height 4, w is 3 and the corners are (0,4), (3,0) and (7,4).
QPolygon TArrow::Head() const {
    const int W = width(), H = height(), a = arrowHeight_;
    const int w = (W - 1) / 2, h = (H - 1) / 2;
    switch (direction_) {
    case TArrowDirection::adUp: return QPolygon({QPoint(0, a), QPoint(w, 0), QPoint(W - 1, a)});
    case TArrowDirection::adDown:
        return QPolygon({QPoint(w, H - 1), QPoint(0, H - a - 1), QPoint(W - 1, H - a - 1)});
    case TArrowDirection::adLeft: return QPolygon({QPoint(a, H - 1), QPoint(0, h), QPoint(a, 0)});
    case TArrowDirection::adRight:
        return QPolygon({QPoint(W - a - 1, H - 1), QPoint(W - a - 1, 0), QPoint(W - 1, h)});
    }
    return {};
}

void TArrow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(pen_);
    const int W = width(), H = height(), a = arrowHeight_;
    const int w = (W - 1) / 2, h = (H - 1) / 2;
    switch (direction_) {
    case TArrowDirection::adUp: p.drawLine(w, H - 1, w, a); break;
    case TArrowDirection::adDown: p.drawLine(w, 0, w, H - a - 1); break;
    case TArrowDirection::adLeft: p.drawLine(W - 1, h, a, h); break;
    case TArrowDirection::adRight: p.drawLine(0, h, W - a - 1, h); break;
    }
    if (filled_) {
        p.setBrush(brush_);
        p.drawPolygon(Head());
    } else {
        // A polyline does not close itself, so the first corner is added again as the end.
        p.drawPolyline(Head() << Head().front());
    }
}

void TArrow::mouseDoubleClickEvent(QMouseEvent* e) {
    QWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton) return;
    if (OnDblClick) OnDblClick();
    // Runs after OnDblClick, so a double click on the head raises both callbacks and one on the
    // shaft only the first.
    if (OnArrowDblClick && QRegion(Head()).contains(e->position().toPoint())) OnArrowDblClick();
}

}  // namespace wizards
