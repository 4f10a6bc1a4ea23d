/*
 * Runs every .track file in the examples directory through the command-line `run`: a strict check
 * that must write nothing to standard error, then an export of each song to a WAV file. Each file
 * is read back with libsndfile to check its length and peak level. Song names come from loading
 * each example directly with SongProgram::load.
 */
#include "player/command_line.hpp"
#include "track/multisong/program.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tunelet::player {
namespace {

// Sorted so that the order of the checks and traces does not depend on directory iteration order.
std::vector<std::filesystem::path> examples() {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(TUNELET_EXAMPLES)) {
        if (entry.path().extension() == ".track") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every example loads cleanly, and every song of it exports to audible sound within full scale.
TEST(Examples, CheckAndExportEverySong) {
    const auto files = examples();
    ASSERT_FALSE(files.empty());
    // Requires hello.track among the files, so a directory that exists but holds other .track
    // files fails the test.
    ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const std::filesystem::path &file) {
        return file.filename() == "hello.track";
    }));
    testing::TempDir dir;
    // Every export writes to this same path, one song after another.
    const std::string out = (dir.path() / "out.wav").string();
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        std::ostringstream check_out;
        std::ostringstream check_err;
        // Without a single warning of the composer's lint.
        EXPECT_EQ(run({"--check", "--strict", file.string()}, check_out, check_err), 0);
        EXPECT_EQ(check_err.str(), "");

        auto program = track::multisong::SongProgram::load(file, false);
        ASSERT_TRUE(program);
        for (const auto &song : program->document.sections.songs.items) {
            SCOPED_TRACE(song.name);
            std::ostringstream export_out;
            std::ostringstream export_err;
            ASSERT_EQ(
                run({"--export", out, "--song", song.name, file.string()}, export_out, export_err),
                0)
                << export_err.str();
            EXPECT_EQ(export_err.str(), "");

            SF_INFO info{};
            SNDFILE *wav = sf_open(out.c_str(), SFM_READ, &info);
            ASSERT_NE(wav, nullptr);
            // Sized for two interleaved channels per frame.
            std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
            sf_readf_float(wav, samples.data(), info.frames);
            sf_close(wav);
            // Short enough to keep the suite quick, long enough to be music.
            EXPECT_GE(info.frames, 44100 * 2);
            EXPECT_LE(info.frames, 44100 * 10);
            float peak = 0.0f;
            for (float v : samples) {
                // Any NaN sample fails the song at once.
                ASSERT_FALSE(std::isnan(v));
                peak = std::max(peak, std::fabs(v));
            }
            // A peak above 0.05 counts as audible, and a peak of at most 1.0 stays within full
            // scale.
            EXPECT_GT(peak, 0.05f);
            EXPECT_LE(peak, 1.0f);
        }
    }
}

} // namespace
} // namespace tunelet::player
