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

#include "framework/Di_MrapiAbout.h"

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

}  // namespace medium
