// The bounds of a whole song render: buffers over all layers, placed notes and note audio over
// all layers, checked before anything is rendered; and the pool that renders many layers.

#include "track/player/song_render.hpp"

#include "render_rig.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunelet::track::player {
namespace {

using testing::Doc;
using testing::tempo_of;

// At 120 bpm a beat is 22050 frames: one layer of 4 beats takes 705600 bytes.
const char *const k_song = R"(# Layers
## short
sine 0 0 4
## quiet
## nested0
sine 0 0 4
sine 0 0 4
## nested1
subtrack nested0 0
subtrack nested0 0
subtrack nested0 0
## sampled
drum 0 0 1
# Sounds
## drum
@sample "a.wav"
)";

// Resolves each name in the document, so a repeated name yields the same layer pointer again.
std::vector<const song::Layer *> layers_of(const Doc &doc, const std::vector<std::string> &names) {
    std::vector<const song::Layer *> layers;
    for (const std::string &name : names) {
        layers.push_back(&doc.layer(name));
    }
    return layers;
}

// Raises max_buffer_bytes to 2^40 bytes so that only the field a case lowers can trip. Every other
// field keeps the default of RenderLimits.
RenderLimits roomy() {
    RenderLimits limits;
    limits.max_buffer_bytes = std::uint64_t{1} << 40;
    return limits;
}

// Renders for song "a" and reduces the result to "ok" or the error text, so that the render and
// the check can be compared as plain strings.
std::string render_text(const Doc &doc, const std::vector<std::string> &names,
                        const RenderLimits &limits) {
    const auto layers = layers_of(doc, names);
    auto buffers =
        render_layers_threaded(layers, doc.bank(), std::nullopt, tempo_of(), {}, "a", limits);
    return buffers ? "ok" : to_string(buffers.error());
}

// Runs the same bounds through check_render_limits, which takes no parameter map and renders
// nothing.
std::string check_text(const Doc &doc, const std::vector<std::string> &names,
                       const RenderLimits &limits) {
    const auto layers = layers_of(doc, names);
    auto checked = check_render_limits(layers, doc.bank(), std::nullopt, tempo_of(), "a", limits);
    return checked ? "ok" : to_string(checked.error());
}

TEST(SongLimits, RefusesASongOverEachLimitNamingWhereItPasses) {
    const Doc doc(k_song);
    struct Case {
        const char *name;
        std::vector<std::string> layers;
        RenderLimits limits;
        std::string expected;
    };
    // Three layers of 705600 bytes need 2116800 bytes. One byte less fails and exactly that amount
    // passes, so the bound is inclusive.
    RenderLimits memory = roomy();
    memory.max_buffer_bytes = 3 * 705600 - 1;
    RenderLimits memory_fits = roomy();
    memory_fits.max_buffer_bytes = 3 * 705600;
    RenderLimits work = roomy();
    work.max_note_frames = 5 * 88200; // the nested layer places 6 notes of 4 beats
    RenderLimits items = roomy();
    items.max_placed_items = 7;
    RenderLimits big = roomy();
    // 20000 layers need 14,112,000,000 bytes, about 13.14 GiB. The expected texts show the need
    // rounded up to 13.2 and the allowance rounded down, so 13 GiB minus one byte reads 12.9
    // rather than 13.
    big.max_buffer_bytes = std::uint64_t{13} << 30;
    RenderLimits just_under = roomy();
    just_under.max_buffer_bytes = (std::uint64_t{13} << 30) - 1;
    // Each error names the layer at which the running total, counted over the layers in the order
    // given, first goes past the limit.
    const std::vector<Case> cases = {
        {"memory over all layers",
         {"short", "short", "short"},
         memory,
         "song 'a' would need 0.1 GB of audio buffers, more than the 0 GB allowed"},
        {"memory at the bound", {"short", "short", "short"}, memory_fits, "ok"},
        {"gigabytes", std::vector<std::string>(20000, "short"), big,
         "song 'a' would need 13.2 GB of audio buffers, more than the 13 GB allowed"},
        // A bound short of whole gigabytes is not rounded up past what it allows.
        {"a bound just under 13 GB", std::vector<std::string>(20000, "short"), just_under,
         "song 'a' would need 13.2 GB of audio buffers, more than the 12.9 GB allowed"},
        {"work",
         {"short", "nested1", "short"},
         work,
         "song 'a' would render more than 0 hours of notes; layer 'nested1' passes the limit"},
        {"placed notes",
         {"nested1", "quiet", "short", "short"},
         items,
         "song 'a' places more than 7 notes and instances; layer 'short' passes the limit"},
        {"within every limit", {"nested1", "short", "quiet"}, roomy(), "ok"},
    };
    // Every row is run through both the render and the check, and both must give the same text.
    for (const Case &c : cases) {
        EXPECT_EQ(render_text(doc, c.layers, c.limits), c.expected) << c.name;
        // The check finds the same without rendering.
        EXPECT_EQ(check_text(doc, c.layers, c.limits), c.expected) << c.name;
    }
}

// With a limit of 1 byte, the render still reports the missing sample file first, while the check,
// which decodes nothing, reports only the limit. Under roomy limits the check passes even though
// the file is missing.
TEST(SongLimits, ALayerErrorBeforeTheLimitWinsAndTheCheckLeavesItToTheRender) {
    const Doc doc(k_song);
    RenderLimits memory = roomy();
    memory.max_buffer_bytes = 1;
    EXPECT_EQ(render_text(doc, {"short", "sampled"}, memory),
              "could not open audio file 'a.wav': No such file or directory");
    // Without decoding, the check sees only the limit.
    EXPECT_EQ(check_text(doc, {"short", "sampled"}, memory),
              "song 'a' would need 0.1 GB of audio buffers, more than the 0 GB allowed");
    EXPECT_EQ(check_text(doc, {"sampled"}, roomy()), "ok");
}

// The 3000 layers alternate between a and b. Each pooled buffer must equal the single render of
// its layer, which shows both the order and the bits are kept.
TEST(SongLimits, ThousandsOfLayersRenderOnThePoolWithTheSameBits) {
    const Doc doc(R"(# Layers
## a
@pan -0.5
sine 0 0 0.5
## b
sine 0 3 0.25
)");
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        names.push_back(i % 2 == 0 ? "a" : "b");
    }
    const auto layers = layers_of(doc, names);
    auto buffers =
        render_layers_threaded(layers, doc.bank(), std::nullopt, tempo_of(), {}, "a", roomy());
    ASSERT_TRUE(buffers) << to_string(buffers.error());
    ASSERT_EQ(buffers->size(), names.size());
    const LayerBuffer a = testing::render(doc, "a");
    const LayerBuffer b = testing::render(doc, "b");
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE((*buffers)[i]);
        EXPECT_EQ(*(*buffers)[i], i % 2 == 0 ? a : b) << i;
    }
}

// A single SampleCache is passed to both renders. Deleting the file between them shows that the
// second layer's sample comes from the cache, which then holds one entry of 100 floats.
TEST(SongLimits, LayersOfASongShareTheirDecodedSamples) {
    tunelet::testing::TempDir dir;
    testing::write_wav(dir.path() / "hit.wav", std::vector<float>(100, 0.5f));
    const Doc doc(R"(# Sounds
## hit
@sample "hit.wav"
# Layers
## one
hit 0 0 1
## two
hit 1 0 1
)");
    SampleCache samples;
    auto first =
        render_layer_buffer(doc.layer("one"), doc.bank(), dir.path(), tempo_of(), {}, samples);
    ASSERT_TRUE(first) << to_string(first.error());
    // The second layer must not read the file again.
    std::filesystem::remove(dir.path() / "hit.wav");
    auto second =
        render_layer_buffer(doc.layer("two"), doc.bank(), dir.path(), tempo_of(), {}, samples);
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples.bytes(), 100 * sizeof(float));
}

} // namespace
} // namespace tunelet::track::player
