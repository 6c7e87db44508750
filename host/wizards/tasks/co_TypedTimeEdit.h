// A time editor that takes a time typed over its whole text: with everything
// selected, the digits go into the first section rather than being dropped,
// and a separator typed right after a full section has moved on by itself
// does not skip the next one ("0:05:00" typed gives 0:05:00, "12:05:00"
// gives 12:05:00). Main thread.
#pragma once

#include <QTimeEdit>

namespace wizards {

class TTypedTimeEdit : public QTimeEdit {
    Q_OBJECT
public:
    explicit TTypedTimeEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    bool movedOn_ = false;  // the last digit filled its section and moved to the next
};

}  // namespace wizards
