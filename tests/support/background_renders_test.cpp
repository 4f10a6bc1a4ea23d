// Tests leave the player while a next song or a reload still renders in the background (that is
// what some of them check). Before the test program ends and destroys its static objects, those
// renders are waited for, as a process that must not end under them would.

#include "track/player/song_player.hpp"

#include <gtest/gtest.h>

namespace {

class BackgroundRenders : public ::testing::Environment {
public:
    void TearDown() override { tunelet::track::player::wait_for_background_renders(); }
};

const auto *const k_registered = ::testing::AddGlobalTestEnvironment(new BackgroundRenders);

} // namespace
