/*
 * Converts beats and spans to frame counts, reading seconds from the tempo curve; span_frames
 * rounds a float span to whole nanoseconds in integer arithmetic before scaling by the sample
 * rate.
 */
#include "track/player/timing.hpp"

#include "base/audio_format.hpp"

#include <cmath>
#include <limits>

namespace tunelet::track::player {

namespace {

constexpr std::uint64_t k_nanos_per_second = 1'000'000'000;

} // namespace

std::uint64_t frame_at(const song::Tempo &tempo, float beat) {
    return base::frames_from_seconds(tempo.seconds_at(beat));
}

std::optional<std::uint64_t> span_frames(float seconds) {
    if (std::isnan(seconds) || seconds < 0.0f) {
        return std::nullopt;
    }
    if (std::isinf(seconds)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // seconds = mantissa × 2^exponent exactly, with a mantissa of at most 24 bits, so the
    // nanoseconds can be rounded in integers without a second rounding on the way.
    int exponent = 0;
    const float fraction = std::frexp(seconds, &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent;
    std::uint64_t whole_seconds = 0;
    std::uint64_t nanos = 0;
    if (shift <= 0) {
        // At least 2^23 seconds: whole seconds, far beyond any layer.
        if (-shift > 40) {
            // The mantissa is below 2^24, so a left shift of up to 40 still fits in 64 bits; past
            // that the count saturates.
            return std::numeric_limits<std::uint64_t>::max();
        }
        whole_seconds = mantissa << -shift;
    } else {
        // Example: 0.5f has fraction 0.5 and exponent 0, so mantissa 2^23 and shift 24; 2^23 ×
        // 10^9 >> 24 is exactly 500000000 ns with no remainder, which gives 22050 frames.
        const std::uint64_t scaled = mantissa * k_nanos_per_second; // below 2^54
        std::uint64_t total = 0;
        // A shift of 64 or more (spans below 2^-40 s) leaves total at 0, since shifting a 64-bit
        // value that far is undefined.
        if (shift < 64) {
            total = scaled >> shift;
            const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            if (remainder > half || (remainder == half && (total & 1) != 0)) {
                ++total;
            }
        }
        whole_seconds = total / k_nanos_per_second;
        nanos = total % k_nanos_per_second;
    }
    const double exact = static_cast<double>(whole_seconds) +
                         static_cast<double>(nanos) / static_cast<double>(k_nanos_per_second);
    return base::saturating_frames(exact * static_cast<double>(base::k_sample_rate));
}

std::optional<std::uint64_t> note_frames(const song::Tempo &tempo, float start, float end) {
    return span_frames(tempo.seconds_at(end) - tempo.seconds_at(start));
}

} // namespace tunelet::track::player
