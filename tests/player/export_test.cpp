/*
 * Tests the export mode from its argument parsing to the files it writes: stem naming, rendering
 * to a stereo 44.1 kHz float WAV, frame counts from song length and tempo, byte-identical repeats,
 * clipping, parameter-bound volumes, error messages, progress output and the --follow mode. Most
 * tests write a document into a temporary directory with export_text, call run in-process with
 * captured streams, and read the WAV back through read_wav. The progress helpers are checked
 * directly against exact terminal escape output. One test runs the built binary to check real
 * process exit statuses.
 */
#include "player/command_line.hpp"
#include "player/export_mode.hpp"
#include "player/export_progress.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tunelet::player {
namespace {

// A decoded file: libsndfile's info plus the samples, interleaved; frames() assumes two channels.
struct Wav {
    SF_INFO info{};
    std::vector<float> samples;

    std::size_t frames() const { return samples.size() / 2; }
};

// Uses EXPECT rather than ASSERT so that a file that fails to open returns an empty Wav the caller
// can still compare; sf_strerror(nullptr) reports the last open error.
Wav read_wav(const std::filesystem::path &path) {
    Wav wav;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &wav.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return wav;
    }
    // The buffer is sized for two channels per frame, and the read must fill all of them.
    wav.samples.resize(static_cast<std::size_t>(wav.info.frames) * 2);
    EXPECT_EQ(sf_readf_float(file, wav.samples.data(), wav.info.frames), wav.info.frames);
    sf_close(file);
    return wav;
}

std::string bytes_of(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The terminal flag defaults to false, so progress output stays off unless a test asks for it.
Outcome run_with(const std::vector<std::string> &args, bool terminal = false) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, out, err, terminal);
    return {status, out.str(), err.str()};
}

// Exports `document` (written into `dir`) and returns the outcome; the file goes to OUT.
Outcome export_text(const testing::TempDir &dir, const std::string &document,
                    std::vector<std::string> options = {}) {
    // Every call rewrites song.track and exports to out.wav in the same directory, so repeated
    // calls in one test replace the previous results.
    const std::string file = dir.write("song.track", document).string();
    // The options go between the output and the document, because the parser expects the document
    // last.
    std::vector<std::string> args = {"--export", (dir.path() / "out.wav").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    return run_with(args);
}

std::set<std::string> files_in(const std::filesystem::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(ExportArgs, OptionsInAnyOrderThenTheDocument) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::optional<std::string> song;
        bool stems;
    };
    // The last case shows an option's value is taken as given: '--stems' after '--song' becomes
    // the song name, so stems stays false.
    const Case cases[] = {
        {{"--export", "o.wav", "f.track"}, "o.wav", std::nullopt, false},
        {{"--export", "o.wav", "--song", "b", "--stems", "f.track"}, "o.wav", "b", true},
        {{"--stems", "--song", "b", "--export", "o.wav", "f.track"}, "o.wav", "b", true},
        {{"--song", "--stems", "--export", "o.wav", "f.track"}, "o.wav", "--stems", false},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_export_args(c.args);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->out, c.out);
        EXPECT_EQ(parsed->song, c.song);
        EXPECT_EQ(parsed->stems, c.stems);
        EXPECT_EQ(parsed->document, "f.track");
    }
}

TEST(ExportArgs, UsageErrors) {
    // Covers a missing output or document, --stems or --song without --export, two documents, an
    // option after the document, repeated options, and the player-only --refresh mixed into an
    // export.
    const std::vector<std::vector<std::string>> cases = {
        {"--export"},
        {"--export", "o.wav"},
        {"--export", "o.wav", "--stems"},
        {"--export", "o.wav", "--song", "b"},
        {"--stems", "f.track"},
        {"--song", "b", "f.track"},
        {"--export", "o.wav", "a.track", "b.track"},
        {"--export", "o.wav", "f.track", "--stems"},
        {"--export", "o.wav", "--stems", "--stems", "f.track"},
        {"--export", "o.wav", "--export", "p.wav", "f.track"},
        {"--export", "o.wav", "--song", "a", "--song", "b", "f.track"},
        {"--export", "o.wav", "--refresh", "f.track"},
    };
    for (const auto &args : cases) {
        EXPECT_FALSE(parse_export_args(args));
        const Outcome outcome = run_with(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string(k_export_usage) + "\n");
    }
    // The player's own usage line is unchanged.
    EXPECT_EQ(run_with({}).err, "Usage: tunelet [--refresh] <input.track>... [speed]\n");
}

TEST(StemPath, IndexAndASafeLayerName) {
    struct Case {
        std::string out;
        std::size_t index;
        std::string name;
        std::string expected;
    };
    // Traced rules: a '.wav' extension is dropped in any letter case, while any other extension
    // stays in the stem ('mix.ogg' gives 'mix.ogg-2-x.wav'). '/', spaces, tabs and ':*?' each
    // become '_', dots and multi-byte UTF-8 are kept, and an empty name still gives 'mix-6-.wav'.
    const Case cases[] = {
        {"mix.wav", 0, "lead", "mix-0-lead.wav"},
        {"dir/mix.wav", 3, "Boss Fight", "dir/mix-3-Boss_Fight.wav"},
        {"mix", 1, "../a/b", "mix-1-.._a_b.wav"},
        {"mix.WAV", 2, "x", "mix-2-x.wav"},
        {"mix.ogg", 2, "x", "mix.ogg-2-x.wav"},
        {"mix.wav", 4, "tab\there:*?", "mix-4-tab_here___.wav"},
        {"mix.wav", 5, "ch\xC5\x93ur", "mix-5-ch\xC5\x93ur.wav"},
        {"mix.wav", 6, "", "mix-6-.wav"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stem_path(c.out, c.index, c.name).string(), c.expected);
    }
    // A long name is cut after 64 bytes, never inside a character.
    std::string long_name = "a";
    // The name is 'a' followed by 40 two-byte characters, 81 bytes in all. Byte 64 falls inside
    // the 32nd character, which fills bytes 63 and 64, so the stem keeps 65 bytes to end on a
    // whole character.
    for (int i = 0; i < 40; ++i) {
        long_name += "\xC3\xA9"; // two bytes
    }
    const std::string stem = stem_path("m.wav", 0, long_name).string();
    EXPECT_EQ(stem, "m-0-" + long_name.substr(0, 65) + ".wav");
}

TEST(Export, SineNoteSoundsAt440Hz) {
    testing::TempDir dir;
    const Outcome outcome =
        export_text(dir, "# Songs\n## a\n@layer l\n# Layers\n## l\nsine 0 0 4\n");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const Wav wav = read_wav(dir.path() / "out.wav");
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.samplerate, 44100);
    // Four beats at 120 bpm last 2 s, which is 2 × 44100 = 88200 frames.
    ASSERT_EQ(wav.frames(), 88200u); // 4 beats at 120 bpm

    // Centred: both channels alike. Over 1.8 s a 440 Hz sine changes sign 1584 times.
    int crossings = 0;
    // Skips the first and last 4410 frames (0.1 s each), leaving 79380 frames, or 1.8 s; at 440 Hz
    // that gives 440 × 1.8 × 2 = 1584 sign changes, within 2.
    for (std::size_t f = 4410; f < 83790; ++f) {
        EXPECT_EQ(wav.samples[2 * f], wav.samples[2 * f + 1]);
        crossings += (wav.samples[2 * f] < 0.0f) != (wav.samples[2 * f + 2] < 0.0f);
    }
    EXPECT_NEAR(crossings, 1584, 2);
}

TEST(Export, SongLengthSetsTheFrameCount) {
    struct Case {
        const char *name;
        std::string song;
        std::string layer;
        std::size_t frames;
    };
    // Frame counts at 120 bpm, where one beat is 22050 frames: @length 8 gives 176400 and cuts a
    // 16-beat note. Without a length, the end of the last note sets the count: beat 1 plus 2 beats
    // is 3 beats, 66150 frames. A looping layer counts its loop of 2 beats, 22050 frames, not its
    // note. An empty song gives 0 frames, and at 60 bpm 3 beats last 3 s, 132300 frames.
    const Case cases[] = {
        {"length beyond the notes", "@length 8\n@layer l\n", "sine 0 0 1\n", 176400},
        {"length cuts a longer note", "@length 8\n@layer l\n", "sine 0 0 16\n", 176400},
        {"the last note's end", "@layer l\n", "sine 1 0 2\nsine 0 0 2\n", 66150},
        {"a looping layer", "@layer l\n", "@loop 2\nsine 0 0 1\n", 22050},
        {"no layers", "@length 2\n", "", 44100},
        {"nothing at all", "", "", 0},
        {"slower tempo", "@tempo 60\n@length 3\n@layer l\n", "sine 0 0 1\n", 132300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const Outcome outcome =
            export_text(dir, "# Songs\n## a\n" + c.song + "# Layers\n## l\n" + c.layer);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(read_wav(dir.path() / "out.wav").frames(), c.frames);
    }
}

TEST(Export, SameDocumentGivesTheSameBytes) {
    const std::string document = R"(# Songs
## a
@layer l
@layer m
# Layers
## l
@effect reverb 0.5 0.5 0.3
@effect echo 0.1 0.5 0.3
hiss 0 0 1
hiss 1 3 1
## m
@pan -0.5
sine 0 7 2 vol-ramp 0.2
# Sounds
## hiss
saw 1
@noise 0.5
@detune 0.3
@vol-jitter 0.4
@volume 0.3
)";
    testing::TempDir dir;
    const std::string file = dir.write("song.track", document).string();
    const auto first = dir.path() / "first.wav";
    const auto second = dir.path() / "second.wav";
    // The document uses noise, detune and volume jitter, so identical bytes across two runs show
    // the randomness is seeded the same way each time.
    ASSERT_EQ(run_with({"--export", first.string(), file}).status, 0);
    ASSERT_EQ(run_with({"--export", second.string(), file}).status, 0);
    const std::string bytes = bytes_of(first);
    // More than 44100 × 8 bytes means at least a second of stereo float audio, so the comparison
    // is not between two empty files.
    EXPECT_GT(bytes.size(), 44100u * 8);
    EXPECT_TRUE(bytes == bytes_of(second));
}

TEST(Export, LoudChordStaysWithinFullScale) {
    std::string layer;
    for (int pitch : {-12, -5, 0, 4, 7, 12}) {
        // Six saws at volume 4 in a layer at volume 3 sum far above full scale, so the limit has
        // to come from clipping.
        layer += "saw 0 " + std::to_string(pitch) + " 2 volume 4\n";
    }
    testing::TempDir dir;
    const Outcome outcome =
        export_text(dir, "# Songs\n## a\n@layer l\n# Layers\n## l\n@volume 3\n" + layer);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Wav wav = read_wav(dir.path() / "out.wav");
    ASSERT_EQ(wav.frames(), 44100u);
    float peak = 0.0f;
    for (float v : wav.samples) {
        ASSERT_TRUE(std::fabs(v) <= 1.0f) << v;
        peak = std::max(peak, std::fabs(v));
    }
    // The peak lands right at full scale, so loud audio is clipped rather than scaled down to a
    // lower level.
    EXPECT_GT(peak, 0.99f); // the clipper was at work
}

TEST(Export, SongOptionPicksTheSong) {
    const std::string document = "# Songs\n## a\n@length 4\n## b\n@length 2\n";
    testing::TempDir dir;
    const std::string file = dir.write("song.track", document).string();
    const auto out = dir.path() / "out.wav";

    ASSERT_EQ(run_with({"--export", out.string(), file}).status, 0);
    // Without --song the first song is exported: 4 beats gives 88200 frames, and 'b' with 2 beats
    // gives 44100.
    EXPECT_EQ(read_wav(out).frames(), 88200u);
    ASSERT_EQ(run_with({"--song", "b", "--export", out.string(), file}).status, 0);
    EXPECT_EQ(read_wav(out).frames(), 44100u);

    // The earlier output is removed first, so the check below shows the unknown song wrote nothing
    // at all.
    std::filesystem::remove(out);
    const Outcome unknown = run_with({"--export", out.string(), "--song", "x", file});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, file + ": unknown song 'x'\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Export, StemsOfEveryAudibleLayer) {
    const std::string document = R"(# Songs
## a
@length 4
@layer lead
@layer rest
@layer bass line
# Layers
## lead
@pan 0.5
sine 0 12 1
sine 2 7 1.5
## rest
@volume 0.5
## bass line
@loop 1
triangle 0 -12 0.5
)";
    testing::TempDir dir;
    const Outcome outcome = export_text(dir, document, {"--stems"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Layer 'rest' has no notes, so it gets no stem, but stems keep their song positions: 'bass
    // line' stays at index 2 and becomes 'bass_line'.
    EXPECT_EQ(
        files_in(dir.path()),
        (std::set<std::string>{"song.track", "out.wav", "out-0-lead.wav", "out-2-bass_line.wav"}));
    const Wav mix = read_wav(dir.path() / "out.wav");
    const Wav lead = read_wav(dir.path() / "out-0-lead.wav");
    const Wav bass = read_wav(dir.path() / "out-2-bass_line.wav");
    ASSERT_EQ(mix.frames(), 88200u);
    // The lead's last note starts at beat 2 and lasts 1.5 beats, ending at beat 3.5, which is 1.75
    // s or 77175 frames.
    EXPECT_EQ(lead.frames(), 77175u); // the last note ends at beat 3.5
    ASSERT_EQ(bass.frames(), 22050u); // exactly its loop
    EXPECT_EQ(lead.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    // Quiet layers at volume 1 sum exactly; the bass repeats its loop under the lead.
    for (std::size_t i = 0; i < mix.samples.size(); ++i) {
        // Past the lead stem's end, the lead counts as silence; the bass is indexed modulo its
        // interleaved length, which repeats its one-beat loop, and the sum must match the mix
        // exactly.
        const float l = i < lead.samples.size() ? lead.samples[i] : 0.0f;
        const float b = bass.samples[i % bass.samples.size()];
        ASSERT_EQ(mix.samples[i], l + b) << i;
    }
}

TEST(Export, LayerVolumesFollowTheSongParameters) {
    const std::string note = "sine 0 0 1\n";
    testing::TempDir dir;
    const Outcome plain =
        export_text(dir, "# Songs\n## a\n@layer l\n# Layers\n## l\n@volume 0.5\n" + note);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Wav expected = read_wav(dir.path() / "out.wav");

    const Outcome bound = export_text(
        dir, "# Songs\n## a\n@param x 0.25\n@layer l\n# Layers\n## l\n@volume param x 2\n" + note);
    ASSERT_EQ(bound.status, 0) << bound.err;
    EXPECT_EQ(read_wav(dir.path() / "out.wav").samples, expected.samples);

    const Outcome unset =
        export_text(dir, "# Songs\n## a\n@layer l\n# Layers\n## l\n@volume param x 2\n" + note);
    ASSERT_EQ(unset.status, 0) << unset.err;
    const Wav silent = read_wav(dir.path() / "out.wav");
    EXPECT_EQ(silent.frames(), expected.frames());
    EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(),
                            [](float v) { return v == 0.0f; }));
}

TEST(Export, FailuresNameTheDocument) {
    struct Case {
        const char *name;
        std::string document;
        std::string message;
    };
    const Case cases[] = {
        {"document error", "# Songs\n## a\n@tempo fast\n",
         "document error: line 3: invalid number for tempo: 'fast'"},
        {"no song", "# Layers\n## l\n",
         "document error: line 0: the entry document defines no song"},
        {"unknown layer", "# Songs\n## a\n@layer nope\n", "unknown layer 'nope'"},
        {"unknown sound", "# Songs\n## a\n@layer l\n# Layers\n## l\nnope 0 0 1\n",
         "unknown sound 'nope'"},
        {"unknown reverb", "# Songs\n## a\n@layer l\n# Layers\n## l\n@effect reverb cave\n",
         "unknown reverb 'cave'"},
        {"too long for a WAV file", "# Songs\n## a\n@length 30000\n@tempo 60\n",
         "song 'a' lasts 30000 s, longer than a WAV file can hold (12173 s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const Outcome outcome = export_text(dir, c.document);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, (dir.path() / "song.track").string() + ": " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
    }
}

TEST(Export, FilesThatCannotBeWritten) {
    testing::TempDir dir;
    const std::string file = dir.write("song.track", "# Songs\n## a\n@length 1\n").string();

    const std::string missing = (dir.path() / "no" / "out.wav").string();
    Outcome outcome = run_with({"--export", missing, file});
    EXPECT_EQ(outcome.status, 1);
    // rfind at position 0 is a starts-with test, since the rest of the message is the system's
    // error text.
    EXPECT_EQ(outcome.err.rfind(file + ": could not write '" + missing + "': ", 0), 0u)
        << outcome.err;

    outcome = run_with({"--export", file, file});
    EXPECT_EQ(outcome.status, 1);
    // Naming the document itself as the output is refused, and the document keeps its exact text.
    EXPECT_EQ(outcome.err, file + ": the output '" + file + "' is the document itself\n");
    EXPECT_EQ(bytes_of(file), "# Songs\n## a\n@length 1\n");

    outcome = run_with({"--export", (dir.path() / "missing.wav").string(),
                        (dir.path() / "missing.track").string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind((dir.path() / "missing.track").string() + ": document error: ", 0),
              0u)
        << outcome.err;
}

TEST(Export, ProgressOnlyOnATerminal) {
    testing::TempDir dir;
    const std::string file = dir.write("song.track", "# Songs\n## a\n@length 4\n").string();
    const auto out = (dir.path() / "out.wav").string();

    // With the terminal flag false, a successful export prints nothing at all.
    const Outcome quiet = run_with({"--export", out, file}, false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // An export shorter than a second leaves a terminal as it found it.
    const Outcome brief = run_with({"--export", out, file}, true);
    EXPECT_EQ(brief.status, 0);
    EXPECT_EQ(brief.err, "");
    EXPECT_EQ(brief.out, "");

    // A long one (here: shown from the start) counts the frames written up to 100%.
    const auto args = parse_export_args({"--export", out, file});
    ASSERT_TRUE(args);
    std::ostringstream shown;
    // A delay of zero shows the progress line from the start; '\r\x1b[K' returns the cursor to the
    // start of the line and erases it before each update.
    EXPECT_EQ(run_export(*args, shown, true, std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(shown.str().starts_with("\r\x1b[Krendering 'a': ")) << shown.str();
    EXPECT_NE(shown.str().find("\r\x1b[Kwriting " + out + ": 100%"), std::string::npos)
        << shown.str();
    // The line is cleared at the end, leaving the terminal as it was.
    EXPECT_TRUE(shown.str().ends_with("\r\x1b[K")) << shown.str();

    // A failure clears the line before its message.
    std::ostringstream failed;
    const auto missing = parse_export_args({"--export", out, file + ".missing"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(run_export(*missing, failed, true, std::chrono::milliseconds(0)), 1);
    // A document that cannot be loaded fails before any progress line is drawn, so the output
    // holds no carriage return, only the message.
    EXPECT_EQ(failed.str().find('\r'), std::string::npos) << failed.str();
    EXPECT_TRUE(failed.str().starts_with(file + ".missing: document error: ")) << failed.str();
}

TEST(ExportProgress, Lines) {
    struct Case {
        const char *name;
        std::string_view task;
        std::optional<int> percent;
        long seconds;
        const char *expected;
    };
    // Rendering has no percent and shows elapsed seconds; writing shows a percent. The escape
    // character in a path is printed as the four characters '\x1b', so a file name cannot move the
    // terminal's cursor.
    const Case cases[] = {
        {"rendering counts seconds", "rendering 'a'", std::nullopt, 12, "rendering 'a': 12 s"},
        {"writing counts percent", "writing out.wav", 45, 30, "writing out.wav: 45%"},
        {"control characters escaped", "writing a\x1b[2J.wav", 100, 0,
         "writing a\\x1b[2J.wav: 100%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(progress_line(c.task, c.percent, std::chrono::seconds(c.seconds)), c.expected);
    }
    EXPECT_EQ(progress_percent(0, 200), 0);
    // Percentages round down, so 199 of 200 (99.5%) shows 99 and only a finished count shows 100.
    // Zero of zero counts as done, and counts so large that done × 100 exceeds 64 bits still give
    // 99.
    EXPECT_EQ(progress_percent(199, 200), 99);
    EXPECT_EQ(progress_percent(200, 200), 100);
    EXPECT_EQ(progress_percent(0, 0), 100);
    EXPECT_EQ(progress_percent(std::uint64_t{1} << 62, (std::uint64_t{1} << 62) + 2), 99);
}

TEST(ExportProgress, NothingBeforeTheDelayAndOnlyMessagesWithoutATerminal) {
    std::ostringstream quiet;
    {
        // Not a terminal: the progress calls print nothing, while a message still comes through as
        // a plain line.
        ExportProgress progress(quiet, false, std::chrono::milliseconds(0));
        progress.show("rendering 'a'");
        progress.start_writing(10);
        progress.advance(5, "out.wav");
        progress.message("doc: a warning");
        progress.advance(5, "out.wav");
    }
    EXPECT_EQ(quiet.str(), "doc: a warning\n");

    std::ostringstream early;
    {
        // On a terminal with a one-hour delay, nothing is drawn during the block, and only the
        // message is printed.
        ExportProgress progress(early, true, std::chrono::hours(1));
        progress.show("rendering 'a'");
        progress.start_writing(10);
        progress.advance(10, "out.wav");
        progress.message("doc: a warning");
    }
    EXPECT_EQ(early.str(), "doc: a warning\n");

    // On a terminal a message takes the line's place, and the line comes back below it.
    std::ostringstream shown;
    {
        // Traced: advance(1) of 4 draws 25%. The message erases that line, prints itself, and
        // redraws 25% below it. advance(3) reaches 100%, clear erases the line, and the advance
        // after clear adds nothing.
        ExportProgress progress(shown, true, std::chrono::milliseconds(0));
        progress.start_writing(4);
        progress.advance(1, "out.wav");
        progress.message("doc: a warning");
        progress.advance(3, "out.wav");
        progress.clear();
        progress.advance(1, "out.wav");
    }
    EXPECT_EQ(shown.str(), "\r\x1b[Kwriting out.wav: 25%\r\x1b[Kdoc: a warning\n"
                           "\r\x1b[Kwriting out.wav: 25%\r\x1b[Kwriting out.wav: 100%\r\x1b[K");
}

TEST(Export, BinaryExitStatus) {
    testing::TempDir dir;
    const std::string good = dir.write("good.track", "# Songs\n## a\n@length 1\n").string();
    const std::string bad = dir.write("bad.track", "# Songs\n## a\n@layer x\n").string();
    const std::string out = (dir.path() / "out.wav").string();
    // The path of the built program comes from the TUNELET_BINARY macro, so this test checks real
    // process exit codes rather than run's return value.
    const std::string binary = TUNELET_BINARY;
    const auto status = [](const std::string &command) {
        const int raw = std::system(command.c_str());
        // A child killed by a signal reports -1, which matches neither expected status.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(status(binary + " --export " + out + " " + good + " 2>/dev/null"), 0);
    // The good song lasts one beat, 0.5 s at 120 bpm, which is 22050 frames.
    EXPECT_EQ(read_wav(out).frames(), 22050u);
    EXPECT_EQ(status(binary + " --export " + out + " " + bad + " 2>/dev/null"), 1);
    // With no document after the output, the command is a usage error and also exits with 1.
    EXPECT_EQ(status(binary + " --export " + out + " 2>/dev/null"), 1);
}

} // namespace
} // namespace tunelet::player

namespace tunelet::player {
namespace {

TEST(ExportArgs, FollowAndItsOptions) {
    const auto parsed =
        parse_export_args({"--export", "o.wav", "--follow", "--set", "a=0.5", "--max-seconds", "30",
                           "--set", "b=-1", "--script", "s.txt", "f.track"});
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->follow);
    // --set pairs keep their order and values, and with --follow but no --max-seconds the limit
    // defaults to 600 s.
    EXPECT_EQ(parsed->max_seconds, 30.0);
    EXPECT_EQ(parsed->sets,
              (std::vector<std::pair<std::string, float>>{{"a", 0.5f}, {"b", -1.0f}}));
    EXPECT_EQ(parsed->script, std::filesystem::path("s.txt"));
    EXPECT_EQ(parse_export_args({"--export", "o.wav", "--follow", "f.track"})->max_seconds, 600.0);

    const std::vector<std::vector<std::string>> refused = {
        {"--export", "o.wav", "--set", "a=1", "f.track"},       // needs --follow
        {"--export", "o.wav", "--max-seconds", "5", "f.track"}, // needs --follow
        {"--export", "o.wav", "--follow", "--set", "a", "f.track"},
        {"--export", "o.wav", "--follow", "--set", "=1", "f.track"},
        {"--export", "o.wav", "--follow", "--set", "a=nan", "f.track"},
        {"--export", "o.wav", "--follow", "--max-seconds", "0", "f.track"},
        {"--export", "o.wav", "--follow", "--stems", "f.track"},
        {"--export", "o.wav", "--follow", "--follow", "f.track"},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_FALSE(parse_export_args(args));
    }
}

// Two songs that take turns by a parameter: 'calm' loops until 'go' is set, then 'chase' plays
// once and the music ends.
constexpr std::string_view k_following = R"(# Songs
## calm
@length 2
@param go 0
@layer soft
@jump chase if go > 0.5
@jump calm
## chase
@length 2
@layer loud

# Layers
## soft
sine 0 0 2
## loud
@volume param go 0.5
saw 0 7 2
)";

TEST(Export, FollowPlaysThroughTheJumpsAndRepeatsExactly) {
    testing::TempDir dir;
    const auto document = dir.write("song.track", k_following);
    // At 2.2 s the script sets go to 1; one pass of 'calm' lasts 2 beats, 1 s.
    const auto script = dir.write("script.txt", "at 2.2 set go 1\n");
    const auto out = [&](const std::string &name) { return (dir.path() / name).string(); };

    Outcome first = run_with(
        {"--export", out("a.wav"), "--follow", "--script", script.string(), document.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    Outcome second = run_with(
        {"--export", out("b.wav"), "--follow", "--script", script.string(), document.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    // The same script and document must give byte-identical files.
    EXPECT_EQ(bytes_of(out("a.wav")), bytes_of(out("b.wav")));
    // calm three times (the parameter arrives during the third pass, before its end jump is
    // chosen half a second ahead), then chase, then its tail.
    const Wav wav = read_wav(out("a.wav"));
    // Three passes of calm take 3 s and chase adds 1 s, so the file holds at least 4 s; its tail
    // ends before 5 s.
    EXPECT_GE(wav.frames(), 4u * 44'100u);
    EXPECT_LT(wav.frames(), 5u * 44'100u);

    // The same from --set: chase at once after the first pass.
    Outcome set =
        run_with({"--export", out("c.wav"), "--follow", "--set", "go=1", document.string()});
    ASSERT_EQ(set.status, 0) << set.err;
    // With go set from the start, chase follows the first 1 s pass, so the file holds less than 3
    // s.
    EXPECT_LT(read_wav(out("c.wav")).frames(), 3u * 44'100u);
}

TEST(Export, FollowStopsAtItsLimitAndSaysSo) {
    testing::TempDir dir;
    const auto document = dir.write("song.track", k_following);
    const std::string wav = (dir.path() / "o.wav").string();
    Outcome outcome =
        run_with({"--export", wav, "--follow", "--max-seconds", "3.5", document.string()});
    EXPECT_EQ(outcome.status, 0);
    // The limit cuts the export at exactly 3.5 × 44100 = 154350 frames; the export still succeeds,
    // and a note on the error stream reports the stop.
    EXPECT_EQ(read_wav(wav).frames(), 154'350u);
    EXPECT_EQ(outcome.err,
              document.string() + ": stopped at the limit of 3.5 s; the music plays on\n");
}

TEST(Export, FollowRefusesABadScriptBeforePlaying) {
    testing::TempDir dir;
    const auto document = dir.write("song.track", k_following);
    const auto script = dir.write("s.txt", "at 1 set go 1\nat 2 snapshot none\n");
    const std::string wav = (dir.path() / "o.wav").string();
    Outcome outcome =
        run_with({"--export", wav, "--follow", "--script", script.string(), document.string()});
    EXPECT_EQ(outcome.status, 1);
    // The error names the document, then the script and its line; the script is checked before
    // playback, so no output file is created.
    EXPECT_EQ(outcome.err, document.string() + ": " + script.string() +
                               ": line 2: unknown snapshot 'none': at 2 snapshot none\n");
    EXPECT_FALSE(std::filesystem::exists(wav));
}

} // namespace
} // namespace tunelet::player
