/*
 * Parses one clip line of a layer block and appends the result to the layer. The first word
 * chooses the form: "motif" and "subtrack" start placements that share trailing transpose and
 * tuning options, and any other word is a sound name for a note with start, pitch, duration and
 * note options. parse_track_line only builds the variant. add_clip_line pushes it onto the
 * matching array and reports which one, so its caller can locate the clip it just added.
 */
#include "track/multisong/layer/clip_line.hpp"

#include "track/format/clip_values.hpp"
#include "track/multisong/layer/note_options.hpp"

#include <fmt/format.h>

namespace tunelet::track::multisong {

using format::ParseError;
using format::ValueResult;

namespace {

// Every error here carries the block line passed in by the caller.
Unexpected<ParseError> fail(std::size_t line, std::string message) {
    return unexpected(ParseError::at(line, std::move(message)));
}

// The next word read as a float with that label, or `missing` when there is none.
ValueResult<float> required_float(text::Words &words, std::string_view missing,
                                  std::string_view label, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return fail(line, std::string(missing));
    }
    // A word that is present but fails to parse is reported under `label`, separately from the
    // `missing` message.
    return format::parse_float(*word, label, line);
}

// The "transpose" and "tuning" options that both placements share; later ones win.
template <class Instance>
ValueResult<void> read_placement_options(Instance &instance, text::Words &words,
                                         std::string_view kind, std::size_t line) {
    // Options may come in any order and may repeat, with each repeat overwriting the earlier
    // value. Any other word stops parsing with an error naming the placement kind.
    while (const auto word = words.next()) {
        if (*word == "transpose") {
            auto transpose = format::parse_next_float(words, "transpose", line);
            if (!transpose) {
                return unexpected(std::move(transpose).error());
            }
            instance.transpose = *transpose;
        } else if (*word == "tuning") {
            const auto name = words.next();
            if (!name) {
                return fail(line, "tuning needs a name");
            }
            instance.tuning = std::string(*name);
        } else {
            return fail(line, fmt::format("unexpected {} token '{}'", kind, *word));
        }
    }
    return {};
}

// Words come in a fixed order, name, start, sound, then options: "motif riff 4 lead transpose 2"
// places riff at 4 with sound lead, transposed by 2.
ValueResult<TrackLine> parse_motif_placement(text::Words &words, std::size_t line) {
    song::MotifInstance instance;
    const auto name = words.next();
    if (!name) {
        return fail(line, "motif needs a name");
    }
    instance.name = std::string(*name);
    auto start = required_float(words, "motif needs start", "start", line);
    if (!start) {
        return unexpected(std::move(start).error());
    }
    instance.start = *start;
    const auto sound = words.next();
    if (!sound) {
        return fail(line, "motif needs a sound");
    }
    instance.sound = std::string(*sound);
    if (auto options = read_placement_options(instance, words, "motif", line); !options) {
        return unexpected(std::move(options).error());
    }
    return TrackLine{std::move(instance)};
}

ValueResult<TrackLine> parse_subtrack_placement(text::Words &words, std::size_t line) {
    song::SubtrackInstance instance;
    const auto name = words.next();
    if (!name) {
        return fail(line, "subtrack needs a name");
    }
    instance.name = std::string(*name);
    auto start = required_float(words, "subtrack needs start", "start", line);
    if (!start) {
        return unexpected(std::move(start).error());
    }
    instance.start = *start;
    // The target is optional. The next word counts as a target only if it is not an option
    // keyword, so "subtrack drums 8 transpose 3" has no target. When the word is an option, peek
    // leaves it in place for the option loop.
    if (const auto target = words.peek(); target && *target != "transpose" && *target != "tuning") {
        instance.target = std::string(*target);
        words.next();
    }
    if (auto options = read_placement_options(instance, words, "subtrack", line); !options) {
        return unexpected(std::move(options).error());
    }
    return TrackLine{std::move(instance)};
}

ValueResult<TrackLine> parse_note(std::string_view sound, text::Words &words, std::size_t line) {
    // A sound word that looks like an audio filename is refused, with a message pointing to the
    // sampler form.
    if (format::is_audio_filename(sound)) {
        return fail(line, fmt::format("audio clips were replaced by sampler sounds: define "
                                      "'<name>: sample \"{}\"' under '# Sounds' and place it as "
                                      "a note",
                                      sound));
    }
    // Start, pitch and duration are required, in that order: "kick 0 36 0.5" is sound kick at
    // start 0, pitch 36 and duration 0.5.
    auto start = required_float(words, "note needs start", "start", line);
    if (!start) {
        return unexpected(std::move(start).error());
    }
    auto pitch = required_float(words, "note needs pitch", "pitch", line);
    if (!pitch) {
        return unexpected(std::move(pitch).error());
    }
    auto duration = required_float(words, "note needs duration", "duration", line);
    if (!duration) {
        return unexpected(std::move(duration).error());
    }
    // Unlike placements, words after the three numbers are read by the note options, not by
    // read_placement_options.
    auto options = parse_note_options(words, line);
    if (!options) {
        return unexpected(std::move(options).error());
    }
    return TrackLine{song::Note::with_options(std::string(sound), *start, *pitch, *duration,
                                              std::move(*options))};
}

} // namespace

ValueResult<TrackLine> parse_track_line(std::string_view line_text, std::size_t line) {
    text::Words words(line_text);
    const auto first = words.next();
    if (!first) {
        return fail(line, "empty track line");
    }
    // Only these two exact words are keywords; any other first word is taken as a note's sound
    // name.
    if (*first == "motif") {
        return parse_motif_placement(words, line);
    }
    if (*first == "subtrack") {
        return parse_subtrack_placement(words, line);
    }
    return parse_note(*first, words, line);
}

ValueResult<ClipKind> add_clip_line(song::Layer &layer, std::string_view line_text,
                                    std::size_t line) {
    auto parsed = parse_track_line(line_text, line);
    if (!parsed) {
        return unexpected(std::move(parsed).error());
    }
    // There is one overload per TrackLine alternative, so std::visit will not compile if the
    // variant gains a type without one. Each overload moves the record into the layer.
    struct Append {
        song::Layer &layer;
        ClipKind operator()(song::Note &note) const {
            layer.notes.push_back(std::move(note));
            return ClipKind::Note;
        }
        ClipKind operator()(song::MotifInstance &instance) const {
            layer.motifs.push_back(std::move(instance));
            return ClipKind::Motif;
        }
        ClipKind operator()(song::SubtrackInstance &instance) const {
            layer.subtracks.push_back(std::move(instance));
            return ClipKind::Subtrack;
        }
    };
    // The returned kind tells the caller which array just grew, so that array's last element is
    // the new clip.
    return std::visit(Append{layer}, *parsed);
}

} // namespace tunelet::track::multisong
