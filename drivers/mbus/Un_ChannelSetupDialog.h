// The channel setup dialog of the M-Bus and FLAG drivers as far as the two
// are alike: the "Connection" tab with the COM lists, the dial number and
// the records of the TCP/IP and modem dialogs, what those fields read and
// write, their handlers, the buttons and OK's checks. Each driver's
// TDiChnSetup adds its rows, its tab "Scan", its defaults and its modem
// dialog. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "drivers/mbus/Un_ConnectionTab.h"
#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "drivers/mbus/di_ModemSetup.h"
#include "drivers/mbus/di_TcpSetup.h"
#include "drivers/mbus/fr_serialset.h"

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace medium {

class TChannelSetupDialog : public QDialog, public TConnectionControls {
public:
    void rbProtocolClick();
    void tbScaleChange();
    void edHTTPAddressExit();
    void cbChannelTypeChange();
    virtual void AcDefaultsExecute() = 0;
    void AcSpecifyTCPExecute();
    virtual void AcSpecifyModemExecute() = 0;
    // OK closes only with a dial number for a modem, a host for TCP/IP.
    void accept() override;

    QTabWidget* pcMain;
    QComboBox* cbComNum_COM = nullptr;
    QComboBox* cbComNum_MOD = nullptr;
    QLineEdit* edNumber = nullptr;
    QPushButton* btnSpecifyModem = nullptr;
    QPushButton* BtnDefault = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

    TComSettings ModemLine;
    TModemSettings Modem;
    TTCPSettings Tcp;

protected:
    using TRows = std::function<void(QWidget* page, QFormLayout* rows)>;

    explicit TChannelSetupDialog(QWidget* parent);

    // The tab "Connection": the serial page (the COM list, then serialRows),
    // the TCP/IP page (with tcpRow, see MakeTcpPage), the modem page (the
    // COM list, modemRows, the dial number and "Specify...") and the HTTP page.
    void AddConnectionTab(const TSerialPortExtendedList& ports, const TRows& serialRows,
                          const std::function<QWidget*(QWidget* page)>& tcpRow, const TRows& modemRows);
    // The buttons under the tabs, and the handlers of both.
    void FinishDialog();

    // The fields of the tab from and to the setup; setup holds the loaded
    // record when it is saved (a stored letter the dialogs cannot show stays).
    void LoadConnection(const mbus::TDrvChannelSetup& setup);
    void SaveConnection(mbus::TDrvChannelSetup& setup) const;

    // After a change of the channel type or of the converter's use.
    virtual void ConnectionChanged() {}
};

}  // namespace medium
