#pragma once

// The real terminal behind the loop: keys from the key reader, output to a file descriptor.

#include "player/key_reader.hpp"
#include "player/terminal_loop.hpp"

#include <string_view>

namespace tunelet::player {

// Writes all of `text` to `fd`, retrying interrupted writes; any other error drops the rest.
void write_all(int fd, std::string_view text);

class TerminalConsole final : public Console {
public:
    // `out` is the terminal's output (standard output); its width is asked at every tick, which
    // follows a resized window as closely as a SIGWINCH handler would.
    TerminalConsole(KeyReader &keys, int out) : keys_(keys), out_(out) {}

    std::optional<Key> next_key() override { return keys_.try_next(); }
    void write(std::string_view text) override { write_all(out_, text); }
    std::optional<std::size_t> columns() override;
    void wait_for_tick() override;

private:
    KeyReader &keys_;
    int out_;
};

} // namespace tunelet::player
