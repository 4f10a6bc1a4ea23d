/*
 * Holds parsing helpers for a text format, each reporting failure as a `ParseError` carrying the
 * line. `is_audio_filename` matches a name's last extension against four audio types, ignoring
 * ASCII case. `parse_index` reads an unsigned decimal with an optional plus sign, rejecting
 * overflow. `parse_wave_points` splits comma-separated envelope points of two or three words each.
 */
#include "track/format/clip_values.hpp"

#include <fmt/format.h>

#include <limits>

namespace tunelet::track::format {

namespace {

// Only A to Z are folded; other bytes, including non-ASCII ones, compare as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `word` is folded, so `lower` must already be lowercase.
bool equals_ascii_lower(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(word[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_audio_filename(std::string_view name) {
    // The last dot decides, so "a.b.MP3" matches, while "song." (empty extension) and a name with
    // no dot do not.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    return equals_ascii_lower(extension, "wav") || equals_ascii_lower(extension, "mp3") ||
           equals_ascii_lower(extension, "ogg") || equals_ascii_lower(extension, "flac");
}

ValueResult<std::size_t> parse_index(std::string_view word, std::size_t line,
                                     std::string_view label) {
    static_assert(std::numeric_limits<std::size_t>::max() == 0xFFFFFFFFFFFFFFFFull);
    const auto bad = [&] {
        return unexpected(
            ParseError::at(line, fmt::format("invalid index for {}: '{}'", label, word)));
    };
    std::string_view digits = word;
    // One plus sign is accepted; a minus sign fails as a non-digit, and "+" alone leaves nothing
    // and fails.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return bad();
    }
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return bad();
        }
        const auto digit = static_cast<std::size_t>(c - '0');
        // Holds exactly when value * 10 + digit would exceed max: at value 1844674407370955161,
        // digit 5 gives max itself, but digit 6 fails because (max - 6) / 10 is
        // 1844674407370955160.
        if (value > (max - digit) / 10) {
            return bad();
        }
        value = value * 10 + digit;
    }
    return value;
}

ValueResult<std::vector<WavePoint>> parse_wave_points(std::string_view text, std::size_t line) {
    std::vector<WavePoint> points;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = text.find(',', begin);
        // An empty piece, from a trailing comma or empty text, fails the word check below.
        const std::string_view piece =
            text.substr(begin, comma == std::string_view::npos ? text.npos : comma - begin);
        // Checked before parsing, so the point after the limit fails whatever it holds.
        if (points.size() == k_max_curve_points) {
            return unexpected(ParseError::at(
                line, fmt::format("too many envelope points (at most {})", k_max_curve_points)));
        }
        text::Words words(piece);
        const auto x_word = words.next();
        const auto y_word = words.next();
        const auto curve_word = words.next();
        // Two or three words are required; a fourth is rejected.
        if (!x_word || !y_word || words.next()) {
            return unexpected(ParseError::at(line, "envelope point needs '<x> <y> [curve]'"));
        }
        auto x = parse_float(*x_word, "envelope x", line);
        if (!x) {
            return unexpected(std::move(x).error());
        }
        auto y = parse_float(*y_word, "envelope y", line);
        if (!y) {
            return unexpected(std::move(y).error());
        }
        WavePoint point{*x, *y, Curve::ease()};
        if (curve_word) {
            auto curve = parse_curve(*curve_word, line);
            if (!curve) {
                return unexpected(std::move(curve).error());
            }
            point.curve = *curve;
        }
        points.push_back(point);
        if (comma == std::string_view::npos) {
            return points;
        }
        begin = comma + 1;
    }
}

} // namespace tunelet::track::format
