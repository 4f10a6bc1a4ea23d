/*
 * Follows changes to a set of files through one non-blocking inotify descriptor. watch replaces
 * the watched set, storing each file by its canonical folder and name and adding one watch per
 * distinct folder. poll drains the pending events and matches each event's folder watch and entry
 * name against that set. due then reports a change once k_settle has passed since the last one, so
 * a burst of events makes one reload.
 */
#include "player/file_watcher.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace tunelet::player {

namespace {

// The folder and name a path is known by, the folder made absolute and canonical where it
// exists, so that events (which name a folder's watch and an entry in it) can be matched.
std::filesystem::path identity(const std::filesystem::path &file) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
    std::filesystem::path folder =
        std::filesystem::weakly_canonical(absolute.parent_path(), ignored);
    // When canonicalizing fails, the error is ignored and the absolute folder is used as it is, so
    // a path in a missing folder still gets an identity.
    if (folder.empty()) {
        folder = absolute.parent_path();
    }
    return folder / absolute.filename();
}

// Close-after-write covers saves in place; moves and creations cover saves by rename and
// re-created files; deletion and attribute changes cover removal and permission or time changes.
constexpr std::uint32_t k_folder_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

} // namespace

Result<FileWatcher, std::string> FileWatcher::create() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return unexpected(fmt::format("cannot watch files: {}", std::strerror(errno)));
    }
    return FileWatcher(fd);
}

// The moved-from object is left with fd -1, so its destructor and a later move-assignment close
// nothing.
FileWatcher::FileWatcher(FileWatcher &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folders_(std::move(other.folders_)),
      files_(std::move(other.files_)), last_change_(other.last_change_) {}

// The old descriptor is closed first, which drops every watch it held.
FileWatcher &FileWatcher::operator=(FileWatcher &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        folders_ = std::move(other.folders_);
        files_ = std::move(other.files_);
        last_change_ = other.last_change_;
    }
    return *this;
}

FileWatcher::~FileWatcher() {
    if (fd_ >= 0) {
        close(fd_); // closing drops every watch with it
    }
}

void FileWatcher::remove_watches() {
    for (const auto &[watch, folder] : folders_) {
        inotify_rm_watch(fd_, watch);
    }
    folders_.clear();
}

Result<void, std::string> FileWatcher::watch(const std::vector<std::filesystem::path> &files) {
    // The old watches go before the new set is built, so events from a folder no longer listed
    // find no entry in folders_ and are skipped.
    remove_watches();
    files_.clear();
    std::set<std::filesystem::path> folders;
    for (const auto &file : files) {
        const std::filesystem::path known = identity(file);
        files_.insert(known);
        folders.insert(known.parent_path());
    }
    // Only the first error is kept, and the loop goes on, so every folder that can still be
    // watched gets its watch.
    std::optional<std::string> failure;
    for (const auto &folder : folders) {
        // One watch a folder: it sees writes to its files as well as renames and re-creations.
        const int watch = inotify_add_watch(fd_, folder.c_str(), k_folder_events);
        if (watch >= 0) {
            folders_.emplace(watch, folder);
        } else if (!failure) {
            failure =
                errno == ENOSPC
                    ? std::string("the system's limit of watched files is reached; "
                                  "changes are not followed")
                    : fmt::format("cannot watch '{}': {}", folder.string(), std::strerror(errno));
        }
    }
    if (failure) {
        return unexpected(std::move(*failure));
    }
    return {};
}

bool FileWatcher::poll(Clock::time_point now) {
    bool touched = false;
    // Each record is an inotify_event header followed by len name bytes, so the buffer is aligned
    // for the header cast at each offset.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        // The descriptor is non-blocking, so a read with nothing pending fails and ends the loop.
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                touched = true; // events were lost: assume the worst
                continue;
            }
            const auto folder = folders_.find(event->wd);
            // Events without a name concern the folder itself, and events from unknown watch
            // descriptors are skipped.
            if (folder == folders_.end() || event->len == 0) {
                continue;
            }
            // Folder and name are joined the same way identity joins them, so a saved file matches
            // its stored path.
            if (files_.contains(folder->second / event->name)) {
                touched = true;
            }
        }
    }
    if (touched) {
        last_change_ = now;
    }
    return touched;
}

bool FileWatcher::due(Clock::time_point now) {
    // For example, with a change at t, a call at t + 50 ms returns false and a call at t + 100 ms
    // returns true; the reset keeps later calls false until poll sees another change.
    if (!last_change_ || now - *last_change_ < k_settle) {
        return false;
    }
    last_change_.reset();
    return true;
}

} // namespace tunelet::player
