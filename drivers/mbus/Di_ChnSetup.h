// The M-Bus driver's channel setup dialog and the export behind
// MRAPI_SETUP_CHANNEL. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "drivers/mbus/Un_ConnectionTab.h"
#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "drivers/mbus/di_ModemSetup.h"
#include "drivers/mbus/di_TcpSetup.h"
#include "drivers/mbus/fr_serialset.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QCheckBox;

namespace mbus {

class TDiChnSetup : public QDialog, public medium::TConnectionControls {
public:
    // ports: the serial ports for the captions of both COM lists.
    TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports);

    // Fills the controls from the setup; the dialog keeps it to carry the
    // fields it does not show.
    void Load(const TDrvChannelSetup& setup);
    TDrvChannelSetup Save() const;

    void cbChannelTypeChange();
    void rbProtocolClick();
    void ScanRBClick();
    void tbScaleChange();
    void edHTTPAddressExit();
    void ActionList1Update();
    void AcDefaultsExecute();
    void AcMoveUpExecute();
    void AcMoveDownExecute();
    void AcSpecifyTCPExecute();
    void AcSpecifyModemExecute();
    // OK closes only with a dial number for a modem, a host for TCP/IP.
    void accept() override;

    void SetScanBaudText(const std::string& text);
    std::string GetScanBaudText() const;

    QTabWidget* pcMain;
    QComboBox* cbComNum_COM;
    QComboBox* cbComNum_MOD;
    QComboBox* cbBaudrate;
    QLineEdit* edNumber;
    QPushButton* btnSpecifyModem;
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
    QPushButton* BtnDefault;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

    TComSettings ModemLine;
    TModemSettings Modem;
    TTCPSettings Tcp;

private:
    TDrvChannelSetup setup_;
};

// MRAPI_SETUP_CHANNEL behind the framework: decodes the text (an undecodable
// one throws before any window is made), shows the dialog over the host
// window and on OK writes the setup text updated in place, its display text
// and its summary. False on Cancel or when no window can be shown. A setup
// or display text too long for the host's buffer throws and writes nothing.
bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary);

}  // namespace mbus
