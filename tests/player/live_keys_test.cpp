/*
 * Runs the terminal loop's live layer and the option parsing behind it. handle_key maps a key to
 * an action on the player and a Session, which holds the selected parameter and optional links to
 * a FileWatcher. parse_player_args and is_export_form read the command line. serve_links, called
 * between ticks with settle_reload, watches the document on disk and swaps in a new version or
 * records a notice when the new text fails.
 */
#include "player/command_line.hpp"
#include "player/export_mode.hpp"
#include "player/file_watcher.hpp"
#include "player/terminal_loop.hpp"

#include "support/temp_dir.hpp"
#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tunelet::player {
namespace {

using track::player::player_test::PlayerRig;
using track::player::player_test::program_of;

// level comes from the layer binding and both snapshots, mood from the song, and danger from the
// jump condition and the snapshot wild, so Tab has three names to walk.
constexpr std::string_view k_document = R"(# Songs
## s
@length 16
@param mood 0.5
@layer bound
@jump-at 12 s if danger > 0.5

# Layers
## bound
@volume param level 1
sine 0 0 16

# Snapshots
## calm
level 0.25
## wild
level 1
danger 1
)";

// Wraps a byte as a character key; these tests expect no loop outcome for any key they press.
std::optional<LoopOutcome> press(char byte, PlayerRig &rig, Session &session) {
    return handle_key(Key{KeyCode::character, byte}, rig.player, session);
}

TEST(LiveKeys, TabSelectsAndPlusMinusMoveTheParameter) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_document)));
    Session session;
    // danger, level, mood, then none.
    std::vector<std::optional<std::string>> selected;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(press('\t', rig, session));
        selected.push_back(session.selected_parameter);
    }
    EXPECT_EQ(selected,
              (std::vector<std::optional<std::string>>{"danger", "level", "mood", std::nullopt}));
    EXPECT_FALSE(press('-', rig, session)) << "nothing selected: nothing moves";
    EXPECT_TRUE(rig.player.overrides().empty());

    press('\t', rig, session);
    press('\t', rig, session); // level
    // '+' and '=' raise by a step and '-' and '_' lower by one: three up and two down leave level
    // one step above its unset 0, which is 0.1.
    for (char key : {'+', '=', '+', '-', '_'}) {
        press(key, rig, session);
    }
    EXPECT_FLOAT_EQ(rig.player.overrides().at("level"), 0.1f);
    ASSERT_TRUE(rig.player.update(rig.sound));
    // Layer 0's volume is level × 1, so it follows the override once update() runs.
    EXPECT_FLOAT_EQ(rig.player.shared()->target_volume(0), 0.1f) << "the bound layer follows";
}

TEST(LiveKeys, DigitsRecallSnapshotsAndZeroClears) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_document)));
    Session session;
    // Digits count snapshots from 1, so '2' is wild, which sets level and danger both to 1.
    press('2', rig, session);
    EXPECT_EQ(rig.player.overrides(),
              (track::player::ParameterValues{{"danger", 1.0f}, {"level", 1.0f}}));
    press('1', rig, session);
    EXPECT_EQ(rig.player.overrides().at("level"), 0.25f);
    EXPECT_EQ(rig.player.overrides().at("danger"), 1.0f) << "a snapshot sets only its values";
    press('9', rig, session); // no ninth snapshot
    EXPECT_EQ(rig.player.overrides().size(), 2u);
    press('0', rig, session);
    EXPECT_TRUE(rig.player.overrides().empty());
}

TEST(LiveKeys, TheLiveOptionsStandAnywhere) {
    // Options mix freely with documents. -r turns on refresh, the trailing 1.5 becomes the speed,
    // and mood=-1e-1 reads as -0.1.
    const PlayerArgs parsed =
        parse_player_args({"--set", "danger=0.8", "a.track", "--headless", "--control", "/tmp/s",
                           "b.track", "--no-watch", "--set", "mood=-1e-1", "-r", "1.5"});
    EXPECT_FALSE(parsed.malformed);
    EXPECT_EQ(parsed.documents, (std::vector<std::string>{"a.track", "b.track"}));
    EXPECT_EQ(parsed.speed, 1.5f);
    EXPECT_TRUE(parsed.refresh);
    EXPECT_TRUE(parsed.headless);
    EXPECT_FALSE(parsed.watch);
    EXPECT_EQ(parsed.control, "/tmp/s");
    EXPECT_EQ(parsed.sets,
              (std::vector<std::pair<std::string, float>>{{"danger", 0.8f}, {"mood", -0.1f}}));
    // Each is malformed: a --set with no '=', one with no name, one with a value that is not
    // finite, a --control with no path, and --control given twice.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--set", "danger", "a.track"},
          {"--set", "=1", "a.track"},
          {"--set", "x=inf", "a.track"},
          {"a.track", "--control"},
          {"--control", "/a", "--control", "/b", "a.track"}}) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_TRUE(parse_player_args(bad).malformed);
    }
    // --set first is the player's, unless --export comes with it.
    EXPECT_FALSE(is_export_form({"--set", "a=1", "song.track"}));
    EXPECT_TRUE(is_export_form({"--set", "a=1", "--export", "o.wav", "--follow", "s.track"}));
    // Without the new options the plain form reads as it always has.
    const PlayerArgs plain = parse_player_args({"a.track", "nan"});
    EXPECT_EQ(plain.documents, (std::vector<std::string>{"a.track", "nan"}));
    EXPECT_TRUE(plain.watch);
    EXPECT_FALSE(plain.headless);
}

} // namespace
} // namespace tunelet::player

namespace tunelet::player {
namespace {

// Serves the links between ticks until `done` holds, for at most two seconds of real time (the
// watcher waits for changes to settle for 100 ms).
template <class Done>
bool serve_until(PlayerRig &rig, Session &session, const std::filesystem::path &path, Done done) {
    // 200 rounds spaced 10 ms apart give about two seconds, enough for the watcher's settling
    // wait.
    for (int round = 0; round < 200; ++round) {
        serve_links(rig.player, rig.sound, session, path);
        EXPECT_TRUE(rig.player.settle_reload(rig.sound));
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(HotReload, AnEditOnDiskIsHeardAtTheSameBeatAndAnErrorIsShown) {
    testing::TempDir dir;
    const auto path = dir.write("song.track", k_document);
    auto watcher = FileWatcher::create();
    ASSERT_TRUE(watcher);
    LiveLinks links;
    // The links only point at the watcher and the session only points at the links, so both must
    // outlive every serve_links call below.
    links.watcher = &*watcher;
    Session session;
    session.links = &links;
    PlayerRig rig;
    auto program = track::multisong::SongProgram::load(path, false);
    ASSERT_TRUE(program);
    // program_files gives every file the program was loaded from, so imports are watched too.
    ASSERT_TRUE(watcher->watch(track::multisong::program_files(*program)));
    ASSERT_TRUE(rig.player.play(rig.sound, std::move(*program)));
    rig.pull(44'100);

    // A syntax error: the music goes on; the message is the one --check gives.
    std::string broken(k_document);
    broken.replace(broken.find("@length 16"), 10, "@length x");
    dir.write("song.track", broken);
    ASSERT_TRUE(serve_until(rig, session, path, [&] { return links.notice.has_value(); }));
    EXPECT_EQ(*links.notice, path.string() + ": line 3: invalid number for length: 'x'");
    // The player keeps the old program at its place, 44,100 frames in.
    EXPECT_EQ(rig.player.shared()->frames(), 44'100u) << "untouched";

    // Saved again, written to a new file and renamed over the old one, with a new note.
    std::string fixed(k_document);
    // The 11 characters of "sine 0 0 16" become a saw line, so the new version sounds different.
    fixed.replace(fixed.find("sine 0 0 16"), 11, "saw 0 5 16");
    dir.write("song.track.new", fixed);
    std::filesystem::rename(dir.path() / "song.track.new", path);
    const auto before = rig.player.shared();
    // A new shared state means the new program was swapped in; the frame count shows it resumed at
    // the old position.
    ASSERT_TRUE(serve_until(rig, session, path, [&] { return rig.player.shared() != before; }));
    // A successful reload clears the earlier error notice.
    EXPECT_FALSE(links.notice.has_value());
    EXPECT_EQ(rig.player.shared()->frames(), 44'100u) << "the same beat of the new version";
}

} // namespace
} // namespace tunelet::player
