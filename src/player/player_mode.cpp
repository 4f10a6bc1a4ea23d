#include "player/player_mode.hpp"

#include "player/console.hpp"
#include "player/display_text.hpp"
#include "player/key_reader.hpp"
#include "player/raw_terminal.hpp"
#include "player/status_line.hpp"
#include "system/sound_system.hpp"
#include "track/player/player_error.hpp"
#include "track/player/song_player.hpp"

#include <signal.h>
#include <unistd.h>

#include <ostream>

namespace tunelet::player {

int play_documents(const std::vector<std::string> &documents, bool refresh,
                   system::SoundSystem &sound, track::player::SongPlayer &player, Console &console,
                   Session &session, std::ostream &err) {
    session.document_count = documents.size();
    for (std::size_t index = 0; index < documents.size(); ++index) {
        session.document_index = index;
        const std::string &path = documents[index];
        if (auto started = player.play_path_with(sound, path, refresh); !started) {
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
    const auto raw = RawTerminal::enable(STDOUT_FILENO);
    if (!raw) {
        err << "Failed to enable terminal raw mode\n" << std::flush;
        return 1;
    }
    write_all(STDOUT_FILENO, k_key_help);
    track::player::SongPlayer player;
    KeyReader keys(STDIN_FILENO);
    TerminalConsole console(keys, STDOUT_FILENO);
    Session session;
    session.speed = args.speed;
    session.volume = 1.0f;
    return play_documents(args.documents, args.refresh, sound, player, console, session, err);
}

} // namespace tunelet::player
