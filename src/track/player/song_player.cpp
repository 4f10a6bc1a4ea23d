/*
 * Plays a multi-song program. Entering a song sets it up, waits on its streaming render, builds
 * its mix and installs it on a sound handle. The caller polls `update`, which applies the
 * parameter bindings and the tempo parameter, fires jump-ats and, near a song's end, chooses the
 * next song and switches to it. Background renders run on detached threads and report through a
 * `PreparationSlot`, which the player either polls or waits on. Three paths use these slots:
 * `pending_` for a jump-at target while streaming, `next_` for the end jump (prepared
 * `k_preparation_lead` ahead and handed to the running mix through `mix_tx_`), and `reload_` for
 * hot reload, which crossfades from the old mix to the new one. All three share `playback_`, which
 * holds the document, the song, the fired flags, the play counts, the random state and the end
 * time. `stop` clears all of it.
 */
#include "track/player/song_player.hpp"

#include "base/audio_format.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/mix_source.hpp"
#include "track/player/song_stream.hpp"
#include "track/player/timing.hpp"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace tunelet::track::player {

// The one-value channel from a preparation thread to the song player. The thread keeps its own
// reference, so a song player that has moved on (or gone) simply never reads the result.
struct PreparationSlot {
    struct Rendered {
        // Ready past the song's start frame (or whole), still rendering on in the background.
        OwnedStream stream;
        // The jump's transition, rendered with the tempo of the song it leaves; may be empty.
        std::vector<float> stinger;
    };

    // Once the thread has finished (waited for with `wait`), moves its result (none when it
    // could not render at all) into `out` and returns true; before that, false.
    bool take(bool wait, std::optional<Result<Rendered, PlayerError>> &out) {
        // The lock pairs with the thread's `lock_guard`, so `finished` and `result` are always
        // read together. With `wait` false the call never blocks.
        std::unique_lock lock(mutex);
        if (wait) {
            finished_signal.wait(lock, [&] { return finished; });
        }
        if (!finished) {
            return false;
        }
        out = std::move(result);
        return true;
    }

    std::mutex mutex;
    std::condition_variable finished_signal;
    // Set only by the render thread, under `mutex`, at the same moment as `result`.
    bool finished = false;
    std::optional<Result<Rendered, PlayerError>> result;
};

// What a background render needs, all of it owned.
struct RenderOrder {
    // Shared ownership keeps the document alive for the thread, even after the player has replaced
    // or dropped it.
    std::shared_ptr<const multisong::TrackDocument> document;
    std::optional<std::filesystem::path> base_dir;
    std::string song;
    std::optional<song::JumpTransition> transition;
    ParameterValues overrides;
    std::optional<float> tempo_override;
    // The tempo of the song being left, for the transition.
    song::Tempo current_tempo;
    // Where the song starts; the render is handed over once it is ready a short way past it.
    float start_beat = 0.0f;
    // Handed over only once the whole song is rendered.
    bool whole = true;
};

namespace {

// The end of the song is looked at this far ahead, so that the next song can be rendered in time.
constexpr Duration k_preparation_lead = std::chrono::milliseconds(500);

// Frames are divided by the sample rate; for example, an end frame of twice the rate gives 2
// seconds.
Duration end_time(std::uint64_t end_frame) {
    return duration_from_seconds(static_cast<double>(end_frame) /
                                 static_cast<double>(base::k_sample_rate));
}

// The one-off layer of a transition: its motif voiced with its sound at beat 0, at unit volume.
song::Layer transition_layer(const song::JumpTransition &transition) {
    song::Layer layer;
    song::MotifInstance instance;
    instance.name = transition.motif;
    instance.sound = transition.sound;
    layer.motifs.push_back(std::move(instance));
    return layer;
}

Result<std::vector<float>, PlayerError>
render_stinger(const std::optional<song::JumpTransition> &transition, const DocumentBank &bank,
               const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo) {
    // No transition means an empty stinger, which counts as success; `install` and `collect` then
    // queue nothing.
    if (!transition) {
        return std::vector<float>{};
    }
    return render_layer(transition_layer(*transition), bank, base_dir, tempo);
}

// Starts rendering the song and waits until it can be played from `start_beat` on (or, with
// `whole`, until it is rendered whole).
Result<OwnedStream, PlayerError>
start_stream(const std::shared_ptr<const multisong::TrackDocument> &document,
             const SongSetup &setup, const std::optional<std::filesystem::path> &base_dir,
             float start_beat, bool whole) {
    // The stream keeps rendering after this returns; only the wait below decides when the song is
    // playable.
    auto stream = SongStream::start(document, document->sections, setup, base_dir);
    if (!stream) {
        return unexpected(std::move(stream).error());
    }
    OwnedStream owned(std::move(*stream));
    // Without `whole`, the wait lasts until the frame of `start_beat` plus `k_start_margin_frames`
    // is rendered. The saturating add keeps a huge frame from wrapping around to a small one.
    auto ready = whole ? owned->wait_finished()
                       : owned->wait_ready(base::saturating_add(frame_at(setup.tempo, start_beat),
                                                                k_start_margin_frames));
    if (!ready) {
        return unexpected(std::move(ready).error());
    }
    return owned;
}

// Renders a song on a thread of its own. Everything the thread reads is its own or shared by
// reference count, so it may outlive the song, the player and the render it was started for.
// Null when no thread could be started.
std::shared_ptr<PreparationSlot> launch_render(RenderOrder order) {
    auto slot = std::make_shared<PreparationSlot>();
    auto counted = std::make_shared<BackgroundRender>();
    // The lambda holds its own references to `slot` and `counted` and owns the order, so nothing
    // it reads belongs to the caller.
    auto work = [slot, counted, order = std::move(order)]() {
        std::optional<Result<PreparationSlot::Rendered, PlayerError>> result;
        try {
            // The bank is built over the order's own document, never over the player's.
            const DocumentBank bank(order.document->sections);
            auto setup = set_up_song(bank, order.song, order.tempo_override, order.overrides);
            if (!setup) {
                result.emplace(unexpected(std::move(setup).error()));
            } else if (auto stream = start_stream(order.document, *setup, order.base_dir,
                                                  order.start_beat, order.whole);
                       !stream) {
                result.emplace(unexpected(std::move(stream).error()));
            } else if (auto stinger = render_stinger(order.transition, bank, order.base_dir,
                                                     order.current_tempo);
                       !stinger) {
                result.emplace(unexpected(std::move(stinger).error()));
            } else {
                result.emplace(PreparationSlot::Rendered{std::move(*stream), std::move(*stinger)});
            }
        } catch (const std::exception &) {
            // Out of memory or threads: no result.
            result.reset();
        }
        // Published under the lock; `notify_all` wakes a `take(true)` that is waiting.
        const std::lock_guard lock(slot->mutex);
        slot->result = std::move(result);
        slot->finished = true;
        slot->finished_signal.notify_all();
    };
    try {
        // The thread is never joined. If it cannot be started, the new slot is dropped and the
        // caller sees null.
        std::thread(std::move(work)).detach();
    } catch (const std::exception &) {
        return nullptr;
    }
    return slot;
}

std::vector<song::Subtitle> subtitles_of(const multisong::TrackDocument &document,
                                         std::string_view song) {
    return multisong::resolve_subtitles(document, song);
}

std::vector<std::optional<song::VolumeBinding>>
bindings_of(const std::vector<const song::Layer *> &layers) {
    // One binding per layer in song order, so that entry i lines up with `slots_[i]` in
    // `apply_bindings`.
    std::vector<std::optional<song::VolumeBinding>> bindings;
    bindings.reserve(layers.size());
    for (const song::Layer *layer : layers) {
        bindings.push_back(layer->volume_binding);
    }
    return bindings;
}

} // namespace

Duration duration_from_seconds(double seconds) {
    // Zero, negative numbers and NaN all fail `seconds > 0`, so they become 0.
    if (!(seconds > 0.0)) {
        return Duration{0};
    }
    // At 9.2e9 seconds and above, the value would no longer fit a signed 64-bit count of
    // nanoseconds (about 9.22e18), so it saturates. This also covers infinity.
    if (seconds >= 9.2e9) {
        return Duration::max();
    }
    // Truncated to the nanosecond, as the output's latency is.
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

double seconds_of(Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

float beats_at(const song::Tempo &tempo, float seconds) {
    // Integrates the exponential tempo curve. When the ratio is nearly 1 the curve is linear: 120
    // bpm for 3 s gives 6 beats. Otherwise, with bpm 60, ratio 2, span 4 and 4 s, k = 1 and the
    // result is 4 · expm1(1) ≈ 6.87 beats.
    const float bps = tempo.bpm / 60.0f;
    const float k = tempo.ratio - 1.0f;
    if (std::fabs(k) < 0.0001f) {
        return bps * seconds;
    }
    return (tempo.span / k) * std::expm1(bps * seconds * k / tempo.span);
}

// A set tempo gives its bpm. A carried tempo scales the tempo reached at the curve's end (bpm ×
// ratio): with bpm 100, ratio 1.2 and factor 0.5, that is 60. Any other kind gives none, so the
// target plays at its own tempo.
std::optional<float> jump_tempo_override(const song::JumpTempo &tempo, const song::Tempo &current) {
    if (const auto *set = std::get_if<song::JumpTempo::Set>(&tempo.kind)) {
        return set->bpm;
    }
    if (const auto *carry = std::get_if<song::JumpTempo::Carry>(&tempo.kind)) {
        return carry->factor * current.bpm * current.ratio;
    }
    return std::nullopt;
}

bool test_condition(const song::JumpCondition &condition, std::uint32_t plays,
                    const ParameterValues &overrides, const ParameterValues &params,
                    std::uint32_t &rng) {
    float left = 0.0f;
    // Looks in the overrides first, then the song's values, and uses 0 when the parameter is in
    // neither, the same order `lookup` uses.
    if (const auto *param = std::get_if<song::ConditionSource::Param>(&condition.source.kind)) {
        if (const auto found = overrides.find(param->name); found != overrides.end()) {
            left = found->second;
        } else if (const auto value = params.find(param->name); value != params.end()) {
            left = value->second;
        }
    } else if (std::holds_alternative<song::ConditionSource::Plays>(condition.source.kind)) {
        left = static_cast<float>(plays);
    } else {
        // An xorshift step with shifts 13, 17 and 5 advances the state in place. Because the state
        // lives in `playback_->rng`, a song's seed makes the random draws repeat.
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        // Scaled by 2^-32 in double, so 0x80000000 gives 0.5. Rounding to float can turn the
        // largest states into exactly 1.0.
        left = static_cast<float>(static_cast<double>(rng) * 0x1p-32);
    }
    const float right = condition.value;
    // If the left side is NaN, every comparison is false except `!=`.
    switch (condition.comparison) {
    case song::Comparison::Less:
        return left < right;
    case song::Comparison::LessOrEqual:
        return left <= right;
    case song::Comparison::Greater:
        return left > right;
    case song::Comparison::GreaterOrEqual:
        return left >= right;
    case song::Comparison::Equal:
        return left == right;
    case song::Comparison::NotEqual:
        return left != right;
    }
    // Reached only for a value outside the six enumerators.
    return false;
}

SongPlayer::~SongPlayer() {
    stop();
}

Result<void, PlayerError> SongPlayer::play_path_with(system::SoundSystem &sound,
                                                     const std::filesystem::path &path,
                                                     bool refresh) {
    auto program = multisong::SongProgram::load(path, refresh);
    if (!program) {
        // A load failure is wrapped as a bad document; nothing is stopped or changed before this
        // point.
        return unexpected(PlayerError{PlayerError::BadDocument{std::move(program).error()}});
    }
    return play(sound, std::move(*program));
}

Result<void, PlayerError> SongPlayer::play(system::SoundSystem &sound,
                                           multisong::SongProgram program) {
    return play_at(sound, std::move(program), 0.0f);
}

Result<void, PlayerError> SongPlayer::play_at(system::SoundSystem &sound,
                                              multisong::SongProgram program, float start_beat) {
    // `stop` leaves the parameter overrides in place, so they carry over into the new program. The
    // master volume goes back to 1, and the output latency is read once here.
    stop();
    master_volume_ = 1.0f;
    latency_ = sound.output_latency();
    Playback playback;
    playback.song = program.entry;
    playback.base_dir = std::move(program.base_dir);
    playback.document =
        std::make_shared<const multisong::TrackDocument>(std::move(program.document));
    playback_ = std::move(playback);
    // `program.entry` is moved only after `playback.song` was copied from it above.
    const std::string entry = std::move(program.entry);
    return enter(sound, entry, start_beat, EntryOptions{});
}

Result<void, PlayerError> SongPlayer::enter_song(system::SoundSystem &sound, std::string_view name,
                                                 float start_beat,
                                                 std::optional<float> tempo_override) {
    return enter(sound, name, start_beat, EntryOptions{tempo_override, {}});
}

Result<void, PlayerError> SongPlayer::enter(system::SoundSystem &sound, std::string_view name,
                                            float start_beat, EntryOptions options) {
    // After a stop, or after the last song has ended, an entry does nothing and reports success.
    if (!playback_) {
        return {};
    }
    // An entry supersedes a jump-at's target still rendering.
    pending_.reset();
    // The document stays alive through this call even if the playback were replaced.
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const song::Song *song = document->sections.songs.find(name);
    if (song == nullptr) {
        return unexpected(PlayerError{PlayerError::UnknownSong{std::string(name)}});
    }
    // The song name, the jump-at flags and the seed change before the setup or render can fail.
    // After a failure, the old mix plays on with the new song's name and flags.
    playback_->song = std::string(name);
    reset_fired(*song);
    // The random state is reset only by a song that has a seed; otherwise the sequence carries on
    // from the songs before.
    if (song->seed) {
        playback_->rng = *song->seed;
    }

    const DocumentBank bank(document->sections);
    auto setup = set_up_song(bank, name, options.tempo_override, overrides_);
    if (!setup) {
        return unexpected(std::move(setup).error());
    }
    // When not streaming, the song is rendered whole before the switch; either way, this call
    // blocks until the wait ends.
    auto stream = start_stream(document, *setup, playback_->base_dir, start_beat, !streaming_);
    if (!stream) {
        return unexpected(std::move(stream).error());
    }
    return switch_to(sound, *setup, std::move(*stream), start_beat, std::move(options));
}

Result<void, PlayerError> SongPlayer::switch_to(system::SoundSystem &sound, const SongSetup &setup,
                                                OwnedStream stream, float start_beat,
                                                EntryOptions options) {
    // The start frame is found on the new song's own tempo curve.
    const std::uint64_t start_frame = frame_at(setup.tempo, start_beat);
    SongMix song_mix =
        build_song_mix(setup, stream->buffers(), start_frame, overrides_, master_volume_);

    // Take the old song down and install the new one's controls.
    if (player_) {
        player_->stop();
        player_.reset();
    }
    stream_ = std::move(stream);
    // These control ends belong to the old mix. Dropping `next_` keeps an end jump prepared for
    // the old song from being adopted.
    stinger_tx_.reset();
    mix_tx_.reset();
    next_.reset();
    shared_.reset();
    tempo_override_ = options.tempo_override;
    HandleStart start;
    start.stinger = std::move(options.stinger);
    return install(sound, setup, std::move(song_mix), *playback_->document, start_frame,
                   std::move(start));
}

Result<void, PlayerError> SongPlayer::finish_entry(system::SoundSystem &sound, bool wait) {
    std::optional<Result<PreparationSlot::Rendered, PlayerError>> result;
    // With `wait` false this returns at once while the thread is still rendering, and `pending_`
    // stays set for the next `update`.
    if (!(*pending_->slot).take(wait, result)) {
        return {};
    }
    // Cleared before anything can fail, so a failed entry is never retried.
    PendingEntry entry = std::move(*pending_);
    pending_.reset();
    if (!playback_) {
        return {};
    }
    if (!result) {
        // The background had no room for it (out of memory or threads): entered here instead.
        return enter(sound, entry.target, entry.skip, EntryOptions{entry.tempo_override, {}});
    }
    // As a direct entry does: the song, its jump-ats and its seed change before any error.
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const song::Song *song = document->sections.songs.find(entry.target);
    if (song == nullptr) {
        return unexpected(PlayerError{PlayerError::UnknownSong{entry.target}});
    }
    playback_->song = entry.target;
    reset_fired(*song);
    if (song->seed) {
        playback_->rng = *song->seed;
    }
    // A render error is reported only after the song's state has changed, just as a direct entry
    // reports it.
    if (!*result) {
        return unexpected(std::move(*result).error());
    }
    const DocumentBank bank(document->sections);
    // The setup is computed again here because the slot carries only the stream and the stinger.
    // It uses the overrides as they are now.
    auto setup = set_up_song(bank, entry.target, entry.tempo_override, overrides_);
    if (!setup) {
        return unexpected(std::move(setup).error());
    }
    // A jump-at's render was ordered without a transition, so no stinger is passed on.
    return switch_to(sound, *setup, std::move((*result)->stream), entry.skip,
                     EntryOptions{entry.tempo_override, {}});
}

Result<void, PlayerError> SongPlayer::settle_entry(system::SoundSystem &sound) {
    return pending_ ? finish_entry(sound, true) : Result<void, PlayerError>{};
}

Result<void, PlayerError> SongPlayer::install(system::SoundSystem &sound, const SongSetup &setup,
                                              SongMix song_mix,
                                              const multisong::TrackDocument &document,
                                              std::uint64_t start_frame, HandleStart start) {
    // The controls are replaced even when the connection below fails.
    slots_ = std::move(song_mix.slots);
    controls_.params = setup.params;
    controls_.bindings = bindings_of(setup.layers);
    controls_.subtitles = subtitles_of(document, setup.name);
    controls_.tempo_param = setup.song->tempo_param;
    tempo_ = setup.tempo;

    if (!song_mix.wired) {
        // With no audio at all, a song that hands over ends at time 0, so the next `handle_end`
        // moves on at once. A looping song gets no end and stays silent.
        playback_->end_at = setup.bounds.loop_region ? std::nullopt : std::optional(Duration{0});
        return {};
    }
    auto handle = sound.connect();
    if (!handle) {
        // By this point the old handle is gone, so a failure leaves no sound playing.
        return unexpected(PlayerError{PlayerError::SinkCreation{}});
    }
    mixer::WiredMix &wired = *song_mix.wired;
    if (!start.stinger.empty()) {
        // Queued before the mix starts, so that it sounds from the new song's first frame.
        static_cast<void>(wired.stinger_tx.send({std::move(start.stinger), start_frame}));
    }
    // A reload passes in the old handle's pause state and speed; a plain entry uses the defaults.
    if (start.paused) {
        handle->pause();
    }
    handle->set_speed(start.speed);
    // The mix itself moves into the source; the player keeps only its control ends (`shared_` and
    // the two transmitters).
    handle->append(std::make_unique<MixSource>(std::move(wired.mix)));
    player_ = std::move(*handle);
    shared_ = std::move(wired.shared);
    stinger_tx_ = std::move(wired.stinger_tx);
    mix_tx_ = std::move(wired.mix_tx);
    if (start.fade_in) {
        // Only a mix built with `silent_start` fades in: raising each target from 0 lets the mix
        // glide every layer up.
        for (std::size_t i = 0; i < song_mix.volumes.size(); ++i) {
            static_cast<void>(shared_->set_target_volume(i, song_mix.volumes[i]));
        }
    }
    // The end time is on the mix's clock, and `handle_end` compares it with `mix_seconds`, not
    // with the heard position.
    playback_->end_at =
        setup.bounds.loop_region ? std::nullopt : std::optional(end_time(setup.bounds.end_frame));
    return {};
}

void SongPlayer::reset_fired(const song::Song &song) {
    // One flag per jump-at, all unfired.
    playback_->fired.assign(song.jump_ats.size(), false);
}

// Stops fading handles as well. The overrides, master volume and tempo stay in place.
void SongPlayer::stop() {
    if (player_) {
        player_->stop();
        player_.reset();
    }
    for (Fading &fading : fading_) {
        fading.handle.stop();
    }
    fading_.clear();
    reload_.reset();
    shared_.reset();
    slots_.clear();
    playback_.reset();
    controls_.subtitles.clear();
    stinger_tx_.reset();
    mix_tx_.reset();
    next_.reset();
    pending_.reset();
    stream_.reset();
}

void SongPlayer::pause() {
    if (player_) {
        player_->pause();
    }
}

void SongPlayer::resume() {
    if (player_) {
        player_->resume();
    }
}

bool SongPlayer::is_paused() const {
    return player_ && player_->is_paused();
}

bool SongPlayer::is_playing() const {
    // True only while the handle still has audio queued.
    return player_ && player_->queued() > 0;
}

Result<void, system::SeekError> SongPlayer::seek(Duration position) {
    if (!player_) {
        return {};
    }
    return player_->seek(seconds_of(position));
}

double SongPlayer::mix_seconds() const {
    if (!shared_) {
        return 0.0;
    }
    // Counts frames the mix has produced, which includes audio not yet heard.
    return static_cast<double>(shared_->frames()) / static_cast<double>(base::k_sample_rate);
}

Duration SongPlayer::position() const {
    if (!shared_) {
        return Duration{0};
    }
    const Duration mixed = duration_from_seconds(mix_seconds());
    // Subtracts the output latency and never goes below 0: 1.0 s mixed with a 0.05 s latency gives
    // 0.95 s.
    return mixed > latency_ ? mixed - latency_ : Duration{0};
}

float SongPlayer::current_beat() const {
    // Uses mix time, which runs ahead of the heard audio by the latency. Jump-ats and reloads act
    // on this beat.
    return beats_at(tempo_, static_cast<float>(mix_seconds()));
}

void SongPlayer::set_speed(float speed) {
    if (player_) {
        player_->set_speed(speed);
    }
}

void SongPlayer::set_master_volume(float volume) {
    // Negative values and NaN both become 0, because NaN > 0 is false.
    master_volume_ = volume > 0.0f ? volume : 0.0f;
    if (shared_) {
        shared_->set_master_volume(master_volume_);
    }
}

std::optional<std::string_view> SongPlayer::current_subtitle() const {
    // Uses the heard position. Scanning from the back returns the last subtitle in list order
    // whose beat has been reached, and an empty text blanks the line.
    const float beat = beats_at(tempo_, static_cast<float>(seconds_of(position())));
    const auto &subtitles = controls_.subtitles;
    for (auto it = subtitles.rbegin(); it != subtitles.rend(); ++it) {
        if (it->beat <= beat) {
            if (it->text.empty()) {
                return std::nullopt;
            }
            return std::string_view(it->text);
        }
    }
    return std::nullopt;
}

void SongPlayer::set_override(std::string_view name, float value) {
    // Volume bindings and the tempo parameter pick this up on the next `update`; renders use it
    // only from the next song set up.
    overrides_.insert_or_assign(std::string(name), value);
}

void SongPlayer::unset_override(std::string_view name) {
    if (const auto found = overrides_.find(name); found != overrides_.end()) {
        overrides_.erase(found);
    }
}

void SongPlayer::clear_overrides() {
    overrides_.clear();
}

float SongPlayer::lookup(std::string_view name) const {
    // Overrides first, then the current song's values, then 0.
    if (const auto found = overrides_.find(name); found != overrides_.end()) {
        return found->second;
    }
    if (const auto found = controls_.params.find(name); found != controls_.params.end()) {
        return found->second;
    }
    return 0.0f;
}

// --- update --------------------------------------------------------------------------------

Result<void, PlayerError> SongPlayer::update(system::SoundSystem &sound) {
    // The order per call: drop finished fades, finish a pending jump-at entry, finish a reload,
    // then apply controls, fire jump-ats and handle the end.
    retire_faded();
    if (pending_) {
        if (auto entered = finish_entry(sound, false); !entered) {
            return entered;
        }
        // While an entry is still pending, jump-ats and the end are skipped, so only one switch is
        // in flight at a time.
        if (pending_) {
            // The song before plays on (holding in silence past its end) until the target is
            // ready.
            apply_bindings();
            apply_tempo_param();
            return {};
        }
    }
    if (reload_) {
        if (auto reloaded = finish_reload(sound, false); !reloaded) {
            return reloaded;
        }
    }
    apply_bindings();
    apply_tempo_param();
    auto fired = fire_jump_ats(sound);
    // A jump that fired ends this update; its error, if any, is returned.
    if (!fired || *fired) {
        return fired ? Result<void, PlayerError>{} : unexpected(std::move(fired).error());
    }
    return handle_end(sound, false);
}

Result<void, PlayerError> SongPlayer::settle_next() {
    // Blocks only while the end jump's song is rendering; otherwise it does nothing.
    if (next_ && std::holds_alternative<NextSong::Rendering>(next_->state)) {
        return collect(true);
    }
    return {};
}

// --- hot reload ----------------------------------------------------------------------------

namespace {

// The crossfade of a reload: the new song's layers glide in from silence and the old one's glide
// out (the mix smooths every volume change over about 200 frames); the old handle is stopped
// once this many of its frames have passed, its volumes long gone.
constexpr std::uint64_t k_fade_out_frames = 2048;

} // namespace

void SongPlayer::reload(multisong::SongProgram program) {
    // A reload without playback is ignored.
    if (!playback_) {
        return;
    }
    // A jump still rendering belongs to the old version: the new one replaces it.
    pending_.reset();
    auto document = std::make_shared<const multisong::TrackDocument>(std::move(program.document));
    std::string song = playback_->song;
    // If the playing song no longer exists in the new version, the new entry song is used.
    if (document->sections.songs.find(song) == nullptr) {
        song = program.entry;
    }
    // The beat it starts at is the one playing once it is ready: it is rendered whole first.
    auto slot = launch_render(RenderOrder{document, program.base_dir, song, std::nullopt,
                                          overrides_, tempo_override_, tempo_, 0.0f, true});
    if (!slot) {
        // Any earlier reload in flight is kept.
        reload_error_ = "no thread to render the new version on";
        return;
    }
    // A reload still rendering is dropped: its thread finishes and nobody reads it.
    reload_ =
        Reload{std::move(slot), std::move(document), std::move(program.base_dir), std::move(song)};
}

Result<void, PlayerError> SongPlayer::settle_reload(system::SoundSystem &sound) {
    return reload_ ? finish_reload(sound, true) : Result<void, PlayerError>{};
}

void SongPlayer::retire_faded() {
    std::erase_if(fading_, [](Fading &fading) {
        // A fade is kept while its mix has not reached `until_frame` and the handle still has
        // audio. Otherwise its handle is stopped, and dropping the entry releases its stream.
        if (fading.shared->frames() < fading.until_frame && fading.handle.queued() > 0) {
            return false;
        }
        fading.handle.stop();
        return true;
    });
}

Result<void, PlayerError> SongPlayer::finish_reload(system::SoundSystem &sound, bool wait) {
    std::optional<Result<PreparationSlot::Rendered, PlayerError>> result;
    // Polls, or waits when `wait` is set. Until the thread has finished, the current reload stays
    // in place.
    if (!(*reload_->slot).take(wait, result)) {
        return {};
    }
    Reload reload = std::move(*reload_);
    reload_.reset();
    if (!result) {
        // The thread could not run at all, and the old version keeps playing.
        reload_error_ = "the new version could not be rendered";
        return {};
    }
    if (!*result) {
        // The music goes on untouched; the error stays on show until a reload succeeds.
        reload_error_ = to_string(result->error());
        return {};
    }
    if (!playback_) {
        return {};
    }
    const DocumentBank bank(reload.document->sections);
    auto setup = set_up_song(bank, reload.song, tempo_override_, overrides_);
    if (!setup) {
        reload_error_ = to_string(setup.error());
        return {};
    }
    reload_error_.reset();
    // The same beat of the new version, taken now that it is ready.
    const float beat = current_beat();
    const std::uint64_t start_frame = frame_at(setup->tempo, beat);
    SongMix song_mix = build_song_mix(*setup, (*result)->stream->buffers(), start_frame, overrides_,
                                      master_volume_, true);

    const bool paused = is_paused();
    const float speed = player_ ? player_->speed() : 1.0f;
    // Crossfades only while playing: the old targets go to 0, and the hold keeps the old mix from
    // ending during the fade. Its stream travels with it so the buffers outlive the fade. A paused
    // handle is simply stopped.
    if (player_ && shared_ && !paused) {
        for (std::size_t i = 0; i < shared_->target_volume_count(); ++i) {
            static_cast<void>(shared_->set_target_volume(i, 0.0f));
        }
        shared_->set_hold(true);
        fading_.push_back(Fading{std::move(*player_), shared_,
                                 shared_->frames() + k_fade_out_frames, std::move(stream_)});
    } else if (player_) {
        player_->stop();
    }
    stream_ = std::move((*result)->stream);
    player_.reset();
    stinger_tx_.reset();
    mix_tx_.reset();
    next_.reset();
    shared_.reset();

    playback_->document = reload.document;
    playback_->base_dir = reload.base_dir;
    playback_->song = reload.song;
    // Jump-ats already behind the beat stay behind: a reload never jumps on its own.
    playback_->fired.clear();
    for (const song::JumpAt &jump : setup->song->jump_ats) {
        const auto *at = std::get_if<song::JumpPosition::Beat>(&jump.at.kind);
        // A jump-at whose position lies before the current beat counts as fired. For example, one
        // at beat 8 with the playing beat at 10.5 never fires. A marker that does not exist stays
        // unfired.
        bool behind = at != nullptr && at->beat < beat;
        if (const auto *marker = std::get_if<song::JumpPosition::Marker>(&jump.at.kind)) {
            for (const song::Marker &candidate : setup->song->markers) {
                if (candidate.name == marker->name) {
                    behind = candidate.beat < beat;
                    break;
                }
            }
        }
        playback_->fired.push_back(behind);
    }
    HandleStart start;
    start.paused = paused;
    start.speed = speed;
    start.fade_in = true;
    return install(sound, *setup, std::move(song_mix), *reload.document, start_frame,
                   std::move(start));
}

void SongPlayer::apply_bindings() {
    for (std::size_t i = 0; i < controls_.bindings.size(); ++i) {
        const auto &binding = controls_.bindings[i];
        // Skips a layer with no binding, a layer that produced no audio, and the case where there
        // is no mix.
        if (!binding || i >= slots_.size() || !slots_[i] || !shared_) {
            continue;
        }
        // fmax also turns a NaN product into silence.
        const float volume = std::fmax(lookup(binding->param) * binding->scale, 0.0f);
        static_cast<void>(shared_->set_target_volume(*slots_[i], volume));
    }
}

void SongPlayer::apply_tempo_param() {
    if (controls_.tempo_param) {
        // Applied on every update, so it overrides any speed set from outside. A product of 1.5
        // plays at 1.5× speed, and NaN becomes 0.
        set_speed(
            std::fmax(lookup(controls_.tempo_param->name) * controls_.tempo_param->scale, 0.0f));
    }
}

Result<bool, PlayerError> SongPlayer::fire_jump_ats(system::SoundSystem &sound) {
    if (!playback_) {
        // The result is true only when a jump was taken; the caller then skips the end handling.
        return false;
    }
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const song::Song *song = document->sections.songs.find(playback_->song);
    if (song == nullptr) {
        return false;
    }
    const float beat = current_beat();
    const auto found_plays = playback_->plays.find(playback_->song);
    const std::uint32_t plays = found_plays == playback_->plays.end() ? 0 : found_plays->second;
    // The index is bounded by both sizes, so the loop never reads past the flags or the jump-ats.
    for (std::size_t i = 0; i < song->jump_ats.size() && i < playback_->fired.size(); ++i) {
        if (playback_->fired[i]) {
            continue;
        }
        const song::JumpAt &jump = song->jump_ats[i];
        float at = 0.0f;
        if (const auto *position = std::get_if<song::JumpPosition::Beat>(&jump.at.kind)) {
            at = position->beat;
        } else {
            const auto &marker_name = std::get<song::JumpPosition::Marker>(jump.at.kind).name;
            const song::Marker *marker = nullptr;
            for (const song::Marker &candidate : song->markers) {
                if (candidate.name == marker_name) {
                    marker = &candidate;
                    break;
                }
            }
            if (marker == nullptr) {
                continue; // never due: the marker does not exist
            }
            at = marker->beat;
        }
        // A NaN position also fails this test, so it is never due.
        if (!(at <= beat)) {
            continue;
        }
        // Marked before the condition is tested: each jump-at gets one chance per entry, even when
        // its condition fails.
        playback_->fired[i] = true;
        const bool holds = !jump.condition || test_condition(*jump.condition, plays, overrides_,
                                                             controls_.params, playback_->rng);
        // A target that names no song is skipped, and later jump-ats are still checked in the same
        // call.
        if (holds && document->sections.songs.find(jump.target) != nullptr) {
            const std::optional<float> tempo_override = jump_tempo_override(jump.tempo, tempo_);
            // If no thread can be started, this falls through to a direct entry.
            if (streaming_) {
                // Rendered in the background; `update` switches once it is ready to play.
                if (auto slot = launch_render(
                        RenderOrder{document, playback_->base_dir, jump.target, std::nullopt,
                                    overrides_, tempo_override, tempo_, jump.skip, false})) {
                    pending_ =
                        PendingEntry{std::move(slot), jump.target, jump.skip, tempo_override};
                    return true;
                }
            }
            // A direct entry blocks until the target is ready to play.
            auto entered = enter_song(sound, jump.target, jump.skip, tempo_override);
            if (!entered) {
                return unexpected(std::move(entered).error());
            }
            return true;
        }
    }
    return false;
}

Result<void, PlayerError> SongPlayer::handle_end(system::SoundSystem &sound, bool wait) {
    // A looping song, or one that has ended, has no end time and is left alone.
    if (!playback_ || !playback_->end_at) {
        return {};
    }
    const Duration t = duration_from_seconds(mix_seconds());
    // The end jump is chosen once, `k_preparation_lead` before the end, which leaves time to
    // render the target.
    if (!next_ && t + k_preparation_lead >= *playback_->end_at) {
        choose_end_jump();
    }
    if (next_ && std::holds_alternative<NextSong::Rendering>(next_->state)) {
        // Waits once the end time has passed, so the switch is not put off beyond the end.
        auto collected = collect(wait || t >= *playback_->end_at);
        if (!collected) {
            return collected;
        }
    }
    // Checked again because `collect` can clear the end time or `next_`.
    if (!playback_ || !playback_->end_at || t < *playback_->end_at || !next_) {
        return {};
    }
    if (std::holds_alternative<NextSong::Ready>(next_->state)) {
        // The audio switched at the end frame already; the transition was queued on the new
        // mix with it.
        adopt();
        return {};
    }
    // Direct means the target was not prepared, because there was no follower, no thread, or the
    // mix could not be wired. The stinger is rendered now and the target entered in the
    // foreground.
    if (std::holds_alternative<NextSong::Direct>(next_->state)) {
        NextSong next = std::move(*next_);
        next_.reset();
        const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
        auto stinger = render_stinger(next.transition, DocumentBank(document->sections),
                                      playback_->base_dir, tempo_);
        if (!stinger) {
            return unexpected(std::move(stinger).error());
        }
        return enter(sound, next.target, next.skip,
                     EntryOptions{next.tempo_override, std::move(*stinger)});
    }
    if (std::holds_alternative<NextSong::Done>(next_->state)) {
        if (shared_) {
            // With the hold released, the mix ends when its layers run out; with no playback,
            // later updates do nothing.
            shared_->set_hold(false);
        }
        playback_.reset();
        next_.reset();
    }
    return {};
}

void SongPlayer::choose_end_jump() {
    // Counted per song name before the conditions are tested, so the first end sees plays = 1. A
    // jump `if plays < 3` is taken on the first two ends.
    std::uint32_t &count = playback_->plays[playback_->song];
    ++count;
    const std::uint32_t plays = count;
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const song::Song *song = document->sections.songs.find(playback_->song);
    const song::Jump *chosen = nullptr;
    if (song != nullptr) {
        // The first jump that has no condition, or whose condition holds, wins. Each random
        // condition tested advances the random state.
        for (const song::Jump &jump : song->jumps) {
            if (!jump.condition || test_condition(*jump.condition, plays, overrides_,
                                                  controls_.params, playback_->rng)) {
                chosen = &jump;
                break;
            }
        }
    }
    // No jump taken, or a target that names no song, means the program ends after this song.
    if (chosen == nullptr || document->sections.songs.find(chosen->target) == nullptr) {
        next_ = NextSong{NextSong::Done{}, {}, {}, {}, 0.0f};
        return;
    }
    next_ = NextSong{NextSong::Direct{}, chosen->target, chosen->transition,
                     jump_tempo_override(chosen->tempo, tempo_), chosen->skip};
    // Prepared in advance only when the running mix accepts a follower through `mix_tx_`.
    if (mix_tx_) {
        start_preparation(*chosen);
    }
}

void SongPlayer::start_preparation(const song::Jump &jump) {
    // When not streaming, the target is handed over only once it is rendered whole.
    auto slot = launch_render(RenderOrder{playback_->document, playback_->base_dir, jump.target,
                                          jump.transition, overrides_, next_->tempo_override,
                                          tempo_, jump.skip, !streaming_});
    if (slot) {
        next_->state = NextSong::Rendering{std::move(slot)};
    }
    // Without a thread to render on, the target is entered directly at the end instead.
}

Result<void, PlayerError> SongPlayer::collect(bool wait) {
    // The slot is copied out because `next_->state` is replaced below.
    auto slot = std::get<NextSong::Rendering>(next_->state).slot;
    std::optional<Result<PreparationSlot::Rendered, PlayerError>> result;
    if (!slot->take(wait, result)) {
        return {};
    }
    // On failure the end time is cleared, so `handle_end` stops acting, and the hold is released
    // so the song ends when its layers run out.
    if (!result || !*result) {
        // The song ends when its layers run out.
        playback_->end_at.reset();
        if (shared_) {
            shared_->set_hold(false);
        }
        next_.reset();
        if (result) {
            return unexpected(std::move(*result).error());
        }
        return {};
    }
    NextSong &next = *next_;
    // The state is set to Direct first, so any early return below leaves the target to be entered
    // directly at the end.
    next.state = NextSong::Direct{};
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const DocumentBank bank(document->sections);
    auto setup = set_up_song(bank, next.target, next.tempo_override, overrides_);
    if (!setup || !mix_tx_) {
        return {};
    }
    const std::uint64_t start_frame = frame_at(setup->tempo, next.skip);
    SongMix song_mix = build_song_mix(*setup, (*result)->stream->buffers(), start_frame, overrides_,
                                      master_volume_);
    if (!song_mix.wired) {
        return {};
    }
    mixer::WiredMix &wired = *song_mix.wired;
    if (!(*result)->stinger.empty()) {
        // It starts at the hand-off frame: the new mix's first.
        static_cast<void>(wired.stinger_tx.send({std::move((*result)->stinger), start_frame}));
    }
    // The running mix takes this one over at its end frame. If the send fails, the state stays
    // Direct.
    if (!mix_tx_->send(std::move(wired.mix))) {
        return {};
    }
    next.state = NextSong::Ready{
        std::move(wired.shared),
        std::move(wired.stinger_tx),
        std::move(wired.mix_tx),
        std::move(song_mix.slots),
        setup->bounds.loop_region ? std::nullopt : std::optional(end_time(setup->bounds.end_frame)),
        std::move((*result)->stream)};
    return {};
}

void SongPlayer::adopt() {
    // `player_` is left untouched: the new mix plays through the same handle, and only its control
    // ends are taken over here.
    NextSong next = std::move(*next_);
    next_.reset();
    auto &ready = std::get<NextSong::Ready>(next.state);
    const std::shared_ptr<const multisong::TrackDocument> document = playback_->document;
    const song::Song *song = document->sections.songs.find(next.target);

    // Reapplied because the master volume may have changed since `collect` built the mix.
    ready.shared->set_master_volume(master_volume_);
    shared_ = std::move(ready.shared);
    slots_ = std::move(ready.slots);
    stinger_tx_ = std::move(ready.stinger_tx);
    mix_tx_ = std::move(ready.mix_tx);
    stream_ = std::move(ready.stream);
    playback_->song = next.target;
    playback_->end_at = ready.end_at;
    // If the song is missing, the old song's controls stay.
    if (song == nullptr) {
        return;
    }
    // The new song's jump-ats start unfired, as when a song is entered.
    reset_fired(*song);
    controls_.params = song->params;
    controls_.tempo_param = song->tempo_param;
    controls_.subtitles = subtitles_of(*document, next.target);
    const DocumentBank bank(document->sections);
    // The bindings and tempo come from a fresh setup; if it fails, the previous ones stay.
    if (auto setup = set_up_song(bank, next.target, next.tempo_override, overrides_)) {
        controls_.bindings = bindings_of(setup->layers);
        tempo_ = setup->tempo;
        tempo_override_ = next.tempo_override;
    }
}

} // namespace tunelet::track::player
