// The options window's base: the pages of the per-database options
// ("Database archives", "Database check"), the OK, Cancel and Apply buttons,
// and the change tracking that enables Apply. TDiOptions adds the per-user
// pages. What the controls show and what saving writes is the engine's
// options logic. Main thread only.
#pragma once

#include "host/engine/settings/Un_Options.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace ui {

class TDiOptionsAncestor : public QDialog {
    Q_OBJECT
public:
    explicit TDiOptionsAncestor(QWidget* parent = nullptr);
    ~TDiOptionsAncestor() override;

    // Copies the options into the controls and disables Apply.
    virtual void LoadOptions();
    // Copies the controls into the options; false (with a message) when
    // writing failed.
    virtual bool SaveOptions();

    // Whether OK or Apply saved anything while the window was open.
    bool Saved() const { return saved_; }

    QTabWidget* PCOptions;
    QSpinBox* EdEvnMove;
    QSpinBox* EdEvnStore;
    QSpinBox* EdRdtMove;
    QSpinBox* EdRdtStore;
    QCheckBox* ChBAutoDBCheck;
    QCheckBox* ChBArchiveCheck;
    QCheckBox* ChBOptimize;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;
    QPushButton* BtnApply;

    // Shows a failure to save (default: an error box).
    static std::function<void(QWidget*, const QString&)> ShowSaveError;

protected:
    // Wires a control so that a change enables Apply.
    void Track(QSpinBox* edit);
    void Track(QCheckBox* box);
    void Changed();
    void UpdateCheckControls();
    engine::TOptionsDialogValues values_;
    bool loading_ = false;

private:
    bool Apply();
    bool saved_ = false;
};

// Creates the window, loads the options, shows it modally; true when OK or
// Apply saved anything.
bool ShowOptionsDialog(const std::function<std::unique_ptr<TDiOptionsAncestor>()>& makeDialog);

}  // namespace ui
