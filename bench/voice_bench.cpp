// Voice samples per second, pulled in blocks as the renderer does: its innermost loop.

#include "base/audio_format.hpp"
#include "song/instruments.hpp"
#include "synth/table_block.hpp"
#include "synth/voice.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace tunelet::synth {
namespace {

using base::Curve;

// Builds a one-note setup with one wave table per harmonic, in the harmonics' order, a flat 440 Hz
// pitch and 0.8 volume from time zero, plus a sine table for vibrato or tremolo only when that
// depth is above zero.
VoiceSetup note_of(const song::Sound &sound,
                   std::uint64_t note_frames = tunelet::base::k_sample_rate) {
    auto tables = std::make_shared<WaveTables>();
    for (const song::Harmonic &h : sound.harmonics) {
        tables->push_back(*standard_waveform(h.name, k_table_size));
    }
    VoiceSetup setup;
    setup.sound = sound;
    setup.tables = std::move(tables);
    setup.frequency_curve = {{0.0f, 440.0f, Curve::linear()}};
    setup.volume_curve = {{0.0f, 0.8f, Curve::linear()}};
    if (sound.vibrato.depth > 0.0f) {
        setup.vibrato_table = *standard_waveform("sine", k_table_size);
    }
    if (sound.tremolo.depth > 0.0f) {
        setup.tremolo_table = *standard_waveform("sine", k_table_size);
    }
    setup.note_frames = note_frames; // one second unless told
    return setup;
}

// Each pass constructs a fresh Voice, so the whole note renders from its start every time, pulled
// 256 samples at a time until render returns zero.
void pull_all(benchmark::State &state, const VoiceSetup &setup) {
    std::int64_t samples = 0;
    for (auto _ : state) {
        Voice voice(setup);
        float sum = 0.0f;
        std::array<float, 256> block;
        while (const std::size_t count = voice.render(block)) {
            for (std::size_t i = 0; i < count; ++i) {
                // Summing the samples and handing the sum to DoNotOptimize keeps the rendering
                // from being discarded.
                sum += block[i];
            }
        }
        benchmark::DoNotOptimize(sum);
        // Items are what voice.length() reports for each pass, so the rate is in those units per
        // second.
        samples += static_cast<std::int64_t>(voice.length());
    }
    state.SetItemsProcessed(samples);
}

void BM_VoiceBuiltinSine(benchmark::State &state) {
    pull_all(state, note_of(*song::default_instrument("sine")));
}
BENCHMARK(BM_VoiceBuiltinSine)->Unit(benchmark::kMillisecond);

// Notes of 30,000 samples (0.68 s), all within the float phase, and of a minute, almost all
// past it (the phase in double from sample 32,768 on).
void BM_VoiceShortAndLong(benchmark::State &state) {
    song::Sound sound = *song::default_instrument("sine");
    // A second argument of 4 swaps in four harmonics; any other value keeps the built-in sine's
    // own harmonics.
    if (state.range(1) == 4) {
        sound.harmonics = {{"saw", 1.0f, 0.5f, 0.0f},
                           {"sine", 2.0f, 0.3f, 0.0f},
                           {"triangle", 3.0f, 0.2f, 0.0f},
                           {"soft_square", 0.5f, 0.2f, 0.0f}};
    }
    // The first argument is the note's length in frames: 30,000, or 60 × 44,100 = 2,646,000.
    pull_all(state, note_of(sound, static_cast<std::uint64_t>(state.range(0))));
}
BENCHMARK(BM_VoiceShortAndLong)
    ->ArgNames({"frames", "harmonics"})
    ->Args({30'000, 1})
    ->Args({30'000, 4})
    ->Args({60 * 44'100, 1})
    ->Args({60 * 44'100, 4})
    ->Unit(benchmark::kMillisecond);

// Starts from a default Sound and sets every modulation; the positive vibrato and tremolo depths
// make note_of add their sine tables.
void BM_VoiceFourHarmonicsModulated(benchmark::State &state) {
    song::Sound sound;
    sound.harmonics = {{"saw", 1.0f, 0.5f, 0.0f},
                       {"sine", 2.0f, 0.3f, 0.0f},
                       {"triangle", 3.0f, 0.2f, 0.0f},
                       {"soft_square", 0.5f, 0.2f, 0.0f}};
    sound.attack = {0.01f, Curve::linear()};
    sound.decay = {0.2f, Curve::ease()};
    sound.vibrato = {"sine", 5.0f, 0.3f};
    sound.tremolo = {"sine", 4.0f, 0.3f};
    sound.filter_cutoff = 1200.0f;
    sound.filter_env_amount = 3000.0f;
    sound.filter_envelope = {0.3f, Curve::ease()};
    pull_all(state, note_of(sound));
}
BENCHMARK(BM_VoiceFourHarmonicsModulated)->Unit(benchmark::kMillisecond);

// One harmonic's lookups over a block of growing phases, as the voice makes them.
void BM_TableBlock(benchmark::State &state) {
    const WaveTable table = *standard_waveform("saw", k_table_size);
    const BlockTable reader(table);
    std::array<float, 256> phases;
    std::array<float, 256> out;
    float phase = 0.0f;
    // Phases grow by 0.0627 per entry, from 0 up to 255 × 0.0627 = 15.9885, and every pass reads
    // this same block.
    for (float &p : phases) {
        p = phase;
        phase += 0.0627f;
    }
    for (auto _ : state) {
        reader.read(3.0f, phases, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Each pass reads 256 entries, so items counts single lookups.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(phases.size()));
}
BENCHMARK(BM_TableBlock);

} // namespace
} // namespace tunelet::synth
