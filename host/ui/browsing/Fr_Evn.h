// The occurrence list: the client frame of the "Occurrences" folder, its
// sub-folders and archived months. The view kind picks the origin (0 all,
// 1 meter, 2 channel, 3 system, 4 task) and with it the statement and the
// origin's columns; meter and channel occurrences keep layouts of their
// own. Rows are coloured by origin, type and read state; Delete removes the
// selected rows from the current table or from the day tables of an
// archived month in one transaction; a double click on a meter or channel
// occurrence opens that editor.
//
// The editors are reached through the entry points kShowMeterEditor and
// kShowChannelEditor, registered by the units that build them. Main thread
// only.
#pragma once

#include "host/ui/common/Un_EntryPoints.h"

#include "host/ui/browsing/Dm_Evn.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_FrameClasses.h"

#include <memory>

namespace engine {
class TEvnArchiveAdmin;
}

namespace ui {

class TFoAMRDetail;


class TFrEvn : public TAMRMarkedMainGridFrame, public IAMRArchiveListFrame, public IAMROccurrenceViewFrame {
    Q_OBJECT
public:
    // archive and db default to the main form's occurrence manager and the
    // main data module's connection.
    TFrEvn(QWidget* dockPanel, engine::TAMRObjectKind kind, int archiveNodeId,
           engine::TEvnArchiveAdmin* archive = nullptr, engine::TDbConnection* db = nullptr);
    ~TFrEvn() override;

    TDmEvn* DmEvn;  // a child of the frame
    int ViewKind = 6;  // none yet

    void SetViewKind(int viewKind) override;
    void SetArchiveNode(int archiveNodeId) override {
        nodeId_ = archiveNodeId;
        TAMRMarkedMainGridFrame::SetArchiveNode(archiveNodeId);
    }
    void GetRegistryKey(std::string& key) const override;
    void DeleteSelected() override;
    // Opens the editor of a meter or channel occurrence's owner.
    void OpenOwner(int row);

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    void RebuildColumns();

    engine::TEvnArchiveAdmin* archive_;
    int nodeId_;
};

}  // namespace ui
