#include "synth/voice.hpp"

#include "base/audio_format.hpp"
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

// The block's simple loops vectorise twice as wide with AVX2; the arithmetic, and so every
// value, is the same in both versions.
// ThreadSanitizer cannot run the resolver that picks a clone (it runs before the sanitizer has
// started), so its builds take the portable version only.
#if defined(__x86_64__) && !defined(TUNELET_NO_CLONES)
#define TUNELET_CLONED __attribute__((target_clones("avx2", "default")))
#else
#define TUNELET_CLONED
#endif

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

TUNELET_CLONED bool Voice::prepare_block(std::span<float> out) {
    const std::size_t count = out.size();
    const std::uint64_t first = position_;
    const song::Sound &sound = setup_.sound;
    const std::uint64_t note_frames = setup_.note_frames;
    const float note_length = static_cast<float>(note_frames);

    // Stages run over the whole block one after the other. The loops that call into libm are
    // kept apart from the running chains (the phase here, the filter in filter_block), so that
    // those chains are not held up by calls.
    using Block = std::array<float, k_block>;
    Block frames;  // n as a float
    Block seconds; // n / sr
    Block phases;  // the phase each sample is computed at
    Block sums;    // the oscillator sum
    Block values;  // table reads
    Block scratch;
    const auto used = [count](Block &a) { return std::span<float>(a.data(), count); };
    if (first + count <= std::uint64_t{1} << 31) {
        // A conversion from 32 bits goes four or eight at a time; it gives the same floats.
        const auto start = static_cast<std::int32_t>(first);
        for (std::size_t i = 0; i < count; ++i) {
            frames[i] = static_cast<float>(start + static_cast<std::int32_t>(i));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            frames[i] = static_cast<float>(first + i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        seconds[i] = frames[i] / k_rate;
    }
    Block positions; // n / note_frames
    for (std::size_t i = 0; i < count; ++i) {
        positions[i] = note_frames == 0 ? 0.0f : frames[i] / note_length;
    }

    // Pitch: the semitone offset, the frequency, the phase step, then the running phase. The
    // phase only moves after a sample, so every sample's phase is known before any harmonic.
    const float slide_time = sound.slide_time;
    const float slide_amount = sound.slide_amount;
    const bool vibrato = sound.vibrato.depth > 0.0f;
    const float vibrato_depth = sound.vibrato.depth;
    const auto &arpeggio = sound.arpeggio;
    const bool arpeggiated = !arpeggio.offsets.empty() && arpeggio.rate > 0.0f;
    Block &offsets = scratch;
    std::fill_n(offsets.begin(), count, 0.0f);
    if (slide_time > 0.0f) {
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = at_least_zero(1.0f - seconds[i] / slide_time) * slide_amount;
        }
    }
    if (vibrato) {
        vibrato_.read(sound.vibrato.rate * k_two_pi, used(seconds), used(values));
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] += vibrato_depth * values[i];
        }
    }
    if (arpeggiated) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t step = base::saturating_frames(arpeggio.rate * seconds[i]);
            offsets[i] += arpeggio.offsets[step % arpeggio.offsets.size()];
        }
    }
    const std::span<const WavePoint> frequency_curve = setup_.frequency_curve;
    Block &step = values;
    if (frequency_curve.size() == 1) {
        std::fill_n(step.begin(), count, frequency_curve.front().y);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            step[i] = curve_at(frequency_curve, positions[i]);
        }
    }
    if (slide_time > 0.0f || vibrato || arpeggiated) {
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = offsets[i] / 12.0f;
        }
        // 2^0 is exactly 1, so samples without an offset need no test.
        exp2_block(used(offsets), used(offsets));
        for (std::size_t i = 0; i < count; ++i) {
            step[i] = step[i] * offsets[i];
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        step[i] = step[i] * k_two_pi / k_rate;
    }
    // The phase is never wrapped: the readers reduce the angle to one period themselves.
    float phase = phase_;
    for (std::size_t i = 0; i < count; ++i) {
        phases[i] = phase;
        phase += step[i];
    }
    phase_ = phase;

    // The harmonics, one at a time over the block, each added in harmonic order.
    std::fill_n(sums.begin(), count, 0.0f);
    const float steps = static_cast<float>(sound.steps);
    const auto quantised = [&](float theta) {
        return std::floor(theta / k_two_pi * steps) / steps * k_two_pi;
    };
    for (const Partial &partial : partials_) {
        if (sound.duty_sweep == 0.0f || partial.duty <= 0.0f) {
            if (partial.table == nullptr) {
                continue;
            }
            if (sound.steps > 0) {
                for (std::size_t i = 0; i < count; ++i) {
                    scratch[i] = quantised(partial.multiplier * phases[i]);
                }
                partial.reader.read(1.0f, used(scratch), used(values));
            } else {
                partial.reader.read(partial.multiplier, used(phases), used(values));
            }
            for (std::size_t i = 0; i < count; ++i) {
                sums[i] += values[i] * partial.weight;
            }
            continue;
        }
        // An exact pulse whose duty moves over the note.
        for (std::size_t i = 0; i < count; ++i) {
            float theta = partial.multiplier * phases[i];
            if (sound.steps > 0) {
                theta = quantised(theta);
            }
            const float progress = note_frames > 0 ? std::min(positions[i], 1.0f) : 0.0f;
            const float duty =
                std::clamp(std::fma(sound.duty_sweep, progress, partial.duty), 0.0f, 1.0f);
            const float cycle = theta / k_two_pi;
            sums[i] += cycle - std::trunc(cycle) < duty ? partial.weight : -partial.weight;
        }
    }

    const float noise_amount = sound.noise;
    if (noise_amount > 0.0f) {
        std::uint32_t noise_state = noise_state_;
        for (std::size_t i = 0; i < count; ++i) {
            noise_state = noise_state * 1103515245u + 12345u;
            const float noise = static_cast<float>(noise_state >> 16) * 0.000030517578f - 1.0f;
            sums[i] = sums[i] + noise_amount * noise;
        }
        noise_state_ = noise_state;
    } else {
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

    // The gain of each sample but the filter: tremolo × (envelope × sum) × volume × curve.
    Block &levels = values;
    const bool tremolo = sound.tremolo.depth > 0.0f;
    if (tremolo) {
        tremolo_.read(sound.tremolo.rate * k_two_pi, used(seconds), used(levels));
        const float depth = sound.tremolo.depth;
        for (std::size_t i = 0; i < count; ++i) {
            levels[i] = 1.0f - depth * (0.5f + 0.5f * levels[i]);
        }
    } else {
        std::fill_n(levels.begin(), count, 1.0f);
    }
    // A stretch of the note past its attack, before its decay and release, has the level of
    // the sustain alone.
    const std::uint64_t last = first + count - 1;
    const bool sustained = first >= attack_frames_ && last < note_frames &&
                           (decay_frames_ == 0 || note_frames - last >= decay_frames_);
    Block &envelopes = phases;
    if (sustained) {
        std::fill_n(envelopes.begin(), count, 1.0f * sound.sustain);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            envelopes[i] = envelope_at(first + i, frames[i]);
        }
    }
    const std::span<const WavePoint> volume_curve = setup_.volume_curve;
    Block &gains = seconds;
    if (volume_curve.size() == 1) {
        std::fill_n(gains.begin(), count, volume_curve.front().y);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            gains[i] = curve_at(volume_curve, positions[i]);
        }
    }
    const float volume = sound.volume;
    position_ = first + count;
    const float filter_cutoff = sound.filter_cutoff;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = levels[i] * (envelopes[i] * sums[i]) * volume * gains[i] * 0.5f;
    }
    if (!(filter_cutoff > 0.0f)) {
        return false;
    }
    // The low-pass's coefficient per sample; its chain runs in filter_block.
    const float filter_env_amount = sound.filter_env_amount;
    const base::Curve filter_curve = sound.filter_envelope.curve;
    const float filter_env_length = static_cast<float>(filter_env_frames_);
    Block &keep = keep_;
    const auto argument = [&](float e) {
        const float cutoff =
            at_least_zero(filter_cutoff + filter_env_amount * filter_curve.shape(e));
        return -k_two_pi * cutoff / k_rate;
    };
    // Without an envelope, or past its end, e is 0 on every sample of the block.
    if (filter_env_frames_ == 0 || frames[0] / filter_env_length >= 1.0f) {
        std::fill_n(keep.begin(), count, 1.0f - exp_of(argument(0.0f)));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            keep[i] = argument(1.0f - std::min(frames[i] / filter_env_length, 1.0f));
        }
        exp_block(used(keep), used(keep));
        for (std::size_t i = 0; i < count; ++i) {
            keep[i] = 1.0f - keep[i];
        }
    }
    return true;
}

void Voice::filter_block(std::span<float> out, std::size_t from) {
    float filter_state = filter_state_;
    for (std::size_t i = from; i < out.size(); ++i) {
        filter_state = filter_state + (out[i] - filter_state) * keep_[i];
        out[i] = filter_state;
    }
    filter_state_ = filter_state;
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
                if (done[m] >= out.size() || voice.position_ >= voice.end_frame_) {
                    continue;
                }
                const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
                    {k_block, out.size() - done[m], voice.end_frame_ - voice.position_}));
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
                        state[c] = state[c] + (x - state[c]) * filtered[c]->keep_[i];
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
    while (done < out.size() && position_ < end_frame_) {
        const std::uint64_t left = end_frame_ - position_;
        const std::size_t count =
            std::min({out.size() - done, k_block,
                      static_cast<std::size_t>(std::min<std::uint64_t>(left, k_block))});
        render_block(out.subspan(done, count));
        done += count;
    }
    return done;
}

} // namespace tunelet::synth
