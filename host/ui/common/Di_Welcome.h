// The welcome dialog after start-up ("What would you like to do?"): three
// wizard buttons that run the current view's actions while the dialog stays
// open, and the switch that keeps it from showing at the next start.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace ui {

// What the welcome dialog needs of the current view.
class IWelcomeView {
public:
    virtual ~IWelcomeView() = default;
    virtual void RunChannelScanningWizard() = 0;   // "Channel scanning wizard..."
    virtual void RunMeterScanningWizard() = 0;     // "Meter scanning wizard..."
    virtual void RunTaskConfigurationWizard() = 0; // "Task configuration wizard..."
    // Keeps the automatic first-run wizards from following the dialog.
    virtual void SetSkipFirstRunChain(bool skip) = 0;
    // Whether the wizards are there to be run; the buttons follow.
    virtual bool WizardsAvailable() const { return true; }
    // Whether one wizard is there (0 channel, 1 meter, 2 task configuration).
    virtual bool WizardAvailable(int wizard) const {
        (void)wizard;
        return WizardsAvailable();
    }
};

// The per-user value under the root key.
inline constexpr const char* kDontShowWelcome = "Don't show Welcome dialog on startup";

class TDiWelcome : public QDialog {
    Q_OBJECT
public:
    TDiWelcome(IWelcomeView* view, QWidget* parent = nullptr);

    QPushButton* BtnChannelScan;
    QPushButton* BtnMeterScan;
    QPushButton* BtnTaskConfig;
    QCheckBox* ChBDontShow;
    QPushButton* BtnClose;

    // The meter button is enabled only while a channel exists.
    void CheckMeterButton();

private:
    IWelcomeView* view_;
};

// Mode 0 at start (nothing when switched off), 1 from the menu.
void ShowWelcomeDialog(int mode, IWelcomeView* view, QWidget* parent = nullptr);

// "SELECT COUNT(*) FROM AMRCHN" on the main data module; 0 without one.
int ChannelCount();

}  // namespace ui
