#pragma once

// The song player: loads a document, enters its songs (render, mix, a new playback handle on the
// output), follows the song's adaptive structure in `update`, and offers the transport. Every
// operation runs on the caller's thread (the main thread); the audio side is reached only
// through the playback handle, the `SharedMix` and the mix's two channels.

#include "base/result.hpp"
#include "song/note/layer.hpp"
#include "song/song.hpp"
#include "song/subtitle.hpp"
#include "system/output_errors.hpp"
#include "system/playback_handle.hpp"
#include "system/sound_system.hpp"
#include "track/mixer/channels.hpp"
#include "track/mixer/shared_mix.hpp"
#include "track/multisong/program.hpp"
#include "track/player/effects/apply_effects.hpp"
#include "track/player/player_error.hpp"
#include "track/player/song_entry.hpp"
#include "track/player/song_stream.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tunelet::track::player {

using Duration = std::chrono::nanoseconds;

// `seconds` as a duration, truncated to the nanosecond; negative and not-a-number give 0.
Duration duration_from_seconds(double seconds);
// A duration in seconds, in double precision.
double seconds_of(Duration duration);

// The beat that sounds `seconds` after beat 0: the inverse of `Tempo::seconds_at`, in 32-bit
// floats.
float beats_at(const song::Tempo &tempo, float seconds);

// The per-song part of the song player.
struct SongControls {
    // Per song layer, in song order.
    std::vector<std::optional<song::VolumeBinding>> bindings;
    std::vector<song::Subtitle> subtitles;
    std::optional<song::TempoParam> tempo_param;
    ParameterValues params;
};

struct Playback {
    std::string song;
    // One per jump-at of the song entered last: set once that jump-at has been handled.
    std::vector<bool> fired;
    std::optional<std::filesystem::path> base_dir;
    // Mix time at which the song ends; none for a song that loops in the mix.
    std::optional<Duration> end_at;
    // Shared with the threads that prepare the next song.
    std::shared_ptr<const multisong::TrackDocument> document;
    // How often each song has reached its end.
    std::map<std::string, std::uint32_t, std::less<>> plays;
    std::uint32_t rng = k_initial_rng;

    static constexpr std::uint32_t k_initial_rng = 0x2545F491;
};

// The tempo a jump asks for: none (`Keep`), its bpm (`Set`), or the factor times the current
// curve's end tempo (`Carry`).
std::optional<float> jump_tempo_override(const song::JumpTempo &tempo, const song::Tempo &current);

// source <comparison> value for one condition. `rng` advances by one xorshift step when the
// source is `random`.
bool test_condition(const song::JumpCondition &condition, std::uint32_t plays,
                    const ParameterValues &overrides, const ParameterValues &params,
                    std::uint32_t &rng);

// The one-value channel from a preparation thread (song_player.cpp).
struct PreparationSlot;

// What happens when the song ends: the background preparation of the jump's target.
struct NextSong {
    // A preparation thread is rendering the target.
    struct Rendering {
        std::shared_ptr<PreparationSlot> slot;
    };
    // The target's mix is queued in the running mix and takes over at its end frame.
    struct Ready {
        std::shared_ptr<mixer::SharedMix> shared;
        mixer::StingerSender stinger_tx;
        mixer::NextMixSender mix_tx;
        std::vector<std::optional<std::size_t>> slots;
        std::optional<Duration> end_at;
        // The target's render, going on while its mix waits and plays.
        OwnedStream stream;
    };
    // Entered directly when the song ends.
    struct Direct {};
    // No jump: the playback ends with the song.
    struct Done {};

    std::variant<Rendering, Ready, Direct, Done> state;
    // The jump being taken (unused for `Done`).
    std::string target;
    std::optional<song::JumpTransition> transition;
    std::optional<float> tempo_override;
    float skip = 0.0f;
};

class SongPlayer {
public:
    SongPlayer() = default;
    SongPlayer(const SongPlayer &) = delete;
    SongPlayer &operator=(const SongPlayer &) = delete;
    // Stops the sound; a preparation still rendering finishes on its own and is dropped.
    ~SongPlayer();

    // Loads the document (any failure: `BadDocument`) and plays its entry song from beat 0.
    Result<void, PlayerError> play_path_with(system::SoundSystem &sound,
                                             const std::filesystem::path &path, bool refresh);
    Result<void, PlayerError> play(system::SoundSystem &sound, multisong::SongProgram program);
    Result<void, PlayerError> play_at(system::SoundSystem &sound, multisong::SongProgram program,
                                      float start_beat);
    // Renders `name` and switches to it at `start_beat`; the previous song sounds on while the
    // new one renders. A failure returns at once, leaving changed what was already changed.
    Result<void, PlayerError> enter_song(system::SoundSystem &sound, std::string_view name,
                                         float start_beat, std::optional<float> tempo_override);

    void stop();
    void pause();
    void resume();
    bool is_paused() const;
    // A handle exists and its mix has not ended.
    bool is_playing() const;
    Result<void, system::SeekError> seek(Duration position);
    // What the listener hears now: the mix clock minus the output latency, never below 0.
    Duration position() const;
    void set_speed(float speed);
    void set_master_volume(float volume);
    std::optional<std::string_view> current_subtitle() const;

    // The periodic step: parameter-driven volumes and tempo, jump-ats, the end of the song.
    Result<void, PlayerError> update(system::SoundSystem &sound);
    // Waits for a preparation still rendering and queues its mix, as `update` does at the end
    // time. Offline playback calls it so that the hand-off never depends on a thread's timing.
    Result<void, PlayerError> settle_next();

    // Hot reload: renders the song playing now (by name; the entry song when the new version
    // lacks it) from `program` in the background; `update` switches to it once it is ready, at
    // the beat playing then, with a short crossfade. The overrides, play counts, random state,
    // speed and master volume stay. A newer reload replaces one still rendering. Without a
    // playback it does nothing.
    void reload(multisong::SongProgram program);
    bool reloading() const { return reload_.has_value(); }
    // Why the last reload could not be rendered, until one succeeds.
    const std::optional<std::string> &reload_error() const { return reload_error_; }
    // Waits for a reload still rendering and switches to it (offline playback and tests).
    Result<void, PlayerError> settle_reload(system::SoundSystem &sound);

    // Streaming playback: a song plays as soon as every layer is rendered a short way past its
    // start (`k_start_margin_frames`) while the rest renders on, and a jump-at's target renders
    // in the background while the song before it plays on; `update` switches once it is ready.
    // Without it (the default, and offline playback) a song plays once it is rendered whole, so
    // that no frame ever waits for the render.
    void set_streaming(bool streaming) { streaming_ = streaming; }
    bool streaming() const { return streaming_; }
    // A jump-at's target is still rendering.
    bool entering() const { return pending_.has_value(); }
    // Waits for a jump-at's target still rendering and switches to it (tests).
    Result<void, PlayerError> settle_entry(system::SoundSystem &sound);

    // Run-time parameter values, seen before the song's own.
    void set_override(std::string_view name, float value);
    void unset_override(std::string_view name);
    void clear_overrides();
    const ParameterValues &overrides() const { return overrides_; }

    // Read access for the display, the export and tests.
    const Playback *playback() const { return playback_ ? &*playback_ : nullptr; }
    const SongControls &controls() const { return controls_; }
    const song::Tempo &tempo() const { return tempo_; }
    float master_volume() const { return master_volume_; }
    const std::shared_ptr<mixer::SharedMix> &shared() const { return shared_; }
    const std::vector<std::optional<std::size_t>> &slots() const { return slots_; }
    const std::optional<NextSong> &next() const { return next_; }
    // The mix clock in seconds (no latency), 0 without a mix.
    double mix_seconds() const;
    // The beat the mix clock is at, with the current tempo.
    float current_beat() const;

private:
    struct EntryOptions {
        std::optional<float> tempo_override;
        // A stinger to sound from the new mix's first frame.
        std::vector<float> stinger;
    };
    Result<void, PlayerError> enter(system::SoundSystem &sound, std::string_view name,
                                    float start_beat, EntryOptions options);
    // Takes the old song down and plays the new one from `start_beat`.
    Result<void, PlayerError> switch_to(system::SoundSystem &sound, const SongSetup &setup,
                                        OwnedStream stream, float start_beat, EntryOptions options);
    Result<void, PlayerError> finish_entry(system::SoundSystem &sound, bool wait);
    // How a new song's handle starts.
    struct HandleStart {
        // A stinger to sound from the mix's first frame.
        std::vector<float> stinger;
        bool paused = false;
        float speed = 1.0f;
        // The layers start silent and glide to their volumes (a reload's crossfade).
        bool fade_in = false;
    };
    // Installs the entered song's controls and starts its mix on a new handle (none when no
    // layer sounds), with its end time.
    Result<void, PlayerError> install(system::SoundSystem &sound, const SongSetup &setup,
                                      SongMix song_mix, const multisong::TrackDocument &document,
                                      std::uint64_t start_frame, HandleStart start);
    float lookup(std::string_view name) const;
    void apply_bindings();
    void apply_tempo_param();
    Result<bool, PlayerError> fire_jump_ats(system::SoundSystem &sound);
    Result<void, PlayerError> handle_end(system::SoundSystem &sound, bool wait);
    void choose_end_jump();
    void start_preparation(const song::Jump &jump);
    Result<void, PlayerError> collect(bool wait);
    void adopt();
    void reset_fired(const song::Song &song);
    Result<void, PlayerError> finish_reload(system::SoundSystem &sound, bool wait);
    void retire_faded();

    struct Reload {
        std::shared_ptr<PreparationSlot> slot;
        std::shared_ptr<const multisong::TrackDocument> document;
        std::optional<std::filesystem::path> base_dir;
        std::string song;
    };
    // A replaced song fading out on its own handle until its clock reaches `until_frame`.
    struct Fading {
        system::PlaybackHandle handle;
        std::shared_ptr<mixer::SharedMix> shared;
        std::uint64_t until_frame = 0;
        OwnedStream stream;
    };
    // A jump-at's target rendering in the background while the song before it plays on.
    struct PendingEntry {
        std::shared_ptr<PreparationSlot> slot;
        std::string target;
        float skip = 0.0f;
        std::optional<float> tempo_override;
    };

    // The render of the song playing now.
    OwnedStream stream_;
    std::optional<PendingEntry> pending_;
    bool streaming_ = false;
    std::optional<mixer::StingerSender> stinger_tx_;
    std::optional<mixer::NextMixSender> mix_tx_;
    std::optional<NextSong> next_;
    std::optional<Reload> reload_;
    std::optional<std::string> reload_error_;
    std::vector<Fading> fading_;
    // The tempo the current song was entered at, when a jump set one.
    std::optional<float> tempo_override_;
    std::vector<std::optional<std::size_t>> slots_;
    SongControls controls_;
    std::optional<Playback> playback_;
    Duration latency_{0};
    std::optional<system::PlaybackHandle> player_;
    std::shared_ptr<mixer::SharedMix> shared_;
    ParameterValues overrides_;
    float master_volume_ = 1.0f;
    song::Tempo tempo_{120.0f, 1.0f, 1.0f / 8388608.0f};
};

} // namespace tunelet::track::player
