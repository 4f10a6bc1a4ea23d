/*
 * Tests three display helpers. printable_text replaces control characters and malformed UTF-8 with
 * U+FFFD. columns_of gives the terminal column width of one code point. cut_to_columns shortens
 * UTF-8 text to a column budget without splitting a code point.
 */
#include "player/display_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tunelet::player {
namespace {

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string k_fffd = "\xEF\xBF\xBD";

TEST(PrintableText, ControlsAndBrokenUtf8BecomeReplacementCharacters) {
    struct Case {
        const char *name;
        std::string input;
        std::string expected;
    };
    // Control characters become one replacement each, whether C0, DEL or C1, and whether a C1
    // control is raw or validly encoded. In a malformed sequence each byte gets its own
    // replacement: a truncated 2-byte remnant gives two, the overlong form two, the surrogate
    // three, and the out-of-range form four.
    const Case cases[] = {
        {"plain", "intro", "intro"},
        {"accents and wide characters kept", "caf\xC3\xA9 \xE6\x9B\xB2",
         "caf\xC3\xA9 \xE6\x9B\xB2"},
        {"clear screen", "a\x1b[2Jb", "a" + k_fffd + "[2Jb"},
        {"carriage return, line feed and tab", "a\rb\nc\td",
         "a" + k_fffd + "b" + k_fffd + "c" + k_fffd + "d"},
        {"NUL", std::string("a\0b", 3), "a" + k_fffd + "b"},
        {"DEL", "a\x7f", "a" + k_fffd},
        {"C1 CSI as UTF-8",
         "a\xC2\x9B"
         "2J",
         "a" + k_fffd + "2J"},
        {"raw C1 byte",
         "a\x9b"
         "2J",
         "a" + k_fffd + "2J"},
        {"truncated sequence", "a\xE6\x9B", "a" + k_fffd + k_fffd},
        {"overlong slash", "\xC0\xAF", k_fffd + k_fffd},
        {"surrogate", "\xED\xA0\x80", k_fffd + k_fffd + k_fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", k_fffd + k_fffd + k_fffd + k_fffd},
        {"replacement character itself", k_fffd, k_fffd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable_text(c.input), c.expected);
    }
}

TEST(DisplayWidth, WideCharactersTakeTwoColumns) {
    EXPECT_EQ(columns_of(U'a'), 1u);
    EXPECT_EQ(columns_of(U'\u00B7'), 1u);
    EXPECT_EQ(columns_of(U'\u00E9'), 1u);
    EXPECT_EQ(columns_of(U'\u1100'), 2u);     // Hangul Jamo
    EXPECT_EQ(columns_of(U'\u3042'), 2u);     // Hiragana
    EXPECT_EQ(columns_of(U'\u66F2'), 2u);     // CJK ideograph
    EXPECT_EQ(columns_of(U'\uAC00'), 2u);     // Hangul syllable
    EXPECT_EQ(columns_of(U'\uFF21'), 2u);     // full-width A
    EXPECT_EQ(columns_of(U'\uFF61'), 1u);     // half-width katakana punctuation
    EXPECT_EQ(columns_of(U'\U0001F3B5'), 2u); // musical note emoji
    EXPECT_EQ(columns_of(U'\U00020000'), 2u);
    EXPECT_EQ(columns_of(U'\U0010FFFF'), 1u);
}

TEST(DisplayWidth, CutsAtWholeCodePointsByColumns) {
    struct Case {
        const char *name;
        std::string text;
        std::size_t columns;
        std::string expected;
    };
    // Widths add up, and the cut falls before the first code point that would pass the budget. In
    // "wide counts twice" two wide characters need 4 columns, so a budget of 3 keeps one of them.
    // In "middle dot" the dot counts as one column, so "a ·" fills exactly 3.
    const Case cases[] = {
        {"fits", "abc", 3, "abc"},
        {"cut", "abcdef", 4, "abcd"},
        {"zero", "abc", 0, ""},
        {"multi-byte counts once", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"wide counts twice", "\xE6\x9B\xB2\xE6\x9B\xB2", 3, "\xE6\x9B\xB2"},
        {"wide fits exactly", "a\xE6\x9B\xB2", 3, "a\xE6\x9B\xB2"},
        {"middle dot", "a \xC2\xB7 b", 3, "a \xC2\xB7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_to_columns(c.text, c.columns), c.expected);
    }
}

} // namespace
} // namespace tunelet::player
