// The M-Bus driver's meter setup dialog and the export behind
// MRAPI_SETUP_METER. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "drivers/mbus/Un_DrvSetup.h"
#include "drivers/mbus/fr_secaddr.h"
#include "framework/Un_IniFileTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace mbus {

// "Unknown", "Energy", ... for a medium code; "Unknown (New?)" beyond 30.
std::string MediumCodeName(std::int32_t code);

class TDiMtrSetup : public QDialog {
public:
    // types: the meter-type reader of this driver (its names and their
    // Gnr_Baudrate); it must outlive the dialog.
    TDiMtrSetup(QWidget* parent, const mrapi::TIniFileTypes& types);

    void Load(const TDrvMeterSetup& setup);
    // Over the setup given to Load: the fields the dialog edits.
    TDrvMeterSetup Save() const;

    void LBMetersClick();
    void cbUseSecAddressClick();
    void cbUsetBVNClick();
    void AcDefaultsExecute();
    void FillMediumList(std::int32_t code);
    std::int32_t SelectedMedium() const;
    // OK closes only with a meter type, a usable address and, when it is
    // used, a valid secondary address.
    void accept() override;

    QListWidget* LBMeters;
    QSpinBox* SEdAddress;
    QComboBox* cbBaudRate;
    QCheckBox* cbUseSecAddress;
    TFrSecAddr* FrSecAddr;
    QCheckBox* cbUsetBVN;
    QLabel* laBVNAddress;
    QLineEdit* edtBVNAddress;
    QLabel* laManufacturer;
    QComboBox* cbManufacturer;
    QLabel* laMedium;
    QComboBox* cbMedium;
    QPushButton* BtnDefault;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

private:
    const mrapi::TIniFileTypes& types_;
    TDrvMeterSetup setup_;
    bool filling_ = false;  // the program selects a meter type, not the user
};

// MRAPI_SETUP_METER behind the framework with this dialog (see medium::ExecuteMeterSetupOf).
bool ExecuteMeterSetup(std::intptr_t hostWindow, const mrapi::TIniFileTypes& types, std::string& setupText,
                       std::string& description, std::int32_t& meterType, std::string& summary);

}  // namespace mbus
