/*
 * Moves text between std::string or std::u16string and the raw fields and buffers of the driver
 * interface. Readers given a capacity clamp to it and return a copy; writers cut the text first,
 * so the length byte or closing zero still fits. The counter and setup functions are thin layers
 * over the short-string and wide-text pairs.
 */
#include "framework/Un_MrapiStrings.h"

#include <algorithm>
#include <cstring>

#include "platform/Pl_Utf.h"

namespace mrapi {

std::string ReadShortString(const std::uint8_t* field, std::size_t capacity) {
    const std::size_t n = std::min<std::size_t>(field[0], capacity);
    return std::string(reinterpret_cast<const char*>(field + 1), n);
}

void WriteShortString(std::uint8_t* field, std::size_t capacity, std::string_view text) {
    // The limit of 255 is the most a length byte can hold. With capacity 4, "abcé" (5 bytes in
    // UTF-8) is stored as "abc" with length 3.
    const std::size_t n = platform::Utf8CutLength(text, std::min<std::size_t>(capacity, 255));
    field[0] = static_cast<std::uint8_t>(n);
    std::memcpy(field + 1, text.data(), n);
}

std::string ReadShortStringPtr(const std::uint8_t* s) {
    if (s == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

std::u16string ReadWide(const char16_t* text, std::size_t maxUnits) {
    if (text == nullptr) return {};
    return std::u16string(text, platform::BoundedLength(text, maxUnits));
}

void WriteWide(char16_t* buffer, std::u16string_view text, std::size_t bufferUnits) {
    if (buffer == nullptr || bufferUnits == 0) return;
    // One unit is kept back for the zero, so a buffer of one unit receives just that.
    const std::size_t n = platform::Utf16CutLength(text, bufferUnits - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
}

std::string ReadSetupText(const char16_t* text, std::size_t maxUnits) {
    return platform::Utf16ToUtf8(ReadWide(text, maxUnits));
}

void WriteSetupText(char16_t* buffer, std::string_view text, std::size_t bufferUnits) {
    WriteWide(buffer, platform::Utf8ToUtf16(text), bufferUnits);
}

std::string ReadCounterText(const TMrapiCounter& counter) { return ReadShortString(counter.value.text); }

void WriteCounterText(TMrapiCounter& counter, std::string_view text) {
    // Clears first, because the short string writes only its length and text and leaves the bytes
    // behind them as they were.
    std::memset(&counter.value, 0, sizeof counter.value);
    WriteShortString(counter.value.text, text);
}

}  // namespace mrapi
