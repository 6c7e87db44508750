// The FLAG driver's meter setup dialog and the export behind
// MRAPI_SETUP_METER. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <QValidator>
#include <cstdint>
#include <string>

#include "drivers/flag/Un_SetupUtils.h"
#include "framework/Un_IniFileTypes.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace flag {

// "Unknown", "Energy", ... for a medium code; "Unknown (New?)" beyond 30.
std::string MediumCaption(std::int32_t medium);

// Typing stops at a number of characters, but a longer text that the
// program puts into the edit stays and may only be shortened: a stored
// value is never cut by the field.
class TTypedLengthValidator : public QValidator {
public:
    TTypedLengthValidator(QLineEdit* edit, int maxTyped);
    // Before the program sets a text of this length.
    void AllowStored(int length);
    State validate(QString& input, int& pos) const override;

private:
    int maxTyped_;
    int limit_;  // never below maxTyped_; follows the text down as it is shortened
};

class TDiMtrSetup : public QDialog {
public:
    // types: the meter-type reader of this driver; it must outlive the dialog.
    TDiMtrSetup(QWidget* parent, const mrapi::TIniFileTypes& types);

    void Load(const TDrvMeterSetup& setup);
    // Over the setup given to Load: the fields the dialog edits.
    TDrvMeterSetup Save() const;

    void AcDefaultsExecute();
    void FillMediumList(std::int32_t medium);
    std::int32_t SelectedMedium() const;
    // OK closes only with a meter type.
    void accept() override;

    QListWidget* LBMeters;
    QLineEdit* SEdAddress;
    QComboBox* cbManufacturer;
    QComboBox* cbMedium;
    QPushButton* BtnDefault;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

private:
    void SelectMeterType(std::int32_t number);

    const mrapi::TIniFileTypes& types_;
    TTypedLengthValidator* addressLength_;
    TDrvMeterSetup setup_;
};

// MRAPI_SETUP_METER behind the framework with this dialog (see medium::ExecuteMeterSetupOf).
bool ExecuteMeterSetup(std::intptr_t hostWindow, const mrapi::TIniFileTypes& types, std::string& setupText,
                       std::string& description, std::int32_t& meterType, std::string& summary);

}  // namespace flag
