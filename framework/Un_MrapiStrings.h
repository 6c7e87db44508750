// Reading and writing the texts of the driver interface: short strings and
// wide setup buffers. Readers never look past a field or a buffer; writers cut
// (on a character boundary) instead of overflowing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Mrapi.h"

namespace mrapi {

// Short strings. The length byte may be larger than the field (the bytes
// behind it are undefined); readers then take the whole field.
std::string ReadShortString(const std::uint8_t* field, std::size_t capacity);
void WriteShortString(std::uint8_t* field, std::size_t capacity, std::string_view text);

template <std::size_t N>
std::string ReadShortString(const TMrapiShortString<N>& s) {
    return ReadShortString(reinterpret_cast<const std::uint8_t*>(&s), N);
}
template <std::size_t N>
void WriteShortString(TMrapiShortString<N>& s, std::string_view text) {
    WriteShortString(reinterpret_cast<std::uint8_t*>(&s), N, text);
}
// A short string that reaches us as a pointer to its length byte, with no
// known capacity (callback arguments): read by its length byte alone.
std::string ReadShortStringPtr(const std::uint8_t* s);

// Wide texts. A reader takes at most the buffer's units (5,121 for setup
// buffers) even without a terminating zero; a writer stores at most
// units - 1 and the zero, never splitting a surrogate pair.
std::u16string ReadWide(const char16_t* text, std::size_t maxUnits = kMrapiSetupBufferUnits);
void WriteWide(char16_t* buffer, std::u16string_view text, std::size_t bufferUnits = kMrapiSetupBufferUnits);

// The same with UTF-8 on our side.
std::string ReadSetupText(const char16_t* text, std::size_t maxUnits = kMrapiSetupBufferUnits);
void WriteSetupText(char16_t* buffer, std::string_view text, std::size_t bufferUnits = kMrapiSetupBufferUnits);

// Text values of a counter slot (value type 2) use all 24 value bytes.
std::string ReadCounterText(const TMrapiCounter& counter);
void WriteCounterText(TMrapiCounter& counter, std::string_view text);

}  // namespace mrapi
