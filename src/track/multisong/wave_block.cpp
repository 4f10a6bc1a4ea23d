/*
 * Parses a wave block into a list of vertices, one per non-blank line. Each vertex has an x in
 * 0..=1, a y and a curve. parse_wave hands each line the vertex before it, so parse_wave_point can
 * reject an x that goes backwards. Blank lines are skipped but still counted in the 1-based line
 * numbers given in errors.
 */
#include "track/multisong/wave_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/values.hpp"

namespace tunelet::track::multisong {

using format::ParseError;

Result<base::WavePoint, ParseError> parse_wave_point(const std::optional<base::WavePoint> &previous,
                                                     std::string_view line,
                                                     std::size_t line_number) {
    const std::vector<std::string_view> words = text::split_words(line);
    // A line needs two or three words; one word or four are both refused with the same message.
    if (words.size() != 2 && words.size() != 3) {
        return unexpected(
            ParseError::at(line_number, "wave vertex needs '<x> <y>' plus an optional curve"));
    }
    auto x = format::parse_float(words[0], "wave x", line_number);
    if (!x) {
        return unexpected(std::move(x).error());
    }
    auto y = format::parse_float(words[1], "wave y", line_number);
    if (!y) {
        return unexpected(std::move(y).error());
    }
    // The check is written as a negated range so that a NaN x, which fails every comparison, is
    // refused too.
    if (!(*x >= 0.0f && *x <= 1.0f)) {
        return unexpected(ParseError::at(line_number, "wave x must be within 0..=1"));
    }
    // An equal x is allowed, so successive vertices may share an x.
    if (previous && previous->x > *x) {
        return unexpected(
            ParseError::at(line_number, "wave vertices must run in non-decreasing x"));
    }
    // Without a third word the curve stays ease.
    base::WavePoint point{*x, *y, base::Curve::ease()};
    if (words.size() == 3) {
        auto curve = format::parse_curve(words[2], line_number);
        if (!curve) {
            return unexpected(std::move(curve).error());
        }
        point.curve = *curve;
    }
    return point;
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using base::WavePoint;
using song::Wave;

Result<Wave, document::ParseError> parse_wave(const std::vector<std::string> &lines) {
    Wave wave;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = text::trim(lines[i]);
        if (trimmed.empty()) {
            continue;
        }
        // Only the last accepted vertex is compared. That is enough, because each vertex was
        // checked against its own predecessor.
        std::optional<WavePoint> previous;
        if (!wave.points.empty()) {
            previous = wave.points.back();
        }
        auto point = track::multisong::parse_wave_point(previous, trimmed, i + 1);
        if (!point) {
            return unexpected(track::format::to_container(std::move(point).error()));
        }
        wave.points.push_back(*point);
    }
    return wave;
}

} // namespace tunelet::track::multisong
