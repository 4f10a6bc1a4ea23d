// Songs that play while their layers render: the finished buffers are exactly the whole
// render's, the mix never reads past what is final (it waits in silence instead, and then plays
// the same samples), a jump-at's target renders without holding the update loop, and an end
// jump hands over at its end frame once the target's first frames are ready.

#include "support/temp_dir.hpp"
#include "track/multisong/program.hpp"
#include "track/player/player_rig.hpp"
#include "track/player/render_rig.hpp"
#include "track/player/song_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tunelet::track::player {
namespace {

using player_test::PlayerRig;
using player_test::program_of;

// Holds every render step until the test lets them go; the gate opens again at the end, so that
// no render is left waiting when the test program ends.
struct StepGate {
    explicit StepGate(std::uint64_t steps) { SongStream::gate_steps(steps); }
    StepGate(const StepGate &) = delete;
    StepGate &operator=(const StepGate &) = delete;
    ~StepGate() { SongStream::gate_steps(std::nullopt); }
};

std::shared_ptr<const multisong::TrackDocument> shared_document(multisong::SongProgram program) {
    return std::make_shared<const multisong::TrackDocument>(std::move(program.document));
}

std::vector<float> values(const mixer::LayerPcm &pcm) {
    return {pcm.data(), pcm.data() + pcm.size()};
}

// Every song of every example and the reference, and a document with a sample, a loop, a
// subtrack and effects on every layer: streamed buffers against the whole render, bit for bit.
TEST(SongStream, FinishedBuffersAreTheWholeRender) {
    const tunelet::testing::TempDir dir;
    std::vector<float> ramp(30000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i % 300) / 600.0f;
    }
    testing::write_wav(dir.path() / "ramp.wav", ramp);
    const std::string mixed = R"(# Songs
## mixed
@tempo 100
@layer looped
@layer sampled
@layer nested
# Sounds
## hit
@sample "ramp.wav"
## pad
sine 0.5
saw@2 0.25
@filter 700 3000 0.4
# Layers
## looped
@loop 3 skip 1
@effect reverb 0.6 0.5 0.3 0.01
pad 0 0 8
pad 4 0 2
pad 0 7 1
## sampled
@effect echo 0.25 0.5 0.4
@effect compressor 0.3 4 0.01 0.1
hit 0 0 1
hit 0.5 0 1
pad 0 12 4
## inner
@effect tremolo 5 0.5
pad 0 0 1
pad 1 3 1
## nested
@effect eq 6 -3 200 4000
subtrack inner 0
subtrack inner 2 transpose 5
pad 0 -12 6
)";
    std::ofstream(dir.path() / "mixed.track") << mixed;

    std::vector<std::filesystem::path> documents = {
        std::filesystem::path(TUNELET_EXAMPLES).parent_path() / "bench" / "reference.track",
        dir.path() / "mixed.track"};
    for (const auto &entry : std::filesystem::directory_iterator(TUNELET_EXAMPLES)) {
        if (entry.path().extension() == ".track") {
            documents.push_back(entry.path());
        }
    }
    for (const auto &path : documents) {
        auto program = multisong::SongProgram::load(path, false);
        ASSERT_TRUE(program) << path;
        const auto document = shared_document(std::move(*program));
        const DocumentBank bank(document->sections);
        for (const auto &item : document->sections.songs.items) {
            SCOPED_TRACE(path.filename().string() + " / " + item.name);
            auto setup = set_up_song(bank, item.name, std::nullopt, {});
            ASSERT_TRUE(setup);
            auto whole = render_song(*setup, bank, path.parent_path());
            ASSERT_TRUE(whole);
            auto stream =
                SongStream::start(document, document->sections, *setup, path.parent_path());
            ASSERT_TRUE(stream);
            ASSERT_TRUE((*stream)->wait_finished());
            EXPECT_TRUE((*stream)->finished());
            const auto streamed = (*stream)->buffers();
            ASSERT_EQ(streamed.size(), whole->size());
            for (std::size_t i = 0; i < streamed.size(); ++i) {
                const std::vector<float> expected = (*whole)[i].value_or(LayerBuffer{});
                EXPECT_EQ(values(*streamed[i]), expected) << "layer " << i;
            }
        }
    }
}

const char *const k_two_layers = R"(# Songs
## a
@tempo 120
@layer low
@layer high
# Layers
## low
@effect echo 0.1 0.5 0.5
sine 0 0 3
sine 1 4 3
sine 2 7 4
## high
@effect lowpass 3000
soft_square 0 12 1
soft_square 1 16 1
soft_square 2 19 1
soft_square 3 24 1
soft_square 4 12 2
)";

// A render held at the gate, let through one step at a time while the mix is pulled: every
// block is music up to where the mix clock moved, silence after; the music is the whole
// render's mix, only shifted by the silences.
TEST(SongStreamThreads, MixWaitsInSilenceWhereALayerIsNotReady) {
    const auto document = shared_document(program_of(k_two_layers));
    const DocumentBank bank(document->sections);
    auto setup = set_up_song(bank, "a", std::nullopt, {});
    ASSERT_TRUE(setup);
    const std::vector<float> expected = player_test::own_mix(k_two_layers, "a", 200'000);

    std::vector<float> heard;
    std::uint64_t stalled_blocks = 0;
    {
        const StepGate gate(0);
        auto stream = SongStream::start(document, document->sections, *setup, std::nullopt);
        ASSERT_TRUE(stream);
        SongMix mix = build_song_mix(*setup, (*stream)->buffers(), 0, {}, 1.0f);
        ASSERT_TRUE(mix.wired);
        mixer::MasterMix &master = *mix.wired->mix;
        std::vector<float> block(2 * 3000);
        while (heard.size() < expected.size()) {
            const std::uint64_t before = mix.wired->shared->frames();
            ASSERT_EQ(master.pull(block), block.size() / 2) << "the mix never ends while waiting";
            const std::uint64_t moved = mix.wired->shared->frames() - before;
            heard.insert(heard.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(2 * moved));
            EXPECT_TRUE(player_test::silent(std::vector<float>(
                block.begin() + static_cast<std::ptrdiff_t>(2 * moved), block.end())))
                << "past the clock, silence only";
            if (moved < block.size() / 2) {
                ++stalled_blocks;
                SongStream::gate_steps(1);
            }
        }
        EXPECT_GT(mix.wired->shared->stalls(), 0u);
        (*stream)->cancel();
    }
    EXPECT_GT(stalled_blocks, 3u) << "the render was held more than once";
    heard.resize(expected.size());
    EXPECT_EQ(heard, expected);
}

const char *const k_jump_at = R"(# Songs
## short
@tempo 120
@layer tone
@jump-at 1 long
## long
@tempo 120
@layer bed
# Layers
## tone
@loop 0.5
sine 0 0 1
## bed
saw 0 0 200
saw 0 7 200
)";

// While the target renders (held at the gate here), update returns at once and the song before
// plays on; the switch comes once the target is ready. The song before is one short loop, whole
// after its first render step.
TEST(SongStreamThreads, JumpAtRendersItsTargetWithoutHoldingTheUpdateLoop) {
    PlayerRig rig;
    rig.player.set_streaming(true);
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_jump_at)));
    {
        const StepGate gate(0);
        rig.pull(30'000); // past beat 1
        ASSERT_TRUE(rig.player.update(rig.sound));
        EXPECT_TRUE(rig.player.entering());
        for (int tick = 0; tick < 5; ++tick) {
            const std::vector<float> block = rig.pull(2205);
            EXPECT_FALSE(player_test::silent(block)) << "the song before sounds on";
            ASSERT_TRUE(rig.player.update(rig.sound));
        }
        EXPECT_EQ(rig.player.playback()->song, "short");
        EXPECT_TRUE(rig.player.entering());
    }
    ASSERT_TRUE(rig.player.settle_entry(rig.sound));
    EXPECT_FALSE(rig.player.entering());
    EXPECT_EQ(rig.player.playback()->song, "long");
    EXPECT_TRUE(rig.player.is_playing());
}

const char *const k_end_jump = R"(# Songs
## intro
@tempo 120
@length 0.5
@layer blip
@jump long
## long
@tempo 120
@layer bed
@layer top
# Layers
## blip
sine 0 0 0.5
## bed
saw 0 0 400
## top
soft_square 0 12 400
)";

// The target renders far slower than the half-second lead (held after its first step per layer,
// about 0.37 s): the hand-off still comes exactly at the intro's end, and no frame of the new
// song waits.
TEST(SongStreamThreads, EndJumpHandsOverOnTimeWhileTheTargetStillRenders) {
    PlayerRig rig;
    rig.player.set_streaming(true);
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_end_jump)));
    const std::shared_ptr<mixer::SharedMix> intro = rig.player.shared();
    ASSERT_TRUE(intro);
    {
        const StepGate gate(2);                    // one step for each of the target's two layers
        ASSERT_TRUE(rig.player.update(rig.sound)); // within the lead: the preparation starts
        const auto settled = rig.player.settle_next();
        ASSERT_TRUE(settled) << to_string(settled.error());
        rig.pull(11'025 + 8000);
        ASSERT_TRUE(rig.player.update(rig.sound));
        ASSERT_EQ(rig.player.playback()->song, "long");
        EXPECT_EQ(intro->frames(), 11'025u) << "handed over at the intro's end frame";
        EXPECT_EQ(rig.player.shared()->stalled_frames(), 0u);
        EXPECT_EQ(rig.player.shared()->frames(), 8000u);
    }
    rig.player.stop();
}

} // namespace
} // namespace tunelet::track::player
