/*
 * Checks that resolve_layer_effects turns the song-dependent effects of a layer, tempo-synced
 * delays and reverbs named by preset, into plain effects, using a DocumentBank built over the
 * sections of a parsed document and a tempo. Resolution keeps the order of the written list and
 * passes plain effects through unchanged. One test feeds the resolved list to apply_effects to
 * show the delay's length in frames, and one shows that an unknown preset name fails the whole
 * resolution.
 */
#include "track/player/effects/apply_effects.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tunelet::track::player {
namespace {

using song::Effect;

// A parse failure is recorded with its error text, and an empty document is returned so that the
// test still goes on to its own checks.
multisong::TrackDocument parse(std::string_view text) {
    auto document = multisong::TrackDocument::parse_with(text, false);
    EXPECT_TRUE(document) << document::to_string(document.error());
    return document ? std::move(*document) : multisong::TrackDocument{};
}

// Two presets share the name hall: the first sets all four values and the second only room_size.
// The plain preset has no lines at all.
const char *const k_presets = R"(# Reverb
## hall
room_size 0.9
decay 0.6
mix 0.35
predelay 0.03
## hall
room_size 0.1
## plain
)";

TEST(ResolveLayerEffects, ResolvesSongDependentEffectsInOrder) {
    const auto document = parse(k_presets);
    const DocumentBank bank(document.sections);
    // At 120 beats per minute one beat lasts 0.5 s, so the one-beat DelaySync below is expected
    // back as an Echo of 0.5 s with its feedback and mix kept.
    const song::Tempo tempo{120.0f, 1.0f, 8.0f};
    const std::vector<Effect> written = {
        {Effect::Lowpass{800.0f}},
        {Effect::DelaySync{1.0f, 0.4f, 0.3f}},
        {Effect::NamedReverb{"hall"}},
        {Effect::NamedReverb{"plain"}},
        {Effect::Reverb{0.2f, 0.3f, 0.4f, 0.0f}},
    };
    // Each written effect keeps its place: Lowpass and Reverb come back as written, and only
    // DelaySync and NamedReverb are replaced.
    auto resolved = resolve_layer_effects(written, bank, tempo);
    ASSERT_TRUE(resolved) << to_string(resolved.error());
    // The first preset of a name wins; an empty preset has the defaults.
    const std::vector<Effect> expected = {
        {Effect::Lowpass{800.0f}},
        {Effect::Echo{0.5f, 0.4f, 0.3f}},
        {Effect::Reverb{0.9f, 0.6f, 0.35f, 0.03f}},
        {Effect::Reverb{0.5f, 0.7f, 0.4f, 0.01f}},
        {Effect::Reverb{0.2f, 0.3f, 0.4f, 0.0f}},
    };
    EXPECT_EQ(*resolved, expected);
}

// One beat at 120 bpm is 0.5 s, which is 22050 frames at 44100 Hz.
TEST(ResolveLayerEffects, BeatDelayBecomesFramesAtTheTempo) {
    const auto document = parse("");
    const DocumentBank bank(document.sections);
    auto resolved =
        resolve_layer_effects(std::vector<Effect>{{Effect::DelaySync{1.0f, 0.0f, 1.0f}}}, bank,
                              song::Tempo{120.0f, 1.0f, 4.0f});
    ASSERT_TRUE(resolved);
    // One beat at 120 bpm is 22050 frames: an impulse comes back exactly there.
    std::vector<float> buffer(2 * 22051, 0.0f);
    buffer[0] = 1.0f;
    apply_effects(buffer, *resolved, 44100, {});
    EXPECT_EQ(buffer[2 * 22049], 0.0f);
    EXPECT_EQ(buffer[2 * 22050], 1.0f);
}

TEST(ResolveLayerEffects, UnknownPresetFails) {
    const auto document = parse(k_presets);
    const DocumentBank bank(document.sections);
    // hall resolves, cave is unknown and void is never named in the error, so resolution stops at
    // the first unknown preset.
    auto resolved = resolve_layer_effects(std::vector<Effect>{{Effect::NamedReverb{"hall"}},
                                                              {Effect::NamedReverb{"cave"}},
                                                              {Effect::NamedReverb{"void"}}},
                                          bank, song::Tempo{});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(to_string(resolved.error()), "unknown reverb 'cave'");
}

} // namespace
} // namespace tunelet::track::player
