// The simulation driver's meter setup dialog. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/simulation/Di_ChnSetup.h"
#include "drivers/simulation/Un_DrvSetup.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace sml {

class TDiMtrSetup : public QDialog {
public:
    // meterTypes: (number, name) of the driver's meter types, in file order.
    TDiMtrSetup(QWidget* parent, std::vector<std::pair<std::int32_t, std::string>> meterTypes);
    ~TDiMtrSetup() override;

    // complete: whether the text decoded with every parameter; the
    // fabrication number is shown only then.
    void Load(const TDrvMeterSetup& setup, bool complete);
    // The meter type is the number of the selected name (0 without types).
    TDrvMeterSetup Save() const;

    bool Expanded() const { return expanded_; }
    void BtnMoreClick();
    void BtnDefaultClick();
    void CodeChange(int occurrence);
    void SetWarning(std::function<void(const QString&)> warn) { warn_ = std::move(warn); }

    QListWidget* lbMeters;
    QSpinBox* sedAddress;
    QLineEdit* edMeterId;
    QLineEdit* edFabNo;
    QPushButton* btnMore;
    QPushButton* btnDefault;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    std::vector<TOccurrenceBox> occurrences;

private:
    void MarkChanged();
    void ActiveClick(int occurrence);

    std::vector<std::pair<std::int32_t, std::string>> meterTypes_;
    bool expanded_ = false;
    std::function<void(const QString&)> warn_;
};

// MRAPI_SETUP_METER behind the framework, as ExecuteChannelSetup; on OK also
// the meter type number. Needs the initialised driver (its meter types).
bool ExecuteMeterSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                       std::int32_t& meterType, std::string& summary);

}  // namespace sml
