// The thresholds editor: whether the points have a threshold check, its
// type (day, week, month or year), the numeric counter it applies to, the
// gapless band rows with their limits, and a preview of the bands over one
// period. It shows the setting of the first point of its list and saves the
// edit to every point (TDmTH). Hosted by the thresholds dialog and the
// metering-point editor. Main thread only.
#pragma once

#include "host/engine/tasks/dm_th.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QGroupBox;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

class QChart;
class QChartView;

namespace engine {
class TDbConnection;
}

namespace ui {

class TFrBand;

class TFrTh : public QWidget {
    Q_OBJECT
public:
    explicit TFrTh(QWidget* parent = nullptr);
    ~TFrTh() override;

    QGroupBox* RG;
    QRadioButton* RGOff;
    QRadioButton* RGOn;
    QGroupBox* GB;
    QComboBox* CBKind;
    QComboBox* CBCounter;
    QScrollArea* SB;
    QGroupBox* GBGraf;
    QChartView* Chart;

    // Loads and shows the first point's setting; the same list as last time
    // changes nothing. An error shows "Cannot open thresholds. ...".
    void LoadMeters(engine::TDbConnection& db, const std::vector<std::int64_t>& meteringPoints);
    // Writes the edit to every point in one transaction; false (after an
    // error box) when nothing was written.
    bool SaveChanges();
    // Shows the stored setting again when anything was changed.
    void CancelChanges();
    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }

    const std::vector<TFrBand*>& Bands() const { return bands_; }
    // A band row chose an end (the row's list change).
    void CBChange(TFrBand& row);

    // The preview's bars: position, minimum and maximum in the shown unit.
    struct TPreviewBar {
        int position;
        double minimum;
        double maximum;
    };
    const std::vector<TPreviewBar>& PreviewBars() const { return bars_; }
    int StripeCount() const { return stripes_; }
    double ValueAxisMin() const { return axisMin_; }
    double ValueAxisMax() const { return axisMax_; }

private:
    void Show();
    void RebuildRows(bool withStoredBands);
    TFrBand* AppendRow(int start);
    void RemoveRow(TFrBand* row);
    void Renumber();
    void SetModified();
    void UpdateVisibility();
    void Redraw();
    QString CounterUnit() const;

    engine::TDmTH dm_;
    engine::TDbConnection* db_ = nullptr;
    std::vector<std::int64_t> points_;
    bool loaded_ = false;
    std::vector<TFrBand*> bands_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    QChart* chart_;
    std::vector<TPreviewBar> bars_;
    int stripes_ = 0;
    double axisMin_ = 0;
    double axisMax_ = 0;
    bool modified_ = false;
    bool showing_ = false;
};

}  // namespace ui
