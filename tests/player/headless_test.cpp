// The player without a terminal, end to end: the real program on ALSA's file plugin, paced by pv
// like a device, steered through its control socket.

#include "player/control_socket.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tunelet::player {
namespace {

// A one-song document whose parameter `level` (0.5 by default) drives the layer volume, so status
// can report both the song and the parameter values.
constexpr std::string_view k_song = R"(# Songs
## s
@length 4
@param level 0.5
@layer l

# Layers
## l
@volume param level 1
sine 0 0 4
)";

class Headless {
public:
    Headless(const testing::TempDir &dir, std::vector<std::string> args) {
        // The default ALSA device becomes the file plugin with a null slave, its stream piped
        // through pv at 352,800 bytes a second (44,100 frames × 2 channels × 4 bytes) and thrown
        // away, so playback lasts as long as it would on a sound card.
        const auto config = dir.write(
            "alsa.conf", "pcm.!default { type file slave.pcm { type null } file \"| pv -q -L "
                         "352800 > /dev/null\" format \"raw\" }\n");
        pid_ = fork();
        if (pid_ == 0) {
            setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
            // `args` stays alive in the forked child until execv, so the data() pointers in argv
            // remain valid.
            std::vector<char *> argv{const_cast<char *>(TUNELET_BINARY)};
            for (auto &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(TUNELET_BINARY, argv.data());
            // _exit is reached only if execv failed; it skips the destructors of the test objects
            // copied into the child.
            _exit(127);
        }
    }
    // The exit status, waiting at most `seconds`; -1 when it did not end.
    int wait_for_exit(int seconds) {
        // Each second of patience is 100 checks spaced 10 ms apart.
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Clearing pid_ stops the destructor from killing and reaping a process that has
                // already been reaped.
                pid_ = -1;
                // A death by signal is reported the way a shell reports it; for example, SIGKILL
                // (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void signal(int number) { kill(pid_, number); }
    // A player still running when the test ends is killed and reaped so that no child outlives the
    // test.
    ~Headless() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// One request and its reply line over a fresh connection, retried while the player starts.
std::string ask(const std::filesystem::path &socket_path, const std::string &line) {
    // 500 attempts spaced 10 ms apart give the player about five seconds to create its socket.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte short of the buffer keeps the zero from the value-initialised address
        // as the terminator.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        timeval timeout{5, 0};
        // The five-second receive timeout makes read fail instead of hanging if the player never
        // replies.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const std::string request = line + "\n";
        // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a
        // SIGPIPE that would end the test.
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string reply;
        char c = 0;
        // The reply is read one byte at a time up to the newline, which is not kept; end of stream
        // or the timeout ends it early.
        while (read(fd, &c, 1) == 1 && c != '\n') {
            reply += c;
        }
        close(fd);
        return reply;
    }
    // The fallback is compared against the expected reply like any other, so a missing player
    // shows up as a mismatch.
    return "no connection";
}

TEST(Headless, EndsByItselfAfterTheLastDocument) {
    testing::TempDir dir;
    const auto song = dir.write("song.track", k_song); // 2 s at 120 bpm
    // With --no-watch and no control socket, the only way to end is the song finishing, which must
    // give exit status 0.
    Headless player(dir, {"--headless", "--no-watch", song.string()});
    EXPECT_EQ(player.wait_for_exit(30), 0);
}

TEST(Headless, TheControlSocketSteersItAndSigtermEndsIt) {
    testing::TempDir dir;
    // The 9 characters of "@length 4" become "@length 400", so the song is still playing while the
    // socket is queried.
    const auto song =
        dir.write("song.track", std::string(k_song).replace(std::string(k_song).find("@length 4"),
                                                            9, "@length 400"));
    const auto socket_path = dir.path() / "control";
    Headless player(dir, {"--headless", "--control", socket_path.string(), "--set", "level=0.25",
                          song.string()});
    // The first ask also waits for the player to start and bind the socket.
    const std::string status = ask(socket_path, "status");
    EXPECT_NE(status.find(R"("song":"s")"), std::string::npos) << status;
    // The value given with --set appears among the overrides in the status.
    EXPECT_NE(status.find(R"("overrides":{"level":0.25})"), std::string::npos) << status;
    struct stat info {};
    ASSERT_EQ(lstat(socket_path.c_str(), &info), 0);
    // Only the owner may read and write the socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ask(socket_path, "set level 0.75"), "ok");
    EXPECT_EQ(ask(socket_path, "louder"), "error: unknown command 'louder'");
    EXPECT_NE(ask(socket_path, "status").find(R"("level":0.75)"), std::string::npos);
    player.signal(SIGTERM);
    EXPECT_EQ(player.wait_for_exit(10), 0);
    // Status 0 after SIGTERM and the missing socket show an orderly shutdown.
    EXPECT_FALSE(std::filesystem::exists(socket_path)) << "removed at exit";
}

TEST(Headless, ARegularFileAtTheSocketPathIsNeverReplaced) {
    testing::TempDir dir;
    const auto song = dir.write("song.track", k_song);
    const auto notes = dir.write("notes.txt", "mine");
    Headless player(dir, {"--headless", "--control", notes.string(), song.string()});
    // The player fails with status 1, and the file still holds its four bytes "mine".
    EXPECT_EQ(player.wait_for_exit(10), 1);
    EXPECT_EQ(std::filesystem::file_size(notes), 4u);
}

} // namespace
} // namespace tunelet::player
