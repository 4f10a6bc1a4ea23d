#pragma once

// A song player on a virtual output: the test pulls the frames the audio thread would, so that
// playback, transitions and their timing are exact and repeatable.

#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"
#include "track/multisong/program.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/song_entry.hpp"
#include "track/player/song_player.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::track::player::player_test {

// A program from document text, as the load pipeline would make it (no base directory).
inline multisong::SongProgram program_of(std::string_view text) {
    auto document = multisong::TrackDocument::parse_with(text, false);
    EXPECT_TRUE(document.has_value()) << document::to_string(document.error());
    auto program = multisong::SongProgram::from_document(std::move(*document), std::nullopt);
    EXPECT_TRUE(program.has_value()) << document::to_string(program.error());
    return std::move(*program);
}

struct PlayerRig {
    explicit PlayerRig(std::uint32_t latency_frames = 0)
        : output(std::make_shared<system::VirtualOutput>(latency_frames)),
          sound(system::SoundSystem::open_virtual(output)) {}

    // The next `frames` frames of the output.
    std::vector<float> pull(std::uint64_t frames) {
        std::vector<float> out(2 * frames);
        output->pull(out);
        return out;
    }

    // `frames` frames of output with an update every `period` frames, as the player's loop does
    // every 50 ms; the preparation of a next song is waited for, so that runs repeat exactly.
    std::vector<float> play_updating(std::uint64_t frames, std::uint64_t period = 2205) {
        std::vector<float> out;
        for (std::uint64_t done = 0; done < frames;) {
            const std::uint64_t count = std::min(period, frames - done);
            const std::vector<float> block = pull(count);
            out.insert(out.end(), block.begin(), block.end());
            done += count;
            EXPECT_TRUE(player.update(sound).has_value());
            EXPECT_TRUE(player.settle_next().has_value());
        }
        return out;
    }

    std::shared_ptr<system::VirtualOutput> output;
    system::SoundSystem sound;
    SongPlayer player;
};

// The first `frames` frames of a song's own mix from `start_frame`, built straight from the
// factory (no player): what the player must sound like.
inline std::vector<float> own_mix(std::string_view text, const std::string &song,
                                  std::uint64_t frames, std::uint64_t start_frame = 0) {
    const multisong::SongProgram program = program_of(text);
    const DocumentBank bank(program.document.sections);
    auto setup = set_up_song(bank, song, std::nullopt, {});
    EXPECT_TRUE(setup.has_value());
    auto buffers = render_song(*setup, bank, std::nullopt);
    EXPECT_TRUE(buffers.has_value());
    SongMix mix = build_song_mix(*setup, whole_buffers(std::move(*buffers)), start_frame, {}, 1.0f);
    std::vector<float> out(2 * frames, 0.0f);
    if (mix.wired) {
        mix.wired->mix->pull(out);
    }
    return out;
}

inline std::vector<float> slice(const std::vector<float> &samples, std::uint64_t first_frame,
                                std::uint64_t frames) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(2 * first_frame),
            samples.begin() + static_cast<std::ptrdiff_t>(2 * (first_frame + frames))};
}

inline bool silent(const std::vector<float> &samples) {
    for (float value : samples) {
        if (value != 0.0f) {
            return false;
        }
    }
    return true;
}

} // namespace tunelet::track::player::player_test
