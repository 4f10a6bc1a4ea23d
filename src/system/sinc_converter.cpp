#include "system/sinc_converter.hpp"

#include "base/vector_clones.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tunelet::system {
namespace {

// The middle of the transition band, as a fraction of the lower Nyquist frequency: the band runs
// from 0.8 (flat) to 1.0 (stopped).
constexpr double k_cutoff = 0.9;
// The Kaiser window's shape: about 100 dB of stopband over the 64 taps a ratio of 1 uses.
constexpr double k_beta = 9.6;
// Intervals of the window table, between which it is interpolated linearly.
constexpr std::size_t k_window_steps = 4096;
// Taps are summed this many at a time, one partial sum a lane: a loop the compiler turns into
// vector code without reordering a sum (the partial sums are added in a fixed order).
constexpr std::size_t k_lanes = 16;
constexpr std::size_t k_stride = 2 * SincConverter::k_most_half_taps;

static_assert(SincConverter::k_half_taps % (k_lanes / 2) == 0);
static_assert(SincConverter::k_history_frames <= SincConverter::k_most_half_taps);

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarter_square = x * x / 4.0;
    for (int k = 1; k < 100 && term > sum * 1e-17; ++k) {
        term *= quarter_square / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// What one run of output frames reads.
struct Run {
    const float *table;
    const float *left;
    const float *right;
    std::size_t taps;
    // The first tap lies this many frames before the position.
    std::size_t behind;
    double step;
    // The last position whose taps are all held.
    std::size_t last_pos;
};

float lanes_sum(const float (&lanes)[k_lanes]) {
    float pairs[k_lanes / 2];
    for (std::size_t k = 0; k < k_lanes / 2; ++k) {
        pairs[k] = lanes[k] + lanes[k + k_lanes / 2];
    }
    float sum = 0.0f;
    for (float pair : pairs) {
        sum += pair;
    }
    return sum;
}

// Writes up to `frames` output frames from `pos` + `frac` on, stepping `run.step` input frames
// each, while the taps are held; returns how many. The whole run is one call, so that the clone
// is picked once a run and not once a frame.
TUNELET_CLONED std::size_t convolve(const Run &run, std::size_t &pos, double &frac, float *out,
                                    std::size_t frames) {
    std::size_t done = 0;
    for (; done < frames && pos <= run.last_pos; ++done) {
        const double at = frac * static_cast<double>(SincConverter::k_phases);
        const auto phase = static_cast<std::size_t>(at);
        const auto between = static_cast<float>(at - static_cast<double>(phase));
        const float *here = run.table + phase * k_stride;
        const float *next = here + k_stride;
        const float *left = run.left + (pos - run.behind);
        const float *right = run.right + (pos - run.behind);
        float sum_left[k_lanes] = {};
        float sum_right[k_lanes] = {};
        for (std::size_t i = 0; i < run.taps; i += k_lanes) {
            for (std::size_t k = 0; k < k_lanes; ++k) {
                const float tap = here[i + k] + between * (next[i + k] - here[i + k]);
                sum_left[k] += tap * left[i + k];
                sum_right[k] += tap * right[i + k];
            }
        }
        out[2 * done] = lanes_sum(sum_left);
        out[2 * done + 1] = lanes_sum(sum_right);
        frac += run.step;
        const double whole = std::floor(frac);
        pos += static_cast<std::size_t>(whole);
        frac -= whole;
    }
    return done;
}

} // namespace

SincConverter::SincConverter(FrameFeed &feed, std::size_t chunk_frames)
    : feed_(feed), chunk_(std::max<std::size_t>(chunk_frames, 1)),
      // The history behind the position, the taps ahead of it and a chunk: compacting always
      // leaves room for the next chunk.
      capacity_(2 * k_most_half_taps + chunk_), window_(k_window_steps + 1),
      table_((k_phases + 1) * k_stride), left_(capacity_), right_(capacity_),
      chunk_buffer_(2 * chunk_) {
    // Edge-zeroed so that a tap leaving or entering the filter's reach does not step.
    const double edge = bessel_i0(0.0);
    const double centre = bessel_i0(k_beta);
    for (std::size_t i = 0; i <= k_window_steps; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(k_window_steps);
        window_[i] = (bessel_i0(k_beta * std::sqrt(1.0 - u * u)) - edge) / (centre - edge);
    }
    design(1.0);
    reset();
}

void SincConverter::reset() {
    std::fill_n(left_.begin(), k_most_half_taps, 0.0f);
    std::fill_n(right_.begin(), k_most_half_taps, 0.0f);
    filled_ = k_most_half_taps;
    pos_ = k_most_half_taps;
    frac_ = 0.0;
    ended_ = false;
    end_ = 0;
}

void SincConverter::prime(std::span<const float> history) {
    const std::size_t frames = std::min(history.size() / 2, k_most_half_taps);
    const std::span<const float> kept = history.last(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left_[pos_ - frames + i] = kept[2 * i];
        right_[pos_ - frames + i] = kept[2 * i + 1];
    }
}

std::size_t SincConverter::read(double ratio, std::span<float> out) {
    const double clamped = clamp_ratio(ratio);
    if (const double scale = std::min(clamped, 1.0); scale != cutoff_scale_) {
        design(scale);
    }
    const std::size_t frames = out.size() / 2;
    std::size_t done = 0;
    while (done < frames && fill()) {
        Run run{table_.data(), left_.data(),  right_.data(),      2 * half_,
                half_ - 1,     1.0 / clamped, filled_ - 1 - half_};
        if (ended_) {
            run.last_pos = std::min(run.last_pos, end_ - 1);
        }
        done += convolve(run, pos_, frac_, out.data() + 2 * done, frames - done);
    }
    return done;
}

void SincConverter::design(double cutoff_scale) {
    cutoff_scale_ = cutoff_scale;
    // How far the window reaches either side of the position, in input frames; taps beyond it
    // are 0.
    const double reach = std::min(static_cast<double>(k_half_taps) / cutoff_scale,
                                  static_cast<double>(k_most_half_taps));
    const std::size_t lane_pairs = k_lanes / 2;
    half_ =
        std::min(k_most_half_taps, (static_cast<std::size_t>(std::ceil(reach)) + lane_pairs - 1) /
                                       lane_pairs * lane_pairs);
    const std::size_t taps = 2 * half_;
    // sin(pi cutoff t) / (pi t): a lowpass at `cutoff` of the input's Nyquist frequency with a
    // gain of 1. The sine steps along the taps by rotation, which (with the symmetry below)
    // keeps this cheap enough for the audio thread.
    const double cutoff = k_cutoff * cutoff_scale;
    const double turn = std::numbers::pi * cutoff;
    const double turn_cos = std::cos(turn);
    const double turn_sin = std::sin(turn);
    // The kernel is even, so the second half of the rows are the first half reversed.
    for (std::size_t phase = 0; phase <= k_phases / 2; ++phase) {
        float *row = table_.data() + phase * k_stride;
        const double first = static_cast<double>(phase) / static_cast<double>(k_phases) +
                             static_cast<double>(half_ - 1);
        double sine = std::sin(turn * first);
        double cosine = std::cos(turn * first);
        for (std::size_t tap = 0; tap < taps; ++tap) {
            const double t = first - static_cast<double>(tap);
            const double distance = std::fabs(t);
            double value = 0.0;
            if (distance < reach) {
                const double at = distance / reach * static_cast<double>(k_window_steps);
                const auto step = std::min(static_cast<std::size_t>(at), k_window_steps - 1);
                const double part = at - static_cast<double>(step);
                const double window = window_[step] + part * (window_[step + 1] - window_[step]);
                const double sinc = distance < 1e-9 ? cutoff : sine / (std::numbers::pi * t);
                value = window * sinc;
            }
            row[tap] = static_cast<float>(value);
            const double rotated = sine * turn_cos - cosine * turn_sin;
            cosine = cosine * turn_cos + sine * turn_sin;
            sine = rotated;
        }
    }
    for (std::size_t phase = k_phases / 2 + 1; phase <= k_phases; ++phase) {
        const float *mirror = table_.data() + (k_phases - phase) * k_stride;
        std::reverse_copy(mirror, mirror + taps, table_.data() + phase * k_stride);
    }
}

bool SincConverter::fill() {
    for (;;) {
        if (ended_ && pos_ >= end_) {
            return false;
        }
        if (filled_ > pos_ + half_) {
            return true;
        }
        if (filled_ + chunk_ > capacity_) {
            compact();
        }
        load();
    }
}

void SincConverter::compact() {
    // Keep the widest filter's history behind the position; frames further back are done with
    // (and at high speeds whole chunks are, before they are even read).
    const std::size_t from = std::min(pos_ - k_most_half_taps, filled_);
    const auto first = static_cast<std::ptrdiff_t>(from);
    const auto last = static_cast<std::ptrdiff_t>(filled_);
    std::copy(left_.begin() + first, left_.begin() + last, left_.begin());
    std::copy(right_.begin() + first, right_.begin() + last, right_.begin());
    filled_ -= from;
    pos_ -= from;
    if (ended_) {
        end_ -= from;
    }
}

void SincConverter::load() {
    const std::size_t frames = std::min(chunk_, capacity_ - filled_);
    std::size_t got = 0;
    if (!ended_) {
        got = std::min(feed_.feed(std::span(chunk_buffer_).first(2 * frames)), frames);
        for (std::size_t i = 0; i < got; ++i) {
            left_[filled_ + i] = chunk_buffer_[2 * i];
            right_[filled_ + i] = chunk_buffer_[2 * i + 1];
        }
        if (got < frames) {
            ended_ = true;
            end_ = filled_ + got;
        }
    }
    std::fill(left_.begin() + static_cast<std::ptrdiff_t>(filled_ + got),
              left_.begin() + static_cast<std::ptrdiff_t>(filled_ + frames), 0.0f);
    std::fill(right_.begin() + static_cast<std::ptrdiff_t>(filled_ + got),
              right_.begin() + static_cast<std::ptrdiff_t>(filled_ + frames), 0.0f);
    filled_ += frames;
}

} // namespace tunelet::system
