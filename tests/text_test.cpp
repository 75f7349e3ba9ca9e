// The UTF-8/UTF-16 pair that carries file names: characters decode to
// themselves, every other byte to its own escape U+DC80..U+DCFF, and the
// encoder gives the bytes back or refuses a string no byte string decodes to.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "utf.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u16string units;
};

TEST(Text, DecodesCharactersAndEscapesEveryOtherByte) {
    const DecodeCase cases[] = {
        {"empty", "", u""},
        {"ascii", "a/b.xwd", u"a/b.xwd"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE7\x94\xBB", u"\u753B"},
        {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"first after surrogates", "\xEE\x80\x80", u"\uE000"},
        {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"0xE9 alone", "caf\xE9.xwd", u"caf\xDCE9.xwd"},
        {"stray continuation", "\x80" "a\xBF", u"\xDC80" "a" u"\xDCBF"},
        {"overlong two-byte", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"overlong C1", "\xC1\xBF", u"\xDCC1\xDCBF"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"F5 and FF", "\xF5\xFF", u"\xDCF5\xDCFF"},
        {"truncated at the end", "a\xE7\x94", u"a\xDCE7\xDC94"},
        {"truncated before ascii", "\xF0\x9F\x98" "b", u"\xDCF0\xDC9F\xDC98" "b"},
        {"lead after lead", "\xC3\xC3\xA9", u"\xDCC3\u00E9"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(xwdtext::utf16FromUtf8(c.bytes), c.units) << c.what;
        std::string back;
        EXPECT_TRUE(xwdtext::utf8FromUtf16(c.units, &back)) << c.what;
        EXPECT_EQ(hex(back), hex(c.bytes)) << c.what;
    }
    // An embedded NUL is a character like any other.
    EXPECT_EQ(xwdtext::utf16FromUtf8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Text, RefusesWhatNoByteStringDecodesTo) {
    const std::u16string refused[] = {
        u"\xD83D",                // high surrogate at the end
        u"\xD83D" u"a",           // high surrogate before a character
        u"\xD83D\xD83D\xDE00",    // high surrogate before a pair
        u"\xDE00",                // low surrogate outside the escapes
        u"\xDC7F",                // just below the escapes: a byte below 0x80 is never escaped
        u"\xDC41",
        u"\xDCC3\xDCA9",          // escaped bytes that spell U+00E9
        u"x\xDCF0\xDC9F\xDC98\xDC80",  // escaped bytes that spell U+1F600
    };
    for (const std::u16string& units : refused) {
        std::string out = "stale";
        EXPECT_FALSE(xwdtext::utf8FromUtf16(units, &out)) << hex(std::string(units.begin(), units.end()));
        EXPECT_EQ(out, "");
    }
}

// Both ways on random input: bytes (mostly 0x80 and up, so that valid and
// broken sequences mix) come back unchanged, and a random UTF-16 string
// either fails or comes back unchanged.
TEST(Text, RandomBytesAndUnitsRoundTrip) {
    std::mt19937 rng(11);
    for (int run = 0; run < 20000; ++run) {
        std::string bytes(rng() % 12, '\0');
        for (char& b : bytes) b = static_cast<char>(rng() % 4 ? 0x80 + rng() % 0x80 : rng() % 0x80);
        std::string back;
        ASSERT_TRUE(xwdtext::utf8FromUtf16(xwdtext::utf16FromUtf8(bytes), &back)) << hex(bytes);
        ASSERT_EQ(back, bytes) << hex(bytes);
    }
    const char16_t interesting[] = {u'a', 0x00E9, 0x753B, 0xD83D, 0xDE00, 0xDC80, 0xDCC3, 0xDCA9, 0xDCE7, 0xDC94,
                                    0xDCBB, 0xDCF0, 0xDC9F, 0xDC98, 0xDC41, 0xDBFF, 0xDFFF};
    int encoded = 0;
    for (int run = 0; run < 20000; ++run) {
        std::u16string units(rng() % 6, u'\0');
        for (char16_t& u : units) u = interesting[rng() % (sizeof interesting / sizeof interesting[0])];
        std::string bytes;
        if (!xwdtext::utf8FromUtf16(units, &bytes)) continue;
        ++encoded;
        ASSERT_EQ(xwdtext::utf16FromUtf8(bytes), units);
    }
    EXPECT_GT(encoded, 1000);  // the run reached the success path often enough to mean something
}

}  // namespace
