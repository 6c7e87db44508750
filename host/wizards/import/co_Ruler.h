// A character ruler above the fixed-width preview: a tick per character
// (ColCount characters from StartPos on), longer ticks at every fifth and
// a double tick with its number at every tenth.
#pragma once

#include <QWidget>

namespace wizards {

class TRuler : public QWidget {
    Q_OBJECT
public:
    explicit TRuler(QWidget* parent = nullptr);

    int ColCount() const { return colCount_; }
    void SetColCount(int n);
    int StartPos() const { return startPos_; }
    void SetStartPos(int n);
    int BottomSpace() const { return bottomSpace_; }
    void SetBottomSpace(int n);
    // Pixels per character.
    int CharWidth() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int colCount_ = 20;
    int startPos_ = 0;
    int bottomSpace_ = 5;
};

}  // namespace wizards
