/*
 * Paints a list of equally high lines and tracks a caret and an anchor; the lines from one to the
 * other are the selection. No text is stored: painting and copying ask OnGetText for one line at a
 * time. The vertical scroll value is the index of the first visible line, the horizontal one is in
 * pixels. Input handlers move caret and anchor and repaint, while scroll bar changes repaint and
 * notify the owner.
 */
#include "host/ui/common/co_ScrollAfLineViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace ui {

TScrollAfLineViewer::TScrollAfLineViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    QFont f("Monospace");
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        viewport()->update();
        if (OnHorzScroll) OnHorzScroll();
    });
    // Fires for setValue() calls made by this class too, so OnVertScroll can run from inside
    // SetCaretLine() or a resize.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        viewport()->update();
        if (OnVertScroll) OnVertScroll();
    });
    UpdateScrollBars();
}

// At least 1, because other methods divide by it and the paint loop advances by it.
int TScrollAfLineViewer::LineHeight() const { return std::max(1, fontMetrics().height()); }

int TScrollAfLineViewer::LineAt(int y) const {
    return std::clamp(verticalScrollBar()->value() + y / LineHeight(), 0, lineCount_ - 1);
}

void TScrollAfLineViewer::SetLineCount(int count) {
    lineCount_ = std::max(1, count);
    caret_ = std::min(caret_, lineCount_ - 1);
    anchor_ = std::min(anchor_, lineCount_ - 1);
    UpdateScrollBars();
    viewport()->update();
}

void TScrollAfLineViewer::SetMaxLineLength(int chars) {
    maxChars_ = std::max(0, chars);
    UpdateScrollBars();
}

void TScrollAfLineViewer::SetCaretLine(int line) {
    caret_ = anchor_ = std::clamp(line, 0, lineCount_ - 1);
    EnsureCaretVisible();
    viewport()->update();
}

// The caret lies above the anchor after extending upwards, so the two ends are sorted here.
int TScrollAfLineViewer::SelectionStart() const { return std::min(caret_, anchor_); }
int TScrollAfLineViewer::SelectionEnd() const { return std::max(caret_, anchor_); }

void TScrollAfLineViewer::SelectLines(int from, int to) {
    // The caret takes the second end: that one is scrolled into view and moves when the user
    // extends with Shift.
    anchor_ = std::clamp(from, 0, lineCount_ - 1);
    caret_ = std::clamp(to, 0, lineCount_ - 1);
    EnsureCaretVisible();
    viewport()->update();
}

QString TScrollAfLineViewer::SelectedText() const {
    if (!OnGetText) return {};
    QStringList lines;
    // The end is inclusive, so a lone caret line is still copied.
    for (int i = SelectionStart(); i <= SelectionEnd(); ++i) lines << OnGetText(i).text;
    return lines.join('\n');
}

void TScrollAfLineViewer::CopyToClipboard() const { QApplication::clipboard()->setText(SelectedText()); }

int TScrollAfLineViewer::HScrollBarPosition() const { return horizontalScrollBar()->value(); }
int TScrollAfLineViewer::VScrollBarPosition() const { return verticalScrollBar()->value(); }

void TScrollAfLineViewer::UpdateScrollBars() {
    const int visible = std::max(1, viewport()->height() / LineHeight());
    // 100 lines with 20 visible give the range 0 to 80, so the last page is a full one.
    verticalScrollBar()->setRange(0, std::max(0, lineCount_ - visible));
    verticalScrollBar()->setPageStep(visible);
    const int width = maxChars_ * fontMetrics().horizontalAdvance('M');
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TScrollAfLineViewer::EnsureCaretVisible() {
    const int visible = std::max(1, viewport()->height() / LineHeight());
    QScrollBar* v = verticalScrollBar();
    // Scrolls no further than needed: with 20 visible lines and the caret on 50, the value becomes
    // 31 and the caret sits on the last whole row.
    if (caret_ < v->value()) v->setValue(caret_);
    else if (caret_ >= v->value() + visible) v->setValue(caret_ - visible + 1);
}

void TScrollAfLineViewer::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.color(QPalette::Button));
    const int h = LineHeight();
    const int first = verticalScrollBar()->value();
    const int x = 2 - horizontalScrollBar()->value();
    for (int i = first, y = 0; i < lineCount_ && y < viewport()->height(); ++i, y += h) {
        const TLine line = OnGetText ? OnGetText(i) : TLine{};
        const QRect r(0, y, viewport()->width(), h);
        // Without focus the selection is not drawn, but it is kept and can still be copied.
        const bool selected = i >= SelectionStart() && i <= SelectionEnd() && hasFocus();
        if (selected) p.fillRect(r, pal.color(QPalette::Highlight));
        p.setPen(selected ? pal.color(QPalette::HighlightedText)
                          : (line.colour.isValid() ? line.colour : pal.color(QPalette::ButtonText)));
        // drawText() clips to its rectangle, so this one spans the longest line and not just the
        // viewport.
        p.drawText(QRect(x, y, std::max(viewport()->width(), maxChars_ * fontMetrics().horizontalAdvance('M')) + 4, h),
                   Qt::AlignLeft | Qt::AlignVCenter, line.text);
        if (i == caret_ && hasFocus()) {
            p.setPen(pal.color(QPalette::WindowText));
            p.drawLine(0, y, 0, y + h - 1);
        }
    }
    if (OnPaint) OnPaint();
}

void TScrollAfLineViewer::mousePressEvent(QMouseEvent* e) {
    const int line = LineAt(e->position().toPoint().y());
    // Shift leaves the anchor where it was, so the selection stretches from there to the clicked
    // line.
    if (e->modifiers() & Qt::ShiftModifier) caret_ = line;
    else caret_ = anchor_ = line;
    viewport()->update();
}

void TScrollAfLineViewer::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton)) return;
    caret_ = LineAt(e->position().toPoint().y());
    EnsureCaretVisible();
    viewport()->update();
}

void TScrollAfLineViewer::mouseDoubleClickEvent(QMouseEvent* e) {
    QAbstractScrollArea::mouseDoubleClickEvent(e);
    // The first press of the double click has already moved the caret, so the callback can read
    // CaretLine().
    if (OnDblClick) OnDblClick();
}

void TScrollAfLineViewer::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        CopyToClipboard();
        return;
    }
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    int line = caret_;
    switch (e->key()) {
        case Qt::Key_Up: line -= 1; break;
        case Qt::Key_Down: line += 1; break;
        case Qt::Key_PageUp: line -= verticalScrollBar()->pageStep(); break;
        case Qt::Key_PageDown: line += verticalScrollBar()->pageStep(); break;
        case Qt::Key_Home: line = 0; break;
        case Qt::Key_End: line = lineCount_ - 1; break;
        // Returns before the caret code, so other keys do not collapse the selection.
        default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    line = std::clamp(line, 0, lineCount_ - 1);
    if (extend) caret_ = line;
    else caret_ = anchor_ = line;
    EnsureCaretVisible();
    viewport()->update();
}

void TScrollAfLineViewer::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

}  // namespace ui
