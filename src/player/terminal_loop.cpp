#include "player/terminal_loop.hpp"

#include "player/display_text.hpp"
#include "player/status_line.hpp"
#include "system/sound_system.hpp"
#include "track/player/song_player.hpp"

#include <algorithm>

namespace tunelet::player {

namespace {

using track::player::Duration;
using track::player::SongPlayer;

constexpr Duration k_seek_step = std::chrono::seconds(5);
constexpr float k_speed_step = 0.1f;
constexpr float k_slowest = 0.1f;
constexpr float k_volume_step = 0.1f;
// Ctrl-C: raw mode turns it into a byte; it quits like "q".
constexpr char k_interrupt = '\x03';

// Whole seconds plus the nanoseconds, in single precision.
float seconds_of(Duration position) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(position);
    const auto nanos = position - whole;
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

} // namespace

std::optional<LoopOutcome> handle_key(Key key, SongPlayer &player, Session &session) {
    switch (key.code) {
    case KeyCode::enter:
        return LoopOutcome::next_document;
    case KeyCode::escape:
        return LoopOutcome::quit;
    case KeyCode::left: {
        const Duration position = player.position();
        // A failed seek leaves the playback where it was.
        static_cast<void>(
            player.seek(position < k_seek_step ? Duration{0} : position - k_seek_step));
        return std::nullopt;
    }
    case KeyCode::right:
        static_cast<void>(player.seek(player.position() + k_seek_step));
        return std::nullopt;
    case KeyCode::up:
        session.volume = session.volume + k_volume_step;
        player.set_master_volume(session.volume);
        return std::nullopt;
    case KeyCode::down:
        session.volume = std::max(session.volume - k_volume_step, 0.0f);
        player.set_master_volume(session.volume);
        return std::nullopt;
    case KeyCode::character:
        break;
    case KeyCode::unknown:
        return std::nullopt;
    }
    switch (key.byte) {
    case ' ':
        if (player.is_paused()) {
            player.resume();
        } else {
            player.pause();
        }
        return std::nullopt;
    case 'q':
    case k_interrupt:
        return LoopOutcome::quit;
    case ']':
        session.speed = session.speed + k_speed_step;
        player.set_speed(session.speed);
        return std::nullopt;
    case '[':
        session.speed = std::max(session.speed - k_speed_step, k_slowest);
        player.set_speed(session.speed);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> shown_state(const SongPlayer &player) {
    if (player.is_paused()) {
        return k_state_paused;
    }
    if (player.is_playing()) {
        return k_state_playing;
    }
    // A song with nothing audible has no handle playing, yet it lasts until its end time.
    const auto *playback = player.playback();
    if (playback != nullptr && playback->end_at) {
        return k_state_playing;
    }
    return std::nullopt;
}

std::string shown_name(const SongPlayer &player, const std::filesystem::path &document) {
    if (const auto *playback = player.playback()) {
        return playback->song;
    }
    const std::filesystem::path name = document.filename();
    return printable_text(name.empty() ? document.native() : name.native());
}

std::optional<LoopOutcome> keys_then_tick(SongPlayer &player, system::SoundSystem &sound,
                                          Console &console, Session &session,
                                          const std::filesystem::path &document) {
    while (const std::optional<Key> key = console.next_key()) {
        if (const auto outcome = handle_key(*key, player, session)) {
            return outcome;
        }
    }
    static_cast<void>(player.update(sound));
    const auto state = shown_state(player);
    if (!state) {
        return LoopOutcome::next_document;
    }
    const std::string name = shown_name(player, document);
    StatusFields fields;
    fields.document_index = session.document_index;
    fields.document_count = session.document_count;
    fields.name = name;
    fields.state = *state;
    fields.position_seconds = seconds_of(player.position());
    fields.speed = session.speed;
    fields.volume = session.volume;
    console.write(format_status(fields, player.current_subtitle().value_or(std::string_view{}),
                                console.columns()));
    return std::nullopt;
}

LoopOutcome run_terminal_loop(SongPlayer &player, system::SoundSystem &sound, Console &console,
                              Session &session, const std::filesystem::path &document) {
    for (;;) {
        if (const auto outcome = keys_then_tick(player, sound, console, session, document)) {
            return *outcome;
        }
        console.wait_for_tick();
    }
}

} // namespace tunelet::player
