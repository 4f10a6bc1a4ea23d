#include "player/player_mode.hpp"

#include "player/console.hpp"
#include "player/control_socket.hpp"
#include "player/display_text.hpp"
#include "player/file_watcher.hpp"
#include "player/key_reader.hpp"
#include "player/raw_terminal.hpp"
#include "player/status_line.hpp"
#include "system/sound_system.hpp"
#include "track/player/player_error.hpp"
#include "track/player/song_player.hpp"

#include "track/multisong/program.hpp"

#include <csignal>
#include <optional>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include <ostream>

namespace tunelet::player {

namespace {

// Set by SIGINT and SIGTERM while the player runs headless: the loop then ends as on quit.
volatile std::sig_atomic_t g_stop_requested = 0;

void request_stop(int) {
    g_stop_requested = 1;
}

// The loop's view of a run without a terminal: no keys but a stop request, no display.
class HeadlessConsole final : public Console {
public:
    std::optional<Key> next_key() override {
        if (g_stop_requested != 0) {
            return key_of(KeyCode::escape);
        }
        return std::nullopt;
    }
    void write(std::string_view) override {}
    std::optional<std::size_t> columns() override { return std::nullopt; }
    void wait_for_tick() override { std::this_thread::sleep_for(k_tick_pause); }
};

// Loads the document (any failure is a `BadDocument`, as `play_path_with` gives it), plays its
// entry song and, when the session follows files, watches what the document is made of.
Result<void, track::player::PlayerError> start_document(const std::string &path, bool refresh,
                                                        system::SoundSystem &sound,
                                                        track::player::SongPlayer &player,
                                                        Session &session) {
    auto program = track::multisong::SongProgram::load(path, refresh);
    if (!program) {
        return unexpected(track::player::PlayerError{
            track::player::PlayerError::BadDocument{std::move(program).error()}});
    }
    const auto files = track::multisong::program_files(*program);
    if (auto played = player.play(sound, std::move(*program)); !played) {
        return played;
    }
    if (session.links != nullptr) {
        session.links->notice.reset();
        session.links->refresh = refresh;
        if (session.links->watcher != nullptr) {
            if (auto watched = session.links->watcher->watch(files); !watched) {
                session.links->notice = watched.error();
            }
        }
    }
    return {};
}

} // namespace

int play_documents(const std::vector<std::string> &documents, bool refresh,
                   system::SoundSystem &sound, track::player::SongPlayer &player, Console &console,
                   Session &session, std::ostream &err) {
    session.document_count = documents.size();
    for (std::size_t index = 0; index < documents.size(); ++index) {
        session.document_index = index;
        const std::string &path = documents[index];
        auto started = start_document(path, refresh, sound, player, session);
        if (!started) {
            console.write("\r\n");
            // The message quotes document text (and a file name could be anything): shown
            // printable, like every text from a document.
            err << "Playing " << printable_text(path) << ": "
                << printable_text(track::player::to_string(started.error())) << '\n'
                << std::flush;
            return 1;
        }
        player.set_speed(session.speed);
        player.set_master_volume(session.volume);
        if (run_terminal_loop(player, sound, console, session, path) == LoopOutcome::quit) {
            break;
        }
    }
    console.write("\r\n\r\n");
    return 0;
}

int run_player(const PlayerArgs &args, std::ostream &err) {
    // A closed output is a write error to ignore, not a reason to die with the terminal raw.
    signal(SIGPIPE, SIG_IGN);

    // Destroyed in reverse: the key reader stops, the player goes (and its sound with it), the
    // terminal is restored, and the sound output is released last.
    system::SoundSystem sound = system::SoundSystem::open_default();
    if (!sound.has_backend()) {
        err << "No audio device available\n" << std::flush;
        return 1;
    }
    LiveLinks links;
    std::optional<ControlSocket> control;
    if (args.control) {
        auto listening = ControlSocket::listen(*args.control);
        if (!listening) {
            err << printable_text(listening.error()) << '\n' << std::flush;
            return 1;
        }
        control = std::move(*listening);
        links.control = &*control;
    }
    std::optional<FileWatcher> watcher;
    if (args.watch) {
        // Without inotify the music still plays; it is just not reloaded.
        if (auto created = FileWatcher::create()) {
            watcher = std::move(*created);
            links.watcher = &*watcher;
        }
    }
    if (args.headless) {
        return run_headless(args, sound, links, err);
    }
    const auto raw = RawTerminal::enable(STDOUT_FILENO);
    if (!raw) {
        err << "Failed to enable terminal raw mode\n" << std::flush;
        return 1;
    }
    write_all(STDOUT_FILENO, k_key_help);
    write_all(STDOUT_FILENO, k_parameter_key_help);
    track::player::SongPlayer player;
    player.set_streaming(true);
    for (const auto &[name, value] : args.sets) {
        player.set_override(name, value);
    }
    KeyReader keys(STDIN_FILENO);
    TerminalConsole console(keys, STDOUT_FILENO);
    Session session;
    session.speed = args.speed;
    session.volume = 1.0f;
    session.links = &links;
    return play_documents(args.documents, args.refresh, sound, player, console, session, err);
}

int run_headless(const PlayerArgs &args, system::SoundSystem &sound, LiveLinks &links,
                 std::ostream &err) {
    g_stop_requested = 0;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_term {};
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    track::player::SongPlayer player;
    player.set_streaming(true);
    for (const auto &[name, value] : args.sets) {
        player.set_override(name, value);
    }
    HeadlessConsole console;
    Session session;
    session.speed = args.speed;
    session.links = &links;
    const int status =
        play_documents(args.documents, args.refresh, sound, player, console, session, err);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return status;
}

} // namespace tunelet::player
