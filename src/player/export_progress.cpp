/*
 * Formats and draws the export status line. progress_line and progress_percent build its text, and
 * ExportProgress keeps the task, its start time and the count of written frames under one mutex.
 * Every draw goes through draw_locked, which writes only on a terminal, only after the delay, and
 * only when the text differs from what is already on screen. On a terminal, a jthread wakes every
 * 250 ms so the seconds counter moves during a long render. clear stops that thread before erasing
 * the line, and nothing is drawn after it.
 */
#include "player/export_progress.hpp"

#include "player/printable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tunelet::player {

namespace {

// How often the ticker looks at the line; a counter of seconds needs no more.
constexpr std::chrono::milliseconds k_tick{250};

} // namespace

std::string progress_line(std::string_view task, std::optional<int> percent,
                          std::chrono::seconds elapsed) {
    if (percent) {
        return printable(fmt::format("{}: {}%", task, *percent));
    }
    return printable(fmt::format("{}: {} s", task, elapsed.count()));
}

int progress_percent(std::uint64_t done, std::uint64_t total) {
    // An empty total counts as finished, so a write of zero frames shows 100% instead of dividing
    // by zero.
    if (total == 0 || done >= total) {
        return 100;
    }
    // Below the total the line never says 100%, however close the count comes.
    const std::uint64_t percent = done <= std::numeric_limits<std::uint64_t>::max() / 100
                                      ? done * 100 / total
                                      : done / (total / 100);
    // For example, 199 of 200 frames gives 19900 / 200 = 99. When done * 100 would overflow, total
    // is divided by 100 first, and that rounding can reach 100 or more just below the total, so
    // the cap at 99 covers both branches.
    return static_cast<int>(std::min<std::uint64_t>(percent, 99));
}

// shown_from_ is fixed once from construction, so the delay counts from the start of the export,
// not from each task; the ticker starts only on a terminal.
ExportProgress::ExportProgress(std::ostream &err, bool terminal, std::chrono::milliseconds delay)
    : err_(err), terminal_(terminal), start_(std::chrono::steady_clock::now()),
      shown_from_(start_ + delay), task_start_(start_) {
    if (terminal_) {
        ticker_ = std::jthread([this](std::stop_token stop) { tick(std::move(stop)); });
    }
}

// Clearing stops and joins the ticker before any member it reads is destroyed.
ExportProgress::~ExportProgress() {
    clear();
}

void ExportProgress::show(std::string task) {
    const std::lock_guard lock(mutex_);
    task_ = std::move(task);
    task_start_ = std::chrono::steady_clock::now();
    // A new task goes back to the seconds form until start_writing sets a total again.
    total_.reset();
    draw_locked();
}

void ExportProgress::start_writing(std::uint64_t total_frames) {
    const std::lock_guard lock(mutex_);
    total_ = total_frames;
    done_ = 0;
}

void ExportProgress::advance(std::uint64_t frames, std::string_view file) {
    const std::lock_guard lock(mutex_);
    task_ = "writing ";
    task_ += file;
    done_ += frames;
    draw_locked();
}

void ExportProgress::message(std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (!drawn_.empty()) {
        // The status line is erased before the message so the message starts at column zero, then
        // the line is redrawn below it.
        err_ << "\r\x1b[K";
        drawn_.clear();
    }
    err_ << printable(text) << '\n';
    err_.flush();
    draw_locked();
}

void ExportProgress::clear() {
    // The ticker is joined before mutex_ is taken, because tick holds the mutex except while it
    // waits; a second clear finds the thread no longer joinable.
    if (ticker_.joinable()) {
        ticker_.request_stop();
        wake_.notify_all();
        ticker_.join();
    }
    const std::lock_guard lock(mutex_);
    if (!drawn_.empty()) {
        err_ << "\r\x1b[K" << std::flush;
        drawn_.clear();
    }
    cleared_ = true;
}

std::string ExportProgress::line_locked() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - task_start_);
    std::optional<int> percent;
    if (total_) {
        percent = progress_percent(done_, *total_);
    }
    return progress_line(task_, percent, elapsed);
}

void ExportProgress::draw_locked() {
    // Before the delay, after clear, off a terminal or with no task, nothing is written, so a
    // short export leaves no trace on err.
    if (!terminal_ || cleared_ || task_.empty() || std::chrono::steady_clock::now() < shown_from_) {
        return;
    }
    std::string line = line_locked();
    if (line == drawn_) {
        return;
    }
    // Back to the start of the line, clear it, draw.
    err_ << "\r\x1b[K" << line << std::flush;
    drawn_ = std::move(line);
}

void ExportProgress::tick(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The predicate is always false, so the wait ends only on the 250 ms timeout or on a stop
        // request, which wakes it through the stop token.
        wake_.wait_for(lock, stop, k_tick, [] { return false; });
        if (!stop.stop_requested()) {
            draw_locked();
        }
    }
}

} // namespace tunelet::player
