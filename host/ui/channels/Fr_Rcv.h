// The receivers list: receiver definitions edited through the receiver
// wizard (an entry point), started and stopped, removed with their results;
// the detail pane shows a receiver's log. Every step that drives the receive
// engine runs only while its receiver list exists. The pane and its log view
// are entry points of the task windows (ep::kTaskDetailPane, ep::kShowDetailLog).
// Main thread only.
#pragma once

#include "host/ui/frames/Fr_AMRMainGridFrame.h"

namespace ui {

class TListRows;

namespace ep {
// void(TAMRDetailFrame* pane, int logHandle, int taskRunId) - shows a log in the task and receiver pane.
inline constexpr const char* kShowDetailLog = "TFrDetSch.ShowLog";
}  // namespace ep

class TFrRcv : public TAMRMainGridFrame {
    Q_OBJECT
public:
    TFrRcv(QWidget* dockPanel, engine::TAMRObjectKind kind);
    ~TFrRcv() override;
    void UpdateFrameActions() override;
    void DeleteSelected() override;
    void ShowDetail(const QVariant& key) override;
    void ShowDetailPane() override;

    QAction* AcToolbarStartStop;
    QAction* AcToolbarNew;
    QAction* AcToolbarEdit;
    QAction* AcToolbarRemove;

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    bool FocusedEnabled() const;
    void New();
    void Edit();
    void Remove();
    void StartStop();
    void ShowLog(int logHandle);
    TListRows* rows_;
};

void RegisterReceiversFrameClass();

}  // namespace ui
