/*
 * Turns the text lines of a sound block into a song::Sound. parse_sound walks the lines in order.
 * It sends each '@' line to apply_sound_directive, which picks a helper by the directive name, and
 * each other non-blank line to apply_harmonic_line. Most helpers parse every word into locals
 * before they write anything to the sound. The sample, voice and harmonic helpers add to vectors
 * in the sound, while the rest overwrite one field. The first error stops the whole block.
 */
#include "track/multisong/sound_block.hpp"
#include "track/multisong/block_parsers.hpp"

#include "track/format/count.hpp"
#include "track/format/values.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tunelet::track::multisong {

namespace {

using format::ParseError;
using Applied = Result<void, ParseError>;

// Lets a helper returning Result<void> pass on the error of a failed Result with any value type;
// call it only when `result` holds an error.
template <class T> Unexpected<ParseError> failure(Result<T, ParseError> &&result) {
    return unexpected(std::move(result).error());
}

// Builds a new error tied to `line`, which is the 1-based line within the block that parse_sound
// passes down.
Unexpected<ParseError> fail(std::size_t line, std::string message) {
    return unexpected(ParseError::at(line, std::move(message)));
}

// The LFO shape and harmonic aliases shared by both places that take a shape word.
std::string shape_alias(std::string_view word) {
    // Only these two words are renamed, so "tri" becomes "triangle" and "square" becomes
    // "soft_square". Any other word, known or not, is copied unchanged and is not checked here.
    if (word == "tri") {
        return "triangle";
    }
    if (word == "square") {
        return "soft_square";
    }
    return std::string(word);
}

// "attack", "decay" and "release": a duration and an optional curve.
Applied apply_envelope(base::Envelope &target, std::string_view name, text::Words &words,
                       std::size_t line) {
    // Only the duration is required. The curve word may be absent, and its empty optional goes
    // straight to parse_envelope.
    const auto duration = words.next();
    if (!duration) {
        return fail(line, fmt::format("{} needs a duration", name));
    }
    auto envelope = format::parse_envelope(*duration, words.next(), line);
    if (!envelope) {
        return failure(std::move(envelope));
    }
    target = *envelope;
    return {};
}

// The target is written only after the float parses, so a bad value keeps the earlier setting.
Applied apply_scalar(float &target, std::string_view label, text::Words &words, std::size_t line) {
    auto value = format::parse_next_float(words, label, line);
    if (!value) {
        return failure(std::move(value));
    }
    target = *value;
    return {};
}

// Both floats are parsed before either field is written, so "slide 2 x" leaves amount and time as
// they were.
Applied apply_slide(song::Sound &sound, text::Words &words, std::size_t line) {
    auto amount = format::parse_next_float(words, "slide amount", line);
    if (!amount) {
        return failure(std::move(amount));
    }
    auto time = format::parse_next_float(words, "slide time", line);
    if (!time) {
        return failure(std::move(time));
    }
    sound.slide_amount = *amount;
    sound.slide_time = *time;
    return {};
}

Applied apply_filter(song::Sound &sound, text::Words &words, std::size_t line) {
    auto cutoff = format::parse_next_float(words, "filter cutoff", line);
    if (!cutoff) {
        return failure(std::move(cutoff));
    }
    // The defaults are the sound's current values, so "filter 800" changes only the cutoff.
    // "filter 800 0.5" also sets the env amount and keeps the envelope. An envelope can be given
    // only after an amount.
    float env_amount = sound.filter_env_amount;
    base::Envelope envelope = sound.filter_envelope;
    if (const auto amount_word = words.next()) {
        auto amount = format::parse_float(*amount_word, "filter env", line);
        if (!amount) {
            return failure(std::move(amount));
        }
        env_amount = *amount;
        if (const auto duration = words.next()) {
            auto parsed = format::parse_envelope(*duration, words.next(), line);
            if (!parsed) {
                return failure(std::move(parsed));
            }
            envelope = *parsed;
        }
    }
    sound.filter_cutoff = *cutoff;
    sound.filter_env_amount = env_amount;
    sound.filter_envelope = envelope;
    return {};
}

// The rate word is taken here so a bare "vibrato" gets this message. parse_lfo reads the depth and
// the optional shape.
Applied apply_lfo(song::Lfo &target, std::string_view name, text::Words &words, std::size_t line) {
    const auto rate = words.next();
    if (!rate) {
        return fail(line, fmt::format("{} needs <rate> <depth>", name));
    }
    auto lfo = parse_lfo(*rate, words, name, line);
    if (!lfo) {
        return failure(std::move(lfo));
    }
    target = std::move(*lfo);
    return {};
}

Applied apply_arpeggio(song::Sound &sound, text::Words &words, std::size_t line) {
    const auto first = words.next();
    if (!first) {
        return fail(line, "arpeggio needs offsets");
    }
    // parse_arpeggio gets the first offset separately and reads any further offsets from `words`.
    auto arpeggio = format::parse_arpeggio(*first, words, line);
    if (!arpeggio) {
        return failure(std::move(arpeggio));
    }
    sound.arpeggio = std::move(*arpeggio);
    return {};
}

Applied apply_steps(song::Sound &sound, text::Words &words, std::size_t line) {
    const auto word = words.next();
    if (!word) {
        return fail(line, "steps needs a value");
    }
    // The limit passed is the uint32 maximum, which matches the cast to the uint32 steps field
    // below.
    const auto count = format::read_count(*word, std::numeric_limits<std::uint32_t>::max());
    if (!count) {
        return fail(line, fmt::format("invalid steps count '{}'", *word));
    }
    sound.steps = static_cast<std::uint32_t>(*count);
    return {};
}

Applied apply_sample(song::Sound &sound, text::Words &words, std::size_t line) {
    const auto first = words.next();
    // The first word must begin with a quote. read_quoted gets the text after that quote and also
    // the word stream, so it may read on into later words.
    if (!first || first->front() != '"') {
        return fail(line, "sample needs a quoted file: sample \"kick.wav\"");
    }
    auto path = format::read_quoted(first->substr(1), words, line);
    if (!path) {
        return failure(std::move(path));
    }
    song::SampleZone zone;
    zone.path = std::move(*path);
    // The range is optional and may be joined to the '@' ("@36..48") or come as the next word ("@
    // 36..48"). Without it the zone keeps SampleZone's default low and high.
    if (const auto token = words.next()) {
        if (token->front() != '@') {
            return fail(line, fmt::format("unexpected sample token '{}'", *token));
        }
        std::string_view range = token->substr(1);
        if (range.empty()) {
            const auto next = words.next();
            if (!next) {
                return fail(line, "sample range needs '<low>..<high>' after '@'");
            }
            range = *next;
        }
        // The split is at the first "..". For "36..48", low parses "36" and high parses "48" (dots
        // + 2 skips both dots).
        const std::size_t dots = range.find("..");
        if (dots == std::string_view::npos) {
            return fail(line, "sample range must be '<low>..<high>'");
        }
        auto low = format::parse_float(range.substr(0, dots), "sample range low", line);
        if (!low) {
            return failure(std::move(low));
        }
        auto high = format::parse_float(range.substr(dots + 2), "sample range high", line);
        if (!high) {
            return failure(std::move(high));
        }
        zone.low = *low;
        zone.high = *high;
    }
    // Each sample line adds one zone, so several lines build up a list of zones.
    sound.samples.push_back(std::move(zone));
    return {};
}

// The keywords that may follow a voice preset. Returning nullopt makes apply_voice report the word
// as unknown.
std::optional<song::VoiceParameter> voice_parameter(std::string_view word) {
    if (word == "formant-shift") {
        return song::VoiceParameter::formant_shift;
    }
    if (word == "tilt") {
        return song::VoiceParameter::tilt;
    }
    if (word == "breathiness") {
        return song::VoiceParameter::breathiness;
    }
    if (word == "vibrato") {
        return song::VoiceParameter::vibrato;
    }
    return std::nullopt;
}

Applied apply_voice(song::Sound &sound, text::Words &words, std::size_t line) {
    const auto preset = words.next();
    if (!preset) {
        return fail(line, "voice needs a preset name");
    }
    std::size_t ensemble = sound.ensemble;
    std::vector<song::VoiceOverride> overrides;
    while (const auto word = words.next()) {
        if (*word == "ensemble") {
            const auto count_word = words.next();
            if (!count_word) {
                return fail(line, "voice 'ensemble' needs a singer count");
            }
            const auto count =
                format::read_count(*count_word, std::numeric_limits<std::size_t>::max());
            if (!count) {
                return fail(line, fmt::format("invalid ensemble count '{}'", *count_word));
            }
            ensemble = static_cast<std::size_t>(*count);
        } else if (const auto kind = voice_parameter(*word)) {
            auto value = format::parse_next_float(words, *word, line);
            if (!value) {
                return failure(std::move(value));
            }
            overrides.push_back(song::VoiceOverride{*value, *kind});
        } else {
            return fail(line, fmt::format("unknown voice parameter '{}'", *word));
        }
    }
    // The preset name and ensemble count are replaced. The overrides are appended, so overrides
    // from an earlier @voice line stay in the sound.
    sound.voice = std::string(*preset);
    sound.ensemble = ensemble;
    sound.voice_overrides.insert(sound.voice_overrides.end(), overrides.begin(), overrides.end());
    return {};
}

} // namespace

// For "vibrato 5 0.2 tri" this gives rate 5, depth 0.2 and shape "triangle". Without a shape word,
// lfo.shape keeps song::Lfo's default. Words after the shape are not read here.
Result<song::Lfo, ParseError> parse_lfo(std::string_view first, text::Words &words,
                                        std::string_view directive, std::size_t line) {
    auto rate = format::parse_float(first, directive, line);
    if (!rate) {
        return failure(std::move(rate));
    }
    const auto depth_word = words.next();
    if (!depth_word) {
        return fail(line, fmt::format("{} needs <rate> <depth>", directive));
    }
    auto depth = format::parse_float(*depth_word, directive, line);
    if (!depth) {
        return failure(std::move(depth));
    }
    song::Lfo lfo;
    lfo.rate = *rate;
    lfo.depth = *depth;
    if (const auto shape = words.next()) {
        lfo.shape = shape_alias(*shape);
    }
    return lfo;
}

Applied apply_sound_directive(song::Sound &sound, std::string_view name, std::string_view arguments,
                              std::size_t line) {
    // Names are matched exactly and with case, spelled as written here, for example "vol-jitter"
    // with a hyphen and "duty_sweep" with an underscore. Volume alone uses parse_next_finite_float
    // rather than apply_scalar.
    text::Words words(arguments);
    if (name == "attack") {
        return apply_envelope(sound.attack, name, words, line);
    }
    if (name == "decay") {
        return apply_envelope(sound.decay, name, words, line);
    }
    if (name == "release") {
        return apply_envelope(sound.release, name, words, line);
    }
    if (name == "sustain") {
        return apply_scalar(sound.sustain, name, words, line);
    }
    if (name == "volume") {
        auto value = format::parse_next_finite_float(words, name, line);
        if (!value) {
            return failure(std::move(value));
        }
        sound.volume = *value;
        return {};
    }
    if (name == "detune") {
        return apply_scalar(sound.detune, name, words, line);
    }
    if (name == "noise") {
        return apply_scalar(sound.noise, name, words, line);
    }
    if (name == "distortion") {
        return apply_scalar(sound.distortion, name, words, line);
    }
    if (name == "vol-jitter") {
        return apply_scalar(sound.vol_jitter, name, words, line);
    }
    if (name == "duty_sweep") {
        return apply_scalar(sound.duty_sweep, name, words, line);
    }
    if (name == "slide") {
        return apply_slide(sound, words, line);
    }
    if (name == "filter") {
        return apply_filter(sound, words, line);
    }
    if (name == "vibrato") {
        return apply_lfo(sound.vibrato, name, words, line);
    }
    if (name == "tremolo") {
        return apply_lfo(sound.tremolo, name, words, line);
    }
    if (name == "arpeggio") {
        return apply_arpeggio(sound, words, line);
    }
    if (name == "steps") {
        return apply_steps(sound, words, line);
    }
    if (name == "sample") {
        return apply_sample(sound, words, line);
    }
    if (name == "voice") {
        return apply_voice(sound, words, line);
    }
    // This is reached when no name above matched, and the sound is left untouched.
    return fail(line, fmt::format("unknown sound directive '{}'", name));
}

// A line is either a custom "wave" entry or a shape with a weight, an optional "@multiplier" and
// an optional duty clause.
Applied apply_harmonic_line(song::Sound &sound, std::string_view text, std::size_t line) {
    text::Words words(text);
    const auto first = words.next();
    if (!first) {
        return fail(line, "empty harmonic line");
    }
    song::Harmonic harmonic;

    // A size over 4 can only mean "wave@...", and substr(5) skips "wave@". "wave@2 pad 0.5" gives
    // multiplier 2, name "pad" and weight 0.5. The name is not passed through shape_alias, and a
    // word like "wavey" is handled as a shape below.
    if (*first == "wave" || first->starts_with("wave@")) {
        if (first->size() > 4) {
            auto multiplier = format::parse_float(first->substr(5), "multiplier", line);
            if (!multiplier) {
                return failure(std::move(multiplier));
            }
            harmonic.multiplier = *multiplier;
        }
        const auto name = words.next();
        if (!name) {
            return fail(line, "wave needs <name> <weight>");
        }
        auto weight = format::parse_next_float(words, "wave weight", line);
        if (!weight) {
            return failure(std::move(weight));
        }
        harmonic.name = std::string(*name);
        harmonic.weight = *weight;
        sound.harmonics.push_back(std::move(harmonic));
        return {};
    }

    // For shape lines the weight is always the second word. The first word's text is used as the
    // label in parse errors.
    const auto weight_word = words.next();
    if (!weight_word) {
        return fail(line, fmt::format("missing weight for '{}'", *first));
    }
    auto weight = format::parse_float(*weight_word, *first, line);
    if (!weight) {
        return failure(std::move(weight));
    }
    harmonic.weight = *weight;

    // "saw@2 0.5" gives name "saw" and multiplier 2. The alias applies only to the part before
    // '@', so "tri@3" becomes "triangle". The named presets fix both values: sub is a triangle at
    // 0.5, fifth is a sine at 1.5 and octave is a sine at 2. Any other word keeps Harmonic's
    // default multiplier.
    if (const std::size_t at = first->find('@'); at != std::string_view::npos) {
        auto multiplier = format::parse_float(first->substr(at + 1), "multiplier", line);
        if (!multiplier) {
            return failure(std::move(multiplier));
        }
        harmonic.name = shape_alias(first->substr(0, at));
        harmonic.multiplier = *multiplier;
    } else if (*first == "sub") {
        harmonic.name = "triangle";
        harmonic.multiplier = 0.5f;
    } else if (*first == "fifth") {
        harmonic.name = "sine";
        harmonic.multiplier = 1.5f;
    } else if (*first == "octave") {
        harmonic.name = "sine";
        harmonic.multiplier = 2.0f;
    } else {
        harmonic.name = shape_alias(*first);
    }

    // The only trailing clause allowed is "duty <width>". The negated test accepts 0 and 1
    // themselves and rejects NaN, because NaN fails both comparisons.
    if (const auto token = words.next()) {
        if (*token != "duty") {
            return fail(
                line, fmt::format("unexpected harmonic token '{}' (only 'duty <width>')", *token));
        }
        auto duty = format::parse_next_float(words, "duty", line);
        if (!duty) {
            return failure(std::move(duty));
        }
        if (!(*duty >= 0.0f && *duty <= 1.0f)) {
            return fail(line, "duty must be within 0..1");
        }
        harmonic.duty = *duty;
    }
    sound.harmonics.push_back(std::move(harmonic));
    return {};
}

} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {

using song::Sound;

// Line numbers count from 1 within `lines`, and blank or whitespace-only lines are skipped. On the
// first failing line the error is converted to a document::ParseError by to_container and
// returned. The partly built sound is discarded.
Result<Sound, document::ParseError> parse_sound(const std::vector<std::string> &lines) {
    Sound sound;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t line = i + 1;
        const std::string_view trimmed = text::trim(lines[i]);
        if (trimmed.empty()) {
            continue;
        }
        Result<void, track::format::ParseError> applied;
        if (trimmed.front() == '@') {
            const std::string_view rest = trimmed.substr(1);
            // With no whitespace, `space` is npos. The name is then the whole rest of the line and
            // the arguments are empty, as in "@vibrato", which the helpers then report as missing
            // values.
            const std::size_t space = text::find_white_space(rest);
            const std::string_view name = rest.substr(0, space);
            const std::string_view arguments = space == std::string_view::npos
                                                   ? std::string_view{}
                                                   : text::trim(rest.substr(space));
            applied = track::multisong::apply_sound_directive(sound, name, arguments, line);
        } else {
            applied = track::multisong::apply_harmonic_line(sound, trimmed, line);
        }
        if (!applied) {
            return unexpected(track::format::to_container(std::move(applied).error()));
        }
    }
    return sound;
}

} // namespace tunelet::track::multisong
