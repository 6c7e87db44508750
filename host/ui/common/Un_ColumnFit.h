// Column widths of the simple lists of the wizards and dialogs: every
// column as wide as its caption and texts, the spare width of the view to
// one chosen column (the one whose texts tell the rows apart), a scroll bar
// rather than a cut text when the view is too narrow. Follows the view's
// width and contents until the user drags a column border.
#pragma once

class QAbstractItemView;

namespace ui {

// spareColumn: the logical column that takes the spare width; -1 shares it
// among all shown columns.
void FitColumnsToContents(QAbstractItemView* view, int spareColumn);

// The width the view needs to show every shown column whole: the columns'
// captions and texts, its frame and a vertical scroll bar.
int ContentsWidth(QAbstractItemView* view);

}  // namespace ui
