/*
 * Checks that the RawTerminal guard switches a terminal into raw mode and puts it back in each
 * case: when the guard goes out of scope, when a termination signal arrives and when
 * std::terminate runs. enable returns null for a descriptor that is not a terminal. Each test
 * works on a fresh pseudo-terminal from openpty, so the test's own terminal is never touched. The
 * signal and terminate cases run the guard in a forked child, then inspect the terminal and the
 * child's exit status from the parent.
 */
#include "player/raw_terminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>

namespace tunelet::player {
namespace {

class Pty {
public:
    Pty() {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Non-blocking, so drain stops once nothing is left to read instead of waiting for more.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    int master() const { return master_; }
    int slave() const { return slave_; }
    termios attributes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }
    std::string drain() const {
        std::string out;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(master_, buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// Compares the four flag words and the control characters; the line speeds are left out.
bool same(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(RawTerminal, RawWhileTheGuardLivesThenRestored) {
    Pty pty;
    const termios before = pty.attributes();
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        const auto guard = RawTerminal::enable(pty.slave());
        ASSERT_NE(guard, nullptr);
        // saved() holds the settings from before enable, the ones the terminal must return to.
        EXPECT_TRUE(same(guard->saved(), before));
        const termios raw = pty.attributes();
        // Raw here means no line editing, echo, signal keys or extended input, no output
        // processing, no CR-to-NL translation or flow control on input, and reads that return
        // after one byte.
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 1);
    }
    EXPECT_TRUE(same(pty.attributes(), before));
    // The signal dispositions are back as well.
    struct sigaction action {};
    // Reads SIGTERM's disposition without changing it; the guard's handler must be gone.
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(RawTerminal, NoTerminalNoRawMode) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe end is not a terminal: no guard comes back, and no handler is left installed.
    EXPECT_EQ(RawTerminal::enable(fds[1]), nullptr);
    struct sigaction action {};
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    close(fds[0]);
    close(fds[1]);
}

// A child process puts the terminal into raw mode and is then ended by `end`; the terminal must
// be back as it was, below the display. Returns the child's wait status.
template <class End> int end_child_in_raw_mode(Pty &pty, End end) {
    const pid_t child = fork();
    if (child == 0) {
        const auto guard = RawTerminal::enable(pty.slave());
        if (guard == nullptr) {
            // Distinct exit codes, 99 if enable failed and 98 if end returned, so neither can pass
            // for an ending through the guard.
            _exit(99);
        }
        end();
        _exit(98);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(RawTerminal, RestoredWhenEndedBySignals) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        Pty pty;
        const termios before = pty.attributes();
        const int status = end_child_in_raw_mode(pty, [&] { raise(signal_number); });
        ASSERT_TRUE(WIFEXITED(status));
        // The guard's handler exits with status 1 rather than letting the signal kill the child.
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(same(pty.attributes(), before));
        EXPECT_EQ(pty.drain(), "\r\n\r\n");
    }
}

TEST(RawTerminal, RestoredOnTerminate) {
    Pty pty;
    const termios before = pty.attributes();
    const pid_t child = fork();
    if (child == 0) {
        // A quiet handler of our own, which the guard must call after restoring.
        std::set_terminate([] { _exit(97); });
        const auto guard = RawTerminal::enable(pty.slave());
        if (guard == nullptr) {
            _exit(99);
        }
        std::terminate();
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 97 shows that the test's own terminate handler still ran after the guard restored the
    // terminal.
    EXPECT_EQ(WEXITSTATUS(status), 97);
    EXPECT_TRUE(same(pty.attributes(), before));
}

} // namespace
} // namespace tunelet::player
