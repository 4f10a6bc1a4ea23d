#include "track/player/song_render.hpp"

#include "base/audio_format.hpp"
#include "track/player/layer_lookup.hpp"
#include "track/player/render_limits.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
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

Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_layers_threaded(std::span<const song::Layer *const> layers, const DocumentBank &bank,
                       const std::optional<std::filesystem::path> &base_dir,
                       const song::Tempo &tempo, const ParameterValues &params) {
    // Each thread writes only its own slot; the joins below publish them to this thread.
    std::vector<std::optional<Result<LayerBuffer, PlayerError>>> results(layers.size());
    std::vector<std::thread> threads;
    threads.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        try {
            threads.emplace_back([&, i] {
                results[i].emplace(render_layer_buffer(*layers[i], bank, base_dir, tempo, params));
            });
        } catch (const std::system_error &) {
            // The threads already running hold references into this frame: there is no way
            // back from here.
            std::fputs("tunelet: could not start a render thread\n", stderr);
            std::abort();
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<std::optional<LayerBuffer>> buffers;
    buffers.reserve(layers.size());
    for (auto &result : results) {
        if (!*result) {
            return unexpected(std::move(*result).error());
        }
        buffers.emplace_back(std::move(**result));
    }
    return buffers;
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
