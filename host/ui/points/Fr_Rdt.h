// The readouts list of the "Meter readings" folder and its archive months:
// one row per readout header, newest first, read marking for the current
// tables, the counters of the focused readout in the pane below (read from
// the day tables of the readout's day for an archive month). Main thread only.
#pragma once

#include "host/ui/points/Dm_Rdt.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_FrameClasses.h"

#include <memory>
#include <string>

namespace engine {
class TRdtArchiveAdmin;
}

namespace ui {

class TFrRdt : public TAMRMarkedMainGridFrame, public IAMRArchiveListFrame {
    Q_OBJECT
public:
    TFrRdt(QWidget* dockPanel, engine::TAMRObjectKind kind, engine::TDbConnection& db,
           engine::TRdtArchiveAdmin* archive, int archiveNodeId)
        : TFrRdt(dockPanel, kind, std::make_unique<TDmRdt>(db), archive, archiveNodeId) {}
    ~TFrRdt() override;

    void SetArchiveNode(int nodeId) override;
    void DeleteSelected() override;
    void ShowDetailPane() override;

    // The tables of the focused readout: the current ones, or its day's.
    std::string GetValuesTableName() const;
    std::string GetHeaderTableName() const;

    TDmRdt& DataModule() { return *dm_; }

protected:
    void TiUpdateTimer() override;

private:
    TFrRdt(QWidget* dockPanel, engine::TAMRObjectKind kind, std::unique_ptr<TDmRdt> dm,
           engine::TRdtArchiveAdmin* archive, int archiveNodeId);
    std::string FocusedDay() const;

    std::unique_ptr<TDmRdt> dm_;
    engine::TRdtArchiveAdmin* archive_;
    int nodeId_;
};

// The readings frame for the tree, showing the node's table or month.
TAMRMainFrame* CreateReadingsFrame(QWidget* dockPanel, engine::TAMRObjectKind kind, int archiveNodeId,
                                   engine::TDbConnection& db);

}  // namespace ui
