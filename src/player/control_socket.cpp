/*
 * Serves a non-blocking UNIX stream socket that carries one command per line. listen prepares the
 * path, refusing anything that is not a socket and any socket that is still live, and removing a
 * stale one; it then binds under a restrictive umask and returns the owner of the listening
 * descriptor. Each poll drops finished clients, accepts new ones up to the cap, splits their input
 * into Requests and flushes their queued output. reply appends to one client's output and tries to
 * send it at once. The destructor and move assignment close every descriptor and unlink the path.
 */
#include "player/control_socket.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace tunelet::player {

namespace {

// O_NONBLOCK lets accept4 in accept_clients return at once when no connection waits; the
// descriptor is also marked close-on-exec.
bool make_non_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

Result<sockaddr_un, std::string> address_of(const std::filesystem::path &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string &text = path.native();
    // sun_path must hold the path and its terminating NUL, hence >= rather than >; an empty path
    // is refused too.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        return unexpected(fmt::format("control socket path '{}' is empty or too long", text));
    }
    // The NUL is copied as well, so the address is always terminated.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Whether a process listens on the socket at `address`.
bool someone_listens(const sockaddr_un &address) {
    // A successful connect means a listener is there; a refused connection, as on a stale file, or
    // a probe that cannot be created reads as nobody listening.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool listening =
        connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    close(probe);
    return listening;
}

} // namespace

Result<ControlSocket, std::string> ControlSocket::listen(const std::filesystem::path &path) {
    auto address = address_of(path);
    if (!address) {
        return unexpected(std::move(address).error());
    }
    struct stat existing {};
    // lstat judges a symbolic link by itself rather than following it, so a link at the path is
    // refused as not a socket.
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return unexpected(
                fmt::format("control socket path '{}' exists and is not a socket", path.string()));
        }
        if (someone_listens(*address)) {
            return unexpected(fmt::format("control socket '{}' is in use", path.string()));
        }
        // If this unlink fails, the bind below fails on the existing file and reports the error.
        unlink(path.c_str()); // a stale socket of an earlier run
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return unexpected(
            fmt::format("cannot create the control socket: {}", std::strerror(errno)));
    }
    // Nobody else may connect: the socket is created 0600 (the umask applies at bind).
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof(*address));
    // errno is taken straight after bind, so the message names bind's error and not that of a
    // later call.
    const int bind_errno = errno;
    umask(old_mask);
    if (bound != 0 || ::listen(fd, 16) != 0 || !make_non_blocking(fd)) {
        // When bind succeeded, the failing call was listen or fcntl, and errno still holds its
        // error.
        const int error = bound != 0 ? bind_errno : errno;
        close(fd);
        // Only a successful bind created a file at the path, so only then is it removed.
        if (bound == 0) {
            unlink(path.c_str());
        }
        return unexpected(fmt::format("cannot listen on the control socket '{}': {}", path.string(),
                                      std::strerror(error)));
    }
    return ControlSocket(fd, path);
}

ControlSocket::ControlSocket(ControlSocket &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)),
      clients_(std::move(other.clients_)), next_id_(other.next_id_) {
    // A moved-from vector is only guaranteed valid, not empty; clearing it keeps the other
    // object's destructor from closing these descriptors.
    other.clients_.clear();
}

ControlSocket &ControlSocket::operator=(ControlSocket &&other) noexcept {
    if (this != &other) {
        // This object's own connections and socket file go first, before it takes over the
        // other's.
        close_all();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        clients_ = std::move(other.clients_);
        other.clients_.clear();
        next_id_ = other.next_id_;
    }
    return *this;
}

ControlSocket::~ControlSocket() {
    close_all();
}

void ControlSocket::close_all() {
    for (Client &client : clients_) {
        close(client.fd);
    }
    clients_.clear();
    // Only an object that still holds the listening descriptor unlinks the path, so a moved-from
    // object, whose fd_ is -1, removes nothing.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
}

std::vector<ControlSocket::Request> ControlSocket::poll() {
    std::vector<Request> requests;
    // A moved-from object has no listening socket and yields no requests.
    if (fd_ < 0) {
        return requests;
    }
    // Clients that finished at an earlier poll go now: the replies to their last lines have
    // been queued (and sent) since.
    std::erase_if(clients_, [](const Client &client) {
        // A client stays while its descriptor is open, unless it is closing and has nothing left
        // to send; a client whose descriptor was already closed is erased without being closed
        // again.
        if (client.fd >= 0 && !(client.closing && client.output.empty())) {
            return false;
        }
        if (client.fd >= 0) {
            close(client.fd);
        }
        return true;
    });
    // Erasing happens before accepting, so slots freed this poll count against k_max_clients at
    // once.
    accept_clients();
    for (Client &client : clients_) {
        // A closing client reads nothing more, but its pending replies are still flushed.
        if (!client.closing) {
            read_client(client, requests);
        }
        flush(client);
    }
    return requests;
}

void ControlSocket::accept_clients() {
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return; // EAGAIN, or a client that gave up before we took it
        }
        // A connection beyond the cap is accepted and closed at once, so it does not wait in the
        // backlog.
        if (clients_.size() >= k_max_clients) {
            close(fd);
            continue;
        }
        // Ids only grow, so a reply addressed to a removed client can never reach a newer one.
        clients_.push_back(Client{next_id_++, fd, {}, {}, false});
    }
}

void ControlSocket::read_client(Client &client, std::vector<Request> &requests) {
    char buffer[4096];
    for (;;) {
        // Reading continues until the socket would block, so one poll drains everything that has
        // already arrived.
        const ssize_t got = read(client.fd, buffer, sizeof(buffer));
        if (got > 0) {
            client.input.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            // Each complete line is cut out from start, and start then moves past its newline;
            // bytes after the last newline stay in input for later reads.
            for (std::size_t end; (end = client.input.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                std::string line = client.input.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                // An over-long line stops the scan and stays in input from its first byte, so the
                // pending check below sees it and rejects it.
                if (line.size() > k_max_line) {
                    break;
                }
                requests.push_back(Request{client.id, std::move(line)});
            }
            client.input.erase(0, start);
            // What is left has no line end yet: past the limit it can never become a line.
            const std::size_t next_end = client.input.find('\n');
            const std::size_t pending =
                next_end == std::string::npos ? client.input.size() : next_end;
            // For example, with k_max_line 4096, a 5000-byte line leaves pending at 5000, and the
            // client gets the error instead of a request.
            if (pending > k_max_line) {
                client.output += fmt::format("error: line longer than {} bytes\n", k_max_line);
                client.input.clear();
                client.closing = true;
                // Shutting down reading stops further input, while the error line can still be
                // sent; the client is erased once that output has gone.
                shutdown(client.fd, SHUT_RD);
                return;
            }
            continue;
        }
        if (got == 0) {
            client.closing = true; // the client has finished sending; its replies still go out
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        // Any error other than would-block closes the descriptor now; fd -1 makes flush skip the
        // client and the next poll erase it.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            close(client.fd);
            client.fd = -1;
        }
        return;
    }
}

void ControlSocket::reply(std::uint64_t client_id, std::string_view line) {
    // The client is looked up by id; an erased client or one with a closed descriptor is skipped
    // silently.
    for (Client &client : clients_) {
        if (client.id == client_id && client.fd >= 0) {
            client.output.append(line);
            client.output.push_back('\n');
            flush(client);
            return;
        }
    }
}

void ControlSocket::flush(Client &client) {
    while (client.fd >= 0 && !client.output.empty()) {
        const ssize_t sent =
            send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            client.output.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Would-block keeps the rest queued only while at most k_max_pending (65536) bytes wait; a
        // client with 70000 bytes queued that takes no more is closed.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            client.output.size() <= k_max_pending) {
            return; // the rest goes out at a later poll
        }
        // Gone, or not reading its replies: drop it rather than let it stall the player.
        close(client.fd);
        client.fd = -1;
    }
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += fmt::format("\\u{:04x}", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace tunelet::player
