// The export-set definitions list; see Fr_Chr.h.
#pragma once

#include "host/ui/channels/Fr_Chr.h"

namespace ui {

class TFrExp : public TFrDefinitionList {
    Q_OBJECT
public:
    TFrExp(QWidget* dockPanel, engine::TAMRObjectKind kind);
};

void RegisterExportSetsFrameClass();

}  // namespace ui
