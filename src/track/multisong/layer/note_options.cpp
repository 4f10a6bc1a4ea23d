/*
 * Parses what follows a clip line or sits under it and fills song note data. parse_note_options
 * reads keywords from a shared text::Words stream until it runs out, and each keyword fills one
 * NoteOptions field. apply_placement_override reads one indented line: a 'trim' line sets the
 * placement's trim, and a 'note' line goes to parse_note_override, which appends a NoteOverride.
 * Both instance overloads hand their own overrides and trim to the shared form. apply_note_curve
 * splits the keyword from its points and stores the curve on the note. Every error carries the
 * caller's line number, either through fail or unchanged from the format helpers.
 */
#include "track/multisong/layer/note_options.hpp"

#include "track/format/clip_values.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tunelet::track::multisong {

using base::Curve;
using format::ParseError;
using format::ValueResult;
using song::NoteOptions;
using song::NoteOverride;
using song::PointList;

namespace {

// Puts the caller's line number and message into the error alternative, so that all local failures
// report their location the same way.
Unexpected<ParseError> fail(std::size_t line, std::string message) {
    return unexpected(ParseError::at(line, std::move(message)));
}

// The words of a repeat count: an optional '+' and decimal digits within 32 bits. Counts past
// `k_max_repeat` are refused here because the renderer copies the note's curves once per
// repeat.
ValueResult<std::uint32_t> parse_repeat_count(std::string_view word, std::size_t line) {
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    // The digits are summed in 64 bits and checked after each one, so a 32-bit overflow is caught
    // before it can wrap. For example, '4294967296' fails on its last digit instead of becoming 0.
    std::uint64_t value = 0;
    // An empty word, or a lone '+', leaves no digits and is refused.
    bool valid = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) {
            valid = false;
            break;
        }
    }
    if (!valid) {
        return fail(line, fmt::format("invalid repeat count '{}'", word));
    }
    if (value > format::k_max_repeat) {
        return fail(line, fmt::format("repeat count '{}' is too large (at most {})", word,
                                      format::k_max_repeat));
    }
    return static_cast<std::uint32_t>(value);
}

// A ramp from `from` to `to` over the whole note, shaped by `curve`.
PointList ramp(float from, float to, Curve curve) {
    // The shaping curve goes on the starting point and the end point is linear. For example,
    // ramp(0, 2, ease) gives {0, 0, ease} and {1, 2, linear}.
    return PointList{{0.0f, from, curve}, {1.0f, to, Curve::linear()}};
}

} // namespace

// Each keyword branch takes its own arguments from `words`, so the loop resumes at the next
// keyword. A repeated keyword overwrites the earlier value, and any unknown word ends parsing with
// an error.
ValueResult<NoteOptions> parse_note_options(text::Words &words, std::size_t line) {
    NoteOptions options;
    while (const auto word = words.next()) {
        // A word that opens with a double quote starts text that read_quoted may continue over the
        // following words. One leading apostrophe inside the quotes is removed and recorded in
        // text_flag.
        if (word->starts_with('"')) {
            auto quoted = format::read_quoted(word->substr(1), words, line);
            if (!quoted) {
                return unexpected(std::move(quoted).error());
            }
            std::string_view text = *quoted;
            if (text.starts_with('\'')) {
                text.remove_prefix(1);
                options.text_flag = true;
            }
            options.text = std::string(text);
        } else if (*word == "glide") {
            const auto offset_word = words.next();
            if (!offset_word) {
                return fail(line, "glide needs an offset");
            }
            auto offset = format::parse_float(*offset_word, "glide", line);
            if (!offset) {
                return unexpected(std::move(offset).error());
            }
            const Curve curve = format::curve_token(words).value_or(Curve::ease());
            // An offset of zero stores an empty curve instead of a flat ramp. Otherwise pitch
            // moves from 0 to the offset: 'glide 2' with no curve token gives points (0, 0) and
            // (1, 2) shaped by ease.
            options.pitch_curve = *offset == 0.0f ? PointList{} : ramp(0.0f, *offset, curve);
        } else if (*word == "volume") {
            // Unlike glide, this helper reads the next word itself and accepts only finite
            // numbers.
            auto volume = format::parse_next_finite_float(words, "volume", line);
            if (!volume) {
                return unexpected(std::move(volume).error());
            }
            options.volume = *volume;
        } else if (*word == "vol-ramp") {
            const auto factor_word = words.next();
            if (!factor_word) {
                return fail(line, "vol-ramp needs a target factor");
            }
            auto factor = format::parse_finite_float(*factor_word, "vol-ramp", line);
            if (!factor) {
                return unexpected(std::move(factor).error());
            }
            const Curve curve = format::curve_token(words).value_or(Curve::ease());
            // A factor of exactly 1 means no change and leaves the curve empty. 'vol-ramp 0.5'
            // ramps from 1 down to 0.5.
            options.volume_curve = *factor == 1.0f ? PointList{} : ramp(1.0f, *factor, curve);
        } else if (*word == "arpeggio") {
            const auto first = words.next();
            if (!first) {
                return fail(line, "arpeggio needs an offset");
            }
            // The first offset is taken here so that a missing one gets its own message.
            // parse_arpeggio receives it together with the stream.
            auto arpeggio = format::parse_arpeggio(*first, words, line);
            if (!arpeggio) {
                return unexpected(std::move(arpeggio).error());
            }
            options.arpeggio = std::move(*arpeggio);
        } else if (*word == "repeat") {
            const auto count_word = words.next();
            if (!count_word) {
                return fail(line, "repeat needs a count");
            }
            auto count = parse_repeat_count(*count_word, line);
            if (!count) {
                return unexpected(std::move(count).error());
            }
            // A single count sets both repeats, so the pitch curve and the volume curve repeat
            // together.
            options.pitch_repeat = *count;
            options.volume_repeat = *count;
        } else {
            return fail(line, fmt::format("unexpected note token '{}'", *word));
        }
    }
    return options;
}

namespace {

// Reads '<index> field value ...'. Fields may come in any order, and a repeated field keeps its
// last value. The exception is 'pitch-curve', which takes the rest of the line and ends the loop.
ValueResult<NoteOverride> parse_note_override(text::Words &words, std::size_t line) {
    const auto index_word = words.next();
    if (!index_word) {
        return fail(line, "note override needs an index");
    }
    auto index = format::parse_index(*index_word, line, "note index");
    if (!index) {
        return unexpected(std::move(index).error());
    }
    NoteOverride override_;
    override_.index = *index;
    while (const auto field = words.next()) {
        // 'skip' is the only field that takes no value.
        if (*field == "skip") {
            override_.skip = true;
            continue;
        }
        if (*field == "pitch-curve") {
            // The points may be written with any spacing; they run to the end of the line.
            std::string joined;
            while (const auto rest = words.next()) {
                if (!joined.empty()) {
                    joined += ' ';
                }
                joined += *rest;
            }
            auto points = format::parse_wave_points(joined, line);
            if (!points) {
                return unexpected(std::move(points).error());
            }
            override_.pitch_curve = std::move(*points);
            break;
        }
        // The value word is required before the field name is matched. So an unknown field at the
        // end of the line reports a missing value, not an unknown field.
        const auto value = words.next();
        if (!value) {
            return fail(line, fmt::format("override '{}' needs a value", *field));
        }
        if (*field == "text") {
            if (!value->starts_with('"')) {
                return fail(line, "override text must be quoted");
            }
            auto quoted = format::read_quoted(value->substr(1), words, line);
            if (!quoted) {
                return unexpected(std::move(quoted).error());
            }
            const std::string_view text = *quoted;
            // All leading apostrophes are dropped here, not just one, and no flag is set. When the
            // text is only apostrophes, find_first_not_of returns npos, min clamps it to the size,
            // and the text becomes empty.
            override_.text =
                std::string(text.substr(std::min(text.size(), text.find_first_not_of('\''))));
            continue;
        }
        // The value is parsed as a number before the name is checked. So an unknown field with a
        // non-numeric value fails on the number.
        auto number = format::parse_float(*value, *field, line);
        if (!number) {
            return unexpected(std::move(number).error());
        }
        if (*field == "pitch") {
            override_.pitch = *number;
        } else if (*field == "start") {
            override_.start = *number;
        } else if (*field == "duration") {
            override_.duration = *number;
        } else if (*field == "glide") {
            override_.glide = *number;
        } else if (*field == "volume") {
            override_.volume = *number;
        } else {
            return fail(line, fmt::format("unknown override field '{}'", *field));
        }
    }
    return override_;
}

} // namespace

// The first word picks the form. A trim line replaces any earlier trim, while every note line
// appends another override, so two lines for the same index both stay in the list.
ValueResult<void> apply_placement_override(std::vector<NoteOverride> &overrides,
                                           std::optional<song::Trim> &trim,
                                           std::string_view line_text, std::size_t line) {
    text::Words words(line_text);
    const auto first = words.next();
    if (!first) {
        return fail(line, "empty placement override");
    }
    if (*first == "trim") {
        const auto from_word = words.next();
        const auto count_word = words.next();
        if (!from_word || !count_word) {
            return fail(line, "trim needs <from> <count>");
        }
        auto from = format::parse_index(*from_word, line, "trim from");
        if (!from) {
            return unexpected(std::move(from).error());
        }
        auto count = format::parse_index(*count_word, line, "trim count");
        if (!count) {
            return unexpected(std::move(count).error());
        }
        if (words.next()) {
            return fail(line, "trim takes only <from> <count>");
        }
        trim = song::Trim{*from, *count};
        return {};
    }
    if (*first == "note") {
        auto override_ = parse_note_override(words, line);
        if (!override_) {
            return unexpected(std::move(override_).error());
        }
        overrides.push_back(std::move(*override_));
        return {};
    }
    return fail(line, fmt::format("placement override must be 'note' or 'trim', got '{}'", *first));
}

// Both instance types hold overrides and trim under the same names, so each overload forwards to
// the shared form.
ValueResult<void> apply_placement_override(song::MotifInstance &instance,
                                           std::string_view line_text, std::size_t line) {
    return apply_placement_override(instance.overrides, instance.trim, line_text, line);
}

ValueResult<void> apply_placement_override(song::SubtrackInstance &instance,
                                           std::string_view line_text, std::size_t line) {
    return apply_placement_override(instance.overrides, instance.trim, line_text, line);
}

// Splits at the first white space, and the points text keeps its leading space. A keyword with
// nothing after it fails as missing points. The points are parsed before the keyword is checked,
// so an unknown keyword with bad points reports the points error.
ValueResult<void> apply_note_curve(song::Note &note, std::string_view line_text, std::size_t line) {
    const std::size_t space = text::find_white_space(line_text);
    if (space == std::string_view::npos) {
        return fail(line, "note curve needs points");
    }
    const std::string_view keyword = line_text.substr(0, space);
    auto points = format::parse_wave_points(line_text.substr(space), line);
    if (!points) {
        return unexpected(std::move(points).error());
    }
    if (keyword == "volume") {
        note.volume_curve = std::move(*points);
    } else if (keyword == "pitch") {
        song::set_pitch_curve(note, *points);
    } else {
        return fail(line, fmt::format("unknown note curve '{}'", keyword));
    }
    return {};
}

} // namespace tunelet::track::multisong
