/*
 * A time editor that accepts "07:30" typed straight through: the edit moves to the minutes after
 * "07", so the ":" that follows is swallowed instead of being handled as another step.
 */
#include "host/wizards/tasks/co_TypedTimeEdit.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace wizards {

TTypedTimeEdit::TTypedTimeEdit(QWidget* parent) : QTimeEdit(parent) {}

void TTypedTimeEdit::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
            // The Shift of a ":" comes first.
            QTimeEdit::keyPressEvent(e);
            return;
        default: break;
    }
    const QString text = e->text();
    // Arrows and other keys without a single character of text are neither digit nor separator, so
    // they just clear movedOn_.
    const bool digit = text.size() == 1 && text.at(0).isDigit();
    const bool separator = text.size() == 1 && !digit && text.at(0).isPunct();
    if (separator && movedOn_) {
        movedOn_ = false;
        e->accept();
        return;
    }
    movedOn_ = false;
    if (digit) {
        // The line edit's selection spans more than the current section: start over in the first.
        if (lineEdit()->selectedText().size() > sectionText(currentSection()).size())
            setSelectedSection(sectionAt(0));
        const int before = currentSectionIndex();
        QTimeEdit::keyPressEvent(e);
        // True only if this digit completed its section.
        movedOn_ = currentSectionIndex() != before;
        return;
    }
    QTimeEdit::keyPressEvent(e);
}

void TTypedTimeEdit::focusInEvent(QFocusEvent* e) {
    // A jump made before focus was lost must not swallow a separator typed now.
    movedOn_ = false;
    QTimeEdit::focusInEvent(e);
}

}  // namespace wizards
