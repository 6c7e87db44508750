#include "drivers/flag/Di_ChnSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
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
#include <memory>

#include "drivers/flag/di_ModemSetup.h"
#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Un_SetupTexts.h"
#include "drivers/mbus/Un_SetupWidgets.h"

namespace flag {

namespace {

using medium::Ascii;
using medium::Cut;
using medium::HttpPrefixed;

constexpr int kDefaultComIndex = 3;  // COM4
constexpr std::int32_t kDefaultBaudRate = 4800;

// The dialogs edit letters; a stored character they cannot show stays until
// the user picks another.
char32_t Edited(char32_t stored, char shown) {
    return shown == Ascii(stored) ? stored : static_cast<unsigned char>(shown);
}

}  // namespace

TDiChnSetup::TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports) : QDialog(parent) {
    setObjectName("DiChnSetup");
    setWindowTitle("Channel setup");
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");

    // Connection
    QWidget* connection = medium::BeginConnectionTab(pcMain, *this);

    auto* serialPage = new QWidget(pcType);
    cbComNum_COM = medium::ComList(serialPage, "cbComNum_COM", ports);
    ComboBoxBaudrateAfterSignOn = new QComboBox(serialPage);
    ComboBoxBaudrateAfterSignOn->setObjectName("ComboBoxBaudrateAfterSignOn");
    ComboBoxBaudrateAfterSignOn->addItems({"300", "600", "1200", "2400", "4800", "9600"});
    ComboBoxBaudrateAfterSignOn->setCurrentText(QString::number(kDefaultBaudRate));
    auto* baudLabel = new QLabel("Baudrate after SIGN ON (starting baudrate is always 300)", serialPage);
    baudLabel->setBuddy(ComboBoxBaudrateAfterSignOn);
    auto* serialLayout = new QFormLayout(serialPage);
    serialLayout->addRow("COM port", cbComNum_COM);
    serialLayout->addRow(baudLabel);
    serialLayout->addRow(QString(), ComboBoxBaudrateAfterSignOn);

    QWidget* tcpPage = medium::MakeTcpPage(*this, [this](QWidget* page) {
        chbEmulate7E1by8N1 = new QCheckBox("Emulate parity", page);
        chbEmulate7E1by8N1->setObjectName("chbEmulate7E1by8N1");
        return chbEmulate7E1by8N1;
    });

    auto* modemPage = new QWidget(pcType);
    cbComNum_MOD = medium::ComList(modemPage, "cbComNum_MOD", ports);
    edNumber = new QLineEdit(modemPage);
    edNumber->setObjectName("edNumber");
    edNumber->setMaxLength(15);
    btnSpecifyModem = new QPushButton("Specify...", modemPage);
    btnSpecifyModem->setObjectName("AcSpecifyModem");
    btnSpecifyModem->setToolTip("Modem and serial line settings");
    auto* modemLayout = new QFormLayout(modemPage);
    modemLayout->addRow("COM port", cbComNum_MOD);
    modemLayout->addRow("Dial number", edNumber);
    modemLayout->addRow(medium::AtRight(btnSpecifyModem));

    medium::FinishConnectionTab(pcMain, connection, *this, {serialPage, tcpPage, modemPage});

    // Scan
    auto* scan = new QWidget(pcMain);
    laScanInfo = new QLabel("Meter detection is not available for this channel driver.", scan);
    laScanInfo->setObjectName("laScanInfo");
    laScanInfo->setWordWrap(true);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(laScanInfo);
    scanLayout->addStretch();
    pcMain->addTab(scan, "Scan");

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, true);
    BtnDefault = buttons.Defaults;
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain);
    layout->addLayout(buttons.Row);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(cbChannelType, &QComboBox::currentIndexChanged, this, [this] { cbChannelTypeChange(); });
    connect(rbProtocolTcp, &QRadioButton::toggled, this, [this] { rbProtocolClick(); });
    connect(tbScale, &QSlider::valueChanged, this, [this] { tbScaleChange(); });
    connect(edHTTPAddress, &QLineEdit::editingFinished, this, [this] { edHTTPAddressExit(); });
    connect(btnSpecifyTCP, &QPushButton::clicked, this, [this] { AcSpecifyTCPExecute(); });
    connect(btnSpecifyModem, &QPushButton::clicked, this, [this] { AcSpecifyModemExecute(); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TDiChnSetup::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    Load(setup_);
}

void TDiChnSetup::Load(const TDrvChannelSetup& s) {
    setup_ = s;
    cbChannelType->setCurrentIndex(s.ChannelType <= ctConcentrator ? s.ChannelType : -1);
    cbChannelTypeChange();
    const double scale = std::isnan(s.TimeoutScale) ? 1.0 : std::clamp(std::trunc(s.TimeoutScale), 1.0, 32.0);
    tbScale->setValue(static_cast<int>(scale));
    tbScaleChange();
    medium::SelectCom(cbComNum_COM, s.ComNumber);
    medium::SelectCom(cbComNum_MOD, s.ComNumber);
    ComboBoxBaudrateAfterSignOn->setCurrentIndex(
        ComboBoxBaudrateAfterSignOn->findText(QString::number(s.BaudRate)));
    edHost->setText(QString::fromStdString(s.Host));
    sePort->setValue(s.Port);
    seLocalPort->setValue(s.LocalPort);
    (s.TransportProtocol != tpTcp ? rbProtocolUdp : rbProtocolTcp)->setChecked(true);
    rbProtocolClick();
    chbEmulate7E1by8N1->setChecked(s.EmulateParityBit);
    edNumber->setText(QString::fromStdString(s.DialNumber));
    ModemLine = {s.ModemBaudRate, Ascii(s.ModemParity), s.ModemDataBits, s.ModemStopBits};
    Modem = {Ascii(s.DialMode), s.DialCount,      s.InitCommand,
             s.HangupCommand,   s.EscapeSequence, s.PredefinedModem};
    Tcp = {s.UseConverter, s.ConverterPassword};
    edHTTPAddress->setText(QString::fromStdString(s.HttpAddress));
}

TDrvChannelSetup TDiChnSetup::Save() const {
    TDrvChannelSetup s = setup_;
    s.Version = 1;
    if (cbChannelType->currentIndex() >= 0)
        s.ChannelType = static_cast<std::uint8_t>(cbChannelType->currentIndex());
    s.TimeoutScale = tbScale->value();
    s.ComNumber = (s.ChannelType == ctModem ? cbComNum_MOD : cbComNum_COM)->currentIndex() + 1;
    bool number = false;
    const int baud = ComboBoxBaudrateAfterSignOn->currentText().toInt(&number);
    s.BaudRate = number ? baud : kDefaultBaudRate;
    s.Host = Cut(edHost->text(), 15);
    s.Port = sePort->value();
    s.LocalPort = seLocalPort->value();
    s.EmulateParityBit = chbEmulate7E1by8N1->isChecked();
    s.TransportProtocol = rbProtocolTcp->isChecked() ? tpTcp : tpUdp;
    s.UseConverter = Tcp.UseConverter;
    s.ConverterPassword = Cut(Tcp.ConverterPassword, 8);
    s.DialNumber = Cut(edNumber->text(), 15);
    s.ModemBaudRate = ModemLine.BaudRate;
    s.ModemParity = Edited(setup_.ModemParity, ModemLine.Parity);
    s.ModemDataBits = ModemLine.DataBits;
    s.ModemStopBits = Cut(ModemLine.StopBits, 8);
    s.DialMode = Edited(setup_.DialMode, Modem.DialMode);
    s.DialCount = Modem.DialCount;
    s.InitCommand = Cut(Modem.InitCommands, 31);
    s.HangupCommand = Cut(Modem.HangupCommands, 31);
    s.EscapeSequence = Cut(Modem.EscapeSequence, 31);
    s.PredefinedModem = static_cast<std::uint8_t>(std::clamp(Modem.PredefinedModem, 0, 255));
    s.HttpAddress = HttpPrefixed(edHTTPAddress->text()).toStdString();
    return s;
}

void TDiChnSetup::cbChannelTypeChange() {
    const int type = cbChannelType->currentIndex();
    pcType->setVisible(type >= 0);
    if (type >= 0) pcType->setCurrentIndex(type);
}

void TDiChnSetup::rbProtocolClick() {
    laLocalPort->setEnabled(rbProtocolUdp->isChecked());
    seLocalPort->setEnabled(rbProtocolUdp->isChecked());
}

void TDiChnSetup::tbScaleChange() { laScale->setText(QString::number(tbScale->value())); }

void TDiChnSetup::edHTTPAddressExit() { edHTTPAddress->setText(HttpPrefixed(edHTTPAddress->text())); }

void TDiChnSetup::AcDefaultsExecute() {
    tbScale->setValue(3);
    cbComNum_COM->setCurrentIndex(kDefaultComIndex);
    ComboBoxBaudrateAfterSignOn->setCurrentText(QString::number(kDefaultBaudRate));
    edHost->clear();
    sePort->setValue(1001);
    Tcp = {false, ""};
    cbComNum_MOD->setCurrentIndex(kDefaultComIndex);
    edNumber->clear();
    ModemLine = {115200, 'N', 8, "1"};
    Modem = {'T', 1, "ATX0,ATE0", "ATH0", "+++", 1};
}

void TDiChnSetup::AcSpecifyTCPExecute() { ExecuteTcpSetupDialog(this, Tcp); }

void TDiChnSetup::AcSpecifyModemExecute() { ExecuteModemSetupDialog(this, ModemLine, Modem); }

void TDiChnSetup::accept() {
    const int type = cbChannelType->currentIndex();
    if (type == ctModem && !medium::FieldFilled(this, edNumber, "Dial number cannot be empty")) return;
    if (type == ctTcpIp && !medium::FieldFilled(this, edHost, "Host address cannot be empty.")) return;
    QDialog::accept();
}

// ---------------------------------------------------------------------------

bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) {
    TDrvChannelSetup setup;
    StrToChannelSetup(setupText, setup);
    const auto result = medium::EditInDialog("Channel setup", hostWindow, setup, [](QWidget* parent) {
        TSerialPortExtendedList ports;
        GetSerialPortExtendedList(ports);
        return std::make_unique<TDiChnSetup>(parent, ports);
    });
    if (!result) return false;
    medium::WriteSetupTexts(ChannelSetupToStr(setupText, *result), medium::kChannelSetupTexts, setupText,
                            description);
    summary = Cut(ChannelSetupSummary(*result), 127);
    return true;
}

}  // namespace flag
