/*
 * Holds the word-level readers that the track format's grammars share: numbers, booleans, positive
 * integers, ratios, curve keywords, envelopes, quoted text, arpeggios and '@' directives. A bad
 * word becomes a ParseError tied to the caller's line, with messages naming the caller's label
 * where one is given. Every float reader goes through read_float, which checks the grammar itself
 * before calling strtof, so strtof never sees hex forms or trailing text. Readers that take
 * text::Words advance it as they consume words, so the order of calls follows the order of words
 * on a line.
 */
#include "track/format/values.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace tunelet::track::format {

namespace {

ParseError fail(std::size_t line, std::string message) {
    return ParseError::at(line, std::move(message));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only ASCII A-Z in word are folded, so `lower` must already be lower case for a match.
bool equals_ignoring_case(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// Accepts forms such as '-1.5e3', '.5', '5.', '+inf' and 'NaN'. Rejects '.', 'e5', '1e' and any
// word strtof would read only in part, such as '0x1' or '1.5x'.
bool is_float_syntax(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        ++i;
    }
    // rest drops only the sign, so '-NaN' passes but 'inf5' fails, because the comparisons need
    // the exact length.
    const std::string_view rest = word.substr(i);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan")) {
        return true;
    }
    std::size_t digits = 0;
    while (i < word.size() && is_digit(word[i])) {
        ++i;
        ++digits;
    }
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && is_digit(word[i])) {
            ++i;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so a lone point has none.
    if (digits == 0) {
        return false;
    }
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < word.size() && is_digit(word[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return false;
        }
    }
    return i == word.size();
}

} // namespace

std::optional<float> read_float(std::string_view word) {
    if (!is_float_syntax(word)) {
        return std::nullopt;
    }
    // The syntax is checked above; strtof rounds correctly to nearest and overflows to an
    // infinity, which is what the format asks for.
    const std::string copy(word);
    // strtof needs a NUL-terminated string, hence the copy. Its end pointer is not needed because
    // the syntax check covered the whole word.
    return std::strtof(copy.c_str(), nullptr);
}

ValueResult<bool> parse_bool(std::string_view word, std::string_view label, std::size_t line) {
    // Words are matched exactly, so 'On' or 'TRUE' is an error.
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        return true;
    }
    // An empty word reads as false.
    if (word.empty() || word == "0" || word == "no" || word == "off" || word == "false") {
        return false;
    }
    return unexpected(fail(line, fmt::format("invalid bool for {}: '{}'", label, word)));
}

ValueResult<float> parse_float(std::string_view word, std::string_view label, std::size_t line) {
    if (auto value = read_float(word)) {
        return *value;
    }
    return unexpected(fail(line, fmt::format("invalid number for {}: '{}'", label, word)));
}

ValueResult<float> parse_next_float(text::Words &words, std::string_view label, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return unexpected(fail(line, fmt::format("{} needs a value", label)));
    }
    return parse_float(*word, label, line);
}

// Differs from parse_next_float only in the missing-word message, which names the effect.
ValueResult<float> take_float(text::Words &words, std::string_view label,
                              std::string_view effect_name, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return unexpected(fail(line, fmt::format("effect '{}' missing {}", effect_name, label)));
    }
    return parse_float(*word, label, line);
}

ValueResult<float> parse_finite_float(std::string_view word, std::string_view label,
                                      std::size_t line) {
    // read_float turns a word such as 1e39 into an infinity, so isfinite also refuses values too
    // large for a float.
    if (auto value = read_float(word); value && std::isfinite(*value)) {
        return *value;
    }
    return unexpected(fail(line, fmt::format("invalid number for {}: '{}'", label, word)));
}

ValueResult<float> parse_next_finite_float(text::Words &words, std::string_view label,
                                           std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return unexpected(fail(line, fmt::format("{} needs a value", label)));
    }
    return parse_finite_float(*word, label, line);
}

ValueResult<float> take_finite_float(text::Words &words, std::string_view label,
                                     std::string_view effect_name, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return unexpected(fail(line, fmt::format("effect '{}' missing {}", effect_name, label)));
    }
    return parse_finite_float(*word, label, line);
}

// Accepts 1 through 4294967295 with an optional '+'; '', '+', '0' and '-1' fail.
ValueResult<std::uint32_t> parse_positive(std::string_view word, std::string_view label,
                                          std::size_t line) {
    const auto bad = [&] {
        return unexpected(
            fail(line, fmt::format("invalid positive integer for {}: '{}'", label, word)));
    };
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return bad();
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) {
            return bad();
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The check after each digit keeps value at or below 2^32 - 1 before the next multiply, so
        // the 64-bit product never overflows.
        if (value > 0xFFFFFFFFull) {
            return bad();
        }
    }
    // Leading zeros are allowed: '007' reads as 7, while '000' fails here.
    if (value == 0) {
        return bad();
    }
    return static_cast<std::uint32_t>(value);
}

// Splits at the first slash only. '3/2' gives 1.5, while '1/2/3' fails because '2/3' is not a
// float word.
ValueResult<float> parse_ratio(std::string_view word, std::size_t line) {
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos) {
        return parse_float(word, "ratio", line);
    }
    auto numerator = parse_float(word.substr(0, slash), "ratio numerator", line);
    if (!numerator) {
        return numerator;
    }
    auto denominator = parse_float(word.substr(slash + 1), "ratio denominator", line);
    if (!denominator) {
        return denominator;
    }
    // A denominator of -0 also compares equal to zero and is refused.
    if (*denominator == 0.0f) {
        return unexpected(fail(line, "ratio has zero denominator"));
    }
    return *numerator / *denominator;
}

// Keywords are case-sensitive; 'linear' sets neither flag and 'ease' sets both.
std::optional<Curve> curve_keyword(std::string_view word) {
    if (word == "linear") {
        return Curve{false, false};
    }
    if (word == "ease-in") {
        return Curve{true, false};
    }
    if (word == "ease-out") {
        return Curve{false, true};
    }
    if (word == "ease") {
        return Curve{true, true};
    }
    return std::nullopt;
}

ValueResult<Curve> parse_curve(std::string_view word, std::size_t line) {
    if (auto curve = curve_keyword(word)) {
        return *curve;
    }
    return unexpected(
        fail(line,
             fmt::format("unknown curve '{}' (expected linear, ease-in, ease-out or ease)", word)));
}

// Peeks first so that a word that is not a curve stays for the caller's next read.
std::optional<Curve> curve_token(text::Words &words) {
    const auto word = words.peek();
    if (!word) {
        return std::nullopt;
    }
    auto curve = curve_keyword(*word);
    if (curve) {
        words.next();
    }
    return curve;
}

ValueResult<Envelope> parse_envelope(std::string_view duration,
                                     std::optional<std::string_view> curve, std::size_t line) {
    auto seconds = parse_float(duration, "duration", line);
    if (!seconds) {
        return unexpected(std::move(seconds).error());
    }
    // A missing curve word leaves Curve::ease(). The duration is any float read_float accepts,
    // sign and finiteness unchecked.
    Envelope envelope{*seconds, Curve::ease()};
    if (curve) {
        auto parsed = parse_curve(*curve, line);
        if (!parsed) {
            return unexpected(std::move(parsed).error());
        }
        envelope.curve = *parsed;
    }
    return envelope;
}

// Only an '@' followed by an ASCII letter starts a directive, so '@1' or a final '@' stays in the
// previous directive's text, and text before the first such '@' is dropped. For 'a @vol 3 @pan -1'
// this yields 'vol 3' and 'pan -1'.
std::vector<std::string_view> split_directives(std::string_view line) {
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '@' && is_letter(line[i + 1])) {
            points.push_back(i);
        }
    }
    std::vector<std::string_view> directives;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const std::size_t start = points[k] + 1;
        const std::size_t end = k + 1 < points.size() ? points[k + 1] : line.size();
        const std::string_view directive = text::trim(line.substr(start, end - start));
        if (!directive.empty()) {
            directives.push_back(directive);
        }
    }
    return directives;
}

// With no white space the whole text is the keyword and the argument is empty: 'mute' gives
// ('mute', '').
std::pair<std::string_view, std::string_view> split_keyword(std::string_view directive) {
    const std::size_t space = text::find_white_space(directive);
    if (space == std::string_view::npos) {
        return {directive, {}};
    }
    return {directive.substr(0, space), text::trim(directive.substr(space))};
}

// Appends words, each after one space, until the text ends in '"', then drops that quote. For
// first 'hello' and next words 'big' and 'world"', the result is 'hello big world'. An empty first
// means the quote stood alone, so at least one more word is read.
ValueResult<std::string> read_quoted(std::string_view first, text::Words &words, std::size_t line) {
    std::string quoted(first);
    while (quoted.empty() || quoted.back() != '"') {
        const auto word = words.next();
        if (!word) {
            return unexpected(fail(line, "unterminated note text (missing '\"')"));
        }
        quoted += ' ';
        quoted += *word;
    }
    quoted.pop_back();
    return quoted;
}

// Reads offsets until the word 'rate', then one rate: '0 4 7 rate 8' gives offsets 0, 4, 7 and
// rate 8.
ValueResult<Arpeggio> parse_arpeggio(std::string_view first, text::Words &words, std::size_t line) {
    const std::string_view needs_rate = "arpeggio needs 'rate <steps per second>'";
    Arpeggio arpeggio;
    auto offset = parse_float(first, "arpeggio offset", line);
    if (!offset) {
        return unexpected(std::move(offset).error());
    }
    arpeggio.offsets.push_back(*offset);
    while (true) {
        const auto word = words.next();
        if (!word) {
            return unexpected(fail(line, std::string(needs_rate)));
        }
        if (*word == "rate") {
            break;
        }
        auto more = parse_float(*word, "arpeggio offset", line);
        if (!more) {
            return unexpected(std::move(more).error());
        }
        arpeggio.offsets.push_back(*more);
    }
    const auto rate_word = words.next();
    if (!rate_word) {
        return unexpected(fail(line, "arpeggio rate needs a value"));
    }
    auto rate = parse_float(*rate_word, "arpeggio rate", line);
    if (!rate) {
        return unexpected(std::move(rate).error());
    }
    // A zero or negative rate is reported with the same message as a missing 'rate'.
    if (*rate <= 0.0f) {
        return unexpected(fail(line, std::string(needs_rate)));
    }
    arpeggio.rate = *rate;
    return arpeggio;
}

} // namespace tunelet::track::format
