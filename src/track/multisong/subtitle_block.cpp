/*
 * Parses a subtitle block, in which each non-blank line becomes one subtitle made of a beat and a
 * text. The track comes back sorted by beat. parse_subtitle_line splits a line at its first white
 * space and reads the leading word as a float. parse_subtitle_track trims each line and counts
 * lines from 1, blank ones included, so that an error names the line's place in the block. It
 * turns a line error into the container's error type.
 */
#include "track/multisong/subtitle_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/total_order.hpp"

#include <algorithm>

namespace tunelet::track::multisong {

format::ValueResult<song::Subtitle> parse_subtitle_line(std::string_view line_text,
                                                        std::size_t line) {
    const std::size_t space = text::find_white_space(line_text);
    const std::string_view beat_word = line_text.substr(0, space);
    const std::string_view text =
        space == std::string_view::npos ? std::string_view{} : text::trim(line_text.substr(space));
    auto beat = format::parse_float(beat_word, "subtitle beat", line);
    if (!beat) {
        return unexpected(std::move(beat).error());
    }
    return song::Subtitle{std::string(text), *beat};
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Subtitle;
using song::SubtitleTrack;

Result<SubtitleTrack, document::ParseError>
parse_subtitle_track(const std::vector<std::string> &lines) {
    SubtitleTrack track;
    std::size_t line = 0;
    for (const std::string &raw : lines) {
        // The count rises before the blank check, so the numbers in errors match the line
        // positions in the block.
        ++line;
        const std::string_view trimmed = text::trim(raw);
        if (trimmed.empty()) {
            continue;
        }
        auto subtitle = track::multisong::parse_subtitle_line(trimmed, line);
        if (!subtitle) {
            return unexpected(track::format::to_container(std::move(subtitle).error()));
        }
        track.subtitles.push_back(std::move(*subtitle));
    }
    // stable_sort keeps subtitles that share a beat in the order they were written.
    std::stable_sort(track.subtitles.begin(), track.subtitles.end(),
                     [](const Subtitle &a, const Subtitle &b) {
                         return track::format::total_order_less(a.beat, b.beat);
                     });
    return track;
}

} // namespace tunelet::track::multisong
