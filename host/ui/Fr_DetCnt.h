// The pane under the metering-point list (mode 0: the counters of each
// point's last readout, from the current tables) and under the readings list
// (mode 1: the counters of the focused readout, from the tables of its day).
// The top panel shows the count, the readout's time, meter id and
// fabrication number; a double click on a counter opens its definition.
// Main thread only.
#pragma once

#include "host/ui/Dm_DetCnt.h"
#include "host/ui/Fr_AMRDetailGridFrame.h"

#include <memory>

class QLabel;

namespace ui {

class TFrDetCnt : public TAMRDetailGridFrame {
    Q_OBJECT
public:
    TFrDetCnt(QWidget* owner, int mode, engine::TDbConnection& db)
        : TFrDetCnt(owner, std::make_unique<TDmDetCnt>(db, mode)) {}
    ~TFrDetCnt() override;

    void LoadDetail() override;
    void UpdateInfo() override;

    TDmDetCnt& DataModule() { return *dm_; }
    int Mode() const { return dm_->Mode(); }

    QLabel* LblCountCaption;
    QLabel* LblCount;
    QLabel* LblDateCaption;
    QLabel* LblDate;
    QLabel* LblMtrCaption;
    QLabel* LblMtr;
    QLabel* LblCstCaption;
    QLabel* LblCst;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TFrDetCnt(QWidget* owner, std::unique_ptr<TDmDetCnt> dm);
    void LayoutLabels();

    std::unique_ptr<TDmDetCnt> dm_;
};

// The four captions and values of a readout's top panel laid out: the right
// pair from half the width, each value 4 pixels right of its pair's wider caption.
void LayoutReadoutLabels(QWidget* panel, QLabel* const captions[4], QLabel* const values[4]);

}  // namespace ui
