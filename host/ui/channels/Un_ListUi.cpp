/*
 * Carries out for the engine's delete and setup routines what needs a window: questions, messages,
 * the wait cursor and the closing of windows that show deleted objects. It also holds the key
 * conversions that the list frames share and registers those frames.
 */
#include "host/ui/channels/Un_ListUi.h"

#include <QApplication>
#include <QCursor>
#include <algorithm>

#include "host/ui/frames/Fo_AMRDetail.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/channels/Fr_Chn.h"
#include "host/ui/channels/Fr_Chr.h"
#include "host/ui/channels/Fr_Exp.h"
#include "host/ui/channels/Fr_Grp.h"
#include "host/ui/channels/Fr_Rcv.h"
#include "host/ui/common/Un_DialogBoxes.h"

namespace ui {

bool TListDeleteUi::Confirm(const std::string& text) {
    return ShowBox(owner_, TBoxKind::Question, QString::fromStdString(text));
}

void TListDeleteUi::ShowError(const std::string& text) {
    ShowBox(owner_, TBoxKind::Error, QString::fromStdString(text));
}

void TListDeleteUi::ShowInformation(const std::string& text) {
    ShowBox(owner_, TBoxKind::Information, QString::fromStdString(text));
}

void TListDeleteUi::ReleaseEditors(int kind, const std::vector<std::int32_t>& ids) {
    for (TFoAMRDetail* e : TFoAMRDetail::OpenEditors()) {
        if (e->ObjectKind != kind) continue;
        const std::int64_t id = KeyToId(e->Key());
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
        // The flags are cleared first so that the editor has no unsaved edits left to ask about.
        // It is freed by deleteLater, so it still exists until the event loop runs.
        e->GeneralModified = e->SetupModified = false;
        e->hide();
        e->deleteLater();
    }
}

// Stops with false at the first window that refuses to close; no main window or no matching window
// counts as closed. A kind other than okCharts is looked up among the export windows.
bool TListDeleteUi::CloseObjectWindow(int kind, std::int32_t id) {
    if (!CommonMain) return true;
    const TAMRFormClass formClass = kind == engine::okCharts ? TAMRFormClass::Chart : TAMRFormClass::Export;
    for (QObject* form : CommonMain->FormsOfClass(formClass)) {
        auto* window = qobject_cast<QWidget*>(form);
        if (!window || form->property("Tag") != QVariant(id)) continue;
        if (!window->close()) return false;
    }
    return true;
}

void TListSetupUi::BeginWait() {
    // Without a QApplication there is no cursor to change. Qt keeps override cursors on a stack,
    // so each BeginWait needs its EndWait.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TListSetupUi::EndWait() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::restoreOverrideCursor();
}

void TListSetupUi::ShowError(const std::string& message) {
    ShowBox(owner_, TBoxKind::Error, QString::fromStdString(message));
}

TWaitCursor::TWaitCursor() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::restoreOverrideCursor();
}

std::vector<std::int32_t> ToIds(const std::vector<std::int64_t>& keys) {
    return std::vector<std::int32_t>(keys.begin(), keys.end());
}

// The number 12 or the text "12" gives 12; an empty key or "abc" gives -1.
std::int64_t KeyToId(const QVariant& key) {
    if (!key.isValid() || key.isNull()) return -1;
    bool ok = false;
    const qlonglong v = key.toLongLong(&ok);
    return ok ? v : -1;
}

void RegisterListFrameClasses() {
    RegisterChannelsFrameClass();
    RegisterGroupingsFrameClass();
    RegisterChartsFrameClass();
    RegisterExportSetsFrameClass();
    RegisterReceiversFrameClass();
}

}  // namespace ui
