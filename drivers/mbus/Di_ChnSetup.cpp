/*
 * Adds a baud rate row for the modem and the Scan tab to the shared channel setup dialog, and
 * moves a TDrvChannelSetup into the controls and back. The constructor builds the tabs, has
 * FinishDialog add and connect the buttons, and ends with Load on a default setup. Load and Save
 * leave the connection fields to the base class. The ticked rows of the scan list, read from top
 * to bottom, are the stored scan speeds, so their order is part of the setup.
 */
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
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "drivers/mbus/Un_SetupExecution.h"
#include "drivers/mbus/Un_SetupWidgets.h"
#include "framework/Un_ParamsDescription.h"

namespace mbus {

namespace {

using medium::Cut;
using medium::Spin;

// The rows of the scan list. SetScanBaudText looks the stored speeds up among these, so a speed
// missing here is gone from the setup after the next Save.
const char* const kScanSpeeds[] = {"300", "2400"};

}  // namespace

TDiChnSetup::TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports) : TChannelSetupDialog(parent) {
    // The serial and TCP pages get no extra rows; the callback runs inside AddConnectionTab and
    // puts the baud rate above the dial number.
    AddConnectionTab(ports, {}, {}, [this](QWidget* page, QFormLayout* rows) {
        cbBaudrate = new QComboBox(page);
        cbBaudrate->setObjectName("cbBaudrate");
        cbBaudrate->addItems({"300", "2400"});
        auto* baudRow = new QWidget(page);
        auto* baudLayout = new QHBoxLayout(baudRow);
        baudLayout->setContentsMargins(0, 0, 0, 0);
        baudLayout->addWidget(cbBaudrate, 1);
        baudLayout->addWidget(new QLabel("bps", baudRow));
        rows->addRow("Baudrate", baudRow);
    });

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

    FinishDialog();
    SetScanBaudText(setup_.ScanBaudRates);

    // The two radio buttons share a parent and exclude each other, so a switch in either direction
    // toggles rbSecAddr and one connection is enough.
    connect(rbSecAddr, &QRadioButton::toggled, this, [this] { ScanRBClick(); });
    connect(cbScanBaud, &QListWidget::currentRowChanged, this, [this] { ActionList1Update(); });
    connect(btnMoveUp, &QPushButton::clicked, this, [this] { AcMoveUpExecute(); });
    connect(btnMoveDown, &QPushButton::clicked, this, [this] { AcMoveDownExecute(); });

    Load(setup_);
    resize(430, 400);
}

void TDiChnSetup::Load(const TDrvChannelSetup& s) {
    setup_ = s;
    LoadConnection(s);
    // A speed other than 300 or 2400 selects nothing here, and Save then writes 2400 because the
    // empty text is no number.
    cbBaudrate->setCurrentIndex(cbBaudrate->findText(QString::number(s.BaudRate)));
    (s.UseWildcardScan ? rbSecAddr : rbPriAddr)->setChecked(true);
    // Checking a button that is already checked emits no signal, so the enabling is brought up to
    // date by hand.
    ScanRBClick();
    seScanFrom->setValue(s.ScanFrom);
    seScanTo->setValue(s.ScanTo);
    cbUseBroadcast->setChecked(s.UseBroadcast);
    cbUseSND_NKE->setChecked(s.UseSndNke);
    seRetryCount->setValue(s.RetryCount);
    SetScanBaudText(s.ScanBaudRates);
    // LoadConnection already led here through ConnectionChanged, but before it had filled Tcp.
    // Only this call sees the loaded UseConverter flag, which decides whether a TCP channel shows
    // the scan list.
    ActionList1Update();
}

TDrvChannelSetup TDiChnSetup::Save() const {
    TDrvChannelSetup s = setup_;
    SaveConnection(s);
    bool number = false;
    const int baud = cbBaudrate->currentText().toInt(&number);
    s.BaudRate = number ? baud : 2400;
    s.UseWildcardScan = rbSecAddr->isChecked();
    s.ScanFrom = static_cast<std::uint8_t>(seScanFrom->value());
    s.ScanTo = static_cast<std::uint8_t>(seScanTo->value());
    s.UseBroadcast = cbUseBroadcast->isChecked();
    s.UseSndNke = cbUseSND_NKE->isChecked();
    s.RetryCount = seRetryCount->value();
    s.ScanBaudRates = Cut(GetScanBaudText(), 127);
    return s;
}

// Start, end and broadcast address apply to the primary scan only. Disabled controls keep their
// values, and Save writes them in either mode.
void TDiChnSetup::ScanRBClick() {
    const bool primary = rbPriAddr->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(laScanFrom), static_cast<QWidget*>(seScanFrom),
                       static_cast<QWidget*>(laScanTo), static_cast<QWidget*>(seScanTo),
                       static_cast<QWidget*>(cbUseBroadcast)})
        w->setEnabled(primary);
}

// The scan speeds show for a serial channel and for TCP with a converter. With two rows, row 0
// enables only Move down, row 1 only Move up, and no current row (-1) neither.
void TDiChnSetup::ActionList1Update() {
    const int type = cbChannelType->currentIndex();
    paScanBaud->setVisible(type == ctSerial || (type == ctTcpIp && Tcp.UseConverter));
    const int row = cbScanBaud->currentRow();
    btnMoveUp->setEnabled(row > 0);
    btnMoveDown->setEnabled(row >= 0 && row < cbScanBaud->count() - 1);
}

// Resets controls, not setup_. Channel type, transport protocol, local port and HTTP address stay
// as they are. The cleared host and dial number make accept refuse a TCP or modem channel until
// they are filled in again.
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
    // takeItem hands the item over without deleting it, and insertItem gives it back to the list.
    // The take can shift the current row, so the moved item is selected again and repeated clicks
    // carry it on.
    cbScanBaud->insertItem(row - 1, cbScanBaud->takeItem(row));
    cbScanBaud->setCurrentRow(row - 1);
}

void TDiChnSetup::AcMoveDownExecute() {
    const int row = cbScanBaud->currentRow();
    if (row < 0 || row >= cbScanBaud->count() - 1) return;
    // The index counts after the take: moving row 0 of two leaves the other item at row 0, so
    // inserting at 1 puts the moved one behind it.
    cbScanBaud->insertItem(row + 1, cbScanBaud->takeItem(row));
    cbScanBaud->setCurrentRow(row + 1);
}

void TDiChnSetup::AcSpecifyModemExecute() {
    bool number = false;
    const int baud = cbBaudrate->currentText().toInt(&number);
    ExecuteModemSetupDialog(this, number ? baud : 2400, ModemLine, Modem);
}

// Rebuilds the list with every speed unticked, then moves each stored speed to its place in the
// text and ticks it. For "2400,300" the rows start as 300, 2400; 2400 moves to row 0 and 300 stays
// at row 1. For "2400" alone, 300 ends up unticked below it.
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
            // place also counts unknown speeds and can pass the end: in "600,1200,300" the 300 has
            // place 2, but one row is left after the take, so it goes in at row 1.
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

bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) {
    return medium::ExecuteChannelSetupOf<TDiChnSetup>(hostWindow, setupText, description, summary);
}

}  // namespace mbus
