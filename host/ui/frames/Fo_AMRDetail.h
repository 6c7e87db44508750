// The base window of the record editors: one record (a channel, a metering
// point, a grouping) edited on a database connection of the editor's own, so
// that its transactions never hold up the lists. An editor opened from a
// list frame moves through that list's rows; when the list frame goes first
// it keeps the list's keys and moves through those.
//
// Editors are opened with ShowDetail, which brings an open editor of the same
// class and key forward instead of opening a second one. A window closes only
// when CanClose agrees (the save question); it is freed when it closes, and
// the last window of the program closing ends the program.
//
// The message boxes go through AskSaveChanges and ShowMessage, which tests
// replace. Main thread only.
#pragma once

#include "host/engine/base/Un_Messages.h"
#include "host/ui/frames/Fo_CommonMain.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLineEdit;
class QTabWidget;
class QTimer;
class QToolBar;

namespace ui {

class TAMRMainGridFrame;
class TDbGridView;
class TDmAMRDetail;

class TFoAMRDetail : public QMainWindow {
    Q_OBJECT
public:
    TFoAMRDetail(TAMRMainGridFrame* parentFrame, std::string databaseFolder,
                 TAMRFormClass formClass = TAMRFormClass::Editor);
    ~TFoAMRDetail() override;

    // The open editor of class T holding the key, brought forward; else a new
    // one, loaded and shown.
    template <class T>
    static T* ShowDetail(const QVariant& key, const std::string& databaseFolder, TAMRMainGridFrame* parentFrame) {
        for (TFoAMRDetail* e : OpenEditors())
            if (e->metaObject() == &T::staticMetaObject && VarsEqual(e->Key(), key)) {
                e->BringForward();
                return static_cast<T*>(e);
            }
        T* editor = new T(parentFrame, databaseFolder);
        editor->FillLookups(editor);
        editor->LoadRecord(key);
        editor->show();
        return editor;
    }

    virtual void ApplyStyles() {}
    virtual void UnitsChanged() {}
    virtual void CountersChanged() {}
    virtual bool CanClose();
    virtual void UpdateEditorActions();
    virtual void NotifyChanged();
    // True when another editor took over and this one closes.
    virtual bool LoadRecord(const QVariant& key);
    virtual bool Save() = 0;
    virtual void LoadFromDatabase() = 0;
    virtual void NewRecord() = 0;
    virtual void SetKeyParams(const QVariant&) {}
    virtual void ReloadAfterExternalEdit() = 0;
    virtual void FillLookups(TFoAMRDetail*) {}
    // Keeps the keys of every shown data row of the view for navigation.
    virtual void TakeRecordList(TDbGridView* view);

    // 0 first, 1 previous, 2 next, 3 last.
    void MoveTo(int direction);
    void DetachParentFrame();
    std::string GetRegistryKey() const;
    bool SwitchToOpenEditor(const QVariant& key);
    QVariant GetKeptNeighbourKey(const QVariant& key, int direction) const;

    const QVariant& Key() const { return key_; }
    TAMRMainGridFrame* ParentFrame() const;
    const std::vector<QVariant>* KeptKeys() const { return kept_.get(); }
    const std::string& DatabaseFolder() const { return databaseFolder_; }
    std::string ClassName() const;
    void BringForward();
    // Enter without modifiers moves the focus to the next control.
    void BindInputControl(QWidget* control);

    // Open editors in the order they were opened.
    static std::vector<TFoAMRDetail*> OpenEditors();
    static bool VarsEqual(const QVariant& a, const QVariant& b);

    // Yes, No or Cancel (QMessageBox::StandardButton).
    static std::function<int(QWidget* editor)> AskSaveChanges;
    static std::function<void(QWidget* editor, QMessageBox::Icon icon, const QString& text)> ShowMessage;
    // Ends the program when the last window closes (set by the program).
    static std::function<void()> CloseProgram;

    engine::TAMRObjectKind ObjectKind = 0;
    bool GeneralModified = false;
    bool SetupModified = false;
    bool TasksRunning = false;
    bool Stale = false;
    std::unique_ptr<TDmAMRDetail> DataModule;

    QTabWidget* PCMain;
    QWidget* TSGeneral;
    QToolBar* TBStandard;
    QToolBar* TBEdit;
    QTimer* Timer1;

    QAction* AcEditCut;
    QAction* AcEditCopy;
    QAction* AcEditPaste;
    QAction* AcEditDelete;
    QAction* AcEditSelectAll;
    QAction* AcFileNew;
    QAction* AcFileSave;
    QAction* AcFileSaveClose;
    QAction* AcFileSaveCont;
    QAction* AcFileClose;
    QAction* AcViewPrevRec;
    QAction* AcViewNextRec;
    QAction* AcViewFirstRec;
    QAction* AcViewLastRec;
    QAction* AcHelpContent;
    QAction* AcHelpAbout;
    QAction* AcEditChange;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    virtual void Timer1Timer() {}

    // "<kind> [<shown>]" as the window title.
    void ShowRecordTitle(const QString& kind, const QString& shown);
    // The General page with the focus on the control.
    void FocusOnGeneral(QWidget* control);
    // The message, then the General page with the focus on the control.
    void RejectInput(QWidget* control, QMessageBox::Icon icon, const QString& text);
    // Whether another record has the name now in the editor.
    virtual bool NameTaken() { return false; }
    // On leaving the name box: a filled name that is taken is rejected (false).
    bool CheckNameFree(QLineEdit* name, const QString& takenText);
    // Save's check of the name: an empty one is rejected too.
    bool AcceptName(QLineEdit* name, const QString& missingText, const QString& takenText);
    // While no tasks run, the save actions and the more ones are enabled when the name is filled; while
    // tasks run, the more ones are disabled.
    void EnableSavingWhenNamed(const QLineEdit* name, std::initializer_list<QAction*> more = {});

private:
    // Each editor class keeps its own position and size.
    std::string PlacementSection() const;

    bool placed_ = false;
    QVariant key_;
    QPointer<TAMRMainGridFrame> parentFrame_;
    std::unique_ptr<std::vector<QVariant>> kept_;
    std::string databaseFolder_;
};

}  // namespace ui
