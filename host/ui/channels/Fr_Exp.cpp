/*
 * Configures the shared definition list for export sets: query, captions, entry points, row style
 * and delete routine. Opening, editing and refreshing come unchanged from the base.
 */
#include "host/ui/channels/Fr_Exp.h"

#include "host/engine/database/Dm_Main.h"
#include "host/engine/archives/Un_DeleteUtils.h"
#include "host/ui/common/Dm_Styles.h"
#include "host/ui/frames/Un_FrameClasses.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/channels/Un_ListUi.h"

namespace ui {

using namespace engine;

// As with charts, DmMain must exist before this runs, because the record takes the address of its
// export-set query.
TFrExp::TFrExp(QWidget* dockPanel, TAMRObjectKind kind)
    : TFrDefinitionList(
          dockPanel, kind,
          {&DmMain->QuExp, "&New export set...", "&Edit export set...", "&Open export set",
           ep::kEditExportSet, ep::kShowExportSet,
           [] { return DmStyles ? static_cast<const TcxStyle*>(&DmStyles->cxStyleExports) : nullptr; },
           "Delete selected export set(s)?",
           [](TAMRMainGridFrame* frame, const std::vector<std::int32_t>& ids) {
               TListDeleteUi ui(frame);
               // A false result means that some sets were kept, so the user is told why; the
               // caller refreshes the list in both cases.
               if (DeleteExportSets(ids, DmMain->DbMain(), ui)) return true;
               ShowBox(frame, TBoxKind::Error,
                       "Some of export sets you want to delete are a member of some task.");
               return false;
           }}) {}

void RegisterExportSetsFrameClass() {
    RegisterFrameClass(okExportSets, [](QWidget* panel, TAMRObjectKind kind, int) -> TAMRMainFrame* {
        return TAMRMainFrame::Create<TFrExp>(panel, kind);
    });
}

}  // namespace ui
