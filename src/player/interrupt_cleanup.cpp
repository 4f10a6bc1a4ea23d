/*
 * Removes registered temporary files when SIGINT or SIGTERM arrives. Paths live in a fixed table
 * of eight 4096-byte slots, each with an atomic used flag, so the handler needs no allocation or
 * lock. Registering fills a free slot and then sets its flag with a release store; the handler
 * reads each flag with acquire before unlinking the path. The constructor installs the handler and
 * saves the previous actions, and the destructor puts them back.
 */
#include "player/interrupt_cleanup.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace tunelet::player {

namespace {

// The handler may only read what is already complete: a slot's path is written before its flag
// is set, and the flag is cleared before the path is reused.
constexpr std::size_t k_slots = 8;
constexpr std::size_t k_path_bytes = 4096;
char g_paths[k_slots][k_path_bytes];
std::atomic<bool> g_used[k_slots];

struct sigaction g_previous_int;
struct sigaction g_previous_term;

// Only unlink and _exit are called here, both usable in a signal handler. For example, SIGINT (2)
// ends the process with status 130.
extern "C" void remove_and_exit(int signal) {
    for (std::size_t i = 0; i < k_slots; ++i) {
        if (g_used[i].load(std::memory_order_acquire)) {
            ::unlink(g_paths[i]);
        }
    }
    ::_exit(128 + signal);
}

} // namespace

InterruptCleanup::InterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = remove_and_exit;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while the handler runs, so a second one cannot restart the removal
    // halfway.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &g_previous_int);
    sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptCleanup::~InterruptCleanup() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
}

bool register_temp_file(const std::filesystem::path &path) {
    const std::string &native = path.native();
    // The path must fit with its terminating zero: 4095 bytes is the longest accepted.
    if (native.size() >= k_path_bytes) {
        return false;
    }
    for (std::size_t i = 0; i < k_slots; ++i) {
        if (!g_used[i].load(std::memory_order_relaxed)) {
            std::memcpy(g_paths[i], native.c_str(), native.size() + 1);
            g_used[i].store(true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void unregister_temp_file(const std::filesystem::path &path) {
    for (std::size_t i = 0; i < k_slots; ++i) {
        if (g_used[i].load(std::memory_order_acquire) && path.native() == g_paths[i]) {
            g_used[i].store(false, std::memory_order_release);
            return;
        }
    }
}

} // namespace tunelet::player
