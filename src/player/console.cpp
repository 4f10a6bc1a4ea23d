/*
 * Puts the terminal console's output on a raw file descriptor: text goes out through repeated
 * write calls, the width comes from the window-size ioctl, and a tick is a fixed sleep.
 */
#include "player/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tunelet::player {

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        // A partial write keeps only the unwritten remainder for the next pass.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::size_t> TerminalConsole::columns() {
    winsize size{};
    // A failed query and a width of 0 both mean the width is unknown.
    if (ioctl(out_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

void TerminalConsole::wait_for_tick() {
    std::this_thread::sleep_for(k_tick_pause);
}

} // namespace tunelet::player
