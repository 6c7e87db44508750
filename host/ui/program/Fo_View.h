// The view windows: the program's visible main windows. A view holds the
// navigation tree (dock panel "Folder list"), the client panel with the
// list frame of the selected folder, the menus and toolbars into which
// that frame merges its own commands, the status bar into which the
// scheduler's activity indicators paint, and the readout-details pane that
// shows the global log. Further views can be opened; the program ends when
// the last one closes.
//
// TFoCommonView: tree, client panel, toolbar merge, layout, close logic.
// TFoReadersView: the database tools and the folder commands.
// TFoView: the class actually created: log pane, help, the start step.
// All views share their settings keys (window placement under
// "Form Storage\TFoView", the layout under "TFoView\Layout", the toolbars
// under "TFoView\Toolbars", the status bar as "TFoView" "StatusBar").
// Main thread only; the status bar's Fill is called by indicator threads.
#pragma once

#include "host/engine/base/Un_Messages.h"
#include "host/engine/tasks/Un_ThreadScroll.h"
#include "host/ui/common/Di_Welcome.h"

#include <QImage>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;
class QTreeWidgetItem;

namespace ui {

class TAMRMainFrame;
class TFrTVMain;
class TScrollAfLineViewer;

// A status bar that the indicator threads paint on: their fills go into an
// overlay image under a lock, and the bar repaints on its own thread.
class TViewStatusBar : public QStatusBar, public engine::IStatusStrip {
    Q_OBJECT
public:
    explicit TViewStatusBar(QWidget* parent = nullptr);
    bool Visible() const override { return visible_; }
    void Fill(int fromX, int toX, std::int64_t colour) override;
    // The colour painted at x in the indicator strip (transparent when clear).
    QColor StripColourAt(int x) const;
    QLabel* Panels[5];

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    std::atomic<bool> visible_{false};
    mutable std::mutex lock_;
    QImage overlay_;
};

class TFoCommonView : public QMainWindow {
    Q_OBJECT
public:
    explicit TFoCommonView(QWidget* parent = nullptr);
    ~TFoCommonView() override;

    TAMRMainFrame* ClientFrame = nullptr;
    TFrTVMain* TreeFrame = nullptr;
    engine::TAMRObjectKind ClientKind = -4;
    bool SkipFirstRunChain = false;

    QMenu* MenuFile;
    QMenu* MenuEdit;
    QMenu* MenuView;
    QMenu* MenuTools;
    QMenu* MenuHelp;
    QToolBar* TBToolbarFile;
    QToolBar* TBToolbarEdit;
    QToolBar* TBToolbarTools;
    QToolBar* TBToolbarHelp;
    QToolBar* TBToolbarUser;
    TViewStatusBar* SBMain;
    QDockWidget* PnlTree;
    QWidget* PnlClient;
    QLabel* LblClientCaption;
    QWidget* ClientPlace;
    QMenu* PMTVMain;
    QTimer TiStart;

    virtual void LoadLayout();
    virtual void SaveLayout();
    virtual void AfterStart() {}
    virtual void EnableTreeEvents(bool on);
    virtual bool CloseOtherWindows();
    bool CloseSecondaryWindows();

    void SwitchDatabase(const std::string& folder);
    void ResetToRoot(bool force);
    engine::TAMRObjectKind SelectedKind() const;
    void ShowRecordCount(int count);
    void FreeClientFrame();
    // Selects the folder of a kind of WM_AMR_SELECTFOLDER; false for a kind without folder.
    bool SelectFolder(engine::TAMRObjectKind kind);
    // Selects root / path of child indexes.
    void SelectPath(std::initializer_list<int> path);
    // Enabled by the end of the splash; its tick runs AfterStart once.
    void EnableStartTimer();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    virtual void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);
    virtual void Activated() {}
    virtual void Closing() {}
    void NodeChanged(QTreeWidgetItem* node);
    void MergeFrameMenus();
    QAction* AddAction(QMenu* menu, const char* name, const char* caption, std::function<void()> run,
                       const QKeySequence& key = {});
    std::map<std::string, QAction*> actions_;
    QList<QAction*> mergedActions_;

public:
    QAction* Action(const std::string& name) const;

private:
    bool treeEvents_ = false;
};

class TFoReadersView : public TFoCommonView {
    Q_OBJECT
public:
    explicit TFoReadersView(QWidget* parent = nullptr);
    bool CloseOtherWindows() override;
    void EnableTreeEvents(bool on) override;
    // "Select database...": the selection window, then the switch.
    void SelectDatabase();
};

class TFoView : public TFoReadersView, public IWelcomeView {
    Q_OBJECT
public:
    explicit TFoView(QWidget* parent = nullptr);
    ~TFoView() override;

    int GlobalLogLineCount = 0;
    QDockWidget* PnlGlobal;
    QAction* TBGlobalLogPause;
    QAction* TBGlobalLogClear;
    TScrollAfLineViewer* ALVGlobal;
    QToolBar* TBToolbarWizards;
    QMenu* MenuWizards;

    void AfterStart() override;

    void RunChannelScanningWizard() override;
    void RunMeterScanningWizard() override;
    void RunTaskConfigurationWizard() override;
    bool WizardsAvailable() const override;
    bool WizardAvailable(int wizard) const override;
    // On a database without channels: the channel wizard, then the meter
    // wizard with the task option, then the task configuration wizard, each
    // when the one before asks for it.
    void RunFirstRunWizards();
    void SetSkipFirstRunChain(bool skip) override { SkipFirstRunChain = skip; }

    // "%s (last %d days)" and, with unread rows, " (%d)" in bold.
    void SetUnreadCaption(QTreeWidgetItem* node, const std::string& caption, int days, int count);
    void UpdateUnreadCaptions();

protected:
    void AMRMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void Activated() override;
    void Closing() override;

private:
    void GlobalLogChanged(std::uint32_t msg, int section);
    void GlobalLogReset();
    void ShowHelpContent();
};

// The view window last activated; nullptr when no view exists.
extern TFoView* CurrentView;

}  // namespace ui
