#pragma once

// Watches the files a playing document is made of (the document, its imports, the audio files
// its sounds name) with inotify. The folders that hold them are watched too, because many
// editors save by writing a new file and renaming it over the old one, which a watch on the old
// file never sees. Non-blocking: the player's loop asks between ticks.

#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tunelet::player {

class FileWatcher {
public:
    // Changes are collected for this long after the last one before a reload is due, so that
    // an editor's several writes make one reload.
    static constexpr std::chrono::milliseconds k_settle{100};

    using Clock = std::chrono::steady_clock;

    static Result<FileWatcher, std::string> create();

    FileWatcher(FileWatcher &&other) noexcept;
    FileWatcher &operator=(FileWatcher &&other) noexcept;
    FileWatcher(const FileWatcher &) = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;
    ~FileWatcher();

    // Watches these files (and their folders) instead of those watched before. Fails when the
    // system's watch limit is reached; what could be watched is still watched.
    Result<void, std::string> watch(const std::vector<std::filesystem::path> &files);

    // Reads the events that have arrived; true when one of them touched a watched file.
    bool poll(Clock::time_point now = Clock::now());
    // A reload is due: something changed and nothing more for `k_settle`. Clears the change.
    bool due(Clock::time_point now = Clock::now());

    int fd() const { return fd_; }

private:
    explicit FileWatcher(int fd) : fd_(fd) {}
    void remove_watches();

    int fd_ = -1;
    // Watched folders by watch descriptor.
    std::map<int, std::filesystem::path> folders_;
    // Watched files by their canonical folder and file name.
    std::set<std::filesystem::path> files_;
    std::optional<Clock::time_point> last_change_;
};

} // namespace tunelet::player
