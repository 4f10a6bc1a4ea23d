// The voice renders in blocks, stage by stage, with vector lookups. This checks it against a
// plain one-sample-at-a-time transcription of the voice's algorithm, bit for bit, over sounds
// that use every feature, in blocks of many sizes.

#include "base/audio_format.hpp"
#include "synth/exponentials.hpp"
#include "synth/voice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tunelet::synth {
namespace {

using base::frames_from_seconds;
using base::k_sample_rate;

using base::Curve;
using base::Envelope;

// The voice's algorithm read literally, one sample per step. With `float_phase_only` the phase
// stays a float sum for the whole note, as it was before long notes carried it in double.
std::vector<float> reference_samples(const VoiceSetup &setup, bool float_phase_only = false) {
    // Walks n from 0 to the note's end plus its release and, for each sample, computes the stages
    // in a fixed order: envelope, tremolo, noise, harmonic sum, distortion, gain, filter, then
    // pitch. Pitch comes last because the phase step found at sample n is only added after that
    // sample. So sample 0 always reads phase 0, and sample n reads the sum of the steps of samples
    // 0 to n−1.
    const song::Sound &sound = setup.sound;
    const auto frames = [](float seconds) { return frames_from_seconds(seconds); };
    const std::uint64_t attack_frames = frames(sound.attack.duration);
    const std::uint64_t decay_frames = frames(sound.decay.duration);
    const std::uint64_t release_frames = frames(sound.release.duration);
    const std::uint64_t filter_env_frames = frames(sound.filter_envelope.duration);
    const std::uint64_t note_frames = setup.note_frames;
    // A note of zero frames with a release still plays release_frames samples; with no release it
    // plays nothing.
    const std::uint64_t end = note_frames + release_frames;
    const float sr = static_cast<float>(k_sample_rate);
    const auto table = [&](std::size_t k) -> std::span<const float> {
        // A harmonic index past the setup's tables yields an empty span.
        if (setup.tables && k < setup.tables->size()) {
            return (*setup.tables)[k];
        }
        return {};
    };

    std::vector<float> out;
    float phase = 0.0f;
    double long_phase = 0.0;
    // The seed is fixed, so every voice starts the same noise sequence. The update wraps modulo
    // 2^32 as unsigned arithmetic.
    std::uint32_t noise_state = 0x12345678u;
    // The one-pole filter's memory starts at zero and is carried from sample to sample.
    float filter_state = 0.0f;
    for (std::uint64_t n = 0; n < end; ++n) {
        const float nf = static_cast<float>(n);
        // Time is derived from n at every sample rather than accumulated, so the LFOs, slide and
        // arpeggio never depend on earlier samples.
        const float seconds = nf / sr;
        float attack = 1.0f;
        if (n < attack_frames) {
            // The attack's input rises from 0 at sample 0 to just under 1 at its last frame; every
            // sample after the attack gets 1.
            attack = sound.attack.curve.shape(nf / static_cast<float>(attack_frames));
        }
        float decay = 1.0f;
        // The condition is written as decay_frames + n > note_frames so that the unsigned
        // subtraction never wraps when the decay is longer than the note. Example: decay 44100
        // frames and note 22050 gives u = 22050 at n = 0, so the shape starts at input 0.5. At n =
        // note_frames the input reaches 0 and stays clamped there through the release.
        if (decay_frames > 0 && decay_frames + n > note_frames) {
            const auto u = static_cast<float>(decay_frames + n - note_frames);
            decay = sound.decay.curve.shape(
                std::max(1.0f - u / static_cast<float>(decay_frames), 0.0f));
        }
        float release = 1.0f;
        // The release input falls from 1 at the note's end toward 1/release_frames at the last
        // sample. With no release frames the factor stays 1.
        if (n >= note_frames && release_frames > 0) {
            release = sound.release.curve.shape(std::max(
                1.0f - static_cast<float>(n - note_frames) / static_cast<float>(release_frames),
                0.0f));
        }
        // The lower of the rising attack and the falling decay times release governs. fmin returns
        // the other argument when exactly one of them is NaN.
        float level = std::fmin(attack, decay * release);
        if (std::isnan(level)) {
            level = attack;
        }
        const float envelope = level * sound.sustain;

        float tremolo = 1.0f;
        if (sound.tremolo.depth > 0.0f) {
            // The LFO argument is computed per sample from time. With v in [−1, 1], the factor
            // runs from 1−depth at v = 1 to 1 at v = −1; with depth 1 and v = 0 it is 0.5.
            const float v = read_table(setup.tremolo_table,
                                       fmod_two_pi(sound.tremolo.rate * k_two_pi * seconds));
            tremolo = 1.0f - sound.tremolo.depth * (0.5f + 0.5f * v);
        }
        float noise = 0.0f;
        if (sound.noise > 0.0f) {
            noise_state = noise_state * 1103515245u + 12345u;
            // The top 16 bits are scaled by 2^−15 and shifted down by 1, giving values in [−1, 1).
            noise = static_cast<float>(noise_state >> 16) * 0.000030517578f - 1.0f;
        }
        float progress = 0.0f;
        if (sound.duty_sweep != 0.0f && note_frames > 0) {
            // Progress runs from 0 to 1 over the note and holds at 1 during the release. It is
            // only used by swept pulses.
            progress = std::min(nf / static_cast<float>(note_frames), 1.0f);
        }
        float sum = 0.0f;
        const float steps = static_cast<float>(sound.steps);
        // From k_float_phase_frames on, the harmonics read the double phase, wrapped to one period
        // before it is narrowed to float. With float_phase_only set, the float sum is used for the
        // whole note.
        const bool long_note = n >= Voice::k_float_phase_frames && !float_phase_only;
        for (std::size_t k = 0; k < sound.harmonics.size(); ++k) {
            const song::Harmonic &h = sound.harmonics[k];
            float theta = h.multiplier * phase;
            if (long_note) {
                theta = static_cast<float>(wrap_period(
                    static_cast<double>(h.multiplier) * long_phase, static_cast<double>(k_two_pi)));
            }
            if (sound.steps > 0) {
                // Quantizes the angle to steps levels per period. Example: steps 4 and theta =
                // 0.3·2π give floor(1.2) = 1, so the angle becomes π/2.
                theta = std::floor(theta / k_two_pi * steps) / steps * k_two_pi;
            }
            if (sound.duty_sweep == 0.0f || h.duty <= 0.0f) {
                // A harmonic with no table contributes nothing at all, rather than a zero-weighted
                // read.
                if (setup.tables && k < setup.tables->size()) {
                    sum += read_table(table(k), theta) * h.weight;
                }
            } else {
                // fma rounds once, so the block renderer must form the duty the same way to match
                // bit for bit. Example: duty 0.25, sweep 0.5 and progress 0.5 give a duty of 0.5.
                const float duty =
                    std::clamp(std::fma(sound.duty_sweep, progress, h.duty), 0.0f, 1.0f);
                const float cycle = theta / k_two_pi;
                // cycle − trunc(cycle) is the fractional part. For a negative angle it is
                // negative, so it is always below a non-negative duty and the harmonic reads high.
                sum += cycle - std::trunc(cycle) < duty ? h.weight : -h.weight;
            }
        }
        sum += sound.noise * noise;
        if (sound.distortion > 0.0f) {
            // tanh keeps the sum inside (−1, 1), so after the final 0.5 gain the output stays
            // within half scale.
            sum = std::tanh(sum * (sound.distortion + 1.0f));
        }
        // A note of zero frames uses position 0, which avoids a division by zero. During the
        // release the position exceeds 1.
        const float pos = note_frames == 0 ? 0.0f : nf / static_cast<float>(note_frames);
        // The grouping of the products is part of the algorithm. Float multiplication is not
        // associative, so a different order would break the bit-for-bit comparison.
        float x =
            tremolo * (envelope * sum) * sound.volume * curve_at(setup.volume_curve, pos) * 0.5f;
        if (sound.filter_cutoff > 0.0f) {
            float e = 0.0f;
            if (filter_env_frames > 0) {
                // The filter envelope falls from 1 to 0 over its frames and then stays at 0.
                // Without frames, the envelope is shape(0) throughout.
                e = 1.0f - std::min(nf / static_cast<float>(filter_env_frames), 1.0f);
            }
            e = sound.filter_envelope.curve.shape(e);
            // A cutoff pushed below zero is held at 0. That makes a equal 1, so the state, and
            // with it the output, stays where it is.
            const float fc = std::fmax(sound.filter_cutoff + sound.filter_env_amount * e, 0.0f);
            const float a = exp_of(-k_two_pi * fc / sr);
            // The state moves the fraction 1−a of the way toward the new input.
            filter_state = filter_state + (x - filter_state) * (1.0f - a);
            x = filter_state;
        }
        float frequency = curve_at(setup.frequency_curve, pos);
        // Pitch offsets are in semitones and are summed: a slide fading linearly to zero over
        // slide_time seconds, the vibrato, and the current arpeggio entry.
        float offset = 0.0f;
        if (sound.slide_time > 0.0f) {
            offset = std::fmax(1.0f - seconds / sound.slide_time, 0.0f) * sound.slide_amount;
        }
        if (sound.vibrato.depth > 0.0f) {
            offset += sound.vibrato.depth *
                      read_table(setup.vibrato_table,
                                 fmod_two_pi(seconds * (sound.vibrato.rate * k_two_pi)));
        }
        const auto &arpeggio = sound.arpeggio;
        if (!arpeggio.offsets.empty() && arpeggio.rate > 0.0f) {
            const std::uint64_t step = base::saturating_frames(arpeggio.rate * seconds);
            // The step index taken modulo the offset count cycles through the offsets, rate times
            // per second.
            offset += arpeggio.offsets[step % arpeggio.offsets.size()];
        }
        // exp2 is skipped when there is no offset, so an unmodulated frequency is used exactly as
        // the curve gives it.
        if (offset != 0.0f) {
            // Semitones become a ratio: an offset of 12 doubles the frequency.
            frequency = frequency * exp2_of(offset / 12.0f);
        }
        const float step = frequency * k_two_pi / sr;
        // Before the switch, long_phase copies the float phase at every sample. The double phase
        // therefore starts exactly from the float sum, and only it grows afterwards.
        if (long_note) {
            long_phase += static_cast<double>(step);
        } else {
            phase += step;
            long_phase = phase;
        }
        out.push_back(x);
    }
    return out;
}

struct Case {
    std::string name;
    VoiceSetup setup;
};

// Dereferences the optional result, so only shape names that standard_waveform knows are passed
// here.
WaveTable table_of(const char *shape) {
    return *standard_waveform(shape, k_table_size);
}

// Builds one table per harmonic, in harmonic order: a pulse table for a positive duty, otherwise
// the named shape. Pitch and volume are each a single curve point.
VoiceSetup base(std::vector<song::Harmonic> harmonics, float hz, std::uint64_t note_frames) {
    VoiceSetup s;
    auto tables = std::make_shared<WaveTables>();
    for (const song::Harmonic &h : harmonics) {
        tables->push_back(h.duty > 0.0f ? pulse_table(h.duty) : table_of(h.name.c_str()));
    }
    s.tables = std::move(tables);
    s.sound.harmonics = std::move(harmonics);
    s.frequency_curve = {{0.0f, hz, Curve::linear()}};
    s.volume_curve = {{0.0f, 0.8f, Curve::linear()}};
    s.note_frames = note_frames;
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"plain sine", base({{"sine", 1.0f, 1.0f, 0.0f}}, 440.0f, 3000)});

    // Four harmonics with every envelope shaped, both LFOs and a filter that sweeps.
    VoiceSetup rich = base({{"saw", 1.0f, 0.5f, 0.0f},
                            {"sine", 2.0f, 0.3f, 0.0f},
                            {"triangle", 3.0f, 0.2f, 0.0f},
                            {"soft_square", 0.5f, 0.2f, 0.0f}},
                           330.0f, 9000);
    rich.sound.attack = {0.01f, Curve::ease()};
    rich.sound.decay = {0.05f, {true, false}};
    rich.sound.release = {0.02f, {false, true}};
    rich.sound.sustain = 0.7f;
    rich.sound.vibrato = {"sine", 5.5f, 0.3f};
    rich.sound.tremolo = {"sine", 3.0f, 0.4f};
    // The reference reads the setup's LFO tables, not the shape names in the sound, so this
    // tremolo follows the triangle table.
    rich.vibrato_table = table_of("sine");
    rich.tremolo_table = table_of("triangle");
    rich.sound.filter_cutoff = 900.0f;
    rich.sound.filter_env_amount = 2500.0f;
    rich.sound.filter_envelope = {0.1f, Curve::ease()};
    all.push_back({"rich", rich});

    // A filter without an envelope, one whose cutoff goes below zero, and a release without
    // a decay.
    VoiceSetup steady = base({{"saw", 1.0f, 1.0f, 0.0f}}, 2000.0f, 1500);
    steady.sound.filter_cutoff = 700.0f;
    steady.sound.release = {0.05f, Curve::linear()};
    all.push_back({"steady filter", steady});
    VoiceSetup closing = steady;
    // With a cutoff of 700, the sum goes negative whenever 5000 times the shaped envelope exceeds
    // 700. fmax then holds the cutoff at 0 and the filter freezes.
    closing.sound.filter_env_amount = -5000.0f;
    closing.sound.filter_envelope = {0.02f, Curve::linear()};
    all.push_back({"negative cutoff", closing});

    // Slide, arpeggio, steps, drawn curves for pitch and volume.
    VoiceSetup moving =
        base({{"sine", 1.0f, 0.6f, 0.0f}, {"hill", 2.0f, 0.3f, 0.0f}}, 220.0f, 7000);
    moving.sound.slide_amount = -7.0f;
    moving.sound.slide_time = 0.05f;
    moving.sound.arpeggio = {{0.0f, 4.0f, 7.0f}, 30.0f};
    moving.sound.steps = 6;
    moving.frequency_curve = {{0.0f, 220.0f, Curve::linear()},
                              {0.4f, 440.0f, Curve::ease()},
                              {1.0f, 110.0f, {true, false}}};
    moving.volume_curve = {{0.2f, 0.1f, Curve::linear()}, {0.7f, 1.0f, {false, true}}};
    all.push_back({"moving", moving});

    // Pulses whose duty sweeps, noise, distortion; a harmonic without a table.
    VoiceSetup rough = base(
        {{"hard_square", 1.0f, 0.5f, 0.25f}, {"saw", 3.0f, 0.2f, 0.0f}, {"sine", 2.0f, 0.4f, 0.6f}},
        150.0f, 5000);
    rough.sound.duty_sweep = 0.5f;
    rough.sound.noise = 0.3f;
    rough.sound.distortion = 2.0f;
    // There are three tables, so index 3 fails the size check. Its duty is 0, so it takes the
    // table path and adds nothing.
    rough.sound.harmonics.push_back({"none", 5.0f, 1.0f, 0.0f}); // past the tables: reads 0
    all.push_back({"rough", rough});
    // The same past the switch to the double phase, stepped.
    VoiceSetup long_rough = rough;
    // Long enough for both phases to be exercised, with 3000 samples on the double phase.
    long_rough.note_frames = Voice::k_float_phase_frames + 3000;
    long_rough.sound.steps = 5;
    all.push_back({"long rough", long_rough});

    // Empty LFO tables (a drawn wave without points) and a negative multiplier.
    VoiceSetup flat = base({{"saw", -1.5f, 1.0f, 0.0f}}, 500.0f, 2000);
    // base leaves both LFO tables unset, so these depths of 1 read from empty tables.
    flat.sound.vibrato = {"flat", 4.0f, 1.0f};
    flat.sound.tremolo = {"flat", 4.0f, 1.0f};
    all.push_back({"empty LFO tables", flat});

    // Angles past 2^24 and 2^30, where the lookups change method, and a note of no length.
    VoiceSetup high =
        base({{"saw", 1000.0f, 0.5f, 0.0f}, {"sine", 1.0f, 0.5f, 0.0f}}, 21000.0f, 400000);
    all.push_back({"huge angles", high});
    VoiceSetup empty = base({{"sine", 1.0f, 1.0f, 0.0f}}, 440.0f, 0);
    empty.sound.release = {0.01f, Curve::ease()};
    all.push_back({"no length", empty});

    // Frequencies that are not numbers, or infinite.
    VoiceSetup broken =
        base({{"sine", 1.0f, 1.0f, 0.0f}}, std::numeric_limits<float>::infinity(), 700);
    all.push_back({"infinite frequency", broken});
    VoiceSetup nan =
        base({{"sine", 1.0f, 1.0f, 0.0f}}, std::numeric_limits<float>::quiet_NaN(), 700);
    // The filter is added so that its carried state also meets the non-numeric input.
    nan.sound.filter_cutoff = 300.0f;
    all.push_back({"NaN frequency", nan});
    return all;
}

// Asks for at most block samples per call, and each call must return exactly what was requested.
// Breaking on 0 keeps a voice that stops early from looping forever.
std::vector<float> rendered_in_blocks(VoiceSetup setup, std::size_t block) {
    Voice voice(std::move(setup));
    std::vector<float> out(voice.length());
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t want = std::min(block, out.size() - done);
        const std::size_t got = voice.render(std::span<float>(out.data() + done, want));
        EXPECT_EQ(got, want);
        if (got == 0) {
            break;
        }
        done += got;
    }
    float extra = 0.0f;
    EXPECT_EQ(voice.render(std::span<float>(&extra, 1)), 0u) << "a finished voice stays finished";
    return out;
}

TEST(VoiceBlocks, MatchTheOneSampleAlgorithmBitForBit) {
    for (const Case &c : cases()) {
        const std::vector<float> expected = reference_samples(c.setup);
        // Covers single samples, an odd size, a power of two, a large block, and one call larger
        // than the whole output, which is clipped to what remains.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{256},
                                        std::size_t{1000}, expected.size() + 5}) {
            SCOPED_TRACE(c.name + ", blocks of " + std::to_string(block));
            const std::vector<float> got = rendered_in_blocks(c.setup, block);
            ASSERT_EQ(got.size(), expected.size());
            std::size_t reported = 0;
            // Reports at most three mismatching samples per block size. Comparing bit patterns
            // also separates +0 from −0 and distinguishes NaN payloads.
            for (std::size_t i = 0; i < got.size() && reported < 3; ++i) {
                if (std::bit_cast<std::uint32_t>(got[i]) !=
                    std::bit_cast<std::uint32_t>(expected[i])) {
                    ++reported;
                    ADD_FAILURE() << "sample " << i << ": " << got[i] << " instead of "
                                  << expected[i];
                }
            }
        }
    }
}

TEST(VoiceBlocks, LongNotesKeepTheFloatPhaseOverTheirFirstSamples) {
    // A high note whose float phase has drifted by the switch: the first samples are those of
    // the float phase bit for bit, and the double phase takes over exactly at the switch.
    VoiceSetup setup = base({{"sine", 1.0f, 1.0f, 0.0f}, {"saw", 3.0f, 0.5f, 0.0f}}, 9000.0f,
                            Voice::k_float_phase_frames + 2000);
    // This reference never switches to the double phase.
    const std::vector<float> float_only = reference_samples(setup, true);
    for (const std::size_t block : {std::size_t{1}, std::size_t{300}, std::size_t{4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        const std::vector<float> got = rendered_in_blocks(setup, block);
        ASSERT_EQ(got.size(), float_only.size());
        for (std::size_t i = 0; i < Voice::k_float_phase_frames; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]),
                      std::bit_cast<std::uint32_t>(float_only[i]))
                << "sample " << i;
        }
        std::size_t changed = 0;
        for (std::size_t i = Voice::k_float_phase_frames; i < got.size(); ++i) {
            changed += got[i] != float_only[i] ? 1 : 0;
        }
        // More than half of the 2000 samples after the switch must differ, which shows that the
        // double phase really took over.
        EXPECT_GT(changed, 1000u);
    }
}

TEST(VoiceBlocks, RenderedTogetherAsEachAlone) {
    // Groups of voices with and without filters, of unequal lengths, some cut short by their
    // spans, rendered together: each must come out as the one-sample algorithm gives it.
    const std::vector<Case> all = cases();
    for (const std::size_t size : {1, 2, 3, 4, 6}) {
        // Steps of 3 start groups at cases 0, 3, 6 and 9. Indices wrap around the list, so larger
        // groups mix voices from both ends.
        for (std::size_t shift = 0; shift < all.size(); shift += 3) {
            std::vector<std::unique_ptr<Voice>> voices;
            std::vector<Voice *> pointers;
            std::vector<std::vector<float>> outs;
            std::vector<std::vector<float>> expected;
            std::string names;
            for (std::size_t m = 0; m < size; ++m) {
                const Case &c = all[(shift + m) % all.size()];
                names += c.name + "; ";
                std::vector<float> reference = reference_samples(c.setup);
                if (m % 2 == 1) {
                    // Every second voice gets a span cut to half its length plus 3, so
                    // render_together must stop each voice at its own span.
                    reference.resize(reference.size() / 2 + 3); // the span stops early
                }
                voices.push_back(std::make_unique<Voice>(c.setup));
                pointers.push_back(voices.back().get());
                // The prefill of 99 makes any sample left unwritten mismatch the reference.
                outs.emplace_back(reference.size(), 99.0f);
                expected.push_back(std::move(reference));
            }
            // One span per voice, paired with pointers by index.
            std::vector<std::span<float>> spans(outs.begin(), outs.end());
            Voice::render_together(pointers, spans);
            SCOPED_TRACE(names);
            for (std::size_t m = 0; m < size; ++m) {
                ASSERT_EQ(outs[m].size(), expected[m].size());
                for (std::size_t i = 0; i < outs[m].size(); ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(outs[m][i]),
                              std::bit_cast<std::uint32_t>(expected[m][i]))
                        << "voice " << m << ", sample " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace tunelet::synth
