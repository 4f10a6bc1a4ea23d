// The song player's side of live playback on the virtual output: the cost of one `update` while
// a song plays (no song being entered), with its longest call; the time from loading a document
// to its first frame at the output, for the reference at 1, 2, 4 and 8 minutes (its tempo
// scaled), with the stalls of its first seconds played in real time; and the gap at the
// hand-off of an end jump to the 8-minute version.

#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"
#include "track/player/song_player.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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

// The reference document with its song `minutes` long (its tempo scaled from 120 bpm for 2
// minutes), and `extra` appended; written to a file of its own.
std::filesystem::path scaled_reference(int minutes, const std::string &extra = {}) {
    std::ifstream in(k_reference);
    std::stringstream text;
    text << in.rdbuf();
    std::string document = text.str();
    const std::string tempo = "@tempo 120";
    document.replace(document.find(tempo), tempo.size(), "@tempo " + std::to_string(240 / minutes));
    document += extra;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tunelet-bench-" + std::to_string(::getpid()) + "-" + std::to_string(minutes) + ".track");
    std::ofstream(path) << document;
    return path;
}

// From `play_path_with` (load, plan, the start of the render) to the first frame of music
// pulled from the output, streaming as live playback does. Then two seconds are played at the
// pace of real time, counting the mix's stalls.
void BM_TimeToFirstFrame(benchmark::State &state) {
    const auto minutes = static_cast<int>(state.range(0));
    const std::filesystem::path path = scaled_reference(minutes);
    std::vector<float> block(2 * 512);
    std::uint64_t stalls = 0;
    for (auto _ : state) {
        auto output = std::make_shared<system::VirtualOutput>();
        system::SoundSystem sound = system::SoundSystem::open_virtual(output);
        track::player::SongPlayer player;
        player.set_streaming(true);
        benchmark::DoNotOptimize(player.play_path_with(sound, path, false));
        while (player.shared() && player.shared()->frames() == 0) {
            output->pull(block);
        }
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int period = 1; period <= 2 * 44'100 / 512; ++period) {
            output->pull(block);
            std::this_thread::sleep_until(start + period * std::chrono::microseconds(11'610));
        }
        stalls += player.shared() ? player.shared()->stalls() : 0;
        player.stop();
        track::player::wait_for_background_renders();
        state.ResumeTiming();
    }
    state.counters["stalls"] = static_cast<double>(stalls);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TimeToFirstFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A two-second song whose end jump goes to the 8-minute reference (about 4 s to render whole),
// played at the pace of real time with an update every 512 frames: the frames of silence at the
// hand-off, both the old mix's past its end frame and the new mix's stalls.
void BM_HandoffGap(benchmark::State &state) {
    const std::filesystem::path path = scaled_reference(
        8, "\n# Songs\n## intro\n@tempo 120\n@length 4\n@layer intro_tone\n@jump reference\n"
           "# Layers\n## intro_tone\nsine 0 0 4\n");
    constexpr std::uint64_t k_intro_end = 2 * 44'100;
    std::vector<float> block(2 * 512);
    double gap = 0.0;
    for (auto _ : state) {
        auto output = std::make_shared<system::VirtualOutput>();
        system::SoundSystem sound = system::SoundSystem::open_virtual(output);
        track::player::SongPlayer player;
        player.set_streaming(true);
        auto program = track::multisong::SongProgram::load(path, false);
        if (!program) {
            state.SkipWithError("the hand-off document does not load");
            return;
        }
        program->entry = "intro";
        if (!player.play(sound, std::move(*program)) || !player.shared()) {
            state.SkipWithError("the intro does not play");
            return;
        }
        const std::shared_ptr<track::mixer::SharedMix> intro = player.shared();
        const auto start = std::chrono::steady_clock::now();
        // Through the hand-off and one second of the new song.
        for (int period = 1; period <= 3 * 44'100 / 512; ++period) {
            output->pull(block);
            static_cast<void>(player.update(sound));
            std::this_thread::sleep_until(start + period * std::chrono::microseconds(11'610));
        }
        const bool switched = player.playback() && player.playback()->song == "reference";
        gap += switched ? static_cast<double>(intro->frames() - k_intro_end) +
                              static_cast<double>(player.shared()->stalled_frames())
                        : 1e9;
        player.stop();
        track::player::wait_for_background_renders();
    }
    state.counters["gap_frames"] = gap / static_cast<double>(state.iterations());
    std::filesystem::remove(path);
}
BENCHMARK(BM_HandoffGap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
