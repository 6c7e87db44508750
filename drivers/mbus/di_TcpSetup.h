// The TCP/IP setup dialog: whether the serial/TCP converter is used, and its
// password. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

struct TTCPSettings {
    bool UseConverter = false;
    std::string ConverterPassword;
    bool operator==(const TTCPSettings&) const = default;
};

class TDiTcpSetup : public QDialog {
public:
    explicit TDiTcpSetup(QWidget* parent);

    void SetSettings(const TTCPSettings& settings);
    TTCPSettings GetSettings() const;
    // The password is enabled while the box is ticked, never cleared.
    void cbUseKT780Click();

    QCheckBox* cbUseKT780;
    QLabel* Label1;
    QLineEdit* edPassword;
};

// Shows the dialog; true and the settings written back only after OK.
bool ExecuteTcpSetupDialog(QWidget* parent, TTCPSettings& settings);
