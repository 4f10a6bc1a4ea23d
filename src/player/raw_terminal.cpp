#include "player/raw_terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>

namespace tunelet::player {

namespace {

// What a signal handler needs to put the terminal back. Written before the handlers are
// installed and only read by them.
int g_fd = -1;
termios g_saved;
volatile sig_atomic_t g_armed = 0;

constexpr std::array k_exit_signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
std::array<struct sigaction, k_exit_signals.size()> g_previous;
std::terminate_handler g_previous_terminate = nullptr;

// Async-signal-safe: tcsetattr and write are, and nothing else is called.
void restore_saved() {
    if (g_armed != 0) {
        // Below the status display, as a normal end leaves it; written while output is still
        // raw, so that it reaches the terminal as it is.
        const char below[] = "\r\n\r\n";
        while (write(g_fd, below, sizeof below - 1) < 0 && errno == EINTR) {
        }
        tcsetattr(g_fd, TCSANOW, &g_saved);
    }
}

void on_exit_signal(int) {
    restore_saved();
    _exit(1);
}

void on_terminate() {
    restore_saved();
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

termios raw_attributes(termios attributes) {
    cfmakeraw(&attributes);
    return attributes;
}

} // namespace

std::unique_ptr<RawTerminal> RawTerminal::enable(int fd) {
    termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        return nullptr;
    }
    g_fd = fd;
    g_saved = saved;
    g_armed = 1;
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < k_exit_signals.size(); ++i) {
        sigaction(k_exit_signals[i], &action, &g_previous[i]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);

    const termios raw = raw_attributes(saved);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        g_armed = 0;
        std::set_terminate(g_previous_terminate);
        for (std::size_t i = 0; i < k_exit_signals.size(); ++i) {
            sigaction(k_exit_signals[i], &g_previous[i], nullptr);
        }
        return nullptr;
    }
    return std::unique_ptr<RawTerminal>(new RawTerminal(fd, saved));
}

RawTerminal::~RawTerminal() {
    tcsetattr(fd_, TCSANOW, &saved_);
    g_armed = 0;
    std::set_terminate(g_previous_terminate);
    for (std::size_t i = 0; i < k_exit_signals.size(); ++i) {
        sigaction(k_exit_signals[i], &g_previous[i], nullptr);
    }
}

} // namespace tunelet::player
