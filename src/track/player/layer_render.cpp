#include "track/player/layer_render.hpp"

#include "base/audio_format.hpp"
#include "song/instruments.hpp"
#include "synth/voice.hpp"
#include "track/player/note_curves.hpp"
#include "track/player/note_random.hpp"
#include "track/player/pitch.hpp"
#include "track/player/placed_notes.hpp"
#include "track/player/render_limits.hpp"
#include "track/player/samples.hpp"
#include "track/player/sound_resolution.hpp"
#include "track/player/timing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

namespace tunelet::track::player {

PanGains pan_gains(float pan) {
    const float centred = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    const float theta = (centred + 1.0f) * 0.7853982f;
    return {std::cos(theta), std::sin(theta)};
}

namespace {

// The zone whose range holds the pitch, else the one whose nearer bound is closest; the earlier
// zone wins ties.
const song::SampleZone &zone_for(const std::vector<song::SampleZone> &zones, float pitch) {
    for (const song::SampleZone &zone : zones) {
        if (zone.low <= pitch && pitch <= zone.high) {
            return zone;
        }
    }
    const auto distance = [pitch](const song::SampleZone &zone) {
        return std::min(std::fabs(zone.low - pitch), std::fabs(zone.high - pitch));
    };
    const song::SampleZone *best = &zones.front();
    float best_distance = distance(*best);
    for (const song::SampleZone &zone : zones) {
        const float d = distance(zone);
        if (d < best_distance) {
            best = &zone;
            best_distance = d;
        }
    }
    return *best;
}

// The replay of a sample zone for one note. Whatever the note's duration, the whole sample
// plays once.
struct SamplePart {
    SharedSample sample;
    float rate = 0.0f;
    std::uint64_t frames = 0;
    float sound_volume = 0.0f;
    song::PointList curve; // only built for mixing
};

struct SynthPart {
    std::uint64_t frames = 0;               // nominal length plus release
    std::optional<synth::VoiceSetup> setup; // only built for mixing
};

struct NotePlan {
    std::uint64_t start = 0;
    std::optional<SamplePart> sample;
    std::optional<SynthPart> synth;
};

// The first pass measures every note (and meets every error); the second builds and mixes.
enum class Pass { measure, mix };

class LayerRender {
public:
    LayerRender(const song::Layer &layer, const DocumentBank &bank,
                const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                SampleCache &samples, bool load_samples = true)
        : layer_(layer), bank_(bank), base_dir_(base_dir), tempo_(tempo),
          gains_(pan_gains(layer.pan)), samples_(samples), load_samples_(load_samples) {}

    // Flattens and measures every note (meeting every error) without rendering anything.
    Result<LayerPlan, PlayerError> plan() {
        if (auto flattened = flatten_into(notes_, layer_, bank_); !flattened) {
            return unexpected(std::move(flattened).error());
        }
        LayerPlan plan;
        plan.placed = notes_.size();
        // Where the loop cuts the layer, bounding the work of the notes that reach past it.
        const std::uint64_t cut = layer_.loop ? frame_at(tempo_, *layer_.loop) : base::k_max_frames;
        const auto worked = [cut](std::uint64_t start, std::uint64_t frames) {
            return start < cut ? std::min(frames, cut - start) : 0;
        };

        // Sized once from what the notes will write, so that a render never holds more than
        // the buffer it returns.
        std::uint64_t written_end = 0;
        std::optional<std::size_t> first_voice_note;
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            auto planned = plan_note(notes_[i], Pass::measure);
            if (!planned) {
                return unexpected(std::move(planned).error());
            }
            if (!*planned) {
                first_voice_note = first_voice_note.value_or(i);
                continue;
            }
            const NotePlan &note = **planned;
            if (note.sample) {
                written_end =
                    std::max(written_end, base::saturating_add(note.start, note.sample->frames));
                plan.note_frames =
                    base::saturating_add(plan.note_frames, worked(note.start, note.sample->frames));
            }
            if (note.synth && note.synth->frames > 0) {
                written_end =
                    std::max(written_end, base::saturating_add(note.start, note.synth->frames));
                plan.note_frames =
                    base::saturating_add(plan.note_frames, worked(note.start, note.synth->frames));
            }
        }
        if (first_voice_note) {
            return unexpected(
                PlayerError{PlayerError::VoiceSound{notes_[*first_voice_note].note.sound}});
        }
        plan.frames = layer_.loop ? cut : written_end;
        if (plan.frames > k_max_layer_frames) {
            return unexpected(PlayerError{PlayerError::LayerTooLong{layer_.name}});
        }
        planned_frames_ = plan.frames;
        return plan;
    }

    // Renders into `out` (2 * the planned frames values, all zero), after `plan`. With `params`,
    // the layer's effect chain (its errors met here) follows the notes block by block.
    Result<void, PlayerError> begin(float *out, const ParameterValues *params,
                                    bool untouched = false) {
        effects_.reset();
        if (params != nullptr) {
            auto effects = resolve_layer_effects(layer_.effects, bank_, tempo_);
            if (!effects) {
                return unexpected(std::move(effects).error());
            }
            effects_.emplace(*effects, planned_frames_, base::k_sample_rate, *params);
        }
        out_ = out;
        touched_ = untouched ? 0 : planned_frames_;
        // The notes are mixed in the order they were placed, which keeps every frame's sum in
        // that order; a frame is final once every note still to come starts after it.
        first_start_.assign(notes_.size() + 1, planned_frames_);
        for (std::size_t i = notes_.size(); i-- > 0;) {
            first_start_[i] = std::min(first_start_[i + 1], frame_at(tempo_, notes_[i].note.start));
        }
        next_note_ = 0;
        ready_ = 0;
        effects_done_ = 0;
        return {};
    }

    // Mixes notes until every frame below `until` is final (or all notes are in), then runs the
    // effects up to there. Returns the frame below which the buffer is final.
    Result<std::uint64_t, PlayerError> advance(std::uint64_t until) {
        const std::uint64_t frames = planned_frames_;
        touch(std::min(until, frames));
        for (;;) {
            render_batches(until);
            if (next_note_ == notes_.size() || first_start_[next_note_] >= until) {
                break;
            }
            // The next few notes, to be rendered side by side.
            Batch batch;
            while (batch.notes.size() < synth::Voice::k_together && next_note_ < notes_.size()) {
                const PlacedNote &placed = notes_[next_note_++];
                if (frame_at(tempo_, placed.note.start) >= frames) {
                    continue; // cut by the loop before its first frame
                }
                auto plan = plan_note(placed, Pass::mix);
                if (!plan) {
                    return unexpected(std::move(plan).error());
                }
                if (*plan && ((*plan)->sample || ((*plan)->synth && (*plan)->synth->setup))) {
                    add_to_batch(batch, std::move(**plan));
                }
            }
            if (!batch.notes.empty()) {
                // Scratch comes back from finished batches: freeing and taking memory on every
                // batch costs the render threads more than the rendering.
                if (spare_scratch_.empty()) {
                    batch.scratch.resize(synth::Voice::k_together * k_chunk_frames);
                } else {
                    batch.scratch = std::move(spare_scratch_.back());
                    spare_scratch_.pop_back();
                }
                batches_.push_back(std::move(batch));
            }
        }
        std::uint64_t final_frame = first_start_[next_note_];
        for (const Batch &batch : batches_) {
            final_frame = std::min(final_frame, batch.done);
        }
        ready_ = std::max(ready_, final_frame);
        // The final frame may lie past `until` (no note starts between them): the effects
        // write there too.
        touch(ready_);
        run_effects(ready_);
        return ready_;
    }

    bool finished() const { return next_note_ == notes_.size() && batches_.empty(); }
    std::uint64_t frames() const { return planned_frames_; }

    Result<LayerBuffer, PlayerError> run(const ParameterValues *params) {
        auto planned = plan();
        if (!planned) {
            return unexpected(std::move(planned).error());
        }
        buffer_.assign(2 * static_cast<std::size_t>(planned->frames), 0.0f);
        if (auto begun = begin(buffer_.data(), params); !begun) {
            return unexpected(std::move(begun).error());
        }
        if (auto done = advance(base::k_max_frames); !done) {
            return unexpected(std::move(done).error());
        }
        return std::move(buffer_);
    }

private:
    // None for a note of a voice sound, which this renderer cannot play.
    Result<std::optional<NotePlan>, PlayerError> plan_note(const PlacedNote &placed, Pass pass) {
        const song::Note &note = placed.note;
        auto resolved = sound_for(note.sound);
        if (!resolved) {
            return unexpected(std::move(resolved).error());
        }
        if (*resolved == nullptr) {
            return std::optional<NotePlan>{};
        }
        const song::Sound &sound = **resolved;

        const NoteRandom random = note_random(note.sound, note.pitch, note.start);
        const float detune_offset = sound.detune * random.u1;
        const float gain_factor = 1.0f + random.u2 * sound.vol_jitter;
        const song::Tuning &tuning = *placed.voicing.tuning;
        const float root = placed.voicing.root;

        NotePlan plan;
        plan.start = frame_at(tempo_, note.start);

        if (!sound.samples.empty() && load_samples_) {
            const song::SampleZone &zone = zone_for(sound.samples, note.pitch);
            auto sample = load_sample(resolve_path(base_dir_, zone.path), samples_);
            if (!sample) {
                return unexpected(std::move(sample).error());
            }
            const float rate = (pitch_ratio(tuning, note.pitch + detune_offset) * root) /
                               (pitch_ratio(tuning, 0.0f) * root);
            // A rate that is not a positive number (a zero or broken tuning) has no replay.
            const bool plays = rate > 0.0f && std::isfinite(rate) && !(*sample)->empty();
            if (plays) {
                SamplePart part;
                part.rate = rate;
                part.frames = std::max<std::uint64_t>(
                    1, base::saturating_frames(static_cast<float>((*sample)->size()) / rate));
                part.sound_volume = sound.volume;
                if (pass == Pass::mix) {
                    part.curve = volume_envelope(note, gain_factor);
                }
                part.sample = std::move(*sample);
                plan.sample = std::move(part);
            }
        }

        if (sound.harmonics.empty() && sound.noise == 0.0f) {
            return std::optional<NotePlan>{std::move(plan)};
        }
        auto tables = tables_for(note.sound, sound);
        if (!tables) {
            return unexpected(std::move(tables).error());
        }
        auto vibrato = lfo_table(sound.vibrato);
        if (!vibrato) {
            return unexpected(std::move(vibrato).error());
        }
        auto tremolo = lfo_table(sound.tremolo);
        if (!tremolo) {
            return unexpected(std::move(tremolo).error());
        }
        const float end = note.duration() + note.start;
        const std::optional<std::uint64_t> nominal_frames = note_frames(tempo_, note.start, end);
        if (!nominal_frames) {
            // A negative or NaN duration (negative lengths, or a beat past the end of a slowing
            // tempo) has no length to play: the synth part is left out.
            return std::optional<NotePlan>{std::move(plan)};
        }
        SynthPart part;
        part.frames = base::saturating_add(*nominal_frames,
                                           base::frames_from_seconds(sound.release.duration));
        if (pass == Pass::mix) {
            synth::VoiceSetup setup;
            setup.frequency_curve = frequency_envelope(note, tuning, root, detune_offset);
            setup.volume_curve = volume_envelope(note, gain_factor);
            setup.tables = std::move(*tables);
            setup.vibrato_table = **vibrato;
            setup.tremolo_table = **tremolo;
            setup.note_frames = *nominal_frames;
            setup.sound = sound;
            if (!note.arpeggio.offsets.empty()) {
                setup.sound.arpeggio = note.arpeggio;
            }
            part.setup = std::move(setup);
        }
        plan.synth = std::move(part);
        return std::optional<NotePlan>{std::move(plan)};
    }

    // The sound a note's name resolves to, looked up once per name and render; null for a voice
    // sound, which this renderer cannot play.
    Result<const song::Sound *, PlayerError> sound_for(const std::string &name) {
        if (const auto found = sounds_.find(name); found != sounds_.end()) {
            return found->second.get();
        }
        const song::Sound *own = bank_.sound(name);
        if (own != nullptr && !own->voice.empty()) {
            return sounds_.emplace(name, nullptr).first->second.get();
        }
        if (own == nullptr && !song::is_standard_waveform_name(name)) {
            return unexpected(PlayerError{PlayerError::UnknownSound{name}});
        }
        auto resolved = resolve_sound(bank_, name);
        if (!resolved) {
            return unexpected(std::move(resolved).error());
        }
        auto sound = std::make_unique<const song::Sound>(std::move(*resolved));
        return sounds_.emplace(name, std::move(sound)).first->second.get();
    }

    // Shared by every note of the sound name within this render.
    Result<std::shared_ptr<const synth::WaveTables>, PlayerError>
    tables_for(const std::string &name, const song::Sound &sound) {
        if (const auto found = wave_tables_.find(name); found != wave_tables_.end()) {
            return found->second;
        }
        auto tables = resolve_waves(bank_, sound);
        if (!tables) {
            return unexpected(std::move(tables).error());
        }
        auto shared = std::make_shared<const synth::WaveTables>(std::move(*tables));
        wave_tables_.emplace(name, shared);
        return shared;
    }

    // The LFO's shape ("sine" when none is named); an empty table when the LFO is off.
    Result<const synth::WaveTable *, PlayerError> lfo_table(const song::Lfo &lfo) {
        static const synth::WaveTable off;
        if (!(lfo.depth > 0.0f)) {
            return &off;
        }
        const std::string &shape = lfo.shape.empty() ? k_sine : lfo.shape;
        if (const auto found = lfo_tables_.find(shape); found != lfo_tables_.end()) {
            return &found->second;
        }
        auto table = resolve_table(bank_, shape);
        if (!table) {
            return unexpected(std::move(table).error());
        }
        return &lfo_tables_.emplace(shape, std::move(*table)).first->second;
    }

    // Notes are mixed in the order they were placed, and every frame sums them in that order:
    // a few notes in a row form a batch, rendered side by side a chunk of frames at a time
    // (their voices' filters then run side by side), each into a scratch buffer of its own, and
    // mixed from there in note order; the next batch starts once this one has ended. A voice
    // gives the same values however its output is split, so the chunks change no bit.
    struct BatchNote {
        NotePlan plan;
        std::optional<synth::Voice> voice;
        // Frames from the note's start that its voice and its sample write, within the buffer.
        std::uint64_t voice_frames = 0;
        std::uint64_t sample_frames = 0;
    };
    // Frames below `done` have every note of the batch; it has nothing past `end`.
    struct Batch {
        std::vector<BatchNote> notes;
        std::uint64_t done = 0;
        std::uint64_t end = 0;
        // A chunk per note.
        std::vector<float> scratch;
    };

    void add_to_batch(Batch &batch, NotePlan plan) const {
        const std::uint64_t room = planned_frames_ - plan.start;
        BatchNote note;
        if (plan.synth && plan.synth->setup) {
            synth::Voice &voice = note.voice.emplace(std::move(*plan.synth->setup));
            note.voice_frames = std::min(voice.length(), room);
        }
        if (plan.sample) {
            note.sample_frames = std::min(plan.sample->frames, room);
        }
        const std::uint64_t end = plan.start + std::max(note.voice_frames, note.sample_frames);
        batch.done = batch.notes.empty() ? plan.start : std::min(batch.done, plan.start);
        batch.end = batch.notes.empty() ? end : std::max(batch.end, end);
        note.plan = std::move(plan);
        batch.notes.push_back(std::move(note));
    }

    // Every batch in flight on to `until`, each no further than the unfinished batches before
    // it: a frame takes the notes of an earlier batch before those of a later one. Finished
    // batches are dropped.
    void render_batches(std::uint64_t until) {
        std::uint64_t bound = until;
        for (Batch &batch : batches_) {
            render_batch(batch, bound);
            if (batch.done < batch.end) {
                bound = std::min(bound, batch.done);
            }
        }
        std::erase_if(batches_, [this](Batch &batch) {
            if (batch.done < batch.end) {
                return false;
            }
            spare_scratch_.push_back(std::move(batch.scratch));
            return true;
        });
    }

    // Renders and mixes the batch on to `until` (or its end), a chunk at a time.
    void render_batch(Batch &batch, std::uint64_t until) {
        const std::uint64_t stop = std::min(until, batch.end);
        std::array<synth::Voice *, synth::Voice::k_together> voices{};
        std::array<std::span<float>, synth::Voice::k_together> outs;
        while (batch.done < stop) {
            const std::uint64_t from = batch.done;
            const std::uint64_t to = std::min(stop, from + k_chunk_frames);
            std::size_t count = 0;
            for (std::size_t g = 0; g < batch.notes.size(); ++g) {
                BatchNote &note = batch.notes[g];
                if (!note.voice) {
                    continue;
                }
                const auto [a, b] = overlap(note.plan.start, note.voice_frames, from, to);
                voices[count] = &*note.voice;
                outs[count] = std::span<float>(batch.scratch.data() + g * k_chunk_frames,
                                               static_cast<std::size_t>(b - a));
                ++count;
            }
            synth::Voice::render_together(std::span(voices.data(), count),
                                          std::span(outs.data(), count));
            for (std::size_t g = 0; g < batch.notes.size(); ++g) {
                const BatchNote &note = batch.notes[g];
                if (note.plan.sample) {
                    const auto [a, b] = overlap(note.plan.start, note.sample_frames, from, to);
                    mix_sample_range(*note.plan.sample, note.plan.start, a, b);
                }
                if (note.voice) {
                    const auto [a, b] = overlap(note.plan.start, note.voice_frames, from, to);
                    mix_block(out_ + 2 * a,
                              std::span<const float>(batch.scratch.data() + g * k_chunk_frames,
                                                     static_cast<std::size_t>(b - a)));
                }
            }
            batch.done = to;
        }
    }

    // The frames of [from, to) that a part of `frames` frames from `start` covers (empty at
    // `from` when none).
    static std::pair<std::uint64_t, std::uint64_t>
    overlap(std::uint64_t start, std::uint64_t frames, std::uint64_t from, std::uint64_t to) {
        const std::uint64_t a = std::clamp(start, from, to);
        const std::uint64_t b = std::clamp(start + frames, a, to);
        return {a, b};
    }

    // Adds the sample's replay over the buffer's frames [a, b).
    void mix_sample_range(const SamplePart &part, std::uint64_t start, std::uint64_t a,
                          std::uint64_t b) {
        float *out = out_ + 2 * start;
        const auto length = static_cast<std::size_t>(part.frames);
        for (std::uint64_t i = a - start; i < b - start; ++i) {
            mix(out, i,
                resampled_value(*part.sample, part.rate, part.curve, length, part.sound_volume,
                                static_cast<std::size_t>(i)));
        }
    }

    // mix() over a block, without a branch so that it vectorises: a value left out adds 0
    // instead, which changes nothing, as the buffer only ever holds sums that started from +0
    // and so never holds -0.
    void mix_block(float *out, std::span<const float> values) const {
        const float left = gains_.left;
        const float right = gains_.right;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const float v = values[k];
            const float value = std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f;
            out[2 * k] += left * value;
            out[2 * k + 1] += right * value;
        }
    }

    void mix(float *out, std::uint64_t frame, float value) const {
        // A value that is not a number (a pitch beyond any frequency, a broken tuning) would
        // spread through the effects and the whole mix; it is left out instead.
        if (!std::isfinite(value)) {
            return;
        }
        out[2 * frame] += gains_.left * value;
        out[2 * frame + 1] += gains_.right * value;
    }

    // Fresh pages are written before anything adds into them: an add reads first, and a page
    // read before it is written is the shared zero page, which the write then has to copy and
    // unmap on every processor. Nothing is ever written at or past `touched_` before this.
    void touch(std::uint64_t frame) {
        if (touched_ < frame) {
            std::fill(out_ + 2 * touched_, out_ + 2 * frame, 0.0f);
            touched_ = frame;
        }
    }

    // The effects over the frames below `frame` that they have not seen yet, in blocks that
    // stay in the cache while every effect runs over them.
    void run_effects(std::uint64_t frame) {
        if (!effects_ || effects_->empty()) {
            effects_done_ = frame;
            return;
        }
        constexpr std::uint64_t k_block_frames = 4096;
        while (effects_done_ < frame) {
            const std::uint64_t count = std::min(k_block_frames, frame - effects_done_);
            effects_->run(
                std::span<float>(out_ + 2 * effects_done_, 2 * static_cast<std::size_t>(count)));
            effects_done_ += count;
        }
    }

    inline static const std::string k_sine = "sine";

    const song::Layer &layer_;
    const DocumentBank &bank_;
    const std::optional<std::filesystem::path> &base_dir_;
    const song::Tempo &tempo_;
    const PanGains gains_;
    std::vector<PlacedNote> notes_;
    std::uint64_t planned_frames_ = 0;
    // The buffer of `run`, or none when the caller owns the storage.
    LayerBuffer buffer_;
    float *out_ = nullptr;
    // Frames below this have been written (they are zero or hold notes).
    std::uint64_t touched_ = 0;
    std::optional<EffectChain> effects_;
    // Per note, the earliest start frame of it and every note after it; the buffer's length
    // after the last.
    std::vector<std::uint64_t> first_start_;
    std::size_t next_note_ = 0;
    std::uint64_t ready_ = 0;
    std::uint64_t effects_done_ = 0;
    std::unordered_map<std::string, std::unique_ptr<const song::Sound>> sounds_;
    std::unordered_map<std::string, std::shared_ptr<const synth::WaveTables>> wave_tables_;
    std::unordered_map<std::string, synth::WaveTable> lfo_tables_;
    SampleCache &samples_;
    const bool load_samples_;
    // The batches in flight, in note order, rendered a chunk of frames at a time.
    static constexpr std::uint64_t k_chunk_frames = 4096;
    std::vector<Batch> batches_;
    std::vector<std::vector<float>> spare_scratch_;
};

} // namespace

class LayerRenderer::Impl : public LayerRender {
public:
    using LayerRender::LayerRender;
};

LayerRenderer::LayerRenderer(const song::Layer &layer, const DocumentBank &bank,
                             const std::optional<std::filesystem::path> &base_dir,
                             const song::Tempo &tempo, SampleCache &samples)
    : impl_(std::make_unique<Impl>(layer, bank, base_dir, tempo, samples)) {}

LayerRenderer::LayerRenderer(LayerRenderer &&) noexcept = default;
LayerRenderer &LayerRenderer::operator=(LayerRenderer &&) noexcept = default;
LayerRenderer::~LayerRenderer() = default;

Result<LayerPlan, PlayerError> LayerRenderer::plan() {
    return impl_->plan();
}

Result<void, PlayerError> LayerRenderer::begin(float *out, const ParameterValues &params,
                                               bool untouched) {
    return impl_->begin(out, &params, untouched);
}

Result<std::uint64_t, PlayerError> LayerRenderer::advance(std::uint64_t until) {
    return impl_->advance(until);
}

bool LayerRenderer::finished() const {
    return impl_->finished();
}

std::uint64_t LayerRenderer::frames() const {
    return impl_->frames();
}

Result<LayerBuffer, PlayerError> render_layer(const song::Layer &layer, const DocumentBank &bank,
                                              const std::optional<std::filesystem::path> &base_dir,
                                              const song::Tempo &tempo) {
    SampleCache samples;
    return LayerRender(layer, bank, base_dir, tempo, samples).run(nullptr);
}

Result<LayerPlan, PlayerError> plan_layer(const song::Layer &layer, const DocumentBank &bank,
                                          const std::optional<std::filesystem::path> &base_dir,
                                          const song::Tempo &tempo, SampleCache &samples,
                                          bool load_samples) {
    return LayerRender(layer, bank, base_dir, tempo, samples, load_samples).plan();
}

Result<LayerBuffer, PlayerError>
render_layer_buffer(const song::Layer &layer, const DocumentBank &bank,
                    const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                    const ParameterValues &params) {
    SampleCache samples;
    return render_layer_buffer(layer, bank, base_dir, tempo, params, samples);
}

Result<LayerBuffer, PlayerError>
render_layer_buffer(const song::Layer &layer, const DocumentBank &bank,
                    const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                    const ParameterValues &params, SampleCache &samples) {
    return LayerRender(layer, bank, base_dir, tempo, samples).run(&params);
}

} // namespace tunelet::track::player
