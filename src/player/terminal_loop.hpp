#pragma once

// The interactive loop while one document plays: keys first, then a tick (update, status
// display), every 50 ms.

#include "player/keys.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tunelet::system {
class SoundSystem;
}
namespace tunelet::track::player {
class SongPlayer;
}

namespace tunelet::player {

inline constexpr std::chrono::milliseconds k_tick_pause{50};

enum class LoopOutcome { next_document, quit };

class ControlSocket;
class FileWatcher;

// What follows a document between ticks besides the keys: the control socket and the watcher of
// the document's files, each optional.
struct LiveLinks {
    ControlSocket *control = nullptr;
    FileWatcher *watcher = nullptr;
    bool refresh = false;
    // Shown on the subtitle line in place of the subtitle: why the last reload failed, or that
    // changes cannot be followed.
    std::optional<std::string> notice;
};

// What the entry keeps for the whole run; the keys change speed and volume, which carry over
// from one document to the next.
struct Session {
    std::size_t document_index = 0;
    std::size_t document_count = 0;
    float speed = 1.0f;
    float volume = 1.0f;
    // The parameter Tab has selected, which + and - move.
    std::optional<std::string> selected_parameter;
    LiveLinks *links = nullptr;
};

// Serves the control socket and reloads the document when its files have changed: what every
// tick does before `update`, with or without a terminal.
void serve_links(track::player::SongPlayer &player, system::SoundSystem &sound, Session &session,
                 const std::filesystem::path &document);

// The terminal as the loop sees it.
class Console {
public:
    virtual ~Console() = default;
    // The next key that has arrived; never blocks.
    virtual std::optional<Key> next_key() = 0;
    // One piece of output; write errors are the console's to ignore.
    virtual void write(std::string_view text) = 0;
    // The terminal's width, when it tells.
    virtual std::optional<std::size_t> columns() = 0;
    // The pause between two ticks.
    virtual void wait_for_tick() = 0;
};

// The key switch: applies `key` to the player and the session; an outcome ends the loop.
std::optional<LoopOutcome> handle_key(Key key, track::player::SongPlayer &player, Session &session);

// "playing", "paused " or, once the document's playback has ended, none.
std::optional<std::string_view> shown_state(const track::player::SongPlayer &player);

// The song playing now, or without a playback the document's file name (the whole path when it
// has none), invalid UTF-8 replaced.
std::string shown_name(const track::player::SongPlayer &player,
                       const std::filesystem::path &document);

// Handles every key that has arrived, then runs one tick: `update` (its error dropped) and the
// status display. An outcome when the loop ends; the caller pauses before the next call.
std::optional<LoopOutcome> keys_then_tick(track::player::SongPlayer &player,
                                          system::SoundSystem &sound, Console &console,
                                          Session &session, const std::filesystem::path &document);

// Runs the loop for one document until it ends.
LoopOutcome run_terminal_loop(track::player::SongPlayer &player, system::SoundSystem &sound,
                              Console &console, Session &session,
                              const std::filesystem::path &document);

} // namespace tunelet::player
