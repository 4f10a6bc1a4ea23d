/*
 * Checks that SpscRing rounds its capacity up to a power of two, from 0 up to max_capacity, and
 * keeps FIFO order through three fill-and-drain rounds that reuse its slots.
 */
#include "base/spsc_ring.hpp"

#include <gtest/gtest.h>

namespace tunelet::base {
namespace {

TEST(SpscRing, KeepsOrderUpToItsCapacity) {
    SpscRing<int> ring(3); // rounded up to 4
    EXPECT_EQ(ring.capacity(), 4u);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            int value = 10 * round + i;
            ASSERT_TRUE(ring.try_push(value));
        }
        int extra = 99;
        // A push into a full ring fails and leaves its argument untouched.
        EXPECT_FALSE(ring.try_push(extra));
        EXPECT_EQ(extra, 99);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ring.try_pop(), 10 * round + i);
        }
        EXPECT_FALSE(ring.try_pop().has_value());
    }
    EXPECT_EQ(SpscRing<int>(0).capacity(), 1u);
    EXPECT_EQ(SpscRing<int>(static_cast<std::size_t>(-1)).capacity(), SpscRing<int>::max_capacity);
}

} // namespace
} // namespace tunelet::base
