/*
 * Checks the word-level readers of the track format: floats, booleans, positive integers, ratios,
 * curves and envelopes, the readers that take words from a text::Words, directive splitting,
 * quoted note text and the arpeggio grammar. Each test feeds in words and compares either the
 * parsed value or the full error text, so both the message wording and the passed line number
 * ("line N: ...") are checked. Several tests also read what is left in the text::Words afterwards,
 * which shows how many words a reader took.
 */
#include "track/format/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::track::format {
namespace {

// Reduces a ValueResult to "ok" or to the error's text, so that success and failure cases compare
// as plain strings; the parsed value itself is not looked at.
template <class T> std::string error_of(const ValueResult<T> &result) {
    return result ? std::string("ok") : to_string(result.error());
}

TEST(ReadFloat, Syntax) {
    struct Case {
        const char *word;
        bool ok;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Accepted: an optional sign, digits with a point on either side or none, and an exponent;
    // "inf" or "Infinity" in any case; exponents beyond float range become infinity ("1e39" is
    // above float's largest value, about 3.4e38). Refused: spaces on either side, commas, hex,
    // digit separators, truncated words, a bare sign, point or exponent, and a multi-byte prefix.
    const Case cases[] = {
        {"-0.5", true, -0.5f},
        {"+2", true, 2.0f},
        {".5", true, 0.5f},
        {"5.", true, 5.0f},
        {"1e3", true, 1000.0f},
        {"1E-2", true, 0.01f},
        {"2.5e+1", true, 25.0f},
        {"inf", true, inf},
        {"-Infinity", true, -inf},
        {"INF", true, inf},
        {"1e39", true, inf},
        {"-1e400", true, -inf},
        {"0.1", true, 0.1f},
        {"1,5", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1/2", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {".", false, 0},
        {"+", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"--1", false, 0},
        {"1_000", false, 0},
        {"infinit", false, 0},
        {"nan1", false, 0},
        {"1.2.3", false, 0},
        {"\xC2\xA0"
         "1",
         false, 0},
    };
    for (const Case &c : cases) {
        const auto value = read_float(c.word);
        EXPECT_EQ(value.has_value(), c.ok) << c.word;
        // The value is compared only when both the case and the result say success, so a wrong
        // acceptance or refusal is reported once, by the line above.
        if (c.ok && value) {
            EXPECT_EQ(*value, c.value) << c.word;
        }
    }
    // NaN is checked on its own because NaN never compares equal, not even to itself; a leading
    // minus is accepted on it too.
    EXPECT_TRUE(std::isnan(*read_float("NaN")));
    EXPECT_TRUE(std::isnan(*read_float("-nan")));
    // Rounded to nearest 32-bit float from the decimal text, not through a double.
    EXPECT_EQ(*read_float("16777217"), 16777216.0f);
    // The text is a hair above 1 + 2^-24, the midpoint between 1 and the next float; a double
    // would round it to exactly that midpoint and then to 1.0, while rounding straight from the
    // decimal gives 1 + 2^-23.
    EXPECT_EQ(*read_float("1.00000005960464477539062500001"), 1.00000011920928955078125f);
    // parse_float reports a refused word with the field name and line number it is given.
    EXPECT_EQ(error_of(parse_float("1,5", "pan", 4)), "line 4: invalid number for pan: '1,5'");
}

TEST(ParseBool, Words) {
    // Only these lowercase words read as true; the empty word below reads as false.
    for (const char *word : {"1", "on", "yes", "true"}) {
        EXPECT_TRUE(*parse_bool(word, "mute", 1)) << word;
    }
    for (const char *word : {"0", "no", "off", "false", ""}) {
        EXPECT_FALSE(*parse_bool(word, "mute", 1)) << word;
    }
    // Capitalised forms and other digits or letters are refused rather than mapped to either
    // value.
    for (const char *word : {"True", "YES", "2", "y"}) {
        EXPECT_EQ(error_of(parse_bool(word, "solo", 7)),
                  std::string("line 7: invalid bool for solo: '") + word + "'");
    }
}

TEST(ParsePositive, Words) {
    EXPECT_EQ(*parse_positive("+7", "beats_per_bar", 1), 7u);
    // 4294967295 is the largest 32-bit unsigned value; one above it is refused, as are zero, a
    // minus sign, decimals and stray spaces, while leading zeros and a plus sign pass.
    EXPECT_EQ(*parse_positive("4294967295", "beats_per_bar", 1), 4294967295u);
    EXPECT_EQ(*parse_positive("007", "beats_per_bar", 1), 7u);
    for (const char *word :
         {"0", "+0", "-3", "+", "", "4294967296", "99999999999999999999", "3.0", " 3", "3x"}) {
        EXPECT_EQ(error_of(parse_positive(word, "beat_unit", 2)),
                  std::string("line 2: invalid positive integer for beat_unit: '") + word + "'");
    }
}

TEST(ParseRatio, Forms) {
    // A ratio is either numerator/denominator or a single number; both forms here give the same
    // float.
    EXPECT_EQ(*parse_ratio("3/2", 1), 1.5f);
    EXPECT_EQ(*parse_ratio("1.5", 1), 1.5f);
    // EXPECT_EQ cannot tell -0 from 0, so the sign bit is checked separately.
    const float negative_zero = *parse_ratio("-0", 1);
    EXPECT_EQ(negative_zero, 0.0f);
    EXPECT_TRUE(std::signbit(negative_zero));
    // Only a zero denominator, -0 included, is refused; a NaN denominator gives a NaN ratio.
    EXPECT_TRUE(std::isnan(*parse_ratio("1/nan", 1)));
    struct Case {
        const char *word;
        const char *message;
    };
    // The split is at the first slash: in "3/2/1" the denominator text is "2/1", which fails as a
    // number; an empty numerator is reported with empty quotes; a word with no slash is reported
    // under "ratio".
    const Case cases[] = {
        {"2/0", "line 3: ratio has zero denominator"},
        {"1/-0", "line 3: ratio has zero denominator"},
        {"3/2/1", "line 3: invalid number for ratio denominator: '2/1'"},
        {"x/2", "line 3: invalid number for ratio numerator: 'x'"},
        {"/2", "line 3: invalid number for ratio numerator: ''"},
        {"x", "line 3: invalid number for ratio: 'x'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of(parse_ratio(c.word, 3)), c.message) << c.word;
    }
}

TEST(Curves, KeywordsAndShapes) {
    // The first flag is set by ease-in, the second by ease-out, both by ease and neither by
    // linear; matching is case-sensitive.
    EXPECT_EQ(*parse_curve("ease-in", 1), (Curve{true, false}));
    EXPECT_EQ(*parse_curve("ease-out", 1), (Curve{false, true}));
    EXPECT_EQ(*parse_curve("ease", 1), (Curve{true, true}));
    EXPECT_EQ(*parse_curve("linear", 1), (Curve{false, false}));
    EXPECT_EQ(error_of(parse_curve("Ease", 5)),
              "line 5: unknown curve 'Ease' (expected linear, ease-in, ease-out or ease)");
    // Every shape maps 0 to 0 and 1 to 1, within 1e-6.
    for (const Curve curve :
         {Curve{false, false}, Curve{true, false}, Curve{false, true}, Curve{true, true}}) {
        EXPECT_NEAR(curve.shape(0.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(curve.shape(1.0f), 1.0f, 1e-6f);
    }
    // The linear shape interpolates directly: 2 + (4 - 2) * 0.25 = 2.5.
    EXPECT_EQ(Curve::linear().between(2.0f, 4.0f, 0.25f), 2.5f);
    // Ease-out alone is a quarter sine, sin(t * pi/2), and ease is a half cosine, (1 - cos(pi *
    // t)) / 2; both are compared exactly, so the constants and the order of operations must match.
    EXPECT_EQ((Curve{false, true}).shape(0.5f), std::sin(0.5f * 1.5707964f));
    EXPECT_EQ(Curve::ease().shape(0.5f), (1.0f - std::cos(0.5f * 3.1415927f)) / 2.0f);

    // curve_token takes the next word only when it names a curve; otherwise the word stays in
    // place for the next reader and the result is nullopt, which is also the result when no words
    // are left.
    text::Words words("ease-out 2");
    EXPECT_EQ(curve_token(words), (Curve{false, true}));
    EXPECT_EQ(words.next(), "2");
    text::Words numbers("2 ease-out");
    EXPECT_EQ(curve_token(numbers), std::nullopt);
    EXPECT_EQ(numbers.next(), "2");
    text::Words empty("");
    EXPECT_EQ(curve_token(empty), std::nullopt);
}

TEST(ParseEnvelope, DefaultsToEase) {
    // Without a curve word the envelope uses ease.
    EXPECT_EQ(*parse_envelope("0.25", std::nullopt, 1), (Envelope{0.25f, Curve::ease()}));
    EXPECT_EQ(*parse_envelope("1", "linear", 1), (Envelope{1.0f, Curve::linear()}));
    EXPECT_EQ(error_of(parse_envelope("fast", std::nullopt, 2)),
              "line 2: invalid number for duration: 'fast'");
    EXPECT_EQ(error_of(parse_envelope("1", "slow", 2)),
              "line 2: unknown curve 'slow' (expected linear, ease-in, ease-out or ease)");
}

TEST(NextWordReaders, MissingWords) {
    text::Words none("");
    // A missing word and an unreadable word give different messages.
    EXPECT_EQ(error_of(parse_next_float(none, "pan", 9)), "line 9: pan needs a value");
    text::Words bad("x");
    EXPECT_EQ(error_of(parse_next_float(bad, "pan", 9)), "line 9: invalid number for pan: 'x'");
    text::Words effect("0.5");
    // take_float takes the word, so the second call finds nothing and reports both the effect and
    // the missing field.
    EXPECT_EQ(*take_float(effect, "cutoff", "lowpass", 1), 0.5f);
    EXPECT_EQ(error_of(take_float(effect, "cutoff", "lowpass", 1)),
              "line 1: effect 'lowpass' missing cutoff");
}

TEST(SplitDirectives, SplitPoints) {
    struct Case {
        const char *line;
        std::vector<std::string_view> expected;
    };
    // From these cases, an '@' starts a directive only when a letter follows it: "@ 2", a trailing
    // '@' and "@1" start nothing, and text before the first split point is dropped, which is how
    // "@1 @x" yields only "x".
    const Case cases[] = {
        {"@volume 0.5 @pan -0.25", {"volume 0.5", "pan -0.25"}},
        {"@loop 8 @ 2", {"loop 8 @ 2"}},
        {"@mute@solo", {"mute", "solo"}},
        {"   ", {}},
        {"@", {}},
        {"@1 @x", {"x"}},
        {"text before @pan 1\xE3\x80\x80", {"pan 1"}},
        {"@a@", {"a@"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(split_directives(c.line), c.expected) << c.line;
    }
    // The keyword ends at the first whitespace run, and the rest is trimmed at both ends; with no
    // argument the rest is empty.
    EXPECT_EQ(split_keyword("volume  0.5 x "),
              (std::pair<std::string_view, std::string_view>{"volume", "0.5 x"}));
    EXPECT_EQ(split_keyword("mute"), (std::pair<std::string_view, std::string_view>{"mute", ""}));
}

TEST(ReadQuoted, JoinsWords) {
    struct Case {
        const char *first;
        const char *rest;
        const char *expected; // nullptr: unterminated
        const char *left;
    };
    // read_quoted starts from the word after the opening quote and joins further words with single
    // spaces until one ends in '"'. An empty first word still adds a separator, as in " word".
    // When the words run out first, the result is the unterminated error.
    const Case cases[] = {
        {"hello\"", "after", "hello", "after"},
        {"two", "  words\"  next", "two words", "next"},
        {"", "word\"", " word", ""},
        {"\"", "", "", ""},
        {"open", "never closed", nullptr, ""},
        {"", "", nullptr, ""},
    };
    for (const Case &c : cases) {
        text::Words words(c.rest);
        auto quoted = read_quoted(c.first, words, 4);
        if (c.expected == nullptr) {
            EXPECT_EQ(error_of(quoted), "line 4: unterminated note text (missing '\"')");
        } else {
            ASSERT_TRUE(quoted) << c.first;
            EXPECT_EQ(*quoted, c.expected);
            // The remainder begins right after the word that closed the quote.
            EXPECT_EQ(words.remainder(), c.left);
        }
    }
}

TEST(ParseArpeggio, Grammar) {
    // Offsets are the first word plus every word before "rate"; the word after "rate" is the rate,
    // and anything after it is left untaken.
    text::Words words("4 7 rate 8 ignored");
    auto arpeggio = parse_arpeggio("0", words, 1);
    ASSERT_TRUE(arpeggio);
    EXPECT_EQ(arpeggio->offsets, (std::vector<float>{0.0f, 4.0f, 7.0f}));
    EXPECT_EQ(arpeggio->rate, 8.0f);
    EXPECT_EQ(words.next(), "ignored");

    struct Case {
        const char *first;
        const char *rest;
        const char *message;
    };
    // A missing rate and a rate of zero or below share one message; "rate" with no value after it
    // gets its own message.
    const Case cases[] = {
        {"0", "4 7", "line 2: arpeggio needs 'rate <steps per second>'"},
        {"0", "rate", "line 2: arpeggio rate needs a value"},
        {"0", "rate 0", "line 2: arpeggio needs 'rate <steps per second>'"},
        {"0", "rate -1", "line 2: arpeggio needs 'rate <steps per second>'"},
        {"x", "rate 1", "line 2: invalid number for arpeggio offset: 'x'"},
        {"0", "y rate 1", "line 2: invalid number for arpeggio offset: 'y'"},
        {"0", "rate z", "line 2: invalid number for arpeggio rate: 'z'"},
    };
    for (const Case &c : cases) {
        text::Words rest(c.rest);
        EXPECT_EQ(error_of(parse_arpeggio(c.first, rest, 2)), c.message) << c.rest;
    }
    // A NaN rate is not refused, because the rate check does not reject NaN.
    text::Words nan_rate("rate nan");
    auto with_nan = parse_arpeggio("1", nan_rate, 1);
    ASSERT_TRUE(with_nan);
    EXPECT_TRUE(std::isnan(with_nan->rate));
}

} // namespace
} // namespace tunelet::track::format
