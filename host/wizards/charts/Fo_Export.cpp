/*
 * Opens, refreshes and closes the export-set windows and links each one to the frame that does the
 * work. ShowExportSet reuses a window found by its tag or builds a new one, whose constructor
 * creates the frame, restores the placement and registers with the main form. Messages then arrive
 * in event, which reloads the frame itself for a changed setup and posts the other known ones on
 * to it. Closing marks the window first, so a new request for the same set gets a new window.
 */
#include "host/wizards/charts/Fo_Export.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/wizards/charts/Fr_Export.h"

namespace wizards {

using namespace engine;

namespace {
constexpr const char* kPlacement = "TFoExport";
}

TFoExport* TFoExport::Find(std::int32_t exportSetId) {
    // Windows that are closed but not yet freed are still listed by Qt, hence the test of closed_.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TFoExport*>(w); f && f->tag_ == exportSetId && !f->closed_) return f;
    return nullptr;
}

void TFoExport::ShowExportSet(const std::filesystem::path& databaseDir, std::int32_t exportSetId) {
    if (TFoExport* open = Find(exportSetId)) {
        open->show();
        open->raise();
        open->activateWindow();
        open->frame_->RefreshData(false);
        return;
    }
    if (exportSetId < 0) return;
    // A set that cannot be opened fails in the frame's constructor, before
    // the window is registered or shown.
    auto* window = new TFoExport(exportSetId, databaseDir);
    window->UpdateCaption();
    window->show();
    window->frame_->RefreshData(true);
}

TFoExport::TFoExport(std::int32_t exportSetId, const std::filesystem::path& databaseDir)
    : QMainWindow(nullptr), tag_(exportSetId) {
    setObjectName(QString("FoExport%1").arg(exportSetId));
    setProperty("Tag", exportSetId);
    setAttribute(Qt::WA_DeleteOnClose);
    frame_ = new TFrExport(this, exportSetId, databaseDir);
    setCentralWidget(frame_);
    connect(frame_, &TFrExport::CaptionChanged, this, [this] { UpdateCaption(); });
    // The fixed size comes first so that a stored placement can replace it.
    resize(800, 600);
    ui::RestoreFormPlacement(this, kPlacement);
    ui::CentreOnOpeningWindow(this);
    // Registering comes last: messages for the window are handed to frame_ without a null test, so
    // the frame has to exist by then.
    if (ui::CommonMain) ui::CommonMain->RegisterForm(this, ui::TAMRFormClass::Export);
}

void TFoExport::UpdateCaption() {
    setWindowTitle(QString("%1 [%2]").arg("Export set", QString::fromStdString(frame_->Export().Setup().Name)));
}

bool TFoExport::event(QEvent* e) {
    const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e);
    if (!m) return QMainWindow::event(e);
    switch (m->Msg()) {
        case WM_AMR_SETUPCHANGED:
            if (m->LParam() == tag_) {
                try {
                    frame_->Reload();
                } catch (const std::exception& ex) {
                    ui::HandleWindowError(this, ex);
                }
            }
            break;
        case WM_AMR_DATACHANGED:
        case WM_AMR_COUNTERUNITSCHANGED:
        case WM_AMR_METERSCHANGED:
        case WM_AMR_COUNTERNAMESCHANGED: ui::PostAMRMessage(frame_, m->Msg(), m->WParam(), m->LParam()); break;
        default: break;
    }
    // Program messages end here, also the ones not handled above; QMainWindow sees just the
    // ordinary Qt events.
    return true;
}

void TFoExport::closeEvent(QCloseEvent* e) {
    ui::StoreFormPlacement(this, kPlacement);
    e->accept();
    closed_ = true;
    frame_->Stop();
    // The hidden main form and this window are all that is left.
    const bool last = ui::CommonMain && ui::CommonMain->Forms().size() <= 1;
    // The count above is taken before this window leaves the list, so it still includes the window
    // itself.
    if (ui::CommonMain) ui::CommonMain->UnregisterForm(this);
    // Ending the program waits for the event loop, so this handler returns first. The callback is
    // tested again because it may have been cleared by then.
    if (last && ui::TFoAMRDetail::CloseProgram) QTimer::singleShot(0, [] {
        if (ui::TFoAMRDetail::CloseProgram) ui::TFoAMRDetail::CloseProgram();
    });
}

void RegisterExportWindow() {
    ui::TEntryPoints::Instance().Register<void(const std::string&, int)>(
        ui::ep::kShowExportSet, [](const std::string& folder, int id) { TFoExport::ShowExportSet(folder, id); });
}

namespace {
// The program links this library whole, so the entry point is there from the start.
const bool kRegistered = [] {
    RegisterExportWindow();
    return true;
}();
}  // namespace

}  // namespace wizards
