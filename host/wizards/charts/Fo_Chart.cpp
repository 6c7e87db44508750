/*
 * Opens, titles and closes the chart windows and turns the program's messages into work for the
 * chart frame inside each one. ShowChart first looks for an open window by its tag; otherwise it
 * builds the window, then the frame, shows the window and has the frame load its readings.
 * CreateFrame and the frame's SetupChanged signal both refresh the title. Frame stays null until
 * CreateFrame has run, which is why event and UpdateCaption test it.
 */
#include "host/wizards/charts/Fo_Chart.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <memory>

#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/common/Un_DialogBoxes.h"
#include "host/ui/common/Un_EntryPoints.h"
#include "host/ui/common/Un_WindowPlacement.h"
#include "host/wizards/charts/Fr_Chart.h"

namespace wizards {

TFoChart* TFoChart::Find(std::int32_t chartId) {
    // A closed window is freed later by the event loop (WA_DeleteOnClose) and stays among the
    // top-level widgets until then, so closed_ keeps it from being found and shown again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TFoChart*>(w); f && f->Tag == chartId && !f->closed_) return f;
    return nullptr;
}

TFoChart* TFoChart::ShowChart(const std::filesystem::path& databaseDir, std::int32_t chartId) {
    if (TFoChart* open = Find(chartId)) {
        open->show();
        open->raise();
        open->activateWindow();
        open->Frame->LoadSeries(true);
        return open;
    }
    if (chartId < 0) return nullptr;
    // The window stays as far as it was built when loading fails.
    auto* form = new TFoChart(chartId);
    // The frame reads the definition in its constructor and throws when the chart cannot be
    // opened. The window has no parent that would free it, so it is deleted here before the error
    // goes on.
    try {
        form->CreateFrame(databaseDir);
    } catch (...) {
        delete form;
        throw;
    }
    form->show();
    form->Frame->LoadSeries(true);
    return form;
}

TFoChart::TFoChart(std::int32_t chartId) {
    setAttribute(Qt::WA_DeleteOnClose);
    Tag = chartId;
    // The charts list finds the window of a chart it deletes by this.
    setProperty("Tag", chartId);
    setObjectName(QStringLiteral("FoChart%1").arg(chartId));
    resize(900, 600);
    ui::RestoreFormPlacement(this, "TFoChart");
    ui::CentreOnOpeningWindow(this);
    if (ui::CommonMain) ui::CommonMain->RegisterForm(this, ui::TAMRFormClass::Chart);
}

void TFoChart::CreateFrame(const std::filesystem::path& databaseDir) {
    Frame = new TFrChart(this, databaseDir, Tag);
    setCentralWidget(Frame);
    connect(Frame, &TFrChart::SetupChanged, this, [this] { UpdateCaption(); });
    UpdateCaption();
}

TFoChart::~TFoChart() = default;

void TFoChart::UpdateCaption() {
    if (!Frame) return;
    setWindowTitle(
        QStringLiteral("%1 [%2]").arg(QStringLiteral("Chart"), QString::fromStdString(Frame->Setup.Name)));
}

bool TFoChart::event(QEvent* e) {
    if (const ui::TAMRMessageEvent* m = ui::AsAMRMessage(e)) {
        if (!Frame) return true;
        switch (m->Msg()) {
            case engine::WM_AMR_DATACHANGED:
            case engine::WM_AMR_COUNTERUNITSCHANGED:
            case engine::WM_AMR_COUNTERNAMESCHANGED:
            case engine::WM_AMR_METERSCHANGED:
                ui::PostAMRMessage(Frame, m->Msg(), m->WParam(), m->LParam());
                break;
            case engine::WM_AMR_SETUPCHANGED:
                // The lParam is the id of the changed definition, so the windows of other charts
                // ignore the message. ReloadWhenIdle puts the reload off while the frame is still
                // loading.
                if (m->LParam() == Tag) {
                    try {
                        Frame->ReloadWhenIdle();
                    } catch (const std::exception& ex) {
                        ui::HandleWindowError(this, ex);
                    }
                }
                break;
            default:
                break;
        }
        return true;
    }
    return QMainWindow::event(e);
}

void TFoChart::closeEvent(QCloseEvent* e) {
    ui::StoreFormPlacement(this, "TFoChart");
    e->accept();
    closed_ = true;
    // The hidden main form and this window are all that is left.
    const bool last = ui::CommonMain && ui::CommonMain->Forms().size() <= 1;
    // The zero timer lets this close event finish before the program is ended.
    if (last && ui::TFoAMRDetail::CloseProgram)
        QTimer::singleShot(0, [] {
            if (ui::TFoAMRDetail::CloseProgram) ui::TFoAMRDetail::CloseProgram();
        });
}

void RegisterChartEntries() {
    auto& entries = ui::TEntryPoints::Instance();
    entries.Register<void(const std::string&, int)>(
        ui::ep::kShowChart, [](const std::string& folder, int id) { TFoChart::ShowChart(folder, id); });
    entries.Register<QWidget*(QWidget*, const std::string&, int)>(
        ui::ep::kCreateChartFrame, [](QWidget* owner, const std::string& folder, int id) -> QWidget* {
            // The unique_ptr frees the frame when loading throws; after release the owner, as its
            // Qt parent, is responsible for it.
            auto frame = std::make_unique<TFrChart>(owner, folder, id);
            frame->LoadSeries(true);
            return frame.release();
        });
}

namespace {
// The program links this library whole, so the entries are there from the start.
const bool kRegistered = (RegisterChartEntries(), true);
}  // namespace

}  // namespace wizards
