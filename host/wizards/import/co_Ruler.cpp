/*
 * Paints a character scale whose baseline lies bottomSpace_ pixels above the lower edge. The
 * setters store a number and ask for a repaint; paintEvent then works out the ticks from
 * startPos_, colCount_ and CharWidth().
 */
#include "host/wizards/import/co_Ruler.h"

#include <QPainter>

#include <algorithm>

namespace wizards {

TRuler::TRuler(QWidget* parent) : QWidget(parent) {
    QFont f("Monospace");
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(8);
    setFont(f);
    resize(185, 28);
}

void TRuler::SetColCount(int n) {
    if (n == colCount_) return;
    colCount_ = n;
    update();
}
void TRuler::SetStartPos(int n) {
    if (n == startPos_) return;
    startPos_ = n;
    update();
}
void TRuler::SetBottomSpace(int n) {
    if (n == bottomSpace_) return;
    bottomSpace_ = n;
    update();
}

// The point size serves as the pixel step: 8 points give 8 pixels. A font sized in pixels reports
// -1, which is raised to 1.
int TRuler::CharWidth() const { return std::max(1, font().pointSize()); }

void TRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.fillRect(rect(), palette().color(QPalette::Button));
    const int s = CharWidth();
    const int B = height() - bottomSpace_;
    const int lineEnd = std::min(width(), s * (colCount_ - startPos_) + 2);
    p.setPen(Qt::white);
    p.drawLine(0, B, lineEnd, B);
    p.setPen(Qt::black);
    p.drawLine(0, B - 1, lineEnd, B - 1);
    const int fontHeight = p.fontMetrics().height();
    // Stops at the right edge or after the last character, whichever comes first. With startPos_
    // 7, position 10 is c = 3 and lies at x = 24.
    for (int c = 0; s * c <= width() && c <= colCount_ - startPos_; ++c) {
        const int x = s * c;
        const int n = c + startPos_;
        if (n % 5 != 0) {
            p.drawLine(x, B - 2, x, B - 1);
        } else if (n % 10 != 0) {
            p.drawLine(x, B - 4, x, B - 1);
        } else {
            p.drawLine(x, B - 6, x, B - 1);
            p.drawLine(x + 1, B - 6, x + 1, B - 1);
            // Half a step to the left centres the number on its tick. It is left out where an edge
            // would cut it, so a 0 at the left edge has none.
            const int tx = x - s / 2;
            if (tx >= 0 && tx + 2 * s - 3 <= width())
                p.drawText(tx, B - 8 - fontHeight + p.fontMetrics().ascent(), QString::number(n));
        }
    }
}

}  // namespace wizards
