#include "synth/voice.hpp"

#include "synth/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tunelet::synth {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

// u = decay_frames - note_frames + n, computed exactly; none when it is not positive.
std::optional<std::uint64_t> decay_progress(std::uint64_t decay_frames, std::uint64_t note_frames,
                                            std::uint64_t n) {
    if (n >= note_frames) {
        return saturating_add(n - note_frames, decay_frames);
    }
    const std::uint64_t remaining = note_frames - n;
    if (decay_frames > remaining) {
        return decay_frames - remaining;
    }
    return std::nullopt;
}

} // namespace

Voice::Voice(VoiceSetup setup)
    : setup_(std::move(setup)), attack_frames_(frames_from_seconds(setup_.sound.attack.duration)),
      decay_frames_(frames_from_seconds(setup_.sound.decay.duration)),
      release_frames_(frames_from_seconds(setup_.sound.release.duration)),
      filter_env_frames_(frames_from_seconds(setup_.sound.filter_envelope.duration)),
      end_frame_(saturating_add(setup_.note_frames, release_frames_)) {
    const auto &harmonics = setup_.sound.harmonics;
    partials_.reserve(harmonics.size());
    for (std::size_t k = 0; k < harmonics.size(); ++k) {
        const WaveTable *table = nullptr;
        if (setup_.tables && k < setup_.tables->size()) {
            table = &(*setup_.tables)[k];
        }
        partials_.push_back(
            Partial{table, harmonics[k].multiplier, harmonics[k].weight, harmonics[k].duty});
    }
}

std::optional<float> Voice::next() {
    const std::uint64_t n = position_;
    if (n >= end_frame_) {
        return std::nullopt;
    }
    const song::Sound &sound = setup_.sound;
    const std::uint64_t note_frames = setup_.note_frames;
    const float nf = static_cast<float>(n);
    const float sr = static_cast<float>(k_sample_rate);
    const float seconds = nf / sr;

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
    const float envelope = level * sound.sustain;

    float tremolo = 1.0f;
    if (sound.tremolo.depth > 0.0f) {
        const float angle = fmod_two_pi(sound.tremolo.rate * k_two_pi * seconds);
        const float v = read_table(setup_.tremolo_table, angle);
        tremolo = 1.0f - sound.tremolo.depth * (0.5f + 0.5f * v);
    }

    float noise = 0.0f;
    if (sound.noise > 0.0f) {
        noise_state_ = noise_state_ * 1103515245u + 12345u;
        noise = static_cast<float>(noise_state_ >> 16) * 0.000030517578f - 1.0f;
    }

    float progress = 0.0f;
    if (sound.duty_sweep != 0.0f && note_frames > 0) {
        progress = std::min(nf / static_cast<float>(note_frames), 1.0f);
    }

    float sum = 0.0f;
    const float steps = static_cast<float>(sound.steps);
    for (const Partial &partial : partials_) {
        float theta = partial.multiplier * phase_;
        if (sound.steps > 0) {
            theta = std::floor(theta / k_two_pi * steps) / steps * k_two_pi;
        }
        if (sound.duty_sweep == 0.0f || partial.duty <= 0.0f) {
            if (partial.table != nullptr) {
                sum += read_table(*partial.table, theta) * partial.weight;
            }
        } else {
            const float duty =
                std::clamp(std::fma(sound.duty_sweep, progress, partial.duty), 0.0f, 1.0f);
            const float cycle = theta / k_two_pi;
            sum += cycle - std::trunc(cycle) < duty ? partial.weight : -partial.weight;
        }
    }
    sum += sound.noise * noise;
    if (sound.distortion > 0.0f) {
        sum = std::tanh(sum * (sound.distortion + 1.0f));
    }

    const float pos = note_frames == 0 ? 0.0f : nf / static_cast<float>(note_frames);
    float out =
        tremolo * (envelope * sum) * sound.volume * curve_at(setup_.volume_curve, pos) * 0.5f;

    if (sound.filter_cutoff > 0.0f) {
        float e = 0.0f;
        if (filter_env_frames_ > 0) {
            e = 1.0f - std::min(nf / static_cast<float>(filter_env_frames_), 1.0f);
        }
        e = sound.filter_envelope.curve.shape(e);
        const float cutoff = std::fmax(sound.filter_cutoff + sound.filter_env_amount * e, 0.0f);
        // Once the envelope has run out the cutoff stays put; the coefficient is then reused
        // (same input, same value) instead of calling exp on every sample.
        if (cutoff != filter_cutoff_seen_) {
            filter_cutoff_seen_ = cutoff;
            filter_pole_ = std::exp(-k_two_pi * cutoff / sr);
        }
        filter_state_ = filter_state_ + (out - filter_state_) * (1.0f - filter_pole_);
        out = filter_state_;
    }

    float frequency = curve_at(setup_.frequency_curve, pos);
    float offset = 0.0f;
    if (sound.slide_time > 0.0f) {
        offset = std::fmax(1.0f - seconds / sound.slide_time, 0.0f) * sound.slide_amount;
    }
    if (sound.vibrato.depth > 0.0f) {
        const float angle = fmod_two_pi(seconds * (sound.vibrato.rate * k_two_pi));
        offset += sound.vibrato.depth * read_table(setup_.vibrato_table, angle);
    }
    const auto &arpeggio = sound.arpeggio;
    if (!arpeggio.offsets.empty() && arpeggio.rate > 0.0f) {
        const std::uint64_t step = saturating_u64(arpeggio.rate * seconds);
        offset += arpeggio.offsets[step % arpeggio.offsets.size()];
    }
    if (offset != 0.0f) {
        frequency = frequency * std::pow(2.0f, offset / 12.0f);
    }

    // The phase is never wrapped: the readers reduce the angle to one period themselves.
    phase_ += frequency * k_two_pi / sr;
    position_ = n + 1;
    return out;
}

} // namespace tunelet::synth
