/*
 * Runs KeyReader, which reads bytes from a descriptor it is given on a thread of its own and hands
 * out decoded keys through try_next() without blocking. A Pipe plays the terminal: the test writes
 * bytes into one end, and the reader owns nothing but its thread. take() polls try_next() until
 * enough keys arrive or ten seconds pass, so a hang becomes a short result instead of a stuck
 * test.
 */
#include "player/key_reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tunelet::player {
namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    // Closing the write end first gives the reader end of input before the read end goes away.
    ~Pipe() {
        close_write();
        close(fds_[0]);
    }
    int read_end() const { return fds_[0]; }
    void write(const std::string &bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The -1 mark makes a second close harmless, so the destructor can run after a test has
    // already closed the write end.
    void close_write() {
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// The reader runs on its own thread: wait (boundedly) until `count` keys have come through.
std::vector<Key> take(KeyReader &reader, std::size_t count) {
    std::vector<Key> keys;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // On timeout it returns the keys gathered so far, and the size mismatch shows in the
    // comparison.
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (const auto key = reader.try_next()) {
            keys.push_back(*key);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return keys;
}

TEST(KeyReaderThreads, KeysArriveInOrder) {
    Pipe input;
    KeyReader reader(input.read_end());
    // Nothing has been written yet, so nothing can be waiting.
    EXPECT_FALSE(reader.try_next());
    // Space, ESC [ A (up), CR (Enter) and q: four keys, one of them made from three bytes.
    input.write(" \x1b[A\rq");
    EXPECT_EQ(take(reader, 4), (std::vector<Key>{character_key(' '), key_of(KeyCode::up),
                                                 key_of(KeyCode::enter), character_key('q')}));
    // A lone ESC becomes the Esc key once nothing follows it.
    input.write("\x1b");
    EXPECT_EQ(take(reader, 1), std::vector<Key>{key_of(KeyCode::escape)});
    EXPECT_FALSE(reader.try_next());
}

TEST(KeyReaderThreads, LongPasteIsNotCutShort) {
    Pipe input;
    KeyReader reader(input.read_end());
    std::string paste;
    // 3,000 bytes cycling through a–z, so a dropped or reordered byte shows at its index.
    for (int i = 0; i < 3000; ++i) {
        paste += static_cast<char>('a' + i % 26);
    }
    input.write(paste);
    const std::vector<Key> keys = take(reader, paste.size());
    ASSERT_EQ(keys.size(), paste.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(keys[i], character_key(paste[i])) << i;
    }
}

TEST(KeyReaderThreads, EndOfInputCompletesWhatWasPendingAndStops) {
    Pipe input;
    KeyReader reader(input.read_end());
    input.write("]\x1b");
    // Closing the write end gives the reader end of input, which must flush the pending ESC as the
    // Esc key.
    input.close_write();
    EXPECT_EQ(take(reader, 2), (std::vector<Key>{character_key(']'), key_of(KeyCode::escape)}));
    // The reader now only waits to be stopped; its destructor must not hang.
}

TEST(KeyReaderThreads, StopsWhileWaitingForInput) {
    Pipe input;
    { KeyReader reader(input.read_end()); }
    // The reader never closes the descriptor it was given.
    input.write("x");
    char byte = 0;
    // The byte written after the reader is gone is still there to read, so the read end is still
    // open.
    EXPECT_EQ(read(input.read_end(), &byte, 1), 1);
}

} // namespace
} // namespace tunelet::player
