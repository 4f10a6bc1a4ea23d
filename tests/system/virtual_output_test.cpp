// The playback engine through the virtual output: the caller pulls, so every case here is exact
// and deterministic.

#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"

#include "system/output_rig.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tunelet::system {
namespace {

using namespace output_test;

// Each test builds its own Rig, so no output, sound system or handle is shared between tests. The
// output is held by shared pointer so the test can pull from it directly after handing it to
// open_virtual.
struct Rig {
    std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>();
    SoundSystem sound = SoundSystem::open_virtual(output);

    // EXPECT_TRUE rather than ASSERT_TRUE lets the failure message carry the error's text. The
    // handle is then moved out of the result.
    PlaybackHandle connect() {
        auto handle = sound.connect();
        EXPECT_TRUE(handle) << (handle ? "" : to_string(handle.error()));
        return std::move(handle).value();
    }
    // The buffer is prefilled with 12345.0f, so any value the output leaves unwritten stands out
    // instead of passing for silence. This means every all_zero check proves the output wrote
    // those zeros.
    std::vector<float> pull(std::size_t frames) {
        std::vector<float> out(2 * frames, 12345.0f);
        output->pull(out);
        return out;
    }
};

// The values are interleaved stereo, 2 × frames of them, uniform in [-1, 1). Each seed always
// gives the same sequence, so a test can compare bits exactly.
std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(2 * frames);
    for (float &v : values) {
        v = value(random);
    }
    return values;
}

// Compares bytes rather than values, so -0.0 against 0.0, and a not-a-number (never equal to
// itself under ==), are both checked exactly.
bool same_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// == 0.0f also accepts -0.0, and any not-a-number fails it.
bool all_zero(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

// 1,500 frames are 3,000 values. The source's bits must come through unchanged, and the 500 frames
// pulled after its end must be zero.
TEST(VirtualOutput, PlaysTheSourceBitForBitAtSpeedOneThenSilence) {
    Rig rig;
    auto handle = rig.connect();
    // Includes -0.0 and a not-a-number, which an addition to 0 would change.
    std::vector<float> values = noise(1500, 7);
    values[4] = -0.0f;
    values[7] = std::bit_cast<float>(0x7fc01234u);
    handle.append(std::make_unique<BufferSource>(values));
    EXPECT_EQ(handle.queued(), 1u);
    EXPECT_EQ(rig.output->playing_sources(), 1u);

    // Pulls that do not fall on the engine's blocks.
    std::vector<float> played;
    // 700 + 300 + 1000 = 2,000 frames, which is 500 past the end of the source.
    for (std::size_t frames : {700u, 300u, 1000u}) {
        const auto block = rig.pull(frames);
        played.insert(played.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(same_bits(std::span(played).first(values.size()), values));
    EXPECT_TRUE(all_zero(std::span(played).subspan(values.size())));
    EXPECT_EQ(handle.queued(), 0u);
    EXPECT_EQ(rig.output->playing_sources(), 0u);
}

TEST(VirtualOutput, NothingConnectedGivesSilenceAndAnOddValueIsZero) {
    Rig rig;
    // 1,201 values are 600 stereo frames plus one lone value. That last value must be zeroed as
    // well, not left at 1.0.
    std::vector<float> out(2 * 600 + 1, 1.0f);
    rig.output->pull(out);
    EXPECT_TRUE(all_zero(out));
}

TEST(VirtualOutput, SourcesOfOneHandlePlayBackToBackAndEachEndLowersTheCount) {
    Rig rig;
    auto handle = rig.connect();
    auto first = std::make_shared<Probe>();
    // The first source fills frames 0–299 with 0.25 and the second fills 300–499 with 0.5, so the
    // 400-frame pull crosses the boundary at frame 300.
    handle.append(constant(0.25f, 300, first));
    handle.append(constant(0.5f, 200));
    EXPECT_EQ(handle.queued(), 2u);

    const auto out = rig.pull(400);
    EXPECT_EQ(handle.queued(), 1u);
    // The source that ended is freed on this side, at the next handle call.
    EXPECT_TRUE(first->destroyed.load());
    for (std::size_t frame = 0; frame < 400; ++frame) {
        ASSERT_EQ(out[2 * frame], frame < 300 ? 0.25f : 0.5f) << frame;
    }
    // The source has given all its frames, but only a short render tells that it has ended.
    rig.pull(100);
    EXPECT_EQ(handle.queued(), 1u);
    // Frames 400–499 used up the second source exactly. It takes one more frame for its end to be
    // seen and the count to fall.
    rig.pull(1);
    EXPECT_EQ(handle.queued(), 0u);
}

TEST(VirtualOutput, HandlesAreSummed) {
    Rig rig;
    auto a = rig.connect();
    auto b = rig.connect();
    a.append(ramp(1000));
    b.append(constant(0.5f, 600));
    EXPECT_EQ(rig.output->playing_sources(), 2u);
    // Frame 1,000 is past both sources and must be zero. Before that, each channel is the sum of
    // the two handles, and the right channel is checked as the negated left.
    const auto out = rig.pull(1001);
    for (std::uint64_t frame = 0; frame < 1001; ++frame) {
        const float expected =
            frame < 1000 ? ramp_value(frame) + (frame < 600 ? 0.5f : 0.0f) : 0.0f;
        ASSERT_EQ(out[2 * frame], expected) << frame;
        ASSERT_EQ(out[2 * frame + 1], -expected) << frame;
    }
    EXPECT_EQ(rig.output->playing_sources(), 0u);
}

TEST(VirtualOutput, PauseGivesSilenceAndHoldsTheSource) {
    Rig rig;
    auto handle = rig.connect();
    auto probe = std::make_shared<Probe>();
    handle.append(ramp(k_endless, probe));
    rig.pull(100);
    const std::uint64_t rendered = probe->rendered.load();

    handle.pause();
    EXPECT_TRUE(handle.is_paused());
    EXPECT_TRUE(all_zero(rig.pull(2000)));
    // The probe's rendered count must not move while paused. After resuming, the first frame is
    // ramp_value(100), directly after the 100 frames pulled before the pause, so nothing was
    // skipped.
    EXPECT_EQ(probe->rendered.load(), rendered);
    EXPECT_EQ(handle.queued(), 1u);

    handle.resume();
    EXPECT_FALSE(handle.is_paused());
    const auto out = rig.pull(10);
    EXPECT_EQ(out[0], ramp_value(100));
}

TEST(VirtualOutput, StopDropsEverySourceQueuedSoFar) {
    Rig rig;
    auto handle = rig.connect();
    auto first = std::make_shared<Probe>();
    auto second = std::make_shared<Probe>();
    handle.append(ramp(k_endless, first));
    handle.append(ramp(k_endless, second));
    rig.pull(10);
    handle.stop();
    // After the stop, in order: this one plays.
    handle.append(constant(0.75f, 50));
    // Until a pull processes the stop, the count still holds the two stopped ramps plus the new
    // constant, giving 3.
    EXPECT_EQ(handle.queued(), 3u);

    const auto out = rig.pull(100);
    EXPECT_EQ(out[0], 0.75f);
    // The constant's 50 frames come first; from value 100, which is frame 50, on everything is
    // silent.
    EXPECT_TRUE(all_zero(std::span(out).subspan(2 * 50)));
    EXPECT_EQ(handle.queued(), 0u);
    EXPECT_TRUE(first->destroyed.load());
    EXPECT_TRUE(second->destroyed.load());
}

TEST(VirtualOutput, DroppingAHandleStopsItsSources) {
    Rig rig;
    auto probe = std::make_shared<Probe>();
    {
        auto handle = rig.connect();
        handle.append(ramp(k_endless, probe));
        rig.pull(10);
    }
    // The dropped handle is silent at once. Its source is only checked as freed after reclaim()
    // runs on the sound system's side.
    EXPECT_TRUE(all_zero(rig.pull(100)));
    EXPECT_EQ(rig.output->playing_sources(), 0u);
    rig.sound.reclaim();
    EXPECT_TRUE(probe->destroyed.load());
}

TEST(VirtualOutput, MovingAHandleKeepsItsSourcesAndAssigningOverOneStopsThem) {
    Rig rig;
    auto a = rig.connect();
    auto b = rig.connect();
    auto of_a = std::make_shared<Probe>();
    a.append(ramp(k_endless, of_a));
    b.append(constant(0.5f, k_endless));
    PlaybackHandle moved = std::move(a);
    EXPECT_EQ(moved.queued(), 1u);
    EXPECT_EQ(a.queued(), 0u); // NOLINT: a moved-from handle is inert
    // Assigning b over moved stops the ramp that came from a. The pull then hears only b's 0.5,
    // and a's probe is freed.
    moved = std::move(b);
    const auto out = rig.pull(10);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(moved.queued(), 1u);
    EXPECT_TRUE(of_a->destroyed.load());
}

TEST(VirtualOutput, SeekAtSpeedOneLandsOnTheFrame) {
    Rig rig;
    auto handle = rig.connect();
    auto probe = std::make_shared<Probe>();
    handle.append(ramp(k_endless, probe));
    rig.pull(100);

    ASSERT_TRUE(handle.seek(2.0));
    EXPECT_EQ(probe->last_seek.load(), 2.0);
    const auto out = rig.pull(3);
    // At 44,100 frames a second, 2.0 s lands on frame 88,200. The probe records the seconds that
    // were forwarded to the source.
    EXPECT_EQ(out[0], ramp_value(88'200));
    EXPECT_EQ(out[2], ramp_value(88'201));

    // Paused, the seek is still performed; the source stays where it was sent.
    handle.pause();
    ASSERT_TRUE(handle.seek(1.0));
    EXPECT_TRUE(all_zero(rig.pull(100)));
    handle.resume();
    // The 100 paused frames did not move the source, so the first frame after resuming is the seek
    // target, 1.0 × 44,100.
    EXPECT_EQ(rig.pull(1)[0], ramp_value(44'100));
}

TEST(VirtualOutput, SeekRightAfterAppendReachesTheNewSource) {
    Rig rig;
    auto handle = rig.connect();
    auto probe = std::make_shared<Probe>();
    handle.append(ramp(k_endless, probe));
    // The seek comes before any pull, yet it must reach the source just appended. That means
    // exactly one seek is recorded, and the first frame is 0.5 × 44,100 = 22,050.
    ASSERT_TRUE(handle.seek(0.5));
    EXPECT_EQ(probe->seeks.load(), 1);
    EXPECT_EQ(rig.pull(1)[0], ramp_value(22'050));
}

TEST(VirtualOutput, SeekIsForwardedTimesTheSpeed) {
    struct Case {
        float speed;
        double seconds;
        double forwarded;
    };
    // The forwarded value is seconds × speed: 0.5 × 2 = 1.0, 3 × 0.5 = 1.5 and 2 × 1.5 = 3.0.
    for (const Case &c : {Case{2.0f, 0.5, 1.0}, Case{0.5f, 3.0, 1.5}, Case{1.5f, 2.0, 3.0}}) {
        Rig rig;
        auto handle = rig.connect();
        auto probe = std::make_shared<Probe>();
        handle.set_speed(c.speed);
        handle.append(ramp(k_endless, probe));
        rig.pull(64);
        ASSERT_TRUE(handle.seek(c.seconds));
        EXPECT_DOUBLE_EQ(probe->last_seek.load(), c.forwarded) << c.speed;
    }
}

TEST(VirtualOutput, SeekWithNothingQueuedSucceeds) {
    Rig rig;
    auto handle = rig.connect();
    // The seek must succeed with nothing queued, and again after the only source (10 frames) has
    // ended within the 20 pulled.
    EXPECT_TRUE(handle.seek(3.0));
    handle.append(constant(0.5f, 10));
    rig.pull(20);
    EXPECT_TRUE(handle.seek(3.0));
}

TEST(VirtualOutput, SpeedScalesFrequencyAndTheFramesTaken) {
    constexpr std::size_t k_frames = 44'100;
    for (float speed : {2.0f, 0.5f, 1.5f, 0.75f}) {
        Rig rig;
        auto handle = rig.connect();
        auto probe = std::make_shared<Probe>();
        handle.set_speed(speed);
        EXPECT_EQ(handle.speed(), speed);
        handle.append(sine(441.0, k_endless, probe));
        const auto out = rig.pull(k_frames);
        // At speed 2, 44,100 output frames must show 882 Hz within 1% and take between 88,200 and
        // 90,248 source frames.
        EXPECT_NEAR(frequency(out, 44'100.0), 441.0 * speed, 441.0 * speed * 0.01) << speed;
        // The converter reads ahead by at most one chunk of input and half its filter.
        const double taken = static_cast<double>(probe->rendered.load());
        EXPECT_GE(taken, speed * k_frames) << speed;
        EXPECT_LE(taken, speed * k_frames + 2048) << speed;
    }
}

TEST(VirtualOutput, SpeedChangesAreHeardWithoutAClick) {
    Rig rig;
    auto handle = rig.connect();
    handle.append(sine(441.0, k_endless));
    // The direct path, then the converter taking over from it, then ratio changes at every
    // block, back to 1.0 and on.
    std::vector<float> played;
    // Ten blocks of 512 frames, interleaved, give 1,024 values per block in played. Speed 1.0 is
    // set twice before the first change.
    for (float speed : {1.0f, 1.0f, 1.25f, 0.8f, 1.0f, 1.5f, 1.5f, 0.6f, 1.0f, 1.1f}) {
        handle.set_speed(speed);
        const auto block = rig.pull(512);
        played.insert(played.end(), block.begin(), block.end());
    }
    // A sine of amplitude 0.5 at 441 Hz × 1.5 moves by at most 0.047 from one frame to the
    // next; a reset converter or an unprimed filter jumps by far more.
    EXPECT_LT(largest_step(played), 0.05f);
    // Past the first block, where the sine starts at 0, nothing falls silent either.
    float quietest_peak = 1.0f;
    for (std::size_t block = 1; block < played.size() / 1024; ++block) {
        float peak = 0.0f;
        // Stepping by 2 reads only the left channel. Even at 0.6 × 441 Hz a period is about 167
        // frames, so each 512-frame block holds several peaks near 0.5.
        for (std::size_t i = block * 1024; i < (block + 1) * 1024; i += 2) {
            peak = std::max(peak, std::fabs(played[i]));
        }
        quietest_peak = std::min(quietest_peak, peak);
    }
    EXPECT_GT(quietest_peak, 0.45f);
}

TEST(VirtualOutput, TheCountFallsOnlyOnceTheConvertedEndHasPlayed) {
    for (float speed : {1.5f, 0.5f}) {
        Rig rig;
        auto handle = rig.connect();
        handle.set_speed(speed);
        // 10,000 source frames give about 6,667 output frames at 1.5 and 20,000 at 0.5. The loop
        // is capped at 1,000 pulls of 64 frames so that a count which never falls cannot hang the
        // test.
        handle.append(sine(441.0, 10'000));
        std::size_t pulls = 0;
        while (handle.queued() > 0 && pulls++ < 1000) {
            rig.pull(64);
        }
        // Dropping the handle now loses nothing: all of the source has been heard.
        EXPECT_TRUE(all_zero(rig.pull(4096))) << speed;
    }
}

TEST(VirtualOutput, AfterASeekAtSpeedOneTheFramesAreExactAgain) {
    Rig rig;
    auto handle = rig.connect();
    handle.append(ramp(k_endless));
    handle.set_speed(1.5f);
    rig.pull(1000);
    handle.set_speed(1.0f);
    ASSERT_TRUE(handle.seek(1.0));
    const auto out = rig.pull(600);
    for (std::uint64_t frame = 0; frame < 600; ++frame) {
        // ASSERT_EQ rather than a tolerance: after the return to 1.0 and the seek, the frames must
        // be the ramp exactly, as on the direct path.
        ASSERT_EQ(out[2 * frame], ramp_value(44'100 + frame)) << frame;
    }
}

TEST(VirtualOutput, OddSpeedsNeitherCrashNorProduceGarbage) {
    struct Case {
        const char *name;
        float speed;
        // Frames of the source 1,024 output frames take at most (the read-ahead aside).
        double most_taken;
    };
    // The bounds treat zero, negative, not-a-number and tiny speeds as taking at most 16 source
    // frames. Huge and infinite speeds may take at most 256 source frames per output frame.
    const Case cases[] = {
        {"zero", 0.0f, 16},
        {"negative", -2.0f, 16},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 16},
        {"tiny", 1e-9f, 16},
        {"huge", 1e6f, 1024.0 * 256},
        {"infinite", std::numeric_limits<float>::infinity(), 1024.0 * 256},
    };
    for (const Case &c : cases) {
        Rig rig;
        auto handle = rig.connect();
        auto probe = std::make_shared<Probe>();
        handle.set_speed(c.speed);
        handle.append(sine(441.0, k_endless, probe));
        const auto out = rig.pull(1024);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) {
            return std::isfinite(v) && std::fabs(v) < 0.6f;
        })) << c.name;
        // The read-ahead allowance is 512 + 64 × 256 = 16,896 source frames on top of most_taken.
        EXPECT_LE(static_cast<double>(probe->rendered.load()), c.most_taken + 512 + 64 * 256)
            << c.name;
        EXPECT_TRUE(handle.seek(1.0)) << c.name;
    }
}

TEST(VirtualOutput, ReportsItsLatencyAndNoOutputReportsNone) {
    struct Case {
        std::uint32_t frames;
        std::int64_t nanoseconds;
    };
    // Latency is frames / 44,100 s in nanoseconds: 2,048 frames are 46,439,909.3 ns, reported as
    // 46,439,909; 44,100 frames are exactly one second.
    for (const Case &c : {Case{0, 0}, Case{2048, 46'439'909}, Case{44'100, 1'000'000'000}}) {
        const auto sound = SoundSystem::open_virtual(std::make_shared<VirtualOutput>(c.frames));
        ASSERT_TRUE(sound.has_backend());
        EXPECT_EQ(sound.output_latency().count(), c.nanoseconds) << c.frames;
    }

    // A null output still gives a SoundSystem. It has no backend, reports zero latency, and
    // refuses to connect.
    SoundSystem none = SoundSystem::open_virtual(nullptr);
    EXPECT_FALSE(none.has_backend());
    EXPECT_EQ(none.backend(), nullptr);
    EXPECT_EQ(none.output_latency().count(), 0);
    auto handle = none.connect();
    ASSERT_FALSE(handle);
    EXPECT_EQ(to_string(handle.error()), "no audio output");
}

TEST(VirtualOutput, HandlesAreLimitedAndDroppedOnesMakeRoom) {
    Rig rig;
    std::vector<PlaybackHandle> handles;
    for (std::size_t i = 0; i < k_max_handles; ++i) {
        handles.push_back(rig.connect());
    }
    auto refused = rig.sound.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "too many playback handles");

    handles.pop_back();
    // The dropped handle's slot is only free again after a pull, so the connect is tried after one
    // frame is rendered.
    rig.pull(1);
    EXPECT_TRUE(rig.sound.connect());
}

TEST(VirtualOutput, HandlesOutlivingTheOutputAreInert) {
    auto output = std::make_shared<VirtualOutput>();
    auto sound = SoundSystem::open_virtual(output);
    auto handle = std::move(sound.connect()).value();
    auto probe = std::make_shared<Probe>();
    handle.append(ramp(k_endless, probe));
    std::vector<float> block(64);
    output->pull(block);
    // Replacing the sound system and releasing the test's output pointer leaves the handle inert.
    // It reports nothing queued, frees any source appended to it at once, and fails every seek.
    sound = SoundSystem();
    output.reset();

    EXPECT_EQ(handle.queued(), 0u);
    EXPECT_TRUE(probe->destroyed.load());
    auto later = std::make_shared<Probe>();
    handle.append(ramp(10, later));
    EXPECT_TRUE(later->destroyed.load());
    ASSERT_FALSE(handle.seek(1.0));
    EXPECT_EQ(to_string(handle.seek(1.0).error()), "the audio output has stopped");
}

} // namespace
} // namespace tunelet::system
