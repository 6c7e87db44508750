/*
 * Fills the driver-specific slots of a shared channel dialog: a speed list, a parity check box and
 * a tab that holds only a notice. Load keeps a copy of the whole setup and shows part of it in the
 * controls. Save starts from that copy and overwrites what the controls hold, so fields without a
 * control survive the round trip.
 */
#include "drivers/flag/Di_ChnSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "drivers/flag/di_ModemSetup.h"
#include "drivers/mbus/Un_SetupExecution.h"

namespace flag {

namespace {

constexpr int kDefaultComIndex = 3;  // COM4
// Also the speed that Save falls back to when the list shows no number.
constexpr std::int32_t kDefaultBaudRate = 4800;

}  // namespace

// The two callbacks create the speed list and the check box. Both must have run before the closing
// Load, which uses these pointers to show the default-constructed setup_.
TDiChnSetup::TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports) : TChannelSetupDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    AddConnectionTab(
        ports,
        [this](QWidget* page, QFormLayout* rows) {
            ComboBoxBaudrateAfterSignOn = new QComboBox(page);
            ComboBoxBaudrateAfterSignOn->setObjectName("ComboBoxBaudrateAfterSignOn");
            ComboBoxBaudrateAfterSignOn->addItems({"300", "600", "1200", "2400", "4800", "9600"});
            ComboBoxBaudrateAfterSignOn->setCurrentText(QString::number(kDefaultBaudRate));
            auto* baudLabel = new QLabel("Baudrate after SIGN ON (starting baudrate is always 300)", page);
            baudLabel->setBuddy(ComboBoxBaudrateAfterSignOn);
            rows->addRow(baudLabel);
            rows->addRow(QString(), ComboBoxBaudrateAfterSignOn);
        },
        [this](QWidget* page) {
            chbEmulate7E1by8N1 = new QCheckBox("Emulate parity", page);
            chbEmulate7E1by8N1->setObjectName("chbEmulate7E1by8N1");
            return chbEmulate7E1by8N1;
        },
        {});

    auto* scan = new QWidget(pcMain);
    laScanInfo = new QLabel("Meter detection is not available for this channel driver.", scan);
    laScanInfo->setObjectName("laScanInfo");
    laScanInfo->setWordWrap(true);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(laScanInfo);
    scanLayout->addStretch();
    pcMain->addTab(scan, "Scan");

    FinishDialog();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    Load(setup_);
}

void TDiChnSetup::Load(const TDrvChannelSetup& s) {
    setup_ = s;
    LoadConnection(s);
    // A speed that is not listed gives index -1 and an empty selection. With 19200, for instance,
    // currentText() is then empty, toInt fails in Save and 4800 is stored.
    ComboBoxBaudrateAfterSignOn->setCurrentIndex(
        ComboBoxBaudrateAfterSignOn->findText(QString::number(s.BaudRate)));
    chbEmulate7E1by8N1->setChecked(s.EmulateParityBit);
}

TDrvChannelSetup TDiChnSetup::Save() const {
    TDrvChannelSetup s = setup_;
    SaveConnection(s);
    bool number = false;
    const int baud = ComboBoxBaudrateAfterSignOn->currentText().toInt(&number);
    s.BaudRate = number ? baud : kDefaultBaudRate;
    s.EmulateParityBit = chbEmulate7E1by8N1->isChecked();
    return s;
}

// Changes the controls and the Tcp, ModemLine and Modem members, but not setup_, so fields without
// a control keep their loaded values.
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

void TDiChnSetup::AcSpecifyModemExecute() { ExecuteModemSetupDialog(this, ModemLine, Modem); }

bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary) {
    return medium::ExecuteChannelSetupOf<TDiChnSetup>(hostWindow, setupText, description, summary);
}

}  // namespace flag
