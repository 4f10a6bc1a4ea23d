#include "player/key_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace tunelet::player {

namespace {

// How often a reader without a wake pipe looks at the stop flag.
constexpr int k_stop_check_ms = 100;

} // namespace

KeyReader::KeyReader(int fd) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) == 0) {
        wake_read_ = pipe_fds[0];
        wake_write_ = pipe_fds[1];
    }
    thread_ = std::thread([this, fd] { run(fd); });
}

KeyReader::~KeyReader() {
    stopping_.store(true, std::memory_order_release);
    if (wake_write_ >= 0) {
        const char byte = 0;
        while (write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    thread_.join();
    if (wake_read_ >= 0) {
        close(wake_read_);
        close(wake_write_);
    }
}

int KeyReader::wait(int fd, int timeout_ms) {
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) {
            return -1;
        }
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_read_, POLLIN, 0}};
        int timeout = timeout_ms;
        if (wake_read_ < 0 && (timeout < 0 || timeout > k_stop_check_ms)) {
            timeout = k_stop_check_ms;
        }
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (fds[1].revents != 0) {
            return -1;
        }
        if (ready > 0 || timeout == timeout_ms) {
            return fds[0].revents;
        }
        // Only the stop check's timeout ran out; keep waiting out the caller's.
        if (timeout_ms > 0) {
            timeout_ms -= timeout;
        }
    }
}

bool KeyReader::deliver(const std::vector<Key> &keys) {
    for (Key key : keys) {
        while (!keys_.try_push(key)) {
            // A paste of a thousand keys: wait for the loop to take some.
            if (wait(-1, 10) < 0) {
                return false;
            }
        }
    }
    return true;
}

void KeyReader::run(int fd) {
    std::string pending;
    std::array<char, 256> buffer;
    while (fd >= 0) {
        const int timeout = pending.empty() ? -1 : static_cast<int>(k_escape_wait.count());
        const int events = wait(fd, timeout);
        if (events < 0) {
            return;
        }
        if (events == 0) {
            // Nothing followed the start of a sequence in time.
            if (!deliver(decode_keys(pending, true).keys)) {
                return;
            }
            pending.clear();
            continue;
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            // End of input or a read error: nothing more will come from `fd`; what was
            // pending is complete. The loop goes on without keys.
            fd = -1;
            if (!deliver(decode_keys(pending, true).keys)) {
                return;
            }
            pending.clear();
            continue;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        DecodedKeys decoded = decode_keys(pending, false);
        if (!deliver(decoded.keys)) {
            return;
        }
        pending = std::move(decoded.rest);
    }
    wait(-1, -1);
}

} // namespace tunelet::player
