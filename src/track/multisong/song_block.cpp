/*
 * Parses a song block, where every non-blank line must be an '@' directive. parse_song splits each
 * line into the directive word and its arguments. '@layer' lines are stored raw, and every other
 * directive goes through parse_song_directive into a SongDirective. apply then writes it into the
 * Song, tracking marker names to refuse duplicates. '@jump' and '@jump-at' share
 * parse_jump_clauses, which reads optional skip, tempo, via and if clauses in that fixed order.
 * Once every line is read, the markers are sorted by beat.
 */
#include "track/multisong/song_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/values.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <optional>
#include <unordered_set>

namespace tunelet::track::multisong {

using format::ParseError;
template <class T> using LineResult = Result<T, ParseError>;

namespace {

Unexpected<ParseError> fail(std::size_t line, std::string message) {
    return unexpected(ParseError::at(line, std::move(message)));
}

// An optional '+' and decimal digits only, at most 4294967295.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The value is checked after each digit in 64 bits, so '4294967296' is refused instead of
    // wrapping to 0.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// Used to refuse marker names that read_float would accept as a beat.
bool reads_as_number(std::string_view word) {
    return format::read_float(word).has_value();
}

// '@tempo param <name> [scale]' ties the tempo to a parameter, with a scale of 1 by default.
// Otherwise '@tempo <bpm> [end]' stores the ratio end/bpm; for example, '@tempo 120 180' gives bpm
// 120 and ratio 1.5.
LineResult<SongDirective> parse_tempo(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto first = words.next();
    if (!first) {
        return fail(line, "@tempo needs a value or 'param <name>'");
    }
    if (*first == "param") {
        const auto name = words.next();
        if (!name) {
            return fail(line, "@tempo param needs a parameter name");
        }
        float scale = 1.0f;
        if (const auto word = words.next()) {
            auto parsed = format::parse_float(*word, "tempo scale", line);
            if (!parsed) {
                return unexpected(std::move(parsed).error());
            }
            scale = *parsed;
        }
        return SongDirective{SongDirective::TempoParam{std::string(*name), scale}};
    }
    auto bpm = format::parse_float(*first, "tempo", line);
    if (!bpm) {
        return unexpected(std::move(bpm).error());
    }
    float ratio = 1.0f;
    // The end tempo is read only for a positive bpm, which also keeps the division away from zero.
    // For a bpm of 0 or below the ratio stays 1.
    if (*bpm > 0.0f) {
        if (const auto word = words.next()) {
            auto end = format::parse_float(*word, "end tempo", line);
            if (!end) {
                return unexpected(std::move(end).error());
            }
            ratio = *end / *bpm;
        }
    }
    return SongDirective{SongDirective::Tempo{*bpm, ratio}};
}

// The default is 0 when left out and must be finite when given. A third word is refused.
LineResult<SongDirective> parse_param(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto name = words.next();
    if (!name) {
        return fail(line, "@param needs a name");
    }
    float default_value = 0.0f;
    if (const auto word = words.next()) {
        auto parsed = format::parse_finite_float(*word, "param default", line);
        if (!parsed) {
            return unexpected(std::move(parsed).error());
        }
        default_value = *parsed;
    }
    if (!words.empty()) {
        return fail(line, "@param takes only <name> [default]");
    }
    return SongDirective{SongDirective::Param{std::string(*name), default_value}};
}

LineResult<SongDirective> parse_marker(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto beat_word = words.next();
    if (!beat_word) {
        return fail(line, "@marker needs a beat");
    }
    auto beat = format::parse_float(*beat_word, "marker beat", line);
    if (!beat) {
        return unexpected(std::move(beat).error());
    }
    const auto name = words.next();
    if (!name) {
        return fail(line, "@marker needs a name");
    }
    if (reads_as_number(*name)) {
        return fail(line, fmt::format("marker name '{}' is a number, which a jump target could "
                                      "not tell apart from a beat",
                                      *name));
    }
    return SongDirective{SongDirective::Marker{std::string(*name), *beat}};
}

// The target is taken as a plain word. The later clauses go to parse_jump_clauses, with 'jump' as
// the label in its messages.
LineResult<SongDirective> parse_jump(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto target = words.next();
    if (!target) {
        return fail(line, "@jump needs a target");
    }
    auto jump = parse_jump_clauses(words, line, "jump", std::string(*target));
    if (!jump) {
        return unexpected(std::move(jump).error());
    }
    return SongDirective{SongDirective::Jump{std::move(*jump)}};
}

// A position that read_float accepts is a beat, and any other word is a marker name. The number
// check in parse_marker keeps these two readings apart.
LineResult<SongDirective> parse_jump_at(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto position = words.next();
    if (!position) {
        return fail(line, "@jump-at needs a beat or marker name");
    }
    song::JumpPosition at;
    if (const auto beat = format::read_float(*position)) {
        at.kind = song::JumpPosition::Beat{*beat};
    } else {
        at.kind = song::JumpPosition::Marker{std::string(*position)};
    }
    const auto target = words.next();
    if (!target) {
        return fail(line, "@jump-at needs a target");
    }
    auto jump = parse_jump_clauses(words, line, "jump-at", std::string(*target));
    if (!jump) {
        return unexpected(std::move(jump).error());
    }
    return SongDirective{SongDirective::JumpAt{song::JumpAt{std::move(*jump), std::move(at)}}};
}

// Both numbers go through parse_positive. beat_unit is 4 when left out, and a third word is
// refused.
LineResult<SongDirective> parse_signature(std::string_view arguments, std::size_t line) {
    text::Words words(arguments);
    const auto beats_word = words.next();
    if (!beats_word) {
        return fail(line, "@signature needs <beats_per_bar> [beat_unit]");
    }
    auto beats_per_bar = format::parse_positive(*beats_word, "beats_per_bar", line);
    if (!beats_per_bar) {
        return unexpected(std::move(beats_per_bar).error());
    }
    std::uint32_t beat_unit = 4;
    if (const auto unit_word = words.next()) {
        auto parsed = format::parse_positive(*unit_word, "beat_unit", line);
        if (!parsed) {
            return unexpected(std::move(parsed).error());
        }
        beat_unit = *parsed;
    }
    if (!words.empty()) {
        return fail(line, "@signature takes only <beats_per_bar> [beat_unit]");
    }
    return SongDirective{SongDirective::Signature{*beats_per_bar, beat_unit}};
}

// Maps the six comparison operators. Any other word, such as '=' or '=<', gives none.
std::optional<song::Comparison> comparison_of(std::string_view word) {
    using song::Comparison;
    if (word == "<") {
        return Comparison::Less;
    }
    if (word == "<=") {
        return Comparison::LessOrEqual;
    }
    if (word == ">") {
        return Comparison::Greater;
    }
    if (word == ">=") {
        return Comparison::GreaterOrEqual;
    }
    if (word == "==") {
        return Comparison::Equal;
    }
    if (word == "!=") {
        return Comparison::NotEqual;
    }
    return std::nullopt;
}

// Reads '<source> <comparison> <value>'. The source is 'plays', 'random', or otherwise taken as a
// parameter name. The condition must end the line.
LineResult<song::JumpCondition> parse_condition(text::Words &words, std::size_t line) {
    const auto source_word = words.next();
    if (!source_word) {
        return fail(line, "condition needs a source");
    }
    song::ConditionSource source;
    if (*source_word == "plays") {
        source.kind = song::ConditionSource::Plays{};
    } else if (*source_word == "random") {
        source.kind = song::ConditionSource::Random{};
    } else {
        source.kind = song::ConditionSource::Param{std::string(*source_word)};
    }
    const auto comparison_word = words.next();
    if (!comparison_word) {
        return fail(line, "condition needs a comparison");
    }
    const auto comparison = comparison_of(*comparison_word);
    if (!comparison) {
        return fail(line, fmt::format("unknown comparison '{}'", *comparison_word));
    }
    const auto value_word = words.next();
    if (!value_word) {
        return fail(line, "condition needs a value");
    }
    float value = 0.0f;
    // 'plays' takes a whole number through read_unsigned, so 'plays >= 2.5' is refused. Param and
    // random values accept any number parse_float reads.
    if (std::holds_alternative<song::ConditionSource::Plays>(source.kind)) {
        const auto count = read_unsigned(*value_word);
        if (!count) {
            return fail(line,
                        fmt::format("plays condition needs a whole number, got '{}'", *value_word));
        }
        value = static_cast<float>(*count);
    } else {
        auto parsed = format::parse_float(*value_word, "condition value", line);
        if (!parsed) {
            return unexpected(std::move(parsed).error());
        }
        value = *parsed;
    }
    if (!words.empty()) {
        return fail(line, "extra tokens after condition");
    }
    return song::JumpCondition{std::move(source), *comparison, value};
}

// The multiplication sign, U+00D7, in UTF-8.
constexpr std::string_view k_times_sign = "\xC3\x97";

} // namespace

// Clauses are optional but must come in the order skip, tempo, via, if. Each stage peeks before it
// consumes, so a clause out of order falls through to the final check and fails as "expected
// 'if'". For example, the words '4 tempo *2 if plays < 3' give skip 4, a carry factor of 2, and a
// condition.
LineResult<song::Jump> parse_jump_clauses(text::Words &words, std::size_t line,
                                          std::string_view label, std::string target) {
    song::Jump jump;
    jump.target = std::move(target);

    auto word = words.peek();
    // Any first word that is not a clause keyword is read as the skip, so a misspelled keyword
    // fails as an invalid skip number.
    if (word && *word != "tempo" && *word != "via" && *word != "if") {
        words.next();
        auto skip = format::parse_float(*word, fmt::format("{} skip", label), line);
        if (!skip) {
            return unexpected(std::move(skip).error());
        }
        jump.skip = *skip;
        word = words.peek();
    }

    if (word && *word == "tempo") {
        words.next();
        const auto value = words.next();
        if (!value) {
            return fail(line, fmt::format("{} 'tempo' needs a value", label));
        }
        std::optional<std::string_view> factor;
        // A '*' or '×' prefix makes a Carry with the factor that follows it. A bare number makes a
        // Set.
        if (value->starts_with('*')) {
            factor = value->substr(1);
        } else if (value->starts_with(k_times_sign)) {
            factor = value->substr(k_times_sign.size());
        }
        if (factor) {
            auto parsed = format::parse_float(*factor, "jump tempo carry factor", line);
            if (!parsed) {
                return unexpected(std::move(parsed).error());
            }
            jump.tempo.kind = song::JumpTempo::Carry{*parsed};
        } else {
            auto parsed = format::parse_float(*value, "jump tempo", line);
            if (!parsed) {
                return unexpected(std::move(parsed).error());
            }
            jump.tempo.kind = song::JumpTempo::Set{*parsed};
        }
        word = words.peek();
    }

    if (word && *word == "via") {
        words.next();
        const auto motif = words.next();
        if (!motif) {
            return fail(line, fmt::format("{} 'via' needs a motif name", label));
        }
        // 'via' must be followed by exactly '<motif> sound <name>'.
        const auto sound_keyword = words.next();
        if (!sound_keyword) {
            return fail(line, fmt::format("{} 'via' needs 'sound <name>'", label));
        }
        if (*sound_keyword != "sound") {
            return fail(line, fmt::format("expected 'sound', got '{}'", *sound_keyword));
        }
        const auto sound = words.next();
        if (!sound) {
            return fail(line, fmt::format("{} 'via sound' needs a sound name", label));
        }
        jump.transition = song::JumpTransition{std::string(*motif), std::string(*sound)};
        word = words.peek();
    }

    // The clauses are done when the words run out. Any other remaining word that is not 'if' is an
    // error.
    if (!word) {
        return jump;
    }
    if (*word != "if") {
        return fail(line, fmt::format("expected 'if', got '{}'", *word));
    }
    words.next();
    auto condition = parse_condition(words, line);
    if (!condition) {
        return unexpected(std::move(condition).error());
    }
    jump.condition = std::move(*condition);
    return jump;
}

// Dispatches on the directive name without its '@'.
LineResult<SongDirective> parse_song_directive(std::string_view name, std::string_view arguments,
                                               std::size_t line) {
    if (name == "tempo") {
        return parse_tempo(arguments, line);
    }
    if (name == "param") {
        return parse_param(arguments, line);
    }
    if (name == "length") {
        auto beats = format::parse_float(arguments, "length", line);
        if (!beats) {
            return unexpected(std::move(beats).error());
        }
        return SongDirective{SongDirective::Length{*beats}};
    }
    if (name == "seed") {
        // read_unsigned reads the whole argument string, so '@seed 1 2' fails on the space.
        const auto seed = read_unsigned(arguments);
        if (!seed) {
            return fail(line, fmt::format("invalid seed '{}'", arguments));
        }
        return SongDirective{SongDirective::Seed{*seed}};
    }
    if (name == "marker") {
        return parse_marker(arguments, line);
    }
    if (name == "jump") {
        return parse_jump(arguments, line);
    }
    if (name == "jump-at") {
        return parse_jump_at(arguments, line);
    }
    if (name == "signature") {
        return parse_signature(arguments, line);
    }
    // '@import' is parsed here so that apply can give it its own message instead of 'unknown
    // global directive'.
    if (name == "import") {
        return SongDirective{SongDirective::Import{}};
    }
    return fail(line, fmt::format("unknown global directive '{}'", name));
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Marker;
using song::Signature;
using song::Song;
using song::TempoParam;

namespace {

// IEEE 754 totalOrder as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float value) {
    // For a negative float, bits >> 31 is all ones. Cast to unsigned and shifted right once, it
    // becomes 0x7FFFFFFF, so the XOR flips every bit except the sign and reverses the order of
    // negatives. Non-negative values keep their bits. For example, -1.0f (0xBF800000) becomes
    // 0xC07FFFFF, which sorts below -0.0f's key 0xFFFFFFFF, and that sorts below +0.0f's key 0.
    auto bits = std::bit_cast<std::int32_t>(value);
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

// Applies one directive line (body line `line`) to the song under construction. Only a repeated
// marker and an import can fail here; the message is returned.
std::optional<std::string> apply(Song &song, std::unordered_set<std::string> &marker_names,
                                 track::multisong::SongDirective &&directive, std::size_t line) {
    using D = track::multisong::SongDirective;
    return std::visit(
        [&](auto &&d) -> std::optional<std::string> {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, D::Tempo>) {
                // A plain '@tempo' clears any tempo param set by an earlier line. '@tempo param'
                // leaves bpm and ratio as they were.
                song.bpm = d.bpm;
                song.tempo_ratio = d.ratio;
                song.tempo_param.reset();
            } else if constexpr (std::is_same_v<T, D::TempoParam>) {
                song.tempo_param = TempoParam{std::move(d.name), d.scale, line};
            } else if constexpr (std::is_same_v<T, D::Length>) {
                song.length = d.beats;
            } else if constexpr (std::is_same_v<T, D::Signature>) {
                song.signature = Signature{d.beats_per_bar, d.beat_unit};
            } else if constexpr (std::is_same_v<T, D::Seed>) {
                song.seed = d.value;
            } else if constexpr (std::is_same_v<T, D::Jump>) {
                // Each jump keeps its body line number, and jumps stay in file order; jump-ats
                // work the same way.
                d.jump.line = line;
                song.jumps.push_back(std::move(d.jump));
            } else if constexpr (std::is_same_v<T, D::JumpAt>) {
                d.jump_at.line = line;
                song.jump_ats.push_back(std::move(d.jump_at));
            } else if constexpr (std::is_same_v<T, D::Marker>) {
                // A set rather than a scan keeps a block of many markers linear.
                if (!marker_names.insert(d.name).second) {
                    return fmt::format("marker '{}' is defined twice in this song", d.name);
                }
                song.markers.push_back(Marker{std::move(d.name), d.beat});
            } else if constexpr (std::is_same_v<T, D::Param>) {
                // A repeated '@param' for the same name replaces the default, unlike markers,
                // where a repeat is refused.
                song.params.insert_or_assign(std::move(d.name), d.default_value);
            } else {
                // Makes any new SongDirective alternative fail to compile until it is handled
                // above.
                static_assert(std::is_same_v<T, D::Import>);
                return std::string("'@import' belongs in the document header, not inside a song");
            }
            return std::nullopt;
        },
        std::move(directive.kind));
}

} // namespace

// Body lines are numbered from 1, and blank lines count.
Result<Song, document::ParseError> parse_song(const std::vector<std::string> &lines) {
    Song song;
    std::unordered_set<std::string> marker_names;
    std::size_t number = 0;
    for (const std::string &raw : lines) {
        ++number;
        const std::string_view line = text::trim(raw);
        if (line.empty()) {
            continue;
        }
        const std::size_t space = text::find_white_space(line);
        const std::string_view first = line.substr(0, space);
        const std::string_view arguments =
            space == std::string_view::npos ? std::string_view{} : text::trim(line.substr(space));
        // Only the first word is checked, so a bare '@' reaches parse_song_directive with an empty
        // name and fails there as unknown.
        if (!first.starts_with('@')) {
            return unexpected(document::ParseError::at_line(
                number, fmt::format("expected an '@' directive, got '{}'", first)));
        }
        if (first == "@layer") {
            // Layer arguments are kept unparsed, with the line number at the same index in
            // layer_lines, so the two vectors stay parallel.
            song.layers.emplace_back(arguments);
            song.layer_lines.push_back(number);
            continue;
        }
        auto directive = track::multisong::parse_song_directive(first.substr(1), arguments, number);
        if (!directive) {
            return unexpected(track::format::to_container(std::move(directive).error()));
        }
        if (auto failure = apply(song, marker_names, std::move(*directive), number)) {
            return unexpected(document::ParseError::at_line(number, std::move(*failure)));
        }
    }
    // stable_sort keeps markers with equal beats in file order. The totalOrder key places -0
    // before +0 and gives NaN beats a fixed place, so the comparison stays a strict weak ordering.
    std::stable_sort(song.markers.begin(), song.markers.end(),
                     [](const Marker &a, const Marker &b) {
                         return total_order_key(a.beat) < total_order_key(b.beat);
                     });
    return song;
}

} // namespace tunelet::track::multisong
