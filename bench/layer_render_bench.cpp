// Layer render throughput in frames per second, and one plain sine voice rendered for ten
// minutes next to sox synthesising the same float samples in the same run.

#include "track/multisong/track_sections.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/layer_render.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace tunelet;
using track::player::DocumentBank;
using track::player::render_layer;

struct Loaded {
    track::multisong::TrackDocument document;
    explicit Loaded(const std::string &text)
        : document(*track::multisong::TrackDocument::parse_with(text, false)) {}
};

// 300 overlapping notes on a four-harmonic sound with vibrato, tremolo and a swept filter.
std::string rich_layer() {
    std::string text = R"(# Sounds
## rich
saw 0.5
sine@2 0.3
triangle@3 0.2
square@0.5 0.2
@attack 0.01 linear
@decay 0.2
@release 0.1
@vibrato 5 0.3
@tremolo 4 0.3
@filter 1200 3000 0.3
@detune 0.05
# Layers
## lead
)";
    for (int i = 0; i < 300; ++i) {
        text += "rich " + std::to_string(0.25 * i) + " " + std::to_string((i * 7) % 24) + " 0.5\n";
    }
    return text;
}

void BM_LayerRenderFourHarmonics(benchmark::State &state) {
    const Loaded loaded(rich_layer());
    const DocumentBank bank(loaded.document.sections);
    const song::Layer &layer = *bank.layer("lead");
    const song::Tempo tempo{120.0f, 1.0f, 76.0f};
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto buffer = render_layer(layer, bank, std::nullopt, tempo);
        benchmark::DoNotOptimize(buffer->data());
        frames += static_cast<std::int64_t>(buffer->size() / 2);
    }
    // Frames per second of rendering; divide by 44100 for the multiple of real time.
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_LayerRenderFourHarmonics)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The built-in sine held for 1200 beats at 120 bpm: 600 s, 26.46 million stereo frames. Each
// iteration also runs sox for the same 600 s of two-channel 32-bit floats; "ratio" is the
// render's time over sox's (below 1: faster than sox).
void BM_SineVoiceTenMinutesVersusSox(benchmark::State &state) {
    const Loaded loaded("# Layers\n## tone\nsine 0 0 1200\n");
    const DocumentBank bank(loaded.document.sections);
    const song::Layer &layer = *bank.layer("tone");
    const song::Tempo tempo{120.0f, 1.0f, 1200.0f};
    const std::filesystem::path raw = std::filesystem::temp_directory_path() /
                                      ("tunelet-bench-sox-" + std::to_string(::getpid()) + ".raw");
    const std::string sox =
        "sox -n -t f32 -r 44100 -c 2 '" + raw.string() + "' synth 600 sine 440 2>/dev/null";
    double render_seconds = 0.0;
    double sox_seconds = 0.0;
    for (auto _ : state) {
        double rendered = 0.0;
        {
            const auto start = std::chrono::steady_clock::now();
            auto buffer = render_layer(layer, bank, std::nullopt, tempo);
            benchmark::DoNotOptimize(buffer->data());
            rendered = seconds_since(start);
            if (buffer->size() != 2u * 26460000u) {
                state.SkipWithError("unexpected buffer length");
                break;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        if (std::system(sox.c_str()) != 0) {
            state.SkipWithError("sox failed or is not installed");
            break;
        }
        sox_seconds += seconds_since(start);
        render_seconds += rendered;
        state.SetIterationTime(rendered);
        if (std::filesystem::file_size(raw) != 2u * 26460000u * sizeof(float)) {
            state.SkipWithError("sox wrote another number of samples");
            break;
        }
        std::filesystem::remove(raw);
    }
    std::filesystem::remove(raw);
    state.counters["sox_s"] = benchmark::Counter(sox_seconds, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = sox_seconds > 0.0 ? render_seconds / sox_seconds : 0.0;
}
BENCHMARK(BM_SineVoiceTenMinutesVersusSox)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
