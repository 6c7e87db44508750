// The simulation driver's channel setup dialog, and the occurrence box that
// it shares with the meter setup dialog. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drivers/simulation/Un_DrvSetup.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace sml {

// Code lists by kind (0 error, 1 warning, 2 info): (entry text, code).
using TCodeTable = std::vector<std::pair<QString, std::uint8_t>>[3];

// One configurable occurrence: "Active", "Kind of occurrence", "Code",
// "Message" and "Incidence (%)", controls named <Name><n> (ChBActive1 ...).
class TOccurrenceBox {
public:
    TOccurrenceBox(QWidget* parent, int number, const QString& title, const TCodeTable& codes);

    void Load(const TDrvOccurrence& occurrence);
    // The code is that of the selected entry, 0 when none is; the message is
    // cut to 250 bytes.
    TDrvOccurrence Save() const;
    bool Active() const;
    // The code the box stands for now, -1 when no entry is selected.
    int Code() const;
    std::uint8_t Kind() const;
    // Enables the controls by the Active box.
    void UpdateEnabled();
    void RefillCodes();
    void SetDefaults();  // Active cleared, incidence 0
    void MarkChanged();
    // Wires the controls: a new kind refills the codes, the incidence marks
    // the change; Active and Code call the dialog's handlers.
    void Connect(QObject* context, std::function<void()> onActive, std::function<void()> onCode);

    QGroupBox* box;
    QCheckBox* active;
    QComboBox* kind;
    QComboBox* code;
    QLineEdit* message;
    QSpinBox* incidence;

private:
    const TCodeTable& codes_;
    QLabel* labels_[4];
};

class TDiChnSetup : public QDialog {
public:
    explicit TDiChnSetup(QWidget* parent);
    ~TDiChnSetup() override;

    void Load(const TDrvChannelSetup& setup);
    TDrvChannelSetup Save() const;  // version 1

    bool Expanded() const { return expanded_; }
    void BtnMoreClick();
    void BtnDefaultClick();
    // The duplicate check of one event (0..2) after its code changed.
    void CodeChange(int event);
    // Where the duplicate warning goes; a message box by default.
    void SetWarning(std::function<void(const QString&)> warn) { warn_ = std::move(warn); }

    QSpinBox* sedSimulatedDelay;
    QCheckBox* chbBufValues;
    QCheckBox* chbLogValues;
    QCheckBox* chbRepReadouts;
    QPushButton* btnMore;
    QPushButton* btnDefault;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    std::vector<TOccurrenceBox> events;

private:
    void MarkChanged();
    void ActiveClick(int event);

    QFrame* bvlSep_;
    bool expanded_ = false;
    std::function<void(const QString&)> warn_;
};

// The duplicate check shared by both dialogs: a warning when another active
// occurrence stands for the same kind and code.
void CheckDuplicateCode(const std::vector<TOccurrenceBox>& boxes, int changed,
                        const std::function<void(const QString&)>& warn);

// After the Active box of one occurrence changed: its controls and mark,
// and the duplicate check while the occurrences are shown.
void ActiveChanged(std::vector<TOccurrenceBox>& boxes, int changed, bool shown,
                   const std::function<void(const QString&)>& warn);

// The buttons beside the fields of both dialogs, top to bottom.
struct TSideButtons {
    QPushButton* more;
    QPushButton* defaults;
    QPushButton* ok;
    QPushButton* cancel;
};
TSideButtons MakeSideButtons(QWidget* dialog);

// The text of the duplicate warning.
extern const char* const kDuplicateCodeWarning;

// MRAPI_SETUP_CHANNEL behind the framework: decodes the text (missing fields
// get defaults; a value that does not convert raises), shows the dialog over
// the host window and on OK writes the merged setup text, its parameter
// names and its summary. False when cancelled or when windows cannot be shown.
bool ExecuteChannelSetup(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                         std::string& summary);

// Fills the framework's window hooks with this driver's dialogs and about box.
void RegisterSimulationWindows();

}  // namespace sml
