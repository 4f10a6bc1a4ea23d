/*
 * Renders a planned song's layers a step at a time into per-layer PCM stores on detached threads,
 * so readers can use early frames before the song is complete. `start` plans the whole song, which
 * refuses a song past its limits, then allocates and begins each layer's store and renderer before
 * starting workers. Each worker repeatedly claims the layer furthest behind under the state mutex,
 * passes the step gate, advances it outside the lock, then records the result and wakes waiters on
 * `changed`. A process-wide count of running workers lets `wait_for_background_renders` block
 * until every detached thread has ended.
 */
#include "track/player/song_stream.hpp"

#include "base/audio_format.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/samples.hpp"
#include "track/player/song_render.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

namespace tunelet::track::player {

namespace {

// A render step takes a layer this much further (about 0.37 s of audio, a few milliseconds of
// work): short enough that every layer gets its first frames at once and the layers stay level,
// long enough that handing layers between threads costs nothing measurable.
constexpr std::uint64_t k_step_frames = 16384;

// The renders still running, so that the end of a process can wait for them: a render reads
// tables that live as long as the program does.
struct BackgroundRenders {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
};

BackgroundRenders &background_renders() {
    // Never destroyed: a render that outlives main still finds it.
    static auto *renders = new BackgroundRenders;
    return *renders;
}

struct StepGate {
    std::mutex mutex;
    std::condition_variable opened;
    // Empty lets every step through; a number is how many steps may still pass, and at 0 each
    // worker blocks in `pass_gate` until `gate_steps` changes it.
    std::optional<std::uint64_t> allowed;
};

StepGate &step_gate() {
    static auto *gate = new StepGate;
    return *gate;
}

void pass_gate() {
    StepGate &gate = step_gate();
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return !gate.allowed || *gate.allowed > 0; });
    if (gate.allowed) {
        // Each step that passes a numbered gate uses up one of its allowance.
        --*gate.allowed;
    }
}

} // namespace

void wait_for_background_renders() {
    BackgroundRenders &renders = background_renders();
    std::unique_lock lock(renders.mutex);
    renders.idle.wait(lock, [&] { return renders.running == 0; });
}

// Each worker owns one of these through the shared pointer its thread captures, so the count falls
// only when that thread's closure is destroyed.
BackgroundRender::BackgroundRender() {
    const std::lock_guard lock(background_renders().mutex);
    ++background_renders().running;
}

BackgroundRender::~BackgroundRender() {
    BackgroundRenders &renders = background_renders();
    const std::lock_guard lock(renders.mutex);
    // Only the last render to leave wakes the waiters, whose predicate needs a count of 0.
    if (--renders.running == 0) {
        renders.idle.notify_all();
    }
}

void SongStream::gate_steps(std::optional<std::uint64_t> steps) {
    StepGate &gate = step_gate();
    const std::lock_guard lock(gate.mutex);
    gate.allowed = steps;
    // Blocked workers recheck the new allowance; lowering it does not stop a step that has already
    // passed.
    gate.opened.notify_all();
}

struct SongStream::State {
    State(std::shared_ptr<const void> keep, const multisong::TrackSections &sections,
          const SongSetup &song, std::optional<std::filesystem::path> dir)
        : keep_alive(std::move(keep)), bank(sections), setup(song), base_dir(std::move(dir)) {}

    struct Layer {
        std::optional<LayerRenderer> renderer;
        std::shared_ptr<mixer::PcmStore> store;
        // Frames final from the front.
        std::uint64_t ready = 0;
        // Set while a worker advances this layer outside the lock, so `take_step` never hands the
        // same renderer to two threads.
        bool claimed = false;
        // No further steps: finished, failed, cancelled after a step, or empty from the start.
        bool done = false;
    };

    // Whether every layer is final up to `frame`; with the lock held.
    bool ready_to(std::uint64_t frame) const {
        return std::all_of(layers.begin(), layers.end(), [&](const Layer &layer) {
            // The min lets a frame past a layer's end ask only for the whole layer; e.g.
            // `wait_finished` passes `k_max_frames`.
            return layer.done || layer.ready >= std::min(frame, layer.renderer->frames());
        });
    }
    bool all_rendered() const {
        return std::all_of(layers.begin(), layers.end(), [](const Layer &layer) {
            return layer.ready >= layer.renderer->frames();
        });
    }

    // The layer furthest behind that no thread is rendering; none when there is nothing to do.
    std::optional<std::size_t> take_step() {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const Layer &layer = layers[i];
            // Ties keep the lower index: with ready frames 0, 16384 and 0, layer 0 is taken.
            if (!layer.claimed && !layer.done && (!best || layer.ready < layers[*best].ready)) {
                best = i;
            }
        }
        if (best) {
            layers[*best].claimed = true;
        }
        return best;
    }

    // After a step, or a failure (the layer's first error; the first layer in song order wins).
    void finish_step(std::size_t index, Result<std::uint64_t, PlayerError> result) {
        Layer &layer = layers[index];
        layer.claimed = false;
        if (!result) {
            // Failures can arrive in any order, so the lowest index is kept, not the earliest.
            if (!error || index < error_index) {
                error = std::move(result).error();
                error_index = index;
            }
            layer.done = true;
        } else {
            layer.ready = *result;
            // The store holds two values per frame, as it was sized in `start`.
            layer.store->publish(2 * layer.ready);
            // Once cancelled, a layer is done after its current step, so `ready_to` stops waiting
            // on it.
            layer.done = layer.renderer->finished() || cancelled;
        }
        changed.notify_all();
    }

    std::shared_ptr<const void> keep_alive;
    DocumentBank bank;
    SongSetup setup;
    std::optional<std::filesystem::path> base_dir;
    // Filled by `plan_song` and shared by every layer's renderer.
    SampleCache samples;
    std::vector<Layer> layers;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<PlayerError> error;
    std::size_t error_index = 0;
    bool cancelled = false;
};

namespace {

// Returns when the stream is cancelled or no unclaimed, unfinished layer is left; a layer can be
// claimed again after each step.
void render_steps(const std::shared_ptr<SongStream::State> &state) {
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard lock(state->mutex);
            if (state->cancelled) {
                return;
            }
            const auto taken = state->take_step();
            if (!taken) {
                return;
            }
            index = *taken;
        }
        // The gate is passed after claiming and outside the state lock, so a gated worker keeps
        // its claim and blocks no readers.
        pass_gate();
        auto &layer = state->layers[index];
        std::optional<Result<std::uint64_t, PlayerError>> result;
        try {
            result.emplace(layer.renderer->advance(layer.ready + k_step_frames));
        } catch (const std::bad_alloc &) {
        } catch (const std::length_error &) {
        }
        // An allocation failure becomes an error naming the layer, like any other failed step.
        if (!result) {
            result.emplace(unexpected(
                PlayerError{PlayerError::OutOfMemory{state->setup.layers[index]->name}}));
        }
        const std::lock_guard lock(state->mutex);
        state->finish_step(index, std::move(*result));
    }
}

// Starts one detached render thread; false when none could be started.
bool start_worker(const std::shared_ptr<SongStream::State> &state) {
    try {
        auto counted = std::make_shared<BackgroundRender>();
        // The thread holds its own reference to the state, so rendering continues after the stream
        // is released.
        std::thread([state, counted] { render_steps(state); }).detach();
        return true;
    } catch (const std::exception &) {
        // Covers a failure to allocate the counter or to create the thread.
        return false;
    }
}

} // namespace

Result<std::shared_ptr<SongStream>, PlayerError>
SongStream::start(std::shared_ptr<const void> keep_alive, const multisong::TrackSections &sections,
                  const SongSetup &setup, std::optional<std::filesystem::path> base_dir,
                  const RenderLimits &limits) {
    auto state =
        std::make_shared<State>(std::move(keep_alive), sections, setup, std::move(base_dir));
    auto planned = plan_song(state->setup.layers, state->bank, state->base_dir, state->setup.tempo,
                             state->setup.name, limits, state->samples);
    if (!planned) {
        return unexpected(std::move(planned).error());
    }
    state->layers.resize(planned->size());
    for (std::size_t i = 0; i < planned->size(); ++i) {
        State::Layer &layer = state->layers[i];
        layer.renderer.emplace(std::move((*planned)[i]));
        try {
            // Two values per frame; a failed allocation names the layer.
            layer.store = mixer::PcmStore::zeroed(2 * layer.renderer->frames());
        } catch (const std::bad_alloc &) {
            return unexpected(PlayerError{PlayerError::OutOfMemory{state->setup.layers[i]->name}});
        }
        if (auto begun = layer.renderer->begin(layer.store->data(), state->setup.params, true);
            !begun) {
            return unexpected(std::move(begun).error());
        }
        // A zero-frame layer needs no steps and starts no worker.
        layer.done = layer.renderer->frames() == 0;
    }
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const auto busy = static_cast<std::size_t>(std::count_if(
        state->layers.begin(), state->layers.end(), [](const State::Layer &l) { return !l.done; }));
    std::size_t started = 0;
    // One worker per unfinished layer, up to the core count: with 8 cores and 3 busy layers, 3
    // threads.
    for (std::size_t t = 0; t < std::min(cores, busy); ++t) {
        started += start_worker(state) ? 1 : 0;
    }
    // This call returns only when every layer is done, because no other thread can have claimed
    // one.
    if (busy > 0 && started == 0) {
        // No thread to spare (the process may be out of them): the song renders here, whole.
        render_steps(state);
    }
    return std::shared_ptr<SongStream>(new SongStream(std::move(state)));
}

SongStream::~SongStream() = default;

std::vector<std::optional<mixer::LayerPcm>> SongStream::buffers() const {
    std::vector<std::optional<mixer::LayerPcm>> buffers;
    buffers.reserve(state_->layers.size());
    for (const State::Layer &layer : state_->layers) {
        // Each buffer shares the layer's store, so it sees frames as they are published.
        buffers.emplace_back(mixer::LayerPcm(layer.store));
    }
    return buffers;
}

Result<void, PlayerError> SongStream::wait_ready(std::uint64_t frame) {
    std::unique_lock lock(state_->mutex);
    // A cancelled stream returns success here even though the frames asked for may not be final.
    state_->changed.wait(
        lock, [&] { return state_->error || state_->cancelled || state_->ready_to(frame); });
    if (state_->error) {
        return unexpected(*state_->error);
    }
    return {};
}

Result<void, PlayerError> SongStream::wait_finished() {
    // The min in `ready_to` turns `k_max_frames` into each layer's own end.
    return wait_ready(base::k_max_frames);
}

bool SongStream::ready(std::uint64_t frame) const {
    const std::lock_guard lock(state_->mutex);
    return state_->error || state_->cancelled || state_->ready_to(frame);
}

bool SongStream::finished() const {
    const std::lock_guard lock(state_->mutex);
    // Counts final frames rather than `done`, so a failed or cancelled layer keeps this false.
    return state_->all_rendered();
}

void SongStream::cancel() {
    const std::lock_guard lock(state_->mutex);
    // Workers see this at their next claim; a step already under way still finishes and publishes.
    state_->cancelled = true;
    state_->changed.notify_all();
}

} // namespace tunelet::track::player
