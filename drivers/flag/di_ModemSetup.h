// The FLAG driver's modem setup dialog: the shared one with the serial line
// to the modem first and no default line to fall back on. Qt widgets; main
// thread only.
#pragma once

#include "drivers/mbus/di_ModemSetup.h"

namespace flag {

class TDiModemSetup : public medium::TModemSetupDialog {
public:
    explicit TDiModemSetup(QWidget* parent);
};

// Shows the dialog; true and both records written back only after OK.
bool ExecuteModemSetupDialog(QWidget* parent, TComSettings& line, TModemSettings& modem);

}  // namespace flag
