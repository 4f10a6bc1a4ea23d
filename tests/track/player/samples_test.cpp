/*
 * Exercises sample loading from file to replay: resolve_path places a document-relative name,
 * load_sample decodes through a SampleCache into one mono channel at the 44,100 Hz render rate,
 * and decode_audio_file refuses rates and lengths it cannot handle. Input files are written with
 * libsndfile into a temporary directory, or as raw bytes, then loaded and compared value by value
 * or by zero crossings. read_position, resampled_value and resample_with_volume are checked on
 * small hand-made inputs, where output i reads input position i·rate, interpolated and scaled by a
 * volume curve and a gain.
 */
#include "track/player/samples.hpp"

#include "track/player/audio_file.hpp"

#include "render_rig.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

// libsndfile 1.2.0 leaks its Vorbis header state when an Ogg file ends inside the headers, as
// one case below does on purpose; the leak is the library's, so LeakSanitizer is told to let it
// pass.
extern "C" const char *__lsan_default_suppressions() {
    // LeakSanitizer reads one suppression per line; this one matches leaks whose allocation stack
    // passes through vorbis_info_init.
    return "leak:vorbis_info_init\n";
}

namespace tunelet::track::player {
namespace {

using base::Curve;
using base::WavePoint;
using testing::write_audio;

std::vector<float> sine(float frequency, int rate, std::size_t frames, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Value i is amplitude·sin(2π·frequency·i/rate), starting at 0: 441 Hz at 22050 Hz repeats
        // every 50 values.
        out[i] = amplitude * static_cast<float>(
                                 std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    }
    return out;
}

// Sign changes of a signal, ignoring the quiet ends where a converter rings in and out.
int zero_crossings(const std::vector<float> &values) {
    int count = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Zero counts as non-negative, the same rule as the rig's counter.
        if ((values[i - 1] < 0.0f) != (values[i] < 0.0f)) {
            ++count;
        }
    }
    return count;
}

std::string bytes_of(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string error_text(const std::filesystem::path &path) {
    // A fresh cache per call keeps one file's result from answering for another.
    SampleCache cache;
    auto sample = load_sample(path, cache);
    return sample ? std::string("ok") : to_string(sample.error());
}

TEST(ResolvePath, RelativePathsFollowTheDocument) {
    const std::optional<std::filesystem::path> dir{"/music/game"};
    // A relative name is joined to the document directory, an absolute one ignores it, and with no
    // directory the name is used as written.
    EXPECT_EQ(resolve_path(dir, "drums/kick.wav"), "/music/game/drums/kick.wav");
    EXPECT_EQ(resolve_path(dir, "/samples/kick.wav"), "/samples/kick.wav");
    EXPECT_EQ(resolve_path(std::nullopt, "drums/kick.wav"), "drums/kick.wav");
}

TEST(LoadSample, ConvertsToTheRenderRateKeepingPitch) {
    struct Case {
        const char *name;
        int format;
        int rate;
        std::size_t frames;
        std::size_t expected_frames;
    };
    const Case cases[] = {
        {"wav.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 22050, 44100},
        {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 22050, 44100},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 22050, 44100},
        {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 48000, 44100},
        {"native.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 44100, 44100},
    };
    tunelet::testing::TempDir dir;
    // Each case holds one second at its own rate, so every expected length is 44100 frames; Opus
    // is written at 48000 Hz and still lands on 44100.
    for (const Case &c : cases) {
        // 441 Hz for one second: 882 zero crossings at any rate.
        const auto path =
            write_audio(dir.path() / c.name, c.format, c.rate, 1, sine(441.0f, c.rate, c.frames));
        SampleCache cache;
        auto sample = load_sample(path, cache);
        ASSERT_TRUE(sample) << c.name << ": " << to_string(sample.error());
        EXPECT_EQ((*sample)->size(), c.expected_frames) << c.name;
        // One second of 441 Hz crosses zero 2·441 = 882 times, checked within 3, so a conversion
        // that shifted pitch would show here.
        EXPECT_NEAR(zero_crossings(**sample), 882, 3) << c.name;
    }
}

TEST(LoadSample, NativeRateMonoIsKeptExactly) {
    tunelet::testing::TempDir dir;
    const std::vector<float> values = {0.5f, -0.25f, 0.125f, 1.5f, -1.0f};
    const auto path =
        write_audio(dir.path() / "exact.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, values);
    SampleCache cache;
    auto sample = load_sample(path, cache);
    ASSERT_TRUE(sample);
    // Exact equality includes 1.5, so values outside [-1, 1] are kept, not clipped.
    EXPECT_EQ(**sample, values);
}

TEST(LoadSample, NonFiniteValuesBecomeSilence) {
    // A float file may hold NaN and infinities, or values whose channel sum overflows. Each
    // becomes 0, and its neighbours, which the replay interpolates with it, keep their values.
    tunelet::testing::TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    const auto mono = write_audio(dir.path() / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100,
                                  1, {0.5f, nan, -0.5f, inf, 0.25f, -inf});
    const auto stereo = write_audio(dir.path() / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                    44100, 2, {big, big, 0.5f, 0.25f});
    const auto converted = write_audio(dir.path() / "low.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                       22050, 1, {0.5f, nan, 0.25f, big, -big, 0.5f});
    SampleCache cache;
    auto one = load_sample(mono, cache);
    auto two = load_sample(stereo, cache);
    auto low = load_sample(converted, cache);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    ASSERT_TRUE(low);
    EXPECT_EQ(**one, (std::vector<float>{0.5f, 0.0f, -0.5f, 0.0f, 0.25f, 0.0f}));
    // The first stereo frame's channels sum to infinity and become 0; the second is their mean,
    // (0.5 + 0.25) / 2 = 0.375.
    EXPECT_EQ(**two, (std::vector<float>{0.0f, 0.375f}));
    // Six frames at 22050 Hz double to 12 at the render rate, and neither the NaN nor the ±max
    // pair survives conversion as a non-finite value.
    ASSERT_EQ((*low)->size(), 12u);
    for (const float value : **low) {
        EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(LoadSample, MixesChannelsDownToOne) {
    tunelet::testing::TempDir dir;
    const auto stereo = write_audio(dir.path() / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                    44100, 2, {0.5f, -0.25f, 1.0f, 0.0f, -0.5f, -0.5f});
    const auto quad = write_audio(dir.path() / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100,
                                  4, {1.0f, 0.5f, 0.25f, 0.25f});
    SampleCache cache;
    auto two = load_sample(stereo, cache);
    auto four = load_sample(quad, cache);
    ASSERT_TRUE(two);
    ASSERT_TRUE(four);
    // Each frame is the mean of its channels: (0.5 - 0.25) / 2 = 0.125, (1 + 0) / 2 = 0.5, (-0.5 -
    // 0.5) / 2 = -0.5, and the quad frame (1 + 0.5 + 0.25 + 0.25) / 4 = 0.5.
    EXPECT_EQ(**two, (std::vector<float>{0.125f, 0.5f, -0.5f}));
    EXPECT_EQ(**four, (std::vector<float>{0.5f}));
}

TEST(LoadSample, DecodesEachPathOncePerCache) {
    tunelet::testing::TempDir dir;
    const auto path = write_audio(dir.path() / "kick.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                  44100, 1, sine(100.0f, 44100, 1000));
    SampleCache cache;
    auto first = load_sample(path, cache);
    ASSERT_TRUE(first);
    // The second load must not touch the file at all.
    std::filesystem::remove(path);
    auto second = load_sample(path, cache);
    ASSERT_TRUE(second);
    // Both loads return the same object, not equal copies, and the cache holds a single entry for
    // the path.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(cache.size(), 1u);
    // A fresh cache reads again, and a failure is not remembered.
    SampleCache other;
    // The file is gone, so this load fails, and the failure leaves no entry behind.
    EXPECT_FALSE(load_sample(path, other));
    EXPECT_TRUE(other.empty());
    // After the file is rewritten with one value, the same cache loads it, so nothing of the
    // earlier failure was kept.
    write_audio(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, {0.5f});
    auto reloaded = load_sample(path, other);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->size(), 1u);
}

TEST(LoadSample, FileWithoutAudioGivesAnEmptySample) {
    tunelet::testing::TempDir dir;
    // Writing zero frames gives a valid file that decodes to an empty sample, not an error.
    const auto path =
        write_audio(dir.path() / "silence.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, {});
    SampleCache cache;
    auto sample = load_sample(path, cache);
    ASSERT_TRUE(sample) << to_string(sample.error());
    EXPECT_TRUE((*sample)->empty());
}

TEST(LoadSample, OpenErrors) {
    tunelet::testing::TempDir dir;
    const auto missing = dir.path() / "missing.wav";
    EXPECT_EQ(error_text(missing),
              "could not open audio file '" + missing.string() + "': No such file or directory");
    const auto folder = dir.path() / "folder.wav";
    std::filesystem::create_directory(folder);
    // The reason after the path is the system's text for the open error, here the one for a
    // directory.
    EXPECT_EQ(error_text(folder),
              "could not open audio file '" + folder.string() + "': Is a directory");
}

TEST(LoadSample, DecodeErrors) {
    tunelet::testing::TempDir dir;
    const auto wav = write_audio(dir.path() / "full.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100,
                                 1, sine(440.0f, 44100, 4000));
    const auto flac = write_audio(dir.path() / "full.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                                  44100, 1, sine(440.0f, 44100, 20000));
    const auto ogg = write_audio(dir.path() / "full.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100,
                                 1, sine(440.0f, 44100, 20000));
    struct Case {
        const char *name;
        std::string content;
    };
    // Each content is an empty, foreign or cut file; the cut Ogg file ends inside its headers, the
    // case the leak suppression above is for.
    const Case cases[] = {
        {"empty.wav", ""},
        {"text.wav", "just some words, not audio\n"},
        {"header-cut.wav", bytes_of(wav).substr(0, 30)},
        {"stream-cut.flac", bytes_of(flac).substr(0, bytes_of(flac).size() / 2)},
        {"header-cut.ogg", bytes_of(ogg).substr(0, 200)},
        {"noise.mp3", std::string(4096, '\x5a')},
        {"header-then-noise.mp3", std::string("\xff\xfb\x90\x00", 4) + std::string(64, 'x')},
    };
    for (const Case &c : cases) {
        const auto path = dir.write(c.name, c.content);
        // Only the prefix and the presence of some reason after it are checked, since the reason
        // comes from the decoder.
        const std::string prefix = "could not decode audio file '" + path.string() + "': ";
        const std::string text = error_text(path);
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.name << ": " << text;
        EXPECT_GT(text.size(), prefix.size()) << c.name;
    }
}

TEST(DecodeAudioFile, RefusesWhatItCannotConvertOrHold) {
    tunelet::testing::TempDir dir;
    const auto slow = write_audio(dir.path() / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100, 1,
                                  std::vector<float>(50, 0.1f));
    // With no limit passed, a 100 Hz rate is refused outright.
    auto result = decode_audio_file(slow);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "could not decode audio file '" + slow.string() +
                                             "': unsupported sample rate 100 Hz");

    // 1.5 s at 8000 Hz is over a limit of one second at the render rate.
    const auto long_file = write_audio(dir.path() / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                       8000, 1, std::vector<float>(12000, 0.1f));
    // The limit is in frames at the render rate: 12000 frames at 8000 Hz convert to 66150, over
    // 44100, which the text gives as 1 seconds; a limit of 66150 itself passes, so the limit is
    // inclusive.
    result = decode_audio_file(long_file, 44100);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "could not decode audio file '" + long_file.string() +
                                             "': audio is longer than 1 seconds");
    EXPECT_TRUE(decode_audio_file(long_file, 66150));

    // A very high rate converts to few frames, but the frames read count too: 20000 frames at
    // 192 kHz are 4594 converted frames, under a limit of 10000 that the read passes.
    const auto dense = write_audio(dir.path() / "dense.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                   192000, 2, std::vector<float>(40000, 0.1f));
    // The frames read count too: 20000 stereo frames at 192000 Hz convert to 20000·44100/192000 ≈
    // 4594, yet exceed the 10000 limit while being read.
    result = decode_audio_file(dense, 10000);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "could not decode audio file '" + dense.string() +
                                             "': audio has more than 10000 frames");
    EXPECT_TRUE(decode_audio_file(dense, 20000));
}

// The length in bytes of the MPEG-1 Layer III frame whose header starts at `h`.
std::size_t mp3_frame_length(const unsigned char *h) {
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[] = {44100, 48000, 32000};
    // The bitrate index is the high four bits of the third header byte, the sample-rate index the
    // next two bits, and the padding bit adds one byte: index 9 at rate index 0 gives
    // 144·128·1000/44100 = 417 bytes, or 418 with padding.
    return static_cast<std::size_t>(144 * kbps[h[2] >> 4] * 1000 / rates[(h[2] >> 2) & 3] +
                                    ((h[2] >> 1) & 1));
}

TEST(LoadSample, Mp3IsReadToTheEndOfTheStream) {
    tunelet::testing::TempDir dir;
    const auto tagged = dir.path() / "tagged.mp3";
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 1;
    probe.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // Whether MP3 can be written depends on how libsndfile was built, so the test is skipped when
    // the format check fails.
    if (!sf_format_check(&probe)) {
        GTEST_SKIP() << "this libsndfile cannot write MP3";
    }
    write_audio(tagged, probe.format, 44100, 1, sine(441.0f, 44100, 10000));
    SampleCache cache;
    // The encoder's frame-count tag makes the length exact.
    auto exact = load_sample(tagged, cache);
    ASSERT_TRUE(exact) << to_string(exact.error());
    // With the tag, the decoded length is exactly the 10000 frames written.
    EXPECT_EQ((*exact)->size(), 10000u);

    // Without the tag frame, and three times over, only the stream itself tells the length:
    // every frame holds 1152 values.
    const std::string bytes = bytes_of(tagged);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    // The first frame, which holds the tag, is dropped by skipping its length.
    const std::string stream = bytes.substr(mp3_frame_length(data));
    std::size_t frames = 0;
    // Frames are walked by their header lengths until fewer than 4 bytes, the size of a header,
    // remain.
    for (std::size_t pos = 0; pos + 4 <= stream.size(); ++frames) {
        pos += mp3_frame_length(reinterpret_cast<const unsigned char *>(stream.data()) + pos);
    }
    const auto untagged = dir.write("untagged.mp3", stream + stream + stream);
    auto whole = load_sample(untagged, cache);
    ASSERT_TRUE(whole) << to_string(whole.error());
    // Three copies of the stream must decode to 3·frames·1152 values, the whole stream and not
    // just the first copy.
    EXPECT_EQ((*whole)->size(), 3 * frames * 1152);
}

TEST(ResampleWithVolume, ConstantCurveScalesEveryValue) {
    const DecodedSample in = {0.5f, -0.3f, 0.7f, 0.1f};
    const std::vector<WavePoint> half = {{0.0f, 0.5f, Curve::linear()}};
    // Volume 0.5 times gain 0.8 scales each value by 0.4.
    const auto out = resample_with_volume(in, 1.0f, half, in.size(), 0.8f);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], in[i] * 0.4f) << i;
    }
    // An empty curve gives silence of the requested length.
    EXPECT_EQ(resample_with_volume(in, 1.0f, {}, 4, 1.0f), std::vector<float>(4, 0.0f));
}

TEST(ResampleWithVolume, RateInterpolatesAndHoldsTheLastValue) {
    const DecodedSample in = {0.0f, 1.0f, 0.5f, -1.0f};
    const std::vector<WavePoint> unity = {{0.0f, 1.0f, Curve::linear()}};
    // Output i reads input position i·rate: rate 2 reads 0 and 2, giving 0 and 0.5; rate 1.5 reads
    // 0, 1.5 and 3, giving 0, the mean 0.75 of 1 and 0.5, and -1.
    EXPECT_EQ(resample_with_volume(in, 2.0f, unity, 2, 1.0f), (std::vector<float>{0.0f, 0.5f}));
    // Rate 0.5 reads 0, 0.5, 1, … with halfway values interpolated; positions 3 and 3.5 both hold
    // the last value -1.
    EXPECT_EQ(resample_with_volume(in, 0.5f, unity, 8, 1.0f),
              (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, -0.25f, -1.0f, -1.0f}));
    // Positions past the input read its last value.
    EXPECT_EQ(resample_with_volume(in, 1.5f, unity, 3, 1.0f),
              (std::vector<float>{0.0f, 0.75f, -1.0f}));
    // A single value is held for every position past it.
    EXPECT_EQ(resample_with_volume({0.25f}, 1.0f, unity, 3, 1.0f),
              (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

TEST(ResampleWithVolume, ReadPositionsPastTheFloatRangeAreExact) {
    // Past 2^24 a float no longer holds every index: i·rate must not round i first.
    struct Case {
        const char *name;
        std::size_t i;
        float rate;
        std::size_t n;
        std::size_t index;
        float fraction;
    };
    constexpr std::size_t k_limit = k_float_position_limit;
    constexpr std::size_t k_half_hour = std::size_t{30} * 60 * 44100;
    const Case cases[] = {
        {"last float index", k_limit - 1, 1.0f, k_limit, k_limit - 1, 0.0f},
        {"end of half an hour", k_half_hour - 1, 1.0f, k_half_hour, k_half_hour - 1, 0.0f},
        {"odd index at half speed", k_limit + 1, 0.5f, k_limit, k_limit / 2, 0.5f},
        {"three quarters", k_limit + 3, 0.75f, k_limit, 12'582'914, 0.25f},
        {"held at the last value", 2 * k_limit + 1, 1.0f, 10, 9, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For "three quarters", (2^24 + 3)·0.75 = 12582914.25, giving index 12582914 and fraction
        // 0.25; "odd index at half speed" gives 2^23 + 0.5.
        const ReadPosition position = read_position(c.i, c.rate, c.n);
        EXPECT_EQ(position.index, c.index);
        // At the last index the value is held, so its fraction is not checked.
        if (c.index + 1 < c.n) {
            EXPECT_EQ(position.fraction, c.fraction);
        }
    }
}

TEST(ResampleWithVolume, LongReplayStaysCleanToItsEnd) {
    // A 100-second tone played two octaves down lasts 400 s, far past 2^24 output values. Its
    // last second matches the source, interpolated at the exact positions, within 100 dB:
    // rounded float indices would leave only about 36 dB.
    const std::size_t n = 100 * 44100;
    DecodedSample in(n);
    for (std::size_t k = 0; k < n; ++k) {
        in[k] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 441.7 * k / 44100.0));
    }
    const float rate = 0.25f;
    // 100 s is 4,410,000 values; four times that, 17,640,000, is past 2^24 = 16,777,216.
    const std::size_t length = 4 * n;
    ASSERT_GT(length, k_float_position_limit);
    const std::vector<WavePoint> unity = {{0.0f, 1.0f, Curve::linear()}};
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t i = length - 44100; i < length; ++i) {
        // The reference is computed in double, holding the last value past the end as the replay
        // does.
        const double position = static_cast<double>(i) * rate;
        const auto k = static_cast<std::size_t>(position);
        const double b = k + 1 < n ? in[k + 1] : in[k];
        const double expected = in[k] + (b - in[k]) * (position - static_cast<double>(k));
        const double got = resampled_value(in, rate, unity, length, 1.0f, i);
        signal += expected * expected;
        noise += (got - expected) * (got - expected);
    }
    // The signal-to-noise ratio of the last second, in dB, must exceed 100.
    EXPECT_GT(10.0 * std::log10(signal / noise), 100.0);
}

TEST(ResampleWithVolume, CurveRunsOverTheOutput) {
    const DecodedSample in(4, 1.0f);
    const std::vector<WavePoint> fade = {{0.0f, 1.0f, Curve::linear()},
                                         {1.0f, 0.0f, Curve::linear()}};
    // The curve's time runs from 0 to 1 over the output, so outputs 0 to 3 sit at 0, 0.25, 0.5 and
    // 0.75, get gains 1, 0.75, 0.5 and 0.25, and are doubled by gain 2.
    EXPECT_EQ(resample_with_volume(in, 1.0f, fade, 4, 2.0f),
              (std::vector<float>{2.0f, 1.5f, 1.0f, 0.5f}));
}

} // namespace
} // namespace tunelet::track::player
