// One band row of the thresholds editor: its number and name, the position
// it starts at, the end position chosen from the positions after the start,
// and the whole-number minimum and maximum in the counter's unit. The
// thresholds frame owns the rows and keeps them gapless. Main thread only.
#pragma once

#include "host/engine/tasks/dm_th.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ui {

class TFrBand : public QWidget {
    Q_OBJECT
public:
    // A row from start, listing the ends start + offset .. the type's last
    // position, without an end chosen; limits 0 and 100.
    TFrBand(engine::TThresholdType type, int start, const QString& unit, QWidget* parent = nullptr);

    QLabel* LblBand;
    QLineEdit* EdCaption;
    QLineEdit* EdMinIndex;
    QComboBox* CB;
    QSpinBox* SEMin;
    QSpinBox* SEMax;
    QLabel* EdUnit1;
    QLabel* EdUnit2;

    int Start() const { return start_; }
    // A new start rebuilds the list of ends; a chosen end that is still
    // listed stays chosen.
    void SetStart(int start);
    std::optional<int> End() const;
    // Chooses an end without reporting it; false when it is not listed.
    bool SetEnd(int end);
    // "Band %.2d"; a name that is empty or still the old label follows.
    void SetNumber(int number);
    QString Unit() const { return unit_; }
    void SetUnit(const QString& unit);

    // The user chose an end / changed anything of the row.
    std::function<void(TFrBand&)> OnEndChanged;
    std::function<void(TFrBand&)> OnChanged;
    // Leaving the minimum or the maximum: a maximum not above the minimum
    // warns and takes the focus back.
    void SEMinMaxExit(QSpinBox* box);

private:
    void FillEnds();

    engine::TThresholdType type_;
    int start_;
    QString unit_;
    QString label_;
    bool checking_ = false;
};

}  // namespace ui
