/*
 * Checks the conversions between UTF-8 and UTF-16 and the helpers that cut or measure text. Each
 * test feeds literal bytes or code units to free functions and compares the results, so the tests
 * share no state and can run in any order.
 */
#include "platform/Pl_Utf.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Utf, RoundTripsEveryPlane) {
    // The text holds sequences of one, two, three and four bytes; the last becomes a surrogate
    // pair in UTF-16.
    const std::string text = "abc \xC3\xA4\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x94\xA5";  // a ä ö € 🔥
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, u"abc äö € 🔥");
    EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf, InvalidInputBecomesReplacement) {
    // A whole malformed run yields one U+FFFD, not one per byte: the three bytes ED A0 80 give a
    // single replacement.
    const struct {
        const char* name;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf, CutsFallOnCharacterBoundaries) {
    EXPECT_EQ(Utf8CutLength("ab\xC3\xA4", 3), 2u);  // never half an ä
    EXPECT_EQ(Utf8CutLength("ab\xC3\xA4", 4), 4u);
    EXPECT_EQ(Utf8CutLength("abc", 10), 3u);
    const std::u16string pair = u"a🔥";
    EXPECT_EQ(Utf16CutLength(pair, 2), 1u);  // never half a surrogate pair
    EXPECT_EQ(Utf16CutLength(pair, 3), 3u);
}

TEST(Utf, BoundedLengthStopsAtTheBound) {
    // Without a terminator, the bound alone stops the count.
    const char16_t noZero[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(BoundedLength(noZero, 3), 3u);
    EXPECT_EQ(BoundedLength(u"ab", 10), 2u);
    EXPECT_EQ(BoundedLength(nullptr, 10), 0u);
}
