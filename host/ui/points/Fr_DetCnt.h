// The pane under the metering-point list (mode 0: the counters of each
// point's last readout, from the current tables) and under the readings list
// (mode 1: the counters of the focused readout, from the tables of its day).
// The top panel shows the count, the readout's time, meter id and
// fabrication number; a double click on a counter opens its definition.
// Main thread only.
#pragma once

#include "host/ui/points/Dm_DetCnt.h"
#include "host/ui/frames/Fr_AMRDetailGridFrame.h"
#include "host/ui/points/Un_ReadoutLabels.h"

#include <memory>

namespace ui {

class TFrDetCnt : public TAMRDetailGridFrame, public TReadoutLabels {
    Q_OBJECT
public:
    TFrDetCnt(QWidget* owner, int mode, engine::TDbConnection& db)
        : TFrDetCnt(owner, std::make_unique<TDmDetCnt>(db, mode)) {}
    ~TFrDetCnt() override;

    void LoadDetail() override;
    void UpdateInfo() override;

    TDmDetCnt& DataModule() { return *dm_; }
    int Mode() const { return dm_->Mode(); }

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TFrDetCnt(QWidget* owner, std::unique_ptr<TDmDetCnt> dm);

    std::unique_ptr<TDmDetCnt> dm_;
};

}  // namespace ui
