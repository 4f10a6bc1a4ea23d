/*
 * Drives one document's playback from the terminal: run_terminal_loop repeats keys_then_tick, then
 * pauses the console, until a call returns an outcome. Each call first drains every pending key
 * through handle_key, which changes the SongPlayer and the Session. It then lets serve_links
 * answer control requests and reload changed files, advances the player with update, and writes
 * the status display. The Session holds the speed and volume that both the keys and the control
 * socket change, so it is the one place those values live between ticks and documents.
 */
#include "player/terminal_loop.hpp"

#include "player/control_socket.hpp"
#include "player/display_text.hpp"
#include "player/file_watcher.hpp"
#include "player/live_control.hpp"
#include "player/status_line.hpp"
#include "system/sound_system.hpp"
#include "track/player/song_player.hpp"

#include "document/parse_error.hpp"
#include "track/multisong/program.hpp"

#include <algorithm>

namespace tunelet::player {

namespace {

using track::player::Duration;
using track::player::SongPlayer;

constexpr Duration k_seek_step = std::chrono::seconds(5);
constexpr float k_speed_step = 0.1f;
// The speed floor keeps '[' from reaching zero or below: from 0.15, one step gives 0.05, which is
// raised to 0.1.
constexpr float k_slowest = 0.1f;
constexpr float k_volume_step = 0.1f;
constexpr float k_parameter_step = 0.1f;
// Ctrl-C: raw mode turns it into a byte; it quits like "q".
constexpr char k_interrupt = '\x03';

// Whole seconds plus the nanoseconds, in single precision.
float seconds_of(Duration position) {
    // For example, 12.3 s splits into 12 whole seconds and a remainder of 300,000,000, which
    // divides to 0.3, giving 12.3.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(position);
    const auto nanos = position - whole;
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

} // namespace

// The first switch handles named keys; only `character` falls through to the second switch on the
// byte. Only quit and next_document end the loop, so keys_then_tick keeps draining after every
// other key.
std::optional<LoopOutcome> handle_key(Key key, SongPlayer &player, Session &session) {
    switch (key.code) {
    case KeyCode::enter:
        return LoopOutcome::next_document;
    case KeyCode::escape:
        return LoopOutcome::quit;
    case KeyCode::left: {
        // Backward seeks clamp at the start: from 3 s the target is 0, not 3 − 5.
        const Duration position = player.position();
        // A failed seek leaves the playback where it was.
        static_cast<void>(
            player.seek(position < k_seek_step ? Duration{0} : position - k_seek_step));
        return std::nullopt;
    }
    case KeyCode::right:
        // A forward seek has no upper bound here; whether a position past the end is accepted is
        // left to seek, whose result is dropped.
        static_cast<void>(player.seek(player.position() + k_seek_step));
        return std::nullopt;
    case KeyCode::up:
        // Volume has no ceiling when raised and a floor of 0 when lowered: 0.05 minus one step
        // gives 0. The Session keeps the value, so it carries over to the next document.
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
    case '\t':
        // Picks the parameter that follows the current selection among the player's parameter
        // names.
        session.selected_parameter =
            next_parameter(parameter_names(player), session.selected_parameter);
        return std::nullopt;
    case '+':
    case '=':
    case '-':
    case '_':
        // With no parameter selected, these keys do nothing. Otherwise the override becomes the
        // reported value plus or minus 0.1, for example 0.5 → 0.6 on '+'.
        if (session.selected_parameter) {
            const float step =
                key.byte == '+' || key.byte == '=' ? k_parameter_step : -k_parameter_step;
            const std::string &name = *session.selected_parameter;
            player.set_override(name, parameter_value(player, name) + step);
        }
        return std::nullopt;
    case '0':
        // Clears every override, including those set by snapshots and by +/-.
        player.clear_overrides();
        return std::nullopt;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        // The document's first nine snapshots, in document order.
        const auto index = static_cast<std::size_t>(key.byte - '1');
        if (const auto *playback = player.playback()) {
            const auto &snapshots = playback->document->sections.snapshots.items;
            if (index < snapshots.size()) {
                // Overrides are added on top of the existing ones, which are not cleared first, so
                // names missing from the snapshot keep their current values.
                for (const auto &[name, value] : snapshots[index].value.values) {
                    player.set_override(name, value);
                }
            }
        }
        return std::nullopt;
    }
    case ']':
        // Speed has no upper bound; only lowering it is clamped.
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

// Paused is checked first so that a paused player is reported as paused. None means the document
// is over, which keys_then_tick turns into next_document.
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
    // A path with no file name, such as one ending in a separator, shows the whole path instead.
    return printable_text(name.empty() ? document.native() : name.native());
}

void serve_links(SongPlayer &player, system::SoundSystem &sound, Session &session,
                 const std::filesystem::path &document) {
    LiveLinks *links = session.links;
    // Without links there is no socket and no watcher, so a tick does nothing here.
    if (links == nullptr) {
        return;
    }
    if (links->control != nullptr) {
        // Control requests read and change this copy of speed and volume. The results are copied
        // back into the Session after every request of this tick has been answered.
        LiveState state{session.speed,          session.volume,         document.string(),
                        session.document_index, session.document_count, links->notice};
        for (const auto &request : links->control->poll()) {
            links->control->reply(request.client,
                                  control_reply(request.line, player, sound, state));
        }
        session.speed = state.speed;
        session.volume = state.volume;
    }
    if (links->watcher != nullptr) {
        links->watcher->poll();
        // due is asked only after poll has taken in the latest change events.
        if (links->watcher->due()) {
            // The whole load pipeline again; a failure leaves the music as it is.
            auto program = track::multisong::SongProgram::load(document, links->refresh);
            if (!program) {
                // On a failed load the player keeps its current program; the notice replaces the
                // subtitle until a later load succeeds.
                links->notice = document.string() + ": " + document::to_string(program.error());
            } else {
                // The program's files are watched again because an edit can change which files it
                // uses. A watch failure only sets the notice; the reload below still happens.
                if (auto watched = links->watcher->watch(track::multisong::program_files(*program));
                    !watched) {
                    links->notice = watched.error();
                } else {
                    links->notice.reset();
                }
                player.reload(std::move(*program));
            }
        }
    }
}

std::optional<LoopOutcome> keys_then_tick(SongPlayer &player, system::SoundSystem &sound,
                                          Console &console, Session &session,
                                          const std::filesystem::path &document) {
    // The first key that yields an outcome returns at once. Later keys stay unread, and this call
    // runs no tick.
    while (const std::optional<Key> key = console.next_key()) {
        if (const auto outcome = handle_key(*key, player, session)) {
            return outcome;
        }
    }
    // Serving links before update lets a reload or a control change take effect in this same tick.
    serve_links(player, sound, session, document);
    static_cast<void>(player.update(sound));
    const auto state = shown_state(player);
    // A player that has ended ends the document; no status is written for this tick.
    if (!state) {
        return LoopOutcome::next_document;
    }
    // StatusFields holds only views, so the name, suffix and notice strings must live until
    // format_status returns.
    const std::string name = shown_name(player, document);
    StatusFields fields;
    fields.document_index = session.document_index;
    fields.document_count = session.document_count;
    fields.name = name;
    fields.state = *state;
    fields.position_seconds = seconds_of(player.position());
    fields.speed = session.speed;
    fields.volume = session.volume;
    std::string suffix;
    if (session.selected_parameter) {
        suffix = parameter_suffix(printable_text(*session.selected_parameter),
                                  parameter_value(player, *session.selected_parameter));
        fields.suffix = suffix;
    }
    // A reload that failed says why in place of the subtitle, until one succeeds.
    std::string notice;
    // Precedence is the links' own notice, then the player's reload error, then the current
    // subtitle (or an empty line). Without links, the subtitle is always shown.
    if (session.links != nullptr) {
        if (session.links->notice) {
            notice = *session.links->notice;
        } else if (player.reload_error()) {
            notice = document.string() + ": " + *player.reload_error();
        }
    }
    console.write(format_status(fields,
                                notice.empty()
                                    ? player.current_subtitle().value_or(std::string_view{})
                                    : std::string_view(notice),
                                console.columns()));
    return std::nullopt;
}

LoopOutcome run_terminal_loop(SongPlayer &player, system::SoundSystem &sound, Console &console,
                              Session &session, const std::filesystem::path &document) {
    for (;;) {
        if (const auto outcome = keys_then_tick(player, sound, console, session, document)) {
            return *outcome;
        }
        // The pause comes only after a tick that did not end the loop.
        console.wait_for_tick();
    }
}

} // namespace tunelet::player
