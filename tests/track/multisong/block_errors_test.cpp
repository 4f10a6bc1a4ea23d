// Every error inside a layer, motif, snapshot or subtitle block reaches `tunelet --check` once,
// with the file line of the body line at fault.

#include "player/command_line.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tunelet::player {
namespace {

// One expected failure of `--check`: the section header the body goes under, the line inside that
// body where the error belongs, and the exact message. The test adds k_body_offset to body_line to
// get the file line.
struct Case {
    const char *section;
    std::string body;
    std::size_t body_line; // 1 is the first body line, blank lines counted
    // Compared verbatim after "<path>: line <n>: " and before a single newline. Any change to the
    // checker's wording must change this text too.
    std::string message;
};

// Message template for a clip line naming an audio file. The "{}" marks the one spot audio_clip
// fills with that name.
const std::string k_audio_clip =
    "audio clips were replaced by sampler sounds: define '<name>: sample \"{}\"' under "
    "'# Sounds' and place it as a note";

// Fills only the first "{}" in the template, so audio_clip("kick.WAV") puts kick.WAV between the
// quotes after "sample". If the template lost its "{}", find would return npos and
// std::string::replace would throw std::out_of_range.
std::string audio_clip(std::string_view name) {
    std::string text = k_audio_clip;
    text.replace(text.find("{}"), 2, name);
    return text;
}

// A drawn curve of `count` points.
std::string points(std::size_t count) {
    // Always starts with one point, so points(0) and points(1) both give "0 0". Each further point
    // adds ", 1 1", so points(3) is "0 0, 1 1, 1 1". The cases use 1025 and 5000 to go past the
    // 1024-point limit.
    std::string text = "0 0";
    for (std::size_t i = 1; i < count; ++i) {
        text += ", 1 1";
    }
    return text;
}

// Each body is the whole block after its "## x" header. Multi-line bodies check that body_line
// counts blank, directive and indented lines alike. Neighbouring cases pin the edge between
// messages, e.g. repeat 4294967296 is an invalid count while 4294967295 is too large.
const Case k_cases[] = {
    // Layer directives.
    {"Layers", "@Volume 1", 1, "unknown layer directive 'Volume'"},
    {"Layers", "\n@volume 0.5 @wobble 2", 2, "unknown layer directive 'wobble'"},
    {"Layers", "@pan 0.5 0.2", 1, "invalid number for pan: '0.5 0.2'"},
    {"Layers", "@pan", 1, "invalid number for pan: ''"},
    {"Layers", "@mute maybe", 1, "invalid bool for mute: 'maybe'"},
    {"Layers", "@solo 2", 1, "invalid bool for solo: '2'"},
    {"Layers", "@root A4", 1, "invalid number for root: 'A4'"},
    {"Layers", "@loop", 1, "loop needs a length"},
    {"Layers", "@loop x", 1, "invalid number for loop: 'x'"},
    {"Layers", "@loop 8 2", 1, "unexpected loop token '2'"},
    {"Layers", "@loop 8 skip", 1, "loop skip needs a value"},
    {"Layers", "@loop 8 skip y", 1, "invalid number for skip: 'y'"},
    {"Layers", "@loop 8 skip 2 x", 1, "extra tokens after loop skip"},
    {"Layers", "@volume", 1, "@volume needs a value or 'param <name>'"},
    {"Layers", "@volume loud", 1, "invalid number for volume: 'loud'"},
    {"Layers", "@volume param", 1, "@volume param needs a parameter name"},
    {"Layers", "@volume param intensity high", 1, "invalid number for volume scale: 'high'"},
    {"Layers", "@effect", 1, "effect needs a type"},
    {"Layers", "lead 0 0 1\n@pan 0 @effect Lowpass 800", 2, "unknown effect 'Lowpass'"},
    {"Layers", "@effect echo 0.3 0.4", 1, "effect 'echo' missing mix"},
    // Clip lines.
    {"Layers", "motif", 1, "motif needs a name"},
    {"Layers", "motif hook", 1, "motif needs start"},
    {"Layers", "motif hook x", 1, "invalid number for start: 'x'"},
    {"Layers", "motif hook 8", 1, "motif needs a sound"},
    {"Layers", "motif hook 8 lead fast", 1, "unexpected motif token 'fast'"},
    {"Layers", "motif hook 8 lead transpose", 1, "transpose needs a value"},
    {"Layers", "motif hook 8 lead transpose up", 1, "invalid number for transpose: 'up'"},
    {"Layers", "motif hook 8 lead tuning", 1, "tuning needs a name"},
    {"Layers", "subtrack", 1, "subtrack needs a name"},
    {"Layers", "subtrack drums", 1, "subtrack needs start"},
    {"Layers", "subtrack drums 1x", 1, "invalid number for start: '1x'"},
    {"Layers", "subtrack drums 16 transpose -12 kit", 1, "unexpected subtrack token 'kit'"},
    {"Layers", "subtrack drums 16 kit tuning", 1, "tuning needs a name"},
    {"Layers", "subtrack drums 16 kit transpose", 1, "transpose needs a value"},
    {"Layers", "lead", 1, "note needs start"},
    {"Layers", "lead 0", 1, "note needs pitch"},
    {"Layers", "lead 0 0", 1, "note needs duration"},
    {"Layers", "lead one 0 1", 1, "invalid number for start: 'one'"},
    {"Layers", "lead 0 C4 1", 1, "invalid number for pitch: 'C4'"},
    {"Layers", "lead 0 0 1/2", 1, "invalid number for duration: '1/2'"},
    {"Layers", "kick.WAV 0 0 1", 1, audio_clip("kick.WAV")},
    {"Layers", ".ogg", 1, audio_clip(".ogg")},
    // Note options.
    {"Layers", "lead 0 0 1 loud", 1, "unexpected note token 'loud'"},
    {"Layers", "lead 0 0 1 \"la la", 1, "unterminated note text (missing '\"')"},
    {"Layers", "lead 0 0 1 glide", 1, "glide needs an offset"},
    {"Layers", "lead 0 0 1 glide up", 1, "invalid number for glide: 'up'"},
    {"Layers", "lead 0 0 1 volume", 1, "volume needs a value"},
    {"Layers", "lead 0 0 1 volume x", 1, "invalid number for volume: 'x'"},
    {"Layers", "lead 0 0 1 vol-ramp", 1, "vol-ramp needs a target factor"},
    {"Layers", "lead 0 0 1 vol-ramp x", 1, "invalid number for vol-ramp: 'x'"},
    {"Layers", "lead 0 0 1 arpeggio", 1, "arpeggio needs an offset"},
    {"Layers", "lead 0 0 1 arpeggio 0 4 7", 1, "arpeggio needs 'rate <steps per second>'"},
    {"Layers", "lead 0 0 1 arpeggio 0 rate 0", 1, "arpeggio needs 'rate <steps per second>'"},
    {"Layers", "lead 0 0 1 arpeggio 0 rate", 1, "arpeggio rate needs a value"},
    {"Layers", "lead 0 0 1 arpeggio rate 8", 1, "invalid number for arpeggio offset: 'rate'"},
    {"Layers", "lead 0 0 1 arpeggio 0 rate fast", 1, "invalid number for arpeggio rate: 'fast'"},
    {"Layers", "lead 0 0 1 repeat", 1, "repeat needs a count"},
    {"Layers", "lead 0 0 1 repeat -1", 1, "invalid repeat count '-1'"},
    {"Layers", "lead 0 0 1 repeat 4294967296", 1, "invalid repeat count '4294967296'"},
    {"Layers", "lead 0 0 1 repeat 2.0", 1, "invalid repeat count '2.0'"},
    {"Layers", "lead 0 0 1 repeat 1025", 1, "repeat count '1025' is too large (at most 1024)"},
    {"Layers", "lead 0 0 1 repeat 4294967295", 1,
     "repeat count '4294967295' is too large (at most 1024)"},
    // Note curves: indented lines, also after directive lines.
    {"Layers", "lead 0 0 2\n  volume 0 1, 1 0,", 2, "envelope point needs '<x> <y> [curve]'"},
    {"Layers", "lead 0 0 2\n\tvolume", 2, "note curve needs points"},
    {"Layers", "lead 0 0 2\n@pan 0.5\n\n  pitch 0 0, 1 x", 4, "invalid number for envelope y: 'x'"},
    {"Layers", "lead 0 0 2\n@pan 0\n  pitch " + points(1025), 3,
     "too many envelope points (at most 1024)"},
    {"Layers", "motif hook 0 lead\n  note 0 pitch-curve " + points(5000), 2,
     "too many envelope points (at most 1024)"},
    {"Motifs", "0 0 1\n  volume " + points(1025), 2, "too many envelope points (at most 1024)"},
    {"Layers", "lead 0 0 2\n  pitch 0 0 ease 1", 2, "envelope point needs '<x> <y> [curve]'"},
    {"Layers", "lead 0 0 2\n  pitch zero 0", 2, "invalid number for envelope x: 'zero'"},
    {"Layers", "lead 0 0 2\n  pitch 0 0 wobbly", 2,
     "unknown curve 'wobbly' (expected linear, ease-in, ease-out or ease)"},
    {"Layers", "motif hook 0 lead\n  pitch 0 0, 1 2", 2,
     "indented pitch/volume curve without a preceding note"},
    {"Layers", "  volume 0 1", 1, "indented pitch/volume curve without a preceding note"},
    {"Layers", "lead 0 0 1\n  trim 0 2", 2,
     "indented override without a preceding motif or subtrack instance"},
    {"Layers", "@pan 0\n  note 0 skip", 2,
     "indented override without a preceding motif or subtrack instance"},
    // Placement overrides.
    {"Layers", "motif hook 0 lead\n  move 1", 2,
     "placement override must be 'note' or 'trim', got 'move'"},
    {"Layers", "subtrack drums 0\n  trim 2", 2, "trim needs <from> <count>"},
    {"Layers", "subtrack drums 0\n  trim 2 4 6", 2, "trim takes only <from> <count>"},
    {"Layers", "subtrack drums 0\n  trim -1 4", 2, "invalid index for trim from: '-1'"},
    {"Layers", "subtrack drums 0\n  trim 1 four", 2, "invalid index for trim count: 'four'"},
    {"Layers", "motif hook 0 lead\n  note", 2, "note override needs an index"},
    {"Layers", "motif hook 0 lead\n  note x", 2, "invalid index for note index: 'x'"},
    {"Layers", "motif hook 0 lead\n  note 2 pitch", 2, "override 'pitch' needs a value"},
    {"Layers", "motif hook 0 lead\n  note 2 colour 3", 2, "unknown override field 'colour'"},
    {"Layers", "motif hook 0 lead\n  note 2 colour red", 2, "invalid number for colour: 'red'"},
    {"Layers", "motif hook 0 lead\n  note 2 duration long", 2,
     "invalid number for duration: 'long'"},
    {"Layers", "motif hook 0 lead\n  note 2 text hello", 2, "override text must be quoted"},
    {"Layers", "motif hook 0 lead\n  note 2 text \"hello", 2,
     "unterminated note text (missing '\"')"},
    {"Layers", "motif hook 0 lead\n  note 2 pitch-curve 0 0,", 2,
     "envelope point needs '<x> <y> [curve]'"},
    {"Layers", "motif hook 0 lead\n  note 2 pitch-curve", 2,
     "envelope point needs '<x> <y> [curve]'"},
    {"Layers", "motif hook 0 lead\n@volume 1\n  note 1 skip\n  note 2 glide", 4,
     "override 'glide' needs a value"},
    // Motif blocks.
    {"Motifs", "0", 1, "motif note needs pitch"},
    {"Motifs", "\n0 0", 2, "motif note needs duration"},
    {"Motifs", "@tempo 120", 1, "invalid number for start: '@tempo'"},
    {"Motifs", "0 x 1", 1, "invalid number for pitch: 'x'"},
    {"Motifs", "0 0 x", 1, "invalid number for duration: 'x'"},
    {"Motifs", "0 0 1 glide", 1, "glide needs an offset"},
    {"Motifs", "  pitch 0 0, 1 2", 1, "indented curve without a preceding motif note"},
    {"Motifs", "  note 0 skip", 1, "indented motif line must be a 'pitch'/'volume' curve"},
    {"Motifs", "0 0 1\n  note 0 skip", 2, "indented motif line must be a 'pitch'/'volume' curve"},
    {"Motifs", "0 0 1\n\n  volume 0 1 ease,", 3, "envelope point needs '<x> <y> [curve]'"},
    {"Motifs", "0 0 1\n  pitch", 2, "note curve needs points"},
    // Snapshot and subtitle blocks.
    {"Snapshots", "intensity", 1, "snapshot entry needs '<param> <value>'"},
    {"Snapshots", "a 1\n\nintensity 0.5 0.6", 3, "invalid snapshot value '0.5 0.6'"},
    {"Snapshots", "intensity high", 1, "invalid snapshot value 'high'"},
    {"Subtitles", "0 hi\nfour hello", 2, "invalid number for subtitle beat: 'four'"},
    {"Subtitles", "4\n8,5 text", 2, "invalid number for subtitle beat: '8,5'"},
};

// "# Songs", "## a", "", "# <section>", "## x": the body starts on file line 6.
constexpr std::size_t k_body_offset = 5;

TEST(BlockErrors, CheckReportsEachMessageAtItsFileLine) {
    testing::TempDir dir;
    for (const Case &c : k_cases) {
        // The body is cut to 80 characters in the trace because the points(5000) bodies would
        // otherwise flood the failure output.
        SCOPED_TRACE(std::string(c.section) + ": " + c.body.substr(0, 80));
        const std::string text =
            std::string("# Songs\n## a\n\n# ") + c.section + "\n## x\n" + c.body;
        // The CRLF pass checks that a '\r' before each newline neither shifts line numbers nor
        // leaks into messages. For example, "invalid number for pan: '0.5 0.2'" would fail the
        // exact match if it gained a trailing '\r'.
        for (const bool crlf : {false, true}) {
            std::string written;
            for (char ch : text) {
                // Only '\n' is rewritten, and only in the crlf pass. Tabs and quotes in the body
                // are copied unchanged.
                written += ch == '\n' && crlf ? std::string("\r\n") : std::string(1, ch);
            }
            const std::string path = dir.write("doc.track", written).string();
            std::ostringstream out;
            std::ostringstream err;
            // Exit code 1 marks a failed check. Because err must equal exactly one line, an error
            // reported twice, or an extra error on a later line, fails the case.
            EXPECT_EQ(run({"--check", path}, out, err), 1);
            // The expected file line is the offset plus the 1-based body line, e.g. 5 + 2 = 7 for
            // the "@wobble" case.
            EXPECT_EQ(err.str(), path + ": line " + std::to_string(k_body_offset + c.body_line) +
                                     ": " + c.message + "\n");
        }
    }
}

TEST(BlockErrors, LaterBlocksAndSectionsShiftToTheirOwnLines) {
    testing::TempDir dir;
    const std::string path = dir.write("doc.track", "# Songs\n## a\n"
                                                    "# Layers\n## ok\nlead 0 0 1\n\n"
                                                    "## second\n@pan 0\n\n"
                                                    "  pitch 0 1\n")
                                 .string();
    std::ostringstream out;
    std::ostringstream err;
    // The only error in the file is expected, and it must appear once, with no report about the
    // first block.
    EXPECT_EQ(run({"--check", path}, out, err), 1);
    EXPECT_EQ(err.str(),
              path + ": line 10: indented pitch/volume curve without a preceding note\n");
}

// One file accepted as a whole. It has several directives sharing a line, every note option with
// quoted text, indented curves with and without a curve name, motif and subtrack overrides, and an
// arpeggio with its rate. It also has a snapshot and subtitles with inner spaces plus a beat
// without text. kick.aiff passes here while kick.WAV and .ogg in k_cases fail, so not every dotted
// sound name is treated as an audio clip.
TEST(BlockErrors, WellFormedBlocksCheckClean) {
    testing::TempDir dir;
    const std::string path = dir.write("doc.track", R"(# Songs
## a
# Layers
## melody
@volume param intensity 0.8 @pan -0.25
@loop 16 skip 2 @tuning just @root 432 @mute off @solo yes
@effect lowpass 800
lead 0 0 1 glide 2 ease-out "'ah" volume 0.5 repeat 3
  pitch 0 0, 0.5 7 ease, 1 7
  volume 0 1, 1 0 linear
motif hook 4 lead transpose 2 tuning just
  note 0 pitch 5 volume 0.5 text "hi there"
  note 1 skip
  trim 0 2
subtrack drums 8 kit transpose -12
  note 0 pitch-curve 0 0, 1 2
kick.aiff 0 0 1
# Motifs
## hook
0 0 1 arpeggio 0 4 7 rate 8
  pitch 0 0, 1 2
1 2 1 vol-ramp 0.2 linear
# Snapshots
## calm
intensity 0.2
# Subtitles
## a
0 Hello   world
4
)")
                                 .string();
    std::ostringstream out;
    std::ostringstream err;
    // Exit code 0 means no error was found. Streaming err.str() prints the checker's message if
    // some line is wrongly rejected.
    EXPECT_EQ(run({"--check", path}, out, err), 0) << err.str();
    // A clean check writes a single "<path>: ok" line to out, and nothing else is expected there.
    EXPECT_EQ(out.str(), path + ": ok\n");
}

} // namespace
} // namespace tunelet::player
