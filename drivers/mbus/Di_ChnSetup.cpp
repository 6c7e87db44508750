#include "drivers/mbus/Di_ChnSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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
#include <vector>

#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Un_SetupTexts.h"
#include "drivers/mbus/Un_SetupWidgets.h"
#include "framework/Un_ParamsDescription.h"

namespace mbus {

namespace {

using medium::Ascii;
using medium::Cut;
using medium::HttpPrefixed;
using medium::Spin;

const char* const kScanSpeeds[] = {"300", "2400"};

}  // namespace

TDiChnSetup::TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports) : QDialog(parent) {
    setObjectName("DiChnSetup");
    setWindowTitle("Channel setup");
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");

    // Connection
    QWidget* connection = medium::BeginConnectionTab(pcMain, *this);

    // Both COM lists name the ports that the system knows.
    auto* serialPage = new QWidget(pcType);
    cbComNum_COM = medium::ComList(serialPage, "cbComNum_COM", ports);
    auto* serialLayout = new QFormLayout(serialPage);
    serialLayout->addRow("COM port", cbComNum_COM);

    QWidget* tcpPage = medium::MakeTcpPage(*this);

    auto* modemPage = new QWidget(pcType);
    cbComNum_MOD = medium::ComList(modemPage, "cbComNum_MOD", ports);
    cbBaudrate = new QComboBox(modemPage);
    cbBaudrate->setObjectName("cbBaudrate");
    cbBaudrate->addItems({"300", "2400"});
    auto* baudRow = new QWidget(modemPage);
    auto* baudLayout = new QHBoxLayout(baudRow);
    baudLayout->setContentsMargins(0, 0, 0, 0);
    baudLayout->addWidget(cbBaudrate, 1);
    baudLayout->addWidget(new QLabel("bps", baudRow));
    edNumber = new QLineEdit(modemPage);
    edNumber->setObjectName("edNumber");
    edNumber->setMaxLength(15);
    btnSpecifyModem = new QPushButton("Specify...", modemPage);
    btnSpecifyModem->setObjectName("AcSpecifyModem");
    btnSpecifyModem->setToolTip("Modem and serial line settings");
    auto* modemLayout = new QFormLayout(modemPage);
    modemLayout->addRow("COM port", cbComNum_MOD);
    modemLayout->addRow("Baudrate", baudRow);
    modemLayout->addRow("Dial number", edNumber);
    modemLayout->addRow(medium::AtRight(btnSpecifyModem));

    medium::FinishConnectionTab(pcMain, connection, *this, {serialPage, tcpPage, modemPage});

    // Scan
    auto* scan = new QWidget(pcMain);
    auto* method = new QGroupBox("Scan method", scan);
    rbSecAddr = new QRadioButton("By secondary addresses", method);
    rbSecAddr->setObjectName("rbSecAddr");
    rbSecAddr->setChecked(true);
    rbPriAddr = new QRadioButton("By primary addresses", method);
    rbPriAddr->setObjectName("rbPriAddr");
    seScanFrom = Spin(method, "seScanFrom", 0, 250);
    seScanTo = Spin(method, "seScanTo", 0, 250);
    laScanFrom = new QLabel("Start at", method);
    laScanFrom->setBuddy(seScanFrom);
    laScanTo = new QLabel("Scan to", method);
    laScanTo->setBuddy(seScanTo);
    cbUseBroadcast = new QCheckBox("Use broadcast address (FEh)", method);
    cbUseBroadcast->setObjectName("cbUseBroadcast");
    auto* methodLayout = new QGridLayout(method);
    methodLayout->addWidget(rbSecAddr, 0, 0, 1, 4);
    methodLayout->addWidget(rbPriAddr, 1, 0, 1, 4);
    methodLayout->addWidget(laScanFrom, 2, 0);
    methodLayout->addWidget(seScanFrom, 2, 1);
    methodLayout->addWidget(laScanTo, 2, 2);
    methodLayout->addWidget(seScanTo, 2, 3);
    methodLayout->addWidget(cbUseBroadcast, 3, 0, 1, 4);
    seRetryCount = Spin(scan, "seRetryCount", 0, 99);
    auto* retryRow = new QHBoxLayout;
    retryRow->addWidget(new QLabel("Retry count", scan));
    retryRow->addWidget(seRetryCount);
    retryRow->addStretch();

    paScanBaud = new QWidget(scan);
    paScanBaud->setObjectName("paScanBaud");
    cbScanBaud = new QListWidget(paScanBaud);
    cbScanBaud->setObjectName("cbScanBaud");
    cbScanBaud->setMaximumHeight(56);
    btnMoveUp = new QPushButton("Move up", paScanBaud);
    btnMoveUp->setObjectName("AcMoveUp");
    btnMoveDown = new QPushButton("Move down", paScanBaud);
    btnMoveDown->setObjectName("AcMoveDown");
    auto* moves = new QVBoxLayout;
    moves->addWidget(btnMoveUp);
    moves->addWidget(btnMoveDown);
    moves->addStretch();
    auto* baudPanel = new QGridLayout(paScanBaud);
    baudPanel->setContentsMargins(0, 0, 0, 0);
    baudPanel->addWidget(new QLabel("Scanned baudrates", paScanBaud), 0, 0, 1, 2);
    baudPanel->addWidget(cbScanBaud, 1, 0);
    baudPanel->addLayout(moves, 1, 1);
    cbUseSND_NKE = new QCheckBox("Use SND_NKE", scan);
    cbUseSND_NKE->setObjectName("cbUseSND_NKE");

    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(method);
    scanLayout->addLayout(retryRow);
    scanLayout->addWidget(paScanBaud);
    scanLayout->addWidget(cbUseSND_NKE);
    scanLayout->addStretch();
    pcMain->addTab(scan, "Scan");

    const medium::TDialogButtons buttons = medium::MakeDialogButtons(this, true);
    BtnDefault = buttons.Defaults;
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pcMain);
    layout->addLayout(buttons.Row);

    SetScanBaudText(setup_.ScanBaudRates);

    connect(cbChannelType, &QComboBox::currentIndexChanged, this, [this] { cbChannelTypeChange(); });
    connect(rbProtocolTcp, &QRadioButton::toggled, this, [this] { rbProtocolClick(); });
    connect(rbSecAddr, &QRadioButton::toggled, this, [this] { ScanRBClick(); });
    connect(tbScale, &QSlider::valueChanged, this, [this] { tbScaleChange(); });
    connect(edHTTPAddress, &QLineEdit::editingFinished, this, [this] { edHTTPAddressExit(); });
    connect(cbScanBaud, &QListWidget::currentRowChanged, this, [this] { ActionList1Update(); });
    connect(btnMoveUp, &QPushButton::clicked, this, [this] { AcMoveUpExecute(); });
    connect(btnMoveDown, &QPushButton::clicked, this, [this] { AcMoveDownExecute(); });
    connect(btnSpecifyTCP, &QPushButton::clicked, this, [this] { AcSpecifyTCPExecute(); });
    connect(btnSpecifyModem, &QPushButton::clicked, this, [this] { AcSpecifyModemExecute(); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { AcDefaultsExecute(); });
    connect(BtnOk, &QPushButton::clicked, this, &TDiChnSetup::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    Load(setup_);
    resize(430, 400);
}

void TDiChnSetup::Load(const TDrvChannelSetup& s) {
    setup_ = s;
    cbChannelType->setCurrentIndex(s.ChannelType < 4 ? s.ChannelType : -1);
    cbChannelTypeChange();
    const double scale = std::isnan(s.TimeoutScale) ? 1.0 : std::clamp(std::trunc(s.TimeoutScale), 1.0, 32.0);
    tbScale->setValue(static_cast<int>(scale));
    tbScaleChange();
    cbComNum_COM->setCurrentIndex(s.ComNumber - 1 < cbComNum_COM->count() ? s.ComNumber - 1 : -1);
    cbComNum_MOD->setCurrentIndex(s.ComNumber - 1 < cbComNum_MOD->count() ? s.ComNumber - 1 : -1);
    edHost->setText(QString::fromStdString(s.Host));
    sePort->setValue(s.Port);
    seLocalPort->setValue(s.LocalPort);
    (s.TransportProtocol != 0 ? rbProtocolUdp : rbProtocolTcp)->setChecked(true);
    rbProtocolClick();
    cbBaudrate->setCurrentIndex(cbBaudrate->findText(QString::number(s.BaudRate)));
    edNumber->setText(QString::fromStdString(s.DialNumber));
    (s.UseWildcardScan ? rbSecAddr : rbPriAddr)->setChecked(true);
    ScanRBClick();
    seScanFrom->setValue(s.ScanFrom);
    seScanTo->setValue(s.ScanTo);
    cbUseBroadcast->setChecked(s.UseBroadcast);
    cbUseSND_NKE->setChecked(s.UseSndNke);
    seRetryCount->setValue(s.RetryCount);
    SetScanBaudText(s.ScanBaudRates);
    ModemLine = {s.ModemBaudRate, Ascii(s.ModemParity), s.ModemDataBits, s.ModemStopBits};
    Modem = {Ascii(s.DialMode), s.DialCount,          s.InitCommand, s.HangupCommand,
             s.EscapeSequence,  s.PredefinedModem};
    Tcp = {s.UseConverter, s.ConverterPassword};
    edHTTPAddress->setText(QString::fromStdString(s.HttpAddress));
    ActionList1Update();
}

TDrvChannelSetup TDiChnSetup::Save() const {
    TDrvChannelSetup s = setup_;
    s.Version = 1;
    if (cbChannelType->currentIndex() >= 0) s.ChannelType = static_cast<std::uint8_t>(cbChannelType->currentIndex());
    s.TimeoutScale = tbScale->value();
    s.ComNumber = (s.ChannelType == ctModem ? cbComNum_MOD : cbComNum_COM)->currentIndex() + 1;
    s.Host = Cut(edHost->text(), 15);
    s.Port = sePort->value();
    s.LocalPort = seLocalPort->value();
    s.TransportProtocol = rbProtocolTcp->isChecked() ? tpTcp : tpUdp;
    s.UseConverter = Tcp.UseConverter;
    s.ConverterPassword = Cut(Tcp.ConverterPassword, 8);
    bool number = false;
    const int baud = cbBaudrate->currentText().toInt(&number);
    s.BaudRate = number ? baud : 2400;
    s.DialNumber = Cut(edNumber->text(), 15);
    s.ModemBaudRate = ModemLine.BaudRate;
    s.ModemParity = static_cast<unsigned char>(ModemLine.Parity);
    s.ModemDataBits = ModemLine.DataBits;
    s.ModemStopBits = Cut(ModemLine.StopBits, 8);
    s.DialMode = static_cast<unsigned char>(Modem.DialMode);
    s.DialCount = Modem.DialCount;
    s.InitCommand = Cut(Modem.InitCommands, 31);
    s.HangupCommand = Cut(Modem.HangupCommands, 31);
    s.EscapeSequence = Cut(Modem.EscapeSequence, 31);
    s.PredefinedModem = static_cast<std::uint8_t>(std::clamp(Modem.PredefinedModem, 0, 255));
    s.UseWildcardScan = rbSecAddr->isChecked();
    s.ScanFrom = static_cast<std::uint8_t>(seScanFrom->value());
    s.ScanTo = static_cast<std::uint8_t>(seScanTo->value());
    s.UseBroadcast = cbUseBroadcast->isChecked();
    s.UseSndNke = cbUseSND_NKE->isChecked();
    s.RetryCount = seRetryCount->value();
    s.ScanBaudRates = Cut(GetScanBaudText(), 127);
    s.HttpAddress = HttpPrefixed(edHTTPAddress->text()).toStdString();
    return s;
}

void TDiChnSetup::cbChannelTypeChange() {
    const int type = cbChannelType->currentIndex();
    pcType->setVisible(type >= 0 && type <= 3);
    if (type >= 0 && type <= 3) pcType->setCurrentIndex(type);
    ActionList1Update();
}

void TDiChnSetup::rbProtocolClick() {
    laLocalPort->setEnabled(rbProtocolUdp->isChecked());
    seLocalPort->setEnabled(rbProtocolUdp->isChecked());
}

void TDiChnSetup::ScanRBClick() {
    const bool primary = rbPriAddr->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(laScanFrom), static_cast<QWidget*>(seScanFrom),
                       static_cast<QWidget*>(laScanTo), static_cast<QWidget*>(seScanTo),
                       static_cast<QWidget*>(cbUseBroadcast)})
        w->setEnabled(primary);
}

void TDiChnSetup::tbScaleChange() { laScale->setText(QString::number(tbScale->value())); }

void TDiChnSetup::edHTTPAddressExit() { edHTTPAddress->setText(HttpPrefixed(edHTTPAddress->text())); }

void TDiChnSetup::ActionList1Update() {
    const int type = cbChannelType->currentIndex();
    paScanBaud->setVisible(type == ctSerial || (type == ctTcpIp && Tcp.UseConverter));
    const int row = cbScanBaud->currentRow();
    btnMoveUp->setEnabled(row > 0);
    btnMoveDown->setEnabled(row >= 0 && row < cbScanBaud->count() - 1);
}

void TDiChnSetup::AcDefaultsExecute() {
    tbScale->setValue(3);
    cbComNum_COM->setCurrentIndex(0);
    cbComNum_MOD->setCurrentIndex(0);
    edHost->clear();
    sePort->setValue(1001);
    Tcp = {false, ""};
    cbBaudrate->setCurrentIndex(cbBaudrate->findText("2400"));
    edNumber->clear();
    rbSecAddr->setChecked(true);
    ScanRBClick();
    seScanFrom->setValue(0);
    seScanTo->setValue(250);
    cbUseBroadcast->setChecked(true);
    cbUseSND_NKE->setChecked(true);
    seRetryCount->setValue(1);
    SetScanBaudText("2400,300");
    ModemLine = {2400, 'E', 8, "1"};
    Modem = {'T', 1, "", "", "+++", 0};
    ActionList1Update();
}

void TDiChnSetup::AcMoveUpExecute() {
    const int row = cbScanBaud->currentRow();
    if (row < 1) return;
    cbScanBaud->insertItem(row - 1, cbScanBaud->takeItem(row));
    cbScanBaud->setCurrentRow(row - 1);
}

void TDiChnSetup::AcMoveDownExecute() {
    const int row = cbScanBaud->currentRow();
    if (row < 0 || row >= cbScanBaud->count() - 1) return;
    cbScanBaud->insertItem(row + 1, cbScanBaud->takeItem(row));
    cbScanBaud->setCurrentRow(row + 1);
}

void TDiChnSetup::AcSpecifyTCPExecute() {
    ExecuteTcpSetupDialog(this, Tcp);
    ActionList1Update();
}

void TDiChnSetup::AcSpecifyModemExecute() {
    bool number = false;
    const int baud = cbBaudrate->currentText().toInt(&number);
    ExecuteModemSetupDialog(this, number ? baud : 2400, ModemLine, Modem);
}

void TDiChnSetup::accept() {
    const int type = cbChannelType->currentIndex();
    if (type == ctModem && !medium::FieldFilled(this, edNumber, "Dial number cannot be empty")) return;
    if (type == ctTcpIp && !medium::FieldFilled(this, edHost, "Host address cannot be empty.")) return;
    QDialog::accept();
}

void TDiChnSetup::SetScanBaudText(const std::string& text) {
    cbScanBaud->clear();
    for (const char* speed : kScanSpeeds) {
        auto* item = new QListWidgetItem(speed, cbScanBaud);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    int place = 0;
    for (const std::string& speed : mrapi::ReadCommaText(text)) {
        const auto found = cbScanBaud->findItems(QString::fromStdString(speed), Qt::MatchExactly);
        if (!found.isEmpty()) {
            QListWidgetItem* item = cbScanBaud->takeItem(cbScanBaud->row(found.first()));
            cbScanBaud->insertItem(std::min(place, cbScanBaud->count()), item);
            item->setCheckState(Qt::Checked);
        }
        ++place;
    }
    cbScanBaud->setCurrentRow(0);
}

std::string TDiChnSetup::GetScanBaudText() const {
    std::vector<std::string> speeds;
    for (int i = 0; i < cbScanBaud->count(); ++i)
        if (cbScanBaud->item(i)->checkState() == Qt::Checked) speeds.push_back(cbScanBaud->item(i)->text().toStdString());
    return mrapi::WriteCommaText(speeds);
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
    summary = ChannelSetupSummary(*result);
    return true;
}

}  // namespace mbus
