// What an export must never do to the user's files: replace a document or sample the song is
// made of, or leave a broken file (or a truncated previous one) when it fails or is interrupted.

#include "player/command_line.hpp"
#include "player/interrupt_cleanup.hpp"
#include "player/wav_writer.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tunelet::player {
namespace {

std::string bytes_of(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists only the bare names of the directory's direct entries, so a test can check that no
// temporary or stray file was left beside the target.
std::set<std::string> files_in(const std::filesystem::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What one in-process run reports: its exit status and everything it wrote to the error stream.
struct Outcome {
    int status;
    std::string err;
};

// Runs the command line in-process and keeps only the status and error text; standard output is
// captured and then dropped, and the last argument is false, the same flag export_test.cpp's
// run_with passes as its terminal choice.
Outcome run_with(const std::vector<std::string> &args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, out, err, false);
    return {status, err.str()};
}

// A one-frame mono WAV that a sound can play.
void write_sample(const std::filesystem::path &path) {
    // A 44.1 kHz, one-channel, 32-bit float WAV; ASSERT_NE returns from this void helper at once
    // if libsndfile cannot open the path.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float value = 0.25f;
    sf_writef_float(file, &value, 1);
    sf_close(file);
}

TEST(ExportSafety, RefusesToReplaceAnythingTheSongIsMadeOf) {
    testing::TempDir dir;
    const auto root = dir.path();
    // Besides the library, the entry document imports out-0-drums.wav as a document: that is
    // exactly the stem name layer 'drums' gets at index 0 when exporting to out.wav.
    const std::string main_text = "@import lib/lib.track\n@import out-0-drums.wav\n"
                                  "# Songs\n## a\n@layer drums\n@length 1\n";
    const std::string lib_text = "# Layers\n## drums\nkick 0 0 1\n# Sounds\n## kick\n"
                                 "@sample \"kick.wav\"\n";
    // A document whose name is the stem a layer would get.
    const std::string stem_doc_text = "# Layers\n## other\n";
    const std::string main = dir.write("main.track", main_text).string();
    dir.write("lib/lib.track", lib_text);
    dir.write("out-0-drums.wav", stem_doc_text);
    write_sample(root / "kick.wav");
    // A snapshot of the sample's bytes, to prove at the end that no refused export touched it.
    const std::string kick_bytes = bytes_of(root / "kick.wav");
    // The link points at the sample, so writing through it would change the sample; the expected
    // message names the file the link resolves to.
    std::filesystem::create_symlink(root / "kick.wav", root / "link.wav");

    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    };
    // Spelled with a '..' step, this path names lib/lib.track by another route; the expected
    // message quotes it as typed but names the import by its plain path, so outputs are matched
    // against resolved files, not strings.
    const std::string lib_spelled = (root / "lib" / ".." / "lib" / "lib.track").string();
    // Every case must be refused with status 1 and a message prefixed by the entry document's
    // path; the stems case shows a clash found on a derived stem path, and the follow case shows
    // the --follow mode is checked the same way.
    const std::vector<Case> cases = {
        {"the entry document",
         {"--export", main, main},
         "the output '" + main + "' is the document itself"},
        {"an import, spelled another way",
         {"--export", lib_spelled, main},
         "the output '" + lib_spelled + "' is the imported document '" +
             (root / "lib/lib.track").string() + "'"},
        {"a sample",
         {"--export", (root / "kick.wav").string(), main},
         "the output '" + (root / "kick.wav").string() + "' is the audio file '" +
             (root / "kick.wav").string() + "' of sound 'kick'"},
        {"a link to a sample",
         {"--export", (root / "link.wav").string(), main},
         "the output '" + (root / "link.wav").string() + "' is the audio file '" +
             (root / "kick.wav").string() + "' of sound 'kick'"},
        {"a stem over a document",
         {"--export", (root / "out.wav").string(), "--stems", main},
         "the output '" + (root / "out-0-drums.wav").string() + "' is the imported document '" +
             (root / "out-0-drums.wav").string() + "'"},
        {"follow over an import",
         {"--export", lib_spelled, "--follow", main},
         "the output '" + lib_spelled + "' is the imported document '" +
             (root / "lib/lib.track").string() + "'"},
    };
    for (const Case &c : cases) {
        const Outcome outcome = run_with(c.args);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, main + ": " + c.message + "\n") << c.name;
    }
    // After all six refusals every input is byte-for-byte unchanged, and out.wav from the stems
    // case was never created, so the refusals come before anything is written.
    EXPECT_EQ(bytes_of(main), main_text);
    EXPECT_EQ(bytes_of(root / "lib/lib.track"), lib_text);
    EXPECT_EQ(bytes_of(root / "out-0-drums.wav"), stem_doc_text);
    EXPECT_EQ(bytes_of(root / "kick.wav"), kick_bytes);
    EXPECT_FALSE(std::filesystem::exists(root / "out.wav"));
}

TEST(ExportSafety, AFailedWriteKeepsThePreviousFileAndLeavesNothingBehind) {
    testing::TempDir dir;
    const auto target = dir.write("out.wav", "the previous export");
    {
        // The writer aims at a target that already holds content, which must survive until the new
        // file is finished.
        auto writer = WavWriter::create(target);
        ASSERT_TRUE(writer) << writer.error();
        const std::vector<float> frames(64, 0.5f);
        // The write succeeds but finish is never called: leaving the block destroys the writer in
        // that unfinished state.
        ASSERT_TRUE(writer->write(frames));
        // Dropped unfinished, as a failing export drops it.
    }
    EXPECT_EQ(bytes_of(target), "the previous export");
    // Only out.wav remains, so destroying an unfinished writer removed whatever it was writing
    // into.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"out.wav"});

    auto writer = WavWriter::create(target);
    ASSERT_TRUE(writer) << writer.error();
    const std::vector<float> frames(64, 0.5f);
    ASSERT_TRUE(writer->write(frames));
    // Until it is finished, the previous file stays whole.
    EXPECT_EQ(bytes_of(target), "the previous export");
    // finish is the step that puts the new bytes in place: the target now begins with a RIFF
    // header, and still no second file is left in the directory.
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(bytes_of(target).substr(0, 4), "RIFF");
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"out.wav"});
}

TEST(ExportSafety, LinksAndDevicesAreWrittenThroughNotReplaced) {
    testing::TempDir dir;
    const auto real = dir.write("real.wav", "old");
    // A relative link target, resolved from the link's own directory, so it points at real.wav.
    std::filesystem::create_symlink("real.wav", dir.path() / "link.wav");
    const std::vector<float> frames(64, 0.5f);
    // Both paths go through the full create, write and finish sequence; neither must be replaced
    // by a new regular file.
    for (const auto &path : {dir.path() / "link.wav", std::filesystem::path("/dev/null")}) {
        auto writer = WavWriter::create(path);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(writer->write(frames));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.wav"));
    // The link is still a link, and the new WAV landed in the file it points to.
    EXPECT_EQ(bytes_of(real).substr(0, 4), "RIFF");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // Only the link and its target remain, so writing through a link leaves no temporary file
    // behind.
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"link.wav", "real.wav"}));
}

TEST(ExportSafety, AnInterruptRemovesTheTemporaryFileAndExitsWithTheShellStatus) {
    // Each signal gets its own directory and child process, so the two runs cannot see each
    // other's files.
    for (const int signal : {SIGINT, SIGTERM}) {
        testing::TempDir dir;
        const auto target = dir.write("out.wav", "the previous export");
        // The interrupt runs in a forked child, so the signal ends only that child and the test
        // process goes on to inspect the results.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The cleanup object is created before the writer, so it is in place when the signal
            // arrives mid-export.
            const InterruptCleanup cleanup;
            auto writer = WavWriter::create(target);
            const std::vector<float> frames(64, 0.5f);
            // Exit code 2 marks a failure to set up the writer, unlike 128 + signal, so a broken
            // setup cannot pass for a handled interrupt.
            if (!writer || !writer->write(frames)) {
                ::_exit(2);
            }
            ::raise(signal);
            ::_exit(3); // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have exited normally rather than been killed by the signal, and with the
        // shell's convention for a signal death: 130 for SIGINT (2) and 143 for SIGTERM (15).
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(bytes_of(target), "the previous export");
        // The previous export is intact, and no temporary file is left in the directory.
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"out.wav"});
    }
}

// Values that are not finite numbers never reach a file: the grammar refuses them where it
// reads gains, parameters and effect settings, and whatever still overflows in an effect or the
// mix becomes silence. Every file an export writes holds finite samples within -1..1.
TEST(ExportSafety, NoExportHoldsANonFiniteSample) {
    struct Case {
        const char *layer_lines; // in the layer block, before its note
        const char *song_lines;
        std::string refused; // empty when the export succeeds
    };
    const Case cases[] = {
        {"@volume inf", "", "line 8: invalid number for volume: 'inf'"},
        {"@volume nan", "", "line 8: invalid number for volume: 'nan'"},
        {"@volume -inf", "", "line 8: invalid number for volume: '-inf'"},
        {"", "@param p 1e39", "line 4: invalid number for param default: '1e39'"},
        {"@volume param p inf", "", "line 8: invalid number for volume scale: 'inf'"},
        {"@effect tremolo nan 0.5", "", "line 8: invalid number for rate: 'nan'"},
        {"@effect eq nan 0", "", "line 8: invalid number for low_db: 'nan'"},
        {"@effect lowpass 1e40", "", "line 8: invalid number for cutoff: '1e40'"},
        {"@effect reverb nan 0.5 0.5", "", "line 8: invalid number for room_size: 'nan'"},
        // Finite settings whose arithmetic overflows.
        {"@effect eq 0 800", "", ""},
        {"@effect tremolo 1e38 1", "", ""},
        {"@effect eq 700 0 @effect compressor 0.5 2", "", ""},
        {"@volume 3e38", "", ""},
        {"@volume param p 3e38", "@param p 3e38", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layer_lines);
        testing::TempDir dir;
        // The resulting lines are: 1 '# Songs', 2 '## a', 3 '@layer l', 4 song_lines, 5 '@layer
        // m', 6 '# Layers', 7 '## l', 8 layer_lines, 9 the sine note, 10 '## m', 11 '@volume
        // -3e38', 12 the saw note. Layer m plays at a huge negative volume in every case, so the
        // mix adds near-overflow values from both layers.
        const std::string text = std::string("# Songs\n## a\n@layer l\n") + c.song_lines +
                                 "\n@layer m\n# Layers\n## l\n" + c.layer_lines +
                                 "\nsine 0 0 1\n## m\n@volume -3e38\nsaw 0 0 1\n";
        const std::string file = dir.write("song.track", text).string();
        const auto out = dir.path() / "out.wav";
        // With --stems, one export writes the mix plus out-0-l.wav and out-1-m.wav, so every case
        // checks all three files.
        const Outcome outcome = run_with({"--export", out.string(), "--stems", file});
        if (!c.refused.empty()) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, file + ": document error: " + c.refused + "\n");
            continue;
        }
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const auto &path : {out, dir.path() / "out-0-l.wav", dir.path() / "out-1-m.wav"}) {
            SF_INFO info{};
            SNDFILE *wav = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(wav, nullptr) << path;
            // The buffer is sized for two channels, the layout the exports write.
            std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
            sf_readf_float(wav, samples.data(), info.frames);
            sf_close(wav);
            EXPECT_FALSE(samples.empty());
            // Every file must hold only finite values, but only the mix is held to the -1..1 bound
            // here.
            const bool stem = path != out;
            for (const float v : samples) {
                ASSERT_TRUE(std::isfinite(v)) << path;
                if (!stem) {
                    ASSERT_LE(std::fabs(v), 1.0f) << path;
                }
            }
        }
    }
}

} // namespace
} // namespace tunelet::player
