// The progress-check editor: whether the points have a progress check, the
// numeric counter it watches, the expected direction, the minimum and
// maximum progress in the counter's unit and the period in hours. It shows
// the check of the first point of its list and saves the edit to every
// point in one transaction (TProgressCheckEdit). Hosted by the progress
// check dialog and the metering-point editor. Main thread only.
#pragma once

#include "host/engine/tasks/Un_ProgressCheck.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFrMstPch : public QWidget {
    Q_OBJECT
public:
    // Fills the period list "1" .. "96".
    explicit TFrMstPch(QWidget* parent = nullptr);

    QGroupBox* RG;
    QRadioButton* RGOff;
    QRadioButton* RGOn;
    QLabel* LblNoCounterAvailable;
    QGroupBox* GB;
    QComboBox* CBName;
    QGroupBox* RGCounter;
    QRadioButton* RBRising;
    QRadioButton* RBFalling;
    QLabel* Img1;
    QLabel* Img2;
    QGroupBox* GBHowMuch;
    QDoubleSpinBox* Ed1;
    QDoubleSpinBox* Ed2;
    QLabel* LblUnt1;
    QLabel* LblUnt2;
    QComboBox* CBCheck;

    // Shows the first point's check (or the defaults); database errors propagate.
    void LoadMeters(engine::TDbConnection& db, const std::vector<std::int64_t>& meteringPoints);
    // Writes the shown check to every point; errors roll back and propagate.
    void SaveChanges();
    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }

private:
    void Show();
    void Changed();
    void UpdateUnitAndArrows();

    engine::TProgressCheckEdit edit_;
    bool modified_ = false;
    bool showing_ = false;
};

}  // namespace ui
