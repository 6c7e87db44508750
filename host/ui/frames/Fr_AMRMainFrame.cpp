#include "host/ui/frames/Fr_AMRMainFrame.h"

#include "host/ui/frames/Fo_CommonMain.h"

#include <QAction>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

namespace {

QAction* MakeAction(QObject* owner, const char* caption, const QKeySequence& shortcut, const char* hint) {
    auto* a = new QAction(QString::fromUtf8(caption), owner);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    if (hint) {
        a->setStatusTip(QString::fromUtf8(hint));
        a->setToolTip(QString::fromUtf8(hint));
    }
    a->setEnabled(false);
    return a;
}

}  // namespace

TAMRMainFrame::TAMRMainFrame(QWidget* dockPanel, engine::TAMRObjectKind kind)
    : TAMRFrame(dockPanel, dockPanel), ObjectKind(kind) {
    if (dockPanel) {
        if (!dockPanel->layout()) {
            auto* layout = new QVBoxLayout(dockPanel);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        dockPanel->layout()->addWidget(this);
    }
    AcEditCut = MakeAction(this, "Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X),
                           "Cuts the selection and puts it on the Clipboard");
    AcEditCopy = MakeAction(this, "&Copy", QKeySequence(Qt::CTRL | Qt::Key_C),
                            "Copies the selection and puts it on the Clipboard");
    AcEditPaste = MakeAction(this, "&Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "Inserts Clipboard contents");
    AcEditDelete = MakeAction(this, "&Delete", QKeySequence(Qt::Key_Delete), "Erases the selection");
    AcEditSelectAll = MakeAction(this, "Select &all", QKeySequence(Qt::CTRL | Qt::Key_A), "Selects all rows");
    AcFileExport = MakeAction(this, "&Export...", {}, nullptr);
    AcViewPreview = MakeAction(this, "&Preview", {}, nullptr);
    AcViewPreview->setVisible(false);
    AcViewDetail = MakeAction(this, "&Detail", {}, nullptr);
    AcEditFind = MakeAction(this, "Find", {}, nullptr);

    TBGroupItemFileMenu = {AcFileExport};
    TBGroupItemViewMenu = {AcViewPreview, AcViewDetail};
    TBGroupItemEditMenu = {AcEditCut, AcEditCopy, AcEditPaste, nullptr, AcEditDelete, AcEditSelectAll};
    TBGroupItemEditToolbar = {AcEditCut, AcEditCopy, AcEditPaste, nullptr, AcEditDelete};

    if (CommonMain) {
        auto& list = CommonMain->FrameList;
        if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
    }
}

TAMRMainFrame::~TAMRMainFrame() {
    if (CommonMain) std::erase(CommonMain->FrameList, this);
}

void TAMRMainFrame::SetRecordCountHandler(TRecordCountHandler handler) {
    RecordCountHandler = std::move(handler);
    ReportRecordCount();
}

void TAMRMainFrame::ReportRecordCount() {
    if (RecordCountHandler) RecordCountHandler(0);
}

void TAMRMainFrame::RefreshAll() { engine::PostMainFormMessage(engine::WM_AMR_DATACHANGED, ObjectKind, -1); }

bool TAMRMainFrame::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        AMRMessage(m->Msg(), m->WParam(), m->LParam());
        return true;
    }
    return TAMRFrame::event(e);
}

void TAMRMainFrame::AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t) {
    if (msg == engine::WM_AMR_TASKSRUNNING) {
        TasksRunning = wParam != 0;
        UpdateFrameActions();
    } else if (msg == engine::WM_AMR_COLORSCHANGED) {
        ApplyStyles();
    }
}

}  // namespace ui
