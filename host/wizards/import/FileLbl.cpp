/*
 * Shows a file path in a label and shortens it with "..." when it is wider than the label. A new
 * name or separator goes through SplitPath(), which cuts the path into parts_ and notes a drive
 * prefix. FitCaption() then picks the text from those parts, and runs again when the direction,
 * size or font changes.
 */
#include "host/wizards/import/FileLbl.h"

#include <QEvent>
#include <QFontMetrics>

namespace wizards {

QStringList SplitText(const QString& text, const QString& separator) {
    // An empty separator means the text is not split and counts as one piece.
    if (separator.isEmpty()) return {text};
    return text.split(separator, Qt::KeepEmptyParts);
}

TFileLabel::TFileLabel(QWidget* parent) : QLabel(parent) { setWordWrap(false); }

void TFileLabel::SetFileName(const QString& name) {
    if (name == fileName_) return;
    fileName_ = name;
    SplitPath();
}

void TFileLabel::SetDirection(TDirection direction) {
    if (direction == direction_) return;
    direction_ = direction;
    FitCaption();
}

void TFileLabel::SetSeparator(const QString& separator) {
    if (separator == separator_) return;
    separator_ = separator;
    SplitPath();
}

void TFileLabel::SplitPath() {
    parts_ = SplitText(fileName_, separator_);
    // The size test keeps a lone ":" from counting as a drive.
    drive_ = !parts_.isEmpty() && parts_.front().size() > 1 && parts_.front().endsWith(':');
    FitCaption();
}

void TFileLabel::FitCaption() {
    const QFontMetrics fm(font());
    const int w = width();
    auto width = [&](const QString& s) { return fm.horizontalAdvance(s); };
    // The empty name must leave here, because parts_ may be empty then and parts_.back() below
    // needs an element.
    if (fileName_.isEmpty() || width(fileName_) <= w) {
        setText(fileName_);
        return;
    }
    const QString last = parts_.back();
    const QString dots = "..." + separator_;
    // Too narrow even for the dots and the file name, so the name stands alone and the label may
    // clip it.
    if (width(last) + width(dots) >= w) {
        setText(last);
        return;
    }
    QString prefix;
    int first = 0;
    if (drive_ && parts_.size() > 1) {
        prefix = parts_.front() + separator_;
        first = 1;
    }
    if (width(last) + width(dots) + width(prefix) >= w) {
        setText(dots + last);
        return;
    }
    const int fixed = width(last) + width(dots) + width(prefix);
    QString middle;
    const int lastIndex = static_cast<int>(parts_.size()) - 1;
    // Folders are added while they fit, starting next to the file or next to the root. With room
    // for one folder, "C:/a/b/c.txt" becomes "C:/.../b/c.txt" from the left and "C:/a/.../c.txt"
    // from the right.
    if (direction_ == TDirection::drFromLeft) {
        for (int i = lastIndex - 1; i >= first; --i) {
            const QString candidate = parts_[i] + separator_ + middle;
            if (width(candidate) + fixed > w) break;
            middle = candidate;
        }
        setText(prefix + dots + middle + last);
    } else {
        for (int i = first; i < lastIndex; ++i) {
            const QString candidate = middle + parts_[i] + separator_;
            if (width(candidate) + fixed > w) break;
            middle = candidate;
        }
        setText(prefix + middle + dots + last);
    }
}

void TFileLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    FitCaption();
}

void TFileLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) FitCaption();
}

}  // namespace wizards
