/*
 * Turns an edited setup into the two strings handed back to the host, the setup text and its
 * display text. Both are measured against the host's buffer first, and the caller's strings are
 * assigned only after both checks pass, so a throw leaves them as they were.
 */
#include "drivers/mbus/Un_SetupExecution.h"

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_ParamsDescription.h"
#include "platform/Pl_Utf.h"

namespace medium {

const TSetupTextKind kChannelSetupTexts{&mrapi::GetChannelSetupDescription, "channel setup text",
                                        "display text of the channel setup"};
const TSetupTextKind kMeterSetupTexts{&mrapi::GetMeterSetupDescription, "meter setup text",
                                      "display text of the meter setup"};

void CheckFitsSetupBuffer(const std::string& text, const char* what) {
    // The limit counts UTF-16 units, not bytes or characters, and the added one is the terminating
    // zero.
    if (platform::Utf8ToUtf16(text).size() + 1 > kMrapiSetupBufferUnits)
        throw mrapi::EMrapiError(std::string("The ") + what + " does not fit into the host's buffer of " +
                                 std::to_string(kMrapiSetupBufferUnits) +
                                 " characters; nothing was written.");
}

void WriteSetupTexts(std::string text, const TSetupTextKind& kind, std::string& setupText,
                     std::string& description) {
    CheckFitsSetupBuffer(text, kind.TextWhat);
    // Must run before text is moved from below, since Describe reads it through a view.
    std::string names = kind.Describe(text);
    CheckFitsSetupBuffer(names, kind.NamesWhat);
    setupText = std::move(text);
    description = std::move(names);
}

}  // namespace medium
