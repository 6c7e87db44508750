// A drawn arrow marking a column break of the text import: shaft and a head
// triangle, filled or outlined, in its own pen and brush.
#pragma once

#include <QBrush>
#include <QPen>
#include <QPolygon>
#include <QWidget>

#include <functional>

namespace wizards {

enum class TArrowDirection { adUp = 0, adDown = 1, adLeft = 2, adRight = 3 };

class TArrow : public QWidget {
    Q_OBJECT
public:
    explicit TArrow(QWidget* parent = nullptr);

    TArrowDirection Direction() const { return direction_; }
    void SetDirection(TArrowDirection d);
    int ArrowHeight() const { return arrowHeight_; }
    void SetArrowHeight(int h);
    bool Filled() const { return filled_; }
    void SetFilled(bool filled);
    QPen Pen() const { return pen_; }
    void SetPen(const QPen& pen);
    QBrush Brush() const { return brush_; }
    void SetBrush(const QBrush& brush);

    // The head's corners in widget coordinates.
    QPolygon Head() const;

    std::function<void()> OnDblClick;
    std::function<void()> OnArrowDblClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    TArrowDirection direction_ = TArrowDirection::adRight;
    int arrowHeight_ = 10;
    bool filled_ = false;
    QPen pen_{Qt::black};
    QBrush brush_{Qt::white};
};

}  // namespace wizards
