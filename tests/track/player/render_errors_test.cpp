// Every failure of a layer render with its exact text, the limits that keep absurd documents
// from exhausting memory, and the faults a render survives.

#include "track/player/layer_render.hpp"

#include "render_rig.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tunelet::track::player {
namespace {

using testing::channel;
using testing::Doc;
using testing::peak;
using testing::render;
using testing::render_error;
using testing::tempo_of;

// Renders named layers of one shared document whose sounds and layers are each built to fail in
// one way, and compares the text render_error returns with the exact expected string, or "ok" on
// success. The same document holds the length-limit cases: at the default 120 bpm a beat is half a
// second, so 7200.01 beats come to 3600.005 seconds, just past the hour. Further tests check that
// effect errors come only from render_layer_buffer, and that notes with no usable length,
// non-finite values and very deep subtrack chains still give a finite buffer.
const char *const k_errors = R"(# Sounds
## warped
wave ghost 1
## wobbly
sine 1
@vibrato 5 0.5 ghostly
## singer
@voice alto
## choir
@voice bass ensemble 4
## missing_file
@sample "missing.wav"
## garbage
@sample "garbage.wav"
## zones
@sample "short.wav"
# Layers
## unknown_sound
sine 0 0 1
nosuch 1 0 1
## unknown_wave
warped 0 0 1
## unknown_lfo_wave
wobbly 0 0 1
## voices
sine 0 0 1
choir 2 0 1
singer 1 0 1
## voice_then_error
singer 0 0 1
nosuch 1 0 1
## error_then_voice
nosuch 0 0 1
singer 1 0 1
## unknown_motif
motif nowhere 0 sine
## cyclic
subtrack cyclic 4
## unknown_layer
subtrack ghost 0
## missing_file
missing_file 0 0 1
## garbage
garbage 0 0 1
## huge_note
sine 0 0 1e9
## endless
@loop 1e12
## just_over_an_hour
sine 0 0 7200.01
## slow_sample
zones 0 -1000 1
## long_loop_short_note
@loop 4
sine 0 0 1e9
)";

TEST(RenderErrors, ExactTexts) {
    const tunelet::testing::TempDir dir;
    // Only garbage.wav is written here; missing.wav stays absent so its open fails, and short.wav
    // is written only by the slow replay test.
    dir.write("garbage.wav", "this is not audio at all");
    const Doc doc(k_errors);
    // The expected open error names the path resolved against dir, not the bare name written in
    // the document.
    const std::string missing = (dir.path() / "missing.wav").string();
    struct Case {
        const char *layer;
        std::string expected;
    };
    // long_loop_short_note expects success although its note runs 1e9 beats like huge_note, so its
    // 4-beat @loop is what bounds the rendered length.
    const Case cases[] = {
        {"unknown_sound", "unknown sound 'nosuch'"},
        {"unknown_wave", "unknown wave 'ghost'"},
        {"unknown_lfo_wave", "unknown wave 'ghostly'"},
        {"voices", "sound 'singer' is a voice sound; enable the 'speech' feature"},
        // Any other error wins over voice notes, before or after them.
        {"voice_then_error", "unknown sound 'nosuch'"},
        {"error_then_voice", "unknown sound 'nosuch'"},
        {"unknown_motif", "unknown motif 'nowhere'"},
        {"cyclic", "cyclic subtrack 'cyclic'"},
        {"unknown_layer", "unknown layer 'ghost'"},
        {"missing_file", "could not open audio file '" + missing + "': No such file or directory"},
        {"huge_note", "layer 'huge_note' would render more than an hour of audio"},
        {"endless", "layer 'endless' would render more than an hour of audio"},
        {"just_over_an_hour", "layer 'just_over_an_hour' would render more than an hour of audio"},
        {"long_loop_short_note", "ok"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(render_error(doc, c.layer, tempo_of(), dir.path()), c.expected) << c.layer;
    }
    const std::string garbage = (dir.path() / "garbage.wav").string();
    // Only the prefix is fixed: rfind at position 0 can match only at the start, and the decoder's
    // reason after it is left unchecked.
    EXPECT_EQ(render_error(doc, "garbage", tempo_of(), dir.path())
                  .rfind("could not decode audio file '" + garbage + "': ", 0),
              0u);
}

TEST(RenderErrors, SlowReplaysAreMeasuredBeforeTheyAreMade) {
    // One second of audio replayed 1000 steps down would outlast any buffer.
    const tunelet::testing::TempDir dir;
    // 44100 mono frames at 44100 Hz make exactly one second of audio for the zones sound.
    testing::write_wav(dir.path() / "short.wav", std::vector<float>(44100, 0.5f));
    const Doc doc(k_errors);
    EXPECT_EQ(render_error(doc, "slow_sample", tempo_of(), dir.path()),
              "layer 'slow_sample' would render more than an hour of audio");
}

TEST(RenderErrors, EffectErrorsComeFromTheBufferRender) {
    const Doc doc(R"(# Layers
## l
@effect reverb hall
sine 0 0 1
# Reverb
## hal
mix 0.5
)");
    // The Reverb section names only 'hal', so the effect lookup for 'hall' fails.
    auto buffer = render_layer_buffer(doc.layer("l"), doc.bank(), std::nullopt, tempo_of(), {});
    ASSERT_FALSE(buffer);
    EXPECT_EQ(to_string(buffer.error()), "unknown reverb 'hall'");
    EXPECT_EQ(render_error(doc, "l"), "ok") << "the plain render applies no effects";
}

TEST(RenderFaults, NotesWithoutALengthAreLeftOut) {
    const Doc doc(R"(# Layers
## negative
sine 0 0 -1
sine 1 0 1
## past_the_curve
sine 0 0 5
sine 0 0 1
)");
    // At 120 bpm the note at beat 1 starts half a second in, at frame 22050 of a one-second
    // buffer, while the negative-length note at beat 0 adds nothing before it.
    const auto negative = channel(render(doc, "negative"), 0);
    ASSERT_EQ(negative.size(), 44100u);
    EXPECT_EQ(peak(negative, 0, 22050), 0.0f);
    EXPECT_GT(peak(negative, 22050), 0.1f);

    // Slowing to a tenth over 4 beats: beat 5 is never reached, its time is NaN.
    const song::Tempo slowing{120.0f, 0.1f, 4.0f};
    // The 5-beat note ends at beat 5, whose time is NaN, so it is dropped and only the 1-beat note
    // is left, which is why this must equal the single-note layer.
    const LayerBuffer past = render(doc, "past_the_curve", slowing);
    const Doc single("# Layers\n## l\nsine 0 0 1\n");
    EXPECT_EQ(past, render(single, "l", slowing));
}

TEST(RenderFaults, ValuesThatAreNotNumbersStayOutOfTheBuffer) {
    // 5000 steps up is beyond any float frequency: the voice's phase becomes infinite.
    const Doc doc("# Layers\n## l\nsine 0 5000 1\nsine 0 0 1\n");
    const LayerBuffer buffer = render(doc, "l");
    // One beat at 120 bpm is 22050 frames of two interleaved values each.
    ASSERT_EQ(buffer.size(), 2u * 22050u);
    for (float v : buffer) {
        ASSERT_TRUE(std::isfinite(v));
    }
    const Doc plain("# Layers\n## l\nsine 0 0 1\n");
    EXPECT_EQ(buffer, render(plain, "l")) << "the note that is lost adds nothing";
}

TEST(RenderFaults, DeepSubtrackChainsRender) {
    constexpr int depth = 5000;
    std::string text = "# Layers\n";
    // Each layer l<i> holds one subtrack of the next at beat 0.001 and the last holds the only
    // note, so rendering l0 walks the whole chain of 5000 layers.
    for (int i = 0; i < depth; ++i) {
        text += "## l" + std::to_string(i) + "\n";
        text += i + 1 < depth ? "subtrack l" + std::to_string(i + 1) + " 0.001\n" : "sine 0 0 1\n";
    }
    const Doc doc(text);
    // The note then lasts one more beat, about 6 beats in all, so bounds of 5 and 7 beats of 22050
    // stereo frames bracket the length.
    const LayerBuffer buffer = render(doc, "l0");
    // 4999 instances at 0.001 beats: the note starts about 5 beats in.
    EXPECT_GT(buffer.size(), 2u * 22050u * 5);
    EXPECT_LT(buffer.size(), 2u * 22050u * 7);
}

} // namespace
} // namespace tunelet::track::player
