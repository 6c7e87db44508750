// The M-Bus driver's modem setup dialog: dial mode and count, the command
// texts (with presets) and the serial line to the modem. Qt widgets; main
// thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "drivers/mbus/fr_serialset.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

// The modem part of a channel setup. The command texts are comma lists.
struct TModemSettings {
    char DialMode = 'T';  // P pulse, T tone
    std::int32_t DialCount = 1;
    std::string InitCommands;
    std::string HangupCommands;
    std::string EscapeSequence;
    std::int32_t PredefinedModem = 0;  // 0 user defined, 1 General, 2 Relay M-Bus modem
    bool operator==(const TModemSettings&) const = default;
};

namespace mbus {

class TDiModemSetup : public QDialog {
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
    QSpinBox* SpinEdit1;  // retry count
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QComboBox* ComboBox1;  // predefined modem
    QLineEdit* Edit1;      // init commands
    QLineEdit* Edit2;      // hangup commands
    QLineEdit* Edit3;      // escape sequence
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QCheckBox* CheckBox1;
    QWidget* Panel2;
    TFrSerialSet* FrSerialSet3;

private:
    std::int32_t defaultBaudRate_;
    bool filling_ = false;  // the program itself is changing the command edits
};

// Shows the dialog; true and both records written back only after OK.
bool ExecuteModemSetupDialog(QWidget* parent, std::int32_t defaultBaudRate, TComSettings& line,
                             TModemSettings& modem);

}  // namespace mbus
