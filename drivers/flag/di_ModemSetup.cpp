#include "drivers/flag/di_ModemSetup.h"

namespace flag {

namespace {

// Until the channel's line arrives: the usual modem line with the frame's own data bits.
const medium::TModemDialogForm kForm{true, "FrSerialSet1", 400, std::nullopt, TComSettings{115200, 'N', 4, "1"},
                                     true};

}  // namespace

TDiModemSetup::TDiModemSetup(QWidget* parent) : TModemSetupDialog(parent, kForm) {}

bool ExecuteModemSetupDialog(QWidget* parent, TComSettings& line, TModemSettings& modem) {
    TDiModemSetup dialog(parent);
    return medium::ExecuteModemSetup(dialog, line, modem);
}

}  // namespace flag
