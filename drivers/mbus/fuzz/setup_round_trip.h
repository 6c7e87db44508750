// The round trip every setup codec keeps: a text that decodes is written back
// in place into a text that decodes to the same setup, and writing that text
// again changes nothing. A codec may refuse a text (its decoder throws) or
// refuse to write it back (EMrapiError: the text would not fit the buffer);
// any other outcome is a std::logic_error naming the codec and the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/Mrapi.h"
#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "platform/Pl_Utf.h"

namespace mbus {

using TSetupBuffer = std::array<char16_t, kMrapiSetupBufferUnits>;

// Input bytes as the host hands them over: UTF-8 in a setup buffer, cut at
// the first zero and to the buffer's size.
inline TSetupBuffer SetupBufferOf(std::string_view bytes) {
    TSetupBuffer buffer{};
    std::u16string wide = platform::Utf8ToUtf16(bytes.substr(0, bytes.find('\0')));
    if (wide.size() >= buffer.size()) wide.resize(buffer.size() - 1);
    mrapi::WriteWide(buffer.data(), wide);
    return buffer;
}

// decode(const char16_t*, Setup&), encode(char16_t*, const Setup&).
template <class Setup, class Decode, class Encode>
void CheckSetupRoundTrip(const char* codec, const TSetupBuffer& text, Decode decode, Encode encode) {
    const auto fail = [&](const std::string& what) {
        throw std::logic_error(std::string(codec) + ": " + what + " for \"" + mrapi::ReadSetupText(text.data()) +
                               "\"");
    };
    Setup read;
    try {
        decode(text.data(), read);
    } catch (const std::exception&) {
        return;  // refused
    }
    TSetupBuffer written = text;
    try {
        encode(written.data(), read);
    } catch (const mrapi::EMrapiError&) {
        if (written != text) fail("a refused write changed the buffer");
        return;
    } catch (const std::exception& e) {
        fail(std::string("writing back threw ") + e.what());
    }
    Setup again;
    try {
        decode(written.data(), again);
    } catch (const std::exception& e) {
        fail("the written text \"" + mrapi::ReadSetupText(written.data()) + "\" does not decode: " + e.what());
    }
    if (!(again == read)) fail("the written text \"" + mrapi::ReadSetupText(written.data()) + "\" decodes otherwise");
    TSetupBuffer twice = written;
    encode(twice.data(), again);
    if (twice != written) fail("writing twice changes the text");
}

}  // namespace mbus
