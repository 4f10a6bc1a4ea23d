#pragma once

// The status line of a long export on a terminal: what the export is doing and how much of the
// output it has written, redrawn in place on one line and cleared at the end.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace tunelet::player {

// The line for a task: "rendering 'a': 12 s" while nothing is counted yet, "writing out.wav: 45%"
// once frames are. Control characters in the task are escaped.
std::string progress_line(std::string_view task, std::optional<int> percent,
                          std::chrono::seconds elapsed);

// The percent of `total` that `done` is, 0..100; 100 for an empty total.
int progress_percent(std::uint64_t done, std::uint64_t total);

// Messages go to `err` as they come. With `terminal`, a status line is drawn there too, but only
// once the export has run for `delay`: a short export leaves nothing behind. A ticker redraws
// it while a long render holds the calling thread. Without `terminal`, only messages are
// written, so that scripts and tests compare the output exactly.
class ExportProgress {
public:
    static constexpr std::chrono::milliseconds k_default_delay{1000};

    ExportProgress(std::ostream &err, bool terminal,
                   std::chrono::milliseconds delay = k_default_delay);
    ~ExportProgress();
    ExportProgress(const ExportProgress &) = delete;
    ExportProgress &operator=(const ExportProgress &) = delete;

    // A new task, timed from now.
    void show(std::string task);
    // From here on the line counts up to `total_frames` frames written, over one or more files.
    void start_writing(std::uint64_t total_frames);
    void advance(std::uint64_t frames, std::string_view file);
    // A whole line for the reader, above the status line.
    void message(std::string_view text);
    // Stops the ticker and takes the status line away; later calls draw nothing.
    void clear();

private:
    std::string line_locked() const;
    void draw_locked();
    void tick(std::stop_token stop);

    std::ostream &err_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_;
    const std::chrono::steady_clock::time_point shown_from_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::string task_;
    std::chrono::steady_clock::time_point task_start_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    std::string drawn_; // the line on the terminal now, empty when there is none
    bool cleared_ = false;
    std::jthread ticker_;
};

} // namespace tunelet::player
