// The real ALSA path, without a sound card: each test points ALSA at a configuration of its own
// whose default device writes the raw frames into a file (or throws them away, or cannot be
// opened at all).

#include "system/alsa_device.hpp"
#include "system/sound_system.hpp"

#include "system/output_rig.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tunelet::system {
namespace {

using namespace output_test;

// A plug in front of a file sink: whatever we open, the file gets float stereo at `rate`.
std::string capture_config(const std::filesystem::path &file, std::uint32_t rate) {
    return "pcm.!default { type plug slave { pcm \"cap\" format FLOAT_LE rate " +
           std::to_string(rate) +
           " channels 2 } }\n"
           "pcm.cap { type file slave.pcm \"null\" file \"" +
           file.string() +
           "\" format \"raw\" }\n"
           "pcm.null { type null }\n";
}

std::vector<float> read_floats(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Plays `source` on ALSA's default device until it has ended, then closes the output.
void play_to_end(const StreamSettings &settings, std::unique_ptr<FrameSource> source) {
    auto sound = SoundSystem::open(settings);
    ASSERT_TRUE(sound.has_backend());
    auto handle = std::move(sound.connect()).value();
    handle.append(std::move(source));
    ASSERT_TRUE(eventually([&] { return handle.queued() == 0; }));
}

TEST(AlsaOutput, NoBackendWhenTheDefaultDeviceCannotBeOpened) {
    for (const char *text :
         {"pcm.!default { type hw card 99 }\n", "pcm.!default { type no_such_plugin }\n"}) {
        SCOPED_TRACE(text);
        AlsaConfig config(text);
        // ALSA would print its complaints into the terminal; it must stay quiet.
        ::testing::internal::CaptureStderr();
        auto sound = SoundSystem::open_default();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(sound.has_backend());
        EXPECT_EQ(sound.output_latency().count(), 0);
        auto handle = sound.connect();
        ASSERT_FALSE(handle);
        EXPECT_EQ(to_string(handle.error()), "no audio output");

        const auto device = open_alsa_device(StreamSettings{});
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().rfind("cannot open 'default': ", 0), 0u) << device.error();
    }
}

TEST(AlsaOutput, AbsurdBufferSettingsAreRefused) {
    AlsaConfig config("pcm.!default { type null }\n");
    for (const auto &[period, count] : {std::pair{0u, 4u}, {512u, 1u}, {1u << 20, 4u}}) {
        StreamSettings settings;
        settings.period_frames = period;
        settings.period_count = count;
        EXPECT_FALSE(SoundSystem::open(settings).has_backend()) << period << " x " << count;
    }
}

TEST(AlsaOutputThreads, TheFileSinkGetsTheSourceBitForBit) {
    AlsaConfig config;
    const auto file = config.dir() / "out.raw";
    config.use(capture_config(file, 44'100));

    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(2 * 3000);
    for (float &v : values) {
        v = value(random);
    }
    values[3] = -0.0f;
    {
        auto sound = SoundSystem::open_default();
        ASSERT_TRUE(sound.has_backend());
        const DeviceConfig &device = sound.backend()->config();
        EXPECT_EQ(device.sample_rate, 44'100u);
        EXPECT_EQ(device.channel_count, 2u);
        EXPECT_EQ(device.sample_format, SampleFormat::float32);
        // Our buffer, not the sink's: 4 periods of 512 frames.
        EXPECT_EQ(device.period_frames, 512u);
        EXPECT_EQ(device.buffer_frames, 2048u);
        EXPECT_EQ(sound.output_latency().count(), 46'439'909);

        auto handle = std::move(sound.connect()).value();
        handle.append(std::make_unique<BufferSource>(values));
        ASSERT_TRUE(eventually([&] { return handle.queued() == 0; }));
    }
    const std::vector<float> written = read_floats(file);
    // Silence until the source was appended, at a period's start, then the source.
    const auto start =
        std::find_if(written.begin(), written.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(start, written.end());
    const std::size_t offset = static_cast<std::size_t>(start - written.begin());
    EXPECT_EQ(offset % (2 * 512), 0u);
    ASSERT_GE(written.size() - offset, values.size());
    EXPECT_EQ(std::memcmp(&*start, values.data(), values.size() * sizeof(float)), 0);
}

TEST(AlsaOutputThreads, AFixedBufferAt48kHzGivesItsLatencyAndTheEngineConverts) {
    AlsaConfig config;
    const auto file = config.dir() / "out.raw";
    config.use(capture_config(file, 48'000));
    StreamSettings settings;
    settings.period_frames = 256;
    settings.period_count = 4;
    {
        auto sound = SoundSystem::open(settings);
        ASSERT_TRUE(sound.has_backend());
        // ALSA's resampling is off, so the device's own rate shows and the engine converts.
        EXPECT_EQ(sound.backend()->config().sample_rate, 48'000u);
        EXPECT_EQ(sound.backend()->config().buffer_frames, 1024u);
        const std::chrono::duration<double, std::milli> latency = sound.output_latency();
        EXPECT_NEAR(latency.count(), 21.333, 0.001);
    }
    play_to_end(settings, sine(441.0, 44'100));
    const std::vector<float> written = read_floats(file);
    const auto start =
        std::find_if(written.begin(), written.end(), [](float v) { return v != 0.0f; });
    const auto end =
        std::find_if(written.rbegin(), written.rend(), [](float v) { return v != 0.0f; });
    ASSERT_NE(start, written.end());
    const std::span<const float> sound(&*start, static_cast<std::size_t>(end.base() - start));
    // One second of the source is one second at the device's rate, at the same pitch.
    EXPECT_NEAR(static_cast<double>(sound.size() / 2), 48'000.0, 64.0);
    EXPECT_NEAR(frequency(sound, 48'000.0), 441.0, 441.0 * 0.005);
}

} // namespace
} // namespace tunelet::system
