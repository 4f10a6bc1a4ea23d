#include "track/multisong/effect_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tunelet::track::multisong {
namespace {

using song::Effect;

// Pairs an input line with the exact Effect it must produce; EXPECT_EQ compares the variant
// alternative and every field of it.
struct Case {
    const char *text;
    Effect expected;
};

// Taking the array by reference lets N be deduced. ASSERT_TRUE returns from this helper at the
// first failed parse, so the dereference below is never reached for an error value.
template <std::size_t N> void expect_all(const Case (&cases)[N]) {
    for (const Case &c : cases) {
        auto effect = parse_effect(c.text, 1);
        ASSERT_TRUE(effect) << c.text << ": " << format::to_string(effect.error());
        EXPECT_EQ(*effect, c.expected) << c.text;
    }
}

std::string error_of(std::string_view text, std::size_t line = 7) {
    auto effect = parse_effect(text, line);
    return effect ? std::string("ok") : format::to_string(effect.error());
}

// Words after the needed numbers are ignored, a negative cutoff is kept as written, and tabs or
// runs of spaces separate words. The param form reads a name, then the max, then the min: "cutoff
// 8000 400" gives LowpassParam{8000, 400, "cutoff"}.
TEST(ParseEffect, Filters) {
    const Case cases[] = {
        {"lowpass 800", {Effect::Lowpass{800.0f}}},
        {"highpass -5 extra words", {Effect::Highpass{-5.0f}}},
        {"lowpass param cutoff 8000 400", {Effect::LowpassParam{8000.0f, 400.0f, "cutoff"}}},
        {"highpass\tparam  danger 100 2000 x", {Effect::HighpassParam{100.0f, 2000.0f, "danger"}}},
    };
    expect_all(cases);
}

// Echo and tremolo keep out-of-range values such as -1 or 5 unchanged. Only delay_sync raises a
// negative beat count to 0: "delay_sync -1 0.3 0.5" gives DelaySync{0, 0.3, 0.5}.
TEST(ParseEffect, DelaysAndModulation) {
    const Case cases[] = {
        {"echo 0.25 0.5 0.3", {Effect::Echo{0.25f, 0.5f, 0.3f}}},
        {"echo -1 2 5", {Effect::Echo{-1.0f, 2.0f, 5.0f}}},
        {"tremolo 6 0.5", {Effect::Tremolo{6.0f, 0.5f}}},
        {"tremolo -3 4", {Effect::Tremolo{-3.0f, 4.0f}}},
        {"delay_sync 0.5 0.4 0.3", {Effect::DelaySync{0.5f, 0.4f, 0.3f}}},
        {"delay_sync -1 0.3 0.5", {Effect::DelaySync{0.0f, 0.3f, 0.5f}}},
    };
    expect_all(cases);
}

TEST(ParseEffect, BitcrusherClampsThenTruncates) {
    const Case cases[] = {
        {"bitcrusher 24", {Effect::Bitcrusher{16}}},
        {"bitcrusher 0.5", {Effect::Bitcrusher{1}}},
        {"bitcrusher 6.9", {Effect::Bitcrusher{6}}},
    };
    expect_all(cases);
}

// Threshold is held to 0..1, and ratio is raised to at least 1 ("1.5 0.5" gives threshold 1, ratio
// 1). A missing attack defaults to 0.005 and a missing release to 0.1. A negative attack or
// release becomes 0.
TEST(ParseEffect, CompressorDefaultsAndClamps) {
    const Case cases[] = {
        {"compressor 1.5 0.5", {Effect::Compressor{1.0f, 1.0f, 0.005f, 0.1f}}},
        {"compressor -0.5 4 0.02", {Effect::Compressor{0.0f, 4.0f, 0.02f, 0.1f}}},
        {"compressor 0.5 4 -1 -2", {Effect::Compressor{0.5f, 4.0f, 0.0f, 0.0f}}},
    };
    expect_all(cases);
}

// Gains are kept as given, negative ones included. The low and high frequencies default to 300 and
// 3000 and are floored at 1, so 0.2 and -4000 both become 1.
TEST(ParseEffect, EqDefaultsAndFloors) {
    const Case cases[] = {
        {"eq -3 2", {Effect::Eq{-3.0f, 2.0f, 300.0f, 3000.0f}}},
        {"eq -3 2 0.2", {Effect::Eq{-3.0f, 2.0f, 1.0f, 3000.0f}}},
        {"eq 6 -6 200 -4000", {Effect::Eq{6.0f, -6.0f, 200.0f, 1.0f}}},
    };
    expect_all(cases);
}

TEST(ParseEffect, ReverbNumbersOrPreset) {
    const Case cases[] = {
        {"reverb 1.4 0.5 0.3", {Effect::Reverb{1.0f, 0.5f, 0.3f, 0.01f}}},
        {"reverb 0.5 0.5 0.3 -1", {Effect::Reverb{0.5f, 0.5f, 0.3f, 0.0f}}},
        {"reverb -2 3 -0.1 0.25", {Effect::Reverb{0.0f, 1.0f, 0.0f, 0.25f}}},
        {"reverb hall", {Effect::NamedReverb{"hall"}}},
        {"reverb big-room 0.5 whatever", {Effect::NamedReverb{"big-room"}}},
        {"reverb 1/2", {Effect::NamedReverb{"1/2"}}},
    };
    expect_all(cases);
}

// A missing field names the effect and the field. A bad number names the field and quotes the
// word. Type names are case-sensitive, so "Lowpass" is unknown. A number must be the whole word:
// "8bit", "3dB", "1,5" and "2:1" are refused. 1e39 is refused because it lies beyond the float
// range.
TEST(ParseEffect, Errors) {
    struct ErrorCase {
        const char *text;
        const char *message;
    };
    const ErrorCase cases[] = {
        {"", "effect needs a type"},
        {" \t ", "effect needs a type"},
        {"Lowpass 800", "unknown effect 'Lowpass'"},
        {"chorus 1 2", "unknown effect 'chorus'"},
        {"lowpass", "effect 'lowpass' missing cutoff"},
        {"highpass", "effect 'highpass' missing cutoff"},
        {"lowpass fast", "invalid number for cutoff: 'fast'"},
        {"lowpass param", "effect 'lowpass param' needs a parameter name"},
        {"highpass param", "effect 'highpass param' needs a parameter name"},
        {"lowpass param p", "effect 'lowpass param' missing max cutoff"},
        {"lowpass param p 8000", "effect 'lowpass param' missing min cutoff"},
        {"highpass param p x 1", "invalid number for max cutoff: 'x'"},
        {"highpass param p 1 y", "invalid number for min cutoff: 'y'"},
        {"echo", "effect 'echo' missing delay"},
        {"echo 0.25 0.5", "effect 'echo' missing mix"},
        {"echo 1,5 0.5 0.5", "invalid number for delay: '1,5'"},
        {"echo 0.2 lots 0.5", "invalid number for feedback: 'lots'"},
        {"tremolo", "effect 'tremolo' missing rate"},
        {"tremolo 5", "effect 'tremolo' missing depth"},
        {"tremolo 5 deep", "invalid number for depth: 'deep'"},
        {"bitcrusher", "effect 'bitcrusher' missing bits"},
        {"bitcrusher 8bit", "invalid number for bits: '8bit'"},
        {"compressor", "effect 'compressor' missing threshold"},
        {"compressor 0.5", "effect 'compressor' missing ratio"},
        {"compressor 0.5 2:1", "invalid number for ratio: '2:1'"},
        {"compressor 0.5 2 fast", "invalid number for compressor attack: 'fast'"},
        {"compressor 0.5 2 0.01 slow", "invalid number for compressor release: 'slow'"},
        {"eq", "effect 'eq' missing low_db"},
        {"eq 3", "effect 'eq' missing high_db"},
        {"eq 3dB 2", "invalid number for low_db: '3dB'"},
        // What is not a finite number would reach the audio as one: no effect takes it.
        {"bitcrusher -inf", "invalid number for bits: '-inf'"},
        {"bitcrusher nan", "invalid number for bits: 'nan'"},
        {"compressor NaN 2", "invalid number for threshold: 'NaN'"},
        {"compressor 0.5 nan", "invalid number for ratio: 'nan'"},
        {"reverb 0.5 0.5 0.3 nan", "invalid number for reverb predelay: 'nan'"},
        {"reverb nan 0.5 0.5", "invalid number for room_size: 'nan'"},
        {"reverb Infinity 0.5 0.5", "invalid number for room_size: 'Infinity'"},
        {"lowpass param p 8000 inf", "invalid number for min cutoff: 'inf'"},
        {"eq 0 800 1e39", "invalid number for eq low_freq: '1e39'"},
        {"echo 0.2 0.5 -inf", "invalid number for mix: '-inf'"},
        {"eq 3 2 low", "invalid number for eq low_freq: 'low'"},
        {"eq 3 2 300 high", "invalid number for eq high_freq: 'high'"},
        {"delay_sync", "effect 'delay_sync' missing beats"},
        {"delay_sync 1 0.5", "effect 'delay_sync' missing mix"},
        {"delay_sync 1/4 0.5 0.5", "invalid number for beats: '1/4'"},
        {"reverb", "effect 'reverb' missing room_size"},
        {"reverb 0.5", "effect 'reverb' missing decay"},
        {"reverb 0.5 0.5", "effect 'reverb' missing mix"},
        {"reverb 0.5 long 0.5", "invalid number for decay: 'long'"},
        {"reverb 0.5 0.5 wet", "invalid number for mix: 'wet'"},
        {"reverb 0.5 0.5 0.5 soon", "invalid number for reverb predelay: 'soon'"},
    };
    // Every expected message gets the prefix from error_of's default line of 7.
    for (const ErrorCase &c : cases) {
        EXPECT_EQ(error_of(c.text), std::string("line 7: ") + c.message) << c.text;
    }
}

} // namespace
} // namespace tunelet::track::multisong
