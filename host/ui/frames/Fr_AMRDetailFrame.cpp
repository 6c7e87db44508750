#include "host/ui/frames/Fr_AMRDetailFrame.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/frames/Fo_CommonMain.h"
#include "host/ui/frames/Fr_AMRMainGridFrame.h"
#include "host/ui/frames/Un_GridUtils.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace ui {

namespace {

QAction* PaneAction(QObject* owner, const char* caption, const QKeySequence& key) {
    auto* a = new QAction(QString::fromUtf8(caption), owner);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    a->setEnabled(false);
    return a;
}

}  // namespace

TAMRDetailFrame::TAMRDetailFrame(QWidget* owner) : TAMRFrame(owner, owner), ownerWidget_(owner) {
    hide();  // until docked
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PnlDetail = new QWidget(this);
    PnlDetail->setObjectName("PnlDetail");
    outer->addWidget(PnlDetail);
    auto* layout = new QVBoxLayout(PnlDetail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PnlInfo = new QWidget(PnlDetail);
    PnlInfo->setObjectName("PnlInfo");
    PnlInfo->setAutoFillBackground(true);
    PnlInfo->setStyleSheet("#PnlInfo { background-color: #ffffe1; border: 1px solid #a0a0a0; }");
    auto* info = new QVBoxLayout(PnlInfo);
    LblInfo = new QLabel("You have not selected any records now.", PnlInfo);
    info->addWidget(LblInfo);
    PnlInfo->hide();
    PnlTopDetail = new QWidget(PnlDetail);
    PnlTopDetail->setObjectName("PnlTopDetail");
    PnlBottomDetail = new QWidget(PnlDetail);
    PnlBottomDetail->setObjectName("PnlBottomDetail");
    layout->addWidget(PnlInfo);
    layout->addWidget(PnlTopDetail);
    layout->addWidget(PnlBottomDetail, 1);
    PnlDetail->installEventFilter(this);

    TiUpdateDetail = new QTimer(this);
    TiUpdateDetail->setInterval(100);
    TiUpdateDetail->setSingleShot(true);
    TiRefreshDetail = new QTimer(this);
    TiRefreshDetail->setInterval(100);
    TiRefreshDetail->setSingleShot(true);
    connect(TiUpdateDetail, &QTimer::timeout, this, [this] {
        TiUpdateDetail->stop();
        LoadDetail();
        UpdateInfo();
    });
    connect(TiRefreshDetail, &QTimer::timeout, this, [this] {
        TiRefreshDetail->stop();
        RefreshDetail();
        UpdateInfo();
    });

    AcEditCut = PaneAction(this, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X));
    AcEditCopy = PaneAction(this, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    AcEditPaste = PaneAction(this, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V));
    AcEditDelete = PaneAction(this, "Delete", QKeySequence(Qt::Key_Delete));
    AcEditSelectAll = PaneAction(this, "Select all", QKeySequence(Qt::CTRL | Qt::Key_A));
    AcFileExport = PaneAction(this, "Export...", {});
    AcFileExportData = PaneAction(this, "Export Data...", {});
    addActions({AcEditCut, AcEditCopy, AcEditPaste, AcEditDelete, AcEditSelectAll});
}

TAMRDetailFrame::~TAMRDetailFrame() {
    if (!settingsKey_.empty()) SaveSettings();
}

void TAMRDetailFrame::AfterCreate() {
    registryKey_ = RegistryKey();
    settingsKey_ = RegistrySection(registryKey_);
    LoadSettings();
}

void TAMRDetailFrame::GetRegistryKey(std::string& key) const {
    if (registryKey_.empty())
        TAMRFrame::GetRegistryKey(key);
    else
        key = registryKey_;
}

TAMRMainGridFrame* TAMRDetailFrame::ParentListFrame() const { return qobject_cast<TAMRMainGridFrame*>(ownerWidget_); }

int TAMRDetailFrame::OwnerHeight() const { return ownerWidget_ ? ownerWidget_->height() : 0; }

int TAMRDetailFrame::PaneHeight() const {
    if (auto* s = qobject_cast<QSplitter*>(parentWidget())) {
        const int i = s->indexOf(const_cast<TAMRDetailFrame*>(this));
        const QList<int> sizes = s->sizes();
        if (i >= 0 && i < sizes.size() && sizes[i] > 0) return sizes[i];
    }
    return height();
}

void TAMRDetailFrame::SetPaneHeight(int h) {
    lastPaneHeight_ = h;
    if (auto* s = qobject_cast<QSplitter*>(parentWidget())) {
        const int i = s->indexOf(this);
        QList<int> sizes = s->sizes();
        int total = 0;
        for (int v : sizes) total += v;
        if (total <= 0) total = OwnerHeight();
        if (i >= 0 && sizes.size() == 2) {
            sizes[i] = h;
            sizes[1 - i] = std::max(0, total - h);
            s->setSizes(sizes);
            return;
        }
    }
    resize(width(), h);
}

void TAMRDetailFrame::LoadSettings() {
    const double fraction = engine::AppRegistry ? engine::AppRegistry->ReadFloat(settingsKey_, "Height", 0.5) : 0.5;
    lastOwnerHeight_ = OwnerHeight();
    SetPaneHeight(static_cast<int>(std::lround(fraction * lastOwnerHeight_)));
    heightFraction_ = fraction;
    TopPanelVisible =
        engine::AppRegistry ? engine::AppRegistry->ReadBool(settingsKey_, "PnlTopDetailVisibility", true) : true;
}

void TAMRDetailFrame::SaveSettings() {
    if (!engine::AppRegistry) return;
    const int owner = OwnerHeight();
    if (owner > 0)
        engine::AppRegistry->WriteFloat(settingsKey_, "Height", static_cast<double>(PaneHeight()) / owner);
    engine::AppRegistry->WriteBool(settingsKey_, "PnlTopDetailVisibility", TopPanelVisible);
}

void TAMRDetailFrame::AttachToSplitter(QSplitter* splitter) {
    if (!splitter) return;
    splitter->addWidget(this);
    splitter->setCollapsible(splitter->indexOf(this), false);
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        lastPaneHeight_ = PaneHeight();
        lastOwnerHeight_ = OwnerHeight();
    });
    lastOwnerHeight_ = OwnerHeight();
    SetPaneHeight(static_cast<int>(std::lround(heightFraction_ * lastOwnerHeight_)));
}

void TAMRDetailFrame::KeepProportion() {
    const int owner = OwnerHeight();
    if (lastOwnerHeight_ > 0 && owner > 0 && lastPaneHeight_ > 0)
        SetPaneHeight(static_cast<int>(std::lround(static_cast<double>(owner) * lastPaneHeight_ / lastOwnerHeight_)));
    lastOwnerHeight_ = owner;
}

void TAMRDetailFrame::UpdateActions() {
    if (TAMRMainGridFrame* list = ParentListFrame()) list->UpdateActions();
}

void TAMRDetailFrame::SetKey(const QVariant& key) {
    TiUpdateDetail->stop();
    Key = key;
    if (!key.isValid() || key.isNull()) {
        PnlBottomDetail->hide();
        PnlTopDetail->hide();
        PnlInfo->show();
        return;
    }
    TiUpdateDetail->start();
    PnlBottomDetail->show();
    PnlTopDetail->setVisible(TopPanelVisible);
    PnlInfo->hide();
}

void TAMRDetailFrame::ScheduleRefresh(std::int64_t id) {
    ChangedId = id;
    TiRefreshDetail->start();
}

bool TAMRDetailFrame::event(QEvent* e) {
    if (const TAMRMessageEvent* m = AsAMRMessage(e)) {
        if (m->Msg() == engine::WM_AMR_COLORSCHANGED) ApplyStyles();
        return true;
    }
    return TAMRFrame::event(e);
}

bool TAMRDetailFrame::eventFilter(QObject* watched, QEvent* e) {
    if (watched == PnlDetail && e->type() == QEvent::MouseButtonDblClick && PnlInfo->isHidden()) {
        TopPanelVisible = !TopPanelVisible;
        PnlTopDetail->setVisible(TopPanelVisible);
        return true;
    }
    if (watched != PnlDetail && e->type() == QEvent::FocusIn) UpdateActions();
    return TAMRFrame::eventFilter(watched, e);
}

}  // namespace ui
