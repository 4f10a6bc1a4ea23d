#pragma once

// A bounded single-producer/single-consumer ring with monotonically increasing 64-bit read and
// write counters (the difference of the two is the fill level; at one push per nanosecond they
// would take centuries to wrap). Neither side ever blocks, locks or allocates, and the ring
// itself never frees a value: values are swapped into and out of default-constructed slots, so
// whatever memory a value owns is released only by whoever ends up holding it. That is what
// lets the audio thread hand buffers back to the control thread through a ring of its own.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tunelet::base {

template <class T> class SpscRing {
public:
    static constexpr std::size_t max_capacity = std::size_t{1} << 20;

    // control thread. The capacity is rounded up to a power of two within 1..max_capacity.
    explicit SpscRing(std::size_t capacity)
        : mask_(std::bit_ceil(std::clamp(capacity, std::size_t{1}, max_capacity)) - 1),
          slots_(std::make_unique<T[]>(mask_ + 1)) {}

    SpscRing(const SpscRing &) = delete;
    SpscRing &operator=(const SpscRing &) = delete;

    // any thread
    std::size_t capacity() const { return mask_ + 1; }

    // producer thread. On success `value` is left holding the empty value that occupied the
    // slot; when the ring is full it returns false and `value` is untouched.
    bool try_push(T &value) {
        const std::uint64_t write = write_.load(std::memory_order_relaxed);
        // Acquire pairs with the consumer's release: its swap out of the slot is done.
        if (write - read_.load(std::memory_order_acquire) > mask_) {
            return false;
        }
        using std::swap;
        swap(slots_[write & mask_], value);
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // consumer thread
    std::optional<T> try_pop() {
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        // Acquire pairs with the producer's release: the value in the slot is complete.
        if (read == write_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        std::optional<T> value(std::in_place);
        using std::swap;
        swap(*value, slots_[read & mask_]);
        read_.store(read + 1, std::memory_order_release);
        return value;
    }

private:
    std::size_t mask_;
    std::unique_ptr<T[]> slots_;
    // Each counter on its own cache line: one side writes it, the other only reads it.
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

} // namespace tunelet::base
