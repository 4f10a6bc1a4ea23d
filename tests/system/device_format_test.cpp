/*
 * Checks how encode_frames writes interleaved stereo floats into a device's channel count and
 * sample format, and how output_latency follows from a DeviceConfig. encode<T> reads the written
 * bytes back as T so that they can be compared as numbers.
 */
#include "system/device_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tunelet::system {
namespace {

template <class T> std::vector<T> encode(std::vector<float> stereo, DeviceConfig config) {
    std::vector<std::byte> bytes(stereo.size() / 2 * bytes_per_frame(config));
    encode_frames(stereo, config, bytes);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

DeviceConfig device(std::uint16_t channels, SampleFormat format) {
    DeviceConfig config;
    config.channel_count = channels;
    config.sample_format = format;
    return config;
}

TEST(DeviceFormat, LatencyIsTheFixedBufferOverTheRate) {
    struct Case {
        std::uint32_t rate;
        std::optional<std::uint32_t> buffer;
        std::int64_t nanoseconds;
    };
    // Latency is buffer_frames over sample_rate, truncated to whole nanoseconds. For example, 1024
    // / 48 000 s is 21 333 333.3 ns, which gives 21 333 333. A missing buffer or a zero rate gives
    // 0.
    for (const Case &c : {Case{48'000, 1024, 21'333'333}, Case{44'100, 2048, 46'439'909},
                          Case{44'100, std::nullopt, 0}, Case{0, 1024, 0}}) {
        DeviceConfig config;
        config.sample_rate = c.rate;
        config.buffer_frames = c.buffer;
        EXPECT_EQ(output_latency(config).count(), c.nanoseconds) << c.rate;
    }
}

TEST(DeviceFormat, ChannelsAreMappedFromStereo) {
    const std::vector<float> stereo{0.5f, -0.25f, 1.0f, 0.0f};
    EXPECT_EQ(encode<float>(stereo, device(2, SampleFormat::float32)), stereo);
    // Mono averages the pair, so (0.5 - 0.25) / 2 = 0.125. Extra channels get the pair first and
    // zeros after.
    EXPECT_EQ(encode<float>(stereo, device(1, SampleFormat::float32)),
              (std::vector<float>{0.125f, 0.5f}));
    EXPECT_EQ(encode<float>(stereo, device(4, SampleFormat::float32)),
              (std::vector<float>{0.5f, -0.25f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(DeviceFormat, IntegerFormatsRoundAndClampToFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> stereo{0.5f, -1.0f, 2.0f, -3.0f, nan, 1.0f / 65536.0f};
    // Samples are scaled by the format's positive maximum and rounded, so 0.5 · 32767 = 16383.5
    // becomes 16384. -1 gives -32767, not -32768. Out-of-range values clamp, and NaN becomes 0.
    EXPECT_EQ(encode<std::int16_t>(stereo, device(2, SampleFormat::int16)),
              (std::vector<std::int16_t>{16384, -32767, 32767, -32767, 0, 0}));
    EXPECT_EQ(
        encode<std::int32_t>(stereo, device(2, SampleFormat::int32)),
        (std::vector<std::int32_t>{1073741824, -2147483647, 2147483647, -2147483647, 0, 32768}));
}

TEST(DeviceFormat, ATooSmallDestinationIsNotOverrun) {
    const std::vector<float> stereo(8, 0.5f);
    std::vector<std::byte> bytes(2 * bytes_per_frame(device(2, SampleFormat::int16)) + 1,
                                 std::byte{0x55});
    // Four frames are encoded into a span that holds two. The byte past the span keeps its 0x55
    // marker, so only the frames that fit are written.
    encode_frames(stereo, device(2, SampleFormat::int16), std::span(bytes).first(bytes.size() - 1));
    EXPECT_EQ(bytes.back(), std::byte{0x55});
}

} // namespace
} // namespace tunelet::system
