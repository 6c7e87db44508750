// Text helpers of the setup dialogs: the byte limits of the setup fields and
// the address forms the dialogs complete.
#pragma once

#include <QString>
#include <cstddef>
#include <string>

namespace medium {

// The text cut to at most bytes of UTF-8, never inside a character.
std::string Cut(std::string text, std::size_t bytes);
std::string Cut(const QString& text, std::size_t bytes);

// The character when it is ASCII, else a zero.
char Ascii(char32_t c);

// The trimmed text with "http://" before it unless it is empty or names a scheme or port.
QString HttpPrefixed(const QString& text);

}  // namespace medium
