#pragma once

// Files that must not outlive an interrupted run: while an `InterruptCleanup` lives, SIGINT and
// SIGTERM remove every registered file and end the process with status 128 + the signal (130,
// 143), as a shell reports a process killed by it.

#include <filesystem>

namespace tunelet::player {

class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup &) = delete;
    InterruptCleanup &operator=(const InterruptCleanup &) = delete;
};

// A few files at once; false when every slot is taken (the file is then not removed on an
// interrupt). One thread only (the one that writes the files).
bool register_temp_file(const std::filesystem::path &path);
void unregister_temp_file(const std::filesystem::path &path);

} // namespace tunelet::player
