// The modem page shared by the modem setup dialogs: dial count and mode, the
// predefined modems and the command texts, edited item by item in the
// commands dialog. Qt widgets; main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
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

// The controls of the page, named alike in the page and in the dialogs that
// show it.
struct TModemCommandControls {
    QSpinBox* SpinEdit1 = nullptr;  // retry count
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QComboBox* ComboBox1 = nullptr;  // predefined modem
    QLineEdit* Edit1 = nullptr;      // init commands
    QLineEdit* Edit2 = nullptr;      // hangup commands
    QLineEdit* Edit3 = nullptr;      // escape sequence
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
};

class TFrModemCommands : public QWidget, public TModemCommandControls {
public:
    explicit TFrModemCommands(QWidget* parent);

    void SetModemSettings(const TModemSettings& modem);
    // DialMode stays as given when neither radio button is ticked.
    TModemSettings GetModemSettings(const TModemSettings& old) const;

    // A predefined modem picked by the user fills the command edits.
    void ComboBox1Change();
    void ApplyPredefinedModem();
    // An edit changed by the user makes the modem user defined.
    void ModemEditChange();
    void SpeedButton1Click();
    void SpeedButton2Click();

private:
    bool filling_ = false;  // the program itself is changing the command edits
};
