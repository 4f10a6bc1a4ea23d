#include "track/player/song_player.hpp"

#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tunelet::track::player {
namespace {

using player_test::own_mix;
using player_test::PlayerRig;
using player_test::program_of;
using player_test::slice;

constexpr std::string_view k_first = R"(# Songs
## main
@length 16
@param level 1
@layer tone
@jump-at 2 other if level > 5
@jump-at 12 other
## other
@length 4
@layer tone

# Layers
## tone
@volume param level 0.5
sine 0 0 16
)";

// The same document with its one note changed: what a composer saves while it plays.
const std::string k_second = [] {
    std::string text(k_first);
    return text.replace(text.find("sine 0 0 16"), 11, "saw 0 7 16");
}();

float largest_difference(const std::vector<float> &a, const std::vector<float> &b) {
    float largest = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    }
    return largest;
}

TEST(Reload, SwitchesToTheNewVersionAtTheSameBeatWithACrossfade) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_first)));
    rig.player.set_override("level", 1.5f);
    rig.player.set_speed(1.0f);
    rig.play_updating(136'710); // 3.1 s: beat 6.2, past the first jump-at (used up, no jump)
    ASSERT_EQ(rig.player.playback()->song, "main");

    rig.player.reload(program_of(k_second));
    EXPECT_TRUE(rig.player.reloading());
    ASSERT_TRUE(rig.player.settle_reload(rig.sound));
    EXPECT_FALSE(rig.player.reloading());
    EXPECT_EQ(rig.player.reload_error(), std::nullopt);
    ASSERT_EQ(rig.player.playback()->song, "main");
    // Beat 6 plus 0.1 s (beat 6.2) at 120 bpm: frame 136,710 of the new version.
    EXPECT_EQ(rig.player.shared()->frames(), 136'710u);
    EXPECT_EQ(rig.player.overrides().at("level"), 1.5f) << "overrides stay";
    // The jump-at at beat 2 lies behind: it does not fire on the reload; the one at 12 will.
    EXPECT_EQ(rig.player.playback()->fired, (std::vector<bool>{true, false}));

    const std::vector<float> heard = rig.play_updating(8820);
    const std::vector<float> new_alone = [&] {
        PlayerRig alone;
        auto program = program_of(k_second);
        alone.player.set_override("level", 1.5f);
        EXPECT_TRUE(alone.player.play(alone.sound, std::move(program)));
        EXPECT_TRUE(alone.player.seek(std::chrono::nanoseconds(3'100'000'000)));
        EXPECT_TRUE(alone.player.update(alone.sound));
        return alone.pull(8820);
    }();
    // After the fade the new version plays as it would on its own (its volumes a hair from
    // their targets); during the fade both sound.
    EXPECT_LT(largest_difference(slice(heard, 6000, 2820), slice(new_alone, 6000, 2820)), 1e-5f);
    EXPECT_GT(largest_difference(slice(heard, 0, 100), slice(new_alone, 0, 100)), 1e-3f);
}

TEST(Reload, AFailedRenderKeepsTheMusicAndSaysWhy) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_first)));
    rig.pull(1000);
    std::string broken(k_second);
    broken.replace(broken.find("saw 0 7"), 3, "oboe");
    rig.player.reload(program_of(broken));
    ASSERT_TRUE(rig.player.settle_reload(rig.sound));
    EXPECT_EQ(rig.player.reload_error(), "unknown sound 'oboe'");
    EXPECT_EQ(rig.pull(100), slice(own_mix(k_first, "main", 1100), 1000, 100))
        << "the old version plays on, untouched";
    rig.player.reload(program_of(k_second));
    ASSERT_TRUE(rig.player.settle_reload(rig.sound));
    EXPECT_EQ(rig.player.reload_error(), std::nullopt) << "a good reload clears the error";
}

TEST(Reload, ASongThatIsGoneFallsBackToTheEntrySong) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_first)));
    ASSERT_TRUE(rig.player.enter_song(rig.sound, "other", 0.0f, std::nullopt));
    std::string renamed(k_second);
    renamed.replace(renamed.find("## other"), 8, "## elsewhere");
    rig.player.reload(program_of(renamed));
    // The newest reload wins; the one before it is dropped.
    rig.player.reload(program_of(renamed));
    ASSERT_TRUE(rig.player.settle_reload(rig.sound));
    EXPECT_EQ(rig.player.playback()->song, "main");
}

} // namespace
} // namespace tunelet::track::player
