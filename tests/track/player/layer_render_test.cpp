/*
 * Renders single layers through the test rig and compares the stereo buffers with reference
 * values: pan gains, raw synth::Voice output, note lengths, loop cuts, pitch and tuning counted by
 * zero crossings, and sample zones. voice_output and sine_setup build a lone sine voice outside
 * the renderer, so that a rendered layer can be matched to it bit for bit once the pan gain is
 * applied. Several tests compare whole buffers exactly, not within a tolerance, so the renderer
 * must be deterministic and must sum values in a fixed order.
 */
#include "track/player/layer_render.hpp"

#include "song/instruments.hpp"
#include "synth/voice.hpp"
#include "track/player/note_random.hpp"
#include "track/player/pitch.hpp"
#include "track/player/samples.hpp"

#include "render_rig.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tunelet::track::player {
namespace {

using base::Curve;
using testing::channel;
using testing::Doc;
using testing::peak;
using testing::render;
using testing::render_error;
using testing::tempo_of;
using testing::zero_crossings;

// Gain of each channel at centre pan, the square root of one half, so the two squared gains add up
// to 1.
constexpr float k_centre = 0.70710677f;

// Every value a voice with this setup produces.
std::vector<float> voice_output(synth::VoiceSetup setup) {
    // Pulls values until next() returns an empty result. That marks the end of the voice, release
    // included.
    synth::Voice voice(std::move(setup));
    std::vector<float> out;
    while (const auto v = voice.next()) {
        out.push_back(*v);
    }
    return out;
}

// One point at time 0 on each curve keeps frequency and gain constant for the whole note. The
// tables hold a single standard sine of k_table_size values.
synth::VoiceSetup sine_setup(song::Sound sound, float frequency, float gain,
                             std::uint64_t note_frames) {
    synth::VoiceSetup setup;
    setup.sound = std::move(sound);
    setup.frequency_curve = {{0.0f, frequency, Curve::linear()}};
    setup.volume_curve = {{0.0f, gain, Curve::linear()}};
    setup.tables = std::make_shared<const synth::WaveTables>(
        synth::WaveTables{*synth::standard_waveform("sine", synth::k_table_size)});
    setup.note_frames = note_frames;
    return setup;
}

TEST(PanGains, ConstantPowerAcrossTheField) {
    const PanGains centre = pan_gains(0.0f);
    EXPECT_EQ(centre.left, k_centre);
    EXPECT_EQ(centre.right, k_centre);
    const PanGains left = pan_gains(-1.0f);
    EXPECT_EQ(left.left, 1.0f);
    EXPECT_EQ(left.right, 0.0f);
    const PanGains right = pan_gains(1.0f);
    EXPECT_EQ(right.right, 1.0f);
    // Only near zero here, while pan -1 gives exact values on both channels.
    EXPECT_NEAR(right.left, 0.0f, 1e-7f);
    EXPECT_EQ(pan_gains(-7.0f).left, 1.0f) << "clamped to -1..1";
    EXPECT_EQ(pan_gains(7.0f).right, 1.0f);
    const PanGains lost = pan_gains(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(lost.left, k_centre) << "a NaN pan is the centre";
    EXPECT_EQ(lost.right, k_centre);
}

// With the rig's default tempo a one-beat note lasts 22050 frames, and pitch 0 sounds at 440 Hz,
// which is the setup the reference voice is built with.
TEST(RenderLayer, CentredLayerIsTheVoiceTimesTheCentreGain) {
    const Doc doc("# Layers\n## l\nsine 0 0 1\n");
    const LayerBuffer buffer = render(doc, "l");
    const auto mono =
        voice_output(sine_setup(*song::default_instrument("sine"), 440.0f, 1.0f, 22050));
    // The layer buffer is interleaved stereo, so it holds two values for every mono value.
    ASSERT_EQ(buffer.size(), 2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(buffer[2 * i], k_centre * mono[i]) << i;
        ASSERT_EQ(buffer[2 * i + 1], k_centre * mono[i]) << i;
    }
}

TEST(RenderLayer, FullScaleSinePeaksAtOneHalf) {
    // A quarter of the rate: the phase lands on the table's peak exactly.
    const Doc doc("# Sounds\n## pure\nsine 1\n# Layers\n## l\n@root 11025\n@pan -1\npure 0 0 1\n");
    const LayerBuffer buffer = render(doc, "l");
    EXPECT_EQ(peak(channel(buffer, 0)), 0.5f);
    EXPECT_EQ(peak(channel(buffer, 1)), 0.0f);
}

TEST(RenderLayer, DecayFadesToSilenceAtTheNominalEnd) {
    // The built-in sine decays over its last 0.04 s and has no release.
    const Doc doc("# Layers\n## l\nsine 0 0 1\n");
    // One beat is 22050 frames, and the built-in sine adds no release frames.
    const auto left = channel(render(doc, "l"), 0);
    ASSERT_EQ(left.size(), 22050u);
    EXPECT_GT(peak(left, 10000, 11000), 0.1f);
    EXPECT_LT(std::fabs(left.back()), 1e-6f);
    EXPECT_LT(peak(left, 22050 - 20), 1e-4f);
}

TEST(RenderLayer, ReleaseTailsFollowTheNote) {
    const Doc doc(R"(# Sounds
## pad
sine 1
@release 0.5
## both
sine 1
@decay 0.1
@release 0.5
# Layers
## pad
pad 0 0 1
## both
both 0 0 1
)");
    const auto pad = channel(render(doc, "pad"), 0);
    // @release 0.5 adds 0.5 s, 22050 frames, after the one-beat note.
    ASSERT_EQ(pad.size(), 22050u + 22050u) << "note plus half a second of release";
    EXPECT_GT(peak(pad, 21000, 22050), 0.34f) << "full level up to the nominal end";
    EXPECT_GT(peak(pad, 22050, 24000), peak(pad, 40000, 42000));
    EXPECT_LT(std::fabs(pad.back()), 1e-4f);

    // A sound with a decay is silent in its release, which still takes its frames.
    const auto both = channel(render(doc, "both"), 0);
    ASSERT_EQ(both.size(), 44100u);
    // From frame 22050 on, the release frames hold exact zeros.
    EXPECT_EQ(peak(both, 22050), 0.0f);
}

TEST(RenderLayer, LoopCutsToExactlyTheLoop) {
    const Doc doc(R"(# Layers
## crossing
@loop 4
sine 0 0 1
sine 3 0 2
## uncut
sine 0 0 1
sine 3 0 2
## short
@loop 4
sine 0 0 1
## cut_before
@loop 4
sine 0 0 1
sine 5 0 1
)");
    // @loop 4 is 4 beats, 88200 frames or 176400 values. The note at beat 3 lasting 2 beats would
    // run to beat 5.
    const LayerBuffer crossing = render(doc, "crossing");
    ASSERT_EQ(crossing.size(), 176400u);
    const LayerBuffer uncut = render(doc, "uncut");
    // Without a loop the layer runs to beat 5: 110250 frames.
    ASSERT_EQ(uncut.size(), 2u * 110250u);
    EXPECT_TRUE(std::equal(crossing.begin(), crossing.end(), uncut.begin()))
        << "the cut takes the notes' values as they are";
    EXPECT_NE(crossing.back(), 0.0f) << "the crossing note sounds up to the cut";

    // The one-beat note is padded with zeros up to the loop length, so every value from frame
    // 22050 on is 0.
    const LayerBuffer padded = render(doc, "short");
    ASSERT_EQ(padded.size(), 176400u);
    EXPECT_EQ(peak(padded, 2 * 22050), 0.0f);
    EXPECT_EQ(render(doc, "cut_before"), padded) << "a note starting after the cut adds nothing";
}

TEST(RenderLayer, PitchTwelveIsTheOctave) {
    const Doc doc(R"(# Sounds
## pure
sine 1
# Layers
## low
pure 0 0 1
## high
pure 0 12 1
## half
pure 0 0.5 1
)");
    // With one-second beats each note lasts one second, so a 440 Hz sine crosses zero about 880
    // times. Pitch 12 doubles that to 1760, and pitch 0.5 gives 880 times 2^(0.5/12), about 906.
    const song::Tempo one_second_beats = tempo_of(60.0f);
    const int low = zero_crossings(channel(render(doc, "low", one_second_beats), 0));
    const int high = zero_crossings(channel(render(doc, "high", one_second_beats), 0));
    EXPECT_NEAR(low, 880, 2);
    EXPECT_NEAR(high, 1760, 2);
    const int half = zero_crossings(channel(render(doc, "half", one_second_beats), 0));
    EXPECT_NEAR(half, 2.0 * 440.0 * std::pow(2.0, 0.5 / 12.0), 2);
}

TEST(RenderLayer, JustIntonation) {
    const Doc doc(R"(# Sounds
## pure
sine 1
# Tunings
## just
1 9/8 5/4 4/3 3/2 5/3 15/8
# Layers
## fifth
@tuning just
pure 0 4 1
## octave_and_third
@tuning just
@root 200
pure 0 9 1
)");
    const song::Tempo one_second_beats = tempo_of(60.0f);
    // Seven ratios make a seven-step octave. Step 4 is 3/2, so 660 Hz and 1320 crossings. Step 9
    // is one octave plus step 2: 200 Hz times 2 times 5/4 is 500 Hz, which gives 1000 crossings.
    EXPECT_NEAR(zero_crossings(channel(render(doc, "fifth", one_second_beats), 0)), 1320, 2);
    EXPECT_NEAR(zero_crossings(channel(render(doc, "octave_and_third", one_second_beats), 0)), 1000,
                2);
}

TEST(RenderLayer, DetuneAndJitterComeFromThePlacedNote) {
    const Doc doc(R"(# Sounds
## det
sine 1
@detune 0.5
@vol-jitter 0.25
# Layers
## l
@pan -1
motif m 1 det transpose 3
# Motifs
## m
0 0 1
)");
    const LayerBuffer buffer = render(doc, "l");
    // The random values come from "det", 3 and 1, which match the note's sound, its pitch after
    // transpose 3 and its start beat. Detune adds 0.5 of u1 to the pitch, and vol-jitter adds 0.25
    // of u2 to the gain.
    const NoteRandom random = note_random("det", 3.0f, 1.0f);
    const float frequency = 440.0f * pitch_ratio(default_tuning(), 3.0f + 0.5f * random.u1);
    const float gain = 1.0f + random.u2 * 0.25f;
    const auto mono = voice_output(sine_setup(*doc.bank().sound("det"), frequency, gain, 22050));
    const auto left = channel(buffer, 0);
    // The motif is placed at beat 1, so 22050 silent frames come before the voice. With pan -1 the
    // left gain is 1, and the voice appears unscaled.
    ASSERT_EQ(left.size(), 22050u + mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(left[22050 + i], mono[i]) << i;
    }
}

TEST(RenderLayer, RendersAreBitIdentical) {
    const Doc doc(R"(# Sounds
## rich
saw 0.5
sine@2 0.3
@noise 0.2
@detune 0.3
@vol-jitter 0.4
@vibrato 5 0.3
@filter 1200 3000 0.2
# Layers
## l
@pan 0.3
rich 0 0 1 glide 5
rich 0.5 7 2 arpeggio 0 4 7 rate 8
rich 0.5 7 2 vol-ramp 0.1 repeat 3
)");
    const LayerBuffer first = render(doc, "l");
    const LayerBuffer second = render(doc, "l");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    // memcmp compares the bits, so even signed zeros and NaN payloads must match between the two
    // renders.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

TEST(RenderLayer, NotesAreSummedInNoteOrder) {
    // Every frame sums its notes in note order, as if each note were mixed whole before the
    // next, however the voices are rendered (several at once, or a long one alone). Each note
    // rendered as a layer of its own, summed in that order, gives the same bits.
    const std::vector<std::string> notes = {
        "warm 0 0 3",     "saw 0.25 7 2",   "warm 0.5 4 4",    "sine 0.75 12 1", "warm 1 -5 15",
        "saw 1.25 3 2.5", "warm 1.5 9 0.5", "sine 1.75 -12 3", "warm 2 2 2",     "saw 2.25 5 1.5",
    };
    std::string text = R"(# Sounds
## warm
saw 0.5
sine@2 0.3
@vibrato 5 0.3
@filter 900 2500 0.3
@release 0.1
# Layers
## all
@pan 0.3
)";
    for (const std::string &note : notes) {
        text += note + "\n";
    }
    // Each note is also given a layer of its own, one0 to one9, with the same pan, so that its
    // buffer can be summed separately.
    for (std::size_t n = 0; n < notes.size(); ++n) {
        text += "## one" + std::to_string(n) + "\n@pan 0.3\n" + notes[n] + "\n";
    }
    const Doc doc(text);
    const LayerBuffer all = render(doc, "all");
    std::vector<float> expected(all.size(), 0.0f);
    // The sum starts from 0.0f and adds the layers in note order. A different order of float
    // additions could change the last bits.
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const LayerBuffer one = render(doc, "one" + std::to_string(n));
        // A single note's layer is never longer than the layer of all notes, so summing it from
        // index 0 stays within expected.
        ASSERT_LE(one.size(), all.size());
        for (std::size_t i = 0; i < one.size(); ++i) {
            expected[i] += one[i];
        }
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(std::memcmp(all.data(), expected.data(), all.size() * sizeof(float)), 0);
}

TEST(RenderLayer, NegativeStartsPlayTheirWholeNote) {
    const Doc doc(R"(# Layers
## early
motif m -1 sine
## plain
sine 0 0 2
# Motifs
## m
0 0 2
)");
    const LayerBuffer early = render(doc, "early");
    // The motif puts its two-beat note at beat -1, yet the layer holds all two beats from frame 0,
    // the same buffer as the note placed at 0.
    EXPECT_EQ(early.size(), 2u * 44100u);
    EXPECT_EQ(early, render(doc, "plain")) << "nothing is cut from the beginning";
}

TEST(RenderLayer, SampleZonesAndHarmonicsSoundTogether) {
    const tunelet::testing::TempDir dir;
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // A ramp of 1000 frames from 0 up to 0.4995, which is written as a wav file into the
        // temporary directory.
        ramp[i] = static_cast<float>(i) / 2000.0f;
    }
    testing::write_wav(dir.path() / "ramp.wav", ramp);
    const Doc doc(R"(# Sounds
## both
sine 1
@sample "ramp.wav"
## sampled
@sample "ramp.wav"
## synth
sine 1
# Layers
## both
@pan -1
both 0 0 0.5
## sampled
@pan -1
sampled 0 0 0.5
## synth
@pan -1
synth 0 0 0.5
)");
    const auto both = channel(render(doc, "both", tempo_of(), dir.path()), 0);
    const auto sampled = channel(render(doc, "sampled", tempo_of(), dir.path()), 0);
    const auto synth = channel(render(doc, "synth", tempo_of(), dir.path()), 0);
    // The half-beat note lasts 11025 frames, yet the sampled layer is exactly the 1000 ramp
    // values, played once at rate 1.
    ASSERT_EQ(sampled.size(), ramp.size()) << "the whole sample at rate 1, whatever the note";
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ASSERT_EQ(sampled[i], ramp[i]) << i;
    }
    ASSERT_EQ(both.size(), synth.size());
    for (std::size_t i = 0; i < both.size(); ++i) {
        const float sample_part = i < sampled.size() ? sampled[i] : 0.0f;
        // The sample part is added to 0.0f first, then the synth part is added, and the comparison
        // is exact.
        ASSERT_EQ(both[i], (0.0f + sample_part) + synth[i]) << i;
    }
}

TEST(RenderLayer, ZonesByPitchAndRatesByStep) {
    const tunelet::testing::TempDir dir;
    testing::write_wav(dir.path() / "low.wav", std::vector<float>(800, 0.25f));
    testing::write_wav(dir.path() / "high.wav", std::vector<float>(800, 0.5f));
    const Doc doc(R"(# Sounds
## zones
@sample "low.wav" @0..11
@sample "high.wav" @12..23
@volume 0.5
# Tunings
## zero
0 1 2
# Layers
## in_low
@pan -1
zones 0 0 1
## in_high
@pan -1
zones 0 12 1
## nearest
@pan -1
zones 0 24 1
## below
@pan -1
zones 0 -30 1
## broken_tuning
@tuning zero
zones 0 1 1
)");
    struct Case {
        const char *layer;
        std::size_t frames;
        float value;
    };
    // Each value is the zone's level times @volume 0.5: 0.25 gives 0.125 and 0.5 gives 0.25. The
    // rate is taken from the note's pitch relative to pitch 0: pitch 12 plays the 800 frames of
    // high.wav in 400. For pitch -30, 800 times 2^2.5 is about 4525.5, which gives 4525 frames.
    const Case cases[] = {
        {"in_low", 800, 0.125f}, {"in_high", 400, 0.25f}, // an octave up: twice the speed
        {"nearest", 200, 0.25f}, // 24 is nearest to the high zone, two octaves up
        {"below", 4525, 0.125f}, // far below: the low zone, 2.5 octaves slower
        {"broken_tuning", 0, 0}, // a ratio of 0 at step 0 gives no rate to play at
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer);
        // The rig is given the directory the wav files were written to, where the sample names are
        // found.
        const auto left = channel(render(doc, c.layer, tempo_of(), dir.path()), 0);
        ASSERT_EQ(left.size(), c.frames);
        for (float v : left) {
            ASSERT_EQ(v, c.value);
        }
    }
}

} // namespace
} // namespace tunelet::track::player
