// Conversions between UTF-8 (the system's narrow texts) and UTF-16 (the wide
// texts of the driver interface). Invalid input becomes U+FFFD; nothing throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Length of a zero-terminated wide text, reading at most maxUnits units.
std::size_t BoundedLength(const char16_t* text, std::size_t maxUnits);

// Longest prefix of text of at most maxBytes bytes that ends on a character boundary.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes);

// Longest prefix of text of at most maxUnits units that does not split a surrogate pair.
std::size_t Utf16CutLength(std::u16string_view text, std::size_t maxUnits);

}  // namespace platform
