// The tester's splash window: a borderless white window centred on the
// screen with a picture (kvl_spl.png beside the program when there is one,
// else the built-in one) and an empty text line. It closes and frees itself
// 1000 ms after the event loop first runs idle.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace tester {

class TDiSplash : public QWidget {
    Q_OBJECT
public:
    explicit TDiSplash(QWidget* parent = nullptr);
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 380;
    // The optional picture beside the program.
    static constexpr const char* kPictureFile = "kvl_spl.png";

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

}  // namespace tester
