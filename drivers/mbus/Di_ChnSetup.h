// The M-Bus driver's channel setup dialog and the export behind
// MRAPI_SETUP_CHANNEL: the shared channel setup dialog with the modem's
// speed and the tab "Scan" of the meter scan. Qt widgets; main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/mbus/Un_ChannelSetupDialog.h"
#include "drivers/mbus/Un_DrvSetup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace mbus {

class TDiChnSetup : public medium::TChannelSetupDialog {
public:
    // ports: the serial ports for the captions of both COM lists.
    TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports);

    // Fills the controls from the setup; the dialog keeps it to carry the
    // fields it does not show.
    void Load(const TDrvChannelSetup& setup);
    TDrvChannelSetup Save() const;

    void ScanRBClick();
    void ActionList1Update();
    void AcDefaultsExecute() override;
    void AcMoveUpExecute();
    void AcMoveDownExecute();
    void AcSpecifyModemExecute() override;

    void SetScanBaudText(const std::string& text);
    std::string GetScanBaudText() const;

    QComboBox* cbBaudrate;
    QRadioButton* rbSecAddr;
    QRadioButton* rbPriAddr;
    QLabel* laScanFrom;
    QSpinBox* seScanFrom;
    QLabel* laScanTo;
    QSpinBox* seScanTo;
    QCheckBox* cbUseBroadcast;
    QSpinBox* seRetryCount;
    QWidget* paScanBaud;
    QListWidget* cbScanBaud;
    QPushButton* btnMoveUp;
    QPushButton* btnMoveDown;
    QCheckBox* cbUseSND_NKE;

private:
    void ConnectionChanged() override { ActionList1Update(); }

    TDrvChannelSetup setup_;
};

// MRAPI_SETUP_CHANNEL behind the framework with this dialog (see medium::ExecuteChannelSetupOf).
bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary);

}  // namespace mbus
