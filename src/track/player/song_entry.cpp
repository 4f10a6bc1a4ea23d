/*
 * Prepares a song for playback and wires its rendered layers into a mixer. set_up_song looks up
 * the song, resolves its layers and derives the length, tempo, effective parameters and mix
 * bounds; render_song renders the layers from that setup, and build_song_mix turns the buffers
 * into mixer layers with start cursors, loop starts and initial volumes. check_document_limits
 * runs the same setup for each distinct song name and checks its render limits without rendering.
 * Parameter overrides win over song parameters, both in the effective set and in volume bindings.
 */
#include "track/player/song_entry.hpp"

#include "base/audio_format.hpp"
#include "track/player/song_render.hpp"
#include "track/player/timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tunelet::track::player {

namespace {

// The smallest span the time formula divides by: 2^-23.
constexpr float k_min_span = 1.0f / 8388608.0f;

// Where a layer's cursor starts for sample index `cursor` of the song.
std::uint64_t start_cursor(const mixer::MixerLayer &layer, std::uint64_t cursor) {
    const std::uint64_t length = layer.samples.size();
    // Example: length 1000, loop_start 200, cursor 1500 gives 200 + 500 % 800 = 700. Requiring
    // loop_start below length keeps the modulus nonzero.
    if (layer.looping && length <= cursor && layer.loop_start < length) {
        cursor = layer.loop_start + (cursor - length) % (length - layer.loop_start);
    }
    // A cursor past the end of a layer that does not wrap sits at its end.
    return std::min(cursor, length);
}

const float *find_value(const ParameterValues &values, const std::string &name) {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

} // namespace

// Bpm is at least 1, the ratio at least 0.001 and the span at least k_min_span, so the time
// formula never divides by zero.
song::Tempo build_tempo(const song::Song &song, std::optional<float> bpm_override, float length) {
    // fmax takes the bound in place of a NaN.
    return song::Tempo{
        .bpm = std::fmax(bpm_override.value_or(song.bpm), 1.0f),
        .ratio = std::fmax(song.tempo_ratio, 0.001f),
        .span = std::fmax(length, k_min_span),
    };
}

ParameterValues effective_params(const ParameterValues &song_params,
                                 const ParameterValues &overrides) {
    ParameterValues values = song_params;
    for (const auto &[name, value] : overrides) {
        // insert_or_assign lets an override replace a song parameter of the same name.
        values.insert_or_assign(name, value);
    }
    return values;
}

float eval_volume_binding(const song::VolumeBinding &binding, const ParameterValues &overrides,
                          const ParameterValues &params) {
    // An override is looked up before the parameters; a name found in neither counts as 0, which
    // silences the layer.
    const float *value = find_value(overrides, binding.param);
    if (value == nullptr) {
        value = find_value(params, binding.param);
    }
    // A NaN product is silence too: the mix would otherwise carry it into every sample.
    return std::fmax((value == nullptr ? 0.0f : *value) * binding.scale, 0.0f);
}

std::vector<std::optional<mixer::LayerPcm>>
whole_buffers(std::vector<std::optional<LayerBuffer>> buffers) {
    std::vector<std::optional<mixer::LayerPcm>> pcm;
    pcm.reserve(buffers.size());
    for (auto &buffer : buffers) {
        if (buffer) {
            // A layer without a buffer stays an empty optional, so indexes keep matching the
            // song's layers.
            pcm.emplace_back(mixer::LayerPcm(std::move(*buffer)));
        } else {
            pcm.emplace_back();
        }
    }
    return pcm;
}

MixerBuild build_mixer_from(std::span<const song::Layer *const> layers,
                            const ParameterValues &params,
                            std::vector<std::optional<mixer::LayerPcm>> buffers,
                            const song::Tempo &tempo, std::uint64_t start_frame,
                            const ParameterValues &overrides) {
    MixerBuild build;
    build.slots.reserve(layers.size());
    const std::uint64_t cursor = base::sample_index(start_frame);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // A buffer list shorter than the layers leaves the remaining layers without audio.
        std::optional<mixer::LayerPcm> *buffer = i < buffers.size() ? &buffers[i] : nullptr;
        if (buffer == nullptr || !buffer->has_value() || (*buffer)->empty()) {
            // slots keeps one entry per song layer; it is empty for a layer with no audio and
            // otherwise holds that layer's index in build.layers.
            build.slots.emplace_back();
            continue;
        }
        const song::Layer &layer = *layers[i];
        mixer::MixerLayer mixer_layer;
        mixer_layer.samples = std::move(**buffer);
        const std::uint64_t length = mixer_layer.samples.size();
        if (layer.loop) {
            mixer_layer.looping = true;
            // A negative or NaN loop_skip counts as 0; clamping to length puts a skip past the end
            // at the end of the audio.
            mixer_layer.loop_start = std::min(
                base::sample_index(frame_at(tempo, std::fmax(layer.loop_skip, 0.0f))), length);
        }
        // Computed after looping and loop_start are set, since start_cursor wraps only looping
        // layers.
        mixer_layer.cursor = start_cursor(mixer_layer, cursor);

        build.slots.emplace_back(build.layers.size());
        build.layers.push_back(std::move(mixer_layer));
        build.initial_volumes.push_back(
            layer.volume_binding ? eval_volume_binding(*layer.volume_binding, overrides, params)
                                 : layer.volume);
    }
    return build;
}

bool loops_in_mix(const song::Song &song, std::string_view name, float length) {
    // The mixer loops the song itself only for exactly one jump that has no condition, keeps the
    // tempo, skips to a point before the end and targets this same song.
    return song.jumps.size() == 1 && !song.jumps.front().condition &&
           std::holds_alternative<song::JumpTempo::Keep>(song.jumps.front().tempo.kind) &&
           song.jumps.front().skip < length && song.jumps.front().target == name;
}

MixBounds mix_bounds(const song::Song &song, std::string_view name, const song::Tempo &tempo,
                     float length) {
    MixBounds bounds;
    bounds.end_frame = song_end_frame(tempo, length);
    if (loops_in_mix(song, name, length)) {
        // The loop runs from the skip, converted to frames and floored at 0, up to the song's end
        // frame.
        bounds.loop_region = mixer::LoopRegion{
            frame_at(tempo, std::fmax(song.jumps.front().skip, 0.0f)), bounds.end_frame};
    } else {
        // Without an in-mix loop, the end of the song is where playback hands off.
        bounds.handoff_at = bounds.end_frame;
    }
    return bounds;
}

Result<SongSetup, PlayerError> set_up_song(const DocumentBank &bank, std::string_view name,
                                           std::optional<float> bpm_override,
                                           const ParameterValues &overrides) {
    SongSetup setup;
    setup.name = std::string(name);
    setup.song = bank.sections().songs.find(name);
    if (setup.song == nullptr) {
        return unexpected(PlayerError{PlayerError::UnknownSong{setup.name}});
    }
    auto layers = resolve_layers(bank, *setup.song);
    if (!layers) {
        return unexpected(std::move(layers).error());
    }
    setup.layers = std::move(*layers);
    // The length comes before the tempo, whose span is built from it.
    setup.length = song_length(bank, *setup.song, setup.layers);
    setup.tempo = build_tempo(*setup.song, bpm_override, setup.length);
    setup.params = effective_params(setup.song->params, overrides);
    setup.bounds = mix_bounds(*setup.song, name, setup.tempo, setup.length);
    return setup;
}

Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_song(const SongSetup &setup, const DocumentBank &bank,
            const std::optional<std::filesystem::path> &base_dir, const RenderLimits &limits) {
    return render_layers_threaded(setup.layers, bank, base_dir, setup.tempo, setup.params,
                                  setup.name, limits);
}

Result<void, PlayerError> check_song_limits(const DocumentBank &bank, std::string_view name,
                                            const std::optional<std::filesystem::path> &base_dir,
                                            const RenderLimits &limits) {
    auto setup = set_up_song(bank, name, std::nullopt, {});
    if (!setup) {
        return {}; // not a limit: entering the song reports it
    }
    return check_render_limits(setup->layers, bank, base_dir, setup->tempo, setup->name, limits);
}

Result<void, PlayerError>
check_document_limits(const multisong::TrackSections &sections,
                      const std::optional<std::filesystem::path> &base_dir,
                      const RenderLimits &limits) {
    const DocumentBank bank(sections);
    std::unordered_set<std::string_view> seen;
    for (const auto &item : sections.songs.items) {
        // A lookup takes the first song of a name: later ones never play.
        if (!seen.insert(item.name).second) {
            continue;
        }
        if (auto checked = check_song_limits(bank, item.name, base_dir, limits); !checked) {
            return checked;
        }
    }
    return {};
}

SongMix build_song_mix(const SongSetup &setup, std::vector<std::optional<mixer::LayerPcm>> buffers,
                       std::uint64_t start_frame, const ParameterValues &overrides,
                       float master_volume, bool silent_start) {
    MixerBuild build = build_mixer_from(setup.layers, setup.params, std::move(buffers), setup.tempo,
                                        start_frame, overrides);
    SongMix song_mix;
    song_mix.slots = std::move(build.slots);
    song_mix.volumes = std::move(build.initial_volumes);
    // With no layer holding audio, slots and volumes are still returned but nothing is wired.
    if (build.layers.empty()) {
        return song_mix;
    }
    mixer::MixPlan plan;
    plan.layers = std::move(build.layers);
    plan.target_volumes =
        silent_start ? std::vector<float>(song_mix.volumes.size(), 0.0f) : song_mix.volumes;
    plan.master_volume = master_volume;
    // The plan holds whenever there is no loop region, that is, whenever the song hands off at its
    // end.
    plan.hold = !setup.bounds.loop_region.has_value();
    plan.start_frame = start_frame;
    plan.loop_region = setup.bounds.loop_region;
    plan.handoff_at = setup.bounds.handoff_at;
    song_mix.wired = mixer::wire_mix(std::move(plan));
    return song_mix;
}

} // namespace tunelet::track::player
