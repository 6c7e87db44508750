/*
 * Holds the connection part that the channel setup dialogs share. A derived constructor calls
 * AddConnectionTab, adds its own tabs to pcMain and then calls FinishDialog, which connects the
 * controls made before. LoadConnection and SaveConnection translate between the setup and the
 * controls. Tcp, ModemLine and Modem hold the values of the sub-dialogs between the two calls, as
 * no control here shows them. Derived dialogs follow changes through the virtual
 * ConnectionChanged.
 */
#include "drivers/mbus/Un_ChannelSetupDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "drivers/mbus/Un_SetupTexts.h"
#include "drivers/mbus/Un_SetupWidgets.h"

namespace medium {

namespace {

using mbus::ctConcentrator;
using mbus::ctModem;
using mbus::ctTcpIp;
using mbus::tpTcp;
using mbus::tpUdp;

// The dialogs edit letters; a stored character they cannot show stays until
// the user picks another.
char32_t Edited(char32_t stored, char shown) {
    // The step through unsigned char keeps a character above 127 from being sign-extended into a
    // huge code point where char is signed.
    return shown == Ascii(stored) ? stored : static_cast<unsigned char>(shown);
}

}  // namespace

TChannelSetupDialog::TChannelSetupDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("DiChnSetup");
    setWindowTitle("Channel setup");
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
}

void TChannelSetupDialog::AddConnectionTab(const TSerialPortExtendedList& ports, const TRows& serialRows,
                                           const std::function<QWidget*(QWidget* page)>& tcpRow,
                                           const TRows& modemRows) {
    QWidget* connection = BeginConnectionTab(pcMain, *this);

    // Both COM lists name the ports that the system knows.
    auto* serialPage = new QWidget(pcType);
    cbComNum_COM = ComList(serialPage, "cbComNum_COM", ports);
    auto* serialLayout = new QFormLayout(serialPage);
    serialLayout->addRow("COM port", cbComNum_COM);
    if (serialRows) serialRows(serialPage, serialLayout);

    QWidget* tcpPage = MakeTcpPage(*this, tcpRow);

    auto* modemPage = new QWidget(pcType);
    cbComNum_MOD = ComList(modemPage, "cbComNum_MOD", ports);
    auto* modemLayout = new QFormLayout(modemPage);
    modemLayout->addRow("COM port", cbComNum_MOD);
    if (modemRows) modemRows(modemPage, modemLayout);
    edNumber = new QLineEdit(modemPage);
    edNumber->setObjectName("edNumber");
    edNumber->setMaxLength(15);
    btnSpecifyModem = new QPushButton("Specify...", modemPage);
    btnSpecifyModem->setObjectName("AcSpecifyModem");
    btnSpecifyModem->setToolTip("Modem and serial line settings");
    modemLayout->addRow("Dial number", edNumber);
    modemLayout->addRow(AtRight(btnSpecifyModem));

    // cbChannelTypeChange uses the index of the channel type as the page number, so the order of
    // these pages has to match the entries of cbChannelType.
    FinishConnectionTab(pcMain, connection, *this, {serialPage, tcpPage, modemPage});
}

void TChannelSetupDialog::FinishDialog() {
    const TDialogButtons buttons = MakeDialogButtons(this, true);
    BtnDefault = buttons.Defaults;
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain);
    layout->addLayout(buttons.Row);

    connect(cbChannelType, &QComboBox::currentIndexChanged, this, [this] { cbChannelTypeChange(); });
    connect(rbProtocolTcp, &QRadioButton::toggled, this, [this] { rbProtocolClick(); });
    connect(tbScale, &QSlider::valueChanged, this, [this] { tbScaleChange(); });
    connect(edHTTPAddress, &QLineEdit::editingFinished, this, [this] { edHTTPAddressExit(); });
    connect(btnSpecifyTCP, &QPushButton::clicked, this, [this] { AcSpecifyTCPExecute(); });
    connect(btnSpecifyModem, &QPushButton::clicked, this, [this] { AcSpecifyModemExecute(); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TChannelSetupDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChannelSetupDialog::LoadConnection(const mbus::TDrvChannelSetup& s) {
    // An unknown type selects nothing; cbChannelTypeChange then hides the pages, and
    // SaveConnection keeps the stored type.
    cbChannelType->setCurrentIndex(s.ChannelType <= ctConcentrator ? s.ChannelType : -1);
    cbChannelTypeChange();
    // The slider takes whole steps from 1 to 32: 2.7 becomes 2, 0.5 becomes 0 and then 1, 100
    // becomes 32. NaN is caught first because clamp would let it through, and converting it to int
    // is undefined.
    const double scale = std::isnan(s.TimeoutScale) ? 1.0 : std::clamp(std::trunc(s.TimeoutScale), 1.0, 32.0);
    tbScale->setValue(static_cast<int>(scale));
    tbScaleChange();
    // The setup has a single COM number, so both lists start from it; SaveConnection reads back
    // the list that fits the channel type.
    SelectCom(cbComNum_COM, s.ComNumber);
    SelectCom(cbComNum_MOD, s.ComNumber);
    edHost->setText(QString::fromStdString(s.Host));
    sePort->setValue(s.Port);
    seLocalPort->setValue(s.LocalPort);
    (s.TransportProtocol != tpTcp ? rbProtocolUdp : rbProtocolTcp)->setChecked(true);
    rbProtocolClick();
    edNumber->setText(QString::fromStdString(s.DialNumber));
    ModemLine = {s.ModemBaudRate, Ascii(s.ModemParity), s.ModemDataBits, s.ModemStopBits};
    Modem = {Ascii(s.DialMode), s.DialCount,      s.InitCommand,
             s.HangupCommand,   s.EscapeSequence, s.PredefinedModem};
    Tcp = {s.UseConverter, s.ConverterPassword};
    edHTTPAddress->setText(QString::fromStdString(s.HttpAddress));
}

void TChannelSetupDialog::SaveConnection(mbus::TDrvChannelSetup& s) const {
    s.Version = 1;
    // Has to come before the COM number, which depends on the channel type being saved.
    if (cbChannelType->currentIndex() >= 0) s.ChannelType = static_cast<std::uint8_t>(cbChannelType->currentIndex());
    s.TimeoutScale = tbScale->value();
    // COM numbers count from 1 and rows from 0, so the first row gives 1 and a list without a
    // selection gives 0.
    s.ComNumber = (s.ChannelType == ctModem ? cbComNum_MOD : cbComNum_COM)->currentIndex() + 1;
    s.Host = Cut(edHost->text(), 15);
    s.Port = sePort->value();
    s.LocalPort = seLocalPort->value();
    // LoadConnection shows any protocol other than tpTcp as UDP, so such a value is saved as
    // tpUdp.
    s.TransportProtocol = rbProtocolTcp->isChecked() ? tpTcp : tpUdp;
    s.UseConverter = Tcp.UseConverter;
    s.ConverterPassword = Cut(Tcp.ConverterPassword, 8);
    s.DialNumber = Cut(edNumber->text(), 15);
    s.ModemBaudRate = ModemLine.BaudRate;
    s.ModemParity = Edited(s.ModemParity, ModemLine.Parity);
    s.ModemDataBits = ModemLine.DataBits;
    s.ModemStopBits = Cut(ModemLine.StopBits, 8);
    s.DialMode = Edited(s.DialMode, Modem.DialMode);
    s.DialCount = Modem.DialCount;
    s.InitCommand = Cut(Modem.InitCommands, 31);
    s.HangupCommand = Cut(Modem.HangupCommands, 31);
    s.EscapeSequence = Cut(Modem.EscapeSequence, 31);
    // Limits the number before it is narrowed: 300 becomes 255 instead of wrapping to 44.
    s.PredefinedModem = static_cast<std::uint8_t>(std::clamp(Modem.PredefinedModem, 0, 255));
    // Prefixed here as well, so the saved address does not depend on the edit having reported
    // editingFinished.
    s.HttpAddress = HttpPrefixed(edHTTPAddress->text()).toStdString();
}

// An index of -1 hides the pages instead of leaving one that does not belong to the type.
// ConnectionChanged comes last, once the new page is set.
void TChannelSetupDialog::cbChannelTypeChange() {
    const int type = cbChannelType->currentIndex();
    pcType->setVisible(type >= 0);
    if (type >= 0) pcType->setCurrentIndex(type);
    ConnectionChanged();
}

void TChannelSetupDialog::rbProtocolClick() {
    laLocalPort->setEnabled(rbProtocolUdp->isChecked());
    seLocalPort->setEnabled(rbProtocolUdp->isChecked());
}

void TChannelSetupDialog::tbScaleChange() { laScale->setText(QString::number(tbScale->value())); }

void TChannelSetupDialog::edHTTPAddressExit() { edHTTPAddress->setText(HttpPrefixed(edHTTPAddress->text())); }

void TChannelSetupDialog::AcSpecifyTCPExecute() {
    ExecuteTcpSetupDialog(this, Tcp);
    // The converter flag in Tcp may be different now, and a derived dialog can depend on it, as
    // the M-Bus one does for its scan speeds.
    ConnectionChanged();
}

// Only the field that the selected type needs is checked: an empty host does not stop a modem
// channel, and the other types close without a check.
void TChannelSetupDialog::accept() {
    const int type = cbChannelType->currentIndex();
    if (type == ctModem && !FieldFilled(this, edNumber, "Dial number cannot be empty")) return;
    if (type == ctTcpIp && !FieldFilled(this, edHost, "Host address cannot be empty.")) return;
    QDialog::accept();
}

}  // namespace medium
