/*
 * Tests the sound-block grammar. parse_sound turns block body lines into a Sound;
 * apply_sound_directive applies one "@" directive from its name and argument text;
 * apply_harmonic_line adds one harmonic; parse_lfo reads the vibrato and tremolo arguments. Most
 * cases build the expected value by changing a default Sound only where the line should act, then
 * compare whole structs, so any stray field change fails. Error texts carry the line number passed
 * in, and parse_sound numbers body lines from 1 with blank lines counted. default_instrument is
 * checked at the end.
 */
#include "track/multisong/block_parsers.hpp"
#include "track/multisong/sound_block.hpp"

#include "song/instruments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tunelet::song {
namespace {

using base::Curve;
using base::Envelope;

// The two-flag Curve values that the words "ease-in" and "ease-out" parse to in the cases below.
// Curve::ease() is the default curve seen in other cases.
const Curve k_ease_in{true, false};
const Curve k_ease_out{false, true};

// Records the parse error text as a test failure and returns a default Sound so the caller's
// comparison still runs.
Sound parsed(const std::vector<std::string> &lines) {
    auto sound = track::multisong::parse_sound(lines);
    EXPECT_TRUE(sound) << document::to_string(sound.error());
    return sound ? *sound : Sound{};
}

// Blank and whitespace-only lines add nothing. The field checks pin the defaults: sustain and
// volume 1, zero-length ease envelopes, zero counts. The final check ties them to Sound{} itself.
TEST(SoundBlock, EmptyBlockIsTheDefaultSound) {
    const Sound sound = parsed({"", "   "});
    EXPECT_TRUE(sound.harmonics.empty());
    EXPECT_EQ(sound.sustain, 1.0f);
    EXPECT_EQ(sound.volume, 1.0f);
    for (const Envelope &e : {sound.attack, sound.decay, sound.release, sound.filter_envelope}) {
        EXPECT_EQ(e, (Envelope{0.0f, Curve::ease()}));
    }
    EXPECT_EQ(sound.steps, 0u);
    EXPECT_EQ(sound.ensemble, 0u);
    EXPECT_TRUE(sound.voice.empty());
    EXPECT_TRUE(sound.arpeggio.empty());
    EXPECT_EQ(sound, Sound{});
}

// Each case states only what differs from the default sound.
TEST(SoundBlock, Directives) {
    // expect turns a default Sound into the expected result, so each row names only the fields its
    // lines change.
    struct Case {
        std::vector<std::string> lines;
        std::function<void(Sound &)> expect;
    };
    const Case cases[] = {
        {{"@attack 0.25"},
         [](Sound &s) {
             // With no curve word, the envelope takes the ease curve.
             s.attack = {0.25f, Curve::ease()};
         }},
        {{"@attack 0.25 linear"},
         [](Sound &s) {
             s.attack = {0.25f, Curve::linear()};
         }},
        {{"@decay 1 ease-in extra words"},
         [](Sound &s) {
             // Words after the curve name are dropped, not rejected.
             s.decay = {1.0f, k_ease_in};
         }},
        {{"@release 0.5 ease-out"},
         [](Sound &s) {
             s.release = {0.5f, k_ease_out};
         }},
        {{"\t@sustain   0.6  "}, [](Sound &s) { s.sustain = 0.6f; }},
        {{"@volume 2", "@volume 0.5"}, [](Sound &s) { s.volume = 0.5f; }},
        {{"@detune 0.1"}, [](Sound &s) { s.detune = 0.1f; }},
        {{"@noise 0.3"}, [](Sound &s) { s.noise = 0.3f; }},
        {{"@distortion 4"}, [](Sound &s) { s.distortion = 4.0f; }},
        {{"@vol-jitter 0.2"}, [](Sound &s) { s.vol_jitter = 0.2f; }},
        {{"@duty_sweep -0.5"}, [](Sound &s) { s.duty_sweep = -0.5f; }},
        {{"@slide -12 0.1"},
         [](Sound &s) {
             s.slide_amount = -12.0f;
             s.slide_time = 0.1f;
         }},
        {{"@filter 800"}, [](Sound &s) { s.filter_cutoff = 800.0f; }},
        {{"@filter 800 4000"},
         [](Sound &s) {
             s.filter_cutoff = 800.0f;
             s.filter_env_amount = 4000.0f;
         }},
        {{"@filter 800 4000 0.3"},
         [](Sound &s) {
             s.filter_cutoff = 800.0f;
             s.filter_env_amount = 4000.0f;
             s.filter_envelope = {0.3f, Curve::ease()};
         }},
        {{"@filter 800 4000 0.3 linear"},
         [](Sound &s) {
             s.filter_cutoff = 800.0f;
             s.filter_env_amount = 4000.0f;
             s.filter_envelope = {0.3f, Curve::linear()};
         }},
        {{"@vibrato 5 0.3"},
         [](Sound &s) {
             // With no shape word, the shape is left as an empty string.
             s.vibrato = {"", 5.0f, 0.3f};
         }},
        {{"@vibrato 5 0.3 tri"},
         [](Sound &s) {
             // "tri" is stored under the full shape name "triangle".
             s.vibrato = {"triangle", 5.0f, 0.3f};
         }},
        {{"@tremolo 4 0.5 square"},
         [](Sound &s) {
             // "square" is stored as "soft_square", the same alias used by harmonic lines.
             s.tremolo = {"soft_square", 4.0f, 0.5f};
         }},
        {{"@tremolo 4 0.5 bumpy x"},
         [](Sound &s) {
             // An unknown shape word is kept as written, and the word after it is ignored.
             s.tremolo = {"bumpy", 4.0f, 0.5f};
         }},
        {{"@vibrato 5 0.3 saw", "@vibrato 6 0.1"},
         [](Sound &s) {
             // A second @vibrato replaces the first whole; its shape goes back to empty rather
             // than keeping "saw".
             s.vibrato = {"", 6.0f, 0.1f};
         }},
        {{"@arpeggio 0 4 7 rate 12 ignored"},
         [](Sound &s) {
             // Offsets come before "rate" and the rate after it; the trailing word is dropped.
             s.arpeggio = {{0.0f, 4.0f, 7.0f}, 12.0f};
         }},
        {{"@arpeggio 0 3 rate 8", "@arpeggio 5 rate 2"},
         [](Sound &s) {
             // A later @arpeggio replaces both the offsets and the rate.
             s.arpeggio = {{5.0f}, 2.0f};
         }},
        {{"@steps +8"}, [](Sound &s) { s.steps = 8; }},
        {{"@steps 4294967295"}, [](Sound &s) { s.steps = 4294967295u; }},
        {{"@steps 4", "@steps 0"}, [](Sound &s) { s.steps = 0; }},
        {{"@voice alto ensemble 4 tilt -0.5"},
         [](Sound &s) {
             s.voice = "alto";
             s.ensemble = 4;
             // Overrides are stored as (value, parameter) pairs in the order they are written.
             s.voice_overrides = {{-0.5f, VoiceParameter::tilt}};
         }},
        {{"@voice alto formant-shift 2 breathiness 0.1", "@voice bass vibrato 3 formant-shift 1"},
         [](Sound &s) {
             s.voice = "bass";
             // A second @voice replaces the preset name but appends to the overrides.
             // formant_shift therefore appears twice, 2 then 1, and ensemble stays 0 because
             // neither line sets it.
             s.voice_overrides = {{2.0f, VoiceParameter::formant_shift},
                                  {0.1f, VoiceParameter::breathiness},
                                  {3.0f, VoiceParameter::vibrato},
                                  {1.0f, VoiceParameter::formant_shift}};
         }},
        {{"@voice alto ensemble +18446744073709551615"},
         [](Sound &s) {
             s.voice = "alto";
             // Ensemble takes 18446744073709551615, which is 2^64-1, with a leading '+'. Steps
             // stop at 4294967295, which is 2^32-1.
             s.ensemble = 18446744073709551615u;
         }},
        {{"sine 1", "@attack 0.1", "saw@2 0.5"},
         [](Sound &s) {
             // Harmonic lines and directives may interleave. A harmonic is {name, multiplier,
             // weight, duty}, so "saw@2 0.5" gives multiplier 2 and weight 0.5.
             s.harmonics = {{"sine", 1.0f, 1.0f, 0.0f}, {"saw", 2.0f, 0.5f, 0.0f}};
             s.attack = {0.1f, Curve::ease()};
         }},
        {{"@sample \"a.wav\"", "@sample \"b.wav\" @0..11"},
         [](Sound &s) {
             const float inf = std::numeric_limits<float>::infinity();
             // A sample with no range covers -inf..inf. Zones add up in line order.
             s.samples = {{"a.wav", -inf, inf}, {"b.wav", 0.0f, 11.0f}};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.front());
        Sound expected;
        // Starts from the default and applies only the row's changes.
        c.expect(expected);
        EXPECT_EQ(parsed(c.lines), expected);
    }
}

// Aliases: "sub" is triangle at 0.5, "fifth" is sine at 1.5, "octave" is sine at 2, "tri" is
// triangle, "square" is soft_square. Other words, including "Sine", are stored as written. Duty
// accepts both ends, 0 and 1, and words after it are ignored.
TEST(SoundBlock, HarmonicLineForms) {
    struct Case {
        const char *line;
        Harmonic expected;
    };
    const Case cases[] = {
        {"sine 1", {"sine", 1.0f, 1.0f, 0.0f}},
        {"saw 0.5", {"saw", 1.0f, 0.5f, 0.0f}},
        {"saw@2 0.5", {"saw", 2.0f, 0.5f, 0.0f}},
        {"hill@0.5 -1", {"hill", 0.5f, -1.0f, 0.0f}},
        {"sub 0.4", {"triangle", 0.5f, 0.4f, 0.0f}},
        {"fifth 0.3", {"sine", 1.5f, 0.3f, 0.0f}},
        {"octave 0.2", {"sine", 2.0f, 0.2f, 0.0f}},
        {"tri 1", {"triangle", 1.0f, 1.0f, 0.0f}},
        {"square 1", {"soft_square", 1.0f, 1.0f, 0.0f}},
        {"square 0.5 duty 0.25", {"soft_square", 1.0f, 0.5f, 0.25f}},
        {"hard_square 1 duty 1 trailing", {"hard_square", 1.0f, 1.0f, 1.0f}},
        {"saw 1 duty 0", {"saw", 1.0f, 1.0f, 0.0f}},
        // An '@' multiplier keeps the word before it, except for the two shape aliases.
        {"sub@2 1", {"sub", 2.0f, 1.0f, 0.0f}},
        {"octave@3 1", {"octave", 3.0f, 1.0f, 0.0f}},
        {"tri@3 1", {"triangle", 3.0f, 1.0f, 0.0f}},
        {"square@0.5 1", {"soft_square", 0.5f, 1.0f, 0.0f}},
        {"mywave 0.7", {"mywave", 1.0f, 0.7f, 0.0f}},
        {"Sine 1", {"Sine", 1.0f, 1.0f, 0.0f}},
        // Wave form: the name is stored as written.
        {"wave bell 0.8", {"bell", 1.0f, 0.8f, 0.0f}},
        {"wave@3 bell 0.8 more words", {"bell", 3.0f, 0.8f, 0.0f}},
        {"wave tri 1", {"tri", 1.0f, 1.0f, 0.0f}},
        {"wave sub 1", {"sub", 1.0f, 1.0f, 0.0f}},
        {"waves 1", {"waves", 1.0f, 1.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Sound sound;
        // The line number 3 only shows up in error text, so these successful cases do not depend
        // on it.
        auto applied = track::multisong::apply_harmonic_line(sound, c.line, 3);
        ASSERT_TRUE(applied) << to_string(applied.error());
        // One harmonic line adds exactly one harmonic.
        ASSERT_EQ(sound.harmonics.size(), 1u);
        EXPECT_EQ(sound.harmonics[0], c.expected);
    }
}

// Inside quotes, a run of spaces collapses to one but a leading space stays, and an inner quote
// stays part of the name. A space after "@" is allowed. A range with low above high, such as
// 72..60, is kept as written, and "-inf" parses as a bound.
TEST(SoundBlock, SampleRangeForms) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *arguments;
        SampleZone expected;
    };
    const Case cases[] = {
        {"\"kick.wav\"", {"kick.wav", -inf, inf}},
        {"\"my  kick.wav\"", {"my kick.wav", -inf, inf}},
        {"\" kick.wav\"", {" kick.wav", -inf, inf}},
        {"\"kick.wav\" @60..72", {"kick.wav", 60.0f, 72.0f}},
        {"\"kick.wav\" @ 60..72", {"kick.wav", 60.0f, 72.0f}},
        {"\"kick.wav\" @-12.5..-0 ignored", {"kick.wav", -12.5f, -0.0f}},
        {"\"kick.wav\" @72..60", {"kick.wav", 72.0f, 60.0f}},
        {"\"kick.wav\" @-inf..0", {"kick.wav", -inf, 0.0f}},
        {"\"a\"b\" @1..2", {"a\"b", 1.0f, 2.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Sound sound;
        auto applied = track::multisong::apply_sound_directive(sound, "sample", c.arguments, 1);
        ASSERT_TRUE(applied) << to_string(applied.error());
        ASSERT_EQ(sound.samples.size(), 1u);
        EXPECT_EQ(sound.samples[0], c.expected);
        // EXPECT_EQ on floats treats -0.0 as equal to 0.0, so signbit checks that the high bound
        // written "-0" keeps its sign.
        EXPECT_EQ(std::signbit(sound.samples[0].high), std::signbit(c.expected.high));
    }
}

// Each directive fails after some of its arguments have parsed, such as the slide amount, the
// filter numbers, or the voice name and ensemble. The sound must still equal before, so nothing is
// written unless the whole directive parses. before has non-default slide and filter values, so a
// reset to defaults would also be caught.
TEST(SoundBlock, FailedDirectiveLeavesTheSoundUnchanged) {
    const char *const lines[][2] = {
        {"slide", "3"},   {"filter", "900 1 0.5 wobble"}, {"voice", "alto ensemble 3 tilt"},
        {"vibrato", "5"}, {"sample", "\"a.wav\" @1"},
    };
    Sound before;
    before.slide_amount = 1.0f;
    before.slide_time = 2.0f;
    before.filter_cutoff = 100.0f;
    for (const auto &line : lines) {
        SCOPED_TRACE(line[0]);
        Sound sound = before;
        EXPECT_FALSE(track::multisong::apply_sound_directive(sound, line[0], line[1], 1));
        EXPECT_EQ(sound, before);
    }
}

TEST(SoundBlock, LineLevelErrorsCarryTheirLine) {
    Sound sound;
    auto empty = track::multisong::apply_harmonic_line(sound, " \t", 7);
    ASSERT_FALSE(empty);
    EXPECT_EQ(to_string(empty.error()), "line 7: empty harmonic line");

    text::Words words("x");
    auto lfo = track::multisong::parse_lfo("4", words, "tremolo", 2);
    ASSERT_FALSE(lfo);
    EXPECT_EQ(to_string(lfo.error()), "line 2: invalid number for tremolo: 'x'");

    // The block parser hands the error to the container with its body line.
    auto block = track::multisong::parse_sound({"sine 1", "", "saw"});
    ASSERT_FALSE(block);
    EXPECT_EQ(document::to_string(block.error()), "line 3: missing weight for 'saw'");
}

// Only the six standard waveform names give an instrument. Each has one harmonic of weight 1, a
// 0.004 linear attack, a 0.04 ease decay and volume 0.4. Harmonic-line aliases such as "square"
// and "tri", case changes, trailing spaces and other words all give nothing.
TEST(DefaultInstrument, StandardWaveformsOnly) {
    for (const char *name : {"saw", "sine", "hill", "triangle", "hard_square", "soft_square"}) {
        SCOPED_TRACE(name);
        const auto sound = default_instrument(name);
        ASSERT_TRUE(sound);
        Sound expected;
        expected.harmonics = {{name, 1.0f, 1.0f, 0.0f}};
        expected.attack = {0.004f, Curve::linear()};
        expected.decay = {0.04f, Curve::ease()};
        expected.volume = 0.4f;
        EXPECT_EQ(*sound, expected);
    }
    for (const char *name : {"square", "tri", "Sine", "", "sine ", "noise"}) {
        EXPECT_FALSE(default_instrument(name)) << name;
    }
}

} // namespace
} // namespace tunelet::song
