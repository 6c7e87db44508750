// The "Connection" tab of the channel setup dialogs: the connection type with
// a page for each type, the TCP/IP and HTTP pages, and the timeout scale; and
// the check of a field that OK needs. Qt widgets; main thread only.
#pragma once

#include <functional>
#include <initializer_list>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace medium {

// The controls of the tab, named alike in the dialogs.
struct TConnectionControls {
    QComboBox* cbChannelType = nullptr;
    QStackedWidget* pcType = nullptr;
    QLineEdit* edHost = nullptr;
    QSpinBox* sePort = nullptr;
    QLabel* laLocalPort = nullptr;
    QSpinBox* seLocalPort = nullptr;
    QRadioButton* rbProtocolTcp = nullptr;
    QRadioButton* rbProtocolUdp = nullptr;
    QPushButton* btnSpecifyTCP = nullptr;
    QLineEdit* edHTTPAddress = nullptr;
    QSlider* tbScale = nullptr;
    QLabel* laScale = nullptr;
};

// The tab with its type list and the page stack, which the dialog fills
// with the serial, TCP/IP and modem pages.
QWidget* BeginConnectionTab(QTabWidget* pcMain, TConnectionControls& controls);

// The TCP/IP page; extraRow, when given, makes the widget of a row between
// the local port and the transport protocol.
QWidget* MakeTcpPage(TConnectionControls& controls,
                     const std::function<QWidget*(QWidget* page)>& extraRow = {});

// The HTTP page after the pages, all in the stack in the order of the types,
// the timeout scale under them; lays the tab out and adds it.
void FinishConnectionTab(QTabWidget* pcMain, QWidget* tab, TConnectionControls& controls,
                         std::initializer_list<QWidget*> pages);

// False, with the error box and the focus on the edit, when it is empty.
bool FieldFilled(QWidget* dialog, QLineEdit* edit, const char* error);

}  // namespace medium
