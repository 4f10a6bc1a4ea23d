/*
 * Runs the live-control helpers on a PlayerRig that plays a two-song document. The helpers gather
 * the parameter names the player knows, walk a selection through them, read values, list snapshots
 * and answer text commands with control_reply, which reads and updates a LiveState and may set
 * overrides on the player. A set or a snapshot changes overrides at once, but a bound layer's
 * volume moves only at the player's next update().
 */
#include "player/live_control.hpp"

#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

namespace tunelet::player {
namespace {

using track::player::player_test::PlayerRig;
using track::player::player_test::program_of;

// Parameter names come from several places here: mood from calm, danger from fight and the jump
// condition, and intensity from the drums binding (scaled by 0.5) and from the snapshots.
constexpr std::string_view k_document = R"(# Songs
## calm
@length 8
@param mood 0.25
@layer pad
@layer drums
@jump fight if danger > 0.7
@jump calm
## fight
@length 8
@tempo 120
@param danger 1
@layer drums

# Layers
## pad
sine 0 0 8
## drums
@volume param intensity 0.5
saw 0 -12 8

# Snapshots
## quiet
intensity 0
## loud
intensity 2
danger 0.9
)";

TEST(LiveParameters, NamesComeFromTheSongTheOverridesAndTheDocument) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_document)));
    rig.player.set_override("zeta", 1.0f);
    const std::vector<std::string> names = parameter_names(rig.player);
    // The names come out sorted and without duplicates, and the override "zeta" joins them
    // although no document line names it.
    EXPECT_EQ(names, (std::vector<std::string>{"danger", "intensity", "mood", "zeta"}));

    // Tab walks them in order and past the last selects none.
    std::optional<std::string> selected;
    std::vector<std::optional<std::string>> walked;
    // Six steps: the four names, then none, then back to the first.
    for (int i = 0; i < 6; ++i) {
        selected = next_parameter(names, selected);
        walked.push_back(selected);
    }
    EXPECT_EQ(walked, (std::vector<std::optional<std::string>>{"danger", "intensity", "mood",
                                                               "zeta", std::nullopt, "danger"}));
    // A selection that is no longer a name moves to the next name in order: "gone" sorts between
    // "danger" and "intensity".
    EXPECT_EQ(next_parameter(names, std::string("gone")), "intensity");

    EXPECT_EQ(parameter_value(rig.player, "mood"), 0.25f);
    EXPECT_EQ(parameter_value(rig.player, "zeta"), 1.0f);
    // danger has no value in the playing song calm and no override, so it reads 0.
    EXPECT_EQ(parameter_value(rig.player, "danger"), 0.0f);
    // The suffix prints the value with two decimals and a sign when negative.
    EXPECT_EQ(parameter_suffix("mood", 0.25f), " · mood 0.25");
    EXPECT_EQ(parameter_suffix("mood", -0.1f + 0.0f), " · mood -0.10");
    EXPECT_EQ(snapshot_names(rig.player), (std::vector<std::string>{"quiet", "loud"}));
}

TEST(LiveParameters, ASetMovesTheBoundLayerAtTheNextTick) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_document)));
    LiveState state{1.0f, 1.0f, "doc.track", 0, 1, std::nullopt};
    // Layer 1 is drums, whose volume is intensity × 0.5; intensity starts unset, which gives 0.
    // After "set intensity 1.5" it is 1.5 × 0.5 = 0.75, and after the snapshot loud it is 2 × 0.5
    // = 1.0.
    EXPECT_EQ(rig.player.shared()->target_volume(1), 0.0f);
    EXPECT_EQ(control_reply("set intensity 1.5", rig.player, rig.sound, state), "ok");
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.shared()->target_volume(1), 0.75f);
    EXPECT_EQ(control_reply("snapshot loud", rig.player, rig.sound, state), "ok");
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.shared()->target_volume(1), 1.0f);
    // The snapshot also writes its danger value into the overrides.
    EXPECT_EQ(rig.player.overrides().at("danger"), 0.9f);
}

TEST(LiveParameters, ControlRepliesAndTheStatusReport) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_document)));
    LiveState state{1.0f, 1.0f, "music/doc \"1\".track", 1, 3, std::nullopt};
    struct Case {
        std::string_view line;
        std::string_view reply;
    };
    // Commands with a wrong name, an unknown snapshot or song, or an empty line each get their own
    // error text, and "status" with an argument counts as an unknown command.
    const Case cases[] = {
        {"set intensity 0.5", "ok"},
        {"speed 1.5", "ok"},
        {"volume 0.8", "ok"},
        {"jmp calm", "error: unknown command 'jmp'"},
        {"snapshot none", "error: unknown snapshot 'none'"},
        {"jump nowhere", "error: unknown song 'nowhere'"},
        {"", "error: empty command"},
        {"status now", "error: unknown command 'status'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(control_reply(c.line, rig.player, rig.sound, state), c.reply);
    }
    EXPECT_EQ(state.speed, 1.5f);
    EXPECT_EQ(state.volume, 0.8f);
    // Spaces around the command are ignored. The report escapes the quotes in the document name,
    // shows index as the state's 1 plus one, and carries the speed and volume the commands above
    // set.
    EXPECT_EQ(control_reply(" status ", rig.player, rig.sound, state),
              R"({"document":"music/doc \"1\".track","index":2,"count":3,"song":"calm",)"
              R"("state":"playing","position":0,"speed":1.5,"volume":0.8,"subtitle":null,)"
              R"("params":{"intensity":0.5,"mood":0.25},"overrides":{"intensity":0.5},)"
              R"("reload_error":null})");
    rig.player.pause();
    EXPECT_NE(status_json(rig.player, state).find(R"("state":"paused")"), std::string::npos);
}

} // namespace
} // namespace tunelet::player
