// The output's audio side: what the engine spends per second of audio on one handle whose
// source weighs what an 8-layer mix does (eight buffers summed), pulled through the virtual
// output a period of 512 frames at a time. At speed 1.0 the frames go straight through; at other
// speeds the sinc converter converts them. Reported as a multiple of real time: the counter
// x_real_time is seconds of audio per second of CPU time (the "/s" after it is a unit that
// cancels).

#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"

#include "noise.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace {

using tunelet::bench::noise;

using namespace tunelet::system;

constexpr std::size_t k_layers = 8;
constexpr std::size_t k_period_frames = 512;

// Eight looping layers of two to three seconds, summed: an endless source.
class EightLayers final : public FrameSource {
public:
    EightLayers() {
        for (std::size_t i = 0; i < k_layers; ++i) {
            layers_.push_back(noise(88'200 + 5'000 * i, static_cast<std::uint32_t>(i)));
            cursors_.push_back(0);
        }
    }

    std::size_t render(std::span<float> out) override {
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t i = 0; i < k_layers; ++i) {
            const std::vector<float> &layer = layers_[i];
            std::size_t &cursor = cursors_[i];
            for (std::size_t done = 0; done < out.size();) {
                const std::size_t run = std::min(out.size() - done, layer.size() - cursor);
                for (std::size_t j = 0; j < run; ++j) {
                    out[done + j] += layer[cursor + j];
                }
                done += run;
                cursor = (cursor + run) % layer.size();
            }
        }
        return out.size() / 2;
    }
    void seek(double) override {}

private:
    std::vector<std::vector<float>> layers_;
    std::vector<std::size_t> cursors_;
};

void run(benchmark::State &state, float speed, float other_speed) {
    auto output = std::make_shared<VirtualOutput>();
    SoundSystem sound = SoundSystem::open_virtual(output);
    PlaybackHandle handle = std::move(sound.connect()).value();
    handle.set_speed(speed);
    handle.append(std::make_unique<EightLayers>());
    std::vector<float> period(2 * k_period_frames);
    bool other = false;
    for (auto _ : state) {
        if (speed != other_speed) {
            other = !other;
            handle.set_speed(other ? other_speed : speed);
        }
        output->pull(period);
        benchmark::DoNotOptimize(period.data());
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(state.iterations() * k_period_frames);
    state.counters["x_real_time"] =
        benchmark::Counter(frames / tunelet::base::k_sample_rate, benchmark::Counter::kIsRate);
}

void BM_OutputEightLayers(benchmark::State &state) {
    const float speed = static_cast<float>(state.range(0)) / 100.0f;
    run(state, speed, speed);
}
BENCHMARK(BM_OutputEightLayers)->ArgName("speed_percent")->Arg(100)->Arg(150);

// The worst case of speed changes: a new speed above 1 every period, each of which makes the
// converter rebuild its table.
void BM_OutputEightLayersSpeedChangingEveryPeriod(benchmark::State &state) {
    run(state, 1.4f, 1.5f);
}
BENCHMARK(BM_OutputEightLayersSpeedChangingEveryPeriod);

} // namespace
