/*
 * Tests ControlSocket, a Unix-domain stream socket server that the test drives by calling poll().
 * listen creates the socket file with owner-only permissions, refuses a path in use or one that is
 * not a socket, and takes over a stale socket file. poll returns complete lines as Requests tagged
 * with their client, and reply sends a line back to that client. The Client class and the requests
 * helper are the test's side of the connection; they poll the server between their own reads
 * because the server does not block. The tests also cover the line length limit, dropping a client
 * that stops reading, and json_string escaping.
 */
#include "player/control_socket.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunelet::player {
namespace {

// A client end, blocking, with a receive timeout so that a broken server fails the test instead
// of hanging it.
class Client {
public:
    // A failed connect is recorded in connected_ rather than asserted, so each test checks it. The
    // path is cut to fit sun_path, leaving room for its terminating NUL.
    explicit Client(const std::filesystem::path &path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~Client() { close(fd_); }

    bool connected() const { return connected_; }
    void send_text(std::string_view text) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE and ending the test process; the
        // whole text must go out in one send.
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // One line, polling the server between reads (the server never blocks, so the test drives
    // it); empty at end of file.
    std::string read_line(ControlSocket &server) {
        std::string line;
        // Up to 5000 rounds, each a server poll plus a wait of at most 1 ms for a byte, about five
        // seconds in all. Reading one byte at a time leaves anything after the newline in the
        // socket for the next call.
        for (int round = 0; round < 5000; ++round) {
            server.poll();
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 1) <= 0) {
                continue;
            }
            char c = 0;
            const ssize_t got = read(fd_, &c, 1);
            // A read of 0 means the peer closed, and an error includes the SO_RCVTIMEO timeout;
            // either ends the line as it stands, so a closed connection gives "". The newline
            // itself is not kept.
            if (got <= 0 || c == '\n') {
                return line;
            }
            line += c;
        }
        ADD_FAILURE() << "no reply";
        return line;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Requests as the server sees them, polled until `count` have come (or `rounds` polls of about a
// millisecond each have passed).
std::vector<ControlSocket::Request> requests(ControlSocket &server, std::size_t count,
                                             int rounds = 5000) {
    std::vector<ControlSocket::Request> all;
    // Stops once count requests have arrived; one poll can return several, so the result may hold
    // more than count.
    for (int round = 0; round < rounds && all.size() < count; ++round) {
        for (auto &request : server.poll()) {
            all.push_back(std::move(request));
        }
        if (all.size() < count) {
            // A poll over no descriptors serves as a 1 ms sleep between server polls.
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 1);
        }
    }
    return all;
}

TEST(ControlSocket, ListensPrivatelyAndCleansUp) {
    testing::TempDir dir;
    const auto path = dir.path() / "control";
    {
        auto server = ControlSocket::listen(path);
        ASSERT_TRUE(server) << server.error();
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // The permission bits must be exactly 0600: read and write for the owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second listen on a path the first server still holds fails and leaves the first in
        // place.
        auto second = ControlSocket::listen(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "control socket '" + path.string() + "' is in use");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "removed at the end";

    // A socket file left by a run that died is taken over.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(stale);
    EXPECT_TRUE(ControlSocket::listen(path));
}

TEST(ControlSocket, NeverReplacesAFileThatIsNotASocket) {
    testing::TempDir dir;
    const auto path = dir.write("notes.txt", "keep me");
    auto server = ControlSocket::listen(path);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(),
              "control socket path '" + path.string() + "' exists and is not a socket");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    // The file keeps its 7 bytes, "keep me".
    EXPECT_EQ(std::filesystem::file_size(path), 7u);
}

TEST(ControlSocket, LinesFromTwoClientsGetTheirOwnReplies) {
    testing::TempDir dir;
    auto server = ControlSocket::listen(dir.path() / "c");
    ASSERT_TRUE(server);
    Client first(dir.path() / "c");
    Client second(dir.path() / "c");
    ASSERT_TRUE(first.connected() && second.connected());
    // Lines split across sends: the first client's "stat" and "us\n" must join into one "status",
    // and the second client's CRLF ending loses its "\r". The first request must be the first
    // client's "set a 1"; the other two are compared as a set, which only confirms that both read
    // "status".
    first.send_text("set a 1\nstat");
    second.send_text("status\r\n");
    first.send_text("us\n");
    const auto got = requests(*server, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].line, "set a 1");
    std::set<std::string> rest{got[1].line, got[2].line};
    EXPECT_EQ(rest, (std::set<std::string>{"status"}));
    for (const auto &request : got) {
        // Replies are routed by request.client, so each client reads only the replies to its own
        // lines, in the order they were sent.
        server->reply(request.client, "reply to " + request.line);
    }
    EXPECT_EQ(first.read_line(*server), "reply to set a 1");
    EXPECT_EQ(first.read_line(*server), "reply to status");
    EXPECT_EQ(second.read_line(*server), "reply to status");
}

TEST(ControlSocket, AClientThatClosesAfterSendingStillGetsItsReply) {
    testing::TempDir dir;
    auto server = ControlSocket::listen(dir.path() / "c");
    ASSERT_TRUE(server);
    Client client(dir.path() / "c");
    client.send_text("status\n");
    // Closing the write half makes the server see end of file right after the line; the request
    // must still arrive and the reply still be written.
    shutdown(client.fd(), SHUT_WR);
    const auto got = requests(*server, 1);
    ASSERT_EQ(got.size(), 1u);
    server->reply(got[0].client, "ok");
    EXPECT_EQ(client.read_line(*server), "ok");
}

TEST(ControlSocket, AnOverlongLineIsRefusedAndTheClientDisconnected) {
    testing::TempDir dir;
    auto server = ControlSocket::listen(dir.path() / "c");
    ASSERT_TRUE(server);
    Client client(dir.path() / "c");
    // k_max_line + 1 bytes with no newline already exceed the limit, so the server answers with an
    // error line and closes without yielding a request.
    client.send_text(std::string(ControlSocket::k_max_line + 1, 'x'));
    EXPECT_EQ(client.read_line(*server), "error: line longer than 4096 bytes");
    EXPECT_EQ(client.read_line(*server), "") << "then the connection closes";
    // Only 20 polls, about 20 ms, to confirm that no request arrives.
    EXPECT_TRUE(requests(*server, 1, 20).empty());
    // A line of exactly the limit is fine.
    Client other(dir.path() / "c");
    // k_max_line bytes followed by a newline are accepted, so the newline does not count toward
    // the limit.
    other.send_text(std::string(ControlSocket::k_max_line, 'y') + "\n");
    const auto got = requests(*server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line.size(), ControlSocket::k_max_line);
}

TEST(ControlSocket, AClientThatNeverReadsIsDropped) {
    testing::TempDir dir;
    auto server = ControlSocket::listen(dir.path() / "c");
    ASSERT_TRUE(server);
    Client idle(dir.path() / "c");
    idle.send_text("status\n");
    const auto got = requests(*server, 1);
    ASSERT_EQ(got.size(), 1u);
    const std::string big(8192, 'z');
    // Far more than the socket buffers and the pending limit together.
    for (int i = 0; i < 200 && server->client_count() > 0; ++i) {
        server->reply(got[0].client, big);
        server->poll();
    }
    server->poll();
    EXPECT_EQ(server->client_count(), 0u);
}

TEST(ControlSocket, JsonStringsEscapeWhatJsonMust) {
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},         {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\tc\r", R"("a\nb\tc\r")"}, {"\x1b[2J\x07\x7f", R"("\u001b[2J\u0007\u007f")"},
        {"Grüße · ×", "\"Grüße · ×\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(json_string(c.text), c.json);
    }
}

} // namespace
} // namespace tunelet::player
