// The serial line format frame shared by the channel setup dialogs of the
// M-Bus and FLAG drivers: baud rate, parity, data bits and stop bits, and the
// error box that the medium dialogs show. Qt widgets; main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QSpinBox;

// One serial line format.
struct TComSettings {
    std::int32_t BaudRate = 0;
    char Parity = 'N';  // N, O, E, M or S
    std::uint8_t DataBits = 8;
    std::string StopBits = "1";  // "1", "1.5" or "2"
    bool operator==(const TComSettings&) const = default;
};

// The error box of the medium dialogs: a modal box with an OK button. Tests
// replace it to see the texts; an empty function restores the box.
void ShowMediumError(QWidget* parent, const QString& text);
void SetMediumErrorHandler(std::function<void(QWidget*, const QString&)> handler);

class TFrSerialSet : public QWidget {
public:
    explicit TFrSerialSet(QWidget* parent);

    // A baud rate or stop bits value that is not listed, or a parity letter
    // that is unknown, leaves its list without a selection.
    void SetSettings(const TComSettings& settings);
    // An unselected baud rate reads 0, an unselected parity 'N', unselected
    // stop bits empty.
    TComSettings GetSettings() const;
    static bool SameSettings(const TComSettings& a, const TComSettings& b) { return a == b; }
    // Each list that is visible and enabled of its own and has no selection,
    // in the order baud, parity, stop bits, refuses: error box, focus on it.
    bool CheckSettings();

    QComboBox* ComboBox1;  // baud rate
    QComboBox* ComboBox2;  // parity
    QSpinBox* SpinEdit1;   // data bits
    QComboBox* ComboBox3;  // stop bits
};
