// The FLAG driver's channel setup dialog and the export behind
// MRAPI_SETUP_CHANNEL: the shared channel setup dialog with the speed after
// the sign-on, the parity emulation and a "Scan" tab without a scan. Qt
// widgets; main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/flag/Un_SetupUtils.h"
#include "drivers/mbus/Un_ChannelSetupDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace flag {

class TDiChnSetup : public medium::TChannelSetupDialog {
public:
    // ports: the serial ports for the captions of both COM lists.
    TDiChnSetup(QWidget* parent, const TSerialPortExtendedList& ports);

    // Fills the controls from the setup; the dialog keeps it to carry the
    // fields it does not show.
    void Load(const TDrvChannelSetup& setup);
    TDrvChannelSetup Save() const;

    void AcDefaultsExecute() override;
    void AcSpecifyModemExecute() override;

    QComboBox* ComboBoxBaudrateAfterSignOn;
    QCheckBox* chbEmulate7E1by8N1;
    QLabel* laScanInfo;

private:
    TDrvChannelSetup setup_;
};

// MRAPI_SETUP_CHANNEL behind the framework with this dialog (see medium::ExecuteChannelSetupOf).
bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary);

}  // namespace flag
