// The meters pane under the groupings list (mode 0) and the channels list
// (mode 1): the metering points of the focused grouping or channel with their
// last values, and "Meter count:". A double click opens the point's editor,
// which then walks the pane's rows on its own (it does not depend on the pane).
//
// The metering-point editor is not part of this library: it is reached
// through the entry point ep::kShowMeterEditor, registered by the unit that
// builds it. Main thread only.
#pragma once

#include "host/ui/common/Un_EntryPoints.h"

#include <QVariant>
#include <string>

#include "host/ui/channels/Dm_DetMst.h"
#include "host/ui/frames/Fr_AMRDetailGridFrame.h"

class QLabel;

namespace ui {

class TFoAMRDetail;
class TDbGridView;

// Opens the metering-point editor of the key and hands it the rows of view.
// False when no editor is registered.
bool OpenMeterEditor(const QVariant& key, const std::string& databaseFolder, TDbGridView* view);

class TFrDetMst : public TAMRDetailGridFrame {
    Q_OBJECT
public:
    // owner: the list frame; mode kDetMstGrouping or kDetMstChannel.
    TFrDetMst(QWidget* owner, int mode);
    ~TFrDetMst() override;
    void LoadDetail() override;
    void UpdateInfo() override;
    TDmDetMst* DmDetMst() const { return dm_; }
    QLabel* LblCountDescr;
    QLabel* LblCount;

private:
    TFrDetMst(QWidget* owner, TDmDetMst* dm);
    void DblClick();
    TDmDetMst* dm_;
};

}  // namespace ui
