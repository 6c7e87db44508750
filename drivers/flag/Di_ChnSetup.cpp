#include "drivers/flag/Di_ChnSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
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

#include "drivers/flag/di_ModemSetup.h"
#include "framework/Di_MrapiAbout.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace flag {

namespace {

constexpr int kDefaultComIndex = 3;  // COM4
constexpr std::int32_t kDefaultBaudRate = 4800;

std::string Cut(std::string s, std::size_t bytes) {
    s.resize(platform::Utf8CutLength(s, bytes));
    return s;
}

std::string Cut(const QString& text, std::size_t bytes) { return Cut(text.toStdString(), bytes); }

char Ascii(char32_t c) { return c < 128 ? static_cast<char>(c) : '\0'; }

// The dialogs edit letters; a stored character they cannot show stays until
// the user picks another.
char32_t Edited(char32_t stored, char shown) {
    return shown == Ascii(stored) ? stored : static_cast<unsigned char>(shown);
}

QString HttpPrefixed(const QString& text) {
    const QString s = text.trimmed();
    if (s.isEmpty() || s.contains(':')) return s;
    return "http://" + s;
}

// A button at its own width, on the right of its row.
QLayout* AtRight(QWidget* button) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    return row;
}

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    return s;
}

QComboBox* ComList(QWidget* parent, const char* name, const TSerialPortExtendedList& ports) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    for (int n = 1; n <= static_cast<int>(ports.size()); ++n)
        list->addItem(QString::fromStdString(SerialPortListItem(ports, n)));
    return list;
}

void SelectCom(QComboBox* list, std::int32_t comNumber) {
    list->setCurrentIndex(comNumber >= 1 && comNumber <= list->count() ? comNumber - 1 : -1);
}

}  // namespace

TDiChnSetup::TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports) : QDialog(parent) {
    setObjectName("DiChnSetup");
    setWindowTitle("Channel setup");
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");

    // Connection
    auto* connection = new QWidget(pcMain);
    cbChannelType = new QComboBox(connection);
    cbChannelType->setObjectName("cbChannelType");
    cbChannelType->addItems({"Serial cable", "TCP/IP network",
                             "Serial cable with remote connection through modem", "tBVN HTTP connection"});
    pcType = new QStackedWidget(connection);
    pcType->setObjectName("pcType");

    auto* serialPage = new QWidget(pcType);
    cbComNum_COM = ComList(serialPage, "cbComNum_COM", ports);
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

    auto* tcpPage = new QWidget(pcType);
    edHost = new QLineEdit(tcpPage);
    edHost->setObjectName("edHost");
    edHost->setMaxLength(15);
    sePort = Spin(tcpPage, "sePort", 0, 65535);
    seLocalPort = Spin(tcpPage, "seLocalPort", 0, 65535);
    laLocalPort = new QLabel("Local port", tcpPage);
    laLocalPort->setBuddy(seLocalPort);
    chbEmulate7E1by8N1 = new QCheckBox("Emulate parity", tcpPage);
    chbEmulate7E1by8N1->setObjectName("chbEmulate7E1by8N1");
    auto* protocol = new QGroupBox("Transport protocol", tcpPage);
    rbProtocolTcp = new QRadioButton("TCP", protocol);
    rbProtocolTcp->setObjectName("rbProtocolTcp");
    rbProtocolTcp->setChecked(true);
    rbProtocolUdp = new QRadioButton("UDP", protocol);
    rbProtocolUdp->setObjectName("rbProtocolUdp");
    auto* protocolLayout = new QHBoxLayout(protocol);
    protocolLayout->addWidget(rbProtocolTcp);
    protocolLayout->addWidget(rbProtocolUdp);
    btnSpecifyTCP = new QPushButton("Specify...", tcpPage);
    btnSpecifyTCP->setObjectName("AcSpecifyTCP");
    btnSpecifyTCP->setToolTip("TCP/IP protocol  settings");
    auto* tcpLayout = new QFormLayout(tcpPage);
    tcpLayout->addRow("Host address", edHost);
    tcpLayout->addRow("Host port", sePort);
    tcpLayout->addRow(laLocalPort, seLocalPort);
    tcpLayout->addRow(chbEmulate7E1by8N1);
    tcpLayout->addRow(protocol);
    tcpLayout->addRow(AtRight(btnSpecifyTCP));

    auto* modemPage = new QWidget(pcType);
    cbComNum_MOD = ComList(modemPage, "cbComNum_MOD", ports);
    edNumber = new QLineEdit(modemPage);
    edNumber->setObjectName("edNumber");
    edNumber->setMaxLength(15);
    btnSpecifyModem = new QPushButton("Specify...", modemPage);
    btnSpecifyModem->setObjectName("AcSpecifyModem");
    btnSpecifyModem->setToolTip("Modem and serial line settings");
    auto* modemLayout = new QFormLayout(modemPage);
    modemLayout->addRow("COM port", cbComNum_MOD);
    modemLayout->addRow("Dial number", edNumber);
    modemLayout->addRow(AtRight(btnSpecifyModem));

    auto* httpPage = new QWidget(pcType);
    edHTTPAddress = new QLineEdit(httpPage);
    edHTTPAddress->setObjectName("edHTTPAddress");
    auto* httpLayout = new QFormLayout(httpPage);
    httpLayout->addRow("Host address", edHTTPAddress);

    for (QWidget* page : {serialPage, tcpPage, modemPage, httpPage}) pcType->addWidget(page);

    tbScale = new QSlider(Qt::Horizontal, connection);
    tbScale->setObjectName("tbScale");
    tbScale->setRange(1, 32);
    tbScale->setTickPosition(QSlider::TicksBothSides);
    tbScale->setPageStep(1);
    laScale = new QLabel(connection);
    laScale->setObjectName("laScale");
    laScale->setMinimumWidth(24);
    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(tbScale, 1);
    scaleRow->addWidget(laScale);

    auto* connectionLayout = new QVBoxLayout(connection);
    connectionLayout->addWidget(new QLabel("Connection type", connection));
    connectionLayout->addWidget(cbChannelType);
    connectionLayout->addWidget(pcType);
    connectionLayout->addWidget(new QLabel("Timeout scale", connection));
    connectionLayout->addLayout(scaleRow);
    connectionLayout->addStretch();
    pcMain->addTab(connection, "Connection");

    // Scan
    auto* scan = new QWidget(pcMain);
    laScanInfo = new QLabel("Meter detection is not available for this channel driver.", scan);
    laScanInfo->setObjectName("laScanInfo");
    laScanInfo->setWordWrap(true);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(laScanInfo);
    scanLayout->addStretch();
    pcMain->addTab(scan, "Scan");

    BtnDefault = new QPushButton("Defaults", this);
    BtnDefault->setObjectName("BtnDefault");
    BtnDefault->setToolTip("Load default values");
    BtnOk = new QPushButton("OK", this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnDefault);
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain);
    layout->addLayout(buttons);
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
    SelectCom(cbComNum_COM, s.ComNumber);
    SelectCom(cbComNum_MOD, s.ComNumber);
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
    if (type == ctModem && edNumber->text().isEmpty()) {
        ShowMediumError(this, "Dial number cannot be empty");
        edNumber->setFocus();
        return;
    }
    if (type == ctTcpIp && edHost->text().isEmpty()) {
        ShowMediumError(this, "Host address cannot be empty.");
        edHost->setFocus();
        return;
    }
    QDialog::accept();
}

// ---------------------------------------------------------------------------

void CheckFitsSetupBuffer(const std::string& text, const char* what) {
    if (platform::Utf8ToUtf16(text).size() + 1 > kMrapiSetupBufferUnits)
        throw mrapi::EMrapiError(std::string("The ") + what + " does not fit into the host's buffer of " +
                                 std::to_string(kMrapiSetupBufferUnits) +
                                 " characters; nothing was written.");
}

bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) {
    TDrvChannelSetup setup;
    StrToChannelSetup(setupText, setup);
    if (!mrapi::CanShowDriverWindow("Channel setup")) return false;
    TSerialPortExtendedList ports;
    GetSerialPortExtendedList(ports);
    TDrvChannelSetup result;
    {
        TDiChnSetup dialog(mrapi::HostWidget(hostWindow), ports);
        dialog.Load(setup);
        if (dialog.exec() != QDialog::Accepted) return false;
        result = dialog.Save();
    }
    std::string text = ChannelSetupToStr(setupText, result);
    CheckFitsSetupBuffer(text, "channel setup text");
    std::string names = mrapi::GetChannelSetupDescription(text);
    CheckFitsSetupBuffer(names, "display text of the channel setup");
    setupText = std::move(text);
    description = std::move(names);
    summary = Cut(ChannelSetupSummary(result), 127);
    return true;
}

}  // namespace flag
