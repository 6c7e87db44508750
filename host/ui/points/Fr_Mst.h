// The metering-point list with what goes through a driver or the task
// engine: reading the selected points now, the driver's meter setup dialog,
// its extended functions, progress checks and thresholds. The tree makes this
// frame for the "Meters" folder (RegisterMeterFrames).
//
// Driver and engine errors show in an error box and go to the log.
// Main thread only.
#pragma once

#include "host/ui/points/Fr_ReadersMst.h"

#include <QMenu>

namespace ui {

class TFrMst : public TFrReadersMst {
    Q_OBJECT
public:
    TFrMst(QWidget* dockPanel, engine::TAMRObjectKind kind, engine::TDbConnection& db);

    void UpdateFrameActions() override;
    // Rebuilds the extended-function sub-menu for the focused point.
    void BuildExtFuncMenu();

    QAction* AcReadOnceDefault;
    QAction* AcReadOnceWithSpec;
    QAction* AcExtFunc;
    QMenu* TBExtFunc;
    QAction* AcSetup;
    QAction* AcProgress;
    QAction* AcThresholds;

    // The lines an extended function logs, in information boxes.
    static void ShowLogLine(const QString& line);

private:
    void ReadOnce(bool askSettings);
    void SetupFocused();
    void ExtFuncClicked(QAction* item);
    void ThresholdsOrProgress(int kind);
    void ReportError(const std::exception& e);
};

// Registers the frames of the "Meters" and "Meter readings" folders with the tree.
void RegisterMeterFrames();

}  // namespace ui
