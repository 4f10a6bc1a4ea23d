/*
 * Checks the pure helpers that turn a song, its parameters and any overrides into mixer input.
 * build_tempo clamps bpm, ratio and span. effective_params and eval_volume_binding resolve
 * parameters with overrides first. build_mixer_from maps song layers onto packed mixer slots,
 * volumes, buffers and start cursors. mix_bounds decides whether a self-jump becomes a loop region
 * inside the mix or a handoff at the song's end. Each test walks a table of cases under
 * SCOPED_TRACE so that a failing row reports its name.
 */
#include "track/player/song_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tunelet::track::player {
namespace {

// Copies the contiguous samples of a LayerPcm into a vector so that EXPECT_EQ can compare whole
// buffers at once.
std::vector<float> values(const mixer::LayerPcm &pcm) {
    return {pcm.data(), pcm.data() + pcm.size()};
}

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
// k_min_span is 2^-23, the span the table expects whenever the length given is zero, negative or
// NaN.
constexpr float k_min_span = 1.0f / 8388608.0f;

// The rows show bpm floored at 1 (NaN included), ratio floored at 0.001 and span floored at
// k_min_span, while an infinite bpm passes through unchanged. An override replaces the song's bpm
// before the floor applies, so 0.5 becomes 1.
TEST(BuildTempo, TakesTheOverrideAndClampsEveryField) {
    struct Case {
        const char *name;
        float bpm;
        float ratio;
        std::optional<float> override_bpm;
        float length;
        song::Tempo expected;
    };
    const Case cases[] = {
        {"the song's own", 90.0f, 2.0f, std::nullopt, 16.0f, {90.0f, 2.0f, 16.0f}},
        {"override", 90.0f, 2.0f, 140.0f, 16.0f, {140.0f, 2.0f, 16.0f}},
        {"override below 1", 90.0f, 1.0f, 0.5f, 16.0f, {1.0f, 1.0f, 16.0f}},
        {"NaN override", 90.0f, 1.0f, k_nan, 16.0f, {1.0f, 1.0f, 16.0f}},
        {"zero bpm", 0.0f, 1.0f, std::nullopt, 4.0f, {1.0f, 1.0f, 4.0f}},
        {"negative bpm", -60.0f, 1.0f, std::nullopt, 4.0f, {1.0f, 1.0f, 4.0f}},
        {"NaN bpm", k_nan, 1.0f, std::nullopt, 4.0f, {1.0f, 1.0f, 4.0f}},
        {"zero ratio", 120.0f, 0.0f, std::nullopt, 4.0f, {120.0f, 0.001f, 4.0f}},
        {"NaN ratio", 120.0f, k_nan, std::nullopt, 4.0f, {120.0f, 0.001f, 4.0f}},
        {"empty song", 120.0f, 1.0f, std::nullopt, 0.0f, {120.0f, 1.0f, k_min_span}},
        {"negative length", 120.0f, 1.0f, std::nullopt, -3.0f, {120.0f, 1.0f, k_min_span}},
        {"NaN length", 120.0f, 1.0f, std::nullopt, k_nan, {120.0f, 1.0f, k_min_span}},
        {"infinite tempo", k_inf, 1.0f, std::nullopt, 4.0f, {k_inf, 1.0f, 4.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only bpm and tempo_ratio are set; every other field keeps the default of song::Song.
        song::Song song;
        song.bpm = c.bpm;
        song.tempo_ratio = c.ratio;
        const song::Tempo tempo = build_tempo(song, c.override_bpm, c.length);
        // Exact float equality holds here because every expected value is either a constant or an
        // input passed through unchanged.
        EXPECT_EQ(tempo.bpm, c.expected.bpm);
        EXPECT_EQ(tempo.ratio, c.expected.ratio);
        EXPECT_EQ(tempo.span, c.expected.span);
    }
    // An empty song still has a usable curve: no division by zero, no NaN.
    song::Song slowing;
    // Uses a ratio other than 1 together with a zero length, so seconds_at must divide by the
    // clamped span rather than by zero.
    slowing.tempo_ratio = 0.5f;
    const song::Tempo tempo = build_tempo(slowing, std::nullopt, 0.0f);
    EXPECT_EQ(tempo.seconds_at(0.0f), 0.0f);
}

// Builds the union of both maps. A name present in both takes the override's value, and an empty
// override map returns the song's parameters unchanged.
TEST(EffectiveParams, OverridesWinAndAddNames) {
    const ParameterValues song_params = {{"danger", 0.5f}, {"intensity", 0.2f}};
    const ParameterValues overrides = {{"intensity", 0.9f}, {"weather", 3.0f}};
    const ParameterValues expected = {{"danger", 0.5f}, {"intensity", 0.9f}, {"weather", 3.0f}};
    EXPECT_EQ(effective_params(song_params, overrides), expected);
    EXPECT_EQ(effective_params(song_params, {}), song_params);
}

// The value is looked up in the overrides first, then in the params, and is 0 when neither map has
// it; it is then multiplied by the scale. A negative or NaN result becomes 0, but there is no
// upper bound: 1.5 × 4 gives 6, and the override row gives 0.4 × 2 = 0.8.
TEST(EvalVolumeBinding, OverridesThenParamsThenZero) {
    struct Case {
        const char *name;
        const char *param;
        float scale;
        ParameterValues overrides;
        ParameterValues params;
        float expected;
    };
    const Case cases[] = {
        {"from the params", "x", 2.0f, {}, {{"x", 0.25f}}, 0.5f},
        {"override first", "x", 2.0f, {{"x", 0.4f}}, {{"x", 0.25f}}, 0.8f},
        {"other names do not count", "x", 1.0f, {{"y", 0.4f}}, {{"z", 0.25f}}, 0.0f},
        {"missing everywhere", "x", 3.0f, {}, {}, 0.0f},
        {"negative value", "x", 1.0f, {}, {{"x", -0.7f}}, 0.0f},
        {"negative scale", "x", -2.0f, {}, {{"x", 0.5f}}, 0.0f},
        {"NaN value", "x", 1.0f, {}, {{"x", k_nan}}, 0.0f},
        {"loud", "x", 4.0f, {}, {{"x", 1.5f}}, 6.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const song::VolumeBinding binding{c.param, c.scale};
        EXPECT_EQ(eval_volume_binding(binding, c.overrides, c.params), c.expected);
    }
}

// Uses distinct values 0..n-1 so that a buffer placed in the wrong slot, or cut short, fails the
// comparison.
std::vector<float> ramp(std::size_t values) {
    std::vector<float> out(values);
    for (std::size_t i = 0; i < values; ++i) {
        out[i] = static_cast<float>(i);
    }
    return out;
}

// At 120 bpm a beat is 22050 frames, 44100 sample values.
const song::Tempo k_tempo{120.0f, 1.0f, 16.0f};

// Five song layers map to three mixer layers. The empty buffer and the nullopt buffer get no slot,
// and the remaining layers are packed in song order as 0, 1, 2. The bound layer's volume comes
// from its binding, 0.8 × 0.5 = 0.4, and its own 0.9 is ignored.
TEST(BuildMixerFrom, SlotsVolumesAndBuffers) {
    song::Layer plain;
    plain.volume = 0.6f;
    song::Layer bound;
    bound.volume = 0.9f; // not used while a binding is set
    bound.volume_binding = song::VolumeBinding{"intensity", 0.5f};
    song::Layer silent;
    song::Layer never;
    const std::vector<const song::Layer *> layers = {&plain, &silent, &bound, &never, &plain};

    std::vector<std::optional<std::vector<float>>> buffers;
    buffers.emplace_back(ramp(8));
    buffers.emplace_back(std::vector<float>{});
    buffers.emplace_back(ramp(6));
    buffers.emplace_back(std::nullopt);
    buffers.emplace_back(ramp(4));
    // The pointer is taken before the move, so the later equality shows that the same storage now
    // lives in mixer layer 1.
    const float *const third_data = buffers[2]->data();

    const ParameterValues params = {{"intensity", 0.8f}};
    MixerBuild build =
        build_mixer_from(layers, params, whole_buffers(std::move(buffers)), k_tempo, 0, {});
    const std::vector<std::optional<std::size_t>> slots = {0, std::nullopt, 1, std::nullopt, 2};
    EXPECT_EQ(build.slots, slots);
    EXPECT_EQ(build.initial_volumes, (std::vector<float>{0.6f, 0.4f, 0.6f}));
    ASSERT_EQ(build.layers.size(), 3u);
    EXPECT_EQ(values(build.layers[0].samples), ramp(8));
    EXPECT_EQ(values(build.layers[2].samples), ramp(4));
    // The buffer is moved in, not copied.
    EXPECT_EQ(build.layers[1].samples.data(), third_data);
    // With no loop and start frame 0, every mixer layer starts unlooped at cursor 0.
    for (const auto &layer : build.layers) {
        EXPECT_FALSE(layer.looping);
        EXPECT_EQ(layer.cursor, 0u);
    }

    // Overrides come before the song's values.
    std::vector<std::optional<std::vector<float>>> again;
    again.emplace_back(ramp(2));
    const std::vector<const song::Layer *> one = {&bound};
    // The override of 3.0 beats the params' 0.8, giving 3.0 × 0.5 = 1.5.
    build = build_mixer_from(one, params, whole_buffers(std::move(again)), k_tempo, 0,
                             {{"intensity", 3.0f}});
    EXPECT_EQ(build.initial_volumes, std::vector<float>{1.5f});
}

// Cursors count interleaved sample values, which is two per frame. Frame 300 gives 600, and frame
// 600 would give 1200, which a plain layer clamps to its length of 1000. A loop of 1 beat with a
// skip of 0.5 beat starts at 11025 frames, which is 22050 values, and runs to the buffer's end at
// 44100. A negative skip is treated as 0, and a skip past the buffer clamps the loop start to the
// buffer's end.
TEST(BuildMixerFrom, CursorsAtTheStartFrame) {
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char *name;
        std::optional<float> loop; // beats
        float loop_skip;
        std::size_t length;
        std::uint64_t start_frame;
        std::uint64_t loop_start;
        std::uint64_t cursor;
    };
    const Case cases[] = {
        {"inside the buffer", std::nullopt, 0.0f, 1000, 300, 0, 600},
        {"past a plain layer", std::nullopt, 0.0f, 1000, 600, 0, 1000},
        {"inside a loop", 1.0f, 0.5f, 44100, 20000, 22050, 40000},
        // 100000 values in: 22050 + (100000 - 44100) mod 22050.
        {"wrapped into the loop", 1.0f, 0.5f, 44100, 50000, 22050, 33850},
        {"exactly at the end wraps to the loop start", 1.0f, 0.5f, 44100, 22050, 22050, 22050},
        {"loop from the top", 1.0f, 0.0f, 44100, 22100, 0, 100},
        {"negative skip loops from the top", 1.0f, -2.0f, 44100, 22100, 0, 100},
        {"skip beyond the buffer", 1.0f, 3.0f, 44100, 30000, 44100, 44100},
        {"saturated start, plain layer", std::nullopt, 0.0f, 1000, k_max, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        song::Layer layer;
        layer.loop = c.loop;
        layer.loop_skip = c.loop_skip;
        const std::vector<const song::Layer *> layers = {&layer};
        std::vector<std::optional<std::vector<float>>> buffers;
        buffers.emplace_back(std::vector<float>(c.length, 0.25f));
        const MixerBuild build = build_mixer_from(layers, {}, whole_buffers(std::move(buffers)),
                                                  k_tempo, c.start_frame, {});
        ASSERT_EQ(build.layers.size(), 1u);
        EXPECT_EQ(build.layers[0].looping, c.loop.has_value());
        if (c.loop) {
            EXPECT_EQ(build.layers[0].loop_start, c.loop_start);
        }
        EXPECT_EQ(build.layers[0].cursor, c.cursor);
    }
}

// A start frame of UINT64_MAX must still fold into the loop's range [22050, 44100) rather than
// overflow when it is converted to values.
TEST(BuildMixerFrom, SaturatedStartStaysInsideALoop) {
    song::Layer layer;
    layer.loop = 1.0f;
    layer.loop_skip = 0.5f;
    const std::vector<const song::Layer *> layers = {&layer};
    std::vector<std::optional<std::vector<float>>> buffers;
    buffers.emplace_back(std::vector<float>(44100, 0.0f));
    const MixerBuild build =
        build_mixer_from(layers, {}, whole_buffers(std::move(buffers)), k_tempo,
                         std::numeric_limits<std::uint64_t>::max(), {});
    EXPECT_GE(build.layers[0].cursor, 22050u);
    EXPECT_LT(build.layers[0].cursor, 44100u);
}

song::Song song_with_jump(song::Jump jump) {
    song::Song song;
    song.jumps.push_back(std::move(jump));
    return song;
}

// A loop region comes only from a lone, unconditional jump to the song's own name that has no
// tempo clause and lands before the end. Every other case gets a handoff at the end frame instead.
// With 16 beats at 22050 frames per beat, the end is 352800; a skip of 4 gives 88200, a negative
// skip gives 0, and a skip of 16 lands on the end, so no loop is made.
TEST(MixBounds, OnlyAPlainJumpIntoItselfLoopsInTheMix) {
    song::Jump self;
    self.target = "main";
    self.skip = 4.0f;
    song::Jump conditional = self;
    conditional.condition =
        song::JumpCondition{{song::ConditionSource::Plays{}}, song::Comparison::Less, 3.0f};
    song::Jump with_tempo = self;
    with_tempo.tempo.kind = song::JumpTempo::Set{90.0f};
    song::Jump elsewhere = self;
    elsewhere.target = "boss";
    song::Jump past_the_end = self;
    past_the_end.skip = 16.0f;
    song::Jump from_before = self;
    from_before.skip = -2.0f;
    song::Song two_jumps = song_with_jump(self);
    two_jumps.jumps.push_back(self);

    struct Case {
        const char *name;
        song::Song song;
        std::optional<mixer::LoopRegion> loop;
    };
    // At 120 bpm, 16 beats end at frame 352800; beat 4 is frame 88200.
    const Case cases[] = {
        {"no jump", song::Song{}, std::nullopt},
        {"itself at beat 4", song_with_jump(self), mixer::LoopRegion{88200, 352800}},
        {"negative skip from the top", song_with_jump(from_before), mixer::LoopRegion{0, 352800}},
        {"with a condition", song_with_jump(conditional), std::nullopt},
        {"with a tempo clause", song_with_jump(with_tempo), std::nullopt},
        {"to another song", song_with_jump(elsewhere), std::nullopt},
        {"skip at the end", song_with_jump(past_the_end), std::nullopt},
        {"two jumps", two_jumps, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "main" is the name this song goes by, and it is what each jump's target is compared
        // with.
        const MixBounds bounds = mix_bounds(c.song, "main", k_tempo, 16.0f);
        EXPECT_EQ(bounds.end_frame, 352800u);
        ASSERT_EQ(bounds.loop_region.has_value(), c.loop.has_value());
        if (c.loop) {
            EXPECT_EQ(bounds.loop_region->start_frame, c.loop->start_frame);
            EXPECT_EQ(bounds.loop_region->end_frame, c.loop->end_frame);
            // A loop region and a handoff are never both set.
            EXPECT_FALSE(bounds.handoff_at);
        } else {
            EXPECT_EQ(bounds.handoff_at, std::optional<std::uint64_t>{352800});
        }
    }
}

} // namespace
} // namespace tunelet::track::player
