#pragma once

// The oscillator of one synthesised note: pulled one mono sample at a time, or a block at a
// time, until the note and its release have run out.

#include "song/sound.hpp"
#include "synth/table_block.hpp"
#include "synth/waveforms.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tunelet::synth {

// What the layer renderer prepares for one note.
struct VoiceSetup {
    // The resolved sound, with the note's arpeggio already in place of the sound's.
    song::Sound sound;
    // x: position within the note (0 start, 1 nominal end); y: frequency in Hz.
    std::vector<WavePoint> frequency_curve;
    // x as above; y: gain.
    std::vector<WavePoint> volume_curve;
    // One table per harmonic, shared by the notes of one sound; may be null or short, a missing
    // table reads as 0.
    std::shared_ptr<const WaveTables> tables;
    // LFO shapes; empty when the LFO's depth is not positive.
    WaveTable vibrato_table;
    WaveTable tremolo_table;
    // Nominal length of the note in frames.
    std::uint64_t note_frames = 0;
};

class Voice {
public:
    // Allocates here and never again: the per-sample path only reads what is prepared now.
    explicit Voice(VoiceSetup setup);
    // The block readers view the voice's own tables: a copy would view the original's. A move
    // keeps the tables' storage, so it is safe.
    Voice(const Voice &) = delete;
    Voice &operator=(const Voice &) = delete;
    Voice(Voice &&) = default;
    Voice &operator=(Voice &&) = default;

    // The next sample, or none once note_frames + release_frames samples have been produced.
    std::optional<float> next();

    // Fills out with the next samples, the same values next() would give; returns how many
    // were written, fewer than out.size() only once the voice has run out.
    std::size_t render(std::span<float> out);

    // Renders up to four voices at once, each into its own span, as render() would: each gets
    // min(its span's size, what is left of it) samples. The voices' filters run side by side:
    // a filter is a chain of dependent steps, and one chain alone keeps the processor waiting.
    static void render_together(std::span<Voice *const> voices,
                                std::span<const std::span<float>> outs);
    static constexpr std::size_t k_together = 4;

    // The phase runs as a 32-bit float over a note's first samples, as it always has. Over more
    // samples its rounding would pull a note out of tune, so from this sample on it is carried
    // in double precision, and each harmonic's angle is reduced to one period before the lookup.
    static constexpr std::uint64_t k_float_phase_frames = std::uint64_t{1} << 15;

    // The number of samples the voice produces in all.
    std::uint64_t length() const { return end_frame_; }
    std::uint64_t position() const { return position_; }

private:
    // Samples computed together: each stage runs over the whole block, so that the table
    // lookups of a harmonic can go eight at a time.
    static constexpr std::size_t k_block = 256;
    using Block = std::array<float, k_block>;
    using WideBlock = std::array<double, k_block>;
    // The same for every voice, so that two notes with the same settings make the same noise.
    static constexpr std::uint32_t k_noise_seed = 0x12345678u;

    // The time of every sample of a block, which most stages read.
    struct BlockClock {
        std::uint64_t first = 0; // the position of the block's first sample
        std::size_t count = 0;
        Block frames;    // n as a float
        Block seconds;   // n / sr
        Block positions; // n / note_frames: the place in the note; 0 in a note of no length
    };

    // A harmonic with its table looked up once.
    struct Partial {
        const WaveTable *table; // null: contributes 0 (unless it is an exact pulse)
        BlockTable reader;
        float multiplier;
        float weight;
        float duty;
    };

    // How many samples the next block holds, at most `wanted`: none once the voice has run out,
    // and a block never spans the switch to the double phase, so that each has one kind.
    std::size_t next_block(std::uint64_t wanted) const;
    void render_block(std::span<float> out);
    // Everything but the filter's running sum. Leaves the samples as they enter the filter and
    // the filter's coefficients in filter_coefficients_, and returns true, when the sound has
    // a filter; otherwise leaves the finished samples and returns false.
    bool prepare_block(std::span<float> out);
    // The stages of prepare_block, in the order they run (a part before the stage that uses it).
    // A span is as long as the block.
    void time_stage(BlockClock &clock, std::uint64_t first, std::size_t count) const;
    bool semitone_offsets(const BlockClock &clock, std::span<float> offsets) const;
    void pitch_stage(const BlockClock &clock, std::span<float> frequencies) const;
    void phase_stage(std::span<const float> frequencies, std::span<float> phases);
    void long_phase_stage(std::span<const float> frequencies, std::span<double> phases);
    // Takes the float phases of a block before the switch, or the double phases of one after it
    // (the other span empty).
    void oscillator_stage(const BlockClock &clock, std::span<const float> phases,
                          std::span<const double> long_phases, std::span<float> sums) const;
    void noise_and_drive_stage(std::span<float> sums);
    void envelope_stage(const BlockClock &clock, std::span<float> levels) const;
    void gain_stage(const BlockClock &clock, std::span<const float> sums,
                    std::span<float> out) const;
    void filter_coefficient_stage(const BlockClock &clock);
    // The filter's running sum over a prepared block, in place, from sample `from` on.
    void filter_block(std::span<float> out, std::size_t from = 0);
    float envelope_at(std::uint64_t n, float nf) const;

    VoiceSetup setup_;
    std::vector<Partial> partials_;
    BlockTable vibrato_;
    BlockTable tremolo_;
    std::uint64_t attack_frames_;
    std::uint64_t decay_frames_;
    std::uint64_t release_frames_;
    std::uint64_t filter_env_frames_;
    std::uint64_t end_frame_;
    std::uint64_t position_ = 0;
    float phase_ = 0.0f;
    // The phase from k_float_phase_frames on, continuing from the float phase there.
    double long_phase_ = 0.0;
    std::uint32_t noise_state_ = k_noise_seed;
    float filter_state_ = 0.0f;
    // 1 - a for each sample of the prepared block, a being the low-pass's pole: the share of
    // the way to the input that the filter's output moves.
    Block filter_coefficients_{};
};

} // namespace tunelet::synth
