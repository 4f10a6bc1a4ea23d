/*
 * Derives two reproducible values in -1..1 from a note's sound name, pitch and start. The float
 * bit patterns and the name's FNV-1a hash are combined, passed through `mix_bits` twice, and
 * mapped to signed floats.
 */
#include "track/player/note_random.hpp"

#include <bit>
#include <cmath>

namespace tunelet::track::player {

namespace {

constexpr std::uint32_t k_golden = 0x9E3779B9u;

// r × 2^-32 × 2 − 1, so that the 32-bit range maps onto -1..1.
float unit_signed(std::uint32_t r) {
    // r = 0 gives -1 and r = 2^31 gives 0. r = 2^32 - 1 rounds to 2^32 as a float, so it gives
    // exactly 1 and the range includes both ends.
    return std::fma(static_cast<float>(r) * 0x1p-32f, 2.0f, -1.0f);
}

} // namespace

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

std::uint32_t mix_bits(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x21F0AAADu;
    x ^= x >> 15;
    x *= 0x735A2D97u;
    x ^= x >> 15;
    return x;
}

NoteRandom note_random(std::string_view sound, float pitch, float start) {
    // The bit patterns, not the values, are hashed, so -0.0 and 0.0 give different results.
    const std::uint32_t a = std::bit_cast<std::uint32_t>(pitch);
    const std::uint32_t b = std::bit_cast<std::uint32_t>(start);
    // Rotating the pitch bits means a pitch whose bits equal the start's does not cancel to zero
    // in the XOR.
    const std::uint32_t x = (std::rotl(a, 16) ^ b ^ fnv1a_32(sound)) + k_golden;
    const std::uint32_t r1 = mix_bits(x);
    // The second value is chained from the first, so both come from one seed.
    const std::uint32_t r2 = mix_bits(r1 + k_golden);
    return {unit_signed(r1), unit_signed(r2)};
}

} // namespace tunelet::track::player
