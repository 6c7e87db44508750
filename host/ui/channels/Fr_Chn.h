// The channels list (the Channels folder and its three sub-folders): new and
// edit through the channel editor, delete, the driver's setup dialog, reading
// the selected channels once, the driver's extended functions and additional
// columns of driver setup parameters. The meter scanning wizard, reading with
// task specifications and the quick export set are entry points of other
// windows: their commands stay disabled until those windows register.
// Main thread only, on the main connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/ui/channels/Dm_Chn.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_FrameClasses.h"

class QMenu;

namespace ui {

class TFrChn : public TAMRMainGridFrame, public IAMRFilteredFrame {
    Q_OBJECT
public:
    TFrChn(QWidget* dockPanel, engine::TAMRObjectKind kind);
    ~TFrChn() override;

    TDmChn* DmChn;
    // 0 all, 1 active, 2 inactive, 3 with errors.
    void SetFilter(int filter) override;
    int Filter() const { return filter_; }
    engine::TPagedSql BuildChannelQuery(const std::vector<std::string>& names) const;
    void ApplyChosenColumns(const std::vector<std::string>& names);

    void InitFrame() override;
    void UpdateFrameActions() override;
    void DeleteSelected() override;
    void ShowDetailPane() override;

    QAction* AcInsert;
    QAction* AcEdit;
    QAction* AcReadOnce;  // the sub-menu of both read actions
    QAction* AcReadOnceDefault;
    QAction* AcReadOnceWithSpec;
    QAction* AcSetup;
    QAction* AcQuickExport;
    QAction* AcScanChannels;
    QAction* AcExtFunc;
    QMenu* MenuExtFunc;
    QAction* AcAddFChooser;

    // Fills the extended functions menu for the focused channel.
    void FillExtendedFunctions();
    // Runs an extended function of the focused channel's driver (group 0 or 1).
    void CallExtendedFunction(const std::string& exportName, int group);

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    std::string Folder() const;
    void Edit();
    void Setup();
    void ReadOnce(bool askSettings);
    void QuickExport();
    void ScanChannels();
    void ChooseColumns();
    std::int32_t FocusedDriverId() const;
    int filter_ = 0;
};

void RegisterChannelsFrameClass();

}  // namespace ui
