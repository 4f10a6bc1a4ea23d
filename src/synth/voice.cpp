#include "synth/voice.hpp"

#include "base/audio_format.hpp"
#include "base/vector_clones.hpp"
#include "synth/exponentials.hpp"
#include "synth/table_block.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tunelet::synth {

namespace {

// u = decay_frames - note_frames + n, computed exactly; none when it is not positive.
std::optional<std::uint64_t> decay_progress(std::uint64_t decay_frames, std::uint64_t note_frames,
                                            std::uint64_t n) {
    if (n >= note_frames) {
        return base::saturating_add(n - note_frames, decay_frames);
    }
    const std::uint64_t remaining = note_frames - n;
    if (decay_frames > remaining) {
        return decay_frames - remaining;
    }
    return std::nullopt;
}

constexpr float k_rate = static_cast<float>(base::k_sample_rate);

// Pitch offsets are semitones: 12 to a doubling of the frequency, whatever the layer's tuning.
constexpr float k_semitones_per_octave = 12.0f;

// The noise is C's example rand(): a linear congruential step whose top 16 bits, times 2^-15,
// cover 0..2 before the shift to -1..1.
constexpr std::uint32_t k_noise_multiplier = 1103515245u;
constexpr std::uint32_t k_noise_increment = 12345u;
constexpr float k_noise_scale = 0x1p-15f;

// Every voice is halved: a full-scale harmonic peaks at 0.5, which leaves headroom for the
// notes that sound together.
constexpr float k_voice_gain = 0.5f;

// A block that ends by here numbers its frames within a signed 32-bit integer, whose conversion
// to float goes four or eight at a time (and gives the same floats).
constexpr std::uint64_t k_int32_frames = std::uint64_t{1} << 31;

// The stages are built for AVX2 as well (TUNELET_CLONED). Clang wants a function marked so
// before its first call, so the stages come before prepare_block.

// std::fmax(v, 0.0f) without the library call: NaN gives 0.
inline float at_least_zero(float v) {
    return v > 0.0f ? v : 0.0f;
}

} // namespace

Voice::Voice(VoiceSetup setup)
    : setup_(std::move(setup)),
      attack_frames_(base::frames_from_seconds(setup_.sound.attack.duration)),
      decay_frames_(base::frames_from_seconds(setup_.sound.decay.duration)),
      release_frames_(base::frames_from_seconds(setup_.sound.release.duration)),
      filter_env_frames_(base::frames_from_seconds(setup_.sound.filter_envelope.duration)),
      end_frame_(base::saturating_add(setup_.note_frames, release_frames_)) {
    const auto &harmonics = setup_.sound.harmonics;
    partials_.reserve(harmonics.size());
    for (std::size_t k = 0; k < harmonics.size(); ++k) {
        const WaveTable *table = nullptr;
        if (setup_.tables && k < setup_.tables->size()) {
            table = &(*setup_.tables)[k];
        }
        partials_.push_back(Partial{table, table ? BlockTable(*table) : BlockTable(),
                                    harmonics[k].multiplier, harmonics[k].weight,
                                    harmonics[k].duty});
    }
    vibrato_ = BlockTable(setup_.vibrato_table);
    tremolo_ = BlockTable(setup_.tremolo_table);
}

// Attack, decay and release at frame n, times the sustain.
float Voice::envelope_at(std::uint64_t n, float nf) const {
    const song::Sound &sound = setup_.sound;
    const std::uint64_t note_frames = setup_.note_frames;
    float attack = 1.0f;
    if (n < attack_frames_) {
        attack = sound.attack.curve.shape(nf / static_cast<float>(attack_frames_));
    }
    // The decay is a fade that reaches 0 exactly at the nominal end of the note.
    float decay = 1.0f;
    if (decay_frames_ > 0) {
        if (const auto u = decay_progress(decay_frames_, note_frames, n)) {
            const float left = 1.0f - static_cast<float>(*u) / static_cast<float>(decay_frames_);
            decay = sound.decay.curve.shape(std::max(left, 0.0f));
        }
    }
    float release = 1.0f;
    if (n >= note_frames && release_frames_ > 0) {
        const float left =
            1.0f - static_cast<float>(n - note_frames) / static_cast<float>(release_frames_);
        release = sound.release.curve.shape(std::max(left, 0.0f));
    }
    float level = std::fmin(attack, decay * release);
    if (std::isnan(level)) {
        level = attack;
    }
    return level * sound.sustain;
}

// Time: every sample's frame number, seconds since the note's start and place in the note.
TUNELET_CLONED void Voice::time_stage(BlockClock &clock, std::uint64_t first,
                                      std::size_t count) const {
    clock.first = first;
    clock.count = count;
    if (first + count <= k_int32_frames) {
        const auto start = static_cast<std::int32_t>(first);
        for (std::size_t i = 0; i < count; ++i) {
            clock.frames[i] = static_cast<float>(start + static_cast<std::int32_t>(i));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            clock.frames[i] = static_cast<float>(first + i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        clock.seconds[i] = clock.frames[i] / k_rate;
    }
    const std::uint64_t note_frames = setup_.note_frames;
    const float note_length = static_cast<float>(note_frames);
    for (std::size_t i = 0; i < count; ++i) {
        clock.positions[i] = note_frames == 0 ? 0.0f : clock.frames[i] / note_length;
    }
}

// How many semitones each sample sounds away from the note's frequency curve: the slide towards
// it, the vibrato around it and the arpeggio's steps. False, with nothing written, for a sound
// that has none of them.
TUNELET_CLONED bool Voice::semitone_offsets(const BlockClock &clock,
                                            std::span<float> offsets) const {
    const song::Sound &sound = setup_.sound;
    const std::size_t count = offsets.size();
    const float slide_time = sound.slide_time;
    const bool sliding = slide_time > 0.0f;
    const bool vibrato = sound.vibrato.depth > 0.0f;
    const auto &arpeggio = sound.arpeggio;
    const bool arpeggiated = !arpeggio.offsets.empty() && arpeggio.rate > 0.0f;
    if (!sliding && !vibrato && !arpeggiated) {
        return false;
    }
    const std::span<const float> seconds = std::span(clock.seconds).first(count);
    std::fill_n(offsets.begin(), count, 0.0f);
    if (sliding) {
        // slide_amount semitones away at the start, none once slide_time seconds have passed.
        const float slide_amount = sound.slide_amount;
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = at_least_zero(1.0f - seconds[i] / slide_time) * slide_amount;
        }
    }
    if (vibrato) {
        Block shape;
        vibrato_.read(sound.vibrato.rate * k_two_pi, seconds, std::span(shape).first(count));
        const float depth = sound.vibrato.depth;
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] += depth * shape[i];
        }
    }
    if (arpeggiated) {
        // The arpeggio's steps since the note's start, wrapping around its offsets.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t step = base::saturating_frames(arpeggio.rate * seconds[i]);
            offsets[i] += arpeggio.offsets[step % arpeggio.offsets.size()];
        }
    }
    return true;
}

// Pitch: the frequency of every sample, the note's frequency curve (its pitch, glides and pitch
// curve) moved by the sound's slide, vibrato and arpeggio.
TUNELET_CLONED void Voice::pitch_stage(const BlockClock &clock,
                                       std::span<float> frequencies) const {
    const std::size_t count = frequencies.size();
    const std::span<const WavePoint> frequency_curve = setup_.frequency_curve;
    if (frequency_curve.size() == 1) {
        std::fill_n(frequencies.begin(), count, frequency_curve.front().y);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            frequencies[i] = curve_at(frequency_curve, clock.positions[i]);
        }
    }
    // In place: semitones, then octaves, then frequency ratios.
    Block buffer;
    const std::span<float> offsets = std::span(buffer).first(count);
    if (!semitone_offsets(clock, offsets)) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        offsets[i] = offsets[i] / k_semitones_per_octave;
    }
    // 2^0 is exactly 1, so samples without an offset need no test.
    exp2_block(offsets, offsets);
    for (std::size_t i = 0; i < count; ++i) {
        frequencies[i] = frequencies[i] * offsets[i];
    }
}

// Phase: the angle each sample is computed at. The phase only moves after a sample, so every
// sample's phase is known before any harmonic is read. It is never wrapped: the readers reduce
// the angle to one period themselves. Only blocks before k_float_phase_frames come here.
TUNELET_CLONED void Voice::phase_stage(std::span<const float> frequencies,
                                       std::span<float> phases) {
    const std::size_t count = phases.size();
    Block steps;
    for (std::size_t i = 0; i < count; ++i) {
        steps[i] = frequencies[i] * k_two_pi / k_rate;
    }
    float phase = phase_;
    for (std::size_t i = 0; i < count; ++i) {
        phases[i] = phase;
        phase += steps[i];
    }
    phase_ = phase;
    // The last block before the switch leaves the phase the double one starts from.
    long_phase_ = phase;
}

// Phase past the switch: the same float step of every sample, summed in double precision.
TUNELET_CLONED void Voice::long_phase_stage(std::span<const float> frequencies,
                                            std::span<double> phases) {
    const std::size_t count = phases.size();
    Block steps;
    for (std::size_t i = 0; i < count; ++i) {
        steps[i] = frequencies[i] * k_two_pi / k_rate;
    }
    double phase = long_phase_;
    for (std::size_t i = 0; i < count; ++i) {
        phases[i] = phase;
        phase += static_cast<double>(steps[i]);
    }
    long_phase_ = phase;
}

// Oscillators: the harmonics, one at a time over the block, each added in harmonic order.
TUNELET_CLONED void Voice::oscillator_stage(const BlockClock &clock, std::span<const float> phases,
                                            std::span<const double> long_phases,
                                            std::span<float> sums) const {
    const song::Sound &sound = setup_.sound;
    const std::size_t count = sums.size();
    std::fill_n(sums.begin(), count, 0.0f);
    // A stepped sound holds each period's angle at `steps` levels.
    const float steps = static_cast<float>(sound.steps);
    const auto quantised = [&](float theta) {
        return std::floor(theta / k_two_pi * steps) / steps * k_two_pi;
    };
    const bool long_phase = !long_phases.empty();
    // A harmonic's angles past the switch: formed and reduced to one period in double, then
    // rounded for the lookup.
    const auto wrapped = [&](float multiplier, Block &angles) {
        const auto m = static_cast<double>(multiplier);
        const auto period = static_cast<double>(k_two_pi);
        const double inverse = 1.0 / period;
        bool reduced = true;
        for (std::size_t i = 0; i < count; ++i) {
            const double r = wrap_period_step(m * long_phases[i], period, inverse);
            reduced &= (r >= 0.0) & (r < period);
            angles[i] = static_cast<float>(r);
        }
        // Angles past the step's range (absurd frequencies), NaN and infinities.
        if (!reduced) {
            for (std::size_t i = 0; i < count; ++i) {
                angles[i] = static_cast<float>(wrap_period(m * long_phases[i], period));
            }
        }
    };
    Block angles;
    Block values;
    for (const Partial &partial : partials_) {
        if (sound.duty_sweep == 0.0f || partial.duty <= 0.0f) {
            if (partial.table == nullptr) {
                continue;
            }
            if (long_phase) {
                wrapped(partial.multiplier, angles);
                if (sound.steps > 0) {
                    for (std::size_t i = 0; i < count; ++i) {
                        angles[i] = quantised(angles[i]);
                    }
                }
                partial.reader.read(1.0f, std::span(angles).first(count),
                                    std::span(values).first(count));
            } else if (sound.steps > 0) {
                for (std::size_t i = 0; i < count; ++i) {
                    angles[i] = quantised(partial.multiplier * phases[i]);
                }
                partial.reader.read(1.0f, std::span(angles).first(count),
                                    std::span(values).first(count));
            } else {
                partial.reader.read(partial.multiplier, phases, std::span(values).first(count));
            }
            for (std::size_t i = 0; i < count; ++i) {
                sums[i] += values[i] * partial.weight;
            }
            continue;
        }
        // An exact pulse whose duty moves over the note.
        if (long_phase) {
            wrapped(partial.multiplier, angles);
        }
        for (std::size_t i = 0; i < count; ++i) {
            float theta = long_phase ? angles[i] : partial.multiplier * phases[i];
            if (sound.steps > 0) {
                theta = quantised(theta);
            }
            const float progress =
                setup_.note_frames > 0 ? std::min(clock.positions[i], 1.0f) : 0.0f;
            const float duty =
                std::clamp(std::fma(sound.duty_sweep, progress, partial.duty), 0.0f, 1.0f);
            const float cycle = theta / k_two_pi;
            sums[i] += cycle - std::trunc(cycle) < duty ? partial.weight : -partial.weight;
        }
    }
}

// Noise and drive: the sound's noise added to the harmonics, then the tanh saturation of a
// distorted sound.
TUNELET_CLONED void Voice::noise_and_drive_stage(std::span<float> sums) {
    const song::Sound &sound = setup_.sound;
    const std::size_t count = sums.size();
    const float noise_amount = sound.noise;
    if (noise_amount > 0.0f) {
        std::uint32_t noise_state = noise_state_;
        for (std::size_t i = 0; i < count; ++i) {
            noise_state = noise_state * k_noise_multiplier + k_noise_increment;
            const float noise = static_cast<float>(noise_state >> 16) * k_noise_scale - 1.0f;
            sums[i] = sums[i] + noise_amount * noise;
        }
        noise_state_ = noise_state;
    } else {
        // The generator rests and gives 0, which the amount still multiplies: an amount of NaN
        // or -inf makes every sum NaN, as it does in a sample computed on its own.
        for (std::size_t i = 0; i < count; ++i) {
            sums[i] = sums[i] + noise_amount * 0.0f;
        }
    }
    const float distortion = sound.distortion;
    if (distortion > 0.0f) {
        for (std::size_t i = 0; i < count; ++i) {
            sums[i] = std::tanh(sums[i] * (distortion + 1.0f));
        }
    }
}

// Envelope: attack, decay and release times the sustain, for every sample of the block.
TUNELET_CLONED void Voice::envelope_stage(const BlockClock &clock, std::span<float> levels) const {
    const std::size_t count = levels.size();
    const std::uint64_t first = clock.first;
    const std::uint64_t last = first + count - 1;
    const std::uint64_t note_frames = setup_.note_frames;
    // A stretch of the note past its attack, before its decay and release, has the level of
    // the sustain alone.
    const bool sustained = first >= attack_frames_ && last < note_frames &&
                           (decay_frames_ == 0 || note_frames - last >= decay_frames_);
    if (sustained) {
        std::fill_n(levels.begin(), count, 1.0f * setup_.sound.sustain);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        levels[i] = envelope_at(first + i, clock.frames[i]);
    }
}

// Gain: tremolo × (envelope × sum) × volume × volume curve, halved. Everything but the filter.
TUNELET_CLONED void Voice::gain_stage(const BlockClock &clock, std::span<const float> sums,
                                      std::span<float> out) const {
    const song::Sound &sound = setup_.sound;
    const std::size_t count = out.size();
    Block tremolo;
    if (sound.tremolo.depth > 0.0f) {
        tremolo_.read(sound.tremolo.rate * k_two_pi, std::span(clock.seconds).first(count),
                      std::span(tremolo).first(count));
        // The LFO's -1..1 taken to 0..1: the gain dips by up to the depth.
        const float depth = sound.tremolo.depth;
        for (std::size_t i = 0; i < count; ++i) {
            tremolo[i] = 1.0f - depth * (0.5f + 0.5f * tremolo[i]);
        }
    } else {
        std::fill_n(tremolo.begin(), count, 1.0f);
    }
    Block envelopes;
    envelope_stage(clock, std::span(envelopes).first(count));
    const std::span<const WavePoint> volume_curve = setup_.volume_curve;
    Block curve;
    if (volume_curve.size() == 1) {
        std::fill_n(curve.begin(), count, volume_curve.front().y);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            curve[i] = curve_at(volume_curve, clock.positions[i]);
        }
    }
    const float volume = sound.volume;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = tremolo[i] * (envelopes[i] * sums[i]) * volume * curve[i] * k_voice_gain;
    }
}

// Filter coefficients: the low-pass's 1 - a for every sample, its cutoff moving from cutoff +
// env_amount to cutoff over the filter envelope. The running sum is filter_block's.
TUNELET_CLONED void Voice::filter_coefficient_stage(const BlockClock &clock) {
    const song::Sound &sound = setup_.sound;
    const std::size_t count = clock.count;
    const float filter_cutoff = sound.filter_cutoff;
    const float filter_env_amount = sound.filter_env_amount;
    const base::Curve filter_curve = sound.filter_envelope.curve;
    const float filter_env_length = static_cast<float>(filter_env_frames_);
    // ln a = -2π·fc/sr, for the envelope's value e.
    const auto log_pole = [&](float e) {
        const float cutoff =
            at_least_zero(filter_cutoff + filter_env_amount * filter_curve.shape(e));
        return -k_two_pi * cutoff / k_rate;
    };
    Block &coefficients = filter_coefficients_;
    // Without an envelope, or past its end, e is 0 on every sample of the block.
    if (filter_env_frames_ == 0 || clock.frames[0] / filter_env_length >= 1.0f) {
        std::fill_n(coefficients.begin(), count, 1.0f - exp_of(log_pole(0.0f)));
        return;
    }
    // In place: ln a, then a, then 1 - a.
    for (std::size_t i = 0; i < count; ++i) {
        coefficients[i] = log_pole(1.0f - std::min(clock.frames[i] / filter_env_length, 1.0f));
    }
    const std::span<float> poles = std::span(coefficients).first(count);
    exp_block(poles, poles);
    for (std::size_t i = 0; i < count; ++i) {
        coefficients[i] = 1.0f - coefficients[i];
    }
}

bool Voice::prepare_block(std::span<float> out) {
    const std::size_t count = out.size();
    // Stages run over the whole block one after the other. The loops that call into libm are
    // kept apart from the running chains (the phase in phase_stage, the filter in
    // filter_block), so that those chains are not held up by calls.
    BlockClock clock;
    Block frequencies;
    Block phases;
    WideBlock long_phases;
    Block sums;
    const auto used = [count](Block &block) { return std::span<float>(block).first(count); };
    time_stage(clock, position_, count);
    pitch_stage(clock, used(frequencies));
    if (position_ < k_float_phase_frames) {
        phase_stage(used(frequencies), used(phases));
        oscillator_stage(clock, used(phases), {}, used(sums));
    } else {
        const std::span<double> wide = std::span(long_phases).first(count);
        long_phase_stage(used(frequencies), wide);
        oscillator_stage(clock, {}, wide, used(sums));
    }
    noise_and_drive_stage(used(sums));
    gain_stage(clock, used(sums), out);
    position_ = clock.first + count;
    if (!(setup_.sound.filter_cutoff > 0.0f)) {
        return false;
    }
    filter_coefficient_stage(clock);
    return true;
}

void Voice::filter_block(std::span<float> out, std::size_t from) {
    float filter_state = filter_state_;
    for (std::size_t i = from; i < out.size(); ++i) {
        filter_state = filter_state + (out[i] - filter_state) * filter_coefficients_[i];
        out[i] = filter_state;
    }
    filter_state_ = filter_state;
}

std::size_t Voice::next_block(std::uint64_t wanted) const {
    std::uint64_t count = std::min<std::uint64_t>({wanted, k_block, end_frame_ - position_});
    if (position_ < k_float_phase_frames) {
        count = std::min(count, k_float_phase_frames - position_);
    }
    return static_cast<std::size_t>(count);
}

void Voice::render_block(std::span<float> out) {
    if (prepare_block(out)) {
        filter_block(out);
    }
}

void Voice::render_together(std::span<Voice *const> voices,
                            std::span<const std::span<float>> outs) {
    for (std::size_t group = 0; group < voices.size(); group += k_together) {
        const std::size_t members = std::min(k_together, voices.size() - group);
        std::array<std::size_t, k_together> done{};
        while (true) {
            // One block of each voice that has samples left, in lockstep.
            std::array<Voice *, k_together> filtered{};
            std::array<float *, k_together> blocks{};
            std::array<std::size_t, k_together> counts{};
            std::size_t chains = 0;
            bool any = false;
            for (std::size_t m = 0; m < members; ++m) {
                Voice &voice = *voices[group + m];
                const std::span<float> out = outs[group + m];
                const std::size_t count = voice.next_block(out.size() - done[m]);
                if (count == 0) {
                    continue;
                }
                const std::span<float> block = out.subspan(done[m], count);
                any = true;
                done[m] += count;
                if (voice.prepare_block(block)) {
                    filtered[chains] = &voice;
                    blocks[chains] = block.data();
                    counts[chains] = count;
                    ++chains;
                }
            }
            if (!any) {
                break;
            }
            // The chains side by side over the samples they all have, then each one's rest.
            std::size_t common = k_block;
            for (std::size_t c = 0; c < chains; ++c) {
                common = std::min(common, counts[c]);
            }
            const auto side_by_side = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
                std::array<float, N> state;
                for (std::size_t c = 0; c < N; ++c) {
                    state[c] = filtered[c]->filter_state_;
                }
                for (std::size_t i = 0; i < common; ++i) {
                    for (std::size_t c = 0; c < N; ++c) {
                        const float x = blocks[c][i];
                        state[c] = state[c] + (x - state[c]) * filtered[c]->filter_coefficients_[i];
                        blocks[c][i] = state[c];
                    }
                }
                for (std::size_t c = 0; c < N; ++c) {
                    filtered[c]->filter_state_ = state[c];
                }
            };
            switch (chains) {
            case 4:
                side_by_side(std::integral_constant<std::size_t, 4>{});
                break;
            case 3:
                side_by_side(std::integral_constant<std::size_t, 3>{});
                break;
            case 2:
                side_by_side(std::integral_constant<std::size_t, 2>{});
                break;
            case 1:
                side_by_side(std::integral_constant<std::size_t, 1>{});
                break;
            default:
                break;
            }
            for (std::size_t c = 0; c < chains; ++c) {
                filtered[c]->filter_block(std::span<float>(blocks[c], counts[c]), common);
            }
        }
    }
}

std::optional<float> Voice::next() {
    float sample = 0.0f;
    if (render(std::span<float>(&sample, 1)) == 0) {
        return std::nullopt;
    }
    return sample;
}

std::size_t Voice::render(std::span<float> out) {
    std::size_t done = 0;
    while (const std::size_t count = next_block(out.size() - done)) {
        render_block(out.subspan(done, count));
        done += count;
    }
    return done;
}

} // namespace tunelet::synth
