// The FLAG driver's channel setup dialog and the export behind
// MRAPI_SETUP_CHANNEL. The connection tab, the serial line frame, the TCP/IP
// dialog and the port list are the shared medium pieces. Qt widgets; main
// thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/Un_ConnectionTab.h"
#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "drivers/mbus/di_ModemSetup.h"
#include "drivers/mbus/di_TcpSetup.h"
#include "drivers/mbus/fr_serialset.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace flag {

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
    void tbScaleChange();
    void edHTTPAddressExit();
    void AcDefaultsExecute();
    void AcSpecifyTCPExecute();
    void AcSpecifyModemExecute();
    // OK closes only with a dial number for a modem, a host for TCP/IP.
    void accept() override;

    QTabWidget* pcMain;
    QComboBox* cbComNum_COM;
    QComboBox* ComboBoxBaudrateAfterSignOn;
    QCheckBox* chbEmulate7E1by8N1;
    QComboBox* cbComNum_MOD;
    QLineEdit* edNumber;
    QPushButton* btnSpecifyModem;
    QLabel* laScanInfo;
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

}  // namespace flag
