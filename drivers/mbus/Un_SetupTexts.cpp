/*
 * Brings text from the setup dialogs into the form a setup can hold, by cutting it, narrowing a
 * character or completing an address.
 */
#include "drivers/mbus/Un_SetupTexts.h"

#include "platform/Pl_Utf.h"

namespace medium {

std::string Cut(std::string text, std::size_t bytes) {
    text.resize(platform::Utf8CutLength(text, bytes));
    return text;
}

std::string Cut(const QString& text, std::size_t bytes) { return Cut(text.toStdString(), bytes); }

char Ascii(char32_t c) { return c < 128 ? static_cast<char>(c) : '\0'; }

QString HttpPrefixed(const QString& text) {
    const QString s = text.trimmed();
    if (s.isEmpty() || s.contains(':')) return s;
    return "http://" + s;
}

}  // namespace medium
