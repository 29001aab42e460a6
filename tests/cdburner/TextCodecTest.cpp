#include "TextCodec.h"
#include "NameRules.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(TextCodec, EightBitAndUcs2Forms) {
    struct Case {
        const char *utf8;
        size_t chars;
        std::string iso8;
        std::string ucs2;
    } cases[] = {
        {"A.TXT", 5, "A.TXT", std::string("\0A\0.\0T\0X\0T", 10)},
        {"caf\xC3\xA9", 4, "caf\xE9", std::string("\0c\0a\0f\0\xE9", 8)}, // Latin-1 keeps its code
        {"\xD0\x96", 1, "_", std::string("\x04\x16", 2)},                 // Cyrillic Zhe
        {"\xE6\x97\xA5", 1, "_", std::string("\x65\xE5", 2)},             // CJK, BMP
        {"\xF0\x9F\x98\x80x", 2, "_x", std::string("\0_\0x", 4)},         // outside the BMP
        {"a\xFF"
         "b",
         3,
         "a\xFF"
         "b",
         std::string("\0a\0\xFF\0b", 6)},                           // stray byte kept as Latin-1
        {"\xC3", 1, "\xC3", std::string("\0\xC3", 2)},              // truncated sequence
        {"\xC0\x80", 2, "\xC0_", std::string("\0\xC0\xFF\xFD", 4)}, // overlong NUL rejected
        // Names are looked at eight bytes at a time: a letter past the first
        // eight, or in the last byte of a word, is still seen.
        {"abcdefgh\xC3\xA9", 9, "abcdefgh\xE9", std::string("\0a\0b\0c\0d\0e\0f\0g\0h\0\xE9", 18)},
        {"abcdefg\xC3\xA9", 8, "abcdefg\xE9", std::string("\0a\0b\0c\0d\0e\0f\0g\0\xE9", 16)},
        {"abcdefghijklmno\xC3\xA9", 16, "abcdefghijklmno\xE9",
         std::string("\0a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0\xE9", 32)},
        // A stray 0x80-0x9F (a DOS or Windows code page's letter) is no C1 control.
        {"\x81"
         "ber",
         4, "_ber", std::string("\xFF\xFD\0b\0e\0r", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(CharLength(c.utf8), c.chars);
        EXPECT_EQ(ToIso8(c.utf8), c.iso8);
        EXPECT_EQ(ToUcs2BE(c.utf8), c.ucs2);
    }
}

TEST(TextCodec, Ucs2DecodesBackToUtf8) {
    EXPECT_EQ(FromUcs2BE(ToUcs2BE("caf\xC3\xA9 \xD0\x96\xE6\x97\xA5")),
              "caf\xC3\xA9 \xD0\x96\xE6\x97\xA5");
    EXPECT_EQ(FromUcs2BE(std::string("\xD8\x00\0a", 4)), "_a"); // a lone surrogate half
    EXPECT_EQ(FromUcs2BE(std::string("\0a\0", 3)), "a");        // odd length
}

TEST(TextCodec, FirstCharsAndUpperCase) {
    EXPECT_EQ(FirstChars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(FirstChars("abc", 13), "abc");
    EXPECT_EQ(AsciiUpper("abc\xC3\xA9z"), "ABC\xC3\xA9Z"); // only ASCII letters change
}

TEST(NameRules, StrayBytesOfOtherCodePagesAreNoControls) {
    EXPECT_EQ(NameProblem("\x81"
                          "ber.txt"),
              "");
    EXPECT_EQ(NameProblem("c1\xC2\x85.txt"), "the name holds a control character");
}

TEST(NameRules, JolietName) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a*b?c", "a_b_c"},
        {"x;1", "x_1"},
        {"a:b", "a_b"},
        {"c:\\dir", "c:\\dir"},
        {"c:", "c_"},
        {"ab:\\", "ab_\\"},
        {"a/b", "a_b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JolietName(c.in), c.out) << c.in;
}
