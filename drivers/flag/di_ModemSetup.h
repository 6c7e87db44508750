// The FLAG driver's modem setup dialog: the serial line to the modem first,
// then dial mode and count and the command texts with their presets. Unlike
// the M-Bus one it has no default line to fall back on. Qt widgets; main
// thread only.
#pragma once

#include <QDialog>
#include <cstdint>

#include "drivers/mbus/di_ModemSetup.h"
#include "drivers/mbus/fr_modemcommands.h"
#include "drivers/mbus/fr_serialset.h"

class QTabWidget;

namespace flag {

class TDiModemSetup : public QDialog, public TModemCommandControls {
public:
    explicit TDiModemSetup(QWidget* parent);

    void SetModemSettings(const TModemSettings& modem);
    // DialMode stays as given when neither radio button is ticked.
    TModemSettings GetModemSettings(const TModemSettings& old) const;

    void ComboBox1Change();
    void ModemEditChange();
    void ApplyPredefinedModem();
    void SpeedButton1Click();
    void SpeedButton2Click();
    // OK closes only when the line frame's check passes.
    void accept() override;

    QTabWidget* PageControl1;
    TFrSerialSet* FrSerialSet1;
    TFrModemCommands* Commands;  // the modem page, whose controls the dialog names
};

// Shows the dialog; true and both records written back only after OK.
bool ExecuteModemSetupDialog(QWidget* parent, TComSettings& line, TModemSettings& modem);

}  // namespace flag
