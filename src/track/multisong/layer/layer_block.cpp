/*
 * Parses a layer block body line by line into a Layer. Lines starting with "@" carry one or more
 * directives that set layer fields through apply_layer_directive. Unindented lines are clip lines
 * that add a note, motif or subtrack, and indented lines modify the clip added most recently,
 * which LastClip locates. Errors from the format helpers are converted to container errors. After
 * the pass, notes are stable-sorted by start.
 */
#include "track/multisong/layer/layer_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/total_order.hpp"
#include "track/multisong/effect_line.hpp"
#include "track/multisong/layer/clip_line.hpp"
#include "track/multisong/layer/note_options.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tunelet::track::multisong {

using format::ParseError;
using format::ValueResult;

namespace {

Unexpected<ParseError> fail(std::size_t line, std::string message) {
    return unexpected(ParseError::at(line, std::move(message)));
}

// Parses "loop <length> [skip <value>]" and writes both fields only once the whole argument checks
// out, so a failing line leaves the layer unchanged. "loop 16 skip 4" sets loop 16 and skip 4,
// while "loop 16" resets skip to 0.
ValueResult<void> apply_loop(song::Layer &layer, std::string_view argument, std::size_t line) {
    text::Words words(argument);
    const auto length_word = words.next();
    if (!length_word) {
        return fail(line, "loop needs a length");
    }
    auto length = format::parse_float(*length_word, "loop", line);
    if (!length) {
        return unexpected(std::move(length).error());
    }
    float skip = 0.0f;
    if (const auto second = words.next()) {
        if (*second != "skip") {
            return fail(line, fmt::format("unexpected loop token '{}'", *second));
        }
        const auto skip_word = words.next();
        if (!skip_word) {
            return fail(line, "loop skip needs a value");
        }
        auto value = format::parse_float(*skip_word, "skip", line);
        if (!value) {
            return unexpected(std::move(value).error());
        }
        if (words.next()) {
            return fail(line, "extra tokens after loop skip");
        }
        skip = *value;
    }
    layer.loop = *length;
    layer.loop_skip = skip;
    return {};
}

// Takes either a fixed volume or a binding to a named parameter, with an optional scale that
// defaults to 1.
ValueResult<void> apply_volume(song::Layer &layer, std::string_view argument, std::size_t line) {
    text::Words words(argument);
    const auto first = words.next();
    if (!first) {
        return fail(line, "@volume needs a value or 'param <name>'");
    }
    if (*first == "param") {
        const auto param = words.next();
        if (!param) {
            return fail(line, "@volume param needs a parameter name");
        }
        float scale = 1.0f;
        if (const auto scale_word = words.next()) {
            auto value = format::parse_finite_float(*scale_word, "volume scale", line);
            if (!value) {
                return unexpected(std::move(value).error());
            }
            scale = *value;
        }
        // A binding leaves the earlier fixed volume as it is and records the directive's line.
        layer.volume_binding = song::VolumeBinding{std::string(*param), scale, line};
        return {};
    }
    auto volume = format::parse_finite_float(*first, "volume", line);
    if (!volume) {
        return unexpected(std::move(volume).error());
    }
    // A fixed volume drops any earlier binding.
    layer.volume = *volume;
    layer.volume_binding.reset();
    return {};
}

// Writes the field only on success, so a bad value leaves the old one in place.
ValueResult<void> set_float(float &field, std::string_view argument, std::string_view label,
                            std::size_t line) {
    auto value = format::parse_float(argument, label, line);
    if (!value) {
        return unexpected(std::move(value).error());
    }
    field = *value;
    return {};
}

ValueResult<void> set_bool(bool &field, std::string_view argument, std::string_view label,
                           std::size_t line) {
    auto value = format::parse_bool(argument, label, line);
    if (!value) {
        return unexpected(std::move(value).error());
    }
    field = *value;
    return {};
}

} // namespace

ValueResult<void> apply_layer_directive(song::Layer &layer, std::string_view keyword,
                                        std::string_view argument, std::size_t line) {
    // Keywords match exactly. A repeated directive overwrites the earlier value, except effect,
    // which appends.
    if (keyword == "pan") {
        return set_float(layer.pan, argument, "pan", line);
    }
    if (keyword == "mute") {
        return set_bool(layer.mute, argument, "mute", line);
    }
    if (keyword == "solo") {
        return set_bool(layer.solo, argument, "solo", line);
    }
    if (keyword == "root") {
        return set_float(layer.root, argument, "root", line);
    }
    if (keyword == "loop") {
        return apply_loop(layer, argument, line);
    }
    if (keyword == "volume") {
        return apply_volume(layer, argument, line);
    }
    if (keyword == "effect") {
        auto effect = parse_effect(argument, line);
        if (!effect) {
            return unexpected(std::move(effect).error());
        }
        layer.effects.push_back(std::move(*effect));
        // effect_lines stays parallel to effects, so the same index gives an effect's source line.
        layer.effect_lines.push_back(line);
        return {};
    }
    if (keyword == "tuning") {
        // The tuning name is the whole argument text, stored unparsed.
        layer.tuning = std::string(argument);
        return {};
    }
    return fail(line, fmt::format("unknown layer directive '{}'", keyword));
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Layer;
using song::LayerBodyError;
using song::Note;

namespace {

document::ParseError body_error(std::size_t line, LayerBodyError::Kind kind) {
    return document::ParseError{document::AtLine{box_error(LayerBodyError{kind}), line}};
}

// The record the last clip line added; indented lines refer to it.
struct LastClip {
    // Names the array that index points into. The index stays valid because clips are only
    // appended during the loop and notes are sorted only after it.
    track::multisong::ClipKind kind;
    std::size_t index;
};

Result<void, document::ParseError> apply_indented(Layer &layer, const std::optional<LastClip> &last,
                                                  std::string_view trimmed, std::size_t line) {
    using track::multisong::ClipKind;
    // The first word decides where the line goes; an empty view matches none of the keywords.
    const std::string_view first = text::Words(trimmed).next().value_or(std::string_view{});
    track::format::ValueResult<void> applied;
    // Pitch and volume curves apply only to notes. Any other indented line goes to the last motif
    // or subtrack as an override, so an indented "pitch" after a motif line is an error.
    if (first == "pitch" || first == "volume") {
        if (!last || last->kind != ClipKind::Note) {
            return unexpected(body_error(line, LayerBodyError::Kind::CurveWithoutNote));
        }
        applied = track::multisong::apply_note_curve(layer.notes[last->index], trimmed, line);
    } else if (last && last->kind == ClipKind::Motif) {
        applied =
            track::multisong::apply_placement_override(layer.motifs[last->index], trimmed, line);
    } else if (last && last->kind == ClipKind::Subtrack) {
        applied =
            track::multisong::apply_placement_override(layer.subtracks[last->index], trimmed, line);
    } else {
        return unexpected(body_error(line, LayerBodyError::Kind::OverrideWithoutPlacement));
    }
    if (!applied) {
        return unexpected(track::format::to_container(std::move(applied).error()));
    }
    return {};
}

// Used right after add_clip_line to turn the grown array's size into the new clip's index.
std::size_t clip_count(const Layer &layer, track::multisong::ClipKind kind) {
    switch (kind) {
    case track::multisong::ClipKind::Note:
        return layer.notes.size();
    case track::multisong::ClipKind::Motif:
        return layer.motifs.size();
    case track::multisong::ClipKind::Subtrack:
        return layer.subtracks.size();
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

} // namespace

Result<Layer, document::ParseError> parse_layer(const std::vector<std::string> &lines) {
    Layer layer;
    std::optional<LastClip> last;
    // Every body line is counted, blank ones included, so line numbers start at 1 on the first
    // body line.
    std::size_t line = 0;
    for (const std::string &raw : lines) {
        ++line;
        // Indentation is tested on the raw line, because trimming removes it.
        const bool indented = raw.starts_with(' ') || raw.starts_with('\t');
        const std::string_view trimmed = text::trim(raw);
        if (trimmed.empty()) {
            continue;
        }
        // Directives are recognised before indentation is checked, so an indented "@" line is
        // still a directive line.
        if (trimmed.starts_with('@')) {
            // Directive lines leave the last clip alone: an indented line after one still
            // belongs to the clip line above it.
            for (const std::string_view directive : track::format::split_directives(trimmed)) {
                const auto [keyword, argument] = track::format::split_keyword(directive);
                auto applied =
                    track::multisong::apply_layer_directive(layer, keyword, argument, line);
                if (!applied) {
                    return unexpected(track::format::to_container(std::move(applied).error()));
                }
            }
            continue;
        }
        if (indented) {
            if (auto applied = apply_indented(layer, last, trimmed, line); !applied) {
                return unexpected(std::move(applied).error());
            }
            continue;
        }
        auto kind = track::multisong::add_clip_line(layer, trimmed, line);
        if (!kind) {
            return unexpected(track::format::to_container(std::move(kind).error()));
        }
        // The third note added, for example, gives LastClip{Note, 2}.
        last = LastClip{*kind, clip_count(layer, *kind) - 1};
    }
    // The sort runs only after every line is read, because indented lines address notes by the
    // index at which they were added. stable_sort keeps notes with equal starts in file order.
    std::stable_sort(layer.notes.begin(), layer.notes.end(), [](const Note &a, const Note &b) {
        return track::format::total_order_less(a.start, b.start);
    });
    return layer;
}

} // namespace tunelet::track::multisong
