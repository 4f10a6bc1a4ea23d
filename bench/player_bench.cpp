// The song player's side of live playback on the virtual output: the cost of one `update` while
// a song plays (no song being entered), with its longest call, and the time from loading a
// document to its first frame at the output (load plus the render of the entry song).

#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"
#include "track/player/song_player.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace tunelet;

const std::filesystem::path k_reference =
    std::filesystem::path(TUNELET_BENCH_DIR) / "reference.track";

// Every update of a 50 ms tick while the reference song plays, with the frames between ticks
// pulled outside the timed region.
void BM_UpdateWhilePlaying(benchmark::State &state) {
    auto output = std::make_shared<system::VirtualOutput>();
    system::SoundSystem sound = system::SoundSystem::open_virtual(output);
    track::player::SongPlayer player;
    if (!player.play_path_with(sound, k_reference, false)) {
        state.SkipWithError("the reference document does not load");
        return;
    }
    std::vector<float> tick(2 * 2205);
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        output->pull(tick);
        if (player.shared()->frames() > 100 * 44'100) {
            static_cast<void>(player.seek(std::chrono::seconds(1)));
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(player.update(sound));
        longest = std::max(
            longest,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_us"] = longest * 1e6;
}
BENCHMARK(BM_UpdateWhilePlaying)->Iterations(2000);

// From `play_path_with` to the first frame pulled from the output.
void BM_TimeToFirstFrame(benchmark::State &state) {
    std::vector<float> frame(2);
    for (auto _ : state) {
        auto output = std::make_shared<system::VirtualOutput>();
        system::SoundSystem sound = system::SoundSystem::open_virtual(output);
        track::player::SongPlayer player;
        benchmark::DoNotOptimize(player.play_path_with(sound, k_reference, false));
        output->pull(frame);
        state.PauseTiming();
        player.stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TimeToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
