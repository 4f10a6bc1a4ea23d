#pragma once

// Per-note random values that depend only on what the note is (its sound name, pitch and start
// as placed), so that every render of a document sounds the same.

#include <cstdint>
#include <string_view>

namespace tunelet::track::player {

// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a_32(std::string_view bytes);

// A 32-bit finaliser: each input bit flips about half of the output bits.
std::uint32_t mix_bits(std::uint32_t x);

// Two values in -1..1: the first scales a sound's detune, the second its volume jitter.
struct NoteRandom {
    float u1 = 0.0f;
    float u2 = 0.0f;
};

NoteRandom note_random(std::string_view sound, float pitch, float start);

} // namespace tunelet::track::player
