// The real program on a pseudo-terminal, its sound going to ALSA's file plugin through a config
// named by ALSA_CONFIG_PATH. A pipe through pv takes the frames at the pace of a device, so that
// songs last as long as they would on a sound card.

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace tunelet::player {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on waiting for the program: generous, for sanitizer builds on a busy machine.
constexpr auto k_patience = std::chrono::seconds(60);

// 44,100 float stereo frames a second, in bytes.
constexpr const char *k_device_pace = "352800";

// intro lasts 10 s, with a subtitle; short lasts 1 s.
constexpr std::string_view k_long = R"(# Songs
## intro
@tempo 120
@length 20
@layer tone

# Layers
## tone
sine 0 0 20

# Subtitles
## intro
0 Hi
)";

constexpr std::string_view k_short = R"(# Songs
## intro
@tempo 120
@length 2
@layer a
@layer b

# Layers
## a
@pan -0.3
@effect echo 0.2 0.3 0.3
sine 0 0 0.5
sine 0.5 7 0.5
## b
triangle 0 -12 1
)";

bool same(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// One run of the program with its standard input, output and error on a pseudo-terminal.
class PtyRun {
public:
    PtyRun(const std::vector<std::string> &args, const std::filesystem::path &alsa_config,
           unsigned short columns = 100) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        before_ = attributes();

        // Everything the child needs is built before fork.
        std::vector<std::string> strings = {TUNELET_BINARY};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"ALSA_CONFIG_PATH=" + alsa_config.string()};
        for (char **e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "ALSA_CONFIG_PATH=", 17) != 0) {
                environment.emplace_back(*e);
            }
        }
        std::vector<char *> envp;
        for (std::string &s : environment) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (login_tty(dup(slave_)) != 0) {
                _exit(120);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(121);
        }
    }

    ~PtyRun() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    termios attributes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }
    const termios &attributes_before() const { return before_; }
    pid_t pid() const { return pid_; }

    // Reads output until `text` appears after `from` (an offset into the output); false when
    // it does not within the patience.
    bool wait_for(std::string_view text, std::size_t from = 0) {
        const auto deadline = Clock::now() + k_patience;
        while (output_.find(text, from) == std::string::npos) {
            if (Clock::now() > deadline || !read_some(100)) {
                return output_.find(text, from) != std::string::npos;
            }
        }
        return true;
    }

    // A new window size, as a terminal emulator sets it (the program gets SIGWINCH).
    void resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Waits for the program to end, reading its output meanwhile; the wait status.
    int wait_exit() {
        const auto deadline = Clock::now() + k_patience;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end; its output:\n" << output_;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                status_ = status;
                break;
            }
            read_some(20);
        }
        while (read_some(0)) {
        }
        return *status_;
    }

    const std::string &output() const { return output_; }

private:
    // Reads what has arrived, waiting up to `timeout_ms` for it; false once nothing more can
    // come (the program has ended and its output is drained).
    bool read_some(int timeout_ms) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) {
            return running();
        }
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    // Without reaping it: wait_exit takes the status.
    bool running() const {
        if (status_) {
            return false;
        }
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    std::optional<int> status_;
    std::string output_;
};

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string k_help =
    "Space pause · Enter next · q/Esc quit · ←/→ seek · [/] speed · ↑/↓ volume\r\n";

class PlayerEndToEnd : public ::testing::Test {
protected:
    // Sound paced like a device, kept in `capture` or dropped. pv must not see the terminal:
    // it would set TOSTOP on it and later write back whatever mode it saw at its start.
    std::filesystem::path paced_sink(bool keep) {
        const std::string target = keep ? capture().string() : "/dev/null";
        return dir.write("paced.conf",
                         "pcm.!default { type plug slave { pcm \"cap\" format FLOAT_LE rate "
                         "44100 channels 2 } }\n"
                         "pcm.cap { type file slave.pcm \"null\" file \"| pv -q -L " +
                             std::string(k_device_pace) + " > " + target +
                             " 2>/dev/null\" format \"raw\" }\n"
                             "pcm.null { type null }\n");
    }
    std::filesystem::path capture() const { return dir.path() / "capture.raw"; }
    std::string document(std::string_view name, std::string_view text) {
        return dir.write(std::string(name), text).string();
    }

    testing::TempDir dir;
};

TEST_F(PlayerEndToEnd, HelpLineStatusDisplayAndQuit) {
    const std::string song = document("long.track", k_long);
    PtyRun run({song}, paced_sink(false));
    ASSERT_TRUE(run.wait_for(k_help)) << run.output();
    EXPECT_EQ(run.output().rfind(k_help, 0), 0u) << "the help line comes first";
    ASSERT_TRUE(run.wait_for("\r[1/1] intro · playing · ")) << run.output();
    const std::string tail = "s · speed 1.0× · volume 100%\x1b[K\r\nHi\x1b[K\x1b[1A";
    ASSERT_TRUE(run.wait_for(tail)) << run.output();
    // Raw while it plays: no echo, no line discipline.
    EXPECT_FALSE(run.attributes().c_lflag & (ICANON | ECHO | ISIG));
    run.type("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0) << run.output();
    EXPECT_EQ(run.output().substr(run.output().size() - 4), "\r\n\r\n");
    EXPECT_TRUE(same(run.attributes(), run.attributes_before()));
}

TEST_F(PlayerEndToEnd, SpeedArgumentAndKeys) {
    const std::string song = document("long.track", k_long);
    PtyRun run({"-r", song, "1.5"}, paced_sink(false));
    ASSERT_TRUE(run.wait_for("speed 1.5× · volume 100%")) << run.output();
    std::size_t from = run.output().size();
    run.type("]\x1b[A");
    ASSERT_TRUE(run.wait_for("speed 1.6× · volume 110%", from)) << run.output();
    from = run.output().size();
    run.type(" ");
    ASSERT_TRUE(run.wait_for("\r[1/1] intro · paused  · ", from)) << run.output();
    // Esc alone quits; Ctrl-C arrives as a byte and quits like q.
    run.type("\x1b");
    EXPECT_EQ(exit_code(run.wait_exit()), 0) << run.output();
    EXPECT_TRUE(same(run.attributes(), run.attributes_before()));

    PtyRun again({song}, paced_sink(false));
    ASSERT_TRUE(again.wait_for("\r[1/1] intro · playing · ")) << again.output();
    again.type("\x03");
    EXPECT_EQ(exit_code(again.wait_exit()), 0) << again.output();
    EXPECT_TRUE(same(again.attributes(), again.attributes_before()));
}

TEST_F(PlayerEndToEnd, ADocumentThatEndsMovesOnToTheNext) {
    const std::string song = document("short.track", k_short);
    PtyRun run({song, song}, paced_sink(false));
    ASSERT_TRUE(run.wait_for("\r[1/2] intro · playing · ")) << run.output();
    ASSERT_TRUE(run.wait_for("\r[2/2] intro · playing · ")) << run.output();
    EXPECT_EQ(exit_code(run.wait_exit()), 0) << run.output();
    EXPECT_EQ(run.output().substr(run.output().size() - 4), "\r\n\r\n");
    EXPECT_TRUE(same(run.attributes(), run.attributes_before()));
}

TEST_F(PlayerEndToEnd, EnterMovesOnAndAMissingDocumentEndsTheRun) {
    const std::string song = document("long.track", k_long);
    const std::string missing = (dir.path() / "missing.track").string();
    PtyRun run({song, missing, song}, paced_sink(false));
    ASSERT_TRUE(run.wait_for("\r[1/3] intro · playing · ")) << run.output();
    run.type("\r");
    EXPECT_EQ(exit_code(run.wait_exit()), 1) << run.output();
    // Still raw when the message is written: its line feed is not turned into CR LF.
    const std::string message = "\r\nPlaying " + missing + ": document error: import '" + missing +
                                "': read error: No such file or directory\n";
    ASSERT_GE(run.output().size(), message.size());
    EXPECT_EQ(run.output().substr(run.output().size() - message.size()), message);
    EXPECT_TRUE(same(run.attributes(), run.attributes_before()));
}

TEST_F(PlayerEndToEnd, TerminationSignalsRestoreTheTerminal) {
    const std::string song = document("long.track", k_long);
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        PtyRun run({song}, paced_sink(false));
        ASSERT_TRUE(run.wait_for("\r[1/1] intro · playing · ")) << run.output();
        kill(run.pid(), signal_number);
        EXPECT_EQ(exit_code(run.wait_exit()), 1) << run.output();
        EXPECT_TRUE(same(run.attributes(), run.attributes_before()));
        EXPECT_EQ(run.output().substr(run.output().size() - 4), "\r\n\r\n");
    }
}

TEST_F(PlayerEndToEnd, LinesCutToTheTerminalWidthAndFollowIt) {
    const std::string song = document("long.track", k_long);
    PtyRun run({song}, paced_sink(false), 30);
    // 29 columns: "[1/1] intro · playing · 0.0s " and nothing of the speed.
    ASSERT_TRUE(run.wait_for("\r[1/1] intro · playing · ")) << run.output();
    ASSERT_TRUE(run.wait_for("s \x1b[K\r\nHi\x1b[K\x1b[1A")) << run.output();
    EXPECT_EQ(run.output().find("volume 100%"), std::string::npos);
    // Wider: the next lines are whole again.
    const std::size_t from = run.output().size();
    run.resize(120);
    ASSERT_TRUE(run.wait_for("s · speed 1.0× · volume 100%\x1b[K\r\nHi\x1b[K\x1b[1A", from))
        << run.output();
    run.type("q");
    EXPECT_EQ(exit_code(run.wait_exit()), 0) << run.output();
}

TEST_F(PlayerEndToEnd, NoAudioDeviceLeavesTheTerminalAlone) {
    const std::string song = document("long.track", k_long);
    const auto config = dir.write("nodevice.conf", "pcm.!default { type hw card 99 }\n");
    PtyRun run({song}, config);
    EXPECT_EQ(exit_code(run.wait_exit()), 1);
    // Written in the terminal's own mode, which turns the line feed into CR LF.
    EXPECT_EQ(run.output(), "No audio device available\r\n");
    EXPECT_TRUE(same(run.attributes(), run.attributes_before()));
}

TEST_F(PlayerEndToEnd, NoTerminalNoPlayback) {
    const std::string song = document("long.track", k_long);
    const auto config = dir.write("null.conf", "pcm.!default { type null }\n");
    const auto err = dir.path() / "err.txt";
    const std::string command = "ALSA_CONFIG_PATH=" + config.string() + " " + TUNELET_BINARY + " " +
                                song + " </dev/null >/dev/null 2>" + err.string();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    std::ifstream in(err);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, "Failed to enable terminal raw mode\n");
}

std::vector<float> read_wav(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return {};
    }
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<float> read_raw(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::size_t first_sound(const std::vector<float> &samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) {
            return i;
        }
    }
    return samples.size();
}

TEST_F(PlayerEndToEnd, WhatTheDeviceGetsIsTheExportBitForBit) {
    const std::string song = document("short.track", k_short);
    {
        PtyRun run({song}, paced_sink(true));
        EXPECT_EQ(exit_code(run.wait_exit()), 0) << run.output();
    }
    const auto exported = dir.path() / "export.wav";
    const std::string command = std::string(TUNELET_BINARY) + " --export " + exported.string() +
                                " " + song + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::vector<float> expected = read_wav(exported);
    const std::vector<float> heard = read_raw(capture());
    ASSERT_EQ(expected.size(), 2u * 44100u);
    // Silence is written while the song renders; the song follows, frame for frame.
    const std::size_t lead = first_sound(expected);
    ASSERT_LT(lead, expected.size());
    const std::size_t start = first_sound(heard) - lead;
    ASSERT_EQ(start % 2, 0u);
    ASSERT_GE(heard.size(), start + expected.size());
    const std::vector<float> played(heard.begin() + static_cast<std::ptrdiff_t>(start),
                                    heard.begin() +
                                        static_cast<std::ptrdiff_t>(start + expected.size()));
    EXPECT_EQ(std::memcmp(played.data(), expected.data(), expected.size() * sizeof(float)), 0);
    EXPECT_EQ(played, expected);
}

} // namespace
} // namespace tunelet::player
