#pragma once

// The terminal in raw mode for as long as the guard lives, and restored on every way out.

#include <termios.h>

#include <memory>

namespace tunelet::player {

class RawTerminal {
public:
    // Saves the attributes of the terminal behind `fd` and applies the classic raw mode (no
    // echo, no line buffering, no signal keys, no output processing). None when `fd` is no
    // terminal or either step fails; the terminal is then as it was.
    //
    // While the guard lives, SIGTERM, SIGHUP, SIGINT and SIGQUIT, and a fatal error that ends
    // in std::terminate, restore the saved attributes before the program goes; the signals end
    // it with status 1. Only one guard may live at a time.
    static std::unique_ptr<RawTerminal> enable(int fd);

    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
    // Restores the saved attributes and the previous signal dispositions.
    ~RawTerminal();

    const termios &saved() const { return saved_; }

private:
    RawTerminal(int fd, const termios &saved) : fd_(fd), saved_(saved) {}

    int fd_;
    termios saved_;
};

} // namespace tunelet::player
