// The output stream's audio thread on stand-in devices: seeks answered from the thread, a
// stalled device, one that fails and one that disappears, and the control side busy while the
// thread plays. Run these under ThreadSanitizer as well (suites ending in Threads).

#include "system/sound_system.hpp"

#include "system/output_rig.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

namespace tunelet::system {
namespace {

using namespace output_test;
using namespace std::chrono_literals;

constexpr std::uint32_t k_period = 256;

SoundSystem open_fake(std::shared_ptr<FakeDevice::Log> log, FakeScript script = {},
                      std::chrono::nanoseconds seek_timeout = k_seek_timeout,
                      std::uint32_t rate = 44'100) {
    return SoundSystem::open_device(std::make_unique<FakeDevice>(rate, k_period, log, script),
                                    seek_timeout);
}

PlaybackHandle connect(SoundSystem &sound) {
    auto handle = sound.connect();
    EXPECT_TRUE(handle) << (handle ? "" : to_string(handle.error()));
    return std::move(handle).value();
}

TEST(OutputThreads, SeekWhileAudioThreadPlays) {
    auto log = std::make_shared<FakeDevice::Log>();
    auto probe = std::make_shared<Probe>();
    {
        auto sound = open_fake(log);
        ASSERT_TRUE(sound.has_backend());
        EXPECT_EQ(sound.output_latency(), std::chrono::nanoseconds(23'219'954));
        auto handle = connect(sound);
        handle.append(ramp(k_endless, probe));
        log->wait_for([](const FakeDevice::Log &l) { return l.writes >= 4; });

        ASSERT_TRUE(handle.seek(0.5));
        EXPECT_EQ(probe->last_seek.load(), 0.5);
        // Two more periods at least, so that the frames after the seek reach the device.
        const int writes = [&] {
            std::lock_guard lock(log->mutex);
            return log->writes;
        }();
        log->wait_for([&](const FakeDevice::Log &l) { return l.writes >= writes + 2; });
        EXPECT_EQ(handle.queued(), 1u);
    }
    // The ramp ran on from its start and jumped once, at a period's start, to the frame of
    // 0.5 s; anything else is the ramp wrapping round to 1.
    std::vector<float> jumps;
    std::copy_if(log->jumps.begin(), log->jumps.end(), std::back_inserter(jumps),
                 [](float v) { return v != 1.0f; });
    EXPECT_EQ(jumps, std::vector<float>{ramp_value(22'050)});
    EXPECT_TRUE(probe->destroyed.load());
}

TEST(OutputThreads, SeekGivesUpOnAStalledDevice) {
    auto log = std::make_shared<FakeDevice::Log>();
    FakeScript script;
    script.stall_at = 2;
    auto sound = open_fake(log, script, 20ms);
    auto handle = connect(sound);
    EXPECT_TRUE(handle.seek(1.0)) << "nothing queued: nothing to wait for";
    handle.append(ramp(k_endless));
    log->wait_for([](const FakeDevice::Log &l) { return l.stalled; });

    const auto sought = handle.seek(1.0);
    ASSERT_FALSE(sought);
    EXPECT_EQ(to_string(sought.error()), "the audio output did not answer the seek in time");
    log->release();
}

TEST(OutputThreads, AVanishedDeviceEndsTheStreamCleanly) {
    auto log = std::make_shared<FakeDevice::Log>();
    // Held at its second write until the source is in, then gone two writes later.
    FakeScript script;
    script.stall_at = 1;
    script.fail_at = 3;
    script.error = -ENODEV;
    auto playing = std::make_shared<Probe>();
    {
        auto sound = open_fake(log, script);
        auto handle = connect(sound);
        handle.append(ramp(k_endless, playing));
        log->wait_for([](const FakeDevice::Log &l) { return l.stalled; });
        log->release();
        ASSERT_TRUE(eventually([&] { return !sound.backend()->is_running(); }));
        EXPECT_GT(playing->rendered.load(), 0u);

        EXPECT_EQ(handle.queued(), 0u);
        sound.reclaim();
        EXPECT_TRUE(playing->destroyed.load());
        const auto sought = handle.seek(1.0);
        ASSERT_FALSE(sought);
        EXPECT_EQ(to_string(sought.error()), "the audio output has stopped");

        // Whatever comes now is dropped at once.
        auto late = std::make_shared<Probe>();
        handle.append(ramp(k_endless, late));
        EXPECT_TRUE(late->destroyed.load());
        EXPECT_EQ(handle.queued(), 0u);
        auto refused = sound.connect();
        ASSERT_FALSE(refused);
        EXPECT_EQ(to_string(refused.error()), "the audio output has stopped");
    }
    // The thread ended at the failed write: no retries, no recovery attempts.
    EXPECT_EQ(log->writes, 4);
    EXPECT_EQ(log->recovers, 0);
}

TEST(OutputThreads, WriteErrorsAreRecoveredFromOrEndTheStream) {
    struct Case {
        const char *name;
        int error;
        int recover_result;
        bool keeps_running;
    };
    const Case cases[] = {
        {"underrun", -EPIPE, 0, true},
        {"suspended", -ESTRPIPE, 0, true},
        {"interrupted", -EINTR, 0, true},
        {"underrun that cannot be recovered", -EPIPE, -EIO, false},
        {"no device", -ENODEV, 0, false},
        {"i/o error", -EIO, 0, false},
        {"bad state", -EBADFD, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<FakeDevice::Log>();
        FakeScript script;
        script.stall_at = 1;
        script.fail_at = 3;
        script.error = c.error;
        script.recover_result = c.recover_result;
        auto sound = open_fake(log, script);
        auto handle = connect(sound);
        handle.append(ramp(k_endless));
        log->wait_for([](const FakeDevice::Log &l) { return l.stalled; });
        log->release();
        if (c.keeps_running) {
            log->wait_for([](const FakeDevice::Log &l) { return l.writes >= 8; });
            EXPECT_TRUE(sound.backend()->is_running());
            EXPECT_EQ(handle.queued(), 1u);
            std::lock_guard lock(log->mutex);
            EXPECT_EQ(log->recovers, 1);
            EXPECT_EQ(log->recovered_error, c.error);
            // The failed period was written again: the ramp has no gap.
            EXPECT_TRUE(std::all_of(log->jumps.begin(), log->jumps.end(),
                                    [](float v) { return v == 1.0f; }));
        } else {
            ASSERT_TRUE(eventually([&] { return !sound.backend()->is_running(); }));
            EXPECT_EQ(handle.queued(), 0u);
        }
    }
}

TEST(OutputThreads, DeviceAtAnotherRateGetsTheSourceConverted) {
    auto log = std::make_shared<FakeDevice::Log>();
    log->keep_frames = 48'000;
    auto sound = open_fake(log, {}, k_seek_timeout, 48'000);
    auto handle = connect(sound);
    handle.append(sine(441.0, k_endless));
    log->wait_for([&](const FakeDevice::Log &l) { return l.left.size() >= l.keep_frames; });
    std::lock_guard lock(log->mutex);
    // The log keeps left values only; interleave them for the crossing count.
    std::vector<float> stereo;
    for (float value : log->left) {
        stereo.push_back(value);
        stereo.push_back(value);
    }
    EXPECT_NEAR(frequency(stereo, 48'000.0), 441.0, 441.0 * 0.005);
}

TEST(OutputThreads, ControlsWhileAudioThreadPlays) {
    auto log = std::make_shared<FakeDevice::Log>();
    std::vector<std::shared_ptr<Probe>> probes;
    {
        auto sound = open_fake(log);
        auto steady = connect(sound);
        steady.append(sine(441.0, k_endless));
        for (int round = 0; round < 60; ++round) {
            auto handle = connect(sound);
            for (int i = 0; i < 3; ++i) {
                probes.push_back(std::make_shared<Probe>());
                handle.append(ramp(round % 2 == 0 ? k_endless : 300, probes.back()));
            }
            handle.set_speed(1.0f + 0.25f * static_cast<float>(round % 4));
            steady.set_speed(round % 3 == 0 ? 1.0f : 0.9f);
            if (round % 5 == 0) {
                handle.pause();
            }
            EXPECT_TRUE(handle.seek(0.01 * round));
            handle.resume();
            if (round % 3 == 0) {
                handle.stop();
            }
            EXPECT_LE(handle.queued(), 3u);
        }
        EXPECT_EQ(steady.queued(), 1u);
    }
    // Every source was handed back and freed on this side.
    for (const auto &probe : probes) {
        EXPECT_TRUE(probe->destroyed.load());
    }
}

} // namespace
} // namespace tunelet::system
