// The line viewer of the log panes: a scrolling list of coloured lines whose
// texts are asked for on demand (the log manager keeps them), with a caret
// line, a selection of whole lines that Ctrl+C copies, and notifications
// after double clicks, scrolling and painting. Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>

#include <functional>

namespace ui {

class TScrollAfLineViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TScrollAfLineViewer(QWidget* parent = nullptr);

    struct TLine {
        QString text;
        QColor colour;
    };
    // The text and colour of line index; called while painting and copying.
    std::function<TLine(int index)> OnGetText;

    int LineCount() const { return lineCount_; }
    void SetLineCount(int count);
    // The longest line in characters: the horizontal scroll range.
    void SetMaxLineLength(int chars);
    int CaretLine() const { return caret_; }
    // Moves the caret (and clears the selection) and scrolls it into view.
    void SetCaretLine(int line);
    // First and last selected line (equal when only the caret line is selected).
    int SelectionStart() const;
    int SelectionEnd() const;
    void SelectLines(int from, int to);
    // The selected lines joined with line breaks.
    QString SelectedText() const;
    void CopyToClipboard() const;

    int HScrollBarPosition() const;
    int VScrollBarPosition() const;

    std::function<void()> OnDblClick;
    std::function<void()> OnHorzScroll;
    std::function<void()> OnVertScroll;
    std::function<void()> OnPaint;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int LineHeight() const;
    int LineAt(int y) const;
    void UpdateScrollBars();
    void EnsureCaretVisible();
    int lineCount_ = 1;
    int maxChars_ = 0;
    int caret_ = 0;
    int anchor_ = 0;
};

}  // namespace ui
