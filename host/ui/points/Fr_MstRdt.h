// The "Last reading" page of the metering-point editor: the counter values
// of one readout header with its time, meter id and fabrication number.
// Main thread of the editor; its database is the editor's connection.
#pragma once

#include "host/ui/points/Dm_DetCnt.h"
#include "host/ui/frames/Fr_AMRFrame.h"
#include "host/ui/points/Un_ReadoutLabels.h"

#include <memory>

namespace ui {

class TDbGridView;

class TFrMstRdt : public TAMRFrame, public TReadoutLabels {
    Q_OBJECT
public:
    // registryKey: the host editor's key; the layout goes under it + "\TFrMstRdt".
    TFrMstRdt(QWidget* parent, std::string registryKey);
    ~TFrMstRdt() override;

    void Load(engine::TDbConnection& db, std::int64_t idRdh);
    void Refresh(std::int64_t idRdh);
    void Close();
    std::int64_t LoadedId() const { return id_; }
    TDbGridView* Grid() const { return view_; }
    int CounterCount() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void UpdateLabels();

    std::string key_;
    QWidget* top_;
    QWidget* gridHost_;
    TDbGridView* view_;
    std::unique_ptr<TDmDetCnt> dm_;
    engine::TDbConnection* db_ = nullptr;
    std::int64_t id_ = -5;
};

}  // namespace ui
