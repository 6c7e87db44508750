// The course of the setup exports behind the framework: the dialog over the
// host window, then the new texts, checked against the host's buffer before
// any is written. Qt widgets; main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "drivers/mbus/Un_SetupTexts.h"
#include "drivers/mbus/Unit_SerialPortExtendedList.h"
#include "framework/Di_MrapiAbout.h"
#include "framework/Un_IniFileTypes.h"

namespace medium {

// Throws mrapi::EMrapiError naming what when the text, with its terminating
// zero, would not fit a setup buffer of the host.
void CheckFitsSetupBuffer(const std::string& text, const char* what);

// The setup as edited in the dialog that make builds over the host window
// (after the check that a window can be shown, caption naming it); nothing
// on Cancel or when no window can be shown.
template <class Setup, class Make>
std::optional<Setup> EditInDialog(const char* caption, std::intptr_t hostWindow, const Setup& setup,
                                  Make make) {
    if (!mrapi::CanShowDriverWindow(caption)) return std::nullopt;
    const auto dialog = make(mrapi::HostWidget(hostWindow));
    dialog->Load(setup);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->Save();
}

// The names of a setup text and the two checks before they are written.
struct TSetupTextKind {
    std::string (*Describe)(std::string_view setupText);
    const char* TextWhat;
    const char* NamesWhat;
};

extern const TSetupTextKind kChannelSetupTexts;
extern const TSetupTextKind kMeterSetupTexts;

// Checks the new text, then its display text, and writes both only when both fit.
void WriteSetupTexts(std::string text, const TSetupTextKind& kind, std::string& setupText,
                     std::string& description);

// The setup record a dialog edits.
template <class Dialog>
using TSetupOf = decltype(std::declval<const Dialog&>().Save());

// MRAPI_SETUP_CHANNEL behind the framework with the dialog of a driver:
// decodes the text with the driver's codec (an undecodable one throws before
// any window is made), shows the dialog over the host window with the
// computer's serial ports, and on OK writes the setup text updated in place,
// its display text and its summary (at most 127 bytes). False on Cancel or
// when no window can be shown. A setup or display text too long for the
// host's buffer throws and writes nothing. The driver's codec is found by
// the record's type.
template <class Dialog>
bool ExecuteChannelSetupOf(std::intptr_t hostWindow, std::string& setupText, std::string& description,
                           std::string& summary) {
    TSetupOf<Dialog> setup;
    StrToChannelSetup(setupText, setup);
    const auto result = EditInDialog("Channel setup", hostWindow, setup, [](QWidget* parent) {
        TSerialPortExtendedList ports;
        GetSerialPortExtendedList(ports);
        return std::make_unique<Dialog>(parent, ports);
    });
    if (!result) return false;
    WriteSetupTexts(ChannelSetupToStr(setupText, *result), kChannelSetupTexts, setupText, description);
    summary = Cut(ChannelSetupSummary(*result), 127);
    return true;
}

// MRAPI_SETUP_METER the same way, with the driver's meter types; on OK also the meter type.
template <class Dialog>
bool ExecuteMeterSetupOf(std::intptr_t hostWindow, const mrapi::TIniFileTypes& types, std::string& setupText,
                         std::string& description, std::int32_t& meterType, std::string& summary) {
    TSetupOf<Dialog> setup;
    StrToMeterSetup(setupText, setup);
    const auto result = EditInDialog("Meter setup", hostWindow, setup, [&types](QWidget* parent) {
        return std::make_unique<Dialog>(parent, types);
    });
    if (!result) return false;
    WriteSetupTexts(MeterSetupToStr(setupText, *result), kMeterSetupTexts, setupText, description);
    meterType = result->MeterType;
    summary = Cut(MeterSetupSummary(*result, types.MeterTypeNameOfId(result->MeterType)), 127);
    return true;
}

}  // namespace medium
