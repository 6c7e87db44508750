// The M-Bus driver's modem setup dialog: dial mode and count, the command
// texts (with presets) and the serial line to the modem. Qt widgets; main
// thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "drivers/mbus/fr_modemcommands.h"
#include "drivers/mbus/fr_serialset.h"

class QCheckBox;
class QTabWidget;

namespace mbus {

class TDiModemSetup : public QDialog, public TModemCommandControls {
public:
    // defaultBaudRate: the line speed of the default M-Bus line.
    TDiModemSetup(QWidget* parent, std::int32_t defaultBaudRate);

    void SetLineSettings(const TComSettings& line);  // ticks the box when it is the default line
    void SetModemSettings(const TModemSettings& modem);
    // DialMode stays as given when neither radio button is ticked.
    TModemSettings GetModemSettings(const TModemSettings& old) const;

    void CheckBox1Click();
    void ComboBox1Change();
    void ModemEditChange();
    void ApplyPredefinedModem();
    void SpeedButton1Click();
    void SpeedButton2Click();
    // OK closes only when the line frame's check passes.
    void accept() override;

    TComSettings DefaultLine() const;

    QTabWidget* PageControl1;
    QCheckBox* CheckBox1;
    QWidget* Panel2;
    TFrSerialSet* FrSerialSet3;
    TFrModemCommands* Commands;  // the modem page, whose controls the dialog names

private:
    std::int32_t defaultBaudRate_;
};

// Shows the dialog; true and both records written back only after OK.
bool ExecuteModemSetupDialog(QWidget* parent, std::int32_t defaultBaudRate, TComSettings& line,
                             TModemSettings& modem);

}  // namespace mbus
