/*
 * Checks how text is written to and read from fixed-size memory: short fields that store a length
 * byte before their characters, and zero-ended UTF-16 setup buffers. The memory is often filled
 * with a known value first, so that a missing write or one past the limit shows up.
 */
#include "framework/Un_MrapiStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mrapi;

TEST(ShortString, WritesCutToTheFieldOnCharacterBoundaries) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"fits", "abc", "abc"},
        {"exactly full", std::string(20, 'a'), std::string(20, 'a')},
        {"cut", std::string(25, 'b'), std::string(20, 'b')},
        {"never half a character", std::string(19, 'c') + "\xC3\xA4", std::string(19, 'c')},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMrapiShortString<20> s;
        // If the length byte were left unwritten, it would read as 0x55, that is 85, far beyond
        // the 20-byte field.
        std::memset(&s, 0x55, sizeof s);
        // 19 'c' and a two-byte character make 21 bytes. Cutting at 20 would keep half of the
        // character, so the text ends at 19.
        WriteShortString(s, c.in);
        EXPECT_EQ(ReadShortString(s), c.out);
        EXPECT_EQ(s.length, c.out.size());
    }
}

TEST(ShortString, LengthBeyondTheFieldIsReadWithinIt) {
    // A 5-character field inside a larger buffer whose length byte says 200:
    // the reader takes the 5 bytes and no more.
    std::uint8_t buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    buffer[0] = 200;
    std::memcpy(buffer + 1, "hello", 5);
    EXPECT_EQ(ReadShortString(buffer, 5), "hello");
}

TEST(SetupBuffer, ReadsAtMostTheBufferEvenWithoutAZero) {
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits + 10, u'x');
    EXPECT_EQ(ReadWide(buffer.data()).size(), kMrapiSetupBufferUnits);
    EXPECT_EQ(ReadWide(nullptr), u"");
}

TEST(SetupBuffer, WritesAtMost5120UnitsAndTheZero) {
    // The constant counts the closing zero: 5,120 units of text plus one. The extra unit behind it
    // is the guard.
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits + 1, u'#');
    WriteWide(buffer.data(), std::u16string(6000, u'a'));
    EXPECT_EQ(buffer[5119], u'a');
    EXPECT_EQ(buffer[5120], 0);
    EXPECT_EQ(buffer[5121], u'#');  // untouched past the buffer

    // A surrogate pair straddling the cut is left out whole.
    std::u16string text(5119, u'b');
    text += u"🔥";
    // 5,119 units plus the pair's two exceed 5,120 by one, so the zero moves up to index 5119.
    WriteWide(buffer.data(), text);
    EXPECT_EQ(buffer[5118], u'b');
    EXPECT_EQ(buffer[5119], 0);
}

TEST(SetupBuffer, Utf8RoundTrip) {
    std::vector<char16_t> buffer(kMrapiSetupBufferUnits);
    WriteSetupText(buffer.data(), "0,1,131072,\"a b\",Zähler");
    EXPECT_EQ(ReadSetupText(buffer.data()), "0,1,131072,\"a b\",Zähler");
}
