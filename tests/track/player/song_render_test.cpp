/*
 * Checks the song-level render steps. resolve_layers turns a song's layer names into bank layers,
 * and render_layers_threaded renders them into buffers in song order, reporting the earliest
 * failure. song_length measures a song in beats, and song_end_frame turns beats into frames.
 * Single-layer renders from the rig serve as the reference output.
 */
#include "track/player/song_render.hpp"

#include "render_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tunelet::track::player {
namespace {

using testing::channel;
using testing::Doc;
using testing::render;
using testing::tempo_of;

// On a miss, records a failure and returns a static empty song, so the calling test can go on.
const song::Song &song_of(const Doc &doc, std::string_view name) {
    const song::Song *song = doc.bank().sections().songs.find(name);
    EXPECT_NE(song, nullptr) << name;
    static const song::Song none;
    return song != nullptr ? *song : none;
}

// Returns an empty list when resolution fails, after recording the error.
std::vector<const song::Layer *> layers_of(const Doc &doc, std::string_view song) {
    auto layers = resolve_layers(doc.bank(), song_of(doc, song));
    EXPECT_TRUE(layers) << to_string(layers.error());
    return layers ? *layers : std::vector<const song::Layer *>{};
}

// good repeats drums. failing has two layers that fail in different ways, and missing names two
// unknown layers, so each error shows which one wins.
const char *const k_songs = R"(# Songs
## good
@layer drums
@layer bass
@layer drums
## failing
@layer drums
@layer no_sound
@layer no_motif
## missing
@layer drums
@layer ghost
@layer phantom
# Layers
## drums
@pan -0.5
sine 0 0 1
## bass
sine 0 -12 2
## no_sound
nosuch 0 0 1
## no_motif
motif nowhere 0 sine
)";

// Duplicates keep their place and pointer, and the first unknown name in song order, ghost, is
// reported rather than phantom.
TEST(ResolveLayers, InSongOrderOrTheFirstMissingName) {
    const Doc doc(k_songs);
    const auto layers = layers_of(doc, "good");
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0], doc.bank().layer("drums"));
    EXPECT_EQ(layers[1], doc.bank().layer("bass"));
    EXPECT_EQ(layers[2], doc.bank().layer("drums"));
    auto missing = resolve_layers(doc.bank(), song_of(doc, "missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "unknown layer 'ghost'");
}

TEST(RenderLayersThreaded, BuffersInSongOrder) {
    const Doc doc(k_songs);
    const auto layers = layers_of(doc, "good");
    auto buffers = render_layers_threaded(layers, doc.bank(), std::nullopt, tempo_of(), {});
    ASSERT_TRUE(buffers) << to_string(buffers.error());
    ASSERT_EQ(buffers->size(), 3u);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        ASSERT_TRUE((*buffers)[i].has_value());
        EXPECT_EQ(*(*buffers)[i], render(doc, layers[i]->name)) << i;
    }
}

// Run five times because thread timing varies; no_sound comes before no_motif in song order, so
// its error must always be the one reported. An empty layer list succeeds with no buffers.
TEST(RenderLayersThreaded, FirstFailingLayerInSongOrderWins) {
    const Doc doc(k_songs);
    const auto layers = layers_of(doc, "failing");
    // Whichever thread finishes first, the error is the one of the earlier layer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto buffers = render_layers_threaded(layers, doc.bank(), std::nullopt, tempo_of(), {});
        ASSERT_FALSE(buffers);
        EXPECT_EQ(to_string(buffers.error()), "unknown sound 'nosuch'");
    }
    auto none = render_layers_threaded({}, doc.bank(), std::nullopt, tempo_of(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Indexes count interleaved values, so 22050 frames is 44100 values. The echoed layer is silent
// for that first stretch and then repeats the dry signal shifted by the same amount. The muffle
// override of 1 silences the filtered layer entirely.
TEST(RenderLayersThreaded, EffectsUseTheTempoAndTheParameters) {
    const Doc doc(R"(# Layers
## echoed
@effect delay_sync 1 0 1
sine 0 0 2
## filtered
@effect lowpass param muffle 20000 0
sine 0 0 2
)");
    const std::vector<const song::Layer *> layers = {doc.bank().layer("echoed"),
                                                     doc.bank().layer("filtered")};
    auto buffers =
        render_layers_threaded(layers, doc.bank(), std::nullopt, tempo_of(), {{"muffle", 1.0f}});
    ASSERT_TRUE(buffers) << to_string(buffers.error());
    const LayerBuffer dry = render(doc, "echoed");
    const LayerBuffer &echoed = *(*buffers)[0];
    ASSERT_EQ(echoed.size(), dry.size());
    // One beat at 120 bpm is 22050 frames; a mix of 1 leaves only the delayed signal.
    for (std::size_t i = 0; i < 2 * 22050; ++i) {
        ASSERT_EQ(echoed[i], 0.0f) << i;
        ASSERT_EQ(echoed[2 * 22050 + i], dry[i]) << i;
    }
    // muffle = 1 selects the 0 Hz cutoff, which silences the layer.
    for (float v : *(*buffers)[1]) {
        ASSERT_EQ(v, 0.0f);
    }
}

// fixed takes its @length. notes ends at 2 + 3 = 5. placed ends at the subtrack at 30 plus notes'
// 5 beats, ignoring the duration override of 50. selfish places itself at 8 over 4 beats of its
// own note, which gives 12. early's note ends before 0 and is clamped to 0.
TEST(SongLength, OwnLengthOrTheLastContentEnd) {
    const Doc doc(R"(# Songs
## fixed
@length 7
@layer notes
## empty
## notes
@layer notes
## placed
@layer notes
@layer placements
## selfish
@layer selfish
## early
@layer early
# Layers
## notes
sine 2 0 3
sine 0 0 1
## placements
motif short 10 sine
  trim 0 1
motif nowhere 20 sine
subtrack notes 30
  note 0 duration 50
subtrack ghost 100
## selfish
sine 0 0 4
subtrack selfish 8
## early
sine -5 0 1
# Motifs
## short
0 0 1
0.5 0 1
)");
    struct Case {
        const char *song;
        float beats;
    };
    const Case cases[] = {
        {"fixed", 7.0f},
        {"empty", 0.0f},
        {"notes", 5.0f},
        // the motif's last note ends at 1.5 whatever the trim; a missing motif ends at its start;
        // overrides are not considered; a missing subtrack counts nothing
        {"placed", 35.0f},
        // the layer measured is not on the chain: it counts itself once more, one level down
        {"selfish", 12.0f},
        {"early", 0.0f},
    };
    for (const Case &c : cases) {
        const auto layers = layers_of(doc, c.song);
        EXPECT_EQ(song_length(doc.bank(), song_of(doc, c.song), layers), c.beats) << c.song;
    }
}

// Layers x0..x{depth}, each placing the next `copies` times, at beats 1, 2 and so on.
std::string fan_document(int depth, int copies, bool back_to_start) {
    // Each layer x_i has a 1-beat note and places x_{i+1} at beats 1 to copies, so the deepest
    // layer starts at beat copies × depth.
    std::string text = "# Songs\n## s\n@layer x0\n# Layers\n";
    for (int i = 0; i < depth; ++i) {
        text += "## x" + std::to_string(i) + "\nsine 0 0 1\n";
        for (int c = 0; c < copies; ++c) {
            text += "subtrack x" + std::to_string(i + 1) + " " + std::to_string(c + 1) + "\n";
        }
    }
    text += "## x" + std::to_string(depth) + "\nsine 0 0 1\n";
    // Closing the chain back to x0 makes a cycle the length walk has to stop.
    if (back_to_start) {
        text += "subtrack x0 0\n";
    }
    return text;
}

// The chain ends at beat 5000 plus its 1-beat note, giving 5001. The fan reaches 2 × 60 + 1 = 121
// beats over 2^60 paths, which is only cheap if each layer's length is worked out once.
TEST(SongLength, DeepAndBranchingChainsStayCheap) {
    const Doc chain(fan_document(5000, 1, false));
    EXPECT_EQ(song_length(chain.bank(), song_of(chain, "s"), layers_of(chain, "s")), 5001.0f);

    // 2^60 paths, but every layer is measured once.
    const Doc fan(fan_document(60, 2, false));
    EXPECT_EQ(song_length(fan.bank(), song_of(fan, "s"), layers_of(fan, "s")), 121.0f);

    // With a cycle the walk depends on the chain and is not shared; it still ends.
    const Doc cycle(fan_document(40, 2, true));
    const float length = song_length(cycle.bank(), song_of(cycle, "s"), layers_of(cycle, "s"));
    EXPECT_TRUE(std::isfinite(length));
    EXPECT_GE(length, 1.0f);
}

// 4 beats at 120 bpm is 2 s, or 88200 frames. 1.5 beats at 60 bpm is 1.5 s, or 66150 frames.
// Negative and NaN lengths give frame 0.
TEST(SongEndFrame, FramesOfTheSongLength) {
    EXPECT_EQ(song_end_frame(tempo_of(), 4.0f), 88200u);
    EXPECT_EQ(song_end_frame(tempo_of(60.0f), 1.5f), 66150u);
    EXPECT_EQ(song_end_frame(tempo_of(), -2.0f), 0u);
    EXPECT_EQ(song_end_frame(tempo_of(), std::numeric_limits<float>::quiet_NaN()), 0u);
}

} // namespace
} // namespace tunelet::track::player
