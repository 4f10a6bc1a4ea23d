// The master mix's hot path: what the audio thread spends per block. Eight looping layers and
// four stingers that are re-sent (reusing their buffers) whenever one finishes. Reported as
// frames per second and as a multiple of real time at 44,100 frames per second.

#include "track/mixer/wired_mix.hpp"

#include "noise.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using tunelet::bench::noise;

using namespace tunelet::track::mixer;

constexpr std::size_t k_layers = 8;
constexpr std::size_t k_stingers = 4;

struct Bench : WiredMix {

    static Bench make() {
        std::vector<MixerLayer> layers;
        for (std::size_t i = 0; i < k_layers; ++i) {
            // Two to three seconds each, so that the layers wrap at different places.
            layers.push_back(
                {true, 0, noise(88'200 + 5'000 * i, static_cast<std::uint32_t>(i)), 0});
        }
        MixPlan plan;
        plan.layers = std::move(layers);
        plan.target_volumes.assign(k_layers, 0.8f);
        Bench bench{wire_mix(std::move(plan))};
        for (std::size_t i = 0; i < k_stingers; ++i) {
            // Ten seconds each, staggered.
            static_cast<void>(bench.stinger_tx.send(
                {noise(441'000, static_cast<std::uint32_t>(100 + i)), 1'000 * i}));
        }
        return bench;
    }

    // Control-side work between blocks: a finished stinger goes straight out again.
    void resend_finished() {
        while (auto spent = stinger_tx.take_spent()) {
            static_cast<void>(stinger_tx.send({std::move(*spent), shared->frames()}));
        }
    }
};

void report(benchmark::State &state, std::size_t frames_per_iteration) {
    const auto frames = static_cast<double>(state.iterations() * frames_per_iteration);
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(frames / tunelet::base::k_sample_rate, benchmark::Counter::kIsRate);
}

// Steady volumes: the case of almost every block.
void BM_BlockPull(benchmark::State &state) {
    const auto block_frames = static_cast<std::size_t>(state.range(0));
    Bench bench = Bench::make();
    std::vector<float> out(2 * block_frames);
    for (auto _ : state) {
        bench.resend_finished();
        benchmark::DoNotOptimize(bench.mix->pull(out));
        benchmark::ClobberMemory();
    }
    report(state, block_frames);
}
BENCHMARK(BM_BlockPull)->Arg(64)->Arg(512)->Arg(4096);

// Worst case: every layer's target moves on every block, so every volume glides all the time.
void BM_BlockPullGliding(benchmark::State &state) {
    const auto block_frames = static_cast<std::size_t>(state.range(0));
    Bench bench = Bench::make();
    std::vector<float> out(2 * block_frames);
    bool up = false;
    for (auto _ : state) {
        bench.resend_finished();
        up = !up;
        for (std::size_t i = 0; i < k_layers; ++i) {
            static_cast<void>(bench.shared->set_target_volume(i, up ? 1.0f : 0.25f));
        }
        benchmark::DoNotOptimize(bench.mix->pull(out));
        benchmark::ClobberMemory();
    }
    report(state, block_frames);
}
BENCHMARK(BM_BlockPullGliding)->Arg(512);

} // namespace
