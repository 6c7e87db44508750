// The modem setup dialog of the M-Bus and FLAG drivers: dial mode and count,
// the command texts (with presets) and the serial line to the modem, on two
// pages whose order, line and default-line box the driver gives. The M-Bus
// driver's TDiModemSetup is here; the FLAG one is drivers/flag/di_ModemSetup.
// Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/mbus/fr_modemcommands.h"
#include "drivers/mbus/fr_serialset.h"

class QCheckBox;
class QTabWidget;

namespace medium {

// What the drivers' modem dialogs differ in.
struct TModemDialogForm {
    bool linePageFirst;         // the serial line page before the modem page
    const char* lineFrameName;  // object name of the line frame
    int width;
    // The box "Use the default M-bus settings ...", which fills the line at
    // this speed; none without it.
    std::optional<std::int32_t> defaultBaudRate;
    // The line shown until the channel's arrives; the frame's own without it.
    std::optional<TComSettings> initialLine;
    // A dial mode of neither kind ticks neither radio button, even after one was ticked.
    bool untickedForOtherDialMode;
};

class TModemSetupDialog : public QDialog, public TModemCommandControls {
public:
    TModemSetupDialog(QWidget* parent, const TModemDialogForm& form);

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
    QCheckBox* CheckBox1 = nullptr;  // with a default line only
    QWidget* Panel2 = nullptr;       // the frame's panel, which the box hides
    TFrSerialSet* FrSerialSet;
    TFrModemCommands* Commands;  // the modem page, whose controls the dialog names

private:
    void AddModemPage();
    QWidget* MakeLinePage();

    TModemDialogForm form_;
};

// Shows the dialog; true and both records written back only after OK.
bool ExecuteModemSetup(TModemSetupDialog& dialog, TComSettings& line, TModemSettings& modem);

}  // namespace medium

namespace mbus {

// The modem page first, the box for the default M-Bus line of defaultBaudRate.
class TDiModemSetup : public medium::TModemSetupDialog {
public:
    TDiModemSetup(QWidget* parent, std::int32_t defaultBaudRate);
};

bool ExecuteModemSetupDialog(QWidget* parent, std::int32_t defaultBaudRate, TComSettings& line,
                             TModemSettings& modem);

}  // namespace mbus
