/*
 * Reads a motif block one line at a time. An unindented line is a note, 'start pitch duration'
 * followed by note options. An indented 'pitch' or 'volume' line sets a curve on the most recent
 * note. Blank lines are skipped, line numbers count from 1 within the block and include blank
 * lines, and the first error ends the parse.
 */
#include "track/multisong/motif/motif_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "song/motif.hpp"
#include "track/multisong/layer/note_options.hpp"

namespace tunelet::track::multisong {

using format::ParseError;
using format::ValueResult;

namespace {

// Takes the next word as a float. `missing` is the message when no word remains, and `label` names
// the value in parse_float's errors.
ValueResult<float> required_float(text::Words &words, std::string_view missing,
                                  std::string_view label, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return unexpected(ParseError::at(line, std::string(missing)));
    }
    return format::parse_float(*word, label, line);
}

} // namespace

ValueResult<song::Note> parse_motif_note(std::string_view line_text, std::size_t line) {
    text::Words words(line_text);
    auto start = required_float(words, "motif note needs start", "start", line);
    if (!start) {
        return unexpected(std::move(start).error());
    }
    auto pitch = required_float(words, "motif note needs pitch", "pitch", line);
    if (!pitch) {
        return unexpected(std::move(pitch).error());
    }
    auto duration = required_float(words, "motif note needs duration", "duration", line);
    if (!duration) {
        return unexpected(std::move(duration).error());
    }
    auto options = parse_note_options(words, line);
    if (!options) {
        return unexpected(std::move(options).error());
    }
    return song::Note::with_options({}, *start, *pitch, *duration, std::move(*options));
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Motif;
using song::MotifBodyError;

namespace {

document::ParseError body_error(std::size_t line, MotifBodyError::Kind kind) {
    return document::ParseError{document::AtLine{box_error(MotifBodyError{kind}), line}};
}

} // namespace

Result<Motif, document::ParseError> parse_motif(const std::vector<std::string> &lines) {
    Motif motif;
    std::size_t line = 0;
    for (const std::string &raw : lines) {
        ++line;
        // Indentation is tested on the raw line because trimming removes it.
        const bool indented = raw.starts_with(' ') || raw.starts_with('\t');
        const std::string_view trimmed = text::trim(raw);
        if (trimmed.empty()) {
            continue;
        }
        if (indented) {
            const auto first = text::Words(trimmed).next();
            if (first != "pitch" && first != "volume") {
                return unexpected(body_error(line, MotifBodyError::Kind::NonCurveIndent));
            }
            if (motif.notes.empty()) {
                return unexpected(body_error(line, MotifBodyError::Kind::CurveWithoutNote));
            }
            auto applied = track::multisong::apply_note_curve(motif.notes.back(), trimmed, line);
            if (!applied) {
                // to_container converts the value-level error into the document error type that
                // the block result uses.
                return unexpected(track::format::to_container(std::move(applied).error()));
            }
            continue;
        }
        // Note options run to the end of the line, so no words can follow them.
        auto note = track::multisong::parse_motif_note(trimmed, line);
        if (!note) {
            return unexpected(track::format::to_container(std::move(note).error()));
        }
        motif.notes.push_back(std::move(*note));
    }
    return motif;
}

} // namespace tunelet::track::multisong
