#pragma once

// Sources, devices and ALSA configurations for the output's tests.

#include "system/frame_source.hpp"
#include "system/output_device.hpp"

#include "support/temp_dir.hpp"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tunelet::system::output_test {

inline constexpr std::uint64_t k_endless = std::numeric_limits<std::uint64_t>::max();

// What a test source reports back; shared with the test, read from any thread.
struct Probe {
    std::atomic<std::uint64_t> rendered{0};
    std::atomic<int> seeks{0};
    std::atomic<double> last_seek{-1.0};
    std::atomic<bool> destroyed{false};
};

// A source of `length` frames whose left value at frame f is value(f) and right value -value(f).
class FunctionSource final : public FrameSource {
public:
    FunctionSource(std::function<float(std::uint64_t)> value, std::uint64_t length,
                   std::shared_ptr<Probe> probe)
        : value_(std::move(value)), length_(length), probe_(std::move(probe)) {}
    ~FunctionSource() override {
        if (probe_) {
            probe_->destroyed.store(true);
        }
    }

    std::size_t render(std::span<float> out) override {
        std::size_t frames = 0;
        for (; frames < out.size() / 2 && position_ < length_; ++frames, ++position_) {
            const float value = value_(position_);
            out[2 * frames] = value;
            out[2 * frames + 1] = -value;
        }
        if (probe_) {
            probe_->rendered.fetch_add(frames);
        }
        return frames;
    }
    void seek(double seconds) override {
        position_ = std::min(length_, static_cast<std::uint64_t>(std::max(seconds, 0.0) * 44'100));
        if (probe_) {
            probe_->seeks.fetch_add(1);
            probe_->last_seek.store(seconds);
        }
    }

private:
    std::function<float(std::uint64_t)> value_;
    std::uint64_t length_;
    std::shared_ptr<Probe> probe_;
    std::uint64_t position_ = 0;
};

// Frame f plays (f mod 2^20) + 1: exact in a float, never 0, and a jump shows where the frames
// stop following each other.
inline float ramp_value(std::uint64_t frame) {
    return static_cast<float>(frame % (std::uint64_t{1} << 20) + 1);
}

inline std::unique_ptr<FrameSource> ramp(std::uint64_t length,
                                         std::shared_ptr<Probe> probe = nullptr) {
    return std::make_unique<FunctionSource>(ramp_value, length, std::move(probe));
}

inline std::unique_ptr<FrameSource> sine(double hz, std::uint64_t length,
                                         std::shared_ptr<Probe> probe = nullptr) {
    return std::make_unique<FunctionSource>(
        [hz](std::uint64_t frame) {
            return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz *
                                                     static_cast<double>(frame) / 44'100.0));
        },
        length, std::move(probe));
}

inline std::unique_ptr<FrameSource> constant(float value, std::uint64_t length,
                                             std::shared_ptr<Probe> probe = nullptr) {
    return std::make_unique<FunctionSource>([value](std::uint64_t) { return value; }, length,
                                            std::move(probe));
}

// A source that plays `values` (interleaved stereo) once.
class BufferSource final : public FrameSource {
public:
    explicit BufferSource(std::vector<float> values) : values_(std::move(values)) {}
    std::size_t render(std::span<float> out) override {
        const std::size_t frames = std::min(out.size(), values_.size() - at_) / 2;
        std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(at_), 2 * frames, out.begin());
        at_ += 2 * frames;
        return frames;
    }
    void seek(double seconds) override {
        at_ = std::min(values_.size(), 2 * static_cast<std::size_t>(seconds * 44'100));
    }

private:
    std::vector<float> values_;
    std::size_t at_ = 0;
};

// Frequency of the left channel of interleaved stereo, by upward zero crossings.
inline double frequency(std::span<const float> stereo, double rate) {
    std::size_t crossings = 0;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 1; i < frames; ++i) {
        crossings += (stereo[2 * (i - 1)] < 0.0f && stereo[2 * i] >= 0.0f) ? 1 : 0;
    }
    return static_cast<double>(crossings) * rate / static_cast<double>(frames);
}

// The largest step between neighbouring left values: a click shows as a step far above what
// the signal's own slope gives.
inline float largest_step(std::span<const float> stereo) {
    float largest = 0.0f;
    for (std::size_t i = 2; i + 1 < stereo.size(); i += 2) {
        largest = std::max(largest, std::fabs(stereo[i] - stereo[i - 2]));
    }
    return largest;
}

// What a FakeDevice does wrong, and when.
struct FakeScript {
    int fail_at = -1;       // the write (counted from 0) that fails
    int error = -ENODEV;    // with this error
    bool fail_once = true;  // only that write, or every one from it on
    int recover_result = 0; // what recover answers
    int stall_at = -1;      // the write that blocks until the log is released
};

// A stand-in device: stereo float at `rate`, writing as fast as it is called. It keeps the left
// values it is given (up to a cap) and where a ramp jumps, and it can fail or stall at a chosen
// write.
class FakeDevice final : public OutputDevice {
public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<float> left;  // left values from the first sound on, up to keep_frames
        std::vector<float> jumps; // ramp values that do not follow the one before
        float last = 0.0f;
        std::size_t keep_frames = 0;
        int writes = 0; // calls of write, failed ones included
        int recovers = 0;
        int recovered_error = 0;
        bool stalled = false;
        bool released = false;

        // Waits (without a time limit that a slow machine could hit) until `done` holds.
        template <class Done> void wait_for(Done done) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done(*this); });
        }
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    };

    FakeDevice(std::uint32_t rate, std::uint32_t period, std::shared_ptr<Log> log,
               FakeScript script = {})
        : log_(std::move(log)), script_(script) {
        config_.sample_rate = rate;
        config_.period_frames = period;
        config_.buffer_frames = period * 4;
    }

    const DeviceConfig &config() const override { return config_; }

    long write(const void *data, std::size_t frames) override {
        std::unique_lock lock(log_->mutex);
        const int call = log_->writes++;
        log_->changed.notify_all();
        if (call == script_.stall_at) {
            log_->stalled = true;
            log_->changed.notify_all();
            log_->changed.wait(lock, [&] { return log_->released; });
        }
        const bool failing = script_.fail_once ? call == script_.fail_at
                                               : script_.fail_at >= 0 && call >= script_.fail_at;
        if (failing) {
            return script_.error;
        }
        const auto *values = static_cast<const float *>(data);
        for (std::size_t i = 0; i < frames; ++i) {
            const float value = values[2 * i];
            if (log_->left.size() < log_->keep_frames && (value != 0.0f || !log_->left.empty())) {
                log_->left.push_back(value);
            }
            if (value != 0.0f && value != log_->last + 1.0f) {
                log_->jumps.push_back(value);
            }
            log_->last = value;
        }
        return static_cast<long>(frames);
    }

    int recover(int error) override {
        std::lock_guard lock(log_->mutex);
        ++log_->recovers;
        log_->recovered_error = error;
        log_->changed.notify_all();
        return script_.recover_result;
    }

private:
    DeviceConfig config_;
    std::shared_ptr<Log> log_;
    FakeScript script_;
};

// Points ALSA at a configuration of the test's own for as long as it lives; hermetic, since
// ALSA then reads nothing else.
class AlsaConfig {
public:
    AlsaConfig() = default;
    explicit AlsaConfig(const std::string &text) { use(text); }
    ~AlsaConfig() {
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    AlsaConfig(const AlsaConfig &) = delete;
    AlsaConfig &operator=(const AlsaConfig &) = delete;

    // A scratch directory for the files the configuration names.
    const std::filesystem::path &dir() const { return dir_.path(); }

    void use(const std::string &text) {
        const std::string path = dir_.write("asound.conf", text).string();
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
        // ALSA caches its configuration; drop it so that the next open reads ours.
        snd_config_update_free_global();
    }

private:
    testing::TempDir dir_;
};

// Spins (yielding) until `done` holds; gives up after a very long time, so that a fault shows
// as a failure and not as a hung suite.
template <class Done> bool eventually(Done done) {
    for (std::uint64_t i = 0; i < 200'000'000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

} // namespace tunelet::system::output_test
