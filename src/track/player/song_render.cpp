#include "track/player/song_render.hpp"

#include "base/audio_format.hpp"
#include "track/player/layer_lookup.hpp"
#include "track/player/render_limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tunelet::track::player {

Result<std::vector<const song::Layer *>, PlayerError> resolve_layers(const DocumentBank &bank,
                                                                     const song::Song &song) {
    std::vector<const song::Layer *> layers;
    layers.reserve(song.layers.size());
    for (const std::string &name : song.layers) {
        const song::Layer *layer = bank.layer(name);
        if (layer == nullptr) {
            return unexpected(PlayerError{PlayerError::UnknownLayer{name}});
        }
        layers.push_back(layer);
    }
    return layers;
}

RenderLimits RenderLimits::for_machine() {
    RenderLimits limits;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    limits.max_buffer_bytes =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size)
            : std::numeric_limits<std::uint64_t>::max();
    return limits;
}

namespace {

// Runs `work(i)` for every i below `count` on at most as many threads as the machine has cores,
// the caller's among them. `work` returns false to stop: no index is handed out after that.
// Indices go out in order, so the indices done always form a prefix.
void run_on_pool(std::size_t count, const std::function<bool(std::size_t)> &work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const auto worker = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) {
                return;
            }
            if (!work(i)) {
                stop.store(true, std::memory_order_relaxed);
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, std::max<std::size_t>(count, 1)) - 1;
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t) {
            threads.emplace_back(worker);
        }
    } catch (const std::exception &) {
        // Fewer threads than asked for (the process may be out of them): the caller and the
        // threads that did start do the work between them.
    }
    worker();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// Runs one layer's job, turning an allocation failure into an error that names the layer.
template <class T, class Job> Result<T, PlayerError> guarded(const song::Layer &layer, Job &&job) {
    try {
        return job();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return unexpected(PlayerError{PlayerError::OutOfMemory{layer.name}});
}

using PlanSlots = std::vector<std::optional<Result<LayerPlan, PlayerError>>>;

// Every layer planned on the pool by `plan_one(i)`; planning stops early once a layer fails or
// the song's note totals pass their limits, so that an absurd song is not even measured whole.
template <class PlanOne>
PlanSlots plan_layers(std::span<const song::Layer *const> layers, const RenderLimits &limits,
                      PlanOne plan_one) {
    PlanSlots plans(layers.size());
    std::atomic<std::uint64_t> note_frames{0};
    std::atomic<std::size_t> placed{0};
    run_on_pool(layers.size(), [&](std::size_t i) {
        auto &slot = plans[i].emplace(guarded<LayerPlan>(*layers[i], [&] { return plan_one(i); }));
        if (!slot) {
            return false;
        }
        // One layer alone may pass a limit (and its count be near the integer's range).
        if (slot->note_frames > limits.max_note_frames) {
            return false;
        }
        const std::uint64_t frames = note_frames.fetch_add(slot->note_frames) + slot->note_frames;
        const std::size_t items = placed.fetch_add(slot->placed) + slot->placed;
        return frames <= limits.max_note_frames && items <= limits.max_placed_items;
    });
    return plans;
}

// The first error in song order: a layer's own, or the song's limits passed at that layer; then
// the memory the buffers and samples would take together.
Result<void, PlayerError> check_plans(std::string_view song, const PlanSlots &plans,
                                      std::span<const song::Layer *const> layers,
                                      const RenderLimits &limits, std::uint64_t sample_bytes) {
    std::uint64_t note_frames = 0;
    std::size_t placed = 0;
    std::uint64_t bytes = sample_bytes;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i]) {
            break; // never reached: planning stops only after a failure or a passed limit
        }
        const auto &plan = *plans[i];
        if (!plan) {
            return unexpected(plan.error());
        }
        placed += plan->placed;
        if (placed > limits.max_placed_items) {
            return unexpected(PlayerError{PlayerError::SongTooManyNotes{
                std::string(song), layers[i]->name, limits.max_placed_items}});
        }
        note_frames = base::saturating_add(note_frames, plan->note_frames);
        if (note_frames > limits.max_note_frames) {
            return unexpected(PlayerError{PlayerError::SongTooMuchWork{
                std::string(song), layers[i]->name, limits.max_note_frames}});
        }
        bytes = base::saturating_add(bytes, plan->frames * 2 * sizeof(float));
    }
    if (bytes > limits.max_buffer_bytes) {
        return unexpected(PlayerError{
            PlayerError::SongTooLarge{std::string(song), bytes, limits.max_buffer_bytes}});
    }
    return {};
}

bool is_limit(const PlayerError &error) {
    return std::holds_alternative<PlayerError::LayerTooLong>(error.kind) ||
           std::holds_alternative<PlayerError::LayerTooLarge>(error.kind) ||
           std::holds_alternative<PlayerError::SongTooLarge>(error.kind) ||
           std::holds_alternative<PlayerError::SongTooManyNotes>(error.kind) ||
           std::holds_alternative<PlayerError::SongTooMuchWork>(error.kind);
}

} // namespace

Result<std::vector<LayerRenderer>, PlayerError>
plan_song(std::span<const song::Layer *const> layers, const DocumentBank &bank,
          const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
          std::string_view song, const RenderLimits &limits, SampleCache &samples) {
    std::vector<std::optional<LayerRenderer>> renderers(layers.size());
    const PlanSlots plans = plan_layers(layers, limits, [&](std::size_t i) {
        return renderers[i].emplace(*layers[i], bank, base_dir, tempo, samples).plan();
    });
    if (auto checked = check_plans(song, plans, layers, limits, samples.bytes()); !checked) {
        return unexpected(std::move(checked).error());
    }
    // Every layer has been planned: planning stops early only on a failure, and there is none.
    std::vector<LayerRenderer> planned;
    planned.reserve(layers.size());
    for (auto &renderer : renderers) {
        planned.push_back(std::move(*renderer));
    }
    return planned;
}

Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_layers_threaded(std::span<const song::Layer *const> layers, const DocumentBank &bank,
                       const std::optional<std::filesystem::path> &base_dir,
                       const song::Tempo &tempo, const ParameterValues &params,
                       std::string_view song, const RenderLimits &limits) {
    // One sample cache for the song: each file is decoded once, whichever layers play it.
    SampleCache samples;
    // Nothing is rendered before the whole song is known to fit.
    auto planned = plan_song(layers, bank, base_dir, tempo, song, limits, samples);
    if (!planned) {
        return unexpected(std::move(planned).error());
    }
    // Each job writes only its own slot; the joins publish them to this thread.
    std::vector<std::optional<Result<LayerBuffer, PlayerError>>> results(layers.size());
    run_on_pool(layers.size(), [&](std::size_t i) {
        return results[i]
            .emplace(guarded<LayerBuffer>(
                *layers[i],
                [&]() -> Result<LayerBuffer, PlayerError> {
                    LayerRenderer &renderer = (*planned)[i];
                    LayerBuffer buffer(2 * static_cast<std::size_t>(renderer.frames()));
                    if (auto begun = renderer.begin(buffer.data(), params); !begun) {
                        return unexpected(std::move(begun).error());
                    }
                    if (auto done = renderer.advance(base::k_max_frames); !done) {
                        return unexpected(std::move(done).error());
                    }
                    return buffer;
                }))
            .has_value();
    });
    std::vector<std::optional<LayerBuffer>> buffers;
    buffers.reserve(layers.size());
    for (auto &result : results) {
        // Rendering stops at a failure, and every layer before it has been rendered.
        if (!*result) {
            return unexpected(std::move(*result).error());
        }
        buffers.emplace_back(std::move(**result));
    }
    return buffers;
}

Result<void, PlayerError> check_render_limits(std::span<const song::Layer *const> layers,
                                              const DocumentBank &bank,
                                              const std::optional<std::filesystem::path> &base_dir,
                                              const song::Tempo &tempo, std::string_view song,
                                              const RenderLimits &limits) {
    SampleCache samples;
    const PlanSlots plans = plan_layers(layers, limits, [&](std::size_t i) {
        return plan_layer(*layers[i], bank, base_dir, tempo, samples, false);
    });
    auto checked = check_plans(song, plans, layers, limits, 0);
    if (!checked && is_limit(checked.error())) {
        return checked;
    }
    // Any other error is the render's to report, and the render meets it before any work.
    return {};
}

namespace {

float note_end(const song::Note &note) {
    return note.duration() + note.start;
}

// The largest note end of a motif, NaN ends ignored; 0 for a motif without notes.
float motif_end(const song::Motif &motif) {
    if (motif.notes.empty()) {
        return 0.0f;
    }
    float end = std::numeric_limits<float>::quiet_NaN();
    for (const song::Note &note : motif.notes) {
        end = std::fmax(end, note_end(note));
    }
    return end;
}

// Content ends of layers, walked with an explicit stack because subtrack chains may be
// thousands of layers deep. A layer whose walk met no subtrack on the chain has an end that
// does not depend on the chain (it is on no cycle), so it is measured once; only documents with
// cycles, which no render accepts, walk anything twice, and they stop at `k_max_length_visits`.
class LengthMeasure {
public:
    explicit LengthMeasure(const DocumentBank &bank) : bank_(bank), lookup_(bank) {}

    float content_end(const song::Layer &top) {
        std::vector<Frame> stack;
        stack.push_back(Frame{&top, nullptr, own_end(top)});
        while (true) {
            Frame &frame = stack.back();
            if (frame.next_subtrack == frame.layer->subtracks.size()) {
                const Frame done = frame;
                stack.pop_back();
                if (done.clean) {
                    clean_ends_.emplace(done.layer, done.end);
                }
                if (done.instance == nullptr) {
                    return done.end;
                }
                chain_.erase(done.instance->name);
                Frame &parent = stack.back();
                parent.end = std::fmax(parent.end, done.end + done.instance->start);
                parent.clean = parent.clean && done.clean;
                continue;
            }
            const song::SubtrackInstance &instance = frame.layer->subtracks[frame.next_subtrack++];
            const song::Layer *layer = lookup_.find(instance.name);
            if (layer == nullptr) {
                continue;
            }
            if (chain_.contains(instance.name)) {
                frame.clean = false;
                continue;
            }
            if (const auto known = clean_ends_.find(layer); known != clean_ends_.end()) {
                frame.end = std::fmax(frame.end, known->second + instance.start);
                continue;
            }
            if (visits_ == k_max_length_visits) {
                frame.clean = false;
                continue;
            }
            ++visits_;
            chain_.insert(instance.name);
            stack.push_back(Frame{layer, &instance, own_end(*layer)});
        }
    }

private:
    struct Frame {
        const song::Layer *layer;
        const song::SubtrackInstance *instance; // none for the layer measured
        float end;
        std::size_t next_subtrack = 0;
        bool clean = true;
    };

    // Own notes and motif instances, from 0.
    float own_end(const song::Layer &layer) const {
        float end = 0.0f;
        for (const song::Note &note : layer.notes) {
            end = std::fmax(end, note_end(note));
        }
        for (const song::MotifInstance &instance : layer.motifs) {
            const song::Motif *motif = bank_.motif(instance.name);
            end = std::fmax(end, (motif == nullptr ? 0.0f : motif_end(*motif)) + instance.start);
        }
        return end;
    }

    const DocumentBank &bank_;
    LayerLookup lookup_;
    std::unordered_set<std::string_view> chain_;
    std::unordered_map<const song::Layer *, float> clean_ends_;
    std::size_t visits_ = 0;
};

} // namespace

float song_length(const DocumentBank &bank, const song::Song &song,
                  std::span<const song::Layer *const> layers) {
    if (song.length) {
        return *song.length;
    }
    LengthMeasure measure(bank);
    float length = 0.0f;
    for (const song::Layer *layer : layers) {
        length = std::fmax(length, measure.content_end(*layer));
    }
    return length;
}

std::uint64_t song_end_frame(const song::Tempo &tempo, float beats) {
    return base::frames_from_seconds(std::fmax(tempo.seconds_at(beats), 0.0f));
}

} // namespace tunelet::track::player
