#pragma once

// The key reader: a thread that waits for terminal input, decodes it and hands the keys to the
// terminal loop through a single-producer/single-consumer ring.

#include "base/spsc_ring.hpp"
#include "player/keys.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tunelet::player {

// Terminals send an escape sequence in one write, so its bytes nearly always arrive in one
// read; over a slow link they may be split. An ESC followed by nothing within this time is the
// Esc key: long enough for the rest of a sequence sent at once to follow even over ssh, short
// beside the 50 ms between two ticks, so Esc still feels immediate.
inline constexpr std::chrono::milliseconds k_escape_wait{25};

class KeyReader {
public:
    // Starts reading `fd` (standard input in the program). The reader never closes `fd`.
    explicit KeyReader(int fd);
    KeyReader(const KeyReader &) = delete;
    KeyReader &operator=(const KeyReader &) = delete;
    // Stops the thread and waits for it.
    ~KeyReader();

    // control thread. The next key that has arrived; never blocks.
    std::optional<Key> try_next() { return keys_.try_pop(); }

private:
    void run(int fd);
    // Hands `keys` over, waiting while the ring is full; false once stopping.
    bool deliver(const std::vector<Key> &keys);
    // Waits up to `timeout_ms` (forever when negative) for input on `fd` (none when negative) or
    // for the stop signal. The poll's revents of `fd` (0 when the time ran out), or -1 when
    // stopping.
    int wait(int fd, int timeout_ms);

    base::SpscRing<Key> keys_{1024};
    std::atomic<bool> stopping_{false};
    // Written on stop so that a reader waiting for input wakes at once; -1 if no pipe could be
    // had, and the reader then looks at `stopping_` ten times a second.
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;
};

} // namespace tunelet::player
