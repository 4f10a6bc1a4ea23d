// Cost of each layer effect per stereo frame, over one second of broadband signal.

#include "track/player/effects/apply_effects.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using tunelet::song::Effect;
using tunelet::track::player::apply_effects;
using tunelet::track::player::ParameterValues;

// One second at 44,100 frames per second; buffers hold twice this many floats, interleaved left
// and right.
constexpr std::size_t k_frames = 44100;

// A fixed linear congruential sequence seeded with 1, so every run and every effect gets the same
// broadband input; unsigned overflow wraps by definition.
std::vector<float> signal() {
    std::vector<float> out(2 * k_frames);
    std::uint32_t state = 1;
    for (float &v : out) {
        state = state * 1103515245u + 12345u;
        // The top 24 bits divided by 2^24 fall in [0, 1), so each sample lies in [-0.5, 0.5); a
        // shifted value of 8,388,608 gives 0.
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

void run(benchmark::State &state, const Effect &effect) {
    const std::vector<float> source = signal();
    std::vector<float> buffer = source;
    const std::vector<Effect> chain = {effect};
    const ParameterValues params = {{"p", 0.5f}};
    for (auto _ : state) {
        // Restoring the source outside the timed region does two things: each pass filters the
        // same fresh signal instead of the previous pass's output, and the copy stays out of the
        // measured cost.
        state.PauseTiming();
        buffer = source;
        state.ResumeTiming();
        apply_effects(buffer, chain, 44100, params);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Frames per second of processing; divide by 44100 for the multiple of real time.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * k_frames));
}

BENCHMARK_CAPTURE(run, lowpass, Effect{Effect::Lowpass{2000.0f}});
BENCHMARK_CAPTURE(run, highpass, Effect{Effect::Highpass{200.0f}});
BENCHMARK_CAPTURE(run, lowpass_param, Effect{Effect::LowpassParam{8000.0f, 400.0f, "p"}});
BENCHMARK_CAPTURE(run, echo, Effect{Effect::Echo{0.3f, 0.5f, 0.4f}});
BENCHMARK_CAPTURE(run, tremolo, Effect{Effect::Tremolo{5.0f, 0.5f}});
BENCHMARK_CAPTURE(run, bitcrusher, Effect{Effect::Bitcrusher{6}});
BENCHMARK_CAPTURE(run, compressor, Effect{Effect::Compressor{0.3f, 4.0f, 0.005f, 0.1f}});
BENCHMARK_CAPTURE(run, eq, Effect{Effect::Eq{3.0f, -2.0f, 300.0f, 3000.0f}});
BENCHMARK_CAPTURE(run, reverb, Effect{Effect::Reverb{0.7f, 0.8f, 0.3f, 0.01f}});

} // namespace
