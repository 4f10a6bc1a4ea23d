/*
 * Reads one effect directive's words into an Effect. The first word picks the kind, and its
 * numbers follow in a fixed order, some optional with defaults, with values clamped before the
 * record is built. Filters and reverb have their own parsers because their second word can switch
 * form, to a parameter binding or a named preset. The other kinds share the take, optional and
 * done lambdas, which let each branch read every value unconditionally and report only the first
 * failure.
 */
#include "track/multisong/effect_line.hpp"

#include "document/text.hpp"
#include "track/format/values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace tunelet::track::multisong {

namespace {

using format::ParseError;
using song::Effect;
using EffectResult = Result<Effect, ParseError>;

// A value that may be left out: read when a word follows, the default otherwise.
format::ValueResult<float> optional_float(text::Words &words, std::string_view label,
                                          float fallback, std::size_t line) {
    // A missing word yields the fallback, but a word that is present and is not a finite number is
    // an error, not the fallback.
    const auto word = words.next();
    if (!word) {
        return fallback;
    }
    return format::parse_finite_float(*word, label, line);
}

// Clamping keeps a NaN as it is; raising to a floor (fmax) turns it into the floor.
float clamp_unit(float value) {
    // For example, 1.3 becomes 1.0 and -0.2 becomes 0.0.
    return std::clamp(value, 0.0f, 1.0f);
}

// Bits as a whole number from 1 to 16. A NaN has no place in that range and becomes 0, which
// the bitcrusher reads as 1 bit.
std::uint8_t bit_count(float value) {
    // Checked before the clamp because std::clamp lets NaN through, and converting NaN to an
    // integer is undefined. The cast truncates: 7.9 gives 7, and 0.5 is first raised to 1.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::uint8_t>(std::clamp(value, 1.0f, 16.0f));
}

// "lowpass" and "highpass", plain or driven by a song parameter.
template <class Plain, class Param>
EffectResult parse_filter(std::string_view word, text::Words &words, std::size_t line) {
    const auto next = words.next();
    if (!next) {
        return unexpected(ParseError::at(line, fmt::format("effect '{}' missing cutoff", word)));
    }
    // Any word other than "param" is read as the plain cutoff, so "lowpass 800" gives Plain{800}.
    if (*next != "param") {
        auto cutoff = format::parse_finite_float(*next, "cutoff", line);
        if (!cutoff) {
            return unexpected(std::move(cutoff.error()));
        }
        return Effect{Plain{*cutoff}};
    }
    // The label "lowpass param" or "highpass param" names this form in the errors of both cutoffs
    // below.
    const std::string name = fmt::format("{} param", word);
    const auto param = words.next();
    if (!param) {
        return unexpected(
            ParseError::at(line, fmt::format("effect '{}' needs a parameter name", name)));
    }
    // Max comes before min in the text: "lowpass param brightness 8000 200" gives max 8000 and min
    // 200, bound to brightness.
    auto max_cutoff = format::take_finite_float(words, "max cutoff", name, line);
    if (!max_cutoff) {
        return unexpected(std::move(max_cutoff.error()));
    }
    auto min_cutoff = format::take_finite_float(words, "min cutoff", name, line);
    if (!min_cutoff) {
        return unexpected(std::move(min_cutoff.error()));
    }
    return Effect{Param{*max_cutoff, *min_cutoff, std::string(*param)}};
}

EffectResult parse_reverb(text::Words &words, std::size_t line) {
    const auto first = words.next();
    if (!first) {
        return unexpected(ParseError::at(line, "effect 'reverb' missing room_size"));
    }
    // A first word that does not read as a number is taken as a preset name, and the effect
    // returns at once with no further values read.
    const auto room_size = format::read_float(*first);
    if (!room_size) {
        return Effect{Effect::NamedReverb{std::string(*first)}};
    }
    // A word that reads as a number but is not finite is rejected here rather than treated as a
    // preset name.
    if (!std::isfinite(*room_size)) {
        return unexpected(
            ParseError::at(line, fmt::format("invalid number for room_size: '{}'", *first)));
    }
    auto decay = format::take_finite_float(words, "decay", "reverb", line);
    if (!decay) {
        return unexpected(std::move(decay.error()));
    }
    auto mix = format::take_finite_float(words, "mix", "reverb", line);
    if (!mix) {
        return unexpected(std::move(mix.error()));
    }
    // Predelay is optional with a 0.01 default, and a negative value is raised to 0 below.
    auto predelay = optional_float(words, "reverb predelay", 0.01f, line);
    if (!predelay) {
        return unexpected(std::move(predelay.error()));
    }
    // Room size, decay and mix are clamped to 0..1: "reverb 1.5 0.4 0.3 -1" gives room 1.0, decay
    // 0.4, mix 0.3 and predelay 0.
    return Effect{Effect::Reverb{clamp_unit(*room_size), clamp_unit(*decay), clamp_unit(*mix),
                                 *predelay > 0.0f ? *predelay : 0.0f}};
}

} // namespace

Result<song::Effect, format::ParseError> parse_effect(std::string_view text, std::size_t line) {
    text::Words words(text);
    const auto word = words.next();
    if (!word) {
        return unexpected(ParseError::at(line, "effect needs a type"));
    }
    // Reads the values of one effect in order; the first failure ends the line.
    std::optional<ParseError> failure;
    // Once failure is set, later calls return 0 without reading, so the words after the first bad
    // one stay unread and only that first error reaches done.
    const auto take = [&](std::string_view label) {
        if (failure) {
            return 0.0f;
        }
        auto value = format::take_finite_float(words, label, *word, line);
        if (!value) {
            failure = std::move(value.error());
            return 0.0f;
        }
        return *value;
    };
    // Like take, but a missing word gives the fallback instead of an error.
    const auto optional = [&](std::string_view label, float fallback) {
        if (failure) {
            return 0.0f;
        }
        auto value = optional_float(words, label, fallback, line);
        if (!value) {
            failure = std::move(value.error());
            return 0.0f;
        }
        return *value;
    };
    // Returns the first stored error if there is one, discarding the effect built from the
    // placeholder zeros.
    const auto done = [&](Effect effect) -> EffectResult {
        if (failure) {
            return unexpected(std::move(*failure));
        }
        return effect;
    };

    // Filters and reverb handle their own errors and never touch failure, so they return directly.
    if (*word == "lowpass") {
        return parse_filter<Effect::Lowpass, Effect::LowpassParam>(*word, words, line);
    }
    if (*word == "highpass") {
        return parse_filter<Effect::Highpass, Effect::HighpassParam>(*word, words, line);
    }
    if (*word == "echo") {
        // Values are read in text order: "echo 0.25 0.5 0.3" is delay 0.25, feedback 0.5 and mix
        // 0.3, all kept unclamped.
        const float delay = take("delay");
        const float feedback = take("feedback");
        const float mix = take("mix");
        return done(Effect{Effect::Echo{delay, feedback, mix}});
    }
    if (*word == "tremolo") {
        const float rate = take("rate");
        const float depth = take("depth");
        return done(Effect{Effect::Tremolo{rate, depth}});
    }
    if (*word == "bitcrusher") {
        const float bits = take("bits");
        // "bitcrusher 4.7" keeps 4 bits. After a failure, bit_count runs on the placeholder 0, and
        // done then discards the result.
        return done(Effect{Effect::Bitcrusher{bit_count(bits)}});
    }
    if (*word == "compressor") {
        const float threshold = take("threshold");
        const float ratio = take("ratio");
        const float attack = optional("compressor attack", 0.005f);
        const float release = optional("compressor release", 0.1f);
        // Threshold is clamped to 0..1, ratio is raised to at least 1, and the times to at least
        // 0: "compressor 0.5 0.5" gives ratio 1, attack 0.005 and release 0.1.
        return done(Effect{Effect::Compressor{clamp_unit(threshold), std::fmax(ratio, 1.0f),
                                              std::fmax(attack, 0.0f), std::fmax(release, 0.0f)}});
    }
    if (*word == "eq") {
        const float low_db = take("low_db");
        const float high_db = take("high_db");
        const float low_freq = optional("eq low_freq", 300.0f);
        const float high_freq = optional("eq high_freq", 3000.0f);
        // Both corner frequencies are raised to at least 1, while the gains stay as written.
        return done(Effect{
            Effect::Eq{low_db, high_db, std::fmax(low_freq, 1.0f), std::fmax(high_freq, 1.0f)}});
    }
    if (*word == "delay_sync") {
        const float beats = take("beats");
        const float feedback = take("feedback");
        const float mix = take("mix");
        // Only beats has a floor, at 0; feedback and mix pass through unclamped.
        return done(Effect{Effect::DelaySync{std::fmax(beats, 0.0f), feedback, mix}});
    }
    if (*word == "reverb") {
        return parse_reverb(words, line);
    }
    // Matching is exact, so a kind differing only in letter case also lands here.
    return unexpected(ParseError::at(line, fmt::format("unknown effect '{}'", *word)));
}

} // namespace tunelet::track::multisong
