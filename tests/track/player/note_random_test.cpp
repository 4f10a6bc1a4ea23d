/*
 * Pins the hashing and random values used for notes: fnv1a_32 against fixed hashes, note_random
 * against reference pairs for given sound, pitch and start, and mix_bits at zero.
 */
#include "track/player/note_random.hpp"

#include <gtest/gtest.h>

namespace tunelet::track::player {
namespace {

TEST(NoteRandom, Fnv1aTestVectors) {
    EXPECT_EQ(fnv1a_32(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a_32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a_32("foobar"), 0xBF9CF968u);
}

TEST(NoteRandom, ValuesDependOnSoundPitchAndStartOnly) {
    // Reference values worked out independently, in arbitrary precision.
    struct Case {
        const char *sound;
        float pitch;
        float start;
        float u1;
        float u2;
    };
    // The comparisons are exact, so any change to the hashing or mixing behind note_random changes
    // these pairs.
    const Case cases[] = {
        {"sine", 0.0f, 0.0f, 0.1651911735534668f, -0.6888964772224426f},
        {"lead", 7.0f, 2.5f, 0.22377848625183105f, -0.35972797870635986f},
        {"lead", -3.5f, -1.0f, 0.31145143508911133f, -0.8289229869842529f},
    };
    for (const Case &c : cases) {
        const NoteRandom r = note_random(c.sound, c.pitch, c.start);
        EXPECT_EQ(r.u1, c.u1) << c.sound << " " << c.pitch;
        EXPECT_EQ(r.u2, c.u2) << c.sound << " " << c.pitch;
    }
    // Zero mixes to zero.
    EXPECT_EQ(mix_bits(0), 0u);
}

} // namespace
} // namespace tunelet::track::player
