#pragma once

// The control socket: a UNIX stream socket through which a game or a tool steers the player, one
// command a line, one reply line for each. Everything is non-blocking: the player's loop polls it
// between ticks and never waits on a client. A client that sends a line longer than
// `k_max_line` bytes gets an error and is disconnected; one that stops reading its replies is
// dropped once `k_max_pending` bytes wait for it.

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::player {

class ControlSocket {
public:
    static constexpr std::size_t k_max_line = 4096;
    static constexpr std::size_t k_max_pending = 64 * 1024;
    static constexpr std::size_t k_max_clients = 64;

    // A complete line from a client, without its line end.
    struct Request {
        std::uint64_t client;
        std::string line;
    };

    // Listens at `path`, created with mode 0600. An existing file there is replaced only when
    // it is a socket nobody listens on any more; anything else is refused.
    static Result<ControlSocket, std::string> listen(const std::filesystem::path &path);

    ControlSocket(ControlSocket &&other) noexcept;
    ControlSocket &operator=(ControlSocket &&other) noexcept;
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;
    // Closes every connection and removes the socket file.
    ~ControlSocket();

    // Accepts new clients, reads what they sent and writes what waits for them; returns the
    // complete lines in arrival order. Never blocks.
    std::vector<Request> poll();
    // Queues one reply line (a newline is added) for the client; sent by this call and later
    // polls. A client that has gone is ignored.
    void reply(std::uint64_t client, std::string_view line);

    std::size_t client_count() const { return clients_.size(); }
    const std::filesystem::path &path() const { return path_; }

private:
    struct Client {
        std::uint64_t id = 0;
        int fd = -1;
        std::string input;
        std::string output;
        bool closing = false; // close once the output is flushed
    };

    ControlSocket(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void accept_clients();
    void read_client(Client &client, std::vector<Request> &requests);
    void flush(Client &client);
    void close_all();

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<Client> clients_;
    std::uint64_t next_id_ = 1;
};

// A JSON string literal of `text` (quotes included), with control characters escaped.
std::string json_string(std::string_view text);

} // namespace tunelet::player
