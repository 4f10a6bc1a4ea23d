#pragma once

// A variable-ratio windowed-sinc converter for the speed of a handle on a device at the sources'
// own rate. Each output frame is a dot product of the input around its position with a
// Kaiser-windowed sinc taken from a polyphase table (linear between neighbouring phases). When
// the input is consumed faster than the output plays (speed above 1) the cutoff falls with the
// ratio and the filter widens to match, so nothing above the output's Nyquist frequency folds
// back. Its whole state is the input around the position and the position itself, so a new ratio
// takes effect at the next output frame, with nothing reset.
//
// Passband flat to 0.8 of the lower Nyquist frequency, stopband from the lower Nyquist
// frequency at more than 90 dB (checked by the tests). It is several times cheaper than
// libsamplerate's sinc converters because the table is built for the ratio in use (once per
// change of ratio above 1) instead of being stepped through at every tap.

#include "system/rate_converter.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace tunelet::system {

class SincConverter final : public RateConverter {
public:
    // Table phases between two input frames.
    static constexpr std::size_t k_phases = 256;
    // Half the taps at ratios of 1 and above; below 1 the filter widens by 1 / ratio up to
    // k_widest times (at speeds beyond that, the cutoff still falls and the transition widens).
    static constexpr std::size_t k_half_taps = 32;
    static constexpr std::size_t k_widest = 4;
    static constexpr std::size_t k_most_half_taps = k_half_taps * k_widest;

    // control thread. All memory the converter uses is allocated here.
    SincConverter(FrameFeed &feed, std::size_t chunk_frames);
    SincConverter(const SincConverter &) = delete;
    SincConverter &operator=(const SincConverter &) = delete;

    // audio thread
    void reset() override;
    // audio thread. The history becomes the input before the feed's first frame.
    void prime(std::span<const float> history) override;
    // audio thread. A ratio below 1 (a speed above 1) that differs from the last one rebuilds the
    // table, some tens of microseconds; every ratio of 1 and above shares one table.
    std::size_t read(double ratio, std::span<float> out) override;

private:
    void design(double cutoff_scale);
    bool fill();
    void compact();
    void load();

    FrameFeed &feed_;
    const std::size_t chunk_;
    const std::size_t capacity_;
    // The window, centre to edge, sampled finely enough for linear interpolation.
    std::vector<double> window_;
    // Row p holds the taps for a position p / k_phases of a frame past an input frame; k_phases
    // + 1 rows so that the last phase has a neighbour.
    std::vector<float> table_;
    // The input, one array a channel, and the interleaved chunk the feed writes.
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> chunk_buffer_;

    double cutoff_scale_ = 0.0;
    std::size_t half_ = k_half_taps;
    // The next output frame lies at input frame pos_ plus frac_ (in [0, 1)).
    std::size_t pos_ = 0;
    double frac_ = 0.0;
    // Input frames held; once the feed has run dry, the frames after end_ are silence.
    std::size_t filled_ = 0;
    bool ended_ = false;
    std::size_t end_ = 0;
};

} // namespace tunelet::system
