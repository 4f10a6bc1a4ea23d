// Recorded audio played by notes, end to end through the layer renderer.

#include "render_rig.hpp"
#include "support/temp_dir.hpp"

#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace tunelet::track::player {
namespace {

using testing::channel;
using testing::Doc;
using testing::render;
using testing::tempo_of;
using testing::zero_crossings;

// A half-second 441 Hz sine recorded at 22,050 Hz, stereo with the same tone on both channels.
void write_low_rate_tone(const std::filesystem::path &path) {
    std::vector<float> frames;
    for (int i = 0; i < 11025; ++i) {
        const float v =
            0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 441.0 * i / 22050.0 + 0.3));
        frames.push_back(v);
        frames.push_back(v);
    }
    testing::write_audio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, frames);
}

TEST(SamplePlayback, LowRateFileKeepsItsPitchAndStepTwelveIsAnOctaveUpInHalfTheTime) {
    const tunelet::testing::TempDir dir;
    write_low_rate_tone(dir.path() / "tone.wav");
    const Doc doc(R"(# Sounds
## tone
@sample "tone.wav"
# Layers
## base
@pan -1
tone 0 0 1
## octave
@pan -1
tone 0 12 1
## twice
@pan -1
tone 0 0 1
tone 0 0 1
)");
    const auto base = channel(render(doc, "base", tempo_of(), dir.path()), 0);
    const auto octave = channel(render(doc, "octave", tempo_of(), dir.path()), 0);
    // Converted to 44,100 Hz: twice the frames at the recorded pitch.
    ASSERT_EQ(base.size(), 22050u);
    EXPECT_NEAR(zero_crossings(base), 2 * 441 / 2, 2); // 0.5 s of 441 Hz
    // An octave up plays twice as fast: half the frames, the same number of cycles.
    ASSERT_EQ(octave.size(), 11025u);
    EXPECT_NEAR(zero_crossings(octave), zero_crossings(base), 2);
    // The stereo file is one mono voice: left at pan -1 carries the whole tone.
    EXPECT_GT(testing::peak(base), 0.45f);
    EXPECT_LT(testing::peak(base), 0.55f);
    // Two notes of one file sum exactly: both read the same decoded sample.
    const auto twice = channel(render(doc, "twice", tempo_of(), dir.path()), 0);
    ASSERT_EQ(twice.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        ASSERT_EQ(twice[i], base[i] + base[i]) << i;
    }
}

} // namespace
} // namespace tunelet::track::player
