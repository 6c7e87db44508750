/*
 * Builds the tab in two halves, because the dialog makes its own pages in between.
 * BeginConnectionTab creates the tab, the type list and the page stack, MakeTcpPage and the dialog
 * then make pages with that stack as parent, and FinishConnectionTab fills the stack and lays
 * everything out. Each step leaves its widgets in the shared TConnectionControls, where the later
 * steps and the dialog find them, while Qt's parents own them. No signals are connected here.
 */
#include "drivers/mbus/Un_ConnectionTab.h"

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

#include "drivers/mbus/Un_SetupWidgets.h"
#include "drivers/mbus/fr_serialset.h"

namespace medium {

QWidget* BeginConnectionTab(QTabWidget* pcMain, TConnectionControls& c) {
    auto* tab = new QWidget(pcMain);
    c.cbChannelType = new QComboBox(tab);
    c.cbChannelType->setObjectName("cbChannelType");
    // The entry order has to agree with TDrvChannelType, 0 serial to 3 concentrator, and with the
    // order of the pages in pcType.
    c.cbChannelType->addItems({"Serial cable", "TCP/IP network",
                               "Serial cable with remote connection through modem", "tBVN HTTP connection"});
    c.pcType = new QStackedWidget(tab);
    c.pcType->setObjectName("pcType");
    return tab;
}

QWidget* MakeTcpPage(TConnectionControls& t, const std::function<QWidget*(QWidget* page)>& extraRow) {
    auto* page = new QWidget(t.pcType);
    t.edHost = new QLineEdit(page);
    t.edHost->setObjectName("edHost");
    // The limit equals the 15 of Host in ChannelFields, just enough for a dotted IPv4 address of
    // four three-digit parts.
    t.edHost->setMaxLength(15);
    t.sePort = Spin(page, "sePort", 0, 65535);
    t.seLocalPort = Spin(page, "seLocalPort", 0, 65535);
    t.laLocalPort = new QLabel("Local port", page);
    t.laLocalPort->setBuddy(t.seLocalPort);
    // Made here and not at its addRow below, because Qt's default tab order follows the order of
    // creation. An empty function is skipped, and a null result leaves the row out.
    QWidget* extra = extraRow ? extraRow(page) : nullptr;
    auto* protocol = new QGroupBox("Transport protocol", page);
    t.rbProtocolTcp = new QRadioButton("TCP", protocol);
    t.rbProtocolTcp->setObjectName("rbProtocolTcp");
    // Radio buttons with the same parent exclude each other, so checking UDP clears this one.
    t.rbProtocolTcp->setChecked(true);
    t.rbProtocolUdp = new QRadioButton("UDP", protocol);
    t.rbProtocolUdp->setObjectName("rbProtocolUdp");
    auto* protocolLayout = new QHBoxLayout(protocol);
    protocolLayout->addWidget(t.rbProtocolTcp);
    protocolLayout->addWidget(t.rbProtocolUdp);
    t.btnSpecifyTCP = new QPushButton("Specify...", page);
    t.btnSpecifyTCP->setObjectName("AcSpecifyTCP");
    t.btnSpecifyTCP->setToolTip("TCP/IP protocol  settings");
    auto* layout = new QFormLayout(page);
    layout->addRow("Host address", t.edHost);
    layout->addRow("Host port", t.sePort);
    layout->addRow(t.laLocalPort, t.seLocalPort);
    if (extra != nullptr) layout->addRow(extra);
    layout->addRow(protocol);
    layout->addRow(AtRight(t.btnSpecifyTCP));
    return page;
}

void FinishConnectionTab(QTabWidget* pcMain, QWidget* tab, TConnectionControls& c,
                         std::initializer_list<QWidget*> pages) {
    auto* httpPage = new QWidget(c.pcType);
    c.edHTTPAddress = new QLineEdit(httpPage);
    c.edHTTPAddress->setObjectName("edHTTPAddress");
    auto* httpLayout = new QFormLayout(httpPage);
    httpLayout->addRow("Host address", c.edHTTPAddress);
    // The stack index follows the order of adding: with the serial, TCP/IP and modem pages passed
    // in, the HTTP page gets index 3, like its entry in the type list.
    for (QWidget* page : pages) c.pcType->addWidget(page);
    c.pcType->addWidget(httpPage);

    c.tbScale = new QSlider(Qt::Horizontal, tab);
    c.tbScale->setObjectName("tbScale");
    c.tbScale->setRange(1, 32);
    c.tbScale->setTickPosition(QSlider::TicksBothSides);
    c.tbScale->setPageStep(1);
    c.laScale = new QLabel(tab);
    c.laScale->setObjectName("laScale");
    c.laScale->setMinimumWidth(24);
    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(c.tbScale, 1);
    scaleRow->addWidget(c.laScale);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(new QLabel("Connection type", tab));
    layout->addWidget(c.cbChannelType);
    layout->addWidget(c.pcType);
    layout->addWidget(new QLabel("Timeout scale", tab));
    layout->addLayout(scaleRow);
    layout->addStretch();
    // The tab has been a child of pcMain from the start but becomes a page of it only here.
    pcMain->addTab(tab, "Connection");
}

// Only an empty text fails; a single blank counts as filled, since nothing is trimmed.
bool FieldFilled(QWidget* dialog, QLineEdit* edit, const char* error) {
    if (!edit->text().isEmpty()) return true;
    ShowMediumError(dialog, error);
    edit->setFocus();
    return false;
}

}  // namespace medium
